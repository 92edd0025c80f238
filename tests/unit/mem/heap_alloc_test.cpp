// Start-up and allocation: the fresh region, first fit, the split thresholds,
// every growth case, the argument tests in their order and the damage latch.

#include <string.h>

#include <functional>

#include "heap_test.h"

namespace heap_test {
namespace {

using AllocTest = UncheckedHeapTest;
using StoppedAllocTest = StoppedHeapTest;

// The heap arrives already started: one reserve has been counted, and the test itself never calls
// init. The break must sit exactly at the end of the region, since growth continues from there.
TEST_F(AllocTest, FreshHeapIsOneFreeBlockOverTheReservedRegion)
{
    const mem::HeapState& heap = mem::state();
    EXPECT_EQ(heap.started, 1);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(heap.region_base), sim_break::arena_start());
    EXPECT_EQ(heap.region_size, REGION);
    EXPECT_EQ(heap.blocks_in_use, 0u);
    EXPECT_EQ(heap.damaged, 0);
    EXPECT_EQ(heap_table::blocks(), fresh());
    EXPECT_EQ(sim_break::current(), sim_break::arena_start() + REGION);
    EXPECT_EQ(sim_break::calls().reserve, 1u);
    EXPECT_TRUE(has_status(mem::check(), OK));
}

TEST_F(StoppedAllocTest, RegionStartsWhereTheBreakIsWithoutAligningIt)
{
    // The break is reset before init because init takes the region's base from wherever the break
    // then stands. The first header is put right there, so the first payload comes exactly 16
    // bytes later, with no rounding of either address.
    sim_break::reset(4);
    ASSERT_TRUE(has_status(mem::init(), OK));
    EXPECT_EQ(base(), sim_break::arena_start());
    void* p = UNTOUCHED;
    ASSERT_TRUE(has_status(mem::alloc(1, &p), OK));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p), sim_break::arena_start() + 16);
    EXPECT_TRUE(has_status(mem::free(p), OK));
    EXPECT_TRUE(has_status(mem::uninit(), OK));
}

TEST_F(AllocTest, SecondInitChangesNothing)
{
    // A block is held across the second init so that a rebuilt region would show: the table would
    // lose the block and the count would drop to 0. The reserve count staying at 1 proves that no
    // second region was asked for.
    void* p = must_alloc(100);
    const std::vector<Block> before = heap_table::blocks();
    EXPECT_TRUE(has_status(mem::init(), OK));
    EXPECT_EQ(heap_table::blocks(), before);
    EXPECT_EQ(mem::state().region_size, REGION);
    EXPECT_EQ(mem::state().blocks_in_use, 1u);
    EXPECT_EQ(sim_break::calls().reserve, 1u);
    EXPECT_TRUE(has_status(mem::free(p), OK));
}

TEST_F(StoppedAllocTest, RefusedReserveLeavesTheHeapStopped)
{
    // The refusal holds for one request only, which is why the init at the end succeeds without
    // any reset. A failed start must leave nothing behind that would block a later one.
    sim_break::refuse_growth();
    EXPECT_TRUE(has_status(mem::init(), err::ERR_OUT_OF_MEMORY));
    EXPECT_EQ(mem::state().started, 0);
    EXPECT_TRUE(has_status(mem::alloc(1, nullptr), err::ERR_NOT_INITIALIZED));
    EXPECT_TRUE(has_status(mem::init(), OK));
}

// Which operation, on which arguments, and the code it must give.
struct CallCase {
    const char* name;
    std::function<Status()> call;
    err::ErrorCode want;
};

