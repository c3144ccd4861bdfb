#include "zip/decoders/ppmd8_model.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <new>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "zip/errors.h"

namespace velk::zip::decoders {
namespace {

// Frequencies are bytes raised in steps of 4, and passing this limit leads to rescale(), which
// halves them: 124 + 4 = 128 still fits.
constexpr unsigned kMaxFreq = 124;
constexpr unsigned kUnitSize = 12;
constexpr unsigned kIntBits = 7;
constexpr unsigned kPeriodBits = 7;
// Probabilities of one-symbol contexts are fractions of 16384, which is why decode_symbol() shifts
// the range right by 14 for them.
constexpr unsigned kBinScale = 1u << (kIntBits + kPeriodBits);
constexpr std::uint32_t kTop = 1u << 24;
constexpr std::uint32_t kBottom = 1u << 15;
// The stamp of a free block. The walks over neighbouring units in glue_free_blocks() and
// expand_text_area() stop at the first block without it.
constexpr std::uint32_t kEmptyNode = 0xFFFFFFFF;

constexpr std::uint8_t kExpEscape[16] = {25, 14, 9, 7, 5, 5, 4, 4, 4, 3, 3, 3, 2, 2, 2, 2};
constexpr std::uint16_t kInitBinEscape[8] = {0x3CDD, 0x1F3F, 0x59BF, 0x48F3, 0x64A1, 0x5ABC, 0x6632, 0x6051};

constexpr std::uint32_t units_to_bytes(unsigned nu)
{
    return static_cast<std::uint32_t>(nu) * kUnitSize;
}

unsigned get_mean(unsigned probability)
{
    // One 128th of the probability, rounded, is how far it moves per symbol. From 8192 the mean is
    // (8192 + 32) >> 7 = 64, so a hit gives 8192 + 128 - 64 = 8256 and a miss 8192 - 64 = 8128.
    return (probability + (1u << (kPeriodBits - 2))) >> kPeriodBits;
}

// The run length only grows during very long runs of well-predicted symbols; it wraps the
// way the 32-bit counter of the published coder does, without signed overflow.
std::int32_t wrapping_add(std::int32_t value, unsigned amount)
{
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(value) + amount);
}

// A symbol's entry in the escape mask while it may still occur: it lets the frequency byte
// through and adds one to the count kept above it.
constexpr std::uint32_t kCountOne = 1u << 16;
// Applied to a frequency of 7, (7 | 0x10000) & 0x100FF gives 0x10007: one more symbol, seven more
// in the sum.
constexpr std::uint32_t kOpenSymbol = kCountOne | 0xFF;

// The first index of values[0, length) where `holds` is true, by binary search without a
// branch on the values. REQUIRES: `holds` is false on a prefix of the values and true on the
// rest, and true on the last one.
template<typename Predicate>
unsigned first_index_where(const std::uint32_t* values, unsigned length, Predicate holds)
{
    const std::uint32_t* base = values;
    // The answer stays within [base, base + length). With five values of which index 3 is the
    // first true one, base moves 0, 2, 3 while length goes 5, 3, 2, 1.
    while (length > 1) {
        unsigned half = length / 2;
        base += holds(base[half - 1]) ? 0 : half;
        length -= half;
    }
    return static_cast<unsigned>(base - values);
}

// The model jumps all over its arena, a few bytes here and there for every symbol; in pages
// of 4 KiB nearly every such access misses the address translation cache. Huge pages, where
// the system grants them on request, cover the arena with a few hundred times fewer entries.
// A fresh huge page costs 2 MiB of zeroing, and an archive of many small entries would pay
// that several times per entry, so each thread keeps its arena for its next entry. The model
// never reads arena bytes it has not written, so what an earlier entry left there changes
// nothing.
// Bytes past the arena's end that a search may read (never use) when it looks at several
// states at once.
constexpr std::size_t kArenaSlack = 64;

void copy_units(void* destination, const void* source, unsigned nu)
{
    std::memmove(destination, source, units_to_bytes(nu));
}

}  // namespace

// Gives up the chunk just read and takes the next one. Call it only when m_chunk is used up,
// because the whole chunk is consumed before peek(). False means the end of the data or a read
// error; the error is kept for read_error(), and later calls then return at once.
bool PpmdInput::refill()
{
    if (m_read_error)
        return false;
    m_input.consume(m_chunk.size());
    auto chunk = m_input.peek();
    if (chunk.is_error()) {
        m_read_error = chunk.release_error();
        m_chunk = {};
        m_pos = 0;
        return false;
    }
    m_chunk = chunk.value();
    m_pos = 0;
    return !m_chunk.empty();
}

Result<std::unique_ptr<Ppmd8Model>> Ppmd8Model::create(unsigned max_order, std::uint32_t memory_size, Restore restore,
                                                       PpmdInput& input)
{
    std::unique_ptr<Ppmd8Model> model(new Ppmd8Model(max_order, memory_size, restore, input));
    // Offsets count from m_base and 0 means "none", so the arena starts a few bytes in.
    model->m_arena =
        KeptBlock::take(KeptSlot::ppmd_arena, std::size_t{model->m_align_offset} + memory_size + kArenaSlack);
    if (!model->m_arena.data())
        return decoder_out_of_memory("PPMd");
    model->m_base = model->m_arena.data();
    model->restart_model();
    model->m_dummy_see.shift = kPeriodBits;
    model->m_dummy_see.summ = 0;
    model->m_dummy_see.count = 64;
    return model;
}

// Fills the lookup tables, which depend on no parameter; the arena comes later, in create(). The
// alignment offset is between 1 and 4, so offset 0 stays free to mean "none" and the arena's upper
// end lies at a multiple of 4 from m_base.
Ppmd8Model::Ppmd8Model(unsigned max_order, std::uint32_t memory_size, Restore restore, PpmdInput& input)
    : m_input(input)
    , m_size(memory_size)
    , m_align_offset(4 - (memory_size & 3))
    , m_max_order(max_order)
    , m_restore(restore)
{
    // Size classes grow in steps of 1, 2, 3 and then 4 units: 1 to 4, then 6, 8, 10, 12, then 15,
    // 18, 21, 24, then 28, 32 and so on. A size between two classes maps to the larger, so five
    // units get a block of six.
    for (unsigned i = 0, k = 0; i < kIndexCount; ++i) {
        unsigned step = i >= 12 ? 4 : (i >> 2) + 1;
        do {
            m_units_to_index[k++] = static_cast<std::uint8_t>(i);
        } while (--step);
        m_index_to_units[i] = static_cast<std::uint8_t>(k);
    }

    // The values are even, which leaves bit 0 of the m_bin_summ column for m_prev_success. Indexes
    // 0 and 1 have groups of their own, 2 to 10 share one, and 11 to 255 share the last.
    m_ns_to_bs_index[0] = 0 << 1;
    m_ns_to_bs_index[1] = 1 << 1;
    std::memset(m_ns_to_bs_index + 2, 2 << 1, 9);
    std::memset(m_ns_to_bs_index + 11, 3 << 1, 256 - 11);

    unsigned i = 0;
    for (; i < 5; ++i)
        m_ns_to_index[i] = static_cast<std::uint8_t>(i);
    // From 5 on, each class is one value longer than the one before: 5 alone, then 6 and 7, then 8
    // to 10. The table runs past 255 because make_escape_frequency() looks up num_stats + 2.
    for (unsigned m = i, k = 1; i < 260; ++i) {
        m_ns_to_index[i] = static_cast<std::uint8_t>(m);
        if (--k == 0)
            k = (++m) - 4;
    }
}

