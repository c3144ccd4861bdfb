#include "utils/image_protocol.h"

#include <algorithm>
#include <span>
#include <utility>

#include "base/result.h"
#include "platform/file.h"
#include "platform/file_system.h"
#include "utils/content_types.h"

namespace velk::utils::image_protocol {
namespace {

int hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The whole file as it was when opened; a file larger than the limit is refused unread.
Result<std::string> read_image(std::string_view windows_path)
{
    auto file = TRY(platform::open_for_reading(windows_path));
    if (file->size() > kMaxImageBytes)
        return Error("larger than an image may be");
    std::string bytes(static_cast<std::size_t>(file->size()), '\0');
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        auto* start = reinterpret_cast<std::uint8_t*>(bytes.data()) + filled;
        std::size_t count = TRY(file->read_at(filled, std::span(start, bytes.size() - filled)));
        if (count == 0)
            break;  // the file shrank since it was opened
        filled += count;
    }
    bytes.resize(filled);
    return bytes;
}

}  // namespace

bool has_control_character(std::string_view text)
{
    return std::any_of(text.begin(), text.end(), [](char c) {
        auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7F;
    });
}

std::string percent_decode(std::string_view text)
{
    std::string decoded;
    decoded.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
            decoded += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
            i += 2;
        } else {
            decoded += text[i];
        }
    }
    return decoded;
}

ImageResponse handle_request(std::string_view request_path)
{
    std::string_view encoded = request_path.substr(0, request_path.find('?'));
    // The web view percent-encodes the address (a blank becomes "%20"), so a logo in a
    // folder with a blank could not be found by the raw text.
    std::string path = encoded.empty() ? std::string("/") : percent_decode(encoded);

    // Every test comes before the read, so that a file that would be refused anyway is
    // never read; the answer is the same empty 400 either way. The extension is tested on
    // the very text that is opened.
    if (has_control_character(path))
        return {};
    auto content_type = content_types::of_image(path);
    if (path.size() < 5 || !content_type)
        return {};
    std::string_view file = std::string_view(path).substr(1);
    // Only plain files: a FIFO would hold the caller (the product's UI thread) forever, a
    // device or a folder is no image, and a huge file is not read whole into memory.
    if (!platform::file_system::is_file(file))
        return {};
    auto bytes = read_image(file);
    if (bytes.is_error())
        return {};
    return {200, std::string(*content_type), bytes.release_value()};
}

}  // namespace velk::utils::image_protocol