// On a stopped heap every operation refuses, except that a zero size is
// refused first by alloc_zero.
TEST_F(StoppedAllocTest, EveryOperationRefusesAStoppedHeap)
{
    // The null out pointers and zero sizes are deliberate: a call that looked at its arguments
    // before the started flag would give another code. Only alloc_zero tests its size first, so
    // its two rows differ in nothing but the size.
    const CallCase cases[] = {
        { "alloc", [] { return mem::alloc(1, nullptr); }, err::ERR_NOT_INITIALIZED },
        { "alloc_zero_size_before_started", [] { return mem::alloc(0, nullptr); }, err::ERR_NOT_INITIALIZED },
        { "alloc_zero", [] { return mem::alloc_zero(1, nullptr); }, err::ERR_NOT_INITIALIZED },
        { "alloc_zero_of_0_is_zero_size", [] { return mem::alloc_zero(0, nullptr); }, err::ERR_ZERO_SIZE },
        { "free", [] { return mem::free(nullptr); }, err::ERR_NOT_INITIALIZED },
        { "realloc_before_size_test", [] { return mem::realloc(nullptr, 0, nullptr); }, err::ERR_NOT_INITIALIZED },
        { "check", [] { return mem::check(); }, err::ERR_NOT_INITIALIZED },
        { "uninit", [] { return mem::uninit(); }, err::ERR_NOT_INITIALIZED },
    };
    for (const CallCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(has_status(c.call(), c.want));
    }
    // None of these calls may start the heap on demand, so the break has seen no reserve request.
    EXPECT_EQ(mem::state().started, 0);
    EXPECT_EQ(sim_break::calls().reserve, 0u);
}

struct SizeCase {
    const char* name;
    uint32_t size;
    err::ErrorCode want;
};
// The range test refuses sizes from 0x80000000 up. The size just below, 0x7FFFFFFF, passes it and
// fails only when the system is asked, as LargestAcceptedSizeAsksTheSystem shows.
constexpr SizeCase SIZE_CASES[] = {
    { "zero", 0, err::ERR_ZERO_SIZE },
    { "two_to_the_31", 0x80000000u, err::ERR_OUT_OF_RANGE },
    { "largest_32_bit", 0xFFFFFFFFu, err::ERR_OUT_OF_RANGE },
};

TEST_F(AllocTest, RefusedSizesChangeNothing)
{
    for (bool zeroed : { false, true }) {
        for (const SizeCase& c : SIZE_CASES) {
            SCOPED_TRACE(std::string(c.name) + (zeroed ? " alloc_zero" : " alloc"));
            // The out pointer starts with a marker value, so a refused call that wrote anything to
            // it, even null, would be noticed. A bad size is the caller's error and does not set
            // the damage latch, so one heap serves all the cases.
            void* p = UNTOUCHED;
            EXPECT_TRUE(has_status(zeroed ? mem::alloc_zero(c.size, &p) : mem::alloc(c.size, &p), c.want));
            EXPECT_EQ(p, UNTOUCHED);
            EXPECT_EQ(heap_table::blocks(), fresh());
            EXPECT_EQ(mem::state().blocks_in_use, 0u);
            EXPECT_EQ(mem::state().damaged, 0);
        }
    }
}

// A script of steps on a fresh heap and the blocks it must leave; the region
// grows only where a case says so.
struct LayoutCase {
    const char* name;
    // A free or realloc step names its block by the zero-based order of the allocations: in
    // first_fit_not_best_fit, free_step(2) frees the block of 128 bytes, the third one allocated.
    std::vector<Step> steps;
    // A used row gives the payload first and the requested size second. Requests are rounded up to
    // a multiple of 64, so 1 becomes 64, 100 becomes 128 and 0xfc1 becomes 0x1000. A block can
    // still hold more than that when its leftover was too small to split.
    std::vector<Row> want;
    size_t returned = 0;  // the row whose payload the last step returned
    // Growth is counted from the whole rounded request plus its header, not from the bytes that
    // are short. FRESH_PAYLOAD + 1 rounds to 0x4000, and 0x4010 bytes need five steps of 0x1000,
    // although the free block at the end lacks only 16 bytes.
    uint32_t region_size = REGION;
    uint32_t resizes = 0;  // of the break
};

// When the last block is in use, growth first cuts it back to its rounded request and puts the new
// block right behind it. A request of 0x3fc0 in the fresh block of 0x3ff0 keeps 48 spare bytes.
// After growth it ends at 0x3fd0, and the next header stands there, not at 0x4000.
class AllocLayout : public UncheckedHeapTest, public ::testing::WithParamInterface<LayoutCase> { };

