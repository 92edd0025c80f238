// Character-set scanning: skip_in_set(_max) and skip_not_in_set(_max), and
// the word count that alternates them.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <string>

#include "app/word_count.h"
#include "runtime/text/set_scan.h"
#include "runtime/text/text.h"
#include "support/checks.h"
#include "support/input_fixture.h"

namespace {

using ::PrintTo;

constexpr uint32_t UNTOUCHED = 0xDEADBEEFu;
// The word delimiters of the program: tab, line feed, carriage return, space,
// colon, comma and full stop.
constexpr char DELIMITERS[] = "\t\n\r :,.";

enum class Scan { in_set, not_in_set };

Status scan(Scan kind, Stream* stream, const char* set, uint32_t max, uint32_t* count)
{
    // A max of 0xFFFFFFFF runs the short forms, which pass exactly that.
    if (max == 0xFFFFFFFFu)
        return kind == Scan::in_set ? text::skip_in_set(stream, set, count) : text::skip_not_in_set(stream, set, count);
    return kind == Scan::in_set ? text::skip_in_set_max(stream, set, max, count)
                                : text::skip_not_in_set_max(stream, set, max, count);
}

struct ScanCase {
    const char* name;
    Scan kind;
    const char* set;
    uint32_t max;
    std::string input;
    err::ErrorCode code;
    uint32_t count;
    bool end;
    std::string rest;
};

constexpr uint32_t ALL = 0xFFFFFFFFu;
const std::string NUL(1, '\0');

const ScanCase SCAN_CASES[] = {
    { "in_stops_at_non_member", Scan::in_set, " ", ALL, "   x", OK, 3, false, "x" },
    { "in_consumed_then_end_has_no_mark", Scan::in_set, " ", ALL, "   ", OK, 3, false, "" },
    { "in_at_end_marks_end", Scan::in_set, " ", ALL, "", OK, 0, true, "" },
    { "in_nothing_to_take", Scan::in_set, " ", ALL, "x  ", OK, 0, false, "x  " },
    { "in_any_member", Scan::in_set, DELIMITERS, ALL, " \t:,.\r\nword", OK, 7, false, "word" },
    { "in_nul_fails_and_stays", Scan::in_set, " ", ALL, "  " + NUL + "x", err::ERR_ZERO_VALUE, 0, false, NUL + "x" },
    { "in_nul_first", Scan::in_set, " ", ALL, NUL, err::ERR_ZERO_VALUE, 0, false, NUL },
    { "in_empty_set_takes_nothing", Scan::in_set, "", ALL, "abc", OK, 0, false, "abc" },
    { "in_empty_set_at_end", Scan::in_set, "", ALL, "", OK, 0, true, "" },
    { "in_high_byte_member", Scan::in_set, "\xFF", ALL,
        "\xFF\xFF"
        "a",
        OK, 2, false, "a" },
    { "in_max_stops_early", Scan::in_set, " ", 2, "    ", OK, 2, false, "  " },
    { "in_max_zero_is_no_limit", Scan::in_set, " ", 0, "    x", OK, 4, false, "x" },
    { "in_max_above_run", Scan::in_set, " ", 9, "  x", OK, 2, false, "x" },
    { "not_in_stops_at_member", Scan::not_in_set, DELIMITERS, ALL, "one two", OK, 3, false, " two" },
    { "not_in_consumed_then_end_has_no_mark", Scan::not_in_set, DELIMITERS, ALL, "word", OK, 4, false, "" },
    { "not_in_at_end_marks_end", Scan::not_in_set, DELIMITERS, ALL, "", OK, 0, true, "" },
    { "not_in_nul_ends_quietly", Scan::not_in_set, " ", ALL, "ab" + NUL + "c", OK, 2, false, NUL + "c" },
    { "not_in_nul_first", Scan::not_in_set, " ", ALL, NUL + "x", OK, 0, false, NUL + "x" },
    { "not_in_empty_set_takes_all", Scan::not_in_set, "", ALL, "a b:c", OK, 5, false, "" },
    { "not_in_empty_set_stops_at_nul", Scan::not_in_set, "", ALL, "ab" + NUL, OK, 2, false, NUL },
    { "not_in_high_byte_member", Scan::not_in_set, "\xE9", ALL, "ab\xE9", OK, 2, false, "\xE9" },
    { "not_in_high_bytes_taken", Scan::not_in_set, " ", ALL, "\x80\xFF ", OK, 2, false, " " },
    { "not_in_max_stops_early", Scan::not_in_set, " ", 3, "abcdef", OK, 3, false, "def" },
    { "not_in_max_zero_is_no_limit", Scan::not_in_set, " ", 0, "abcdef", OK, 6, false, "" },
};

class SetScan : public InputTest, public testing::WithParamInterface<ScanCase> { };

TEST_P(SetScan, ConsumesTheRun)
{
    const ScanCase& c = GetParam();
    for (Source source : { Source::byte_reads, Source::chunk_reads }) {
        SCOPED_TRACE(source_name(source));
        fake::FakeStream& f = make(c.input, source);
        uint32_t count = UNTOUCHED;
        ASSERT_TRUE(has_status(scan(c.kind, f.stream(), c.set, c.max, &count), c.code, c.end));
        EXPECT_EQ(count, c.code == OK ? c.count : UNTOUCHED);
        EXPECT_EQ(unread(f), c.rest);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, SetScan, testing::ValuesIn(SCAN_CASES), CaseName());

using Scanning = InputTest;

// After a scan that consumed the last bytes, the next scan of either kind is
// the one that reports the end.
TEST_F(Scanning, EndComesWithTheNextScan)
{
    for (Scan first : { Scan::in_set, Scan::not_in_set }) {
        for (Scan second : { Scan::in_set, Scan::not_in_set }) {
            SCOPED_TRACE(std::to_string(static_cast<int>(first)) + "," + std::to_string(static_cast<int>(second)));
            fake::FakeStream& f = make("aaa");
            const char* set = first == Scan::in_set ? "a" : " ";
            uint32_t count = UNTOUCHED;
            ASSERT_TRUE(has_status(scan(first, f.stream(), set, ALL, &count), OK, false));
            EXPECT_EQ(count, 3u);
            ASSERT_TRUE(has_status(scan(second, f.stream(), set, ALL, &count), OK, true));
            EXPECT_EQ(count, 0u);
        }
    }
}

TEST_F(Scanning, NulEndsTheWordScanThenFailsTheDelimiterScan)
{
    fake::FakeStream& f = make("ab" + NUL);
    uint32_t count = UNTOUCHED;
    ASSERT_TRUE(has_status(text::skip_not_in_set(f.stream(), DELIMITERS, &count), OK, false));
    EXPECT_EQ(count, 2u);
    count = UNTOUCHED;
    EXPECT_TRUE(has_status(text::skip_in_set(f.stream(), DELIMITERS, &count), err::ERR_ZERO_VALUE));
    EXPECT_EQ(count, UNTOUCHED);
    EXPECT_EQ(unread(f), NUL);
}

// One read of one byte per input byte from a file-like stream; the prefetch
// of a partial-read stream brings the first 16 bytes in one request.
TEST_F(Scanning, ReadTraffic)
{
    fake::FakeStream& bytes = make("abc d");
    uint32_t count = UNTOUCHED;
    ASSERT_TRUE(has_status(text::skip_not_in_set(bytes.stream(), " ", &count), OK));
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(bytes.calls, std::vector<fake::Call>(4, { fake::Op::read, 1 }));

    fake::FakeStream& chunks = make(std::string(20, 'w'), Source::chunk_reads);
    chunks.read_chunk = 0;
    ASSERT_TRUE(has_status(text::skip_not_in_set(chunks.stream(), " ", &count), OK));
    EXPECT_EQ(count, 20u);
    std::vector<fake::Call> want = { { fake::Op::read_some, 16 } };
    // Four more bytes one by one, then the read that finds the end.
    want.insert(want.end(), 5, { fake::Op::read, 1 });
    EXPECT_EQ(chunks.calls, want);
}

TEST_F(Scanning, StreamFailuresPassOn)
{
    struct Case {
        const char* name;
        Scan kind;
        Source source;
        int fail_read_at;
        uint32_t consumed;  // bytes consumed before the failure
    };
    const Case cases[] = {
        { "in_prefetch", Scan::in_set, Source::chunk_reads, 0, 0 },
        { "not_in_prefetch", Scan::not_in_set, Source::chunk_reads, 0, 0 },
        { "in_first_peek", Scan::in_set, Source::byte_reads, 0, 0 },
        { "not_in_first_peek", Scan::not_in_set, Source::byte_reads, 0, 0 },
        { "in_middle", Scan::in_set, Source::byte_reads, 2, 2 },
        { "not_in_middle", Scan::not_in_set, Source::byte_reads, 2, 2 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake::FakeStream& f = make("xxxx", c.source);
        f.fail_read_at = c.fail_read_at;
        f.code = err::ERR_CANT_OPEN;
        uint32_t count = UNTOUCHED;
        EXPECT_TRUE(
            has_status(scan(c.kind, f.stream(), c.kind == Scan::in_set ? "x" : " ", ALL, &count), err::ERR_CANT_OPEN));
        EXPECT_EQ(count, UNTOUCHED);
        EXPECT_EQ(unread(f), std::string(4 - c.consumed, 'x'));
    }
    fake::FakeStream& f = make("x");
    f.record.read_handler = nullptr;
    EXPECT_TRUE(has_status(text::skip_in_set(f.stream(), "x", nullptr), err::ERR_NOT_READABLE));
    EXPECT_TRUE(has_status(text::skip_not_in_set(f.stream(), "x", nullptr), err::ERR_NOT_READABLE));
}

// A peek handler that shows the first byte twice, to the scan's opening and
// to its first step, and then, against its contract, answers with success and
// no byte: both general loops refuse it rather than read through the null.
Status shows_no_byte_after_two(Stream* stream, uint32_t count, uint32_t* count_out, const uint8_t** bytes)
{
    fake::FakeStream& f = *reinterpret_cast<fake::FakeStream*>(stream);
    if (f.count_of(fake::Op::peek) < 2)
        return fake::on_peek(stream, count, count_out, bytes);
    f.calls.push_back({ fake::Op::peek, count });
    err::set_out(count_out, count);
    *bytes = nullptr;
    return err::success();
}

TEST_F(Scanning, PeekHandlerWithoutTheByteIsRefused)
{
    for (Scan kind : { Scan::in_set, Scan::not_in_set }) {
        SCOPED_TRACE(kind == Scan::in_set ? "in_set" : "not_in_set");
        fake::FakeStream& f = make("xxxx");
        f.record.peek_handler = shows_no_byte_after_two;
        f.record.skip_handler = fake::on_skip;
        uint32_t count = UNTOUCHED;
        EXPECT_TRUE(
            has_status(scan(kind, f.stream(), kind == Scan::in_set ? "x" : " ", ALL, &count), err::ERR_ASSERTION));
        EXPECT_EQ(count, UNTOUCHED);
        EXPECT_EQ(f.count_of(fake::Op::peek), 3u);
    }
}

// The set's table is kept between scans; a caller who changes the set's bytes
// in place, or passes another string, gets the set it passes. Over a pipe, so
// that the scans take the table path.
TEST_F(Scanning, ChangedSetIsHonoured)
{
    char set[] = " :";
    Stream* s = pipe_stream("a:b c:d e");
    ASSERT_NE(s, nullptr);
    uint32_t count = UNTOUCHED;
    ASSERT_TRUE(has_status(text::skip_not_in_set(s, set, &count), OK));
    EXPECT_EQ(count, 1u);  // "a", stops at ':'
    set[1] = 'b';          // now " b": the colon is a word byte
    ASSERT_TRUE(has_status(text::skip_not_in_set(s, set, &count), OK));
    EXPECT_EQ(count, 1u);  // ":", stops at 'b'
    ASSERT_TRUE(has_status(text::skip_in_set(s, set, &count), OK));
    EXPECT_EQ(count, 2u);  // "b "
    set[0] = '\0';         // the empty set
    ASSERT_TRUE(has_status(text::skip_not_in_set(s, set, &count), OK));
    EXPECT_EQ(count, 5u);  // "c:d e" to the end
    const char other[] = "c";
    ASSERT_TRUE(has_status(text::skip_in_set(s, other, &count), OK, true));
    EXPECT_EQ(count, 0u);
}

// A string longer than any set without repeats: its first 256 bytes settle
// nothing, and one that differs only after them is another set.
TEST_F(Scanning, SetsLongerThanTheirBytesDifferAfter256)
{
    std::string colon_set = std::string(299, 'x') + ":";
    std::string space_set = std::string(299, 'x') + " ";
    Stream* s = pipe_stream("xx:x x");
    ASSERT_NE(s, nullptr);
    uint32_t count = UNTOUCHED;
    ASSERT_TRUE(has_status(text::skip_in_set(s, colon_set.c_str(), &count), OK));
    EXPECT_EQ(count, 4u);  // "xx:x", stops at ' '
    ASSERT_TRUE(has_status(text::skip_in_set(s, space_set.c_str(), &count), OK));
    EXPECT_EQ(count, 2u);  // " x" to the end
    ASSERT_TRUE(has_status(text::skip_in_set(s, colon_set.c_str(), &count), OK, true));
    Stream* t = pipe_stream(":x");
    ASSERT_NE(t, nullptr);
    ASSERT_TRUE(has_status(text::skip_in_set(t, space_set.c_str(), &count), OK));
    EXPECT_EQ(count, 0u);  // the colon is in colon_set only
}

// ---------------------------------------------------------------------------
// Literal sets. The program's set is a constant, and after inlining its scans
// measure and compare it in the table's constant-set branch; a set passed
// through a variable takes the other branch. Each set below ends in MARK,
// which it holds nowhere else, after filler bytes that repeat once they run
// out (a string of 256 bytes and more must repeat some); OUTSIDER is in no
// set. A scan of MARK, OUTSIDER, MARK then shows the table of either byte.

constexpr char MARK = '#';
constexpr char OUTSIDER = '~';

template <size_t N>
constexpr std::array<char, N + 1> make_set()
{
    std::array<char, N + 1> set {};
    uint32_t filler = 1;
    for (size_t i = 0; i + 1 < N; ++i) {
        while (filler == uint8_t(MARK) || filler == uint8_t(OUTSIDER))
            filler = filler % 255 + 1;
        set[i] = static_cast<char>(filler);
        filler = filler % 255 + 1;
    }
    set[N - 1] = MARK;
    return set;
}

constexpr auto SET_1 = make_set<1>();
constexpr auto SET_7 = make_set<7>();
constexpr auto SET_15 = make_set<15>();
constexpr auto SET_16 = make_set<16>();
constexpr auto SET_17 = make_set<17>();
constexpr auto SET_40 = make_set<40>();
constexpr auto SET_255 = make_set<255>();
constexpr auto SET_256 = make_set<256>();
constexpr auto SET_300 = make_set<300>();

// What the table branch decides on, shaped as it is there: a pointer that
// the compiler can follow to a constant.
[[gnu::always_inline]] inline bool folds(const char* set) { return __builtin_constant_p(set[0]); }

// The scans with SET as a literal, inlined here as into the program's loop.
// `folded`: the constant-set branch was the one taken.
template <const auto& SET>
[[gnu::flatten]] Status literal_scan(Scan kind, Stream* stream, uint32_t* count, bool* folded)
{
    *folded = folds(SET.data());
    return kind == Scan::in_set ? text::detail::scan<text::detail::MEMBER>(stream, SET.data(), 0, count)
                                : text::detail::scan<text::detail::NON_MEMBER>(stream, SET.data(), 0, count);
}

using LiteralScan = Status (*)(Scan, Stream*, uint32_t*, bool*);

struct LiteralSet {
    const char* name;
    std::string bytes;
    LiteralScan scan;
};

const LiteralSet LITERAL_SETS[] = {
    { "length_1", SET_1.data(), literal_scan<SET_1> },
    { "length_7", SET_7.data(), literal_scan<SET_7> },
    { "length_15", SET_15.data(), literal_scan<SET_15> },
    { "length_16", SET_16.data(), literal_scan<SET_16> },
    { "length_17", SET_17.data(), literal_scan<SET_17> },
    { "length_40", SET_40.data(), literal_scan<SET_40> },
    { "length_255", SET_255.data(), literal_scan<SET_255> },
    { "length_256", SET_256.data(), literal_scan<SET_256> },
    { "length_300", SET_300.data(), literal_scan<SET_300> },
};

class LiteralSets : public InputTest, public testing::WithParamInterface<LiteralSet> {
protected:
    // Both scans over MARK, OUTSIDER, MARK in a pipe (the table path), the
    // counts held to the set's own bytes.
    void expect_scans(const std::string& set, LiteralScan literal)
    {
        const std::string input = { MARK, OUTSIDER, MARK };
        const auto member = [&](char c) { return set.find(c) != std::string::npos; };
        size_t in = 0;
        while (in < input.size() && member(input[in]))
            ++in;
        size_t out = in;
        while (out < input.size() && !member(input[out]))
            ++out;
        Stream* s = pipe_stream(input);
        ASSERT_NE(s, nullptr);
        uint32_t count = UNTOUCHED;
        bool folded = true;
        if (literal != nullptr) {
            ASSERT_TRUE(has_status(literal(Scan::in_set, s, &count, &folded), OK));
            EXPECT_TRUE(folded) << "the literal set took the variable branch";
        } else {
            ASSERT_TRUE(has_status(text::skip_in_set(s, set.c_str(), &count), OK));
        }
        EXPECT_EQ(count, in) << "in-set scan";
        count = UNTOUCHED;
        const bool end = in == input.size();
        if (literal != nullptr) {
            ASSERT_TRUE(has_status(literal(Scan::not_in_set, s, &count, &folded), OK, end));
            EXPECT_TRUE(folded) << "the literal set took the variable branch";
        } else {
            ASSERT_TRUE(has_status(text::skip_not_in_set(s, set.c_str(), &count), OK, end));
        }
        EXPECT_EQ(count, out - in) << "not-in-set scan";
    }
};

// The set, then a set that shares its prefix (one byte shorter, one longer,
// or as long with another last byte) through a variable, then the set again
// as a literal or through a variable: the last scans must not keep the
// neighbour's table, nor the first scans' table outlive the neighbour.
TEST_P(LiteralSets, EachAfterACachedNeighbour)
{
    const LiteralSet& set = GetParam();
    const std::string shorter = set.bytes.substr(0, set.bytes.size() - 1);
    const struct {
        const char* name;
        std::string bytes;
    } neighbours[] = {
        { "shorter", shorter },
        { "longer", set.bytes + OUTSIDER },
        { "other_last_byte", shorter + OUTSIDER },
    };
    for (const auto& neighbour : neighbours) {
        for (bool literal : { true, false }) {
            SCOPED_TRACE(std::string(neighbour.name) + (literal ? ", then the literal" : ", then the variable"));
            expect_scans(set.bytes, nullptr);
            expect_scans(neighbour.bytes, nullptr);
            expect_scans(set.bytes, literal ? set.scan : nullptr);
            // And the neighbour once more, after the set's table.
            expect_scans(neighbour.bytes, nullptr);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Length, LiteralSets, testing::ValuesIn(LITERAL_SETS), CaseName());

// ---------------------------------------------------------------------------
// The program's word count, which alternates the two scans until the end mark,
// over test streams and the kernel's pipes.

struct WordCase {
    const char* name;
    std::string input;
    uint32_t words;
};

const WordCase WORD_CASES[] = {
    { "empty", "", 0 },
    { "two_words_and_line_feed", "one two\n", 2 },
    { "only_delimiters", " \t\r\n:,.", 0 },
    { "word_without_delimiter_at_end", "word", 1 },
    { "one_letter", "a", 1 },
    { "delimiters_around", "..a,b::c\r\n", 3 },
    { "every_delimiter_splits", "a\tb\nc\rd e:f,g.h", 8 },
    { "other_bytes_are_word_bytes", "a-b_c;d!e", 1 },
    { "control_and_high_bytes_in_words", "a\x0b\x0c'\x80\xff", 1 },
};

class WordCount : public InputTest, public testing::WithParamInterface<WordCase> { };

TEST_P(WordCount, OverFakesAndAPipe)
{
    const WordCase& c = GetParam();
    for (Source source : { Source::byte_reads, Source::chunk_reads }) {
        SCOPED_TRACE(source_name(source));
        fake::FakeStream& f = make(c.input, source);
        uint32_t words = 0;
        ASSERT_TRUE(has_status(app::count_words(f.stream(), &words), OK));
        EXPECT_EQ(words, c.words);
        EXPECT_EQ(unread(f), "");
    }
    Stream* pipe = pipe_stream(c.input);
    ASSERT_NE(pipe, nullptr);
    uint32_t words = 0;
    ASSERT_TRUE(has_status(app::count_words(pipe, &words), OK));
    EXPECT_EQ(words, c.words);
}

INSTANTIATE_TEST_SUITE_P(Table, WordCount, testing::ValuesIn(WORD_CASES), CaseName());

// More than a pipe holds, written by another process while the scans read:
// the reads block and resume, and no byte is lost or counted twice.
TEST_F(Scanning, WordCountOverAFedPipe)
{
    const std::string chunk = "alpha beta,gamma.\n";  // three words
    constexpr int CHUNKS = 8000;                      // 144000 bytes
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(fds[0]);
        for (int i = 0; i < CHUNKS; ++i)
            if (write(fds[1], chunk.data(), chunk.size()) != static_cast<ssize_t>(chunk.size()))
                _exit(1);
        _exit(0);
    }
    close(fds[1]);
    own_descriptor(fds[0]);
    Stream* s = open_descriptor(fds[0]);
    ASSERT_NE(s, nullptr);
    uint32_t words = 0;
    Status st = app::count_words(s, &words);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(has_status(st, OK));
    EXPECT_EQ(words, 3u * CHUNKS);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
