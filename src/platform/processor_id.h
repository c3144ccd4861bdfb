// The processor id: the 16 hexadecimal digits that Windows' `wmic cpu get processorid`
// prints (CPUID leaf 1, EDX then EAX), and the one reader of that program's list output.
//
// On Windows the query runs "wmic cpu get processorid /format:list"; here it executes the
// CPUID instruction and produces the same list output, so both go through one parser.
// Any thread may call these.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace velk::platform::processor_id {

// What the query printed on standard output and how it ended.
struct QueryOutput {
    std::uint32_t exit_code = 0;
    std::string standard_output;
};

// Runs the query. Errors: the query could not be started (the system's text).
Result<QueryOutput> query();

// The list output as text: bytes that are not valid UTF-8 become U+FFFD.
std::string decode_output(std::string_view bytes);

// The value of the first line that begins with "ProcessorId=" (case-sensitive, at the very
// start; lines end at "\n", one "\r" before it dropped): every leading repetition of
// "ProcessorId=" removed, then white space trimmed at both ends. May be empty. nullopt when
// no line begins so.
std::optional<std::string> parse_list_output(std::string_view text);

}  // namespace velk::platform::processor_id
