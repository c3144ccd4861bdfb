// Fuzzes the container reader end to end: any bytes as an archive, every entry opened and
// read through its decoder and checks.
#include <cstdint>
#include <memory>
#include <vector>

#include "fuzz_limits.h"
#include "zip/archive.h"
#include "zip/byte_source.h"
#include "zip/entry_path.h"
#include "zip/extraction_plan.h"

// Opens the input as an archive, builds an extraction plan and checks its promises, then reads the
// entries through their readers within the output caps. Rejected input is a normal result and
// returns 0; only a broken promise traps, which the fuzzer reports as a crash.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace velk;
    auto source = std::make_shared<zip::MemorySource>(std::vector<std::uint8_t>(data, data + size));
    auto archive = zip::ZipArchive::open(source);
    if (archive.is_error())
        return 0;

    // What an extraction decides before writing: clashing names, temporary names.
    if (auto plan = zip::ExtractionPlan::create(archive.value())) {
        for (const zip::PlannedFile& file : plan.value().files()) {
            // Each planned file must point at an existing entry, have a path, and use a temporary
            // path different from its final one.
            if (file.index >= archive.value().entry_count() || file.path.empty() || file.temporary_path == file.path)
                __builtin_trap();
        }
    }

    std::vector<std::uint8_t> buffer(fuzz::kReadBuffer);
    std::uint64_t total = 0;
    // The total is tested only between entries, so the last one may overshoot it: eight entries
    // reaching 1 MiB each use up the 8 MiB.
    for (std::size_t i = 0; i < archive.value().entry_count() && total < fuzz::kInputOutputCap; ++i) {
        const zip::Entry& entry = archive.value().entry(i);
        (void)entry.is_directory();
        (void)entry.is_symlink();
        (void)zip::check_entry_name(entry.name);
        auto reader = archive.value().open_entry(i);
        if (reader.is_error())
            continue;
        std::uint64_t produced = 0;
        while (produced < fuzz::kEntryOutputCap) {
            auto count = reader.value()->read(buffer);
            if (count.is_error() || count.value() == 0)
                break;
            // A count above the 16 KiB buffer would mean the reader claims more bytes than it was
            // given room for.
            if (count.value() > buffer.size())
                __builtin_trap();
            produced += count.value();
        }
        total += produced;
    }
    return 0;
}
