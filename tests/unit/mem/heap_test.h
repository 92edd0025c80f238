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

// An out-parameter value that no operation writes.
inline void* const UNTOUCHED = reinterpret_cast<void*>(uintptr_t(0x5A5A5A50));

inline uintptr_t base() { return reinterpret_cast<uintptr_t>(mem::state().region_base); }
inline void* payload_at(uint32_t header_offset) { return reinterpret_cast<void*>(base() + header_offset + 16); }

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

// Every test starts on a running heap at the start of a fresh simulated break
// and leaves the heap stopped and the break back at its start. The heap's own
// tests pin shutdown case by case and end with blocks in use or damage on
// purpose, so tear-down does not check it.
class HeapTest : public ::HeapTest {
protected:
    HeapTest() { check_shutdown_ = false; }

    void* must_alloc(uint32_t size)
    {
        void* p = nullptr;
        EXPECT_TRUE(has_status(mem::alloc(size, &p), OK)) << "alloc of " << size;
        return p;
    }
};

// The same, with the heap stopped.
class StoppedHeapTest : public HeapTest {
protected:
    void SetUp() override
    {
        (void)mem::uninit();
        sim_break::reset();
    }
};

}  // namespace heap_test
