// A seeded random walk of allocations, zeroed allocations, resizes and
// releases, with the heap compared to a plain model after every step: every
// live block keeps its bytes up to its requested size, live blocks never
// overlap, the headers tile the region, the count is right and no two free
// blocks are neighbours. Stale pointers are thrown in and must be refused.

#include <string.h>

#include <algorithm>
#include <random>

#include "heap_test.h"

namespace heap_test {
namespace {

// A prime below 256, so the pattern's bytes within one period all differ and a copy displaced by a
// block or growth step shows up: 4096 % 251 is 80, not 0.
constexpr uint32_t PHASES = 251;
// Larger than the first region of 16384 bytes, so a single request can force growth.
constexpr uint32_t MAX_SIZE = 20000;
constexpr uint32_t STEPS = 12000;
// At this many live blocks, draws meant for allocation fall through to the resize branch.
constexpr size_t MAX_LIVE = 300;

struct Live {
    uint8_t* pointer;
    uint32_t size;
    uint32_t phase;  // byte i of the block is PATTERN[phase + i]
};

class HeapModel : public UncheckedHeapTest, public ::testing::WithParamInterface<uint32_t> {
protected:
    void SetUp() override
    {
        UncheckedHeapTest::SetUp();
        // The furthest byte needed is that of phase 250 in a block of 20000, at index 20249, so no
        // access has to wrap.
        pattern_.resize(PHASES + MAX_SIZE);
        for (size_t i = 0; i < pattern_.size(); ++i)
            pattern_[i] = static_cast<uint8_t>(i % PHASES);
    }

    // Draws 1 to 128 in 70 of 100 cases, 129 to 2048 in 25 and 2049 to 20000 in 5. It never
    // returns 0, which the heap refuses.
    uint32_t random_size()
    {
        uint32_t kind = rng_() % 100;
        if (kind < 70)
            return 1 + rng_() % 128;
        if (kind < 95)
            return 129 + rng_() % 1920;
        return 2049 + rng_() % (MAX_SIZE - 2048);
    }

    // Writes from byte `from` up to the requested size. `from` must not exceed b.size, or the
    // unsigned length would wrap.
    void write_pattern(const Live& b, uint32_t from)
    {
        memcpy(b.pointer + from, &pattern_[b.phase + from], b.size - from);
    }
    bool holds_pattern(const Live& b) const { return memcmp(b.pointer, &pattern_[b.phase], b.size) == 0; }
    bool is_live(const void* p) const
    {
        return std::any_of(live_.begin(), live_.end(), [p](const Live& b) { return b.pointer == p; });
    }

    // Wraps step_once so that growth is noticed whichever branch caused it, a new block or a move.
    void step()
    {
        const uint32_t region_before = mem::state().region_size;
        step_once();
        if (mem::state().region_size > region_before)
            ++seen_.growths;
    }

    void step_once()
    {
        // Out of 100 draws, 40 allocate, 25 resize, 30 release and 5 try a stale pointer. With
        // nothing live each draw allocates, and with no stale pointer on hand the last 5 release
        // instead.
        const uint32_t op = rng_() % 100;
        if (live_.empty() || (op < 40 && live_.size() < MAX_LIVE)) {
            const bool zeroed = op % 3 == 0;
            Live b = { nullptr, random_size(), next_phase_++ % PHASES };
            void* p = UNTOUCHED;
            ASSERT_TRUE(has_status(zeroed ? mem::alloc_zero(b.size, &p) : mem::alloc(b.size, &p), OK)) << b.size;
            b.pointer = static_cast<uint8_t*>(p);
            // Has to come before write_pattern, which overwrites the zeros.
            if (zeroed) {
                ASSERT_TRUE(std::all_of(b.pointer, b.pointer + b.size, [](uint8_t x) { return x == 0; }));
            }
            write_pattern(b, 0);
            live_.push_back(b);
        } else if (op < 65) {
            Live& b = live_[rng_() % live_.size()];
            const uint32_t old_size = b.size;
            // Read before the resize, which may change this header or release the block. Only
            // growth beyond this payload with the pointer unchanged counts as grown in place.
            const uint32_t old_payload = heap_table::header_of(b.pointer)->payload_size;
            const uint32_t new_size = random_size();
            void* p = UNTOUCHED;
            ASSERT_TRUE(has_status(mem::realloc(b.pointer, new_size, &p), OK)) << old_size << " to " << new_size;
            if (p != b.pointer) {
                freed_.push_back(b.pointer);
                ++seen_.moves;
            } else if (new_size > old_payload) {
                ++seen_.grown_in_place;
            }
            b.pointer = static_cast<uint8_t*>(p);
            // Only the bytes common to both sizes can be checked yet. Going from 50 to 200, the
            // first 50 are compared, then the size becomes 200 and the other 150 are written.
            b.size = std::min(old_size, new_size);
            ASSERT_TRUE(holds_pattern(b)) << "resize from " << old_size << " to " << new_size;
            b.size = new_size;
            if (new_size > old_size)
                write_pattern(b, old_size);
        } else if (op < 95 || freed_.empty()) {
            const size_t i = rng_() % live_.size();
            ASSERT_TRUE(has_status(mem::free(live_[i].pointer), OK));
            freed_.push_back(live_[i].pointer);
            // The last entry fills the gap, so the order of live_ says nothing about addresses.
            // The pointer must be saved in freed_ before this overwrites it.
            live_[i] = live_.back();
            live_.pop_back();
        } else {
            void* stale = freed_[rng_() % freed_.size()];
            // A later allocation may have been given the same address, and releasing it would then
            // succeed and take a live block from the model.
            if (!is_live(stale)) {
                ASSERT_TRUE(has_status(mem::free(stale), err::ERR_INVALID_POINTER));
                ++seen_.stale_refused;
            }
        }
        // A step adds at most one pointer, so dropping the oldest one is enough to hold the list
        // at 64.
        if (freed_.size() > 64)
            freed_.erase(freed_.begin());
    }

