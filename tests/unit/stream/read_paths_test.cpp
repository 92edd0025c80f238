// The read operations that callers use (the inline peek, peek_char, peek_some
// and skip of read.h) held against the whole algorithms of their slow paths:
// every record state that the general forms test or handle specially, through
// both, with every observable compared: status and code, out-values, the
// record's fields and buffered bytes afterwards, and each handler call with its
// arguments.

#include <gtest/gtest.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "runtime/stream/file.h"
#include "runtime/stream/read.h"
#include "support/heap_fixture.h"

namespace {

using ::PrintTo;

constexpr uint32_t KIND_TEST = stream::tag('T', 'E', 'S', 'T');
constexpr uint32_t UNTOUCHED = 0xDEADBEEFu;

// What a handler answers: `got` bytes (written as 'r', 's', ...), with the end
// mark or not, or a failure with `code`.
struct Answer {
    uint32_t got = 1;
    bool end = false;
    err::ErrorCode code = OK;
};

struct Event {
    const char* handler;
    long dest;  // offset from the record's read buffer at the call; -1 elsewhere
    uint32_t count;
    bool with_out;  // a count output was passed (peek handlers)
    bool operator==(const Event&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Event& e)
{
    return os << e.handler << "(dest " << e.dest << ", count " << e.count << (e.with_out ? ", out" : "") << ")";
}

// A record with recording handlers, its caller buffer, and the extension that a
// file stream keeps its descriptor in.
struct Probe {
    Stream record;
    uint32_t descriptor;
    uint8_t storage[16];
    Answer read_answer;
    Answer read_some_answer;
    Answer skip_answer;
    std::vector<Event> log;
};
static_assert(offsetof(Probe, descriptor) == sizeof(Stream), "the extension follows the record");

Probe& probe_of(Stream* s) { return *reinterpret_cast<Probe*>(s); }

long offset_in_buffer(Stream* s, const void* p)
{
    const uint8_t* b = static_cast<const uint8_t*>(p);
    if (s->read_buf != nullptr && b >= s->read_buf && b <= s->read_buf + s->read_buf_size)
        return b - s->read_buf;
    return -1;
}

Status answer(const Answer& a, void* dest, uint32_t* stored)
{
    if (a.code != OK)
        return err::fail(a.code);
    for (uint32_t i = 0; i < a.got; ++i)
        static_cast<uint8_t*>(dest)[i] = static_cast<uint8_t>('r' + i);
    *stored = a.got;
    return a.end ? err::at_end() : err::success();
}

constexpr size_t CALLS_MAX = 8;

Status on_read(Stream* s, void* dest, uint32_t count, uint32_t* stored)
{
    probe_of(s).log.push_back({ "read", offset_in_buffer(s, dest), count, false });
    // A handler that answers nothing and no end keeps the skip's discard loop
    // going: the probe ends it.
    if (probe_of(s).log.size() > CALLS_MAX)
        return err::fail(err::ERR_NOT_READABLE);
    return answer(probe_of(s).read_answer, dest, stored);
}

Status on_read_some(Stream* s, void* dest, uint32_t count, uint32_t* stored)
{
    probe_of(s).log.push_back({ "read_some", offset_in_buffer(s, dest), count, false });
    return answer(probe_of(s).read_some_answer, dest, stored);
}

const uint8_t PEEKED[] = "PEEKED";

Status on_peek(Stream* s, uint32_t count, uint32_t* count_out, const uint8_t** bytes)
{
    probe_of(s).log.push_back({ "peek", -1, count, count_out != nullptr });
    err::set_out(count_out, 3u);
    *bytes = PEEKED;
    return err::at_end();
}

Status on_peek_some(Stream* s, uint32_t count, uint32_t* count_out, const uint8_t** bytes)
{
    probe_of(s).log.push_back({ "peek_some", -1, count, count_out != nullptr });
    err::set_out(count_out, 2u);
    *bytes = PEEKED;
    return err::success();
}

Status on_skip(Stream* s, uint32_t count)
{
    probe_of(s).log.push_back({ "skip", -1, count, false });
    const Answer& a = probe_of(s).skip_answer;
    if (a.code != OK)
        return err::fail(a.code);
    return a.end ? err::at_end() : err::success();
}

// The file read runs in place of a call and cannot be recorded: the file row
// reads a pipe, and what the pipe still holds afterwards shows the reads.
enum class Reader { none, probe, file };

// A record state. Unless a row says otherwise: a stream of a test kind with a
// caller buffer of 8 bytes, nothing buffered, the end not latched, and the
// recording read handler, which delivers what it is asked for.
struct ReadState {
    const char* name;
    uint32_t magic = stream::MAGIC;
    uint32_t kind = KIND_TEST;
    uint8_t mode = stream::BUF_CALLER;
    bool buffer = true;  // read_buf: the probe's storage, or null
    uint32_t size = 8;
    uint32_t start = 0;
    uint32_t count = 0;  // the buffered bytes are storage[start .. start + count)
    uint8_t at_end = 0;
    Reader reader = Reader::probe;
    bool peek = false;
    bool read_some = false;
    bool peek_some = false;
    bool skip = false;
    Answer read_answer = {};
    Answer read_some_answer = {};
    Answer skip_answer = {};
};

const Answer FAILS = { .got = 0, .end = false, .code = err::ERR_UNKNOWN };
const Answer PAST_LIMIT = { .got = 2 };
const Answer EMPTY_END = { .got = 0, .end = true };
const Answer BYTE_AND_END = { .got = 1, .end = true };
const Answer EMPTY_NO_END = { .got = 0, .end = false };

const ReadState STATES[] = {
    { .name = "steady_nothing_buffered" },
    { .name = "steady_byte_buffered", .count = 1 },
    { .name = "bytes_buffered_mid_buffer", .start = 3, .count = 2 },
    { .name = "last_byte_of_buffer", .start = 7, .count = 1 },
    { .name = "empty_with_start_mid_buffer", .start = 5 },
    { .name = "empty_with_start_at_capacity", .start = 8 },
    { .name = "own_buffer_of_8", .mode = stream::BUF_OWN },
    { .name = "own_buffer_at_capacity", .mode = stream::BUF_OWN, .start = 8 },
    { .name = "own_buffer_not_yet_allocated", .mode = stream::BUF_OWN, .buffer = false, .size = 0 },
    { .name = "caller_buffer_of_0", .size = 0 },
    { .name = "caller_buffer_of_1", .size = 1 },
    { .name = "no_buffer_mode", .mode = stream::BUF_NONE, .buffer = false, .size = 0 },
    { .name = "no_buffer_mode_with_bytes", .mode = stream::BUF_NONE, .count = 1 },
    { .name = "mode_above_2", .mode = 3, .count = 1 },
    { .name = "mode_255", .mode = 255 },
    { .name = "not_a_stream", .magic = stream::tag('S', 'T', 'R', 'N'), .count = 1 },
    { .name = "no_read_handler", .count = 1, .reader = Reader::none, .skip = true },
    { .name = "count_past_capacity", .start = 2, .count = 7 },
    { .name = "start_past_capacity", .start = 9 },
    { .name = "start_far_past_capacity", .start = 0xFFFFFFF8u, .count = 4 },
    { .name = "end_latched_nothing_buffered", .at_end = 1 },
    { .name = "end_latched_byte_buffered", .count = 1, .at_end = 1 },
    { .name = "latch_of_2", .at_end = 2 },
    { .name = "latch_of_2_byte_buffered", .count = 1, .at_end = 2 },
    { .name = "latch_of_255", .at_end = 255 },
    { .name = "read_fails", .read_answer = FAILS },
    { .name = "read_past_its_limit", .read_answer = PAST_LIMIT },
    { .name = "read_gives_end_only", .read_answer = EMPTY_END },
    { .name = "read_gives_byte_and_end", .read_answer = BYTE_AND_END },
    { .name = "read_gives_nothing_no_end", .read_answer = EMPTY_NO_END },
    { .name = "peek_handler_nothing_buffered", .peek = true },
    { .name = "peek_handler_byte_buffered", .count = 1, .peek = true },
    { .name = "peek_handler_no_buffer", .mode = stream::BUF_NONE, .buffer = false, .size = 0, .peek = true },
    { .name = "read_some_handler", .mode = stream::BUF_OWN, .buffer = false, .size = 0, .read_some = true },
    { .name = "read_some_short_with_end",
        .mode = stream::BUF_OWN,
        .buffer = false,
        .size = 0,
        .read_some = true,
        .read_some_answer = { .got = 3, .end = true } },
    { .name = "read_some_past_its_limit", .read_some = true, .read_some_answer = PAST_LIMIT },
    { .name = "read_some_fails", .read_some = true, .read_some_answer = FAILS },
    { .name = "read_some_no_buffer", .mode = stream::BUF_NONE, .buffer = false, .size = 0, .read_some = true },
    { .name = "peek_some_handler", .peek_some = true },
    { .name = "peek_some_handler_byte_buffered", .count = 1, .peek_some = true },
    { .name = "skip_handler", .skip = true },
    { .name = "skip_handler_reports_end", .skip = true, .skip_answer = EMPTY_END },
    { .name = "skip_handler_fails", .skip = true, .skip_answer = FAILS },
    { .name = "file_read_in_place", .kind = stream::KIND_FILE, .reader = Reader::file },
    { .name = "file_read_own_buffer", .kind = stream::KIND_FILE, .mode = stream::BUF_OWN, .reader = Reader::file },
    { .name = "file_read_other_kind", .kind = stream::KIND_STDIN, .reader = Reader::file },
    { .name = "file_read_latched", .kind = stream::KIND_FILE, .at_end = 1, .reader = Reader::file },
    { .name = "file_read_bad_descriptor", .kind = stream::KIND_FILE, .reader = Reader::file },
};

// The operations, each in the form that callers use and in its general form.
enum class Op {
    peek_1,
    peek_1_no_out,
    peek_0,
    peek_2,
    peek_char,
    peek_some_16,
    peek_some_1,
    peek_some_0,
    peek_some_no_out,
    skip_1,
    skip_0,
    skip_2
};
const Op OPS[] = { Op::peek_1, Op::peek_1_no_out, Op::peek_0, Op::peek_2, Op::peek_char, Op::peek_some_16,
    Op::peek_some_1, Op::peek_some_0, Op::peek_some_no_out, Op::skip_1, Op::skip_0, Op::skip_2 };

const char* op_name(Op op)
{
    static const char* const NAMES[] = { "peek(1)", "peek(1, no count_out)", "peek(0)", "peek(2)", "peek_char",
        "peek_some(16)", "peek_some(1)", "peek_some(0)", "peek_some(16, no count_out)", "skip(1)", "skip(0)",
        "skip(2)" };
    return NAMES[static_cast<int>(op)];
}

// Everything a caller or a later operation can see after one call.
struct Observed {
    bool ok, end, not_found;
    err::ErrorCode code;
    uint32_t count_out;  // UNTOUCHED when not written
    long bytes;          // offset in the buffer; -1 null, -2 the peek handler's bytes, -3 not written
    uint32_t value;      // peek_char's byte or skip's count; UNTOUCHED when not written
    uint32_t magic, kind, size, start, count;
    uint8_t mode, at_end;
    int buffer;  // 0 null, 1 the caller storage, 2 another block
    std::string buffered;
    std::vector<Event> log;
    std::string pipe_rest;  // what the file row's pipe still holds
    bool operator==(const Observed&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Observed& o)
{
    os << (o.ok ? (o.end ? "success+end" : "success") : "fails " + error_name(o.code)) << ", count_out " << o.count_out
       << ", bytes " << o.bytes << ", value " << o.value << "; record: size " << o.size << " start " << o.start
       << " count " << o.count << " mode " << int(o.mode) << " at_end " << int(o.at_end) << " buffer " << o.buffer
       << " buffered \"" << o.buffered << "\"; calls:";
    for (const Event& e : o.log)
        os << " " << e;
    return os << "; pipe holds \"" << o.pipe_rest << "\"";
}

class ReadPaths : public HeapTest, public testing::WithParamInterface<ReadState> {
protected:
    void TearDown() override
    {
        for (int fd : descriptors_)
            close(fd);
        HeapTest::TearDown();
    }

