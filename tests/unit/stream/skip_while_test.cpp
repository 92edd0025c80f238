// The read engine's skip_while held against the general algorithm, through
// its callers: the same input and the same record state through
// text::skip_in_set_max and skip_not_in_set_max (which run stream::skip_while
// wherever it serves the record, and hand every other record to their general
// loops) and through the general loops themselves, in the alternation the
// word count makes, with the count, status and code, the record's fields and
// buffered bytes, the read system calls and the bytes the pipe still holds
// compared after every scan.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "runtime/stream/read.h"
#include "runtime/stream/skip_while.h"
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
// Longer sets, which the table serves as it serves the delimiters: those
// with other punctuation, and then with letters too.
constexpr char SET_OF_16[] = "\t\n\r :,.;!?()[]{}";
constexpr char SET_OF_40[] = "\t\n\r :,.;!?()[]{}<>abcdefghijklmnopqrstuv";
static_assert(sizeof SET_OF_16 == 16 + 1 && sizeof SET_OF_40 == 40 + 1, "the sets' lengths");

const std::string NUL(1, '\0');

struct Input {
    const char* name;
    std::string bytes;
};

const Input INPUTS[] = {
    { "two_words", "one two" },
    { "trailing_word_after_delimiters", " \t:one,two.\r\nthree" },
    { "delimiters_only", " \t\r\n:,." },
    { "empty", "" },
    { "nul_first", NUL + "ab" },
    { "nul_inside_a_word", "ab" + NUL + "cd e" },
    { "nul_after_a_delimiter", "ab " + NUL + "c" },
    { "bytes_from_128_up", "\x80\xff \xe9\xa0:\x7f" },
    { "vertical_tab_and_form_feed", "a\vb\fc d" },
    { "long_word", std::string(600, 'w') + " x" },
    { "punctuation_and_letters", "a;b!c?(d)[e]{f}<g>wxyz" },
};

// How the record differs from a freshly opened file stream before the scans.
enum class Tweak {
    none,
    buffered_bytes,       // "  ab" buffered at start 3, the file's bytes after them
    buffered_then_latch,  // the same with the end latched
    latch_of_2,
    latch_of_1,
    start_mid_buffer,  // nothing buffered, start at 100
    start_at_capacity,
    start_at_capacity_then_latch,
    caller_buffer_of_0,
    caller_buffer_of_0_then_latch,
    no_buffer_mode,
    other_kind,  // the file read handler on a record of another kind
    peek_handler,
    read_some_handler,
    bad_descriptor,
    caller_buffer,                 // the stream's own buffer, marked as the caller's
    unknown_buffer_mode,           // mode 3
    buffered_to_capacity,          // "  ab" in the buffer's last 4 bytes
    buffered_one_past_capacity,    // 4 bytes from 3 before the buffer's end
    buffer_full,                   // every byte of the buffer, from 0
    one_past_full,                 // one more than the buffer holds, from 0
    start_past_capacity_buffered,  // 1 byte at one past the buffer's end
};

struct ScanState {
    const char* name;
    Tweak tweak;
    const char* set;
    uint32_t max;
    bool served;  // by the steady loop: a plain file stream whose window fits
};