Ppmd8Model::~Ppmd8Model()
{
    // The arena goes to the slot of the thread that destroys the model, where the next create() on
    // that thread can take it.
    m_arena.give_back();
}

// Finds the state of a symbol in a context that has a statistics array; a one-symbol context keeps
// its state in one_state() and must not be passed here. num_stats is the number of symbols less
// one, hence the + 1.
Ppmd8Model::State* Ppmd8Model::find_state(Context* c, std::uint8_t symbol)
{
    State* s = stats(c);
    unsigned count = c->num_stats + 1u;
#if defined(__SSE2__)
    // Eight states (48 bytes) per step: the byte compare finds the symbol anywhere, and only
    // the positions of symbol bytes count. The arena has room past its end for the last step.
    constexpr std::uint64_t kSymbolBytes = 0x041041041041;  // bits 0, 6, ..., 42
    const __m128i wanted = _mm_set1_epi8(static_cast<char>(symbol));
    for (unsigned i = 0; i < count; i += 8) {
        const auto* bytes = reinterpret_cast<const __m128i*>(s + i);
        auto hits = static_cast<std::uint64_t>(
            static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(bytes), wanted))));
        hits |= static_cast<std::uint64_t>(
                    static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(bytes + 1), wanted))))
                << 16;
        hits |= static_cast<std::uint64_t>(
                    static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(bytes + 2), wanted))))
                << 32;
        // A frequency or successor byte can equal the symbol by chance, so only every sixth bit is
        // kept. A hit in the third state of the group sets bit 12, and 12 / 6 = 2 is its position.
        hits &= kSymbolBytes;
        if (hits != 0) {
            unsigned index = i + static_cast<unsigned>(__builtin_ctzll(hits)) / 6;
            // The lowest hit lying past the last state means that leftover bytes matched and no
            // real state did.
            if (index < count)
                return s + index;
            break;
        }
    }
#else
    for (unsigned i = 0; i < count; ++i)
        if (s[i].symbol == symbol)
            return &s[i];
#endif
    // A suffix context holds every symbol of its children; not finding one means the model
    // is damaged. Carry on with a real state and let decoding stop at the next symbol.
    m_broken = true;
    return s;
}

// ---- The sub-allocator: units of 12 bytes handed out from the top of the arena (contexts)
// and from above the text area (statistics), with free lists per size class.

void Ppmd8Model::insert_node(void* pointer, unsigned index)
{
    // The node header is written over the start of the block, so whatever the block held must be
    // copied out before it is freed.
    auto* node = static_cast<Node*>(pointer);
    node->stamp = kEmptyNode;
    node->next = m_free_list[index];
    node->nu = index_to_units(index);
    m_free_list[index] = ref(node);
    // Despite the name, m_stamps counts the free blocks of each class; used_memory() relies on it.
    ++m_stamps[index];
}

// Takes the first block of a list that the caller has checked is not empty. The block keeps its
// kEmptyNode stamp until the new owner writes over it, so it must be filled before the next walk
// over the units.
void* Ppmd8Model::remove_node(unsigned index)
{
    auto* node = reinterpret_cast<Node*>(at(m_free_list[index]));
    m_free_list[index] = node->next;
    --m_stamps[index];
    return node;
}

void Ppmd8Model::split_block(void* pointer, unsigned old_index, unsigned new_index)
{
    // The front of the block stays with the caller and the rest is freed. If the rest fits no
    // class, it is cut in two: 12 units split down to 1 leave 11, freed as 10 and 1.
    unsigned nu = index_to_units(old_index) - index_to_units(new_index);
    auto* rest = static_cast<std::uint8_t*>(pointer) + units_to_bytes(index_to_units(new_index));
    unsigned i = units_to_index(nu);
    if (index_to_units(i) != nu) {
        unsigned k = index_to_units(--i);
        // The remainder here is at most three units, and class n - 1 holds exactly n units for
        // such small sizes.
        insert_node(rest + units_to_bytes(k), nu - k - 1);
    }
    insert_node(rest, i);
}

// Merges free blocks that lie next to each other, then files them again by size. The first pass
// empties the free lists into one chain and lets each block absorb the free blocks after it; the
// second cuts the results into class sizes.
void Ppmd8Model::glue_free_blocks()
{
    std::uint32_t head = 0;
    std::uint32_t* previous = &head;

    // alloc_units_rare() lowers this each time it finds no larger free block, so 8192 such misses
    // pass before the next merge. The counts in m_stamps are zeroed because insert_node() builds
    // them up again.
    m_glue_count = 1u << 13;
    std::memset(m_stamps, 0, sizeof m_stamps);

    // The root context always occupies the top unit, so a walk never runs off the arena's
    // end; the gap between m_lo_unit and m_hi_unit gets a guard that stops it.
    if (m_lo_unit != m_hi_unit)
        reinterpret_cast<Node*>(m_lo_unit)->stamp = 0;

    for (unsigned i = 0; i < kIndexCount; ++i) {
        std::uint32_t next = m_free_list[i];
        m_free_list[i] = 0;
        while (next != 0) {
            auto* node = reinterpret_cast<Node*>(at(next));
            if (node->nu != 0) {
                *previous = next;
                previous = &node->next;
                Node* neighbour;
                while ((neighbour = node + node->nu)->stamp == kEmptyNode) {
                    node->nu += neighbour->nu;
                    // Size 0 marks a block as absorbed by the one in front; both passes test for
                    // it.
                    neighbour->nu = 0;
                }
            }
            next = node->next;
        }
    }
    *previous = 0;

    while (head != 0) {
        auto* node = reinterpret_cast<Node*>(at(head));
        // The link is read first because insert_node() overwrites it.
        head = node->next;
        unsigned nu = node->nu;
        if (nu == 0)
            continue;
        // The largest class holds 128 units, so a run of 300 becomes 128 + 128 + 44. A run of 30
        // fits no class and is filed as 28 + 2.
        for (; nu > 128; nu -= 128, node += 128)
            insert_node(node, kIndexCount - 1);
        unsigned i = units_to_index(nu);
        if (index_to_units(i) != nu) {
            unsigned k = index_to_units(--i);
            insert_node(node + k, nu - k - 1);
        }
        insert_node(node, i);
    }
}

