#include "zip/decoders/bzip2_block.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "zip/errors.h"

namespace velk::zip::decoders {
namespace {

constexpr unsigned kMinTables = 2;
constexpr unsigned kMaxTables = 6;
constexpr unsigned kMaxAlphabet = 258;  // RUNA, RUNB, up to 255 move-to-front positions, end of block
constexpr unsigned kMaxCodeLength = 20;
constexpr unsigned kSymbolsPerSelector = 50;
// Selectors beyond this many can never be used (a block has at most 900,000 bytes plus the
// end of block); they are read and dropped.
constexpr unsigned kMaxSelectors = 18002;
constexpr unsigned kFastBits = 10;
constexpr std::uint32_t kInvalidSymbol = 0xFFFF;

// A canonical Huffman code, codes assigned by length and then by symbol, most significant bit
// first. Codes of up to kFastBits bits are found by one lookup on the next kFastBits bits;
// longer ones by comparing the next 20 bits with the end of each length's codes.
class HuffmanTable {
public:
    // lengths: one per symbol, each 1..20. Fails on a code set that is over-subscribed; an
    // incomplete one is accepted, and reaching one of its missing codes fails when decoding.
    bool build(const std::uint8_t* lengths, unsigned count)
    {
        std::array<std::uint32_t, kMaxCodeLength + 1> length_count{};
        for (unsigned symbol = 0; symbol < count; ++symbol)
            ++length_count[lengths[symbol]];
        std::int32_t left = 1;
        for (unsigned length = 1; length <= kMaxCodeLength; ++length) {
            left = left * 2 - static_cast<std::int32_t>(length_count[length]);
            if (left < 0)
                return false;
        }
        std::array<std::uint32_t, kMaxCodeLength + 2> next_code{};
        std::uint32_t code = 0;
        std::uint32_t offset = 0;
        for (unsigned length = 1; length <= kMaxCodeLength; ++length) {
            m_first[length] = code;
            m_offset[length] = offset;
            next_code[length] = code;
            code += length_count[length];
            offset += length_count[length];
            m_limit[length] = code << (kMaxCodeLength - length);
            code <<= 1;
        }
        m_fast.fill(0);
        std::array<std::uint32_t, kMaxCodeLength + 1> placed{};
        for (unsigned symbol = 0; symbol < count; ++symbol) {
            unsigned length = lengths[symbol];
            m_sorted[m_offset[length] + placed[length]++] = static_cast<std::uint16_t>(symbol);
            std::uint32_t assigned = next_code[length]++;
            if (length > kFastBits)
                continue;
            auto entry = static_cast<std::uint16_t>(symbol << 5 | length);
            std::uint32_t first_slot = assigned << (kFastBits - length);
            std::fill_n(m_fast.begin() + first_slot, std::size_t{1} << (kFastBits - length), entry);
        }
        return true;
    }

    // The next symbol, or kInvalidSymbol on a code the set does not have.
    // REQUIRES: bits.count >= kMaxCodeLength
    std::uint32_t decode(Bzip2BitWindow& bits) const
    {
        std::uint32_t top = bits.peek(kMaxCodeLength);
        std::uint16_t entry = m_fast[top >> (kMaxCodeLength - kFastBits)];
        if (entry != 0) [[likely]] {
            bits.skip(entry & 31u);
            return entry >> 5;
        }
        for (unsigned length = kFastBits + 1; length <= kMaxCodeLength; ++length) {
            if (top < m_limit[length]) {
                bits.skip(length);
                return m_sorted[m_offset[length] + (top >> (kMaxCodeLength - length)) - m_first[length]];
            }
        }
        return kInvalidSymbol;
    }

private:
    std::array<std::uint16_t, std::size_t{1} << kFastBits> m_fast{};  // symbol << 5 | length; 0: longer
    std::array<std::uint32_t, kMaxCodeLength + 1> m_limit{};  // end of each length's codes, in 20 bits
    std::array<std::uint32_t, kMaxCodeLength + 1> m_first{};  // first code of each length
    std::array<std::uint32_t, kMaxCodeLength + 1> m_offset{};  // its index in m_sorted
    std::array<std::uint16_t, kMaxAlphabet> m_sorted{};
};

// Moves the first position bytes of list one place up (position >= 1). The short moves that
// dominate take one unaligned load and store of 16 bytes with the bytes past position kept.
inline void move_to_front_shift(std::uint8_t* list, unsigned position)
{
#if defined(__SSE2__)
    if (position < 16) {
        const __m128i index = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
        __m128i shifted = _mm_loadu_si128(reinterpret_cast<const __m128i*>(list));
        __m128i kept = _mm_loadu_si128(reinterpret_cast<const __m128i*>(list + 1));
        __m128i moves = _mm_cmplt_epi8(index, _mm_set1_epi8(static_cast<char>(position)));
        __m128i result = _mm_or_si128(_mm_and_si128(moves, shifted), _mm_andnot_si128(moves, kept));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(list + 1), result);
        return;
    }
#endif
    std::memmove(list + 1, list, position);
}

// Writes value to count links: runs are often long, and a plain loop stays scalar at -O2.
inline void fill_links(std::uint32_t* links, std::uint32_t count, std::uint32_t value)
{
    std::uint32_t i = 0;
#if defined(__SSE2__)
    const __m128i values = _mm_set1_epi32(static_cast<int>(value));
    for (; i + 4 <= count; i += 4)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(links + i), values);
#endif
    for (; i < count; ++i)
        links[i] = value;
}

