// utils::http: what makes a partial download continuable. The partial body lies in the
// temporary file; the validator of the package it came from (a strong ETag, else
// Last-Modified) lies in a side file beside it and goes out as If-Range, so that a server
// whose package changed sends the whole new one instead of the rest of another. Any thread
// may call; two calls on the same temporary file must not overlap.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace velk::utils::http {

// What lies on disk from an earlier attempt.
struct PartialFile {
    std::uint64_t size = 0;  // the resume offset; 0 when there is no partial body
    std::string validator;  // "" when none is kept or it is unusable
};

// The temporary file's size and, when it holds bytes, its kept validator (logs the resume).
PartialFile find_partial_file(std::string_view temporary_path);

// Whether a validator may go into a request header: not empty, not implausibly long, and
// nothing that could end the header line.
bool usable_validator(std::string_view value);

// The validator of a whole response: the ETag unless weak (a weak one may not go out in
// If-Range), else Last-Modified; "" when neither is there.
std::string strong_validator(std::string_view etag, std::string_view last_modified);

// Keeps validator in the side file; an empty or unusable one removes the side file instead.
// Failure: the operating system's text.
Result<void> keep_validator(std::string_view temporary_path, std::string_view validator);
void drop_validator(std::string_view temporary_path);

// Empties the temporary file and drops its validator, logging "<reason>, download restarts
// at: 0": the next attempt starts the package afresh.
void restart_partial_file(std::string_view temporary_path, std::string_view reason);

struct ContentRange {
    std::uint64_t first = 0;
    std::uint64_t last = 0;
    std::optional<std::uint64_t> total;  // nullopt for "*"
};

// "bytes first-last/total" or "bytes first-last/*"; nullopt for anything else, including a
// range that is empty or reaches past its own total.
std::optional<ContentRange> parse_content_range(std::string_view text);

// The fields of a 206 answer that decide whether it continues the partial file.
struct PartialAnswer {
    std::string_view content_range;
    std::optional<std::string_view> content_length;
    std::string_view etag;
    std::string_view last_modified;
};

// The size of the whole package (nullopt when the answer does not tell) when answer is the
// rest of a partial file of resume_offset bytes that came with sent_validator. Failure: why
// it is not (a part that starts elsewhere, another package, lengths that disagree), as a
// text for the log.
Result<std::optional<std::uint64_t>> continued_total(const PartialAnswer& answer, std::uint64_t resume_offset,
                                                     std::string_view sent_validator);

}  // namespace velk::utils::http
