// The per-thread holder of the decoders' scratch blocks: which block a take gets and which one
// a slot keeps. Each case runs on a thread of its own so that it starts with empty slots.
#include <thread>

#include <gtest/gtest.h>

#include "zip/decoders/kept_memory.h"

namespace velk::testing {
namespace {

using zip::decoders::KeptBlock;
using zip::decoders::KeptSlot;

template<typename Body>
void on_fresh_thread(Body body)
{
    std::thread(body).join();
}

TEST(KeptMemory, SlotKeepsItsLargestBlockForTheNextTake)
{
    on_fresh_thread([] {
        KeptBlock large = KeptBlock::take(KeptSlot::bzip2_block, 300000);
        KeptBlock small = KeptBlock::take(KeptSlot::bzip2_block, 1000);
        ASSERT_NE(large.data(), nullptr);
        ASSERT_NE(small.data(), nullptr);
        const std::uint8_t* large_bytes = large.data();
        large.give_back();
        small.give_back();  // must not push out the larger one
        EXPECT_EQ(large.data(), nullptr);
        EXPECT_EQ(small.data(), nullptr);

        KeptBlock other_use = KeptBlock::take(KeptSlot::deflate_output, 1000);
        EXPECT_NE(other_use.data(), large_bytes) << "a slot serves its own use only";

        KeptBlock again = KeptBlock::take(KeptSlot::bzip2_block, 2000);
        EXPECT_EQ(again.data(), large_bytes);
        EXPECT_EQ(again.size(), 300000u);

        // Taken out of the slot: a second user alive at once gets a block of its own.
        KeptBlock second = KeptBlock::take(KeptSlot::bzip2_block, 2000);
        EXPECT_NE(second.data(), large_bytes);
        again.give_back();

        // A request beyond what is kept gets a fresh block that large.
        KeptBlock larger = KeptBlock::take(KeptSlot::bzip2_block, 400000);
        ASSERT_NE(larger.data(), nullptr);
        EXPECT_EQ(larger.size(), 400000u);
    });
}

TEST(KeptMemory, UsableSizeOfFreshBlocks)
{
    constexpr std::size_t huge_page = std::size_t{2} << 20;
    struct Case {
        KeptSlot slot;
        std::size_t request;
        std::size_t usable;
    };
    const Case cases[] = {
        {KeptSlot::deflate_input, 1000, 1000},  // below a megabyte: as asked
        {KeptSlot::lzma_dictionary, (std::size_t{1} << 20) - 1, (std::size_t{1} << 20) - 1},
        {KeptSlot::lzma_dictionary, std::size_t{1} << 20, huge_page},  // whole huge pages from there
        {KeptSlot::bzip2_block, 8100000, 4 * huge_page},
        {KeptSlot::ppmd_arena, 2048 + 64, huge_page},  // the arena always
    };
    for (const Case& c : cases) {
        on_fresh_thread([&c] {
            KeptBlock block = KeptBlock::take(c.slot, c.request);
            ASSERT_NE(block.data(), nullptr);
            EXPECT_EQ(block.size(), c.usable) << "request " << c.request;
#ifndef _WIN32
            // Windows grants large pages only to a process holding the lock-memory
            // privilege, so there the blocks are ordinary memory, aligned as malloc aligns.
            if (c.usable >= huge_page) {
                EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block.data()) % huge_page, 0u);
            }
#endif
        });
    }
}

}  // namespace
}  // namespace velk::testing
