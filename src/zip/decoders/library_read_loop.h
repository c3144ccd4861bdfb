// LibraryReadLoop: the read loop of the decoders built on a streaming compression library
// (zlib, liblzma, libzstd). Each of those libraries is driven the same way: hand it
// the buffered input and the caller's buffer, consume what it used, stop at the end of the
// stream, and tell data that merely needs more input from data that is cut short or makes no
// progress. The library call and the meaning of its status codes stay with each decoder.
// Internal to the zip module; one thread at a time, like the decoder that owns it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "base/result.h"
#include "zip/bounded_input.h"
#include "zip/errors.h"

namespace velk::zip::decoders {

// What one call of the library did with the input and output it was given.
struct LibraryStep {
    std::size_t consumed = 0;  // input bytes it used
    std::size_t produced = 0;  // output bytes it wrote
    bool stream_ended = false;  // the compressed stream is complete
    std::optional<Error> failure;  // the data is corrupt or needs more than the library allows
};

class LibraryReadLoop {
public:
    // label names the method in the errors: "<label> data ends before the end of its stream".
    LibraryReadLoop(BoundedInput input, const char* label)
        : m_input(std::move(input))
        , m_label(label)
    {
    }

    // Bytes of the entry's compressed data not yet consumed, those handed to the current
    // step included.
    std::uint64_t remaining_input() const { return m_input.remaining(); }

    // Decoder::read(): calls step(input, buffer) -> LibraryStep until it writes output, the
    // stream ends, or it fails. input is empty once the whole entry's data is consumed. The
    // step is a template argument so that the library call stays inlined in the loop.
    template<typename Step>
    Result<std::size_t> read(std::span<std::uint8_t> buffer, Step&& step)
    {
        if (m_ended)
            return std::size_t{0};
        for (;;) {
            auto available = TRY(m_input.peek());
            LibraryStep done = step(available, buffer);
            m_input.consume(done.consumed);
            if (done.stream_ended) {
                m_ended = true;
                return done.produced;
            }
            if (done.failure)
                return std::move(*done.failure);
            if (done.produced > 0)
                return done.produced;
            // With no output, the library wants more input: there is none left, or it did not
            // take what it was given.
            if (available.empty())
                return invalid_archive(std::string(m_label) + " data ends before the end of its stream");
            if (done.consumed == 0)
                return invalid_archive("corrupt " + std::string(m_label) + " data (no progress)");
        }
    }

private:
    BoundedInput m_input;
    const char* m_label;
    bool m_ended = false;
};

}  // namespace velk::zip::decoders