const ScanState STATES[] = {
    { "plain_file", Tweak::none, DELIMITERS, 0, true },
    { "plain_file_max_1", Tweak::none, DELIMITERS, 1, true },
    { "plain_file_max_3", Tweak::none, DELIMITERS, 3, true },
    { "empty_set", Tweak::none, "", 0, true },
    { "high_byte_set", Tweak::none, "\xe9\x80 ", 0, true },
    { "set_of_16", Tweak::none, SET_OF_16, 0, true },
    { "set_of_16_max_3", Tweak::none, SET_OF_16, 3, true },
    { "set_of_40", Tweak::none, SET_OF_40, 0, true },
    { "set_of_40_bytes_buffered", Tweak::buffered_bytes, SET_OF_40, 0, true },
    { "bytes_buffered", Tweak::buffered_bytes, DELIMITERS, 0, true },
    { "bytes_buffered_max_1", Tweak::buffered_bytes, DELIMITERS, 1, true },
    { "bytes_buffered_end_latched", Tweak::buffered_then_latch, DELIMITERS, 0, true },
    { "latch_of_1", Tweak::latch_of_1, DELIMITERS, 0, true },
    { "latch_of_2", Tweak::latch_of_2, DELIMITERS, 0, false },
    { "start_mid_buffer", Tweak::start_mid_buffer, DELIMITERS, 0, false },
    { "start_at_capacity", Tweak::start_at_capacity, DELIMITERS, 0, false },
    { "start_at_capacity_end_latched", Tweak::start_at_capacity_then_latch, DELIMITERS, 0, false },
    { "caller_buffer_of_0", Tweak::caller_buffer_of_0, DELIMITERS, 0, false },
    { "caller_buffer_of_0_end_latched", Tweak::caller_buffer_of_0_then_latch, DELIMITERS, 0, false },
    { "no_buffer_mode", Tweak::no_buffer_mode, DELIMITERS, 0, false },
    { "file_handler_other_kind", Tweak::other_kind, DELIMITERS, 0, false },
    { "peek_handler", Tweak::peek_handler, DELIMITERS, 0, false },
    { "read_some_handler", Tweak::read_some_handler, DELIMITERS, 0, false },
    { "bad_descriptor", Tweak::bad_descriptor, DELIMITERS, 0, true },
    { "caller_buffer", Tweak::caller_buffer, DELIMITERS, 0, true },
    { "unknown_buffer_mode", Tweak::unknown_buffer_mode, DELIMITERS, 0, false },
    { "buffered_to_capacity", Tweak::buffered_to_capacity, DELIMITERS, 0, true },
    { "buffered_one_past_capacity", Tweak::buffered_one_past_capacity, DELIMITERS, 0, false },
    { "buffer_full", Tweak::buffer_full, DELIMITERS, 0, true },
    { "one_past_full", Tweak::one_past_full, DELIMITERS, 0, false },
    { "start_past_capacity_buffered", Tweak::start_past_capacity_buffered, DELIMITERS, 0, false },
};

// Handlers that a tweak adds to a file stream. The peek handler shows nothing
// and reports the end; the read-some handler reads the file itself.
int peek_calls = 0;

Status show_nothing(Stream*, uint32_t, uint32_t* count_out, const uint8_t** bytes)
{
    ++peek_calls;
    err::set_out(count_out, 0u);
    *bytes = nullptr;
    return err::at_end();
}

Status read_some_of_file(Stream* s, void* dest, uint32_t count, uint32_t* stored)
{
    return sys::read(*file::descriptor_of(s), dest, count, stored);
}

// The kernel's count of this thread's read calls.
uint64_t read_calls()
{
    char text[512];
    const int fd = open("/proc/thread-self/io", O_RDONLY);
    const ssize_t n = fd < 0 ? -1 : read(fd, text, sizeof text - 1);
    if (fd >= 0)
        close(fd);
    if (n <= 0)
        return 0;
    text[n] = '\0';
    const char* at = strstr(text, "syscr:");
    return at == nullptr ? 0 : strtoull(at + 6, nullptr, 10);
}

