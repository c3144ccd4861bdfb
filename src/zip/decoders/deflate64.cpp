// Method 9, Deflate64: deflate with a 64 KiB window, length code 285 carrying 16 extra bits
// (lengths 3 to 65538) and distance codes 30 and 31 (up to 65536). zlib does not read it,
// so this is an inflater of its own.
#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <vector>

#include "zip/decoders/decoders.h"
#include "zip/decoders/kept_memory.h"
#include "zip/errors.h"

namespace velk::zip::decoders {
namespace {

constexpr std::uint32_t kWindowSize = 1u << 16;
constexpr unsigned kMaxCodeBits = 15;
constexpr unsigned kEndOfBlock = 256;

constexpr std::array<std::uint16_t, 29> kLengthBase = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                                       31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 3};
constexpr std::array<std::uint8_t, 29> kLengthExtra = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                       2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 16};
constexpr std::array<std::uint16_t, 32> kDistanceBase = {
    1,   2,   3,   4,   5,    7,    9,    13,   17,   25,   33,   49,    65,    97,    129,   193,
    257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577, 32769, 49153};
constexpr std::array<std::uint8_t, 32> kDistanceExtra = {0, 0, 0, 0, 1, 1, 2,  2,  3,  3,  4,  4,  5,  5,  6,  6,
                                                         7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14};
// The order in which a dynamic block lists the lengths of the code-length code.
constexpr std::array<std::uint8_t, 19> kCodeLengthOrder = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                           11, 4,  12, 3, 13, 2, 14, 1, 15};

Error corrupt(const char* detail)
{
    return invalid_archive(std::string("corrupt Deflate64 data (") + detail + ")");
}

// A canonical Huffman code as one lookup table indexed by the next input bits (least
// significant bit first), as many as its longest code has: a table of all 15 would be
// filled for every block, costing more than small entries take to decode. Each slot holds
// symbol << 4 | code length; length 0 marks bit patterns that no code starts with. The
// table's memory is kept from block to block.
class HuffmanTable {
public:
    Result<void> build(const std::uint8_t* lengths, std::size_t count)
    {
        std::array<std::uint16_t, kMaxCodeBits + 1> length_count{};
        for (std::size_t i = 0; i < count; ++i)
            ++length_count[lengths[i]];
        length_count[0] = 0;
        // Over-subscribed codes are malformed; incomplete ones leave slots empty, and
        // reaching an empty slot is an error at decoding time.
        int left = 1;
        for (unsigned bits = 1; bits <= kMaxCodeBits; ++bits) {
            left = (left << 1) - length_count[bits];
            if (left < 0)
                return corrupt("over-subscribed Huffman code");
        }
        std::array<std::uint32_t, kMaxCodeBits + 2> next_code{};
        for (unsigned bits = 1; bits <= kMaxCodeBits; ++bits)
            next_code[bits + 1] = (next_code[bits] + length_count[bits]) << 1;

        unsigned longest = 0;
        for (unsigned bits = 1; bits <= kMaxCodeBits; ++bits)
            if (length_count[bits] > 0)
                longest = bits;
        m_mask = (1u << longest) - 1;
        std::size_t size = std::size_t{1} << longest;
        if (m_slots.size() < size)
            m_slots.resize(size);
        // A complete code fills every slot; only gaps need clearing.
        if (left > 0)
            std::fill(m_slots.begin(), m_slots.begin() + static_cast<std::ptrdiff_t>(size), std::uint16_t{0});
        for (std::size_t symbol = 0; symbol < count; ++symbol) {
            unsigned bits = lengths[symbol];
            if (bits == 0)
                continue;
            std::uint32_t code = next_code[bits]++;
            std::uint32_t reversed = 0;
            for (unsigned b = 0; b < bits; ++b)
                reversed |= ((code >> b) & 1u) << (bits - 1 - b);
            auto slot = static_cast<std::uint16_t>(symbol << 4 | bits);
            for (std::size_t i = reversed; i < size; i += std::size_t{1} << bits)
                m_slots[i] = slot;
        }
        return {};
    }

