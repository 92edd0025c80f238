#include <gtest/gtest.h>

#include "app/word_count.h"
#include "support/fake_stream.h"
#include "support/heap_fixture.h"

namespace {

// The heap's leak check at tear-down proves that every stream a test counts
// over gave its blocks back.
using WordCount = HeapTest;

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
        fake::FakeStream in(c.input);
        uint32_t words = 0;
        Status st = app::count_words(in.stream(), &words);
        ASSERT_TRUE(st.ok) << st.code;
        EXPECT_EQ(words, c.want);
        EXPECT_EQ(in.rest(), "");
        ASSERT_TRUE(stream::close(in.stream()).ok);
    }
}

TEST_F(WordCount, StopsAtANulByteWithZeroValue)
{
    fake::FakeStream in(std::string("one\0two", 7));
    uint32_t words = 0;
    Status st = app::count_words(in.stream(), &words);
    EXPECT_FALSE(st.ok);
    EXPECT_EQ(st.code, err::ERR_ZERO_VALUE);
    EXPECT_EQ(words, 1u);
    ASSERT_TRUE(stream::close(in.stream()).ok);
}

// The count is 32 bits wide: the word after the 4294967295th fails instead of
// wrapping to 0.
TEST_F(WordCount, RefusesToWrapPastTheLargestCount)
{
    fake::FakeStream in("a b c");
    uint32_t words = 0xFFFFFFFEu;
    Status st = app::count_words(in.stream(), &words);
    EXPECT_FALSE(st.ok);
    EXPECT_EQ(st.code, err::ERR_OUT_OF_RANGE);
    EXPECT_EQ(words, 0xFFFFFFFFu);
    ASSERT_TRUE(stream::close(in.stream()).ok);

    fake::FakeStream tail(" \n");
    words = 0xFFFFFFFFu;
    ASSERT_TRUE(app::count_words(tail.stream(), &words).ok);
    EXPECT_EQ(words, 0xFFFFFFFFu);
    ASSERT_TRUE(stream::close(tail.stream()).ok);
}

}  // namespace