    void compare_with_model()
    {
        ASSERT_TRUE(has_status(mem::check(), OK));
        ASSERT_EQ(mem::state().damaged, 0);
        ASSERT_EQ(mem::state().blocks_in_use, live_.size());
        const std::vector<Block> table = heap_table::blocks();
        ASSERT_FALSE(table.empty());
        // The last block must end exactly where the region does, also after growth.
        ASSERT_EQ(table.back().offset + 16 + table.back().payload_size, mem::state().region_size);
        std::vector<Live> by_address = live_;
        std::sort(
            by_address.begin(), by_address.end(), [](const Live& a, const Live& b) { return a.pointer < b.pointer; });
        size_t next_live = 0;
        for (size_t i = 0; i < table.size(); ++i) {
            const Block& row = table[i];
            if (i > 0) {
                ASSERT_FALSE(row.in_use == FREE && table[i - 1].in_use == FREE) << "free neighbours at " << row.offset;
            }
            if (row.in_use == FREE)
                continue;
            // Blocks in use and live blocks pair off in address order.
            ASSERT_LT(next_live, by_address.size()) << "block in use at " << row.offset << " that nobody holds";
            const Live& b = by_address[next_live++];
            ASSERT_EQ(b.pointer, payload_at(row.offset));
            ASSERT_EQ(row.requested_size, b.size);
            ASSERT_GE(row.payload_size, b.size);
        }
        // Finds live blocks that have no header in the table, which the loop above cannot notice.
        ASSERT_EQ(next_live, by_address.size());
        // Written as i + 1 < size() because size() - 1 would wrap when nothing is live, as in the
        // final call.
        for (size_t i = 0; i + 1 < by_address.size(); ++i)
            ASSERT_LE(by_address[i].pointer + by_address[i].size, by_address[i + 1].pointer);
        for (const Live& b : live_)
            ASSERT_TRUE(holds_pattern(b)) << "block at " << static_cast<void*>(b.pointer);
    }

    // The generator's sequence is fixed by the standard, and sizes come from plain remainders, so
    // a seed gives the same draws with each library.
    std::mt19937 rng_ { GetParam() };
    std::vector<uint8_t> pattern_;
    std::vector<Live> live_;
    std::vector<void*> freed_;
    uint32_t next_phase_ = 0;
    // What the walk went through, so that a run that never reaches a path
    // shows up as a failure rather than as a pass.
    struct {
        uint32_t moves = 0, grown_in_place = 0, growths = 0, stale_refused = 0;
    } seen_;
};

TEST_P(HeapModel, MatchesTheModelAfterEveryStep)
{
    for (uint32_t i = 0; i < STEPS; ++i) {
        SCOPED_TRACE("step " + std::to_string(i));
        // A failed ASSERT only leaves the helper it is in, so without this wrapper the walk would
        // go on with a broken model.
        ASSERT_NO_FATAL_FAILURE(step());
        ASSERT_NO_FATAL_FAILURE(compare_with_model());
    }
    EXPECT_GT(seen_.moves, 0u);
    EXPECT_GT(seen_.grown_in_place, 0u);
    EXPECT_GT(seen_.growths, 0u);
    EXPECT_GT(seen_.stale_refused, 0u);
    RecordProperty("moves", static_cast<int>(seen_.moves));
    RecordProperty("grown_in_place", static_cast<int>(seen_.grown_in_place));
    RecordProperty("growths", static_cast<int>(seen_.growths));
    while (!live_.empty()) {
        ASSERT_TRUE(has_status(mem::free(live_.back().pointer), OK));
        live_.pop_back();
    }
    ASSERT_NO_FATAL_FAILURE(compare_with_model());
    // With everything released, merging must have left one free block over the region, however far
    // it grew.
    EXPECT_EQ(heap_table::blocks().size(), 1u);
    EXPECT_TRUE(has_status(mem::uninit(), OK));
    EXPECT_EQ(sim_break::current(), sim_break::arena_start());
}

// The seed is part of the test's name, in decimal (0xC0FFEE becomes seed_12648430), so a failing
// walk can be run again by itself.
INSTANTIATE_TEST_SUITE_P(Heap, HeapModel, ::testing::Values(1u, 2024u, 0xC0FFEEu),
    [](const ::testing::TestParamInfo<uint32_t>& seed) { return "seed_" + std::to_string(seed.param); });

}  // namespace
}  // namespace heap_test