    // A fresh record in `p` for the row's state; for the file row, over a pipe
    // that holds "ab" with its write end closed (or a closed descriptor).
    void build(Probe& p, int* pipe_read)
    {
        const ReadState& s = GetParam();
        memset(&p.record, 0, sizeof p.record);
        p.record.magic = s.magic;
        p.record.kind = s.kind;
        p.record.read_handler = s.reader == Reader::probe ? on_read
            : s.reader == Reader::file                    ? file::on_read
                                                          : nullptr;
        p.record.read_some_handler = s.read_some ? on_read_some : nullptr;
        p.record.peek_handler = s.peek ? on_peek : nullptr;
        p.record.peek_some_handler = s.peek_some ? on_peek_some : nullptr;
        p.record.skip_handler = s.skip ? on_skip : nullptr;
        for (uint32_t i = 0; i < sizeof p.storage; ++i)
            p.storage[i] = static_cast<uint8_t>('A' + i);
        p.record.read_buf = s.buffer ? p.storage : nullptr;
        p.record.read_buf_size = s.size;
        p.record.read_buf_start = s.start;
        p.record.read_buf_count = s.count;
        p.record.read_buf_mode = s.mode;
        p.record.at_end = s.at_end;
        p.read_answer = s.read_answer;
        p.read_some_answer = s.read_some_answer;
        p.skip_answer = s.skip_answer;
        p.log.clear();
        p.descriptor = UNTOUCHED;
        *pipe_read = -1;
        if (s.reader == Reader::file) {
            int fds[2];
            ASSERT_EQ(pipe(fds), 0);
            ASSERT_EQ(write(fds[1], "ab", 2), 2);
            close(fds[1]);
            descriptors_.push_back(fds[0]);
            *pipe_read = fds[0];
            p.descriptor = std::string(s.name) == "file_read_bad_descriptor" ? 1000u : static_cast<uint32_t>(fds[0]);
        }
    }