TEST_P(AllocLayout, Leaves)
{
    const LayoutCase& c = GetParam();
    // The free rest carries no size of its own, so its length follows from the region size given
    // here. A case that grows the region must therefore state the new size, or its last row would
    // come out too short.
    const std::vector<Block> want = layout(c.want, c.region_size);
    std::vector<void*> handles;
    ASSERT_TRUE(run_steps(c.steps, &handles));
    EXPECT_EQ(heap_table::blocks(), want);
    // This must stop the test, because the next line uses the number as an index into the expected
    // blocks.
    ASSERT_LT(c.returned, want.size());
    EXPECT_EQ(handles.back(), payload_at(want[c.returned].offset));
    EXPECT_EQ(mem::state().region_size, c.region_size);
    EXPECT_EQ(sim_break::current(), base() + c.region_size);
    // However many steps a growth takes, it is one request to the break: the case that grows by
    // five steps still expects a single resize.
    EXPECT_EQ(sim_break::calls().resize, c.resizes);
    expect_holds(handles);
}

// Payloads are multiples of 16, at least 64; a leftover of 80 or more (a
// header and the smallest payload) is split off as a free block of its own.
const LayoutCase LAYOUT_CASES[] = {
    { .name = "one_byte_splits_the_fresh_block", .steps = { alloc_step(1) }, .want = { used(64, 1), free_rest() } },
    { .name = "leftover_of_48_stays_with_the_block",
        .steps = { alloc_step(FRESH_PAYLOAD - 48) },
        .want = { used(FRESH_PAYLOAD, FRESH_PAYLOAD - 48) } },
    { .name = "leftover_of_64_is_not_split",
        .steps = { alloc_step(100), alloc_step(1), free_step(0), alloc_step(64) },
        .want = { used(128, 64), used(64, 1), free_rest() } },
    { .name = "leftover_of_80_is_split",
        .steps = { alloc_step(1), alloc_step(1), alloc_step(1), free_step(0), free_step(1), alloc_step(64) },
        .want = { used(64, 64), free_block(64), used(64, 1), free_rest() } },
    { .name = "first_fit_not_best_fit",
        .steps = { alloc_step(256), alloc_step(1), alloc_step(128), alloc_step(1), free_step(0), free_step(2),
            alloc_step(100) },
        .want = { used(128, 100), free_block(112), used(64, 1), free_block(128), used(64, 1), free_rest() } },
    { .name = "free_last_block_grows_by_five_steps",
        .steps = { alloc_step(FRESH_PAYLOAD + 1) },
        .want = { used(FRESH_PAYLOAD + 16, FRESH_PAYLOAD + 1), free_rest() },
        .region_size = REGION + 5 * STEP,
        .resizes = 1 },
    { .name = "in_use_last_block_gives_up_its_surplus",
        .steps = { alloc_step(FRESH_PAYLOAD - 48), alloc_step(1) },
        .want = { used(FRESH_PAYLOAD - 48, FRESH_PAYLOAD - 48), used(64, 1), free_rest() },
        .returned = 1,
        .region_size = REGION + STEP,
        .resizes = 1 },
    { .name = "surplus_of_one_header_is_cut",
        .steps = { alloc_step(1), alloc_step(1), alloc_step(0x3f40), alloc_step(1) },
        .want = { used(64, 1), used(64, 1), used(0x3f40, 0x3f40), used(64, 1), free_rest() },
        .returned = 3,
        .region_size = REGION + STEP,
        .resizes = 1 },
    // The fourth block ends exactly where the first region did.
    { .name = "exact_last_block_followed_at_old_end",
        .steps = { alloc_step(1), alloc_step(1), alloc_step(1), alloc_step(0x3f00), alloc_step(1) },
        .want = { used(64, 1), used(64, 1), used(64, 1), used(0x3f00, 0x3f00), used(64, 1), free_rest() },
        .returned = 4,
        .region_size = REGION + STEP,
        .resizes = 1 },
    { .name = "short_last_block_keeps_its_payload",
        .steps = { alloc_step(FRESH_PAYLOAD - 48), realloc_step(0, FRESH_PAYLOAD), alloc_step(1) },
        .want = { used(FRESH_PAYLOAD, FRESH_PAYLOAD), used(64, 1), free_rest() },
        .returned = 1,
        .region_size = REGION + STEP,
        .resizes = 1 },
    { .name = "largest_request_of_one_step",
        .steps = { alloc_step(FRESH_PAYLOAD - 48), alloc_step(0xfc0) },
        .want = { used(FRESH_PAYLOAD - 48, FRESH_PAYLOAD - 48), used(0xfc0, 0xfc0), free_rest() },
        .returned = 1,
        .region_size = REGION + STEP,
        .resizes = 1 },
    { .name = "smallest_request_of_two_steps",
        .steps = { alloc_step(FRESH_PAYLOAD - 48), alloc_step(0xfc1) },
        .want = { used(FRESH_PAYLOAD - 48, FRESH_PAYLOAD - 48), used(0x1000, 0xfc1), free_rest() },
        .returned = 1,
        .region_size = REGION + 2 * STEP,
        .resizes = 1 },
};

