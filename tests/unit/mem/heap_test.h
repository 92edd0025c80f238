#pragma once
// Shared pieces of the heap suites: a fixture that gives every test a fresh
// heap on a fresh simulated break, status assertions that show the error
// text, and a tiny script of allocations, releases and resizes for the layout
// tables.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/mem/mem.h"
#include "support/heap_table.h"
#include "support/sim_break.h"

namespace heap_test {

using heap_table::Block;
using heap_table::FREE;
using heap_table::IN_USE;
using heap_table::LAST;
using heap_table::NO_PREV;
using heap_table::NOT_LAST;

inline std::string describe(Status s)
{
    if (!s.ok)
        return "fails with " + std::to_string(s.code) + " (" + err::text(s.code) + ")";
    return s.end ? "succeeds with the end mark" : s.not_found ? "succeeds with the not-found mark" : "succeeds";
}

// A plain success: no end mark, no not-found mark.
inline ::testing::AssertionResult succeeds(Status s)
{
    if (s.ok && !s.end && !s.not_found)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << describe(s);
}

inline ::testing::AssertionResult fails_with(Status s, err::ErrorCode code)
{
    if (!s.ok && s.code == code)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << describe(s) << ", want failure " << code << " (" << err::text(code) << ")";
}

// An out-parameter value that no operation writes.
inline void* const UNTOUCHED = reinterpret_cast<void*>(uintptr_t(0x5A5A5A50));

inline uintptr_t base() { return reinterpret_cast<uintptr_t>(mem::state().region_base); }
inline void* payload_at(uint32_t header_offset) { return reinterpret_cast<void*>(base() + header_offset + 16); }

// Names a parameterised case after its `name` field.
struct CaseName {
    template <typename Param>
    std::string operator()(const ::testing::TestParamInfo<Param>& param) const
    {
        return param.param.name;
    }
};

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
        if (!succeeds(st)) {
            ADD_FAILURE() << describe(st);
            return false;
        }
    }
    return true;
}

// Every test starts on a running heap at the start of a fresh simulated break
// and leaves the heap stopped and the break back at its start.
class HeapTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        (void)mem::uninit();
        sim_break::reset();
        ASSERT_TRUE(succeeds(mem::init()));
    }
    void TearDown() override
    {
        (void)mem::uninit();
        sim_break::reset();
    }

    void* must_alloc(uint32_t size)
    {
        void* p = nullptr;
        EXPECT_TRUE(succeeds(mem::alloc(size, &p))) << "alloc of " << size;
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
