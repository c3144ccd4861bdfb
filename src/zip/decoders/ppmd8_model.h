// The PPMd variant I (revision 1) context model with its range decoder: the statistics that
// method 98 of ZIP archives is coded with. Given the compressed bytes one at a time it yields
// the decoded symbols one at a time.
//
// The model lives in one arena whose size the archive declares; everything else is fixed
// tables. Results are deterministic functions of the input: the encoder builds the same
// model in the same arena, so every allocation decision is part of the format and follows the
// published algorithm exactly (including the "restart" and "cut off" ways of recovering when
// the arena is full). Internal to the zip module; one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "base/result.h"
#include "zip/bounded_input.h"
#include "zip/decoders/kept_memory.h"

namespace velk::zip::decoders {

// The compressed bytes for the range decoder. Past the end it yields zeros and counts them,
// so the caller can tell a truncated stream from a complete one.
class PpmdInput {
public:
    explicit PpmdInput(BoundedInput input)
        : m_input(std::move(input))
    {
    }

    std::uint8_t next()
    {
        if (m_pos == m_chunk.size() && !refill()) {
            ++m_overrun;
            return 0;
        }
        return m_chunk[m_pos++];
    }
    std::uint64_t overrun() const { return m_overrun; }
    // A read error of the source, once one happened; the stream then counts as truncated.
    const std::optional<Error>& read_error() const { return m_read_error; }

private:
    bool refill();

    BoundedInput m_input;
    std::span<const std::uint8_t> m_chunk;
    std::size_t m_pos = 0;
    std::uint64_t m_overrun = 0;
    std::optional<Error> m_read_error;
};

class Ppmd8Model {
public:
    static constexpr unsigned kMinOrder = 2;
    static constexpr unsigned kMaxOrder = 16;
    enum class Restore : unsigned { Restart = 0, CutOff = 1 };
    static constexpr int kEndMark = -1;
    static constexpr int kDataError = -2;

    // REQUIRES: kMinOrder <= max_order <= kMaxOrder; memory_size is a multiple of 4 between
    // 2 KiB and 4 GiB. Fails when the arena cannot be allocated.
    static Result<std::unique_ptr<Ppmd8Model>> create(unsigned max_order, std::uint32_t memory_size, Restore restore,
                                                      PpmdInput& input);
    ~Ppmd8Model();
    Ppmd8Model(const Ppmd8Model&) = delete;
    Ppmd8Model& operator=(const Ppmd8Model&) = delete;

    // Reads the range decoder's first four bytes; false when they cannot start a stream.
    bool start_range_decoder();
    // The next symbol (0-255), kEndMark at the encoder's end mark, kDataError on data no
    // encoder produces.
    int decode_symbol();

private:
#pragma pack(push, 1)
    struct State {
        std::uint8_t symbol;
        std::uint8_t freq;
        std::uint16_t successor_low;
        std::uint16_t successor_high;
    };
    struct Context {
        std::uint8_t num_stats;  // number of symbols - 1; 0 means the one state is stored inline
        std::uint8_t flags;
        std::uint16_t summ_freq;
        std::uint32_t stats;
        std::uint32_t suffix;
    };
    struct Node {
        std::uint32_t stamp;
        std::uint32_t next;
        std::uint32_t nu;
    };
#pragma pack(pop)
    static_assert(sizeof(State) == 6 && sizeof(Context) == 12 && sizeof(Node) == 12);

    struct See {
        std::uint16_t summ;
        std::uint8_t shift;
        std::uint8_t count;
    };

    static constexpr unsigned kIndexCount = 38;

    Ppmd8Model(unsigned max_order, std::uint32_t memory_size, Restore restore, PpmdInput& input);

