// The read engine: the tests each operation makes in its order, and the exact
// traffic a peek or a skip makes through the handlers of a recording stream.

#include <string.h>

#include <string>
#include <vector>

#include "runtime/stream/read.h"
#include "runtime/stream/stream.h"
#include "support/fake_stream.h"
#include "support/heap_fixture.h"

namespace {

using ::PrintTo;

using fake::Call;
using fake::FakeStream;
using fake::Op;
using Calls = std::vector<Call>;

// The count sets the length, so the bytes need no terminating zero.
std::string text_of(const uint8_t* bytes, uint32_t count)
{
    return std::string(reinterpret_cast<const char*>(bytes), count);
}

// The unread bytes begin at read_buf_start, not at the front of the buffer. After reading "abcd"
// and skipping two, start is 2 and count is 2, which gives "cd".
std::string buffered(const Stream* s) { return text_of(s->read_buf + s->read_buf_start, s->read_buf_count); }

// ---- The tests made before any effect, in each operation's order

enum class ReadOp { peek, peek_some, skip };

// Gives the prepared records a real address. Its eight bytes are more than the declared size of 4
// and the start of 5 used below, so even the wrong values point inside the array.
uint8_t outside_buffer[8];

// Several faults are set at once on purpose: the code that comes back shows which of them is
// tested first.
void not_a_stream(Stream* s) { s->magic = 0, s->read_buf_mode = 3, s->read_handler = nullptr; }
void bad_mode(Stream* s) { s->read_buf_mode = 3, s->read_handler = nullptr; }
void no_read_handler(Stream* s) { s->read_handler = nullptr; }
void count_over(Stream* s)
{
    // Start and count each fit the size of 4, but together they reach 2 + 3 = 5, one byte past the
    // capacity.
    s->read_buf = outside_buffer, s->read_buf_size = 4, s->read_buf_start = 2, s->read_buf_count = 3;
}
void count_over_no_read_handler(Stream* s) { count_over(s), no_read_handler(s); }
// Here the start alone is wrong, 5 in a buffer of 4.
void start_over(Stream* s) { s->read_buf = outside_buffer, s->read_buf_size = 4, s->read_buf_start = 5; }
void start_over_with_shortcuts(Stream* s)
{
    // With both shortcuts present, a bookkeeping test made too late would show up as a recorded
    // handler call.
    start_over(s), s->peek_handler = fake::on_peek, s->peek_some_handler = fake::on_peek_some;
}
void no_buffer(Stream* s) { s->read_buf_mode = stream::BUF_NONE; }
// Without a read_some handler peek_some shows just what is buffered. The handler makes it want
// room for more, and that is where the missing buffer matters.
void no_buffer_read_some(Stream* s) { no_buffer(s), s->read_some_handler = fake::on_read_some; }
void small_caller_buffer(Stream* s)
{
    // Two bytes are buffered in a capacity of 4. A request for 5 needs more input than is buffered
    // and more room than the caller gave.
    s->read_buf_mode = stream::BUF_CALLER, s->read_buf = outside_buffer, s->read_buf_size = 4, s->read_buf_count = 2;
}
void small_caller_buffer_read_some(Stream* s) { small_caller_buffer(s), s->read_some_handler = fake::on_read_some; }
// The latch is expected to be 0 or 1. With 2, peek_some must answer ERR_ASSERTION when its result
// is short.
void latch_two(Stream* s) { s->at_end = 2; }
// Shows that a skip handler does not stand in for the read handler: skip still refuses the stream.
void with_skip_handler_only(Stream* s) { no_read_handler(s), s->skip_handler = fake::on_skip; }
void untouched(Stream*) { }

struct RefusalCase {
    const char* name;
    ReadOp op;
    uint32_t count;
    // False passes a null count_out to peek or peek_some. The skip rows do not use it.
    bool count_out;
    void (*prepare)(Stream*);
    err::ErrorCode code;
};

// Most rows hold more than one fault, and the expected code fixes the order of the tests. With
// count 0 and mode 3, peek answers ERR_HANDLE_CORRUPT, so it tests the mode first, while peek_some
// answers ERR_ZERO_SIZE, so it tests the count first. Skip in turn tests the bookkeeping before
// the read handler, the reverse of peek. Reordering the tests in the engine changes these results.
const RefusalCase REFUSAL_CASES[] = {
    { "peek_not_a_stream_first", ReadOp::peek, 0, true, not_a_stream, err::ERR_INVALID_HANDLE },
    { "peek_mode_before_count", ReadOp::peek, 0, true, bad_mode, err::ERR_HANDLE_CORRUPT },
    { "peek_count_before_read_handler", ReadOp::peek, 0, true, no_read_handler, err::ERR_ZERO_SIZE },
    { "peek_read_handler_before_bookkeeping", ReadOp::peek, 1, true, count_over_no_read_handler,
        err::ERR_NOT_READABLE },
    { "peek_count_past_capacity", ReadOp::peek, 1, true, count_over, err::ERR_HANDLE_CORRUPT },
    { "peek_start_past_capacity_before_shortcut", ReadOp::peek, 1, true, start_over_with_shortcuts,
        err::ERR_HANDLE_CORRUPT },
    { "peek_no_buffer", ReadOp::peek, 1, true, no_buffer, err::ERR_NO_BUFFER },
    { "peek_caller_buffer_too_small_buffered", ReadOp::peek, 5, true, small_caller_buffer, err::ERR_BUFFER_TOO_SMALL },
    { "peek_some_not_a_stream_first", ReadOp::peek_some, 0, false, not_a_stream, err::ERR_INVALID_HANDLE },
    { "peek_some_count_before_count_out", ReadOp::peek_some, 0, false, bad_mode, err::ERR_ZERO_SIZE },
    { "peek_some_count_out_before_mode", ReadOp::peek_some, 1, false, bad_mode, err::ERR_ZERO_VALUE },
    { "peek_some_mode_before_read_handler", ReadOp::peek_some, 1, true, bad_mode, err::ERR_HANDLE_CORRUPT },
    { "peek_some_handler_before_bookkeeping", ReadOp::peek_some, 1, true, count_over_no_read_handler,
        err::ERR_NOT_READABLE },
    { "peek_some_count_past_capacity", ReadOp::peek_some, 1, true, count_over, err::ERR_HANDLE_CORRUPT },
    { "peek_some_start_past_capacity", ReadOp::peek_some, 1, true, start_over_with_shortcuts, err::ERR_HANDLE_CORRUPT },
    { "peek_some_no_buffer_with_read_some", ReadOp::peek_some, 1, true, no_buffer_read_some, err::ERR_NO_BUFFER },
    { "peek_some_caller_buffer_too_small", ReadOp::peek_some, 5, true, small_caller_buffer_read_some,
        err::ERR_BUFFER_TOO_SMALL },
    { "peek_some_short_result_with_latch_two", ReadOp::peek_some, 1, true, latch_two, err::ERR_ASSERTION },
    { "skip_not_a_stream_first", ReadOp::skip, 1, false, not_a_stream, err::ERR_INVALID_HANDLE },
    { "skip_mode_before_read_handler", ReadOp::skip, 1, false, bad_mode, err::ERR_HANDLE_CORRUPT },
    { "skip_bookkeeping_before_read_handler", ReadOp::skip, 1, false, count_over_no_read_handler,
        err::ERR_HANDLE_CORRUPT },
    { "skip_start_past_capacity", ReadOp::skip, 1, false, start_over, err::ERR_HANDLE_CORRUPT },
    { "skip_read_handler_even_with_skip_handler", ReadOp::skip, 1, false, with_skip_handler_only,
        err::ERR_NOT_READABLE },
    { "skip_read_handler_before_zero_count", ReadOp::skip, 0, false, no_read_handler, err::ERR_NOT_READABLE },
    { "skip_zero_count_succeeds_with_zero", ReadOp::skip, 0, false, untouched, OK },
};

class ReadRefusal : public HeapTest, public ::testing::WithParamInterface<RefusalCase> { };

TEST_P(ReadRefusal, NoEffect)
{
    const RefusalCase& c = GetParam();
    FakeStream f("abcdef");
    c.prepare(f.stream());
    // Taken after prepare, so the comparison is with the record as the call received it, faults
    // included.
    const Stream before = f.record;
    uint32_t count_out = 0xEEEE;
    uint32_t consumed = 0xEEEE;
    const uint8_t* bytes = nullptr;
    Status st = err::success();
    switch (c.op) {
    case ReadOp::peek:
        st = stream::peek(f.stream(), c.count, c.count_out ? &count_out : nullptr, &bytes);
        break;
    case ReadOp::peek_some:
        st = stream::peek_some(f.stream(), c.count, c.count_out ? &count_out : nullptr, &bytes);
        break;
    case ReadOp::skip:
        st = stream::skip(f.stream(), c.count, &consumed);
        break;
    }
    EXPECT_TRUE(has_status(st, c.code));
    // No handler call, no input taken and no block allocated: the refusal must come before any of
    // these effects.
    EXPECT_EQ(f.calls, Calls {});
    EXPECT_EQ(f.rest(), "abcdef");
    EXPECT_EQ(blocks(), 0u);
    EXPECT_EQ(f.record.read_buf, before.read_buf);
    EXPECT_EQ(f.record.read_buf_start, before.read_buf_start);
    EXPECT_EQ(f.record.read_buf_count, before.read_buf_count);
    EXPECT_EQ(f.record.at_end, before.at_end);
    if (c.code == OK) {
        EXPECT_EQ(consumed, 0u);
    } else if (c.op != ReadOp::peek_some || c.code != err::ERR_ASSERTION) {
        // The marker must survive a refusal. The ERR_ASSERTION row of peek_some is exempt because
        // that fault is found on the result and not before the work begins.
        EXPECT_EQ(count_out, 0xEEEEu);
    }
}

INSTANTIATE_TEST_SUITE_P(Stream, ReadRefusal, ::testing::ValuesIn(REFUSAL_CASES), CaseName());

class ReadEngine : public HeapTest {
protected:
    // Closing gives the own buffer back, so the leak check covers it.
    void release(FakeStream& f) { ASSERT_TRUE(has_status(stream::close(f.stream()), OK)); }
};

// ---- stream::peek and stream::peek_char

TEST_F(ReadEngine, FirstPeekCharAllocatesOneByteALaterPeekGrowsToItsCount)
{
    // Traces two growth steps: peek_char allocates one byte and reads 'a', then a peek of 16 grows
    // the buffer to 16 and reads the 15 that are missing. The byte already held is kept and not
    // read again.
    FakeStream f("abcdefghijklmnopqrstuvwxyz");
    uint32_t c = 0;
    ASSERT_TRUE(has_status(stream::peek_char(f.stream(), &c), OK));
    EXPECT_EQ(c, 'a');
    EXPECT_EQ(f.record.read_buf_size, 1u);
    EXPECT_EQ(requested_size(f.record.read_buf), 1u);
    EXPECT_EQ(f.calls, (Calls { { Op::read, 1 } }));

    uint32_t n = 0;
    const uint8_t* bytes = nullptr;
    ASSERT_TRUE(has_status(stream::peek(f.stream(), 16, &n, &bytes), OK));
    EXPECT_EQ(n, 16u);
    EXPECT_EQ(text_of(bytes, n), "abcdefghijklmnop");
    EXPECT_EQ(f.record.read_buf_size, 16u);
    EXPECT_EQ(requested_size(f.record.read_buf), 16u);
    EXPECT_EQ(f.record.read_buf_start, 0u);
    EXPECT_EQ(f.record.read_buf_count, 16u);
    EXPECT_EQ(f.calls, (Calls { { Op::read, 1 }, { Op::read, 15 } }));
    EXPECT_EQ(f.rest(), "qrstuvwxyz");  // nothing read ahead

    // Everything asked for is buffered: no further read.
    ASSERT_TRUE(has_status(stream::peek(f.stream(), 16, &n, &bytes), OK));
    ASSERT_TRUE(has_status(stream::peek_char(f.stream(), &c), OK));
    EXPECT_EQ(c, 'a');
    EXPECT_EQ(f.calls.size(), 2u);
    release(f);
}

TEST_F(ReadEngine, ShortReadLatchesTheEndAndStopsFurtherReads)
{
    FakeStream f("abcd");
    uint32_t n = 0;
    const uint8_t* bytes = nullptr;
    // Ten are asked for and four exist. The short read is still OK, with the end mark set and the
    // real number in n.
    ASSERT_TRUE(has_status(stream::peek(f.stream(), 10, &n, &bytes), OK, true));
    EXPECT_EQ(n, 4u);
    EXPECT_EQ(text_of(bytes, n), "abcd");
    EXPECT_EQ(f.record.at_end, 1);
    EXPECT_EQ(f.record.read_buf_size, 10u);
    EXPECT_EQ(f.calls, (Calls { { Op::read, 10 } }));

    // Cleared so that the 4 checked below must come from the second call.
    n = 0;
    ASSERT_TRUE(has_status(stream::peek(f.stream(), 10, &n, &bytes), OK, true));
    EXPECT_EQ(n, 4u);
    EXPECT_EQ(text_of(bytes, n), "abcd");
    // Without count_out the caller could not tell how many there are: no pointer.
    bytes = reinterpret_cast<const uint8_t*>(1);
    // The pointer starts out non-null, so the null seen afterwards must have been stored by peek.
    ASSERT_TRUE(has_status(stream::peek(f.stream(), 10, nullptr, &bytes), OK, true));
    EXPECT_EQ(bytes, nullptr);
    // A peek within the buffered bytes is complete, even at the end.
    ASSERT_TRUE(has_status(stream::peek(f.stream(), 4, nullptr, &bytes), OK));
    EXPECT_EQ(text_of(bytes, 4), "abcd");

    uint32_t consumed = 0;
    ASSERT_TRUE(has_status(stream::skip(f.stream(), 4, &consumed), OK));
    uint32_t c = 0xEE;
    // At the end peek_char succeeds with the end mark and stores 0 over the marker. The latch
    // answers for it, so the source gets no second read.
    ASSERT_TRUE(has_status(stream::peek_char(f.stream(), &c), OK, true));
    EXPECT_EQ(c, 0u);
    EXPECT_EQ(f.calls, (Calls { { Op::read, 10 } }));
    EXPECT_EQ(f.record.read_buf_count, 0u);
    // Skipping the last unread byte sets the start back to 0, so the whole capacity is free again.
    EXPECT_EQ(f.record.read_buf_start, 0u);
    release(f);
}

TEST_F(ReadEngine, PeekCompactsOnlyWhenNeededKeepingUnread)
{
    FakeStream f("abcdefghij");
    const uint8_t* bytes = nullptr;
    uint32_t consumed = 0;
    ASSERT_TRUE(has_status(stream::peek(f.stream(), 4, nullptr, &bytes), OK));
    // Kept to tell bytes moved inside the buffer from a buffer that was replaced.
    uint8_t* buffer = f.record.read_buf;
    ASSERT_TRUE(has_status(stream::skip(f.stream(), 2, &consumed), OK));
    EXPECT_EQ(consumed, 2u);
    EXPECT_EQ(f.record.read_buf_start, 2u);

    // Two fit behind the start: no move, no read.
    ASSERT_TRUE(has_status(stream::peek(f.stream(), 2, nullptr, &bytes), OK));
    EXPECT_EQ(bytes, buffer + 2);
    EXPECT_EQ(f.calls.size(), 1u);

    // Four do not: "cd" moves to the front and the two missing bytes follow.
    ASSERT_TRUE(has_status(stream::peek(f.stream(), 4, nullptr, &bytes), OK));
    EXPECT_EQ(f.record.read_buf, buffer);
    EXPECT_EQ(bytes, buffer);
    EXPECT_EQ(f.record.read_buf_size, 4u);
    EXPECT_EQ(f.record.read_buf_start, 0u);
    EXPECT_EQ(buffered(&f.record), "cdef");

    // Compaction first, then growth to exactly the count.
    ASSERT_TRUE(has_status(stream::skip(f.stream(), 1, &consumed), OK));
    // The skip leaves "def" at start 1 in a buffer of 4. The peek moves it to the front, grows the
    // buffer to 6 and reads the three missing bytes, "ghi".
    ASSERT_TRUE(has_status(stream::peek(f.stream(), 6, nullptr, &bytes), OK));
    EXPECT_EQ(f.record.read_buf_size, 6u);
    EXPECT_EQ(requested_size(f.record.read_buf), 6u);
    EXPECT_EQ(f.record.read_buf_start, 0u);
    EXPECT_EQ(text_of(bytes, 6), "defghi");
    EXPECT_EQ(f.calls, (Calls { { Op::read, 4 }, { Op::read, 2 }, { Op::read, 3 } }));
    EXPECT_EQ(f.rest(), "j");
    EXPECT_EQ(blocks(), 1u);
    release(f);
}

TEST_F(ReadEngine, RefusedGrowthKeepsTheCompactedOldBuffer)
{
    FakeStream f("abcdef");
    const uint8_t* bytes = nullptr;
    uint32_t consumed = 0;
    ASSERT_TRUE(has_status(stream::peek(f.stream(), 4, nullptr, &bytes), OK));
    uint8_t* buffer = f.record.read_buf;
    ASSERT_TRUE(has_status(stream::skip(f.stream(), 2, &consumed), OK));
    // The bytes are moved to the front before the growth is tried. The refusal therefore leaves
    // start at 0, with "cd" unread and the old block of 4 still in use, and no read is made.
    EXPECT_TRUE(has_status(stream::peek(f.stream(), 0x80000000u, nullptr, &bytes), err::ERR_OUT_OF_RANGE));
    EXPECT_EQ(f.record.read_buf, buffer);
    EXPECT_EQ(f.record.read_buf_size, 4u);
    EXPECT_EQ(f.record.read_buf_start, 0u);
    EXPECT_EQ(buffered(&f.record), "cd");
    EXPECT_EQ(f.calls.size(), 1u);
    release(f);
}

TEST_F(ReadEngine, FailuresKeepWhatTheCallAlreadyDid)
{
    FakeStream refused("abc");
    const uint8_t* bytes = nullptr;
    // The very first allocation is refused, so the record holds no buffer and this stream needs no
    // release.
    EXPECT_TRUE(has_status(stream::peek(refused.stream(), 0x80000000u, nullptr, &bytes), err::ERR_OUT_OF_RANGE));
    EXPECT_EQ(refused.record.read_buf, nullptr);
    EXPECT_EQ(refused.calls, Calls {});

    FakeStream failing("abc");
    // Reads are counted from 0, so the first one fails.
    failing.fail_read_at = 0;
    // Differs from the ERR_UNKNOWN that SkipFailureKeepsEarlierRoundsConsumed gets without setting
    // a code. Seeing it come back shows that peek passes the handler's own code on.
    failing.code = err::ERR_INVALID_HANDLE;
    EXPECT_TRUE(has_status(stream::peek(failing.stream(), 2, nullptr, &bytes), err::ERR_INVALID_HANDLE));
    EXPECT_EQ(failing.record.read_buf_size, 2u);  // the allocation stays
    EXPECT_EQ(failing.record.read_buf_count, 0u);
    // A failed read is not an end of input, so the latch must stay clear.
    EXPECT_EQ(failing.record.at_end, 0);
    EXPECT_EQ(failing.calls, (Calls { { Op::read, 2 } }));
    release(failing);
}

TEST_F(ReadEngine, CallerBufferIsFilledInPlaceUpToItsCapacity)
{
    uint8_t caller[8] = {};
    FakeStream f("abcdefghij");
    f.record.read_buf_mode = stream::BUF_CALLER;
    f.record.read_buf = caller;
    // The engine knows the caller's space only by this number and must not grow it: 8 bytes fit,
    // and the request for 9 is refused without another read.
    f.record.read_buf_size = sizeof caller;
    const uint8_t* bytes = nullptr;
    ASSERT_TRUE(has_status(stream::peek(f.stream(), 8, nullptr, &bytes), OK));
    EXPECT_EQ(bytes, caller);
    EXPECT_EQ(text_of(caller, 8), "abcdefgh");
    EXPECT_TRUE(has_status(stream::peek(f.stream(), 9, nullptr, &bytes), err::ERR_BUFFER_TOO_SMALL));
    EXPECT_EQ(f.calls, (Calls { { Op::read, 8 } }));
    EXPECT_EQ(blocks(), 0u);
    release(f);
    // Checked after closing: the caller's memory is neither released nor changed by the stream.
    EXPECT_EQ(text_of(caller, 8), "abcdefgh");
}

TEST_F(ReadEngine, PeekHandlerServesWhileNothingIsBuffered)
{
    FakeStream f("abcdef", fake::Slots { .peek = true, .peek_some = true });
    f.record.read_buf_mode = stream::BUF_NONE;  // the shortcut needs no buffer
    uint32_t n = 0;
    const uint8_t* bytes = nullptr;
    ASSERT_TRUE(has_status(stream::peek(f.stream(), 4, &n, &bytes), OK));
    EXPECT_EQ(n, 4u);
    EXPECT_EQ(text_of(bytes, n), "abcd");
    // Nine are asked for and the source has six, so the end mark and the count come from the
    // handler. No earlier peek consumed anything, which is why all six are still there.
    ASSERT_TRUE(has_status(stream::peek(f.stream(), 9, &n, &bytes), OK, true));
    EXPECT_EQ(n, 6u);
    ASSERT_TRUE(has_status(stream::peek_some(f.stream(), 3, &n, &bytes), OK));
    EXPECT_EQ(n, 3u);
    uint32_t c = 0;
    // peek_char takes the same shortcut as a peek of one byte, recorded below as Op::peek with
    // count 1.
    ASSERT_TRUE(has_status(stream::peek_char(f.stream(), &c), OK));
    EXPECT_EQ(c, 'a');
    EXPECT_EQ(f.calls, (Calls { { Op::peek, 4 }, { Op::peek, 9 }, { Op::peek_some, 3 }, { Op::peek, 1 } }));
    EXPECT_EQ(f.record.read_buf, nullptr);
    EXPECT_EQ(f.rest(), "abcdef");
}

TEST_F(ReadEngine, BufferedBytesComeBeforeThePeekHandler)
{
    FakeStream f("abcdef", fake::Slots { .peek = true });
    // Taken away for the first peek so that two bytes go into the buffer, then put back. The
    // source now stands at "cdef", and a peek of 3 through the handler would show "cde" and pass
    // over the buffered "ab".
    f.record.peek_handler = nullptr;
    const uint8_t* bytes = nullptr;
    ASSERT_TRUE(has_status(stream::peek(f.stream(), 2, nullptr, &bytes), OK));
    f.record.peek_handler = fake::on_peek;
    ASSERT_TRUE(has_status(stream::peek(f.stream(), 3, nullptr, &bytes), OK));
    EXPECT_EQ(bytes, f.record.read_buf);
    EXPECT_EQ(text_of(bytes, 3), "abc");
    EXPECT_EQ(f.calls, (Calls { { Op::read, 2 }, { Op::read, 1 } }));
    release(f);
}

// A handler that claims more bytes than it was asked for.
Status overclaiming_read(Stream*, void* dest, uint32_t count, uint32_t* stored)
{
    // Writes no more than it was given room for, so only the reported number is wrong: a peek of 3
    // is told that 4 were stored.
    memset(dest, 'x', count);
    *stored = count + 1;
    return err::success();
}

TEST_F(ReadEngine, HandlerCountPastItsLimitIsAnAssertion)
{
    FakeStream f;
    f.record.read_handler = overclaiming_read;
    const uint8_t* bytes = nullptr;
    uint32_t consumed = 0xEE;
    EXPECT_TRUE(has_status(stream::peek(f.stream(), 3, nullptr, &bytes), err::ERR_ASSERTION));
    // The false count must not enter the bookkeeping, since 4 would exceed the buffer of 3.
    EXPECT_EQ(f.record.read_buf_count, 0u);
    // Skip has the same check on its scratch rounds: a handler asked for 512 claims 513. The
    // caller's count keeps its marker.
    EXPECT_TRUE(has_status(stream::skip(f.stream(), 700, &consumed), err::ERR_ASSERTION));
    EXPECT_EQ(consumed, 0xEEu);
    release(f);
}

// ---- stream::peek_some

TEST_F(ReadEngine, PeekSomeTakesShortResultsEndOnlyOnceLatched)
{
    FakeStream f("abcdefgh", fake::Slots { .read_some = true });
    // Caps what one read hands over. Asked for 5, the first call gets 3, and the next asks for the
    // 2 still missing. The peek of 7 asks for 2 more, and the peek of 10 asks for 3 and gets the
    // last one. Only that last result sets the end mark, while the short first one did not.
    f.read_chunk = 3;
    uint32_t n = 0;
    const uint8_t* bytes = nullptr;
    ASSERT_TRUE(has_status(stream::peek_some(f.stream(), 5, &n, &bytes), OK));
    EXPECT_EQ(n, 3u);
    EXPECT_EQ(text_of(bytes, n), "abc");
    ASSERT_TRUE(has_status(stream::peek_some(f.stream(), 5, &n, &bytes), OK));
    EXPECT_EQ(n, 5u);
    EXPECT_EQ(text_of(bytes, n), "abcde");
    EXPECT_EQ(f.record.read_buf_size, 5u);
    ASSERT_TRUE(has_status(stream::peek_some(f.stream(), 7, &n, &bytes), OK));
    EXPECT_EQ(n, 7u);
    EXPECT_EQ(f.record.at_end, 0);
    ASSERT_TRUE(has_status(stream::peek_some(f.stream(), 10, &n, &bytes), OK, true));
    EXPECT_EQ(n, 8u);
    EXPECT_EQ(text_of(bytes, n), "abcdefgh");
    EXPECT_EQ(f.record.at_end, 1);
    // The latch is set, so the eight buffered bytes are shown again without a handler call. Asking
    // for 4 lies within them and carries no end mark.
    ASSERT_TRUE(has_status(stream::peek_some(f.stream(), 10, &n, &bytes), OK, true));
    ASSERT_TRUE(has_status(stream::peek_some(f.stream(), 4, &n, &bytes), OK));
    EXPECT_EQ(n, 4u);
    EXPECT_EQ(
        f.calls, (Calls { { Op::read_some, 5 }, { Op::read_some, 2 }, { Op::read_some, 2 }, { Op::read_some, 3 } }));
    release(f);
}

TEST_F(ReadEngine, PeekSomeWithoutReadSomeHandlerShowsOnlyBufferedBytes)
{
    FakeStream f("abcdef");
    uint32_t n = 0xEE;
    // A non-null start value, so the null checked below must have been stored by the call.
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(1);
    ASSERT_TRUE(has_status(stream::peek_some(f.stream(), 4, &n, &bytes), OK));
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(bytes, nullptr);  // no buffer yet
    EXPECT_EQ(f.record.read_buf, nullptr);

    ASSERT_TRUE(has_status(stream::peek(f.stream(), 2, nullptr, &bytes), OK));
    ASSERT_TRUE(has_status(stream::peek_some(f.stream(), 4, &n, &bytes), OK));
    EXPECT_EQ(n, 2u);
    EXPECT_EQ(text_of(bytes, n), "ab");
    // Set by hand to separate the latch from any read. Asking for 4 with 2 buffered is short and
    // reports the end; asking for 2 is complete and does not.
    f.record.at_end = 1;
    ASSERT_TRUE(has_status(stream::peek_some(f.stream(), 4, &n, &bytes), OK, true));
    ASSERT_TRUE(has_status(stream::peek_some(f.stream(), 2, &n, &bytes), OK));
    EXPECT_EQ(f.calls, (Calls { { Op::read, 2 } }));
    release(f);
}

// ---- stream::skip

TEST_F(ReadEngine, SkipTakesFromTheBufferFirst)
{
    FakeStream f("abcdef");
    const uint8_t* bytes = nullptr;
    uint32_t consumed = 0;
    ASSERT_TRUE(has_status(stream::peek(f.stream(), 4, nullptr, &bytes), OK));
    ASSERT_TRUE(has_status(stream::skip(f.stream(), 3, &consumed), OK));
    EXPECT_EQ(consumed, 3u);
    EXPECT_EQ(f.record.read_buf_start, 3u);
    EXPECT_EQ(buffered(&f.record), "d");
    // The rest of the buffer, then the source through the scratch area.
    ASSERT_TRUE(has_status(stream::skip(f.stream(), 2, &consumed), OK));
    EXPECT_EQ(consumed, 2u);
    // One byte, "d", came from the buffer and one, "e", from the source. The emptied buffer starts
    // at 0 again.
    EXPECT_EQ(f.record.read_buf_start, 0u);
    EXPECT_EQ(f.record.read_buf_count, 0u);
    EXPECT_EQ(f.calls, (Calls { { Op::read, 4 }, { Op::read, 1 } }));
    EXPECT_EQ(f.rest(), "f");
    release(f);
}

TEST_F(ReadEngine, SkipPastALatchedEndReportsWhatTheBufferHeld)
{
    FakeStream f("abc");
    const uint8_t* bytes = nullptr;
    uint32_t consumed = 0;
    uint32_t n = 0;
    ASSERT_TRUE(has_status(stream::peek(f.stream(), 8, &n, &bytes), OK, true));
    ASSERT_TRUE(has_status(stream::skip(f.stream(), 2, &consumed), OK));
    // One byte, "c", is still buffered and three are asked for. The end is latched, so skip
    // reports 1 with the end mark and makes no read.
    ASSERT_TRUE(has_status(stream::skip(f.stream(), 3, &consumed), OK, true));
    EXPECT_EQ(consumed, 1u);
    EXPECT_EQ(f.calls, (Calls { { Op::read, 8 } }));
    // With nothing buffered the latch is not consulted: the source is asked again.
    ASSERT_TRUE(has_status(stream::skip(f.stream(), 3, &consumed), OK, true));
    EXPECT_EQ(consumed, 0u);
    EXPECT_EQ(f.calls, (Calls { { Op::read, 8 }, { Op::read, 3 } }));
    release(f);
}

struct DiscardCase {
    const char* name;
    // How many bytes the source holds, against the count that is asked for.
    size_t available;
    uint32_t count;
    bool end;
    uint32_t consumed;
    Calls calls;
};

// Skip discards in rounds of at most 512, so 900 becomes 512 + 388. With 700 available the second
// round gets 188 of 388, and that short read marks the end. Exactly 512 is complete after one
// round: no further read is made and no end is reported, although the source is empty.
const DiscardCase DISCARD_CASES[] = {
    { "900_in_512_and_388", 1000, 900, false, 900, { { Op::read, 512 }, { Op::read, 388 } } },
    { "900_with_700_left", 700, 900, true, 700, { { Op::read, 512 }, { Op::read, 388 } } },
    { "exactly_512", 512, 512, false, 512, { { Op::read, 512 } } },
    { "nothing_left", 0, 10, true, 0, { { Op::read, 10 } } },
};

class SkipDiscard : public HeapTest, public ::testing::WithParamInterface<DiscardCase> { };

TEST_P(SkipDiscard, ReadsThroughScratch)
{
    const DiscardCase& c = GetParam();
    std::string input(c.available + 5, 'x');
    for (size_t i = 0; i < input.size(); ++i)
        input[i] = static_cast<char>('a' + i % 26);
    input.resize(c.available);
    FakeStream f(input);
    uint32_t consumed = 0;
    ASSERT_TRUE(has_status(stream::skip(f.stream(), c.count, &consumed), OK, c.end));
    EXPECT_EQ(consumed, c.consumed);
    EXPECT_EQ(f.calls, c.calls);
    // The source has moved by exactly the reported count, so no byte was taken ahead.
    EXPECT_EQ(f.position, c.consumed);
    EXPECT_EQ(f.record.at_end, c.end ? 1 : 0);
    // Discarding must not give the stream a buffer or leave a heap block in use.
    EXPECT_EQ(f.record.read_buf, nullptr);
    EXPECT_EQ(blocks(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Stream, SkipDiscard, ::testing::ValuesIn(DISCARD_CASES), CaseName());

TEST_F(ReadEngine, SkipFailureKeepsEarlierRoundsConsumed)
{
    FakeStream f(std::string(2000, 'x'));
    // The second read fails, after one full round has succeeded.
    f.fail_read_at = 1;
    uint32_t consumed = 0xEE;
    EXPECT_TRUE(has_status(stream::skip(f.stream(), 1500, &consumed), err::ERR_UNKNOWN));
    // No count is stored on failure although 512 bytes are gone from the source, so a caller
    // cannot learn from it how far the skip came.
    EXPECT_EQ(consumed, 0xEEu);
    EXPECT_EQ(f.position, 512u);
    // After the first round 988 bytes remain, and the second request is again capped at 512.
    EXPECT_EQ(f.calls, (Calls { { Op::read, 512 }, { Op::read, 512 } }));
}

TEST_F(ReadEngine, SkipHandlerConsumesBeyondTheBuffer)
{
    const struct {
        const char* name;
        const char* input;
        bool end;
        uint32_t consumed;
        const char* rest;
    } cases[] = {
        { "enough_input", "abcdefgh", false, 5, "fgh" },
        { "input_ends", "abcd", true, 2, "" },  // the skip handler reports no count
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeStream f(c.input, fake::Slots { .skip = true });
        const uint8_t* bytes = nullptr;
        uint32_t consumed = 0;
        ASSERT_TRUE(has_status(stream::peek(f.stream(), 2, nullptr, &bytes), OK));
        // Two of the five bytes come from the buffer, and the skip handler is asked for the other
        // three.
        ASSERT_TRUE(has_status(stream::skip(f.stream(), 5, &consumed), OK, c.end));
        // If the input ends, only the two buffered bytes are counted. The handler also took "cd"
        // from the source, but that part is unknown to skip and missing from the total.
        EXPECT_EQ(consumed, c.consumed);
        EXPECT_EQ(f.calls, (Calls { { Op::read, 2 }, { Op::skip, 3 } }));
        EXPECT_EQ(f.rest(), c.rest);
        EXPECT_EQ(f.record.at_end, c.end ? 1 : 0);
        EXPECT_EQ(f.record.read_buf_count, 0u);
        release(f);
    }
}

}  // namespace