    Observed observe(Probe& p, Status st, uint32_t count_out, const uint8_t* bytes, uint32_t value, int pipe_read)
    {
        Observed o {};
        o.ok = st.ok;
        o.end = st.end;
        o.not_found = st.not_found;
        o.code = st.ok ? OK : st.code;
        o.count_out = count_out;
        Stream* s = &p.record;
        o.bytes = bytes == reinterpret_cast<const uint8_t*>(&UNTOUCHED) ? -3
            : bytes == nullptr                                          ? -1
            : bytes == PEEKED                                           ? -2
                                                                        : offset_in_buffer(s, bytes);
        o.value = value;
        o.magic = s->magic;
        o.kind = s->kind;
        o.size = s->read_buf_size;
        o.start = s->read_buf_start;
        o.count = s->read_buf_count;
        o.mode = s->read_buf_mode;
        o.at_end = s->at_end;
        o.buffer = s->read_buf == nullptr ? 0 : s->read_buf == p.storage ? 1 : 2;
        if (s->read_buf != nullptr && o.buffer == 2 && uint64_t(o.start) + o.count <= o.size)
            o.buffered.assign(reinterpret_cast<const char*>(s->read_buf) + o.start, o.count);
        if (o.buffer == 1 && uint64_t(o.start) + o.count <= sizeof p.storage)
            o.buffered.assign(reinterpret_cast<const char*>(p.storage) + o.start, o.count);
        o.log = p.log;
        if (pipe_read >= 0) {
            char rest[8];
            const ssize_t n = read(pipe_read, rest, sizeof rest);
            o.pipe_rest.assign(rest, n > 0 ? static_cast<size_t>(n) : 0);
        }
        // A buffer the call allocated goes back, so the leak check sees the test's own blocks only.
        if (o.buffer == 2) {
            EXPECT_TRUE(has_status(mem::free(s->read_buf), OK));
        }
        return o;
    }

