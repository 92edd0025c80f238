#pragma once
// Every suite that needs the heap runs it on the simulated break, started
// fresh for each test; the heap's leak check at shutdown then proves that the
// test gave back every block it took.

#include <gtest/gtest.h>

#include "runtime/mem/mem.h"
#include "support/checks.h"
#include "support/sim_break.h"

class HeapTest : public testing::Test {
protected:
    // A heap that an earlier test left running is stopped unchecked: that
    // test has reported its own failure.
    void SetUp() override
    {
        (void)mem::uninit();
        sim_break::reset();
        ASSERT_TRUE(has_status(mem::init(), OK)) << "heap start-up";
    }

    void TearDown() override
    {
        Status st = mem::uninit();
        if (check_shutdown_) {
            EXPECT_TRUE(has_status(st, OK)) << "heap shutdown";
        }
        sim_break::reset();
    }

    static uint32_t blocks() { return mem::state().blocks_in_use; }

    // The size last asked for a heap block: its header lies just before it.
    static uint32_t requested_size(const void* payload)
    {
        return reinterpret_cast<const mem::BlockHeader*>(static_cast<const uint8_t*>(payload) - mem::HEADER_SIZE)
            ->requested_size;
    }

    // Tests that leave blocks in use or a damaged heap on purpose (the heap's
    // own shutdown cases, a refused release) turn the check off.
    bool check_shutdown_ = true;
};