    std::uint16_t slot(std::uint32_t bits) const { return m_slots[bits & m_mask]; }

private:
    std::vector<std::uint16_t> m_slots = std::vector<std::uint16_t>(1, 0);  // no code yet
    std::uint32_t m_mask = 0;
};

std::uint64_t load_le64(const std::uint8_t* bytes)
{
    std::uint64_t value;
    std::memcpy(&value, bytes, sizeof value);
    return value;  // x86-64 and the other targets of the product are little-endian
}

// Decodes ahead into one buffer that holds the last 64 KiB of output (what matches may copy
// from) followed by the bytes not yet handed out; the caller's pieces are copied from there.
// Most symbols are decoded by a loop that reads the input eight bytes at a time and checks
// for its end once per symbol; within the last bytes of each input chunk, and for block
// headers, the symbol-at-a-time path below takes over. A failure found while decoding ahead
// waits until the bytes before it were handed out.
class Deflate64Decoder final : public Decoder {
public:
    explicit Deflate64Decoder(BoundedInput input)
        : m_input(std::move(input))
        , m_out(KeptBlock::take(KeptSlot::deflate64_output, kOutputSize))
    {
    }
    ~Deflate64Decoder() override { m_out.give_back(); }
    Deflate64Decoder(const Deflate64Decoder&) = delete;
    Deflate64Decoder& operator=(const Deflate64Decoder&) = delete;

    Result<std::size_t> read(std::span<std::uint8_t> buffer) override
    {
        if (!m_out.data())
            return decoder_out_of_memory("Deflate64");
        if (m_handed_out == m_end) {
            if (m_failure)
                return *m_failure;
            if (m_state == State::Done)
                return std::size_t{0};
            decode_ahead();
            if (m_handed_out == m_end) {
                if (m_failure)
                    return *m_failure;
                return std::size_t{0};
            }
        }
        std::size_t count = std::min(buffer.size(), m_end - m_handed_out);
        std::memcpy(buffer.data(), m_out.data() + m_handed_out, count);
        m_handed_out += count;
        return count;
    }

private:
    enum class State { BlockHeader, Stored, Huffman, Done };

    // The history matches may reach, the bytes decoded per round, the most one symbol adds
    // past the round's end (the longest match), and room for copies that overshoot by a word.
    static constexpr std::size_t kHistory = kWindowSize;
    static constexpr std::size_t kRound = std::size_t{1} << 18;
    static constexpr std::size_t kLongestMatch = 65538;
    static constexpr std::size_t kCopySlack = 16;
    static constexpr std::size_t kOutputSize = kHistory + kRound + kLongestMatch + kCopySlack;
    // The fast loop refills twice per symbol, at most 8 bytes each, and loads 8 bytes at once.
    static constexpr std::size_t kFastInputMargin = 24;

    // Decodes one round: until kRound more bytes are there, the stream ends or it fails.
    // REQUIRES: every decoded byte was handed out.
    void decode_ahead()
    {
        if (m_end > kHistory) {
            // Keep the last 64 KiB, the only bytes a match can still reach.
            std::memmove(m_out.data(), m_out.data() + m_end - kHistory, kHistory);
            m_end = m_handed_out = kHistory;
        }
        std::size_t limit = m_end + kRound;
        while (m_end < limit && m_state != State::Done && !m_failure) {
            if (auto step = decode_step(limit); step.is_error())
                m_failure = step.release_error();
        }
    }

    Result<void> decode_step(std::size_t limit)
    {
        switch (m_state) {
        case State::BlockHeader:
            return read_block_header();
        case State::Stored:
            return copy_stored(limit);
        case State::Huffman:
            TRY(decode_fast(limit));
            if (m_state == State::Huffman && m_end < limit)
                return decode_symbol();
            return {};
        case State::Done:
            return {};
        }
        return {};
    }

