// The freestanding probe of this suite's architecture, for the checks that
// need a parent: the exit status as the parent sees it, the environment the
// process starts with, and a break that the kernel refuses to grow.

#include <gtest/gtest.h>
#include <sys/auxv.h>
#include <sys/stat.h>

#include <string>

#include "child.h"

namespace {

class Probe : public testing::Test {
protected:
    void SetUp() override
    {
        struct stat info;
        ASSERT_EQ(stat(child::probe_path("sys").c_str(), &info), 0)
            << child::probe_path("sys") << " is missing: build the probes";
    }
};

TEST_F(Probe, ExitStatusReachesTheParent)
{
    for (int status : { 0, 1, 42, 255 }) {
        SCOPED_TRACE(status);
        child::Outcome outcome = child::run_probe("sys", { "exit", std::to_string(status) });
        ASSERT_TRUE(outcome.exited) << "signal " << outcome.signal;
        EXPECT_EQ(outcome.code, status);
        EXPECT_EQ(outcome.output, "") << "sys::exit writes nothing";
    }
}

// The auxiliary vector lies past the environment, however long that is.
TEST_F(Probe, StartFindsArgumentsAndAuxiliaryVector)
{
    const std::vector<std::vector<std::string>> environments = {
        {},
        { "A=1", "LONGER_NAME=with a value", "" },
    };
    // The page size as this process's kernel gives it, which the probe's
    // must match: 4096 is not every kernel's.
    const std::string page = "PROBE_PAGE_SIZE=" + std::to_string(getauxval(AT_PAGESZ));
    for (auto environment : environments) {
        environment.push_back(page);
        SCOPED_TRACE(testing::Message() << environment.size() << " environment entries");
        child::Outcome outcome = child::run_probe("sys", { "start", "one", "two words", "3" }, environment);
        EXPECT_TRUE(outcome.exited && outcome.code == 0) << outcome.output;
        EXPECT_EQ(outcome.output, "probe_sys: ok\n");
    }
    child::Outcome wrong = child::run_probe("sys", { "start", "one", "two", "3" });
    EXPECT_EQ(wrong.code, 1) << "the probe sees its arguments";
    EXPECT_EQ(wrong.output, "probe_sys: FAIL argv holds the arguments in order\n");
}

// Under a data limit below what a growth would need, the kernel refuses every
// move of the break up; the probe checks each operation's code and that the
// break stayed. Without the limit the same probe fails at its first step,
// which shows that the limit is what refuses. The limit is two of the
// kernel's pages: the probe's data segment takes one of whatever size, and
// it asks for four.
TEST_F(Probe, RefusedBreakGivesOutOfMemoryAndUnknown)
{
    const rlim_t data_limit = 2 * static_cast<rlim_t>(getauxval(AT_PAGESZ));
    child::Outcome refused = child::run_probe("sys", { "refused" }, {}, data_limit);
    if (refused.exited && refused.code == child::CANNOT_SET_UP)
        GTEST_SKIP() << "cannot set a data limit here";
    EXPECT_TRUE(refused.exited && refused.code == 0) << "signal " << refused.signal << ": " << refused.output;
    EXPECT_EQ(refused.output, "probe_sys: ok\n");

    child::Outcome granted = child::run_probe("sys", { "refused" });
    EXPECT_EQ(granted.code, 1);
    EXPECT_EQ(granted.output, "probe_sys: FAIL reserve of four pages refused: out of memory\n");
}

}  // namespace