// The slow path once the class's own list is empty: merge free blocks if that is due, split a
// block of a larger class, and last take space from the gap between the text and the units. Null
// means the arena is full, and the model's update then ends in restore_model().
void* Ppmd8Model::alloc_units_rare(unsigned index)
{
    if (m_glue_count == 0) {
        glue_free_blocks();
        if (m_free_list[index] != 0)
            return remove_node(index);
    }
    unsigned i = index;
    do {
        if (++i == kIndexCount) {
            std::uint32_t bytes = units_to_bytes(index_to_units(index));
            --m_glue_count;
            // The comparison is strict, so the text area keeps at least one free byte.
            if (static_cast<std::uint32_t>(m_units_start - m_text) > bytes) {
                m_units_start -= bytes;
                return m_units_start;
            }
            return nullptr;
        }
    } while (m_free_list[i] == 0);
    void* block = remove_node(i);
    split_block(block, i, index);
    return block;
}

// Tries the class's free list, then the gap between m_lo_unit and m_hi_unit, then
// alloc_units_rare(). Statistics take the gap from below while create_successors() takes contexts
// from above, so the gap is used up when the two pointers meet.
void* Ppmd8Model::alloc_units(unsigned index)
{
    if (m_free_list[index] != 0)
        return remove_node(index);
    std::uint32_t bytes = units_to_bytes(index_to_units(index));
    if (bytes <= static_cast<std::uint32_t>(m_hi_unit - m_lo_unit)) {
        void* block = m_lo_unit;
        m_lo_unit += bytes;
        return block;
    }
    return alloc_units_rare(index);
}

// Returns the block that holds the first new_nu units from now on, which may be a different one,
// so the caller must store the result. A free block of the smaller class is preferred, since the
// old block then returns to its list whole; otherwise the old one is split in place.
void* Ppmd8Model::shrink_units(void* old_pointer, unsigned old_nu, unsigned new_nu)
{
    unsigned old_index = units_to_index(old_nu);
    unsigned new_index = units_to_index(new_nu);
    if (old_index == new_index)
        return old_pointer;
    if (m_free_list[new_index] != 0) {
        void* block = remove_node(new_index);
        // The copy comes before insert_node(), which writes its header into the old block.
        copy_units(block, old_pointer, new_nu);
        insert_node(old_pointer, old_index);
        return block;
    }
    split_block(old_pointer, old_index, new_index);
    return old_pointer;
}

void Ppmd8Model::special_free_unit(void* pointer)
{
    // A unit at the very bottom of the unit area is not listed as free; moving m_units_start past
    // it hands it to the text area.
    if (static_cast<std::uint8_t*>(pointer) != m_units_start)
        insert_node(pointer, 0);
    else
        m_units_start += kUnitSize;
}

// Moves a block near the bottom of the unit area into a free block of its class higher up, so that
// pruning clears space next to the text. It stays put when it lies more than 16 KiB above
// m_units_start or when the first free block is not above it; an empty list, being offset 0,
// counts as not above.
void* Ppmd8Model::move_units_up(void* old_pointer, unsigned nu)
{
    unsigned index = units_to_index(nu);
    if (static_cast<std::uint8_t*>(old_pointer) > m_units_start + std::ptrdiff_t{16} * 1024 ||
        ref(old_pointer) > m_free_list[index])
        return old_pointer;
    void* block = remove_node(index);
    copy_units(block, old_pointer, nu);
    if (static_cast<std::uint8_t*>(old_pointer) != m_units_start)
        insert_node(old_pointer, index);
    else
        m_units_start += units_to_bytes(index_to_units(index));
    return block;
}

// Gives the run of free blocks at the bottom of the unit area to the text. The blocks are still
// linked in the free lists, so they are stamped 0 and counted per class first, then unlinked.
void Ppmd8Model::expand_text_area()
{
    std::uint32_t count[kIndexCount] = {};
    if (m_lo_unit != m_hi_unit)
        reinterpret_cast<Node*>(m_lo_unit)->stamp = 0;

    auto* node = reinterpret_cast<Node*>(m_units_start);
    for (; node->stamp == kEmptyNode; node += node->nu) {
        node->stamp = 0;
        ++count[units_to_index(node->nu)];
    }
    m_units_start = reinterpret_cast<std::uint8_t*>(node);

    for (unsigned i = 0; i < kIndexCount; ++i) {
        std::uint32_t* next = &m_free_list[i];
        // The count tells when the last stamped block of this class has been unlinked, so the walk
        // ends there and leaves the rest of the list untouched.
        while (count[i] != 0) {
            auto* free_node = reinterpret_cast<Node*>(at(*next));
            while (free_node->stamp == 0) {
                *next = free_node->next;
                free_node = reinterpret_cast<Node*>(at(*next));
                --m_stamps[i];
                if (--count[i] == 0)
                    break;
            }
            next = &free_node->next;
        }
    }
}

// The arena less the gap between the two unit pointers, the gap above the text and the blocks in
// the free lists. Text already written counts as used.
std::uint32_t Ppmd8Model::used_memory() const
{
    std::uint32_t units = 0;
    for (unsigned i = 0; i < kIndexCount; ++i)
        units += m_stamps[i] * index_to_units(i);
    return m_size - static_cast<std::uint32_t>(m_hi_unit - m_lo_unit) -
           static_cast<std::uint32_t>(m_units_start - m_text) - units_to_bytes(units);
}

// ---- The model.