    // Bytes of a stored block, first those the bit buffer holds (whole bytes after the
    // header), then straight from the input.
    Result<void> copy_stored(std::size_t limit)
    {
        while (m_stored_remaining > 0 && m_bit_count >= 8 && m_end < limit) {
            put(static_cast<std::uint8_t>(m_bits));
            m_bits >>= 8;
            m_bit_count -= 8;
            --m_stored_remaining;
        }
        while (m_stored_remaining > 0 && m_end < limit) {
            if (m_chunk_pos == m_chunk.size()) {
                m_input.consume(m_chunk.size());
                m_chunk = TRY(m_input.peek());
                m_chunk_pos = 0;
                if (m_chunk.empty())
                    return corrupt("data ends before the end of its stream");
            }
            std::size_t count =
                std::min<std::size_t>({m_stored_remaining, limit - m_end, m_chunk.size() - m_chunk_pos});
            std::memcpy(m_out.data() + m_end, m_chunk.data() + m_chunk_pos, count);
            m_chunk_pos += count;
            m_end += count;
            m_total_out += count;
            m_stored_remaining -= static_cast<std::uint32_t>(count);
        }
        if (m_stored_remaining == 0)
            m_state = m_last_block ? State::Done : State::BlockHeader;
        return {};
    }

    void put(std::uint8_t byte)
    {
        m_out.data()[m_end++] = byte;
        ++m_total_out;
    }

    // Copies a match of length bytes from distance back to the end of m_out's decoded bytes.
    // Words of 8 bytes may write up to 7 bytes past the match (into the slack). A match
    // closer than 8 bytes repeats its first `distance` bytes: after the first few bytes it
    // is copied in words from the nearest multiple of the distance that is 8 or more back.
    void copy_match(std::uint32_t length, std::uint32_t distance)
    {
        std::uint8_t* to = m_out.data() + m_end;
        const std::uint8_t* from = to - distance;
        std::uint32_t step = distance;
        std::uint32_t done = 0;
        if (distance < 8) {
            step = distance * ((8 + distance - 1) / distance);
            for (; done < step && done < length; ++done)
                to[done] = from[done];
        }
        for (; done < length; done += 8)
            std::memcpy(to + done, to + done - step, 8);
        m_end += length;
        m_total_out += length;
    }

    // Literals and matches while at least kFastInputMargin input bytes are at hand and the
    // round has room.
    Result<void> decode_fast(std::size_t limit)
    {
        const std::uint8_t* in = m_chunk.data() + m_chunk_pos;
        const std::uint8_t* in_end = m_chunk.data() + m_chunk.size();
        std::uint64_t bits = m_bits;
        unsigned count = m_bit_count;
        // Tops the buffer up to 56 bits or more: the bytes past the counted ones are loaded
        // again, at the same place, by the next refill.
        auto refill = [&] {
            bits |= load_le64(in) << count;
            in += (63 - count) >> 3;
            count |= 56;
        };
        auto take = [&](unsigned n) {
            auto value = static_cast<std::uint32_t>(bits & ((std::uint64_t{1} << n) - 1));
            bits >>= n;
            count -= n;
            return value;
        };
        std::optional<Error> failure;
        while (m_end < limit && in_end - in >= static_cast<std::ptrdiff_t>(kFastInputMargin)) {
            refill();
            std::uint16_t slot = m_literals.slot(static_cast<std::uint32_t>(bits));
            if ((slot & 0xF) == 0) {
                failure = corrupt("invalid Huffman code");
                break;
            }
            take(slot & 0xF);
            std::uint32_t symbol = slot >> 4;
            if (symbol < 256) {
                put(static_cast<std::uint8_t>(symbol));
                continue;
            }
            if (symbol == kEndOfBlock) {
                m_state = m_last_block ? State::Done : State::BlockHeader;
                break;
            }
            std::uint32_t length_code = symbol - 257;
            if (length_code >= kLengthBase.size()) {
                failure = corrupt("invalid length code");
                break;
            }
            std::uint32_t length = kLengthBase[length_code] + take(kLengthExtra[length_code]);
            refill();
            slot = m_distances.slot(static_cast<std::uint32_t>(bits));
            if ((slot & 0xF) == 0) {
                failure = corrupt("invalid Huffman code");
                break;
            }
            take(slot & 0xF);
            std::uint32_t distance_code = slot >> 4;
            if (distance_code >= kDistanceBase.size()) {
                failure = corrupt("invalid distance code");
                break;
            }
            std::uint32_t distance = kDistanceBase[distance_code] + take(kDistanceExtra[distance_code]);
            if (distance > m_total_out) {
                failure = corrupt("distance too far back");
                break;
            }
            copy_match(length, distance);
        }
        // Only the counted bits stay, as the symbol-at-a-time path keeps them.
        m_bits = count == 64 ? bits : bits & ((std::uint64_t{1} << count) - 1);
        m_bit_count = count;
        m_chunk_pos = static_cast<std::size_t>(in - m_chunk.data());
        if (failure)
            return std::move(*failure);
        return {};
    }