    Observed run(Op op, bool general)
    {
        Probe p;
        int pipe_read = -1;
        build(p, &pipe_read);
        Stream* s = &p.record;
        uint32_t count_out = UNTOUCHED;
        const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&UNTOUCHED);
        uint32_t value = UNTOUCHED;
        Status st {};
        switch (op) {
        case Op::peek_1:
        case Op::peek_0:
        case Op::peek_2: {
            const uint32_t n = op == Op::peek_1 ? 1 : op == Op::peek_0 ? 0 : 2;
            st = general ? stream::detail::peek_slow(s, n, &count_out, &bytes) : stream::peek(s, n, &count_out, &bytes);
            break;
        }
        case Op::peek_1_no_out:
            st = general ? stream::detail::peek_slow(s, 1, nullptr, &bytes) : stream::peek(s, 1, nullptr, &bytes);
            break;
        case Op::peek_char:
            if (general) {
                // peek_char is peek of 1 without count_out, and the byte it shows.
                const uint8_t* first = nullptr;
                st = stream::detail::peek_slow(s, 1, nullptr, &first);
                if (st.ok)
                    value = st.end ? 0 : *first;
            } else {
                st = stream::peek_char(s, &value);
            }
            break;
        case Op::peek_some_16:
        case Op::peek_some_1:
        case Op::peek_some_0: {
            const uint32_t n = op == Op::peek_some_16 ? 16 : op == Op::peek_some_1 ? 1 : 0;
            st = general ? stream::detail::peek_some_slow(s, n, &count_out, &bytes)
                         : stream::peek_some(s, n, &count_out, &bytes);
            break;
        }
        case Op::peek_some_no_out:
            st = general ? stream::detail::peek_some_slow(s, 16, nullptr, &bytes)
                         : stream::peek_some(s, 16, nullptr, &bytes);
            break;
        case Op::skip_1:
        case Op::skip_0:
        case Op::skip_2: {
            const uint32_t n = op == Op::skip_1 ? 1 : op == Op::skip_0 ? 0 : 2;
            st = general ? stream::detail::skip_slow(s, n, &value) : stream::skip(s, n, &value);
            break;
        }
        }
        return observe(p, st, count_out, bytes, value, pipe_read);
    }

    std::vector<int> descriptors_;
};

TEST_P(ReadPaths, MatchesSlowPath)
{
    // Both paths reach the file read through one function: on a record of
    // another kind that holds a good descriptor it must refuse before reading.
    const bool foreign_file_read = GetParam().reader == Reader::file && GetParam().kind != stream::KIND_FILE;
    for (Op op : OPS) {
        SCOPED_TRACE(op_name(op));
        const Observed general = run(op, true);
        const Observed inline_form = run(op, false);
        EXPECT_EQ(inline_form, general);
        const bool reads = op == Op::peek_1 || op == Op::peek_1_no_out || op == Op::peek_2 || op == Op::peek_char ||
            op == Op::skip_1 || op == Op::skip_2;
        if (foreign_file_read) {
            EXPECT_EQ(general.pipe_rest, "ab");
            if (reads) {
                EXPECT_EQ(error_name(general.code), error_name(err::ERR_INVALID_HANDLE));
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(State, ReadPaths, testing::ValuesIn(STATES), CaseName());

}  // namespace
