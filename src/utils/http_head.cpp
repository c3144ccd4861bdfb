#include "utils/http_head.h"

#include <algorithm>
#include <charconv>

namespace velk::utils::http {

std::string_view trim_header_text(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
        text.remove_suffix(1);
    return text;
}

std::optional<std::uint64_t> parse_decimal(std::string_view text)
{
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

std::optional<long> parse_status_line(std::string_view line)
{
    if (!line.starts_with("HTTP/"))
        return std::nullopt;
    size_t space = line.find(' ');
    if (space == std::string_view::npos)
        return 0;
    return static_cast<long>(parse_decimal(line.substr(space + 1, 3)).value_or(0));
}

std::optional<HeaderField> parse_header_field(std::string_view line)
{
    size_t colon = line.find(':');
    if (colon == std::string_view::npos)
        return std::nullopt;
    return HeaderField{std::string(line.substr(0, colon)), std::string(trim_header_text(line.substr(colon + 1)))};
}

ResponseHead parse_head_block(std::string_view block)
{
    ResponseHead head;
    while (!block.empty()) {
        size_t end = block.find('\n');
        std::string_view line = trim_header_text(block.substr(0, end));
        block.remove_prefix(end == std::string_view::npos ? block.size() : end + 1);
        if (auto status = parse_status_line(line)) {
            head = ResponseHead{*status, {}};
        } else if (auto field = parse_header_field(line)) {
            head.fields.push_back(std::move(*field));
        }
    }
    return head;
}

}  // namespace velk::utils::http