    // Tops the bit buffer up to at least 57 bits, or to what is left of the input.
    Result<void> refill()
    {
        while (m_bit_count <= 56) {
            if (m_chunk_pos == m_chunk.size()) {
                m_input.consume(m_chunk.size());
                m_chunk = TRY(m_input.peek());
                m_chunk_pos = 0;
                if (m_chunk.empty())
                    return {};
            }
            m_bits |= static_cast<std::uint64_t>(m_chunk[m_chunk_pos++]) << m_bit_count;
            m_bit_count += 8;
        }
        return {};
    }

    Result<std::uint32_t> take_bits(unsigned count)
    {
        if (m_bit_count < count) {
            TRY(refill());
            if (m_bit_count < count)
                return corrupt("data ends before the end of its stream");
        }
        auto value = static_cast<std::uint32_t>(m_bits & ((std::uint64_t{1} << count) - 1));
        m_bits >>= count;
        m_bit_count -= count;
        return value;
    }

    Result<std::uint32_t> take_symbol(const HuffmanTable& table)
    {
        if (m_bit_count < kMaxCodeBits)
            TRY(refill());
        std::uint16_t slot = table.slot(static_cast<std::uint32_t>(m_bits));
        unsigned bits = slot & 0xF;
        if (bits == 0)
            return corrupt("invalid Huffman code");
        if (bits > m_bit_count)
            return corrupt("data ends before the end of its stream");
        m_bits >>= bits;
        m_bit_count -= bits;
        return static_cast<std::uint32_t>(slot >> 4);
    }
    Result<void> read_block_header()
    {
        m_last_block = TRY(take_bits(1)) != 0;
        switch (TRY(take_bits(2))) {
        case 0: {
            // A stored block starts at the next byte boundary.
            std::uint32_t skip = m_bit_count % 8;
            TRY(take_bits(skip));
            std::uint32_t length = TRY(take_bits(16));
            std::uint32_t complement = TRY(take_bits(16));
            if ((length ^ 0xFFFF) != complement)
                return corrupt("stored block length mismatch");
            m_stored_remaining = length;
            m_state = State::Stored;
            return {};
        }
        case 1:
            TRY(build_fixed_tables());
            m_state = State::Huffman;
            return {};
        case 2:
            TRY(read_dynamic_tables());
            m_state = State::Huffman;
            return {};
        default:
            return corrupt("invalid block type");
        }
    }

