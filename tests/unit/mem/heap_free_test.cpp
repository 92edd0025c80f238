// Release: merging on both sides, pointers refused without latching, and
// neighbours that fail their tests latching the heap.

#include <string.h>

#include <functional>

#include "heap_test.h"

namespace heap_test {
namespace {

using FreeTest = UncheckedHeapTest;

// One layout case. The steps run on a freshly started heap and refer to blocks by handle, the
// index of the allocation in the script. The rows in `want` give sizes only, since layout()
// derives offsets, prev links and the last mark from their order.
struct MergeCase {
    const char* name;
    std::vector<Step> steps;
    std::vector<Row> want;
};

class FreeMerge : public UncheckedHeapTest, public ::testing::WithParamInterface<MergeCase> { };

// Compares the whole block table, so a wrong prev link or last mark fails as surely as a wrong
// size. A merge turns the absorbed header into payload: two neighbours of 128 become one free
// block of 128 + 16 + 128 = 272.
TEST_P(FreeMerge, Leaves)
{
    const MergeCase& c = GetParam();
    std::vector<void*> handles;
    ASSERT_TRUE(run_steps(c.steps, &handles));
    EXPECT_EQ(heap_table::blocks(), layout(c.want));
    EXPECT_EQ(mem::state().region_size, REGION);
    // Releasing the block at the region's end must neither shrink nor grow the region, so the
    // break sees no resize at all.
    EXPECT_EQ(sim_break::calls().resize, 0u);
    expect_holds(handles);
}

// Three blocks of 100 bytes have their payloads of 128 at 16, 160 and 304.
const MergeCase MERGE_CASES[] = {
    { "one_block_back_into_the_fresh_region", { alloc_step(1), free_step(0) }, { free_rest() } },
    { "no_free_neighbour", { alloc_step(100), alloc_step(100), alloc_step(100), free_step(1) },
        { used(128, 100), free_block(128), used(128, 100), free_rest() } },
    { "first_alone_and_third_into_the_free_rest",
        { alloc_step(100), alloc_step(100), alloc_step(100), free_step(0), free_step(2) },
        { free_block(128), used(128, 100), free_rest() } },
    { "both_sides_into_one_block",
        { alloc_step(100), alloc_step(100), alloc_step(100), free_step(0), free_step(2), free_step(1) },
        { free_rest() } },
    { "into_the_free_block_before", { alloc_step(100), alloc_step(100), alloc_step(100), free_step(0), free_step(1) },
        { free_block(272), used(128, 100), free_rest() } },
    { "absorbs_the_next_and_links_the_one_after",
        { alloc_step(100), alloc_step(100), alloc_step(100), alloc_step(1), free_step(2), free_step(1) },
        { used(128, 100), free_block(272), used(64, 1), free_rest() } },
};

INSTANTIATE_TEST_SUITE_P(Heap, FreeMerge, ::testing::ValuesIn(MERGE_CASES), CaseName());

// The headers lie at 0, 144 and 288. Releasing `a` leaves it alone, `c` joins the free rest, and
// `b` then joins both sides. The header of `a` survives as that of the single free block, so only
// `b` and `c` are looked at.
TEST_F(FreeTest, AbsorbedHeadersLoseTheirMagic)
{
    void* a = must_alloc(100);
    void* b = must_alloc(100);
    void* c = must_alloc(100);
    ASSERT_TRUE(has_status(mem::free(a), OK));
    ASSERT_TRUE(has_status(mem::free(c), OK));
    ASSERT_TRUE(has_status(mem::free(b), OK));
    for (void* p : { b, c }) {
        // A cleared magic is what lets a later release of the stale pointer be refused, even if
        // the rest of the old header still looks plausible.
        EXPECT_EQ(heap_table::header_of(p)->magic[0], 0);
        EXPECT_EQ(heap_table::header_of(p)->magic[1], 0);
    }
    EXPECT_EQ(heap_table::blocks(), fresh());
}

// Pointers that name no block in use, each built on a heap of a block of 100
// bytes at 0 and one of 1000 at 144 (both in use), a free block of 100 at
// 1184 and the free rest.
struct PointerCase {
    const char* name;
    // A callable rather than a value, because the addresses are known only once the heap has been
    // built.
    std::function<void*(void* first, void* big)> pointer;
};

// Large enough to hold 16 bytes in front of the tested pointer, so the header it implies is
// readable memory that merely lies outside the region.
alignas(16) char static_record[64];

TEST_F(FreeTest, PointersNamingNoBlockInUseAreRefusedWithoutLatching)
{
    char on_stack[32];
    // The header a pointer implies starts 16 bytes before it. So base() + 0x4008 means a header at
    // 0x3FF8, with only 8 of its bytes inside the region of 0x4000, and base() + 0x4010 means one
    // starting exactly at the end.
    std::vector<PointerCase> cases = {
        { "null", [](void*, void*) -> void* { return nullptr; } },
        { "below_sixteen", [](void*, void*) { return reinterpret_cast<void*>(uintptr_t(8)); } },
        { "static_record", [](void*, void*) -> void* { return static_record + 16; } },
        { "stack", [&on_stack](void*, void*) -> void* { return on_stack + 16; } },
        { "region_base", [](void*, void*) { return reinterpret_cast<void*>(base()); } },
        { "header_below_region_base", [](void*, void*) { return reinterpret_cast<void*>(base() + 8); } },
        { "inside_a_payload_off_the_steps", [](void* first, void*) -> void* { return static_cast<char*>(first) + 1; } },
        { "inside_a_payload_on_a_step", [](void*, void* big) -> void* { return static_cast<char*>(big) + 256; } },
        { "header_straddling_the_region_end", [](void*, void*) { return reinterpret_cast<void*>(base() + 0x4008); } },
        { "header_at_the_region_end", [](void*, void*) { return reinterpret_cast<void*>(base() + 0x4010); } },
        { "already_free", [](void*, void*) { return payload_at(1184); } },
        { "absorbed_by_a_merge", [](void*, void*) { return payload_at(1184 + 144); } },
    };
#if UINTPTR_MAX > 0xFFFFFFFFu
    // Truncated to 32 bits, this header would be region_base itself.
    cases.push_back({ "four_gib_past_the_region",
        [](void*, void*) { return reinterpret_cast<void*>(base() + 16 + (uintptr_t(1) << 32)); } });
#endif
    void* first = must_alloc(100);
    void* big = must_alloc(1000);
    void* gone = must_alloc(100);
    void* absorbed = must_alloc(100);
    // Keeps the two blocks released next apart from the free rest, so their merge ends at 1472. It
    // is also the third block in use that the loop counts.
    ASSERT_NE(must_alloc(1), nullptr);
    // Released while both neighbours are in use, so it first becomes a free block of its own.
    // Releasing `gone` then absorbs it into a payload of 272 at 1184, and its header at 1328 ends
    // up inside that payload.
    ASSERT_TRUE(has_status(mem::free(absorbed), OK));
    ASSERT_TRUE(has_status(mem::free(gone), OK));
    // Ties the fixed offsets in the table to the real layout: 144 + 16 + 1024 = 1184.
    ASSERT_EQ(heap_table::offset_of(gone), 1184u);
    // Only the missing magic is left to refuse the header merged away, and
    // no stale header bytes lie inside the big payload.
    heap_table::header_of(absorbed)->in_use = 1;
    memset(big, 0, 1000);
    const std::vector<Block> before = heap_table::blocks();

    // The cases share one heap without a restart, which works only because each refusal must leave
    // the table, the count and the latch as they were.
    for (const PointerCase& c : cases) {
        SCOPED_TRACE(c.name);
        void* p = c.pointer(first, big);
        EXPECT_TRUE(has_status(mem::free(p), err::ERR_INVALID_POINTER));
        void* moved = UNTOUCHED;
        // Size 1 is valid on purpose: realloc tests the size before the pointer, so a bad size
        // would hide the answer wanted here.
        EXPECT_TRUE(has_status(mem::realloc(p, 1, &moved), err::ERR_INVALID_POINTER));
        EXPECT_EQ(moved, UNTOUCHED);
        EXPECT_EQ(mem::state().damaged, 0);
        EXPECT_EQ(mem::state().blocks_in_use, 3u);
        EXPECT_EQ(heap_table::blocks(), before);
    }
    EXPECT_TRUE(has_status(mem::check(), OK));
    EXPECT_NE(must_alloc(1), nullptr);
}

TEST_F(FreeTest, SecondReleaseOfTheSamePointerIsRefusedAndTheHeapGoesOn)
{
    void* a = must_alloc(10);
    // Keeps `a` from merging with the free rest. Its header therefore stays a real one with its
    // magic, and the second release has to be refused because the block is already free.
    void* b = must_alloc(10);
    ASSERT_TRUE(has_status(mem::free(a), OK));
    const std::vector<Block> before = heap_table::blocks();
    EXPECT_TRUE(has_status(mem::free(a), err::ERR_INVALID_POINTER));
    EXPECT_EQ(heap_table::blocks(), before);
    EXPECT_EQ(mem::state().damaged, 0);
    EXPECT_EQ(mem::state().blocks_in_use, 1u);
    EXPECT_TRUE(has_status(mem::free(b), OK));
    EXPECT_EQ(heap_table::blocks(), fresh());
    EXPECT_TRUE(has_status(mem::uninit(), OK));
}

// Damage to the block being freed or to a neighbour. The heap holds blocks of
// 1 byte at 0 (A), 80 (B) and 160 (C) and the free rest at 240; B is freed
// after `prepare` ran.
struct NeighbourCase {
    const char* name;
    std::function<void()> prepare;
    // What B's in_use holds after the failed release. It is 0 where the damage is met after B was
    // marked free, and still the planted 2 where in_use itself is refused.
    uint8_t b_in_use_after;
};

mem::BlockHeader* at(uint32_t offset) { return heap_table::header(offset); }

TEST_F(FreeTest, NeighbourThatFailsItsTestsLatchesTheHeap)
{
    // Two sizes are chosen for their sums. For the wrapping one, 80 + 16 + 0xFFFFFFF0 comes to 80
    // again in 32 bits, so a plain end-of-block sum would look in range. The one ending at the
    // region's end leaves no room for a next header, though B is not marked last.
    const NeighbourCase cases[] = {
        { "own_in_use_above_1", [] { at(80)->in_use = 2; }, 2 },
        { "own_is_last_above_1", [] { at(80)->is_last = 2; }, 0 },
        { "own_payload_past_the_region", [] { at(80)->payload_size = REGION; }, 0 },
        { "own_payload_wrapping_32_bits", [] { at(80)->payload_size = 0xFFFFFFF0u; }, 0 },
        { "own_payload_ending_at_the_region_end", [] { at(80)->payload_size = REGION - 80 - HEADER; }, 0 },
        { "next_magic", [] { at(160)->magic[0] = 'X'; }, 0 },
        { "next_prev_not_back", [] { mem::set_prev(at(160), at(0)); }, 0 },
        { "next_in_use_above_1", [] { at(160)->in_use = 2; }, 0 },
        { "next_payload_past_the_region", [] { at(160)->payload_size = REGION; }, 0 },
        { "absorbed_next_is_last_above_1",
            [] {
                // C merges with the free rest here and becomes the last block, so its is_last is 1
                // before the damage is planted.
                ASSERT_TRUE(has_status(mem::free(payload_at(160)), OK));
                at(160)->is_last = 2;
            },
            0 },
        { "prev_magic", [] { at(0)->magic[1] = 0; }, 0 },
        { "prev_marked_last", [] { at(0)->is_last = 1; }, 0 },
        { "prev_not_ending_here", [] { at(0)->payload_size = 48; }, 0 },
        { "prev_in_use_above_1", [] { at(0)->in_use = 2; }, 0 },
        { "prev_below_the_region", [] { mem::set_prev(at(80), reinterpret_cast<mem::BlockHeader*>(base() - 64)); }, 0 },
        { "prev_after_the_block", [] { mem::set_prev(at(80), at(160)); }, 0 },
        { "prev_off_the_steps", [] { mem::set_prev(at(80), reinterpret_cast<mem::BlockHeader*>(base() + 8)); }, 0 },
    };
    for (const NeighbourCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The latch outlives a case, so each one needs a new heap. The wrapper is needed because a
        // failed ASSERT inside restart_with only leaves that function.
        ASSERT_NO_FATAL_FAILURE(restart_with({ 1, 1, 1 }));
        c.prepare();
        // Read after `prepare`, since one case releases C there and starts from 2 blocks instead
        // of 3.
        const uint32_t in_use = mem::state().blocks_in_use;
        EXPECT_TRUE(has_status(mem::free(payload_at(80)), err::ERR_HEAP_CORRUPT));
        EXPECT_EQ(mem::state().damaged, 1);
        EXPECT_EQ(at(80)->in_use, c.b_in_use_after);
        // The count must not drop, even in the cases where B is already marked free when the
        // damage is found.
        EXPECT_EQ(mem::state().blocks_in_use, in_use);
        EXPECT_TRUE(has_status(mem::alloc(1, nullptr), err::ERR_HEAP_CORRUPT));
        // A is untouched in most cases and its release would otherwise be in order, so the refusal
        // comes from the latch.
        EXPECT_TRUE(has_status(mem::free(payload_at(0)), err::ERR_HEAP_CORRUPT));
        EXPECT_TRUE(has_status(mem::realloc(payload_at(0), 1, nullptr), err::ERR_HEAP_CORRUPT));
        EXPECT_TRUE(has_status(mem::check(), err::ERR_HEAP_CORRUPT));
    }
}

TEST_F(FreeTest, LatchLastsUntilTheHeapStartsAgain)
{
    for (int i = 0; i < 3; ++i)
        ASSERT_NE(must_alloc(1), nullptr);
    // C now names A as the block before it instead of B, which the release of B finds when it
    // tests its next neighbour.
    mem::set_prev(at(160), at(0));
    ASSERT_TRUE(has_status(mem::free(payload_at(80)), err::ERR_HEAP_CORRUPT));
    // The latch skips the walk; the three blocks still counted are a leak.
    EXPECT_TRUE(has_status(mem::uninit(), err::ERR_MEMORY_LEAK));
    // Being latched and leaking does not keep the heap from giving its region back, which is what
    // lets init start afresh below.
    EXPECT_EQ(sim_break::calls().release, 1u);
    ASSERT_TRUE(has_status(mem::init(), OK));
    EXPECT_EQ(mem::state().damaged, 0);
    EXPECT_EQ(mem::state().blocks_in_use, 0u);
    EXPECT_EQ(heap_table::blocks(), fresh());
    void* p = must_alloc(1);
    EXPECT_TRUE(has_status(mem::free(p), OK));
    EXPECT_TRUE(has_status(mem::check(), OK));
}

}  // namespace
}  // namespace heap_test