void Ppmd8Model::restart_model()
{
    std::memset(m_free_list, 0, sizeof m_free_list);
    std::memset(m_stamps, 0, sizeof m_stamps);
    m_text = m_base + m_align_offset;
    m_hi_unit = m_text + m_size;
    // Units get seven eighths of the arena, in whole units, and the text gets the rest. For 1 MiB
    // that is 10922 * 7 * 12 = 917448 bytes of units and 131128 of text.
    m_lo_unit = m_units_start = m_hi_unit - std::size_t{m_size / 8 / kUnitSize} * 7 * kUnitSize;
    m_glue_count = 0;

    m_order_fall = m_max_order;
    // The run length starts negative, at -9 for order 8. Its sign supplies bit 5 of the m_bin_summ
    // column in decode_symbol().
    m_run_length = m_init_run_length = -static_cast<std::int32_t>(std::min(m_max_order, 12u)) - 1;
    m_prev_success = 0;

    // The root context takes the top unit and holds all 256 symbols with frequency 1, so its total
    // is 256 plus 1 for the escape. num_stats is a byte and stores the count less one, 255.
    m_hi_unit -= kUnitSize;
    m_min_context = m_max_context = reinterpret_cast<Context*>(m_hi_unit);
    m_min_context->suffix = 0;
    m_min_context->num_stats = 255;
    m_min_context->flags = 0;
    m_min_context->summ_freq = 256 + 1;
    m_found_state = reinterpret_cast<State*>(m_lo_unit);
    // Two states fit in a unit, so 256 of them take 128 units.
    m_lo_unit += units_to_bytes(256 / 2);
    m_min_context->stats = ref(m_found_state);
    for (unsigned i = 0; i < 256; ++i) {
        State* s = &m_found_state[i];
        s->symbol = static_cast<std::uint8_t>(i);
        s->freq = 1;
        set_successor(s, 0);
    }

    for (unsigned i = 0, m = 0; m < 25; ++m) {
        // Leaves i one past the last index of class m. For class 0 that is 1, so the first entry
        // becomes 16384 - 15581 / 2 = 8594.
        while (m_ns_to_index[i] == m)
            ++i;
        for (unsigned k = 0; k < 8; ++k) {
            auto value = static_cast<std::uint16_t>(kBinScale - kInitBinEscape[k] / (i + 1));
            for (unsigned r = 0; r < 64; r += 8)
                m_bin_summ[m][k + r] = value;
        }
    }

    for (unsigned i = 0, m = 0; m < 24; ++m) {
        while (m_ns_to_index[i + 3] == m + 3)
            ++i;
        for (unsigned k = 0; k < 32; ++k) {
            See& see = m_see[m][k];
            see.shift = kPeriodBits - 4;
            // summ is the estimated escape frequency scaled by 2^shift. In the first row i is 1,
            // so summ is 7 << 3 = 56 and the first estimate is 7.
            see.summ = static_cast<std::uint16_t>((2 * i + 5) << see.shift);
            see.count = 7;
        }
    }
}

// Recounts a context after it lost symbols or when its total is too high. With scale 1 the
// frequencies are halved, rounded up (5 becomes 3); with scale 0 they keep their values. old_nu is
// the size of the statistics block so far, and num_stats must not be 0.
void Ppmd8Model::refresh(Context* c, unsigned old_nu, unsigned scale)
{
    unsigned i = c->num_stats;
    auto* s = static_cast<State*>(shrink_units(stats(c), old_nu, (i + 2) >> 1));
    c->stats = ref(s);
    unsigned flags = (c->flags & (0x10 + 0x04 * scale)) + 0x08 * (s->symbol >= 0x40);
    // What is left of the total once the symbols' frequencies are taken off is the escape's share;
    // it is scaled separately and added back.
    unsigned escape_freq = c->summ_freq - s->freq;
    unsigned sum_freq = (s->freq = static_cast<std::uint8_t>((s->freq + scale) >> scale));
    do {
        escape_freq -= (++s)->freq;
        sum_freq += (s->freq = static_cast<std::uint8_t>((s->freq + scale) >> scale));
        flags |= 0x08 * (s->symbol >= 0x40);
    } while (--i);
    c->summ_freq = static_cast<std::uint16_t>(sum_freq + ((escape_freq + scale) >> scale));
    c->flags = static_cast<std::uint8_t>(flags);
}

// Prunes the tree below a context and returns its offset, or 0 when the context itself was freed,
// so that the parent can store the result as its successor. The recursion ends at m_max_order.
std::uint32_t Ppmd8Model::cut_off(Context* c, unsigned order)
{
    if (c->num_stats == 0) {
        State* s = one_state(c);
        // A single state whose successor is no context gets its unit freed at once. One that had a
        // child context survives if the child did, or if the context is no deeper than order 9.
        if (at(successor(s)) >= m_units_start) {
            if (order < m_max_order)
                set_successor(s, cut_off(context(successor(s)), order + 1));
            else
                set_successor(s, 0);
            if (successor(s) || order <= 9)
                return ref(c);
        }
        special_free_unit(c);
        return 0;
    }

    unsigned nu = (static_cast<unsigned>(c->num_stats) + 2) >> 1;
    c->stats = ref(move_units_up(stats(c), nu));

    // Statistics whose successor lies in the text area lose it and move to the end; i counts
    // the ones that keep a context.
    int i = c->num_stats;
    // Going from the last state to the first means that the state swapped into place k has already
    // been handled.
    for (int k = c->num_stats; k >= 0; --k) {
        State* s = stats(c) + k;
        if (at(successor(s)) < m_units_start) {
            State* last = stats(c) + (i--);
            set_successor(s, 0);
            std::swap(*s, *last);
        } else if (order < m_max_order) {
            set_successor(s, cut_off(context(successor(s)), order + 1));
        } else {
            set_successor(s, 0);
        }
    }

    // The root, at order 0, keeps its symbols even when their successors are gone, because
    // decoding any byte must remain possible there.
    if (i != c->num_stats && order) {
        c->num_stats = static_cast<std::uint8_t>(i);
        State* s = stats(c);
        if (i < 0) {
            free_units(s, nu);
            special_free_unit(c);
            return 0;
        }
        // One state left turns this into a one-symbol context: the state moves into the context's
        // unit and its block is freed. The frequency is cut to about an eighth, 61 becoming (61 +
        // 11) >> 3 = 9.
        if (i == 0) {
            c->flags = static_cast<std::uint8_t>((c->flags & 0x10) + 0x08 * (s->symbol >= 0x40));
            *one_state(c) = *s;
            free_units(s, nu);
            one_state(c)->freq = static_cast<std::uint8_t>((static_cast<unsigned>(one_state(c)->freq) + 11) >> 3);
        } else {
            refresh(c, nu, c->summ_freq > 16 * static_cast<unsigned>(i));
        }
    }
    return ref(c);
}

// Recovers from a full arena. c1 is the context the interrupted update had reached: those from
// m_max_context up to it have the new symbol and lose it again, those from c1 to m_min_context
// only have their frequencies adjusted. Afterwards m_max_context is the root, and the callers of
// update_model() set m_min_context from it.
void Ppmd8Model::restore_model(Context* c1)
{
    // The text is dropped before used_memory() is asked, so its space counts as free.
    m_text = m_base + m_align_offset;
    Context* c = m_max_context;
    // Take back the symbol that the interrupted update had already added.
    for (; c != c1; c = suffix(c)) {
        if (--(c->num_stats) == 0) {
            State* s = stats(c);
            c->flags = static_cast<std::uint8_t>((c->flags & 0x10) + 0x08 * (s->symbol >= 0x40));
            *one_state(c) = *s;
            special_free_unit(s);
            one_state(c)->freq = static_cast<std::uint8_t>((static_cast<unsigned>(one_state(c)->freq) + 11) >> 3);
        } else {
            refresh(c, (c->num_stats + 3) >> 1, 0);
        }
    }
    for (; c != m_min_context; c = suffix(c)) {
        if (c->num_stats == 0) {
            one_state(c)->freq = static_cast<std::uint8_t>(one_state(c)->freq - (one_state(c)->freq >> 1));
        } else if ((c->summ_freq += 4) > 128 + 4 * c->num_stats) {
            refresh(c, (c->num_stats + 2) >> 1, 1);
        }
    }

    if (m_restore == Restore::Restart || used_memory() < (m_size >> 1)) {
        restart_model();
        return;
    }
    // Pruning starts from the root and repeats until at most three quarters of the arena are in
    // use.
    while (m_max_context->suffix)
        m_max_context = suffix(m_max_context);
    do {
        cut_off(m_max_context, 0);
        expand_text_area();
    } while (used_memory() > 3 * (m_size >> 2));
    // Makes the next alloc_units_rare() merge the many small blocks that pruning freed.
    m_glue_count = 0;
    m_order_fall = m_max_order;
}

