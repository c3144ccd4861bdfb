#include "platform/file_system.h"

#include <vector>

#include "platform/file.h"
#include "platform/file_system_native.h"

namespace velk::platform::file_system {

Result<std::string> read_file(std::string_view windows_path)
{
    auto file = TRY(open_for_reading(windows_path));
    std::string contents;
    std::vector<std::uint8_t> buffer(65536);
    for (;;) {
        std::size_t count = TRY(file->read_at(contents.size(), buffer));
        if (count == 0)
            break;
        contents.append(reinterpret_cast<const char*>(buffer.data()), count);
    }
    return contents;
}

Result<void> write_file(std::string_view windows_path, std::string_view contents)
{
    auto file = TRY(open_for_writing(windows_path, WriteMode::truncate));
    TRY(file->append(contents));
    return file->close();
}

Result<void> replace_file(std::string_view windows_path, std::string_view contents)
{
    if (auto refusal = refuses_replacement(windows_path))
        return *refusal;

    // The new contents go to a sibling first and take the name only once they are on the
    // disk, so a full disk or a crash leaves the old file whole. The sibling's name is
    // known, so whatever already has it (a leftover of a crash, or a link planted to make
    // this write land elsewhere) is removed first, the link and never what it points to,
    // and the sibling is made anew: a name taken again in between fails the save instead
    // of being written through.
    std::string temporary = std::string(windows_path) + ".tmp";
    (void)remove_file(temporary);
    auto file = TRY(open_for_writing(temporary, WriteMode::create_new, {.no_follow = true}));
    auto written = [&]() -> Result<void> {
        TRY(file->append(contents));
        TRY(file->sync());
        return file->rename_and_close(windows_path);
    }();
    if (written.is_error())
        (void)remove_file(temporary);
    return written;
}

}  // namespace velk::platform::file_system
