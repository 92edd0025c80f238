// The integrity walk and shutdown: what the walk proves, what shutdown gives
// back, and the leak report.

#include <functional>

#include "heap_test.h"

namespace heap_test {
namespace {

using CheckTest = UncheckedHeapTest;

mem::BlockHeader* at(uint32_t offset) { return heap_table::header(offset); }

TEST_F(CheckTest, WholeHeapsPass)
{
    EXPECT_TRUE(has_status(mem::check(), OK));
    void* a = must_alloc(100);
    // This is more than the whole first region of 0x4000, so the heap must grow. With the first
    // block freed afterwards, the second check walks a grown region with a hole at its start.
    ASSERT_NE(must_alloc(0x5000), nullptr);
    ASSERT_TRUE(has_status(mem::free(a), OK));
    EXPECT_TRUE(has_status(mem::check(), OK));
    EXPECT_EQ(mem::state().damaged, 0);
}

// Damage on a heap of a block of 1 byte at 0 (A), one of 1 byte at 80 (B) and
// the free rest at 160 (R).
struct DamageCase {
    const char* name;
    std::function<void()> damage;
};

TEST_F(CheckTest, EveryBrokenInvariantLatches)
{
    // The sizes sit just past their limits. A request of 65 is one more than the payload of 64,
    // and 16 bytes less or more on the last block make it end at 0x3ff0 or 0x4010 instead of
    // 0x4000. A first block marked last ends at 80, far short of the region's end.
    const DamageCase cases[] = {
        { "first_prev_not_null", [] { mem::set_prev(at(0), reinterpret_cast<mem::BlockHeader*>(base() - 80)); } },
        { "magic", [] { at(80)->magic[0] = 'h'; } },
        { "in_use_above_1", [] { at(80)->in_use = 2; } },
        { "prev_not_the_block_before", [] { mem::set_prev(at(160), at(0)); } },
        { "requested_size_0", [] { at(80)->requested_size = 0; } },
        { "requested_size_beyond_the_payload", [] { at(80)->requested_size = 65; } },
        { "is_last_above_1", [] { at(80)->is_last = 2; } },
        { "last_block_short_of_the_region_end", [] { at(160)->payload_size -= 16; } },
        { "last_block_past_the_region_end", [] { at(160)->payload_size += 16; } },
        { "final_block_without_the_mark", [] { at(160)->is_last = 0; } },
        { "payload_past_the_region", [] { at(0)->payload_size = REGION; } },
        { "payload_wrapping_32_bits", [] { at(0)->payload_size = 0xFFFFFFB0u; } },
        { "first_block_marked_last", [] { at(0)->is_last = 1; } },
    };
    for (const DamageCase& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(restart_with({ 1, 1 }));
        // The heap must pass before it is damaged, so that the failure below can come only from
        // the damage of this case.
        ASSERT_TRUE(has_status(mem::check(), OK));
        c.damage();
        EXPECT_TRUE(has_status(mem::check(), err::ERR_HEAP_CORRUPT));
        EXPECT_EQ(mem::state().damaged, 1);
        EXPECT_EQ(mem::state().blocks_in_use, 2u);
        // The second call fails as well, because check refuses a latched heap and does not clear
        // the latch.
        EXPECT_TRUE(has_status(mem::check(), err::ERR_HEAP_CORRUPT));
    }
}

using UninitTest = UncheckedHeapTest;

TEST_F(UninitTest, CleanShutdownGivesTheRegionBack)
{
    // With its header the block needs 0x5010 bytes, which is six steps of 0x1000. They bring the
    // region from 0x4000 to the 0xA000 expected below, so shutdown has to give back the grown
    // length and not just the first one.
    void* p = must_alloc(0x5000);
    ASSERT_TRUE(has_status(mem::free(p), OK));
    const uint8_t* region = mem::state().region_base;
    EXPECT_TRUE(has_status(mem::uninit(), OK));
    EXPECT_EQ(mem::state().started, 0);
    EXPECT_EQ(sim_break::calls().release, 1u);
    EXPECT_EQ(sim_break::current(), sim_break::arena_start());
    // The state is left as it was; only the next start-up renews it.
    EXPECT_EQ(mem::state().region_base, region);
    EXPECT_EQ(mem::state().region_size, 0xA000u);
    EXPECT_TRUE(has_status(mem::uninit(), err::ERR_NOT_INITIALIZED));
    EXPECT_TRUE(has_status(mem::alloc(1, nullptr), err::ERR_NOT_INITIALIZED));
}

TEST_F(UninitTest, BlockStillInUseIsReportedAfterTheRegionIsGivenBack)
{
    ASSERT_NE(must_alloc(1), nullptr);
    // The leak code does not mean that shutdown failed halfway: the region is released and the
    // heap stopped all the same. The count of blocks in use stays readable afterwards.
    EXPECT_TRUE(has_status(mem::uninit(), err::ERR_MEMORY_LEAK));
    EXPECT_EQ(mem::state().started, 0);
    EXPECT_EQ(mem::state().blocks_in_use, 1u);
    EXPECT_EQ(sim_break::calls().release, 1u);
    EXPECT_EQ(sim_break::current(), sim_break::arena_start());
    EXPECT_TRUE(has_status(mem::uninit(), err::ERR_NOT_INITIALIZED));
}

// After a refused growth the walk is skipped: damage made afterwards is never
// seen, and only a block still in use turns shutdown into a failure.
TEST_F(UninitTest, LatchedHeapSkipsTheWalk)
{
    for (bool leaking : { false, true }) {
        SCOPED_TRACE(leaking ? "a block in use" : "no block in use");
        ASSERT_NO_FATAL_FAILURE(restart_with({}));
        void* p = must_alloc(1);
        // The block has to be freed before the growth is refused, because a latched heap refuses
        // free too.
        if (!leaking) {
            ASSERT_TRUE(has_status(mem::free(p), OK));
        }
        sim_break::refuse_growth();
        ASSERT_TRUE(has_status(mem::alloc(0x4000, nullptr), err::ERR_OUT_OF_MEMORY));
        // On a heap that is not latched this broken mark would make uninit return ERR_HEAP_CORRUPT
        // and keep the region. Here the region is released in both rounds.
        at(0)->magic[0] = 0;
        Status st = mem::uninit();
        if (leaking) {
            EXPECT_TRUE(has_status(st, err::ERR_MEMORY_LEAK));
        } else {
            EXPECT_TRUE(has_status(st, OK));
        }
        EXPECT_EQ(mem::state().started, 0);
        EXPECT_EQ(mem::state().damaged, 1);
        EXPECT_EQ(sim_break::calls().release, 1u);
        EXPECT_EQ(sim_break::current(), sim_break::arena_start());
    }
}

TEST_F(UninitTest, DamageFoundAtShutdownKeepsTheRegion)
{
    ASSERT_NE(must_alloc(1), nullptr);
    at(80)->payload_size -= 16;
    // Damage outranks the leak: a block is still in use, but the walk comes first and its code is
    // the one returned. The free rest at 80 now ends 16 bytes short of the region's end.
    EXPECT_TRUE(has_status(mem::uninit(), err::ERR_HEAP_CORRUPT));
    EXPECT_EQ(mem::state().started, 0);
    EXPECT_EQ(mem::state().damaged, 1);
    EXPECT_EQ(sim_break::calls().release, 0u);
    EXPECT_EQ(sim_break::current(), sim_break::arena_start() + REGION);
    // The heap counts as stopped although its region was kept, so a second uninit does not try the
    // release again.
    EXPECT_TRUE(has_status(mem::uninit(), err::ERR_NOT_INITIALIZED));
}

TEST_F(UninitTest, RefusedReleaseStopsTheHeapWithItsCode)
{
    sim_break::refuse_release();
    // The release is tried once and its failure is passed on to the caller. The heap is stopped
    // even so, and the next uninit is refused before it reaches the break.
    EXPECT_TRUE(has_status(mem::uninit(), err::ERR_UNKNOWN));
    EXPECT_EQ(mem::state().started, 0);
    EXPECT_EQ(sim_break::calls().release, 1u);
    EXPECT_TRUE(has_status(mem::uninit(), err::ERR_NOT_INITIALIZED));
}

TEST_F(UninitTest, StartingAgainBuildsAFreshRegion)
{
    // The first life of the heap ends both latched and leaking, so each stale value that init has
    // to renew differs from a fresh one.
    ASSERT_NE(must_alloc(1), nullptr);
    sim_break::refuse_growth();
    ASSERT_TRUE(has_status(mem::alloc(0x4000, nullptr), err::ERR_OUT_OF_MEMORY));
    ASSERT_TRUE(has_status(mem::uninit(), err::ERR_MEMORY_LEAK));
    ASSERT_TRUE(has_status(mem::init(), OK));
    EXPECT_EQ(mem::state().started, 1);
    EXPECT_EQ(mem::state().damaged, 0);
    EXPECT_EQ(mem::state().blocks_in_use, 0u);
    EXPECT_EQ(mem::state().region_size, REGION);
    EXPECT_EQ(heap_table::blocks(), fresh());
    EXPECT_EQ(sim_break::calls().reserve, 2u);
    // A clean result here shows that the leaked block of the first life is no longer counted.
    EXPECT_TRUE(has_status(mem::uninit(), OK));
}

}  // namespace
}  // namespace heap_test
