// Method 12, bzip2, decoded here rather than by libbz2: Huffman codes by table lookup, the
// inverse transform as one load per byte, and each block walked as two chains at once (its
// first half forwards, its second half backwards) so that their cache misses overlap. Output and errors are those of a streaming decoder: bytes are handed out
// as the caller asks, and a damaged block fails when the output reaches it.
#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "zip/decoders/bzip2_bits.h"
#include "zip/decoders/bzip2_block.h"
#include "zip/decoders/bzip2_crc.h"
#include "zip/decoders/decoders.h"
#include "zip/decoders/kept_memory.h"
#include "zip/errors.h"

namespace velk::zip::decoders {
namespace {

// Blocks decoded before their walk. Two blocks walked together (four chains) measured no
// faster than one at a time with its two chains, for twice the memory.
constexpr std::size_t kBlocksAtOnce = 1;
constexpr std::size_t kBytesPerPosition = 2 * sizeof(std::uint32_t) + 1;  // its two links and its byte

class Bzip2Decoder final : public Decoder {
public:
    explicit Bzip2Decoder(BoundedInput input)
        : m_input(std::move(input))
        , m_bits(&m_input)
    {
    }
    // The thread keeps the memory for its next entry: the largest blocks take 8.1 MB, and
    // setting that up again for each of thousands of small entries would cost more than
    // decoding them.
    ~Bzip2Decoder() override { m_memory.give_back(); }
    Bzip2Decoder(const Bzip2Decoder&) = delete;
    Bzip2Decoder& operator=(const Bzip2Decoder&) = delete;

    Result<std::size_t> read(std::span<std::uint8_t> buffer) override
    {
        std::size_t produced = 0;
        for (;;) {
            if (m_current < m_decoded) {
                produced += emit(buffer.subspan(produced));
                if (m_block_done)
                    TRY(finish_block());
                if (produced == buffer.size())
                    return produced;
                continue;
            }
            // Bytes in hand go out before the next blocks are decoded, so that a failure
            // there comes on a call of its own.
            if (produced > 0)
                return produced;
            if (m_failure)
                return *m_failure;
            if (m_stream_ended)
                return std::size_t{0};
            TRY(decode_ahead());
        }
    }

private:
    // Decodes the next blocks, up to kBlocksAtOnce, and walks them. A failure after the first
    // block waits until the blocks before it are handed out.
    Result<void> decode_ahead()
    {
        m_current = 0;
        m_decoded = 0;
        if (!m_memory.data()) {
            auto started = read_stream_header();
            if (started.is_error()) {
                m_failure = started.error();
                return started.error();
            }
        }
        while (m_decoded < kBlocksAtOnce) {
            auto next = read_next_block(m_blocks[m_decoded]);
            if (next.is_error()) {
                m_failure = next.error();
                if (m_decoded == 0)
                    return next.error();
                break;
            }
            if (!next.value()) {
                m_stream_ended = true;
                break;
            }
            ++m_decoded;
        }
        walk_bzip2_blocks(m_blocks, m_decoded);
        return {};
    }

    Result<void> read_stream_header()
    {
        std::uint32_t signature = m_bits.take(24);
        std::uint32_t level = m_bits.take(8);
        if (m_bits.overran())
            return bzip2_truncated(m_bits);
        if (signature != 0x425A68)  // "BZh"
            return bzip2_corrupt("not a bzip2 stream");
        if (level < '1' || level > '9')
            return bzip2_corrupt("bad block size");
        auto capacity = static_cast<std::uint32_t>((level - '0') * 100000);
        m_memory = KeptBlock::take(KeptSlot::bzip2_block, kBlocksAtOnce * capacity * kBytesPerPosition);
        if (!m_memory.data())
            return decoder_out_of_memory("bzip2");
        for (std::size_t i = 0; i < kBlocksAtOnce; ++i) {
            std::uint8_t* base = m_memory.data() + i * capacity * kBytesPerPosition;
            m_blocks[i].links = reinterpret_cast<std::uint32_t*>(base);
            m_blocks[i].back_links = reinterpret_cast<std::uint32_t*>(base) + capacity;
            m_blocks[i].bytes = base + std::size_t{capacity} * 2 * sizeof(std::uint32_t);
            m_blocks[i].capacity = capacity;
        }
        return {};
    }

