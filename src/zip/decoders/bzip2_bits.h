// Bzip2BitReader: the bits of a bzip2 stream, most significant bit of each byte first, read
// from a BoundedInput through a 64-bit buffer refilled in whole bytes. Past the end of the
// input (or after a read error) it supplies zero bits and remembers that it did, so the
// decoding loops need no failure path per refill: they check overran() where a result is
// about to be trusted. Internal to the bzip2 decoder; a small value type that the hot loops
// copy into a local so the compiler keeps it in registers.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>

#include "base/result.h"
#include "zip/bounded_input.h"

namespace velk::zip::decoders {

// The bits a reader holds and where its current input span stands: plain values, so a hot
// loop can keep them in registers (take with window(), give back with set_window() before any
// other call on the reader).
struct Bzip2BitWindow {
    std::uint64_t bits = 0;  // valid bits at the top
    unsigned count = 0;
    const std::uint8_t* next = nullptr;
    const std::uint8_t* end = nullptr;

    // The next n bits without consuming them. REQUIRES: 1 <= n <= 32, n <= count
    std::uint32_t peek(unsigned n) const { return static_cast<std::uint32_t>(bits >> (64 - n)); }
    // REQUIRES: n <= count
    void skip(unsigned n)
    {
        bits <<= n;
        count -= n;
    }
    // Tops the buffer up to at least 56 bits from the span; false, doing nothing, when the
    // span has fewer than eight bytes left.
    bool refill_fast()
    {
        if (end - next < 8)
            return false;
        // Loads eight bytes and keeps the whole ones that fit; the bits of the partial byte
        // below them are the stream's own, so the next load ORs the same values.
        std::uint64_t word;
        std::memcpy(&word, next, 8);
        word = __builtin_bswap64(word);
        bits |= word >> count;
        next += (63 - count) >> 3;
        count |= 56;
        return true;
    }
};

class Bzip2BitReader {
public:
    explicit Bzip2BitReader(BoundedInput* input)
        : m_input(input)
    {
    }

    // Buffered bits; refill() makes it at least 57 unless the input has ended.
    unsigned count() const { return m_window.count; }

    // The next n bits without consuming them. REQUIRES: 1 <= n <= 32, n <= count()
    std::uint32_t peek(unsigned n) const { return m_window.peek(n); }
    // REQUIRES: n <= count()
    void skip(unsigned n) { m_window.skip(n); }
    // The next n bits, refilling as needed. REQUIRES: 1 <= n <= 32
    std::uint32_t take(unsigned n)
    {
        if (m_window.count < n)
            refill();
        std::uint32_t value = peek(n);
        skip(n);
        return value;
    }
    bool take_bit() { return take(1) != 0; }

    void refill()
    {
        if (!m_window.refill_fast())
            refill_slowly();
    }

    const Bzip2BitWindow& window() const { return m_window; }
    void set_window(const Bzip2BitWindow& window) { m_window = window; }

    // True once a bit beyond the end of the input (or a failed read) has been consumed.
    bool overran() const { return m_window.count < m_padding_bits; }
    // The read error of the source, when that is what ended the input.
    const std::optional<Error>& read_error() const { return m_read_error; }

private:
    void refill_slowly()
    {
        auto& w = m_window;
        // Bits below the valid ones may hold look-ahead of the fast path; clear them before
        // placing bytes one at a time.
        if (w.count == 0)
            w.bits = 0;
        else
            w.bits &= ~std::uint64_t{0} << (64 - w.count);
        while (w.count <= 56) {
            if (w.next == w.end && !next_span()) {
                // Zero bytes past the end; overran() tells when they are used. The count stops
                // growing once far beyond any block, so it cannot wrap.
                if (m_padding_bits < (1u << 30))
                    m_padding_bits += 8;
                w.count += 8;
                continue;
            }
            w.bits |= std::uint64_t{*w.next++} << (56 - w.count);
            w.count += 8;
        }
    }

    bool next_span()
    {
        if (m_padding_bits > 0 || m_read_error)
            return false;
        m_input->consume(m_span_size);
        m_span_size = 0;
        auto span = m_input->peek();
        if (span.is_error()) {
            m_read_error = span.error();
            return false;
        }
        m_window.next = span.value().data();
        m_window.end = m_window.next + span.value().size();
        m_span_size = span.value().size();
        return m_window.next != m_window.end;
    }

    BoundedInput* m_input;
    Bzip2BitWindow m_window;
    std::size_t m_span_size = 0;
    unsigned m_padding_bits = 0;  // zero bits supplied past the end, consumed or not
    std::optional<Error> m_read_error;
};

}  // namespace velk::zip::decoders
