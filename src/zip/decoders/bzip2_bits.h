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

class Bzip2BitReader {
public:
    explicit Bzip2BitReader(BoundedInput* input)
        : m_input(input)
    {
    }

    // Buffered bits; refill() makes it at least 57 unless the input has ended.
    unsigned count() const { return m_count; }

    // The next n bits without consuming them. REQUIRES: 1 <= n <= 32, n <= count()
    std::uint32_t peek(unsigned n) const { return static_cast<std::uint32_t>(m_bits >> (64 - n)); }
    // REQUIRES: n <= count()
    void skip(unsigned n)
    {
        m_bits <<= n;
        m_count -= n;
    }
    // The next n bits, refilling as needed. REQUIRES: 1 <= n <= 32
    std::uint32_t take(unsigned n)
    {
        if (m_count < n)
            refill();
        std::uint32_t value = peek(n);
        skip(n);
        return value;
    }
    bool take_bit() { return take(1) != 0; }

    void refill()
    {
        if (m_end - m_next >= 8) {
            // Loads eight bytes and keeps the whole ones that fit; the bits of the partial
            // byte below them are the stream's own, so the next load ORs the same values.
            std::uint64_t word;
            std::memcpy(&word, m_next, 8);
            word = __builtin_bswap64(word);
            m_bits |= word >> m_count;
            m_next += (63 - m_count) >> 3;
            m_count |= 56;
            return;
        }
        refill_slowly();
    }

    // True once a bit beyond the end of the input (or a failed read) has been consumed.
    bool overran() const { return m_count < m_padding_bits; }
    // The read error of the source, when that is what ended the input.
    const std::optional<Error>& read_error() const { return m_read_error; }

private:
    void refill_slowly()
    {
        // Bits below the valid ones may hold look-ahead of the fast path; clear them before
        // placing bytes one at a time.
        if (m_count == 0)
            m_bits = 0;
        else
            m_bits &= ~std::uint64_t{0} << (64 - m_count);
        while (m_count <= 56) {
            if (m_next == m_end && !next_span()) {
                // Zero bytes past the end; overran() tells when they are used. The count stops
                // growing once far beyond any block, so it cannot wrap.
                if (m_padding_bits < (1u << 30))
                    m_padding_bits += 8;
                m_count += 8;
                continue;
            }
            m_bits |= std::uint64_t{*m_next++} << (56 - m_count);
            m_count += 8;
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
        m_next = span.value().data();
        m_end = m_next + span.value().size();
        m_span_size = span.value().size();
        return m_next != m_end;
    }

    BoundedInput* m_input;
    const std::uint8_t* m_next = nullptr;
    const std::uint8_t* m_end = nullptr;
    std::size_t m_span_size = 0;
    std::uint64_t m_bits = 0;  // valid bits at the top
    unsigned m_count = 0;
    unsigned m_padding_bits = 0;  // zero bits supplied past the end, consumed or not
    std::optional<Error> m_read_error;
};

}  // namespace velk::zip::decoders
