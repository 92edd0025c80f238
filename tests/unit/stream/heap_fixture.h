#pragma once
// Every stream suite runs the heap on the simulated break, started fresh for
// each test; the heap's leak check at the end proves that the test's streams
// gave back every block they took.

#include <gtest/gtest.h>

#include <string>

#include "runtime/mem/mem.h"
#include "support/sim_break.h"

class HeapTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        sim_break::reset();
        ASSERT_TRUE(mem::init().ok);
    }

    void TearDown() override
    {
        Status st = mem::uninit();
        EXPECT_TRUE(st.ok) << "heap shutdown: " << err::text(st.code);
    }

    static uint32_t blocks() { return mem::state().blocks_in_use; }

    // The size last asked for a heap block: its header lies just before it.
    static uint32_t requested_size(const void* payload)
    {
        return reinterpret_cast<const mem::BlockHeader*>(static_cast<const uint8_t*>(payload) - mem::HEADER_SIZE)
            ->requested_size;
    }
};

// Names a parameterised case after the `name` of its table line.
struct CaseName {
    template <typename Case>
    std::string operator()(const ::testing::TestParamInfo<Case>& line) const
    {
        return line.param.name;
    }
};

// The code column of a table: success instead of an error code.
constexpr err::ErrorCode OK = UINTPTR_MAX;

// A status as text, so that a failed expectation shows the code by name.
inline std::string describe(Status st)
{
    if (!st.ok)
        return std::string("fail: ") + err::text(st.code);
    return st.end ? "ok, end" : "ok";
}

// Success with exactly the given end mark, or failure with exactly `code`.
inline ::testing::AssertionResult has_status(Status st, err::ErrorCode code, bool end = false)
{
    bool match = code == OK ? st.ok && st.end == end : !st.ok && st.code == code;
    if (match)
        return ::testing::AssertionSuccess();
    std::string want = code == OK ? (end ? "ok, end" : "ok") : std::string("fail: ") + err::text(code);
    return ::testing::AssertionFailure() << "got " << describe(st) << ", want " << want;
}