// The error for a check that failed: input that ran out explains any inconsistency after it.
Error failure(const Bzip2BitReader& bits, const char* reason)
{
    return bits.overran() ? bzip2_truncated(bits) : bzip2_corrupt(reason);
}

// The bytes that occur, in the order of the move-to-front list: sixteen flags for ranges of
// sixteen, then the bytes of each range. Answers how many there are.
Result<unsigned> read_symbol_map(Bzip2BitReader& bits, std::array<std::uint8_t, 256>& move_to_front)
{
    unsigned in_use = 0;
    std::uint32_t ranges = bits.take(16);
    for (unsigned range = 0; range < 16; ++range) {
        if ((ranges & (0x8000u >> range)) == 0)
            continue;
        std::uint32_t flags = bits.take(16);
        for (unsigned i = 0; i < 16; ++i)
            if (flags & (0x8000u >> i))
                move_to_front[in_use++] = static_cast<std::uint8_t>(range * 16 + i);
    }
    if (in_use == 0)
        return failure(bits, "empty symbol map");
    return in_use;
}

// Selectors: unary move-to-front positions over the tables. Answers how many were kept (the
// format allows more than a block can use; those are read and dropped).
Result<unsigned> read_selectors(Bzip2BitReader& bits, unsigned table_count, unsigned selector_count,
                                std::array<std::uint8_t, kMaxSelectors>& selectors)
{
    std::array<std::uint8_t, kMaxTables> table_order = {0, 1, 2, 3, 4, 5};
    for (unsigned i = 0; i < selector_count; ++i) {
        unsigned position = 0;
        while (bits.take_bit()) {
            if (++position >= table_count)
                return failure(bits, "selector out of range");
        }
        std::uint8_t table = table_order[position];
        for (; position > 0; --position)
            table_order[position] = table_order[position - 1];
        table_order[0] = table;
        if (i < kMaxSelectors)
            selectors[i] = table;
    }
    return std::min(selector_count, kMaxSelectors);
}

// Code lengths of each table: a start length, then per symbol steps of +1 or -1 until a 0 bit.
Result<void> read_tables(Bzip2BitReader& bits, unsigned table_count, unsigned alphabet,
                         std::array<HuffmanTable, kMaxTables>& tables)
{
    for (unsigned t = 0; t < table_count; ++t) {
        std::array<std::uint8_t, kMaxAlphabet> lengths;
        int length = static_cast<int>(bits.take(5));
        for (unsigned symbol = 0; symbol < alphabet; ++symbol) {
            for (;;) {
                if (length < 1 || length > static_cast<int>(kMaxCodeLength))
                    return failure(bits, "code length out of range");
                if (!bits.take_bit())
                    break;
                length += bits.take_bit() ? -1 : 1;
            }
            lengths[symbol] = static_cast<std::uint8_t>(length);
        }
        if (!tables[t].build(lengths.data(), alphabet))
            return failure(bits, "over-subscribed Huffman code");
    }
    if (bits.overran())
        return bzip2_truncated(bits);
    return {};
}

// What the block's symbols decode with.
struct SymbolCoding {
    std::array<std::uint8_t, 256> move_to_front{};
    std::uint32_t end_of_block = 0;
    std::array<HuffmanTable, kMaxTables> tables;
    std::array<std::uint8_t, kMaxSelectors> selectors;
    unsigned kept_selectors = 0;
};

