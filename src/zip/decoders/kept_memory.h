// The large scratch blocks a decoder thread keeps from one entry for the next, one per use.
// Internal to the zip module. A KeptBlock may move between threads, but take and give_back
// work on the slots of the thread that calls them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace velk::zip::decoders {

// What a block is for: each thread keeps at most one block per use.
enum class KeptSlot : unsigned {
    deflate_input,
    deflate_output,
    deflate64_output,
    bzip2_block,
    ppmd_arena,
    lzma_dictionary,
    // Not a use: the number of uses, so the slots are sized by the compiler whatever is added.
    count,
};

// Fresh blocks of this size or more come in huge pages (the PPMd arena always does).
inline constexpr std::size_t kHugePagesFrom = std::size_t{1} << 20;

// One block of memory, owned alone; freed with the holder unless given back first.
class KeptBlock {
public:
    // A block of at least `size` bytes for `slot`: the calling thread's kept block when it is
    // large enough, else a fresh one. The kept block leaves the slot either way (one too
    // small is freed), so two users alive on one thread never share a block. On success
    // size() is the usable size, which may exceed `size`, and the bytes are whatever the
    // block's last user left there; out of memory, data() is null.
    static KeptBlock take(KeptSlot slot, std::size_t size);

    // Owns again the bytes an earlier block of `slot` let go of with release(), with the
    // size() it had then.
    static KeptBlock adopt(KeptSlot slot, std::uint8_t* bytes, std::size_t size);

    // Hands the block to the calling thread's slot for its next user when the slot is empty
    // or holds a smaller one (that one is then freed); frees it otherwise. Leaves this holder
    // empty; does nothing when it already is.
    void give_back();

    // Lets go of the bytes without freeing them; pass them and size() to adopt later.
    std::uint8_t* release();

    std::uint8_t* data() const { return m_bytes; }
    std::size_t size() const { return m_size; }

    KeptBlock() = default;
    ~KeptBlock();
    KeptBlock(KeptBlock&& other) noexcept;
    KeptBlock& operator=(KeptBlock&& other) noexcept;
    KeptBlock(const KeptBlock&) = delete;
    KeptBlock& operator=(const KeptBlock&) = delete;

private:
    KeptBlock(KeptSlot slot, std::uint8_t* bytes, std::size_t size)
        : m_bytes(bytes)
        , m_size(size)
        , m_slot(slot)
    {
    }

    std::uint8_t* m_bytes = nullptr;
    std::size_t m_size = 0;
    KeptSlot m_slot = KeptSlot::deflate_input;
};

}  // namespace velk::zip::decoders