// Two cases mark the edges of the surplus cut. In surplus_of_one_header_is_cut the third block
// starts at 160 and needs 16208 bytes, which leaves 16 before 0x4000, and even those go to the
// next block. In short_last_block_keeps_its_payload the realloc to 0x3ff0 would round to 0x4000,
// more than the block holds, so there is no surplus to cut and the next block starts at 0x4000.
INSTANTIATE_TEST_SUITE_P(Heap, AllocLayout, ::testing::ValuesIn(LAYOUT_CASES), CaseName());

TEST_F(AllocTest, AllocZeroZeroesOnlyTheRequestedBytes)
{
    // The pattern is written through an earlier allocation of the same block. First fit hands that
    // block out again, and free leaves the payload bytes alone, so whatever alloc_zero does not
    // clear still reads 0xAB.
    void* old = must_alloc(64);
    memset(old, 0xAB, 64);
    ASSERT_TRUE(has_status(mem::free(old), OK));
    void* p = UNTOUCHED;
    ASSERT_TRUE(has_status(mem::alloc_zero(10, &p), OK));
    // The byte checks mean something only if the same block came back, so a different address ends
    // the test here.
    ASSERT_EQ(p, old);
    const uint8_t* bytes = static_cast<const uint8_t*>(p);
    for (uint32_t i = 0; i < 64; ++i)
        EXPECT_EQ(bytes[i], i < 10 ? 0x00 : 0xAB) << "byte " << i;
    EXPECT_EQ(heap_table::header_of(p)->requested_size, 10u);
    EXPECT_EQ(mem::state().blocks_in_use, 1u);
}

TEST_F(AllocTest, RefusedGrowthLatchesAndChangesNothingElse)
{
    for (bool by_limit : { false, true }) {
        SCOPED_TRACE(by_limit ? "the break's limit" : "one refusal");
        // Each round needs a new heap, because the latch set by the first round would make the
        // second fail with ERR_HEAP_CORRUPT before the break was asked.
        ASSERT_NO_FATAL_FAILURE(restart_with({ 100 }));
        const std::vector<Block> before = heap_table::blocks();
        if (by_limit)
            sim_break::set_limit(0x4fff);
        else
            sim_break::refuse_growth();
        void* q = UNTOUCHED;
        // The request needs 0x4010 bytes with its header, more than the whole region of 0x4000, so
        // it cannot be served without growth. The limit of 0x4fff is one byte too low for even a
        // single step of 0x1000.
        EXPECT_TRUE(has_status(mem::alloc(0x4000, &q), err::ERR_OUT_OF_MEMORY));
        EXPECT_EQ(q, UNTOUCHED);
        EXPECT_EQ(mem::state().damaged, 1);
        EXPECT_EQ(mem::state().region_size, REGION);
        EXPECT_EQ(mem::state().blocks_in_use, 1u);
        EXPECT_EQ(heap_table::blocks(), before);
        EXPECT_EQ(sim_break::current(), base() + REGION);
        // Free space that would serve the request is refused as well.
        EXPECT_TRUE(has_status(mem::alloc(1, &q), err::ERR_HEAP_CORRUPT));
        // The count is still 1 after the second alloc: the latch is tested before the heap is
        // walked or the break is asked again.
        EXPECT_EQ(sim_break::calls().resize, 1u);
    }
}