struct Step {
    bool ok, end;
    err::ErrorCode code;
    uint32_t count;
    uint32_t size, start, buffered_count;
    uint8_t mode, at_end;
    std::string buffered;
    uint64_t reads;
    int peeks;
    bool operator==(const Step&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Step& s)
{
    return os << (s.ok ? (s.end ? "success+end" : "success") : "fails " + error_name(s.code)) << " count " << s.count
              << "; size " << s.size << " start " << s.start << " count " << s.buffered_count << " mode " << int(s.mode)
              << " at_end " << int(s.at_end) << " buffered \"" << s.buffered << "\"; " << s.reads << " read calls, "
              << s.peeks << " peek handler calls";
}

enum class Path { scans, general };

class SkipWhileOnRecord : public InputTest, public testing::WithParamInterface<ScanState> {
protected:
    // The scans alternate, beginning with `first_in_set`, until one fails or
    // reports the end (at most 12), as the word count runs them.
    std::vector<Step> run(const std::string& input, Path path, bool first_in_set, std::string* rest)
    {
        const ScanState& state = GetParam();
        Stream* s = pipe_stream(input);
        EXPECT_NE(s, nullptr);
        if (s == nullptr)
            return {};
        const Stream saved = *s;
        const uint32_t descriptor = *file::descriptor_of(s);
        apply(s, state.tweak);
        std::vector<Step> steps;
        bool in_set = first_in_set;
        peek_calls = 0;
        for (int i = 0; i < 12; ++i, in_set = !in_set) {
            uint32_t count = UNTOUCHED;
            const uint64_t before = read_calls();
            Status st;
            if (path == Path::scans) {
                st = in_set ? text::skip_in_set_max(s, state.set, state.max, &count)
                            : text::skip_not_in_set_max(s, state.set, state.max, &count);
            } else {
                const uint32_t limit = state.max == 0 ? 0xFFFFFFFFu : state.max;
                st = in_set ? text::detail::skip_in_set_general(s, state.set, limit, &count)
                            : text::detail::skip_not_in_set_general(s, state.set, limit, &count);
            }
            const uint64_t reads = read_calls() - before;
            Step step { st.ok, st.end, st.ok ? OK : st.code, count, s->read_buf_size, s->read_buf_start,
                s->read_buf_count, s->read_buf_mode, s->at_end, {}, reads, peek_calls };
            if (s->read_buf != nullptr && uint64_t(s->read_buf_start) + s->read_buf_count <= s->read_buf_size)
                step.buffered.assign(reinterpret_cast<const char*>(s->read_buf) + s->read_buf_start, s->read_buf_count);
            steps.push_back(step);
            if (!st.ok || st.end)
                break;
        }
        char tail[1024];
        const ssize_t n = read(static_cast<int>(descriptor), tail, sizeof tail);
        rest->assign(tail, n > 0 ? static_cast<size_t>(n) : 0);
        restore(s, saved, descriptor);
        return steps;
    }

    // Back to a record that closes as a file stream does.
    static void restore(Stream* s, const Stream& saved, uint32_t descriptor)
    {
        s->kind = saved.kind;
        s->peek_handler = saved.peek_handler;
        s->read_some_handler = saved.read_some_handler;
        s->read_buf_mode = saved.read_buf_mode;
        if (s->read_buf_size == 0)
            s->read_buf_size = saved.read_buf_size;
        *file::descriptor_of(s) = descriptor;
    }

