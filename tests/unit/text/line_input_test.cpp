// Line input: read_line, read_line_max, read_until_set and skip_char.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "runtime/text/text.h"
#include "support/checks.h"
#include "support/input_fixture.h"

namespace {

using ::PrintTo;

// Pins how lines and delimited text are taken off a stream: which bytes end a text, what stays
// unread, and which outputs a failure leaves alone. A test builds a stream from a literal input,
// presets its outputs with sentinels, runs one or more reads, then compares the status with its
// end mark, the text, the counts and the unread rest. Most of this runs over a scripted fake whose
// handlers can be made to fail or be replaced; two tests use kernel pipes.
constexpr char CANARY = '#';
// Preset into count outputs before a call. An output that still holds it was not written, and no
// input here is long enough to produce it as a real count.
constexpr uint32_t UNTOUCHED = 0xDEADBEEFu;

// ---------------------------------------------------------------------------
// What follows the text, and what read_line consumes of it.

struct LineEndCase {
    const char* name;
    std::string input;
    // Its strlen is also the expected count and stored count, so a text with an embedded NUL
    // cannot be expressed here.
    const char* text;
    // The end mark that comes with OK: set when the input ran out before a line feed or another
    // byte settled the line end.
    bool end;
    std::string rest;
};

// A carriage return takes a following line feed with it, but a line feed takes nothing more. So
// "a\r\r\n" yields "a" and leaves "\r\n", since the second carriage return is not a line feed. In
// "abc\r" the look for a line feed meets the end of input, which sets the end mark.
const LineEndCase LINE_END_CASES[] = {
    { "line_feed", "abc\nX", "abc", false, "X" },
    { "carriage_return_line_feed", "abc\r\nX", "abc", false, "X" },
    { "carriage_return_then_byte", "abc\rX", "abc", false, "X" },
    { "line_feed_carriage_return", "abc\n\rX", "abc", false, "\rX" },
    { "carriage_return_then_end", "abc\r", "abc", true, "" },
    { "end_of_input", "abc", "abc", true, "" },
    { "empty_line", "\nX", "", false, "X" },
    { "empty_line_crlf", "\r\n", "", false, "" },
    { "empty_line_carriage_return_then_end", "\r", "", true, "" },
    { "two_carriage_returns", "a\r\r\n", "a", false, "\r\n" },
};

class LineEnd : public InputTest, public testing::WithParamInterface<LineEndCase> { };

// Runs each row twice, once per source kind, with the same expectations, so the way bytes arrive
// must not change where a line ends.
TEST_P(LineEnd, ConsumesTheLineEnd)
{
    const LineEndCase& c = GetParam();
    for (Source source : { Source::byte_reads, Source::chunk_reads }) {
        SCOPED_TRACE(source_name(source));
        fake::FakeStream& f = make(c.input, source);
        char buffer[16];
        memset(buffer, CANARY, sizeof buffer);
        uint32_t stored = UNTOUCHED;
        uint32_t count = UNTOUCHED;
        // A maximum of 0 means no limit, which leaves the buffer size as the only bound. This form
        // is used because it reports both the stored and the total count.
        Status st = text::read_line_max(f.stream(), buffer, sizeof buffer, 0, &stored, &count);
        ASSERT_TRUE(has_status(st, OK, c.end));
        const uint32_t n = static_cast<uint32_t>(strlen(c.text));
        EXPECT_EQ(count, n);
        EXPECT_EQ(stored, n);
        EXPECT_EQ(std::string(buffer, n), c.text);
        EXPECT_EQ(buffer[n], '\0');
        // For "abc" the NUL is at index 3 and this looks at index 4: nothing may be written past
        // the terminator. The longest text has 3 characters, so the index stays well inside the 16
        // bytes.
        EXPECT_EQ(buffer[n + 1], CANARY);
        EXPECT_EQ(unread(f), c.rest);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, LineEnd, testing::ValuesIn(LINE_END_CASES), CaseName());

using LineInput = InputTest;

TEST_F(LineInput, SuccessiveLinesThenEndOfFile)
{
    fake::FakeStream& f = make("abc\r\ndef");
    char buffer[81];
    uint32_t count = UNTOUCHED;
    ASSERT_TRUE(has_status(text::read_line(f.stream(), buffer, sizeof buffer, &count), OK, false));
    EXPECT_EQ(count, 3u);
    EXPECT_STREQ(buffer, "abc");
    // The last line has no line end, so it is still delivered as OK, with the end mark. The error
    // comes only with the next call, which finds no byte at all.
    ASSERT_TRUE(has_status(text::read_line(f.stream(), buffer, sizeof buffer, &count), OK, true));
    EXPECT_EQ(count, 3u);
    EXPECT_STREQ(buffer, "def");

    // The buffer still holds "def" from the line before; refilling it makes a stray write by the
    // failing call visible.
    memset(buffer, CANARY, sizeof buffer);
    count = UNTOUCHED;
    uint32_t stored = UNTOUCHED;
    EXPECT_TRUE(
        has_status(text::read_line_max(f.stream(), buffer, sizeof buffer, 0, &stored, &count), err::ERR_END_OF_FILE));
    EXPECT_EQ(count, UNTOUCHED);
    EXPECT_EQ(stored, UNTOUCHED);
    EXPECT_EQ(buffer[0], CANARY);
}

// The line feed ends "abc" alone. The carriage return is then the first byte of the next line and,
// followed by 'd', ends an empty one. Three reads thus give "abc", "" and "def".
TEST_F(LineInput, LineFeedThenCarriageReturnLeavesAnEmptyLine)
{
    fake::FakeStream& f = make("abc\n\rdef\n");
    char buffer[16];
    uint32_t count = UNTOUCHED;
    ASSERT_TRUE(text::read_line(f.stream(), buffer, sizeof buffer, &count).ok);
    EXPECT_STREQ(buffer, "abc");
    ASSERT_TRUE(has_status(text::read_line(f.stream(), buffer, sizeof buffer, &count), OK, false));
    EXPECT_EQ(count, 0u);
    EXPECT_STREQ(buffer, "");
    ASSERT_TRUE(text::read_line(f.stream(), buffer, sizeof buffer, &count).ok);
    EXPECT_STREQ(buffer, "def");
    EXPECT_EQ(unread(f), "");
}

// The program's name buffer: 81 bytes, 80 characters and the NUL at most.
TEST_F(LineInput, EightyCharactersFitEightyOneDoNot)
{
    struct Case {
        const char* name;
        uint32_t length;
        err::ErrorCode code;
    };
    const Case cases[] = {
        { "eighty_fit", 80, OK },
        { "eighty_one_fill_the_buffer", 81, err::ERR_BUFFER_TOO_SMALL },
        { "eighty_two_leave_one", 82, err::ERR_BUFFER_TOO_SMALL },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string text(c.length, 'x');
        // Cycling through the alphabet makes a dropped, doubled or shifted character show up in
        // the comparison, which a run of one letter would hide.
        for (uint32_t i = 0; i < c.length; ++i)
            text[i] = static_cast<char>('a' + i % 26);
        fake::FakeStream& f = make(text + "\n");
        // One byte more than the size passed to the call, so that index 81 is a guard just beyond
        // the space the reader may use.
        char buffer[82];
        memset(buffer, CANARY, sizeof buffer);
        uint32_t stored = UNTOUCHED;
        uint32_t count = UNTOUCHED;
        Status st = text::read_line_max(f.stream(), buffer, 81, 0, &stored, &count);
        ASSERT_TRUE(has_status(st, c.code));
        if (c.code == OK) {
            EXPECT_EQ(count, 80u);
            EXPECT_EQ(stored, 80u);
            EXPECT_EQ(std::string(buffer), text);
        } else {
            // Running out of room is the failure that does report the stored count: all 81 bytes
            // hold characters, and the total count stays unwritten.
            EXPECT_EQ(stored, 81u);
            EXPECT_EQ(count, UNTOUCHED);
            EXPECT_EQ(std::string(buffer, 81), text.substr(0, 81)) << "81 characters and no NUL";
        }
        EXPECT_EQ(buffer[81], CANARY);
        // Success consumes the line feed; a failure leaves what follows the 81st character.
        EXPECT_EQ(unread(f), c.code == OK ? "" : text.substr(81) + "\n");
    }
}

// A maximum below the size ends the read with success; once the maximum reaches the size, the
// buffer runs out first and the read fails.
TEST_F(LineInput, MaximumTakesEffectBelowTheSize)
{
    struct Case {
        const char* name;
        const char* input;
        uint32_t size;
        uint32_t max;
        err::ErrorCode code;
        bool end;
        const char* text;  // what the buffer holds: with a NUL on success, without on failure
        std::string rest;
    };
    // With size 81 and maximum 3, "abcdef\n" gives "abc" and leaves "def\n" for the next read.
    // With size 9 and maximum 8, eight characters and the NUL fill the buffer exactly, and the end
    // mark shows that the end of input is noticed even after the maximum is reached. With size 4
    // and maximum 4, four characters leave no room for the NUL, hence the failure.
    const Case cases[] = {
        { "max_below_size", "abcdef\n", 81, 3, OK, false, "abc", "def\n" },
        { "max_one_below_size", "abcdefgh", 9, 8, OK, true, "abcdefgh", "" },
        { "max_equal_to_size", "abcdef", 4, 4, err::ERR_BUFFER_TOO_SMALL, false, "abcd", "ef" },
        { "max_above_size", "abcdef", 4, 10, err::ERR_BUFFER_TOO_SMALL, false, "abcd", "ef" },
        { "max_zero_is_no_limit", "abcdef\n", 81, 0, OK, false, "abcdef", "" },
        { "size_one_holds_only_the_nul", "\n", 1, 0, OK, false, "", "" },
        { "size_one_refuses_a_character", "a\n", 1, 0, err::ERR_BUFFER_TOO_SMALL, false, "a", "\n" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake::FakeStream& f = make(c.input);
        char buffer[90];
        memset(buffer, CANARY, sizeof buffer);
        uint32_t stored = UNTOUCHED;
        // The count output may be null; only the stored count is checked here.
        Status st = text::read_line_max(f.stream(), buffer, c.size, c.max, &stored, nullptr);
        ASSERT_TRUE(has_status(st, c.code, c.end));
        const uint32_t n = static_cast<uint32_t>(strlen(c.text));
        EXPECT_EQ(stored, n);
        EXPECT_EQ(std::string(buffer, n), c.text);
        // The byte after the text tells the outcomes apart: a NUL on success, the untouched filler
        // on failure.
        EXPECT_EQ(buffer[n], c.code == OK ? '\0' : CANARY);
        EXPECT_EQ(unread(f), c.rest);
    }
}

TEST_F(LineInput, NulByteFailsAndStaysInTheStream)
{
    // The explicit length of 6 is needed because building the string from the literal alone would
    // stop at the embedded NUL.
    fake::FakeStream& f = make(std::string("ab\0cd\n", 6));
    char buffer[16];
    memset(buffer, CANARY, sizeof buffer);
    uint32_t stored = UNTOUCHED;
    uint32_t count = UNTOUCHED;
    EXPECT_TRUE(
        has_status(text::read_line_max(f.stream(), buffer, sizeof buffer, 0, &stored, &count), err::ERR_ZERO_VALUE));
    EXPECT_EQ(std::string(buffer, 3), "ab#") << "the characters before it, without a NUL";
    // Unlike a buffer that is too small, a NUL byte leaves the stored count unwritten, although
    // two characters are already in the buffer.
    EXPECT_EQ(stored, UNTOUCHED);
    EXPECT_EQ(count, UNTOUCHED);
    EXPECT_EQ(unread(f), std::string("\0cd\n", 4));
}

TEST_F(LineInput, ZeroSizeReadsNothing)
{
    fake::FakeStream& f = make("abc\n");
    char buffer[4] = { CANARY, CANARY, CANARY, CANARY };
    uint32_t stored = UNTOUCHED;
    EXPECT_TRUE(has_status(text::read_line_max(f.stream(), buffer, 0, 0, &stored, nullptr), err::ERR_ZERO_SIZE));
    EXPECT_TRUE(has_status(text::read_until_set(f.stream(), buffer, 0, "", 0, &stored, nullptr), err::ERR_ZERO_SIZE));
    EXPECT_EQ(stored, UNTOUCHED);
    EXPECT_EQ(buffer[0], CANARY);
    // The size is refused before the stream is asked for anything, so no handler call is logged
    // for either function.
    EXPECT_TRUE(f.calls.empty());
}

TEST_F(LineInput, ReadUntilSetStopsBeforeTheStopByte)
{
    struct Case {
        const char* name;
        const char* input;
        const char* stop;
        err::ErrorCode code;
        const char* text;
        std::string rest;
    };
    // The stop byte stays unread, so "key=value" leaves "=value". A stop byte at the front gives
    // an empty text with OK, while an input with nothing left is an error. The byte 0xE9 is
    // negative where char is signed, so that row catches a set lookup that mishandles the sign.
    const Case cases[] = {
        { "stops_at_member", "key=value", "=", OK, "key", "=value" },
        { "any_member_stops", "a;b,c", ",;", OK, "a", ";b,c" },
        { "stop_byte_first", "=x", "=", OK, "", "=x" },
        { "empty_set_reads_to_the_end", "abc", "", OK, "abc", "" },
        { "nothing_left", "", "=", err::ERR_END_OF_FILE, "", "" },
        { "high_byte_member", "ab\xE9z", "\xE9", OK, "ab", "\xE9z" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake::FakeStream& f = make(c.input);
        char buffer[16];
        uint32_t stored = UNTOUCHED;
        uint32_t count = UNTOUCHED;
        Status st = text::read_until_set(f.stream(), buffer, sizeof buffer, c.stop, 0, &stored, &count);
        // A stored text never carries the end mark, even when the input ended.
        ASSERT_TRUE(has_status(st, c.code, false));
        if (c.code == OK) {
            EXPECT_STREQ(buffer, c.text);
            EXPECT_EQ(count, strlen(c.text));
            EXPECT_EQ(stored, strlen(c.text));
        } else {
            EXPECT_EQ(count, UNTOUCHED);
            EXPECT_EQ(stored, UNTOUCHED);
        }
        EXPECT_EQ(unread(f), c.rest);
    }
}

TEST_F(LineInput, SkipChar)
{
    struct Case {
        const char* name;
        const char* input;
        char c;
        bool end;
        bool consumed;
        std::string rest;
    };
    // End of input is not an error here: the status is OK with the end mark, and nothing counts as
    // consumed.
    const Case cases[] = {
        { "consumes_the_character", "\rx", '\r', false, true, "x" },
        { "leaves_another_byte", "x\r", '\r', false, false, "x\r" },
        { "end_of_input", "", '\n', true, false, "" },
        { "high_byte", "\xFFx", '\xFF', false, true, "x" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake::FakeStream& f = make(c.input);
        // Starts as the opposite of the expected value, so a call that never writes the output
        // fails the check.
        bool consumed = !c.consumed;
        ASSERT_TRUE(has_status(text::skip_char(f.stream(), c.c, &consumed), OK, c.end));
        EXPECT_EQ(consumed, c.consumed);
        EXPECT_EQ(unread(f), c.rest);
    }
}

// A line of standard input costs one read of one byte per character and line
// end, and the 16-byte prefetch reads nothing from a stream without a
// partial-read handler.
TEST_F(LineInput, OneReadPerByte)
{
    fake::FakeStream& f = make("ab\r\nc");
    char buffer[8];
    ASSERT_TRUE(text::read_line(f.stream(), buffer, sizeof buffer, nullptr).ok);
    // The four reads are 'a', 'b', the carriage return and the line feed. The 'c' is not
    // requested, because the line feed already settles the line end.
    EXPECT_EQ(f.calls, std::vector<fake::Call>(4, { fake::Op::read, 1 }));
    EXPECT_EQ(unread(f), "c");
}

TEST_F(LineInput, PrefetchBringsSixteenBytesAtOnce)
{
    fake::FakeStream& f = make("abc\ndef", Source::chunk_reads);
    // With 0 the fake hands over all it has in one partial read, here seven bytes for a request of
    // 16.
    f.read_chunk = 0;
    char buffer[8];
    ASSERT_TRUE(text::read_line(f.stream(), buffer, sizeof buffer, nullptr).ok);
    ASSERT_TRUE(has_status(text::read_line(f.stream(), buffer, sizeof buffer, nullptr), OK, true));
    EXPECT_STREQ(buffer, "def");
    // All seven bytes and the end come with the first request; nothing more is read.
    EXPECT_EQ(f.calls, (std::vector<fake::Call> { { fake::Op::read_some, 16 } }));
}

TEST_F(LineInput, StreamFailuresPassOn)
{
    char buffer[8];
    {
        SCOPED_TRACE("prefetch fails");
        fake::FakeStream& f = make("abc\n", Source::chunk_reads);
        f.fail_read_at = 0;
        f.code = err::ERR_UNKNOWN;
        EXPECT_TRUE(has_status(text::read_line(f.stream(), buffer, sizeof buffer, nullptr), err::ERR_UNKNOWN));
        EXPECT_EQ(unread(f), "abc\n");
    }
    {
        SCOPED_TRACE("read fails in the middle");
        fake::FakeStream& f = make("abc\n");
        // Reads are numbered from 0, so 'a' and 'b' arrive and the third read fails. Both
        // characters stay in the buffer, but the stored count is not written.
        f.fail_read_at = 2;
        f.code = err::ERR_UNKNOWN;
        uint32_t stored = UNTOUCHED;
        EXPECT_TRUE(
            has_status(text::read_line_max(f.stream(), buffer, sizeof buffer, 0, &stored, nullptr), err::ERR_UNKNOWN));
        EXPECT_EQ(std::string(buffer, 2), "ab");
        EXPECT_EQ(stored, UNTOUCHED);
        EXPECT_EQ(unread(f), "c\n");
    }
    {
        SCOPED_TRACE("not readable");
        fake::FakeStream& f = make("abc\n");
        f.record.read_handler = nullptr;
        EXPECT_TRUE(has_status(text::read_line(f.stream(), buffer, sizeof buffer, nullptr), err::ERR_NOT_READABLE));
    }
    {
        SCOPED_TRACE("not a stream");
        fake::FakeStream& f = make("abc\n");
        f.record.magic = 0;
        EXPECT_TRUE(has_status(text::read_line(f.stream(), buffer, sizeof buffer, nullptr), err::ERR_INVALID_HANDLE));
        // Makes the record a valid stream again before the fixture gets it back.
        f.record.magic = stream::MAGIC;
    }
}

// ---------------------------------------------------------------------------
// Real pipes: the file stream of the product over a kernel pipe, and the
// standard-input record reading descriptor 0.

TEST_F(LineInput, FileStreamOverAPipe)
{
    // Five reads are expected: "notes.txt", "second", an empty line from the lone carriage return,
    // "third" with the end mark, then the end-of-file error.
    Stream* s = pipe_stream("notes.txt\r\nsecond\n\rthird");
    ASSERT_NE(s, nullptr);
    char buffer[81];
    uint32_t count = UNTOUCHED;
    ASSERT_TRUE(has_status(text::read_line(s, buffer, sizeof buffer, &count), OK, false));
    EXPECT_STREQ(buffer, "notes.txt");
    EXPECT_EQ(count, 9u);
    ASSERT_TRUE(has_status(text::read_line(s, buffer, sizeof buffer, &count), OK, false));
    EXPECT_STREQ(buffer, "second");
    ASSERT_TRUE(has_status(text::read_line(s, buffer, sizeof buffer, &count), OK, false));
    EXPECT_STREQ(buffer, "");
    ASSERT_TRUE(has_status(text::read_line(s, buffer, sizeof buffer, &count), OK, true));
    EXPECT_STREQ(buffer, "third");
    EXPECT_TRUE(has_status(text::read_line(s, buffer, sizeof buffer, &count), err::ERR_END_OF_FILE));
}

TEST_F(LineInput, StandardInputOverAPipe)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // 93 bytes in all, few enough for the pipe to hold, so the write below finishes although
    // nothing reads yet.
    const std::string input = std::string(81, 'n') + "\nshort.txt\r\n";
    ASSERT_EQ(write(fds[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
    // With the last write end closed, a read beyond the data would see the end of input instead of
    // blocking.
    close(fds[1]);
    // Keeps the real standard input so that it can be put back on descriptor 0 after the reads.
    const int saved = dup(0);
    ASSERT_GE(saved, 0);
    ASSERT_EQ(dup2(fds[0], 0), 0);
    close(fds[0]);

    // A fresh copy of the standard-input record, so that the process-global
    // one keeps no buffer of this test's heap.
    Stream in = std_in;
    // Copying the record copies its buffer pointer and positions too. They are cleared together,
    // so the copy starts empty and allocates a buffer of its own.
    in.read_buf = nullptr;
    in.read_buf_size = 0;
    in.read_buf_start = 0;
    in.read_buf_count = 0;
    in.at_end = 0;
    char name[81];
    uint32_t stored = UNTOUCHED;
    // From here until descriptor 0 is restored, results are only kept, not checked: a failing
    // ASSERT would return with standard input still redirected.
    Status too_long = text::read_line_max(&in, name, sizeof name, 0, &stored, nullptr);
    // The buffer grows to exactly the one byte that each peek asks for.
    const uint32_t buffer_size = in.read_buf_size;
    uint32_t count = UNTOUCHED;
    Status next = text::read_line(&in, name, sizeof name, &count);
    // Saved because the next call overwrites the same variable.
    const uint32_t empty_count = count;
    Status last = text::read_line(&in, name, sizeof name, &count);
    Status closed = stream::close(&in);
    dup2(saved, 0);
    close(saved);

    EXPECT_TRUE(has_status(too_long, err::ERR_BUFFER_TOO_SMALL));
    EXPECT_EQ(stored, 81u);
    EXPECT_EQ(buffer_size, 1u);
    // The line feed after the 81 characters stays; it reads as an empty line.
    EXPECT_TRUE(has_status(next, OK, false));
    EXPECT_EQ(empty_count, 0u);
    EXPECT_TRUE(has_status(last, OK, false));
    EXPECT_EQ(count, 9u);
    EXPECT_STREQ(name, "short.txt");
    EXPECT_TRUE(closed.ok);
}

// A stream that reports its end while consuming a byte that it has just shown
// is at fault: ERR_ASSERTION, not going on.
Status show_a(Stream*, uint32_t, uint32_t* count_out, const uint8_t** bytes)
{
    // Static, because the caller goes on using the pointer after the handler has returned.
    static const uint8_t a = 'a';
    err::set_out(count_out, 1u);
    err::set_out(bytes, &a);
    return err::success();
}
Status skip_none(Stream*, uint32_t) { return err::at_end(); }

TEST_F(LineInput, StreamThatCannotConsumeWhatItShowed)
{
    // The content does not matter, since the replaced handlers show an 'a' regardless of the
    // input.
    fake::FakeStream& f = make("");
    f.record.peek_handler = show_a;
    f.record.skip_handler = skip_none;
    char buffer[8];
    EXPECT_TRUE(has_status(text::read_line(f.stream(), buffer, sizeof buffer, nullptr), err::ERR_ASSERTION));
    EXPECT_TRUE(has_status(text::skip_char(f.stream(), 'a', nullptr), err::ERR_ASSERTION));
    // The sets are chosen so that each scan wants the 'a' it is shown: a member of "a" here, a
    // non-member of "b" in the next call. Otherwise the scan would stop without trying to consume
    // it.
    EXPECT_TRUE(has_status(text::skip_in_set(f.stream(), "a", nullptr), err::ERR_ASSERTION));
    EXPECT_TRUE(has_status(text::skip_not_in_set(f.stream(), "b", nullptr), err::ERR_ASSERTION));
}

}  // namespace