TEST_F(AllocTest, LargestAcceptedSizeAsksTheSystem)
{
    // Rounded up to 0x80000000 and added to the region, this size still fits 32 bits, so the
    // refusal comes from the break and the resize is counted. In the next test the sum does not
    // fit and the break is never asked.
    EXPECT_TRUE(has_status(mem::alloc(0x7FFFFFFF, nullptr), err::ERR_OUT_OF_MEMORY));
    EXPECT_EQ(sim_break::calls().resize, 1u);
    EXPECT_EQ(mem::state().damaged, 1);
    EXPECT_EQ(heap_table::blocks(), fresh());
}

// A region whose length would no longer fit 32 bits is a growth the system
// cannot give. The state is forged: no test break holds 4 GiB.
TEST_F(AllocTest, GrowthBeyondThirtyTwoBitsIsOutOfMemory)
{
    mem::HeapState& heap = const_cast<mem::HeapState&>(mem::state());
    const uint32_t real_size = heap.region_size;
    mem::BlockHeader* first = heap_table::header(0);
    heap.region_size = 0xFFFFF000u;
    // The first block is made an in-use block that fills the whole forged region, header included,
    // so the walk finds nothing free and has to grow. One step of 0x1000 on top of 0xFFFFF000 is
    // exactly 4 GiB, which 32 bits cannot hold.
    first->in_use = 1;
    first->requested_size = 1;
    first->payload_size = 0xFFFFF000u - 16;
    EXPECT_TRUE(has_status(mem::alloc(1, nullptr), err::ERR_OUT_OF_MEMORY));
    EXPECT_EQ(sim_break::calls().resize, 0u);
    EXPECT_EQ(heap.damaged, 1);
    EXPECT_EQ(heap.region_size, 0xFFFFF000u);
    // By its requested size of 1 the block has a huge surplus, yet its payload is unchanged: the
    // cut is made only once the growth is granted.
    EXPECT_EQ(first->payload_size, 0xFFFFF000u - 16);
    // The true length is put back before the test ends, so that nothing afterwards works with a
    // region of nearly 4 GiB. The latch stays set and the header stays forged.
    heap.region_size = real_size;
}

TEST_F(AllocTest, LatchedHeapRefusesEverythingButAZeroSizedAllocZero)
{
    void* p = must_alloc(1);
    sim_break::refuse_growth();
    ASSERT_TRUE(has_status(mem::alloc(0x4000, nullptr), err::ERR_OUT_OF_MEMORY));
    const std::vector<Block> before = heap_table::blocks();
    const CallCase cases[] = {
        { "alloc", [] { return mem::alloc(1, nullptr); }, err::ERR_HEAP_CORRUPT },
        { "alloc_before_size_test", [] { return mem::alloc(0, nullptr); }, err::ERR_HEAP_CORRUPT },
        { "alloc_zero", [] { return mem::alloc_zero(1, nullptr); }, err::ERR_HEAP_CORRUPT },
        { "alloc_zero_of_0", [] { return mem::alloc_zero(0, nullptr); }, err::ERR_ZERO_SIZE },
        { "free", [p] { return mem::free(p); }, err::ERR_HEAP_CORRUPT },
        { "realloc_before_size_test", [p] { return mem::realloc(p, 0, nullptr); }, err::ERR_HEAP_CORRUPT },
        { "realloc", [p] { return mem::realloc(p, 2, nullptr); }, err::ERR_HEAP_CORRUPT },
        { "check", [] { return mem::check(); }, err::ERR_HEAP_CORRUPT },
    };
    // One latched heap serves every case, since no call may change a block, the count or the
    // latch. Even the free of a valid pointer is refused, so the block stays counted as in use.
    for (const CallCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(has_status(c.call(), c.want));
        EXPECT_EQ(heap_table::blocks(), before);
        EXPECT_EQ(mem::state().blocks_in_use, 1u);
        EXPECT_EQ(mem::state().damaged, 1);
    }
}