// Builds the missing contexts for the symbol just decoded. It walks the suffix links, collecting
// states that still share the found state's text position, until one leads elsewhere or the root
// is passed; then it gives each collected state a one-symbol child. s1 is the state in the first
// suffix context if already known, sparing a search. skip leaves the found state's link to the
// caller. Null means no memory or a damaged model.
Ppmd8Model::Context* Ppmd8Model::create_successors(bool skip, State* s1, Context* c)
{
    std::uint32_t up_branch = successor(m_found_state);
    State* pending[kMaxOrder + 1];
    unsigned pending_count = 0;
    if (!skip)
        pending[pending_count++] = m_found_state;

    while (c->suffix) {
        c = suffix(c);
        State* s;
        if (s1) {
            s = s1;
            s1 = nullptr;
        } else if (c->num_stats != 0) {
            s = find_state(c, m_found_state->symbol);
            if (s->freq < kMaxFreq - 9) {
                ++s->freq;
                ++c->summ_freq;
            }
        } else {
            s = one_state(c);
            s->freq = static_cast<std::uint8_t>(s->freq + (!suffix(c)->num_stats & (s->freq < 24)));
        }
        std::uint32_t next = successor(s);
        if (next != up_branch) {
            c = context(next);
            // Possible only with skip set: the first suffix state already leads to a context, so
            // nothing has to be built.
            if (pending_count == 0)
                return c;
            break;
        }
        if (pending_count == std::size(pending)) {
            m_broken = true;
            return nullptr;
        }
        pending[pending_count++] = s;
    }

    State up_state;
    // up_branch points at the text byte that followed the symbol, so that byte is the child's one
    // symbol and the position after it is its successor.
    up_state.symbol = *at(up_branch);
    set_successor(&up_state, up_branch + 1);
    auto flags = static_cast<std::uint8_t>(0x10 * (m_found_state->symbol >= 0x40) + 0x08 * (up_state.symbol >= 0x40));

    if (c->num_stats == 0) {
        up_state.freq = one_state(c)->freq;
    } else {
        State* s = find_state(c, up_state.symbol);
        // The child's first frequency follows how dominant the symbol is in the parent. With
        // frequency 9, total 20 and num_stats 3, cf is 8 and s0 is 9, which gives 1 + (8 + 18 - 3)
        // / 9 = 3.
        std::uint32_t cf = s->freq - 1u;
        std::uint32_t s0 = c->summ_freq - c->num_stats - cf;
        // Never zero in a sound model; kept from dividing by zero all the same.
        s0 = std::max<std::uint32_t>(s0, 1);
        up_state.freq = static_cast<std::uint8_t>(1 + ((2 * cf <= s0) ? (5 * cf > s0) : ((cf + 2 * s0 - 3) / s0)));
    }

    while (pending_count != 0) {
        Context* child;
        if (m_hi_unit != m_lo_unit) {
            m_hi_unit -= kUnitSize;
            child = reinterpret_cast<Context*>(m_hi_unit);
        } else if (m_free_list[0] != 0) {
            child = static_cast<Context*>(remove_node(0));
        } else {
            child = static_cast<Context*>(alloc_units_rare(0));
            if (!child)
                return nullptr;
        }
        child->num_stats = 0;
        child->flags = flags;
        *one_state(child) = up_state;
        child->suffix = ref(c);
        // States were collected from longer to shorter contexts, so taking them from the back
        // creates the shortest child first, and each child becomes the suffix of the next.
        set_successor(pending[--pending_count], ref(child));
        c = child;
    }
    return c;
}

// Handles a found state without a successor. It and the suffix states that have none either are
// pointed at the current text position, raising m_order_fall for each, until a state with a
// successor or the root is reached. The result is the context to continue from, or null when
// create_successors() fails.
Ppmd8Model::Context* Ppmd8Model::reduce_order(State* s1, Context* c)
{
    State* s = nullptr;
    Context* c1 = c;
    std::uint32_t up_branch = ref(m_text);

    set_successor(m_found_state, up_branch);
    ++m_order_fall;

    for (;;) {
        if (s1) {
            c = suffix(c);
            s = s1;
            s1 = nullptr;
        } else {
            if (!c->suffix)
                return c;
            c = suffix(c);
            if (c->num_stats) {
                s = find_state(c, m_found_state->symbol);
                if (s->freq < kMaxFreq - 9) {
                    s->freq += 2;
                    c->summ_freq += 2;
                }
            } else {
                s = one_state(c);
                s->freq = static_cast<std::uint8_t>(s->freq + (s->freq < 32));
            }
        }
        if (successor(s))
            break;
        set_successor(s, up_branch);
        ++m_order_fall;
    }

    // Text lies below the units, so an offset up to the current text position is text and not a
    // context. create_successors() works on m_found_state, which is therefore swapped for s during
    // the call and put back.
    if (successor(s) <= up_branch) {
        State* found = m_found_state;
        m_found_state = s;
        Context* created = create_successors(false, nullptr, c);
        set_successor(s, created ? ref(created) : 0);
        m_found_state = found;
    }

    // Here the found state can link straight to the real context, so the text byte just written is
    // not needed and is taken back.
    if (m_order_fall == 1 && c1 == m_max_context) {
        set_successor(m_found_state, successor(s));
        --m_text;
    }
    if (successor(s) == 0)
        return nullptr;
    return context(successor(s));
}

