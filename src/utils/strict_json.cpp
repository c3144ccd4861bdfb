/*
 * Parses JSON more strictly than nlohmann's parser alone and reads typed values out of the result.
 * parse_strict refuses a byte-order mark and NUL bytes before parsing, and watches for repeated
 * keys through the parser's callback. The expect functions then check one value each and build
 * their error from describe, and callers add the key's name with in_field. Library parse
 * exceptions and the internal duplicate-key one end in parse_strict as an Error.
 */
#include "utils/strict_json.h"

#include <limits>
#include <set>

namespace velk::utils::json {
namespace {

// Thrown out of the parser callback to end the parse; a false return there would only discard a
// value and let parsing go on.
struct DuplicateKey {
    std::string key;
};

// nlohmann's messages start with "[json.exception.parse_error.101] "; the page and the log
// only need the part a person reads.
std::string readable(const char* what)
{
    std::string_view text(what);
    if (text.starts_with("[json.exception.")) {
        if (auto end = text.find("] "); end != std::string_view::npos)
            text.remove_prefix(end + 2);
    }
    return std::string(text);
}

// "line L column C" of a byte offset, both counted from 1.
std::string position_of(std::string_view text, std::size_t offset)
{
    std::size_t line = 1;
    std::size_t line_start = 0;
    for (std::size_t i = 0; i < offset; ++i) {
        if (text[i] == '\n') {
            ++line;
            line_start = i + 1;
        }
    }
    return "line " + std::to_string(line) + " column " + std::to_string(offset - line_start + 1);
}

}  // namespace

Result<Json> parse_strict(std::string_view text)
{
    // Checked here because the library skips a leading byte-order mark without an error.
    if (text.starts_with("\xEF\xBB\xBF"))
        return Error("expected value at line 1 column 1 (the text starts with a byte-order mark)");
    // The parser takes a NUL byte for the end of the input, so whatever follows one would
    // pass unread. JSON has no place for a raw NUL, inside strings or out.
    if (auto nul = text.find('\0'); nul != std::string_view::npos)
        return Error("unexpected NUL byte at " + position_of(text, nul));

    // One set of seen keys per open object; arrays push an empty placeholder so that
    // object_end always pops the right one.
    std::vector<std::set<std::string>> open_objects;
    auto watch_duplicates = [&](int, Json::parse_event_t event, Json& parsed) {
        switch (event) {
        case Json::parse_event_t::object_start:
        case Json::parse_event_t::array_start:
            open_objects.emplace_back();
            break;
        case Json::parse_event_t::object_end:
        case Json::parse_event_t::array_end:
            if (!open_objects.empty())
                open_objects.pop_back();
            break;
        case Json::parse_event_t::key: {
            auto key = parsed.get<std::string>();
            if (!open_objects.empty() && !open_objects.back().insert(key).second)
                throw DuplicateKey{key};
            break;
        }
        default:
            break;
        }
        return true;
    };

    try {
        return Json::parse(text.begin(), text.end(), watch_duplicates);
    } catch (const DuplicateKey& duplicate) {
        return Error("duplicate field `" + duplicate.key + "`");
    } catch (const Json::exception& exception) {
        return Error(readable(exception.what()));
    }
}

std::string describe(const Json& value)
{
    switch (value.type()) {
    case Json::value_t::null:
        return "null";
    case Json::value_t::boolean:
        return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_integer:
        return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
    // The parser stores non-negative integers as unsigned, so values above the int64 range keep
    // their digits here.
    case Json::value_t::number_unsigned:
        return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
    case Json::value_t::number_float:
        return "floating point `" + value.dump() + "`";
    case Json::value_t::string:
        return "string " + value.dump();
    case Json::value_t::array:
        return "a sequence";
    case Json::value_t::object:
        return "a map";
    default:
        return "a value";
    }
}

Result<std::string> expect_string(const Json& value)
{
    if (!value.is_string())
        return Error("invalid type: " + describe(value) + ", expected a string");
    return value.get<std::string>();
}

Result<std::int32_t> expect_int32(const Json& value)
{
    if (value.is_number_integer()) {
        // Unsigned values are compared as unsigned: 18446744073709551615 read as int64 would turn
        // into -1 and seem to fit. 2147483648 is one too large and is refused. A number written as
        // 1.0 is a float and gets the type error below.
        bool fits =
            value.is_number_unsigned()
                ? value.get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())
                : (value.get<std::int64_t>() >= std::numeric_limits<std::int32_t>::min() &&
                   value.get<std::int64_t>() <= std::numeric_limits<std::int32_t>::max());
        if (!fits)
            return Error("invalid value: " + describe(value) + ", expected i32");
        return static_cast<std::int32_t>(value.get<std::int64_t>());
    }
    return Error("invalid type: " + describe(value) + ", expected i32");
}

Result<bool> expect_bool(const Json& value)
{
    if (!value.is_boolean())
        return Error("invalid type: " + describe(value) + ", expected a boolean");
    return value.get<bool>();
}

Result<std::vector<std::int32_t>> expect_int32_array(const Json& value)
{
    if (!value.is_array())
        return Error("invalid type: " + describe(value) + ", expected a sequence");
    std::vector<std::int32_t> result;
    result.reserve(value.size());
    // The first bad element ends the whole read, and its error does not say which position it had.
    // An empty array gives an empty vector.
    for (const auto& element : value)
        result.push_back(TRY(expect_int32(element)));
    return result;
}

const Json* find_member(const Json& object, std::string_view key)
{
    auto it = object.find(key);
    // Points into object, so it is valid only while object lives and is not changed.
    return it == object.end() ? nullptr : &*it;
}

Error in_field(std::string_view key, const Error& error)
{
    // Nested calls build a path from the outside in: wrapping an error with "b" and then with "a"
    // gives "a: b: ...".
    return Error(std::string(key) + ": " + error.message());
}

}  // namespace velk::utils::json