// The symbols, straight into the block's links array with each byte's count on the way.
// Answers the block's size. The bit window stays in registers; the reader gets it back
// before any other call.
Result<std::uint32_t> decode_symbols(Bzip2BitReader& bits, SymbolCoding& coding, Bzip2Block& block,
                                     std::array<std::uint32_t, 256>& byte_count)
{
    std::array<std::uint8_t, 256>& move_to_front = coding.move_to_front;
    const std::uint32_t end_of_block = coding.end_of_block;
    std::uint32_t* links = block.links;
    const std::uint32_t capacity = block.capacity;
    std::uint32_t size = 0;
    std::uint32_t run = 0;
    unsigned run_shift = 0;
    unsigned selector_index = 0;
    unsigned group_left = 0;
    const HuffmanTable* table = nullptr;
    Bzip2BitWindow window = bits.window();
    auto fail = [&](const char* reason) {
        bits.set_window(window);
        return failure(bits, reason);
    };
    for (;;) {
        if (group_left == 0) {
            if (selector_index >= coding.kept_selectors)
                return fail("more symbols than selectors");
            table = &coding.tables[coding.selectors[selector_index++]];
            group_left = kSymbolsPerSelector;
        }
        --group_left;
        if (window.count < kMaxCodeLength && !window.refill_fast()) {
            bits.set_window(window);
            bits.refill();
            window = bits.window();
        }
        std::uint32_t symbol = table->decode(window);
        if (symbol <= 1) {
            // RUNA and RUNB: the digits 1 and 2 of a run length in bijective base 2. The run
            // stays below 2^21, so the shift cannot overflow before the check fires.
            run += (symbol + 1) << run_shift;
            ++run_shift;
            if (run > capacity)
                return fail("run longer than the block");
            continue;
        }
        if (symbol == kInvalidSymbol)
            return fail("invalid Huffman code");
        if (run > 0) {
            if (run > capacity - size)
                return fail("run longer than the block");
            std::uint8_t byte = move_to_front[0];
            fill_links(links + size, run, byte);
            byte_count[byte] += run;
            size += run;
            run = 0;
            run_shift = 0;
        }
        if (symbol == end_of_block)
            break;
        if (size >= capacity)
            return fail("block larger than its size");
        unsigned position = symbol - 1;
        std::uint8_t byte = move_to_front[position];
        move_to_front_shift(move_to_front.data(), position);
        move_to_front[0] = byte;
        links[size++] = byte;
        ++byte_count[byte];
    }
    bits.set_window(window);
    if (bits.overran())
        return bzip2_truncated(bits);
    return size;
}

// Position i's byte is the last of its rotation; the rotation that starts with that byte is
// the first not yet taken among those that start with it, and it continues with rotation i.
// Linking it to i lets the walk read each byte and its successor in one load.
void link_rotations(Bzip2Block& block, const std::array<std::uint32_t, 256>& byte_count)
{
    std::array<std::uint32_t, 256> next_slot;
    std::uint32_t total = 0;
    for (unsigned byte = 0; byte < 256; ++byte) {
        next_slot[byte] = total;
        total += byte_count[byte];
    }
    std::uint32_t* links = block.links;
    std::uint32_t* back_links = block.back_links;
    for (std::uint32_t i = 0; i < block.size; ++i) {
        std::uint32_t byte = links[i] & 0xFF;
        std::uint32_t rotation = next_slot[byte]++;
        links[rotation] |= i << 8;
        back_links[i] = rotation << 8 | byte;
    }
}

Result<void> read_block(Bzip2BitReader& bits, Bzip2Block& block)
{
    block.stored_crc = bits.take(32);
    bool randomised = bits.take_bit();
    block.start = bits.take(24);
    // An obsolete form (no compressor of the last two decades writes it), not damage: a new
    // download would bring the same block.
    if (randomised)
        return bits.overran() ? bzip2_truncated(bits) : unsupported_archive("randomised bzip2 block");

    SymbolCoding coding;
    const unsigned in_use = TRY(read_symbol_map(bits, coding.move_to_front));
    const unsigned alphabet = in_use + 2;
    coding.end_of_block = in_use + 1;

    unsigned table_count = bits.take(3);
    if (table_count < kMinTables || table_count > kMaxTables)
        return failure(bits, "Huffman table count out of range");
    unsigned selector_count = bits.take(15);
    if (selector_count == 0)
        return failure(bits, "selector count out of range");
    coding.kept_selectors = TRY(read_selectors(bits, table_count, selector_count, coding.selectors));
    TRY(read_tables(bits, table_count, alphabet, coding.tables));

    std::array<std::uint32_t, 256> byte_count{};
    const std::uint32_t size = TRY(decode_symbols(bits, coding, block, byte_count));
    if (block.start >= size)
        return bzip2_corrupt("start pointer out of range");
    block.size = size;
    link_rotations(block, byte_count);
    return {};
}