    // Arena references: offsets from m_base, 0 meaning none.
    std::uint32_t ref(const void* pointer) const
    {
        return static_cast<std::uint32_t>(static_cast<const std::uint8_t*>(pointer) - m_base);
    }
    std::uint8_t* at(std::uint32_t offset) const
    {
        return m_base + offset;
    }
    Context* context(std::uint32_t offset) const
    {
        return reinterpret_cast<Context*>(m_base + offset);
    }
    State* stats(const Context* c) const
    {
        return reinterpret_cast<State*>(m_base + c->stats);
    }
    Context* suffix(const Context* c) const
    {
        return context(c->suffix);
    }
    static State* one_state(Context* c)
    {
        return reinterpret_cast<State*>(&c->summ_freq);
    }
    static std::uint32_t successor(const State* s)
    {
        return s->successor_low | (static_cast<std::uint32_t>(s->successor_high) << 16);
    }
    static void set_successor(State* s, std::uint32_t value)
    {
        s->successor_low = static_cast<std::uint16_t>(value & 0xFFFF);
        s->successor_high = static_cast<std::uint16_t>(value >> 16);
    }
    State* find_state(Context* c, std::uint8_t symbol);
    // The decoded state's successor is usually the next symbol's context; asking for it as
    // soon as the state is known hides part of a cache miss behind the update.
    void prefetch_successor(const State* s) const
    {
        __builtin_prefetch(m_base + successor(s));
    }

    // The sub-allocator.
    unsigned units_to_index(unsigned nu) const
    {
        return m_units_to_index[nu - 1];
    }
    unsigned index_to_units(unsigned index) const
    {
        return m_index_to_units[index];
    }
    void insert_node(void* pointer, unsigned index);
    void* remove_node(unsigned index);
    void split_block(void* pointer, unsigned old_index, unsigned new_index);
    void glue_free_blocks();
    void* alloc_units_rare(unsigned index);
    void* alloc_units(unsigned index);
    void* shrink_units(void* old_pointer, unsigned old_nu, unsigned new_nu);
    void free_units(void* pointer, unsigned nu)
    {
        insert_node(pointer, units_to_index(nu));
    }
    void special_free_unit(void* pointer);
    void* move_units_up(void* old_pointer, unsigned nu);
    void expand_text_area();
    std::uint32_t used_memory() const;

    // The model.
    void restart_model();
    void refresh(Context* c, unsigned old_nu, unsigned scale);
    std::uint32_t cut_off(Context* c, unsigned order);
    void restore_model(Context* c1);
    Context* create_successors(bool skip, State* s1, Context* c);
    Context* reduce_order(State* s1, Context* c);
    void update_model();
    void rescale();
    See* make_escape_frequency(unsigned masked_count, std::uint32_t& escape_frequency);
    void next_context();
    void update1();
    void update1_0();
    void update_bin();
    void update2();

    // The range decoder.
    // Divides the range by the total of the counts about to be decoded; false, with the
    // model marked broken, when only damaged input could have made the result 0.
    bool scale_range(std::uint32_t total);
    // Whether the decoded count lies below `bound`, after scale_range. The count is the code
    // divided by the scaled range, and floor(code / range) < bound exactly when
    // code < bound * range, so the test needs no division.
    bool count_below(std::uint32_t bound) const
    {
        return m_code < static_cast<std::uint64_t>(bound) * m_range;
    }
    void decode(std::uint32_t start, std::uint32_t size);

    PpmdInput& m_input;
    KeptBlock m_arena;  // given back to the thread for its next model
    std::uint8_t* m_base = nullptr;
    std::uint32_t m_size;
    std::uint32_t m_align_offset;
    unsigned m_max_order;
    Restore m_restore;
    // Set when the model's own invariants fail, which only a defect could cause; decoding
    // then ends with kDataError instead of reading outside the arena.
    bool m_broken = false;

    Context* m_min_context = nullptr;
    Context* m_max_context = nullptr;
    State* m_found_state = nullptr;
    unsigned m_order_fall = 0;
    unsigned m_init_escape = 0;
    unsigned m_prev_success = 0;
    std::int32_t m_run_length = 0;
    std::int32_t m_init_run_length = 0;
    std::uint32_t m_glue_count = 0;
    std::uint8_t* m_lo_unit = nullptr;
    std::uint8_t* m_hi_unit = nullptr;
    std::uint8_t* m_text = nullptr;
    std::uint8_t* m_units_start = nullptr;

    std::uint32_t m_range = 0;
    std::uint32_t m_code = 0;
    std::uint32_t m_low = 0;

    std::uint8_t m_index_to_units[kIndexCount];
    std::uint8_t m_units_to_index[128];
    std::uint32_t m_free_list[kIndexCount];
    std::uint32_t m_stamps[kIndexCount];
    std::uint8_t m_ns_to_bs_index[256];
    std::uint8_t m_ns_to_index[260];
    See m_dummy_see;
    See m_see[24][32];
    std::uint16_t m_bin_summ[25][64];
};

}  // namespace velk::zip::decoders