    void apply(Stream* s, Tweak tweak)
    {
        switch (tweak) {
        case Tweak::none:
            break;
        case Tweak::buffered_bytes:
        case Tweak::buffered_then_latch:
            memcpy(s->read_buf + 3, "  ab", 4);
            s->read_buf_start = 3;
            s->read_buf_count = 4;
            s->at_end = tweak == Tweak::buffered_then_latch ? 1 : 0;
            break;
        case Tweak::latch_of_1:
            s->at_end = 1;
            break;
        case Tweak::latch_of_2:
            s->at_end = 2;
            break;
        case Tweak::start_mid_buffer:
            s->read_buf_start = 100;
            break;
        case Tweak::start_at_capacity:
        case Tweak::start_at_capacity_then_latch:
            s->read_buf_start = s->read_buf_size;
            s->at_end = tweak == Tweak::start_at_capacity_then_latch ? 1 : 0;
            break;
        case Tweak::caller_buffer_of_0:
        case Tweak::caller_buffer_of_0_then_latch:
            s->read_buf_mode = stream::BUF_CALLER;
            s->read_buf_size = 0;
            s->at_end = tweak == Tweak::caller_buffer_of_0_then_latch ? 1 : 0;
            break;
        case Tweak::no_buffer_mode:
            s->read_buf_mode = stream::BUF_NONE;
            break;
        case Tweak::other_kind:
            s->kind = stream::KIND_STDIN;
            break;
        case Tweak::peek_handler:
            s->peek_handler = show_nothing;
            break;
        case Tweak::read_some_handler:
            s->read_some_handler = read_some_of_file;
            break;
        case Tweak::bad_descriptor:
            *file::descriptor_of(s) = 1000;
            break;
        case Tweak::caller_buffer:
            s->read_buf_mode = stream::BUF_CALLER;
            break;
        case Tweak::unknown_buffer_mode:
            s->read_buf_mode = 3;
            break;
        case Tweak::buffered_to_capacity:
        case Tweak::buffered_one_past_capacity: {
            // The same 4 bytes either way; one past, the last lies beyond.
            const uint32_t start = s->read_buf_size - (tweak == Tweak::buffered_to_capacity ? 4 : 3);
            memcpy(s->read_buf + start, "  ab", s->read_buf_size - start);
            s->read_buf_start = start;
            s->read_buf_count = 4;
            break;
        }
        case Tweak::buffer_full:
        case Tweak::one_past_full:
            memset(s->read_buf, ' ', s->read_buf_size);
            s->read_buf[s->read_buf_size - 1] = 'a';
            s->read_buf_count = s->read_buf_size + (tweak == Tweak::one_past_full ? 1 : 0);
            break;
        case Tweak::start_past_capacity_buffered:
            s->read_buf_start = s->read_buf_size + 1;
            s->read_buf_count = 1;
            break;
        }
    }
};

TEST_P(SkipWhileOnRecord, MatchesTheGeneralPath)
{
    for (const Input& input : INPUTS) {
        for (bool first_in_set : { true, false }) {
            SCOPED_TRACE(std::string(input.name) + (first_in_set ? ", in-set scan first" : ", not-in-set scan first"));
            std::string general_rest, scans_rest;
            const std::vector<Step> general = run(input.bytes, Path::general, first_in_set, &general_rest);
            const std::vector<Step> scans = run(input.bytes, Path::scans, first_in_set, &scans_rest);
            ASSERT_FALSE(general.empty());
            EXPECT_EQ(scans, general);
            EXPECT_EQ(scans_rest, general_rest);
        }
    }
}

// The steady loop takes exactly the records it is written for, on every
// architecture: a check that never holds would change nothing but the speed.
TEST_P(SkipWhileOnRecord, ServesPlainFilesAlone)
{
    const ScanState& state = GetParam();
    Stream* s = pipe_stream("ab cd");
    ASSERT_NE(s, nullptr);
    const Stream saved = *s;
    const uint32_t descriptor = *file::descriptor_of(s);
    apply(s, state.tweak);
    stream::Run run;
    const Status st = stream::skip_while(s, text::detail::table_of(state.set), text::detail::NON_MEMBER, 1, &run);
    EXPECT_EQ(run.served, state.served);
    if (!state.served) {
        EXPECT_TRUE(has_status(st, OK));
        EXPECT_EQ(run.count, 0u);
    }
    restore(s, saved, descriptor);
}

INSTANTIATE_TEST_SUITE_P(State, SkipWhileOnRecord, testing::ValuesIn(STATES), CaseName());

class ScanPaths : public InputTest { };

// A stream whose read handler is not the file one: the same handler calls,
// results and unread bytes either way.
TEST_F(ScanPaths, OtherReadHandlerMakesTheSameCalls)
{
    for (const Input& input : INPUTS) {
        SCOPED_TRACE(input.name);
        fake::FakeStream& scans = make(input.bytes);
        fake::FakeStream& general = make(input.bytes);
        for (int i = 0; i < 12; ++i) {
            uint32_t a = UNTOUCHED, b = UNTOUCHED;
            const bool in_set = i % 2 == 0;
            const Status sa = in_set ? text::skip_in_set(scans.stream(), DELIMITERS, &a)
                                     : text::skip_not_in_set(scans.stream(), DELIMITERS, &a);
            const Status sb = in_set
                ? text::detail::skip_in_set_general(general.stream(), DELIMITERS, 0xFFFFFFFFu, &b)
                : text::detail::skip_not_in_set_general(general.stream(), DELIMITERS, 0xFFFFFFFFu, &b);
            EXPECT_EQ(describe(sa), describe(sb));
            EXPECT_EQ(sa.code, sb.code);
            EXPECT_EQ(a, b);
            EXPECT_EQ(scans.calls, general.calls);
            EXPECT_EQ(unread(scans), unread(general));
            if (!sa.ok || sa.end)
                break;
        }
    }
}

}  // namespace