    // Reads a block magic and the block after it (true), or the end of the stream and its
    // combined CRC (false).
    Result<bool> read_next_block(Bzip2Block& block)
    {
        std::uint32_t high = m_bits.take(24);
        std::uint32_t low = m_bits.take(24);
        if (m_bits.overran())
            return bzip2_truncated(m_bits);
        if (high == kBzip2BlockMagicHigh && low == kBzip2BlockMagicLow) {
            TRY(read_bzip2_block(m_bits, block));
            // Each block's own CRC is checked against its output; the combined one can be
            // built from the stored values.
            m_combined_crc = (m_combined_crc << 1 | m_combined_crc >> 31) ^ block.stored_crc;
            return true;
        }
        if (high == kBzip2EndMagicHigh && low == kBzip2EndMagicLow) {
            std::uint32_t stored = m_bits.take(32);
            if (m_bits.overran())
                return bzip2_truncated(m_bits);
            if (stored != m_combined_crc)
                return bzip2_corrupt("stream CRC mismatch");
            return false;
        }
        return bzip2_corrupt("bad block magic");
    }

    // Undoes the run-length stage of the current block into output: after four equal bytes
    // the next one is a count of further copies.
    std::size_t emit(std::span<std::uint8_t> output)
    {
        const Bzip2Block& block = m_blocks[m_current];
        std::uint8_t* out = output.data();
        std::uint8_t* const out_end = out + output.size();
        const std::uint8_t* bytes = block.bytes;
        std::uint32_t position = m_position;
        const std::uint32_t size = block.size;
        while (out < out_end) {
            if (m_repeat > 0) {
                auto count = static_cast<std::uint32_t>(
                    std::min(std::size_t{m_repeat}, static_cast<std::size_t>(out_end - out)));
                std::memset(out, m_last, count);
                out += count;
                m_repeat -= count;
                continue;
            }
            if (position == size)
                break;
#if defined(__SSE2__)
            // Sixteen bytes with no two equal neighbours (the byte written last included)
            // hold no run, so they are copied as they are.
            if (m_equal < 4 && size - position >= 16 && out_end - out >= 16) {
                __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + position));
                __m128i before = _mm_or_si128(_mm_slli_si128(next, 1), _mm_cvtsi32_si128(m_last));
                if (_mm_movemask_epi8(_mm_cmpeq_epi8(next, before)) == 0) {
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), next);
                    out += 16;
                    position += 16;
                    m_last = bytes[position - 1];
                    m_equal = 1;
                    continue;
                }
            }
#endif
            const std::uint32_t stop = std::min(size, position + 16);
            while (position < stop && out < out_end) {
                std::uint8_t byte = bytes[position++];
                if (m_equal == 4) {
                    m_repeat = byte;
                    m_equal = 0;
                    break;
                }
                m_equal = byte == m_last ? m_equal + 1 : 1;
                m_last = byte;
                *out++ = byte;
            }
        }
        m_position = position;
        m_block_done = position == size && m_repeat == 0;
        auto produced = static_cast<std::size_t>(out - output.data());
        m_crc = bzip2_crc_update(m_crc, output.data(), produced);
        return produced;
    }

    Result<void> finish_block()
    {
        bool intact = ~m_crc == m_blocks[m_current].stored_crc;
        ++m_current;
        m_position = 0;
        m_equal = 0;
        m_repeat = 0;
        m_crc = kBzip2CrcInitial;
        m_block_done = false;
        if (!intact) {
            m_failure = bzip2_corrupt("block CRC mismatch");
            m_current = m_decoded;
            return *m_failure;
        }
        return {};
    }

    BoundedInput m_input;
    Bzip2BitReader m_bits;
    KeptBlock m_memory;  // for kBlocksAtOnce blocks
    Bzip2Block m_blocks[kBlocksAtOnce];
    std::size_t m_decoded = 0;  // blocks decoded and walked
    std::size_t m_current = 0;  // the one being handed out
    std::uint32_t m_combined_crc = 0;
    std::optional<Error> m_failure;  // every read from now on fails
    bool m_stream_ended = false;

    // The run-length stage of the current block.
    std::uint32_t m_position = 0;
    std::uint32_t m_repeat = 0;  // copies of m_last still to write
    unsigned m_equal = 0;  // equal bytes just written, up to 4
    std::uint8_t m_last = 0;
    std::uint32_t m_crc = kBzip2CrcInitial;
    bool m_block_done = false;
};

}  // namespace

Result<std::unique_ptr<Decoder>> make_bzip2(BoundedInput input)
{
    return std::unique_ptr<Decoder>(std::make_unique<Bzip2Decoder>(std::move(input)));
}

}  // namespace velk::zip::decoders