// The model's update and the symbol decoding each follow the format's steps in one piece, on
// the hottest path of the decoder: split into calls they would lose what the compiler keeps in
// registers across the steps.
// NOLINTNEXTLINE(readability-function-cognitive-complexity)
void Ppmd8Model::update_model()
{
    // Copied now because the steps below change the found state's successor and can swap or move
    // states.
    std::uint32_t found_successor = successor(m_found_state);
    unsigned found_freq = m_found_state->freq;
    std::uint8_t found_symbol = m_found_state->symbol;
    State* s = nullptr;

    // First the same symbol is strengthened in the next shorter context. There it moves up one
    // place when it has caught up with its neighbour, which keeps frequent symbols near the front.
    if (m_found_state->freq < kMaxFreq / 4 && m_min_context->suffix != 0) {
        Context* c = suffix(m_min_context);
        if (c->num_stats == 0) {
            s = one_state(c);
            if (s->freq < 32)
                ++s->freq;
        } else {
            s = stats(c);
            if (s->symbol != m_found_state->symbol) {
                s = find_state(c, m_found_state->symbol);
                if (s != stats(c) && s[0].freq >= s[-1].freq) {
                    std::swap(s[0], s[-1]);
                    --s;
                }
            }
            if (s->freq < kMaxFreq - 9) {
                s->freq += 2;
                c->summ_freq += 2;
            }
        }
    }

    Context* c = m_max_context;
    // At full order no longer context has to learn the symbol; only the successor contexts are
    // built, and no text is written.
    if (m_order_fall == 0 && found_successor) {
        Context* created = create_successors(true, s, m_min_context);
        if (!created) {
            set_successor(m_found_state, 0);
            restore_model(c);
        } else {
            set_successor(m_found_state, ref(created));
            m_max_context = created;
        }
        return;
    }

    *m_text++ = m_found_state->symbol;
    std::uint32_t next_successor = ref(m_text);
    // The text has met the units. No context has been given the symbol yet, so c is still
    // m_max_context and restore_model() has no additions to undo.
    if (m_text >= m_units_start) {
        restore_model(c);
        return;
    }

    if (!found_successor) {
        Context* reduced = reduce_order(s, m_min_context);
        if (!reduced) {
            restore_model(c);
            return;
        }
        found_successor = ref(reduced);
    } else if (at(found_successor) < m_units_start) {
        Context* created = create_successors(false, s, m_min_context);
        if (!created) {
            restore_model(c);
            return;
        }
        found_successor = ref(created);
    }

    // Back at full order, the new states link to the real context instead of the text. If there
    // are such states to add, the text byte is given up as well.
    if (--m_order_fall == 0) {
        next_successor = found_successor;
        m_text -= (m_max_context != m_min_context);
    }

    unsigned ns = m_min_context->num_stats;
    unsigned s0 = m_min_context->summ_freq - ns - found_freq;
    auto flag = static_cast<std::uint8_t>(0x08 * (found_symbol >= 0x40));

    for (; c != m_min_context; c = suffix(c)) {
        unsigned ns1 = c->num_stats;
        if (ns1 != 0) {
            // An odd num_stats means an even number of states, so the units are full. Four states
            // fill two units and a fifth needs a larger block; going from five units to six needs
            // none, since both sizes share a class.
            if ((ns1 & 1) != 0) {
                // The statistics grow by one unit every second symbol.
                unsigned old_nu = (ns1 + 1) >> 1;
                unsigned i = units_to_index(old_nu);
                if (i != units_to_index(old_nu + 1)) {
                    void* block = alloc_units(i + 1);
                    if (!block) {
                        restore_model(c);
                        return;
                    }
                    void* old_block = stats(c);
                    copy_units(block, old_block, old_nu);
                    insert_node(old_block, i);
                    c->stats = ref(block);
                }
            }
            c->summ_freq = static_cast<std::uint16_t>(c->summ_freq + (3 * ns1 + 1 < ns));
        } else {
            auto* s2 = static_cast<State*>(alloc_units(0));
            if (!s2) {
                restore_model(c);
                return;
            }
            *s2 = *one_state(c);
            c->stats = ref(s2);
            // Growing from one symbol to two, the old state's frequency is doubled below 30 and
            // set to 120 otherwise.
            if (s2->freq < kMaxFreq / 4 - 1)
                s2->freq = static_cast<std::uint8_t>(s2->freq << 1);
            else
                s2->freq = kMaxFreq - 4;
            c->summ_freq = static_cast<std::uint16_t>(s2->freq + m_init_escape + (ns > 2));
        }

        // The new symbol's frequency is chosen by comparing products instead of dividing. With
        // found_freq 2, a total of 10 and s0 6, cf is 64 and sf is 16; 64 is below 96, above 16
        // and equal to 4 * 16, so the symbol gets 3.
        std::uint32_t cf = 2 * found_freq * (c->summ_freq + 6u);
        std::uint32_t sf = static_cast<std::uint32_t>(s0) + c->summ_freq;
        if (cf < 6 * sf) {
            cf = 1 + (cf > sf) + (cf >= 4 * sf);
            c->summ_freq += 4;
        } else {
            cf = 4 + (cf > 9 * sf) + (cf > 12 * sf) + (cf > 15 * sf);
            c->summ_freq = static_cast<std::uint16_t>(c->summ_freq + cf);
        }
        State* added = stats(c) + ns1 + 1;
        set_successor(added, next_successor);
        added->symbol = found_symbol;
        added->freq = static_cast<std::uint8_t>(cf);
        c->flags |= flag;
        c->num_stats = static_cast<std::uint8_t>(ns1 + 1);
    }
    m_max_context = m_min_context = context(found_successor);
}

