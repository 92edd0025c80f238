#pragma once
// Shared pieces of the heap suites: the heap fixture without its shutdown
// check, and a tiny script of allocations, releases and resizes for the
// layout tables.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/mem/mem.h"
#include "support/heap_fixture.h"
#include "support/heap_table.h"
#include "support/sim_break.h"

namespace heap_test {

using ::PrintTo;
using heap_table::Block;
using heap_table::FREE;
using heap_table::IN_USE;
using heap_table::LAST;
using heap_table::NO_PREV;
using heap_table::NOT_LAST;

// The stated sizes the layout tables are made of: a block header of 16 bytes,
// a first region of 16384 bytes that is one free block when the heap starts,
// and growth in steps of 4096 bytes.
constexpr uint32_t HEADER = 16;
constexpr uint32_t REGION = 0x4000;
constexpr uint32_t FRESH_PAYLOAD = REGION - HEADER;
constexpr uint32_t STEP = 0x1000;

// A block of a layout table by what it holds. Where its header lies, the
// block it names as the one before it and its last mark follow from the
// order of the rows, as they do in a sound heap: the first header at the
// region's start, each next one right behind the payload before it, and the
// last row the block marked last.
struct Row {
    uint8_t in_use;
    uint32_t payload_size;
    uint32_t requested_size;
    bool to_the_end;  // a free block whose payload runs to the region's end
};
inline Row used(uint32_t payload_size, uint32_t requested_size)
{
    return { IN_USE, payload_size, requested_size, false };
}
inline Row free_block(uint32_t payload_size) { return { FREE, payload_size, 0, false }; }
inline Row free_rest() { return { FREE, 0, 0, true }; }

// The blocks of a heap whose region of `region_size` bytes holds the rows.
inline std::vector<Block> layout(const std::vector<Row>& rows, uint32_t region_size = REGION)
{
    std::vector<Block> table;
    uint32_t offset = 0;
    for (const Row& row : rows) {
        const uint32_t payload = row.to_the_end ? region_size - offset - HEADER : row.payload_size;
        const uint32_t prev = table.empty() ? NO_PREV : table.back().offset;
        const uint8_t is_last = table.size() + 1 == rows.size() ? LAST : NOT_LAST;
        table.push_back({ offset, row.in_use, is_last, payload, prev, row.requested_size });
        offset += HEADER + payload;
    }
    EXPECT_EQ(offset, region_size) << "the table's rows do not fill the region";
    return table;
}

// The fresh heap: one free block over the whole region.
inline std::vector<Block> fresh() { return layout({ free_rest() }); }

// An out-parameter value that no operation writes.
inline void* const UNTOUCHED = reinterpret_cast<void*>(uintptr_t(0x5A5A5A50));

inline uintptr_t base() { return reinterpret_cast<uintptr_t>(mem::state().region_base); }
inline void* payload_at(uint32_t header_offset) { return reinterpret_cast<void*>(base() + header_offset + HEADER); }

// One step of a layout script. Allocations append a handle; a resize replaces
// its handle with the pointer it returns; a release clears it.
struct Step {
    enum Kind { ALLOCATE, RELEASE, RESIZE } kind;
    uint32_t handle;
    uint32_t size;
};
inline Step alloc_step(uint32_t size) { return { Step::ALLOCATE, 0, size }; }
inline Step free_step(uint32_t handle) { return { Step::RELEASE, handle, 0 }; }
inline Step realloc_step(uint32_t handle, uint32_t size) { return { Step::RESIZE, handle, size }; }

// Runs the steps, each of which must succeed; false after the first failure.
inline bool run_steps(const std::vector<Step>& steps, std::vector<void*>* handles)
{
    for (size_t i = 0; i < steps.size(); ++i) {
        const Step& step = steps[i];
        SCOPED_TRACE("step " + std::to_string(i));
        Status st = err::success();
        if (step.kind == Step::ALLOCATE) {
            void* p = nullptr;
            st = mem::alloc(step.size, &p);
            handles->push_back(p);
        } else if (step.kind == Step::RELEASE) {
            st = mem::free(handles->at(step.handle));
            handles->at(step.handle) = nullptr;
        } else {
            st = mem::realloc(handles->at(step.handle), step.size, &handles->at(step.handle));
        }
        if (!has_status(st, OK)) {
            ADD_FAILURE() << describe(st);
            return false;
        }
    }
    return true;
}

// After a script: the heap counts as in use exactly the blocks whose handles
// the script still holds, and its walk finds nothing wrong.
inline void expect_holds(const std::vector<void*>& handles)
{
    uint32_t held = 0;
    for (void* p : handles)
        held += p != nullptr;
    EXPECT_EQ(mem::state().blocks_in_use, held);
    EXPECT_TRUE(has_status(mem::check(), OK));
}

// Every test starts on a running heap at the start of a fresh simulated break
// and leaves the heap stopped and the break back at its start. The heap's own
// tests pin shutdown case by case and end with blocks in use or damage on
// purpose, so tear-down does not check it.
class UncheckedHeapTest : public HeapTest {
protected:
    UncheckedHeapTest() { check_shutdown_ = false; }

    void* must_alloc(uint32_t size)
    {
        void* p = nullptr;
        EXPECT_TRUE(has_status(mem::alloc(size, &p), OK)) << "alloc of " << size;
        return p;
    }

    // A fresh heap holding blocks of the given sizes, one after another from
    // the region's start, for the next case of a table; the heap before it is
    // dropped unchecked.
    void restart_with(std::initializer_list<uint32_t> sizes)
    {
        TearDown();
        SetUp();
        for (uint32_t size : sizes)
            ASSERT_NE(must_alloc(size), nullptr);
    }
};

// The same, with the heap stopped.
class StoppedHeapTest : public UncheckedHeapTest {
protected:
    void SetUp() override
    {
        (void)mem::uninit();
        sim_break::reset();
    }
};

}  // namespace heap_test
