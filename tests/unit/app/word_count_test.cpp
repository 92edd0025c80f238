#include <gtest/gtest.h>

#include <string>

#include "app/word_count.h"
#include "support/checks.h"
#include "support/fake_stream.h"
#include "support/input_fixture.h"

namespace {

// The heap's leak check at tear-down proves that every stream a test counts
// over gave its blocks back.
using WordCount = InputTest;

struct CountCase {
    const char* name;
    std::string input;
    uint32_t want;
};

TEST_F(WordCount, CountsMaximalRunsOutsideTheDelimiters)
{
    const CountCase cases[] = {
        { "empty", "", 0 },
        { "delimiters_only", "\t\n\r :,.", 0 },
        { "last_word_without_delimiter", "one two", 2 },
        { "runs_of_delimiters", "  a,,b..c::d\t\te\r\n", 5 },
        { "word_bytes", "don't;stop-now!\x0b\x0c\x80", 1 },
    };
    for (const CountCase& c : cases) {
        SCOPED_TRACE(c.name);
        fake::FakeStream& in = make(c.input);
        uint32_t words = 0;
        ASSERT_TRUE(has_status(app::count_words(in.stream(), &words), OK));
        EXPECT_EQ(words, c.want);
        EXPECT_EQ(unread(in), "");
    }
}

// A run longer than the scans' limit is still one run: a scan that stops at
// its limit is followed by the same scan. With a limit of 4, runs of 3, 4, 5
// and 9 bytes of each kind, over a test stream (the general loops) and a
// pipe (the table path).
TEST_F(WordCount, RunsLongerThanTheLimitCountOnce)
{
    constexpr uint32_t LIMIT = 4;
    for (uint32_t length : { LIMIT - 1, LIMIT, LIMIT + 1, 2 * LIMIT + 1 }) {
        const std::string word(length, 'w');
        std::string delimiters;
        for (uint32_t i = 0; i < length; ++i)
            delimiters += "\t\n\r :,."[i % 7];
        const CountCase cases[] = {
            { "word_run", " " + word + " ", 1 },
            { "word_run_between_words", "a " + word + " b", 3 },
            { "delimiter_run_between_words", "a" + delimiters + "b", 2 },
            { "delimiters_only", delimiters, 0 },
            { "word_run_at_the_end", "a " + word, 2 },
            { "word_run_alone", word, 1 },
        };
        for (const CountCase& c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", run of " + std::to_string(length));
            for (bool pipe : { false, true }) {
                SCOPED_TRACE(pipe ? "pipe" : "test stream");
                Stream* s = pipe ? pipe_stream(c.input) : make(c.input).stream();
                ASSERT_NE(s, nullptr);
                uint32_t words = 0;
                ASSERT_TRUE(has_status(app::detail::count_words_max(s, LIMIT, &words), OK));
                EXPECT_EQ(words, c.want);
            }
        }
    }
}

TEST_F(WordCount, StopsAtANulByteWithZeroValue)
{
    fake::FakeStream& in = make(std::string("one\0two", 7));
    uint32_t words = 0;
    EXPECT_TRUE(has_status(app::count_words(in.stream(), &words), err::ERR_ZERO_VALUE));
    EXPECT_EQ(words, 1u);
    EXPECT_EQ(unread(in), std::string("\0two", 4));
}

// The count is 32 bits wide: the word after the 4294967295th fails instead of
// wrapping to 0.
TEST_F(WordCount, RefusesToWrapPastTheLargestCount)
{
    fake::FakeStream& in = make("a b c");
    uint32_t words = 0xFFFFFFFEu;
    EXPECT_TRUE(has_status(app::count_words(in.stream(), &words), err::ERR_OUT_OF_RANGE));
    EXPECT_EQ(words, 0xFFFFFFFFu);

    fake::FakeStream& tail = make(" \n");
    words = 0xFFFFFFFFu;
    EXPECT_TRUE(has_status(app::count_words(tail.stream(), &words), OK));
    EXPECT_EQ(words, 0xFFFFFFFFu);
}

}  // namespace