    Result<void> build_fixed_tables()
    {
        std::array<std::uint8_t, 288> literal_lengths{};
        for (unsigned i = 0; i < 288; ++i)
            literal_lengths[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
        std::array<std::uint8_t, 32> distance_lengths{};
        distance_lengths.fill(5);
        TRY(m_literals.build(literal_lengths.data(), literal_lengths.size()));
        TRY(m_distances.build(distance_lengths.data(), distance_lengths.size()));
        return {};
    }

    Result<void> read_dynamic_tables()
    {
        unsigned literal_count = TRY(take_bits(5)) + 257;
        unsigned distance_count = TRY(take_bits(5)) + 1;
        unsigned code_length_count = TRY(take_bits(4)) + 4;

        std::array<std::uint8_t, 19> code_length_lengths{};
        for (unsigned i = 0; i < code_length_count; ++i)
            code_length_lengths[kCodeLengthOrder[i]] = static_cast<std::uint8_t>(TRY(take_bits(3)));
        HuffmanTable code_lengths;
        TRY(code_lengths.build(code_length_lengths.data(), code_length_lengths.size()));

        std::array<std::uint8_t, 288 + 32> lengths{};
        unsigned total = literal_count + distance_count;
        unsigned i = 0;
        while (i < total) {
            std::uint32_t symbol = TRY(take_symbol(code_lengths));
            if (symbol < 16) {
                lengths[i++] = static_cast<std::uint8_t>(symbol);
                continue;
            }
            std::uint8_t value = 0;
            unsigned repeat;
            if (symbol == 16) {
                if (i == 0)
                    return corrupt("length repeat without a previous length");
                value = lengths[i - 1];
                repeat = 3 + TRY(take_bits(2));
            } else if (symbol == 17) {
                repeat = 3 + TRY(take_bits(3));
            } else {
                repeat = 11 + TRY(take_bits(7));
            }
            if (repeat > total - i)
                return corrupt("code lengths overrun their table");
            for (unsigned k = 0; k < repeat; ++k)
                lengths[i++] = value;
        }
        if (lengths[kEndOfBlock] == 0)
            return corrupt("no end-of-block code");
        TRY(m_literals.build(lengths.data(), literal_count));
        TRY(m_distances.build(lengths.data() + literal_count, distance_count));
        return {};
    }

    // One literal or match, near the end of an input chunk or of the input.
    Result<void> decode_symbol()
    {
        std::uint32_t symbol = TRY(take_symbol(m_literals));
        if (symbol < 256) {
            put(static_cast<std::uint8_t>(symbol));
            return {};
        }
        if (symbol == kEndOfBlock) {
            m_state = m_last_block ? State::Done : State::BlockHeader;
            return {};
        }
        std::uint32_t length_code = symbol - 257;
        if (length_code >= kLengthBase.size())
            return corrupt("invalid length code");
        std::uint32_t length = kLengthBase[length_code] + TRY(take_bits(kLengthExtra[length_code]));
        std::uint32_t distance_code = TRY(take_symbol(m_distances));
        if (distance_code >= kDistanceBase.size())
            return corrupt("invalid distance code");
        std::uint32_t distance = kDistanceBase[distance_code] + TRY(take_bits(kDistanceExtra[distance_code]));
        if (distance > m_total_out)
            return corrupt("distance too far back");
        copy_match(length, distance);
        return {};
    }

    BoundedInput m_input;
    std::span<const std::uint8_t> m_chunk;
    std::size_t m_chunk_pos = 0;
    std::uint64_t m_bits = 0;
    unsigned m_bit_count = 0;

    // Decoded output: up to kHistory bytes already handed out, then those not yet. Kept by
    // the thread for its next entry: archives of many small entries would otherwise map and
    // fault in the block for each.
    KeptBlock m_out;
    std::size_t m_handed_out = 0;
    std::size_t m_end = 0;
    std::uint64_t m_total_out = 0;
    std::optional<Error> m_failure;
    State m_state = State::BlockHeader;
    bool m_last_block = false;
    std::uint32_t m_stored_remaining = 0;
    HuffmanTable m_literals;
    HuffmanTable m_distances;
};

}  // namespace

std::unique_ptr<Decoder> make_deflate64(BoundedInput input)
{
    return std::make_unique<Deflate64Decoder>(std::move(input));
}

}  // namespace velk::zip::decoders