// Halves the frequencies of m_min_context after the found state passed kMaxFreq, sorts the states
// again and drops those that reach 0. It can move the statistics or turn the context into a
// one-symbol one, so pointers to states held before the call are stale; m_found_state is set anew.
void Ppmd8Model::rescale()
{
    State* first = stats(m_min_context);
    State* s = m_found_state;
    // Move the found state to the front.
    {
        State found = *s;
        for (; s != first; --s)
            s[0] = s[-1];
        *s = found;
    }
    unsigned escape_freq = m_min_context->summ_freq - s->freq;
    s->freq += 4;
    // Below full order the halving rounds up, so a frequency of 1 survives. At full order it
    // rounds down and such symbols fall out.
    unsigned adder = m_order_fall != 0;
    s->freq = static_cast<std::uint8_t>((s->freq + adder) >> 1);
    unsigned sum_freq = s->freq;

    unsigned i = m_min_context->num_stats;
    do {
        escape_freq -= (++s)->freq;
        s->freq = static_cast<std::uint8_t>((s->freq + adder) >> 1);
        sum_freq += s->freq;
        // One step of an insertion sort: a state that overtook its neighbour moves forward to its
        // place.
        if (s[0].freq > s[-1].freq) {
            State* slot = s;
            State moving = *slot;
            do
                slot[0] = slot[-1];
            while (--slot != first && moving.freq > slot[-1].freq);
            *slot = moving;
        }
    } while (--i);

    if (s->freq == 0) {
        unsigned num_stats = m_min_context->num_stats;
        // The states are sorted, so those with 0 stand at the end. The loop stops in time because
        // the first state was raised by 4 before halving and cannot be 0.
        do {
            ++i;
        } while ((--s)->freq == 0);
        escape_freq += i;
        m_min_context->num_stats = static_cast<std::uint8_t>(m_min_context->num_stats - i);
        if (m_min_context->num_stats == 0) {
            State only = *first;
            escape_freq = std::max(escape_freq, 1u);
            // The frequency becomes twice its size relative to the escape's share, rounded up and
            // capped at 41: 64 against 10 gives (128 + 9) / 10 = 13.
            only.freq = static_cast<std::uint8_t>((2 * only.freq + escape_freq - 1) / escape_freq);
            if (only.freq > kMaxFreq / 3)
                only.freq = kMaxFreq / 3;
            insert_node(first, units_to_index((num_stats + 2) >> 1));
            m_min_context->flags =
                static_cast<std::uint8_t>((m_min_context->flags & 0x10) + 0x08 * (only.symbol >= 0x40));
            *(m_found_state = one_state(m_min_context)) = only;
            return;
        }
        unsigned n0 = (num_stats + 2) >> 1;
        unsigned n1 = (m_min_context->num_stats + 2) >> 1;
        if (n0 != n1)
            m_min_context->stats = ref(shrink_units(first, n0, n1));
        m_min_context->flags &= ~0x08;
        s = stats(m_min_context);
        m_min_context->flags |= 0x08 * (s->symbol >= 0x40);
        i = m_min_context->num_stats;
        do {
            m_min_context->flags = static_cast<std::uint8_t>(m_min_context->flags | 0x08 * ((++s)->symbol >= 0x40));
        } while (--i);
    }
    // The escape's share is halved too, rounded up, so 7 leaves 4. Flag 0x04 records that the
    // context was rescaled and selects a different column in make_escape_frequency().
    m_min_context->summ_freq = static_cast<std::uint16_t>(sum_freq + escape_freq - (escape_freq >> 1));
    m_min_context->flags |= 0x04;
    m_found_state = stats(m_min_context);
}

// Picks the adaptive estimate for an escape from the current context by its number of symbols, its
// total, the size of its suffix and its flags. The estimate is taken out of summ here and
// decode_symbol() adds the new total only on an escape, so it sinks while symbols are found: 56
// with shift 3 yields 7 and leaves 49.
Ppmd8Model::See* Ppmd8Model::make_escape_frequency(unsigned masked_count, std::uint32_t& escape_frequency)
{
    if (m_min_context->num_stats == 0xFF) {
        escape_frequency = 1;
        return &m_dummy_see;
    }
    unsigned num_stats = m_min_context->num_stats;
    See* see =
        m_see[m_ns_to_index[num_stats + 2] - 3] + (m_min_context->summ_freq > 11 * (num_stats + 1)) +
        std::ptrdiff_t{2} * (2 * num_stats < static_cast<unsigned>(suffix(m_min_context)->num_stats) + masked_count) +
        m_min_context->flags;
    unsigned r = see->summ >> see->shift;
    see->summ = static_cast<std::uint16_t>(see->summ - r);
    // An escape must remain possible, so its frequency is at least 1.
    escape_frequency = r + (r == 0);
    return see;
}

void Ppmd8Model::next_context()
{
    Context* c = context(successor(m_found_state));
    // At full order a successor within the unit area is a finished context and can be entered
    // directly. Otherwise it is missing or a text position, and update_model() has to build the
    // context.
    if (m_order_fall == 0 && reinterpret_cast<std::uint8_t*>(c) >= m_units_start) {
        m_min_context = m_max_context = c;
    } else {
        update_model();
        m_min_context = m_max_context;
    }
}

// For a symbol found past the first state, so s[-1] exists. The state moves up one place when it
// overtakes its neighbour, and m_found_state must follow it for rescale() and next_context().
void Ppmd8Model::update1()
{
    State* s = m_found_state;
    s->freq += 4;
    m_min_context->summ_freq += 4;
    if (s[0].freq > s[-1].freq) {
        std::swap(s[0], s[-1]);
        m_found_state = --s;
        if (s->freq > kMaxFreq)
            rescale();
    }
    next_context();
}

void Ppmd8Model::update1_0()
{
    // Success means the first state holds at least half of the total; such hits also lengthen the
    // run.
    m_prev_success = 2u * m_found_state->freq >= m_min_context->summ_freq;
    m_run_length = wrapping_add(m_run_length, m_prev_success);
    m_min_context->summ_freq += 4;
    if ((m_found_state->freq += 4) > kMaxFreq)
        rescale();
    next_context();
}

void Ppmd8Model::update_bin()
{
    // The cap bounds the table row: 196 - 1 = 195 falls in class 24, the last of the 25 rows that
    // restart_model() fills.
    m_found_state->freq = static_cast<std::uint8_t>(m_found_state->freq + (m_found_state->freq < 196));
    m_prev_success = 1;
    m_run_length = wrapping_add(m_run_length, 1);
    next_context();
}

// For a symbol found after an escape. The escape raised m_order_fall, so the tree must be updated
// in any case, and the run starts over.
void Ppmd8Model::update2()
{
    m_min_context->summ_freq += 4;
    if ((m_found_state->freq += 4) > kMaxFreq)
        rescale();
    m_run_length = m_init_run_length;
    update_model();
    m_min_context = m_max_context;
}

// ---- The range decoder (Subbotin's carry-less coder) and symbol decoding.

bool Ppmd8Model::start_range_decoder()
{
    m_low = 0;
    m_range = 0xFFFFFFFF;
    m_code = 0;
    for (int i = 0; i < 4; ++i)
        m_code = (m_code << 8) | m_input.next();
    return m_code < 0xFFFFFFFF;
}

// Turns m_range into the width of one frequency count; decode() then takes its arguments in
// counts. A total of 257 makes the initial range 0xFFFFFFFF / 257 = 0xFF00FF.
bool Ppmd8Model::scale_range(std::uint32_t total)
{
    // Only damaged input can shrink the range below the total.
    if (total == 0 || (m_range /= total) == 0) {
        m_broken = true;
        return false;
    }
    return true;
}

// Narrows the range to the interval [start, start + size) and then shifts in bytes while the top
// byte of the interval is settled.
void Ppmd8Model::decode(std::uint32_t start, std::uint32_t size)
{
    start *= m_range;
    m_low += start;
    m_code -= start;
    m_range *= size;
    for (;;) {
        if ((m_low ^ (m_low + m_range)) >= kTop) {
            if (m_range >= kBottom)
                break;
            // The range is too small but straddles a top byte change, so it is cut at the next
            // multiple of 32768. With m_low 0x12FFFFF0 and range 0x20, it shrinks to 0x10.
            m_range = (0 - m_low) & (kBottom - 1);
        }
        m_code = (m_code << 8) | m_input.next();
        m_range <<= 8;
        m_low <<= 8;
    }
}

