// Resizing: within the payload, in place into the free block after it with
// the surplus cut off again, and moves that carry the requested bytes only.

#include <string.h>

#include <functional>

#include "heap_test.h"

namespace heap_test {
namespace {

using ReallocTest = UncheckedHeapTest;

struct ResizeCase {
    const char* name;
    std::vector<Step> steps;  // the last one is the resize
    bool same_pointer;
    std::vector<Row> want;
    uint32_t region_size = REGION;
};

class ReallocLayout : public UncheckedHeapTest, public ::testing::WithParamInterface<ResizeCase> { };

// Before the resize, the resized block is filled with a pattern up to its
// requested size; afterwards those bytes must still be there.
TEST_P(ReallocLayout, Leaves)
{
    const ResizeCase& c = GetParam();
    std::vector<Step> setup(c.steps.begin(), c.steps.end() - 1);
    std::vector<void*> handles;
    ASSERT_TRUE(run_steps(setup, &handles));
    const uint32_t resized = c.steps.back().handle;
    void* old = handles.at(resized);
    const uint32_t kept = heap_table::header_of(old)->requested_size;
    std::vector<uint8_t> pattern(kept);
    for (uint32_t i = 0; i < kept; ++i)
        pattern[i] = static_cast<uint8_t>(i * 7 + 3);
    memcpy(old, pattern.data(), kept);

    ASSERT_TRUE(run_steps({ c.steps.back() }, &handles));
    EXPECT_EQ(handles[resized] == old, c.same_pointer);
    const uint32_t carried = std::min(kept, c.steps.back().size);
    EXPECT_EQ(memcmp(handles[resized], pattern.data(), carried), 0);
    EXPECT_EQ(heap_table::blocks(), layout(c.want, c.region_size));
    EXPECT_EQ(mem::state().region_size, c.region_size);
    expect_holds(handles);
}

// A 1-byte block A at 0, four 1-byte blocks from 80 and one at 400 (F): with
// the four freed, A is followed by a free block of 304, 384 bytes together.
const std::vector<Step> A_BEFORE_FREE_304 = { alloc_step(1), alloc_step(1), alloc_step(1), alloc_step(1), alloc_step(1),
    alloc_step(1), free_step(1), free_step(2), free_step(3), free_step(4) };

std::vector<Step> then(std::vector<Step> steps, Step last)
{
    steps.push_back(last);
    return steps;
}

const ResizeCase RESIZE_CASES[] = {
    { "to_payload_size_sets_only_requested", { alloc_step(1), realloc_step(0, 64) }, true,
        { used(64, 64), free_rest() } },
    { "shrinking_keeps_the_payload", { alloc_step(200), realloc_step(0, 1) }, true, { used(256, 1), free_rest() } },
    { "into_the_free_rest_surplus_cut_again", { alloc_step(1), realloc_step(0, 65) }, true,
        { used(128, 65), free_rest() } },
    { "absorbs_the_whole_next_block", then(A_BEFORE_FREE_304, realloc_step(0, 384)), true,
        { used(384, 384), used(64, 1), free_rest() } },
    { "surplus_of_48_stays", then(A_BEFORE_FREE_304, realloc_step(0, 300)), true,
        { used(384, 300), used(64, 1), free_rest() } },
    { "surplus_of_112_is_split_off", then(A_BEFORE_FREE_304, realloc_step(0, 200)), true,
        { used(256, 200), free_block(112), used(64, 1), free_rest() } },
    { "one_unit_beyond_the_next_block_moves", then(A_BEFORE_FREE_304, realloc_step(0, 385)), false,
        { free_block(384), used(64, 1), used(448, 385), free_rest() } },
    { "next_block_in_use_moves", { alloc_step(10), alloc_step(1), realloc_step(0, 65) }, false,
        { free_block(64), used(64, 1), used(128, 65), free_rest() } },
    { "free_block_before_is_never_used",
        { alloc_step(1), alloc_step(50), alloc_step(1), free_step(0), realloc_step(1, 100) }, false,
        { free_block(144), used(64, 1), used(128, 100), free_rest() } },
    // The moved block needs five steps more; the free one left behind is not the last.
    { "last_block_always_moves", { alloc_step(FRESH_PAYLOAD - 48), realloc_step(0, FRESH_PAYLOAD + 1) }, false,
        { free_block(FRESH_PAYLOAD - 48), used(FRESH_PAYLOAD + 16, FRESH_PAYLOAD + 1), free_rest() },
        REGION + 5 * STEP },
};

INSTANTIATE_TEST_SUITE_P(Heap, ReallocLayout, ::testing::ValuesIn(RESIZE_CASES), CaseName());

TEST_F(ReallocTest, MoveCarriesTheRequestedBytesNotTheWholePayload)
{
    void* old = must_alloc(10);
    ASSERT_NE(must_alloc(1), nullptr);
    memset(old, 0xAB, 64);
    // The free rest, where the moved block lands, holds a mark of its own.
    memset(payload_at(160), 0xCD, FRESH_PAYLOAD - 160);
    void* moved = UNTOUCHED;
    ASSERT_TRUE(has_status(mem::realloc(old, 100, &moved), OK));
    ASSERT_EQ(moved, payload_at(160));
    const uint8_t* bytes = static_cast<const uint8_t*>(moved);
    for (uint32_t i = 0; i < 128; ++i)
        EXPECT_EQ(bytes[i], i < 10 ? 0xAB : 0xCD) << "byte " << i;
    EXPECT_EQ(heap_table::header_of(moved)->requested_size, 100u);
    EXPECT_TRUE(has_status(mem::free(old), err::ERR_INVALID_POINTER));
}

TEST_F(ReallocTest, ArgumentsAreTestedInOrderBeforeAnyEffect)
{
    void* p = must_alloc(10);
    const std::vector<Block> before = heap_table::blocks();
    struct Case {
        const char* name;
        void* pointer;
        uint32_t size;
        err::ErrorCode want;
    };
    const Case cases[] = {
        { "zero_size_before_the_pointer", nullptr, 0, err::ERR_ZERO_SIZE },
        { "two_to_the_31_before_the_pointer", nullptr, 0x80000000u, err::ERR_OUT_OF_RANGE },
        { "largest_32_bit", p, 0xFFFFFFFFu, err::ERR_OUT_OF_RANGE },
        { "zero_size", p, 0, err::ERR_ZERO_SIZE },
        { "pointer_last", nullptr, 1, err::ERR_INVALID_POINTER },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        void* out = UNTOUCHED;
        EXPECT_TRUE(has_status(mem::realloc(c.pointer, c.size, &out), c.want));
        EXPECT_EQ(out, UNTOUCHED);
        EXPECT_EQ(heap_table::blocks(), before);
        EXPECT_EQ(mem::state().damaged, 0);
    }
}

TEST_F(ReallocTest, RefusedMoveLeavesTheOldBlockAsItWas)
{
    void* p = must_alloc(FRESH_PAYLOAD - 48);
    memset(p, 0x5C, FRESH_PAYLOAD - 48);
    const std::vector<Block> before = heap_table::blocks();
    sim_break::refuse_growth();
    void* out = UNTOUCHED;
    EXPECT_TRUE(has_status(mem::realloc(p, FRESH_PAYLOAD + 1, &out), err::ERR_OUT_OF_MEMORY));
    EXPECT_EQ(out, UNTOUCHED);
    EXPECT_EQ(heap_table::blocks(), before);
    EXPECT_EQ(mem::state().damaged, 1);
    EXPECT_EQ(mem::state().blocks_in_use, 1u);
    const uint8_t* bytes = static_cast<const uint8_t*>(p);
    for (uint32_t i = 0; i < FRESH_PAYLOAD - 48; ++i)
        ASSERT_EQ(bytes[i], 0x5C) << "byte " << i;
}

mem::BlockHeader* at(uint32_t offset) { return heap_table::header(offset); }

// Damage met by a resize beyond the payload. The heap holds blocks of 1 byte
// at 0 (A), 80 (B) and 160 (C) and the free rest at 240; B grows to 200 bytes
// after `prepare` ran.
struct DamageCase {
    const char* name;
    std::function<void()> prepare;
};

TEST_F(ReallocTest, DamageMetByAResizeLatchesTheHeap)
{
    const DamageCase cases[] = {
        { "own_in_use_above_1", [] { at(80)->in_use = 2; } },
        { "own_is_last_above_1", [] { at(80)->is_last = 2; } },
        { "next_magic", [] { at(160)->magic[0] = 0; } },
        { "next_prev_not_back", [] { mem::set_prev(at(160), at(0)); } },
        { "next_in_use_above_1", [] { at(160)->in_use = 2; } },
        { "next_payload_past_the_region",
            [] {
                ASSERT_TRUE(has_status(mem::free(payload_at(160)), OK));
                at(160)->payload_size = 0xFFFFFF00u;
            } },
        { "absorbed_is_last_above_1",
            [] {
                ASSERT_TRUE(has_status(mem::free(payload_at(160)), OK));
                at(160)->is_last = 2;
            } },
        { "requested_beyond_the_payload_of_a_moving_block", [] { at(80)->requested_size = 0x1000; } },
    };
    for (const DamageCase& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(restart_with({ 1, 1, 1 }));
        c.prepare();
        const uint32_t in_use = mem::state().blocks_in_use;
        void* out = UNTOUCHED;
        EXPECT_TRUE(has_status(mem::realloc(payload_at(80), 200, &out), err::ERR_HEAP_CORRUPT));
        EXPECT_EQ(out, UNTOUCHED);
        EXPECT_EQ(mem::state().damaged, 1);
        EXPECT_EQ(mem::state().blocks_in_use, in_use);
        EXPECT_TRUE(has_status(mem::alloc(1, nullptr), err::ERR_HEAP_CORRUPT));
    }
}

// The move's release meets the damage (a prev link that leads out of the
// region, which neither the resize nor the walk looks at): the new block stays
// allocated and the heap is latched.
TEST_F(ReallocTest, FailedReleaseAfterTheMoveKeepsTheNewBlock)
{
    for (int i = 0; i < 3; ++i)
        ASSERT_NE(must_alloc(1), nullptr);
    mem::set_prev(at(80), reinterpret_cast<mem::BlockHeader*>(base() - 64));
    void* out = UNTOUCHED;
    EXPECT_TRUE(has_status(mem::realloc(payload_at(80), 200, &out), err::ERR_HEAP_CORRUPT));
    EXPECT_EQ(out, UNTOUCHED);
    EXPECT_EQ(mem::state().damaged, 1);
    EXPECT_EQ(mem::state().blocks_in_use, 4u);
    EXPECT_EQ(at(240)->in_use, 1);
    EXPECT_EQ(at(240)->requested_size, 200u);
}

}  // namespace
}  // namespace heap_test
