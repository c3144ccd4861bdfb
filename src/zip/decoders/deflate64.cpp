// Method 9, Deflate64: deflate with a 64 KiB window, length code 285 carrying 16 extra bits
// (lengths 3 to 65538) and distance codes 30 and 31 (up to 65536). zlib does not read it,
// so this is an inflater of its own. It favours plain code over speed: Deflate64 archives
// are rare and mostly small.
#include <array>
#include <vector>

#include "zip/decoders/decoders.h"
#include "zip/errors.h"

namespace velk::zip::decoders {
namespace {

constexpr std::uint32_t kWindowSize = 1u << 16;
constexpr std::uint32_t kWindowMask = kWindowSize - 1;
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
// cleared and filled for every block, costing more than small entries take to decode. Each
// slot holds symbol << 4 | code length; length 0 marks bit patterns that no code starts with.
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
        m_slots.assign(std::size_t{1} << longest, 0);
        for (std::size_t symbol = 0; symbol < count; ++symbol) {
            unsigned bits = lengths[symbol];
            if (bits == 0)
                continue;
            std::uint32_t code = next_code[bits]++;
            std::uint32_t reversed = 0;
            for (unsigned b = 0; b < bits; ++b)
                reversed |= ((code >> b) & 1u) << (bits - 1 - b);
            auto slot = static_cast<std::uint16_t>(symbol << 4 | bits);
            for (std::uint32_t i = reversed; i < m_slots.size(); i += 1u << bits)
                m_slots[i] = slot;
        }
        return {};
    }

    std::uint16_t slot(std::uint32_t bits) const { return m_slots[bits & m_mask]; }

private:
    std::vector<std::uint16_t> m_slots = std::vector<std::uint16_t>(1, 0);  // no code yet
    std::uint32_t m_mask = 0;
};

class Deflate64Decoder final : public Decoder {
public:
    explicit Deflate64Decoder(BoundedInput input)
        : m_input(std::move(input))
        , m_window(kWindowSize)
    {
    }

    Result<std::size_t> read(std::span<std::uint8_t> buffer) override
    {
        std::size_t produced = 0;
        while (produced < buffer.size()) {
            if (m_match_length > 0) {
                while (m_match_length > 0 && produced < buffer.size()) {
                    std::uint8_t byte = m_window[(m_total_out - m_match_distance) & kWindowMask];
                    emit(byte, buffer, produced);
                    --m_match_length;
                }
                continue;
            }
            switch (m_state) {
            case State::BlockHeader:
                TRY(read_block_header());
                break;
            case State::Stored:
                if (m_stored_remaining == 0) {
                    m_state = m_last_block ? State::Done : State::BlockHeader;
                    break;
                }
                emit(static_cast<std::uint8_t>(TRY(take_bits(8))), buffer, produced);
                --m_stored_remaining;
                break;
            case State::Huffman:
                TRY(decode_symbol(buffer, produced));
                break;
            case State::Done:
                return produced;
            }
        }
        return produced;
    }

private:
    enum class State { BlockHeader, Stored, Huffman, Done };

    void emit(std::uint8_t byte, std::span<std::uint8_t> buffer, std::size_t& produced)
    {
        m_window[m_total_out & kWindowMask] = byte;
        ++m_total_out;
        buffer[produced++] = byte;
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

    Result<void> decode_symbol(std::span<std::uint8_t> buffer, std::size_t& produced)
    {
        std::uint32_t symbol = TRY(take_symbol(m_literals));
        if (symbol < 256) {
            emit(static_cast<std::uint8_t>(symbol), buffer, produced);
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
        m_match_length = length;
        m_match_distance = distance;
        return {};
    }

    BoundedInput m_input;
    std::span<const std::uint8_t> m_chunk;
    std::size_t m_chunk_pos = 0;
    std::uint64_t m_bits = 0;
    unsigned m_bit_count = 0;

    std::vector<std::uint8_t> m_window;
    std::uint64_t m_total_out = 0;
    State m_state = State::BlockHeader;
    bool m_last_block = false;
    std::uint32_t m_stored_remaining = 0;
    std::uint32_t m_match_length = 0;
    std::uint32_t m_match_distance = 0;
    HuffmanTable m_literals;
    HuffmanTable m_distances;
};

}  // namespace

std::unique_ptr<Decoder> make_deflate64(BoundedInput input)
{
    return std::make_unique<Deflate64Decoder>(std::move(input));
}

}  // namespace velk::zip::decoders