// Damage met by the walk or in the chosen block. The heap is a block of 1
// byte at 0, one of 256 at 80 and the free rest at 352; the request of 512
// bytes walks all three.
struct WalkDamage {
    const char* name;
    // The damage is a function because it can be done only after the heap has been rebuilt for its
    // case.
    std::function<void()> damage;
    uint32_t size;
};

TEST_F(AllocTest, DamageMetByTheWalkLatchesBeforeAnythingChanges)
{
    // The wrapping case shows why the end of a block must not be computed in plain 32 bits: 80 +
    // 16 + 0xFFFFFFF0 wraps round to 80, so the walk would arrive at the same block again and
    // never end.
    const WalkDamage cases[] = {
        { "magic", [] { heap_table::header(80)->magic[1] = 'X'; }, 512 },
        { "in_use_above_1", [] { heap_table::header(80)->in_use = 2; }, 512 },
        { "is_last_above_1", [] { heap_table::header(80)->is_last = 2; }, 512 },
        { "payload_past_the_region", [] { heap_table::header(80)->payload_size = REGION; }, 512 },
        { "payload_wrapping_32_bits", [] { heap_table::header(80)->payload_size = 0xFFFFFFF0u; }, 512 },
        { "free_block_past_the_region", [] { heap_table::header(352)->payload_size = REGION; }, 512 },
        { "chosen_block_is_last_above_1", [] { heap_table::header(352)->is_last = 2; }, 512 },
        { "block_after_the_chosen_one_outside",
            [] {
                // The block at 80 becomes free and reaches exactly to the end of the region, but
                // it is not marked last. A request of 64 fits it and leaves a leftover, and the
                // block that should follow would start outside the region.
                heap_table::header(80)->in_use = 0;
                heap_table::header(80)->payload_size = REGION - 80 - HEADER;
            },
            64 },
    };
    for (const WalkDamage& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(restart_with({ 1, 256 }));
        c.damage();
        // The snapshot is taken after the damage, so the comparison below shows that the failed
        // alloc neither repaired the heap nor harmed it further.
        const std::vector<Block> before = heap_table::blocks();
        void* p = UNTOUCHED;
        EXPECT_TRUE(has_status(mem::alloc(c.size, &p), err::ERR_HEAP_CORRUPT));
        EXPECT_EQ(p, UNTOUCHED);
        EXPECT_EQ(mem::state().damaged, 1);
        EXPECT_EQ(mem::state().blocks_in_use, 2u);
        EXPECT_EQ(heap_table::blocks(), before);
        // Damage must not be mistaken for a full heap, so the break is not asked to grow.
        EXPECT_EQ(sim_break::calls().resize, 0u);
    }
}

// Only a chosen block that leaves a leftover has its last mark looked at: one
// that fits exactly is taken as it is. The chosen block is a free one of 256
// between two in use, with a bad mark.
TEST_F(AllocTest, OnlyALeftoverReadsTheChosenBlocksLastMark)
{
    const struct {
        uint32_t size;
        err::ErrorCode code;
    } cases[] = { { 256, OK }, { 192, err::ERR_HEAP_CORRUPT } };
    // The request of 192 leaves 64 bytes, too few for a split at 80, and yet the mark is read: any
    // leftover is enough. The request of 256 leaves none, so the bad mark goes unnoticed and the
    // heap is not latched.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        ASSERT_NO_FATAL_FAILURE(restart_with({ 1, 256, 1 }));
        // The blocks on both sides are in use, so the freed block merges with neither and keeps
        // its payload of exactly 256.
        ASSERT_TRUE(has_status(mem::free(payload_at(80)), OK));
        heap_table::header(80)->is_last = 2;
        void* p = UNTOUCHED;
        EXPECT_TRUE(has_status(mem::alloc(c.size, &p), c.code));
        EXPECT_EQ(p, c.code == OK ? payload_at(80) : UNTOUCHED);
        EXPECT_EQ(mem::state().damaged, c.code == OK ? 0 : 1);
    }
}

}  // namespace
}  // namespace heap_test
