#include "zip/decoders/kept_memory.h"

#include <algorithm>
#include <cassert>
#include <cstdlib>
#include <utility>

#include "base/per_thread.h"
#include "zip/decoders/huge_pages.h"

namespace velk::zip::decoders {
namespace {

// An archive holds thousands of entries, and memory taken from the system and given back for
// each of them costs mapping, a page fault per page touched and unmapping, often more than
// decoding the entry. So each thread keeps its largest block of each use for its next entry.
// A user takes the block out of its slot while it needs it, so a second user alive on the
// same thread finds the slot empty and gets a fresh block instead of sharing one. A slot
// holds one block, the largest any one of its users needed, so what a thread keeps stays
// within what one entry needs at once.
constexpr std::size_t kSlotCount = static_cast<std::size_t>(KeptSlot::count);

struct ThreadSlots {
    KeptBlock blocks[kSlotCount];
};

KeptBlock& kept(KeptSlot slot)
{
    assert(slot < KeptSlot::count);
    return per_thread<ThreadSlots>().blocks[static_cast<std::size_t>(slot)];
}

bool in_huge_pages(KeptSlot slot, std::size_t size)
{
    // The PPMd model's accesses land all over its arena, whatever its size.
    return size >= kHugePagesFrom || slot == KeptSlot::ppmd_arena;
}

}  // namespace

KeptBlock KeptBlock::take(KeptSlot slot, std::size_t size)
{
    KeptBlock block = std::move(kept(slot));
    block.m_slot = slot;
    if (block.m_bytes && block.m_size >= size)
        return block;
    block = KeptBlock();  // too small: freed before the fresh one comes
    if (in_huge_pages(slot, size)) {
        HugePageBlock fresh = allocate_in_huge_pages(size);
        if (fresh.bytes)
            return KeptBlock(slot, fresh.bytes, fresh.size);
    } else if (auto* bytes = static_cast<std::uint8_t*>(std::malloc(std::max<std::size_t>(size, 1)))) {
        return KeptBlock(slot, bytes, size);
    }
    return KeptBlock();
}

KeptBlock KeptBlock::adopt(KeptSlot slot, std::uint8_t* bytes, std::size_t size)
{
    return KeptBlock(slot, bytes, size);
}

void KeptBlock::give_back()
{
    if (!m_bytes)
        return;
    KeptBlock& held = kept(m_slot);
    if (!held.m_bytes || held.m_size < m_size)
        held = std::move(*this);
    else
        *this = KeptBlock();
}

std::uint8_t* KeptBlock::release()
{
    m_size = 0;
    return std::exchange(m_bytes, nullptr);
}

KeptBlock::~KeptBlock()
{
    std::free(m_bytes);
}

KeptBlock::KeptBlock(KeptBlock&& other) noexcept
    : m_bytes(std::exchange(other.m_bytes, nullptr))
    , m_size(std::exchange(other.m_size, 0))
    , m_slot(other.m_slot)
{
}

KeptBlock& KeptBlock::operator=(KeptBlock&& other) noexcept
{
    if (this == &other)
        return *this;
    KeptBlock old(std::move(*this));
    m_bytes = std::exchange(other.m_bytes, nullptr);
    m_size = std::exchange(other.m_size, 0);
    m_slot = other.m_slot;
    return *this;
}

}  // namespace velk::zip::decoders