// NOLINTNEXTLINE(readability-function-cognitive-complexity): see update_model.
int Ppmd8Model::decode_symbol()
{
    if (m_broken)
        return kDataError;
    // One word per symbol value: kOpenSymbol while the symbol may still occur, 0 once an
    // escape has ruled it out in a higher-order context.
    std::uint32_t mask[256];

    if (m_min_context->num_stats != 0) {
        State* s = stats(m_min_context);
        if (!scale_range(m_min_context->summ_freq))
            return kDataError;
        std::uint32_t high = s->freq;
        // The first state is the likeliest by far; telling it apart needs no division.
        if (count_below(high)) {
            prefetch_successor(s);
            decode(0, s->freq);
            m_found_state = s;
            // Copied before the update, which can reorder, move or free the states s points into.
            std::uint8_t symbol = s->symbol;
            update1_0();
            return m_broken ? kDataError : symbol;
        }
        m_prev_success = 0;
        std::uint32_t count = m_code / m_range;
        unsigned i = m_min_context->num_stats;
        do {
            if ((high += (++s)->freq) > count) {
                prefetch_successor(s);
                decode(high - s->freq, s->freq);
                m_found_state = s;
                std::uint8_t symbol = s->symbol;
                update1();
                return m_broken ? kDataError : symbol;
            }
        } while (--i);
        // The count lies beyond the symbols and the escape together, which sound data cannot
        // produce.
        if (count >= m_min_context->summ_freq)
            return kDataError;
        // The escape owns the part of the total above the symbols. The symbols just ruled out are
        // masked, going back from the last state.
        decode(high, m_min_context->summ_freq - high);
        std::fill(std::begin(mask), std::end(mask), kOpenSymbol);
        mask[s->symbol] = 0;
        i = m_min_context->num_stats;
        do {
            mask[(--s)->symbol] = 0;
        } while (--i);
    } else {
        State* only = one_state(m_min_context);
        // The row comes from the state's frequency. The column packs the last success in bit 0,
        // the suffix's size in bits 1 and 2, the flags above them and the run length's sign in bit
        // 5.
        std::uint16_t* probability = &m_bin_summ[m_ns_to_index[only->freq - 1]]
                                                [m_ns_to_bs_index[suffix(m_min_context)->num_stats] + m_prev_success +
                                                 m_min_context->flags + ((m_run_length >> 26) & 0x20)];
        m_range >>= 14;
        if (count_below(*probability)) {
            prefetch_successor(only);
            decode(0, *probability);
            *probability = static_cast<std::uint16_t>(*probability + (1u << kIntBits) - get_mean(*probability));
            m_found_state = only;
            std::uint8_t symbol = only->symbol;
            update_bin();
            return m_broken ? kDataError : symbol;
        }
        decode(*probability, (1u << 14) - *probability);
        *probability = static_cast<std::uint16_t>(*probability - get_mean(*probability));
        // Kept for update_model(), which adds it to the total when a one-symbol context grows to
        // two. The index is 0 to 15, as the probability stays below 16384.
        m_init_escape = kExpEscape[*probability >> 10];
        std::fill(std::begin(mask), std::end(mask), kOpenSymbol);
        mask[only->symbol] = 0;
        m_prev_success = 0;
    }

    for (;;) {
        // A suffix context holds the symbols of its child, so one with the same num_stats offers
        // nothing new and is passed over. An escape from the root has nowhere to go and is the end
        // mark.
        unsigned masked = m_min_context->num_stats;
        do {
            ++m_order_fall;
            if (!m_min_context->suffix)
                return kEndMark;
            m_min_context = suffix(m_min_context);
        } while (m_min_context->num_stats == masked);

        // The symbols of this context that are still possible are the unmasked ones among
        // its first `scanned` states, which end with the one that makes their count reach
        // `unmasked`. running[k] holds, for the states up to and including k, the sum of
        // the frequencies of the unmasked ones (low 16 bits; at most 256 * 255) and their
        // count (from bit 16). The scan has no branch per state: whether a symbol is masked
        // is close to random, and mispredicting that cost more than the rest of the loop.
        std::uint32_t running[256];
        unsigned num_stats = m_min_context->num_stats;
        // Both numbers are one less than the symbol counts, so the difference is exact: ten
        // symbols here and six ruled out leave 9 - 5 = 4.
        unsigned unmasked = num_stats - masked;
        State* first = stats(m_min_context);
        std::uint32_t sums = 0;
#pragma GCC unroll 4
        for (unsigned k = 0; k <= num_stats; ++k) {
            sums += (first[k].freq | kCountOne) & mask[first[k].symbol];
            running[k] = sums;
        }
        // Fewer open symbols than the counts promise means the suffix lacks some of its child's
        // symbols.
        if ((sums >> 16) < unmasked)
            return kDataError;
        // The last state is usually one of the unmasked ones, since the masked symbols are
        // the frequent ones and the states are kept roughly in order of frequency.
        unsigned scanned = num_stats + 1;
        if (num_stats != 0 && (running[num_stats - 1] >> 16) >= unmasked) {
            scanned = 1 + first_index_where(running, num_stats,
                                            [unmasked](std::uint32_t value) { return (value >> 16) >= unmasked; });
        }
        std::uint32_t high = running[scanned - 1] & 0xFFFF;

        std::uint32_t frequency_sum;
        See* see = make_escape_frequency(masked, frequency_sum);
        frequency_sum += high;
        if (!scale_range(frequency_sum))
            return kDataError;

        if (count_below(high)) {
            // The first state whose running sum passes the count is the decoded one (a
            // masked state never passes it since it adds nothing).
            unsigned index = first_index_where(running, scanned,
                                               [this](std::uint32_t value) { return count_below(value & 0xFFFF); });
            State* s = first + index;
            high = running[index] & 0xFFFF;
            prefetch_successor(s);
            decode(high - s->freq, s->freq);
            // The estimate adapts more slowly with use. When the count runs out, summ and the
            // scale double together, so 49 >> 3 and 98 >> 4 both give 6, and the next change is 3
            // << 3 = 24 hits away.
            if (see->shift < kPeriodBits && --see->count == 0) {
                see->summ = static_cast<std::uint16_t>(see->summ << 1);
                see->count = static_cast<std::uint8_t>(3 << see->shift++);
            }
            m_found_state = s;
            std::uint8_t symbol = s->symbol;
            update2();
            return m_broken ? kDataError : symbol;
        }
        if (!count_below(frequency_sum))
            return kDataError;
        decode(high, frequency_sum - high);
        // An escape feeds the whole total back into the estimate, making the next escape in
        // similar contexts likelier.
        see->summ = static_cast<std::uint16_t>(see->summ + frequency_sum);
        // Masking the states already masked changes nothing, so no test is needed.
        for (unsigned k = 0; k < scanned; ++k)
            mask[first[k].symbol] = 0;
    }
}

}  // namespace velk::zip::decoders
