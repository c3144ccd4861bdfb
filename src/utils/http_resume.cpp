#include "utils/http_resume.h"

#include <algorithm>
#include <array>
#include <limits>

#include "platform/file.h"
#include "platform/file_system.h"
#include "utils/http.h"
#include "utils/http_head.h"
#include "utils/log.h"

namespace velk::utils::http {
namespace {

constexpr log::Target kLog{"velk_lumora_lib::utils::http"};

// Replaces the whole contents of a small file (the validator, an emptied partial file).
Result<void> write_whole_file(std::string_view path, std::string_view contents)
{
    auto file = TRY(platform::open_for_writing(path, platform::WriteMode::truncate, {.no_follow = true}));
    TRY(file->append(contents));
    return file->close();
}

// The validator kept beside a partial file; "" when there is none or it cannot be read.
std::string read_validator(std::string_view temporary_path)
{
    auto opened = platform::open_for_reading(validator_path(temporary_path), {.no_follow = true});
    if (!opened)
        return "";
    std::array<std::uint8_t, 1024> buffer{};
    auto count = opened.value()->read_at(0, buffer);
    if (!count)
        return "";
    std::string text(trim_header_text(std::string_view(reinterpret_cast<const char*>(buffer.data()), count.value())));
    return usable_validator(text) ? text : "";
}

}  // namespace

PartialFile find_partial_file(std::string_view temporary_path)
{
    PartialFile partial;
    if (platform::file_system::is_file(temporary_path))
        partial.size = platform::file_system::file_size(temporary_path).value_or(0);
    // A side file without a partial body is stale.
    if (partial.size > 0) {
        kLog.info("resume download start at: {}", partial.size);
        partial.validator = read_validator(temporary_path);
    }
    return partial;
}

bool usable_validator(std::string_view value)
{
    return !value.empty() && value.size() <= 512 && std::none_of(value.begin(), value.end(), [](char c) {
        return static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
    });
}

std::string strong_validator(std::string_view etag, std::string_view last_modified)
{
    if (!etag.empty() && !etag.starts_with("W/"))
        return std::string(etag);
    return std::string(last_modified);
}

Result<void> keep_validator(std::string_view temporary_path, std::string_view validator)
{
    if (!usable_validator(validator)) {
        drop_validator(temporary_path);
        return {};
    }
    return write_whole_file(validator_path(temporary_path), validator);
}

void drop_validator(std::string_view temporary_path)
{
    (void)platform::file_system::remove_file(validator_path(temporary_path));
}

void restart_partial_file(std::string_view temporary_path, std::string_view reason)
{
    (void)write_whole_file(temporary_path, "");
    drop_validator(temporary_path);
    kLog.info("{}, download restarts at: 0", reason);
}

std::optional<ContentRange> parse_content_range(std::string_view text)
{
    if (!text.starts_with("bytes "))
        return std::nullopt;
    text.remove_prefix(6);
    size_t dash = text.find('-');
    size_t slash = text.find('/');
    if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash)
        return std::nullopt;
    auto first = parse_decimal(text.substr(0, dash));
    auto last = parse_decimal(text.substr(dash + 1, slash - dash - 1));
    if (!first || !last || *last < *first)
        return std::nullopt;
    ContentRange range{*first, *last, std::nullopt};
    std::string_view total = text.substr(slash + 1);
    if (total != "*") {
        range.total = parse_decimal(total);
        if (!range.total || *last >= *range.total)
            return std::nullopt;
    }
    return range;
}

Result<std::optional<std::uint64_t>> continued_total(const PartialAnswer& answer, std::uint64_t resume_offset,
                                                     std::string_view sent_validator)
{
    auto range = parse_content_range(answer.content_range);
    if (!range || range->first != resume_offset)
        return Error("Content-Range \"" + std::string(answer.content_range) + "\" does not continue at " +
                     std::to_string(resume_offset));
    // The validator of the answer in the form that was sent: an ETag is quoted.
    std::string_view validator = sent_validator.starts_with("\"") ? answer.etag : answer.last_modified;
    if (!sent_validator.empty() && !validator.empty() && validator != sent_validator)
        return Error("package changed on the server (" + std::string(sent_validator) + " -> " + std::string(validator) +
                     ")");
    std::optional<std::uint64_t> length = parse_decimal(answer.content_length.value_or(""));
    if (length && *length != range->last - range->first + 1)
        return Error("Content-Length " + std::to_string(*length) + " does not match Content-Range \"" +
                     std::string(answer.content_range) + "\"");
    if (range->total)
        return range->total;
    if (length && *length <= std::numeric_limits<std::uint64_t>::max() - resume_offset)
        return std::optional<std::uint64_t>(*length + resume_offset);
    return std::optional<std::uint64_t>();
}

}  // namespace velk::utils::http