// One chain of a walk: steps loads from links, each giving a byte and the next position.
struct WalkChain {
    std::size_t id;  // its index among the chains that started
    const std::uint32_t* links;
    std::uint32_t position;
    std::uint8_t* out;
    std::ptrdiff_t direction;  // +1 forwards, -1 backwards
    std::uint32_t steps;
};

// Walks the N chains together for as many steps as the shortest has left.
template<std::size_t N>
void walk_together(WalkChain* chains)
{
    const std::uint32_t* links[N];
    std::uint32_t position[N];
    std::uint8_t* out[N];
    std::uint32_t common = chains[0].steps;
    for (std::size_t c = 0; c < N; ++c) {
        links[c] = chains[c].links;
        position[c] = chains[c].position;
        out[c] = chains[c].out;
        common = std::min(common, chains[c].steps);
    }
    for (std::uint32_t i = 0; i < common; ++i) {
#pragma GCC unroll 4
        for (std::size_t c = 0; c < N; ++c) {
            std::uint32_t link = links[c][position[c]];
            *out[c] = static_cast<std::uint8_t>(link);
            out[c] += chains[c].direction;
            position[c] = link >> 8;
        }
    }
    for (std::size_t c = 0; c < N; ++c) {
        chains[c].position = position[c];
        chains[c].out = out[c];
        chains[c].steps -= common;
    }
}

}  // namespace

Error bzip2_corrupt(const char* reason)
{
    return invalid_archive(std::string("corrupt bzip2 data (") + reason + ")");
}

Error bzip2_truncated(const Bzip2BitReader& bits)
{
    if (bits.read_error())
        return *bits.read_error();
    return invalid_archive("bzip2 data ends before the end of its stream");
}

Result<void> read_bzip2_block(Bzip2BitReader& bits, Bzip2Block& block)
{
    // A local copy keeps the bit buffer in registers: stores to the links array could alias
    // the reader's fields otherwise.
    Bzip2BitReader local = bits;
    auto result = read_block(local, block);
    bits = local;
    return result;
}

void walk_bzip2_blocks(Bzip2Block* blocks, std::size_t count)
{
    constexpr std::size_t kMaxChains = 4;
    WalkChain chains[kMaxChains];
    std::size_t chain_count = 0;
    for (std::size_t b = 0; b < count && chain_count + 2 <= kMaxChains; ++b) {
        const Bzip2Block& block = blocks[b];
        std::uint32_t half = block.size / 2;
        chains[chain_count] = {chain_count, block.links, block.links[block.start] >> 8, block.bytes, 1, half};
        ++chain_count;
        chains[chain_count] = {chain_count, block.back_links, block.start, block.bytes + block.size - 1,
                               -1,          block.size - half};
        ++chain_count;
    }
    std::uint32_t final_position[kMaxChains] = {};
    for (std::size_t live = chain_count;;) {
        // Chains that are done leave, their last position kept; the rest go on together.
        std::size_t kept = 0;
        for (std::size_t c = 0; c < live; ++c) {
            if (chains[c].steps > 0)
                chains[kept++] = chains[c];
            else
                final_position[chains[c].id] = chains[c].position;
        }
        live = kept;
        if (live == 0)
            break;
        if (live == 1)
            walk_together<1>(chains);
        else if (live == 2)
            walk_together<2>(chains);
        else if (live == 3)
            walk_together<3>(chains);
        else
            walk_together<4>(chains);
    }
    // The two halves join up only when the links starting at the original rotation return to
    // it after exactly the block's size (or a divisor of it), as those of every real block do.
    // A damaged block whose links do not is walked forwards alone, so that its bytes are the
    // ones the format defines up to the CRC check that will refuse them.
    for (std::size_t b = 0; b < count; ++b) {
        const Bzip2Block& block = blocks[b];
        if (final_position[2 * b] == block.links[final_position[2 * b + 1]] >> 8)
            continue;
        std::uint32_t position = block.links[block.start] >> 8;
        for (std::uint32_t i = 0; i < block.size; ++i) {
            std::uint32_t link = block.links[position];
            block.bytes[i] = static_cast<std::uint8_t>(link);
            position = link >> 8;
        }
    }
}

}  // namespace velk::zip::decoders
