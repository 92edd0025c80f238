// The read engine. The read buffer holds only bytes that some peek has asked
// for: a peek asks the read handler for exactly the missing bytes, compacts
// the buffer only when the requested window does not fit behind its start, and
// grows an own buffer to exactly the requested count. The one-byte peek and
// skip run once per input byte: their steady state is inline in read.h, and
// what it does not cover comes here.

#include "read.h"

#include "../mem/mem.h"
#include "stream.h"

namespace stream::detail {

static inline uint32_t smaller(uint32_t a, uint32_t b) { return a < b ? a : b; }

// Room for `count` bytes from read_buf_start on. A failure leaves the record
// with a buffer it can still use: the old one when a resize is refused.
static inline Status make_room(Stream* stream, uint32_t count)
{
    if (stream->read_buf_mode == BUF_OWN && stream->read_buf == nullptr) {
        void* block = nullptr;
        TRY(mem::alloc(count, &block));
        stream->read_buf = static_cast<uint8_t*>(block);
        stream->read_buf_size = count;
        stream->read_buf_start = 0;
        stream->read_buf_count = 0;
        return err::success();
    }
    if (count <= stream->read_buf_size - stream->read_buf_start)
        return err::success();
    TRY(mem::move(stream->read_buf, stream->read_buf + stream->read_buf_start, stream->read_buf_count));
    stream->read_buf_start = 0;
    if (count > stream->read_buf_size) {
        void* block = nullptr;
        TRY(mem::realloc(stream->read_buf, count, &block));
        stream->read_buf = static_cast<uint8_t*>(block);
        stream->read_buf_size = count;
    }
    return err::success();
}

// Asks `handler` for the bytes missing up to `count`, unless the end is
// latched.
static inline Status fill(Stream* stream, uint32_t count, ReadHandler handler)
{
    if (count <= stream->read_buf_count || stream->at_end == 1)
        return err::success();
    const uint32_t missing = count - stream->read_buf_count;
    uint32_t got = 0;
    Status st = call_read_handler(
        handler, stream, stream->read_buf + stream->read_buf_start + stream->read_buf_count, missing, &got);
    return take_read(stream, st, got, missing);
}

Status peek_slow(Stream* stream, uint32_t count, uint32_t* count_out, const uint8_t** bytes)
{
    // The order of these tests is the contract: the first that fails
    // decides the code.
    if (stream->magic != MAGIC)
        return err::fail(err::ERR_INVALID_HANDLE);
    if (stream->read_buf_mode > BUF_OWN)
        return err::fail(err::ERR_HANDLE_CORRUPT);
    if (count == 0)
        return err::fail(err::ERR_ZERO_SIZE);
    if (stream->read_handler == nullptr)
        return err::fail(err::ERR_NOT_READABLE);
    if (!bookkeeping_ok(stream))
        return err::fail(err::ERR_HANDLE_CORRUPT);
    // A stream that can show bytes itself does so while nothing is buffered.
    if (stream->read_buf_count == 0 && stream->peek_handler != nullptr)
        return stream->peek_handler(stream, count, count_out, bytes);
    if (stream->read_buf_mode == BUF_NONE)
        return err::fail(err::ERR_NO_BUFFER);
    if (stream->read_buf_mode == BUF_CALLER && count > stream->read_buf_size)
        return err::fail(err::ERR_BUFFER_TOO_SMALL);
    TRY(make_room(stream, count));
    TRY(fill(stream, count, stream->read_handler));

    const uint32_t available = smaller(count, stream->read_buf_count);
    err::set_out(count_out, available);
    const uint8_t* first = stream->read_buf + stream->read_buf_start;
    if (available < count) {
        // Without count_out the caller could not tell how many bytes are there.
        err::set_out(bytes, count_out == nullptr ? nullptr : first);
        return err::at_end();
    }
    err::set_out(bytes, first);
    return err::success();
}

// A short result is normal here; only a latched end makes it the end mark.
Status peek_some_slow(Stream* stream, uint32_t count, uint32_t* count_out, const uint8_t** bytes)
{
    // The order of these tests is the contract: the first that fails
    // decides the code.
    if (stream->magic != MAGIC)
        return err::fail(err::ERR_INVALID_HANDLE);
    if (count == 0)
        return err::fail(err::ERR_ZERO_SIZE);
    if (count_out == nullptr)
        return err::fail(err::ERR_ZERO_VALUE);
    if (stream->read_buf_mode > BUF_OWN)
        return err::fail(err::ERR_HANDLE_CORRUPT);
    if (stream->read_handler == nullptr)
        return err::fail(err::ERR_NOT_READABLE);
    if (!bookkeeping_ok(stream))
        return err::fail(err::ERR_HANDLE_CORRUPT);
    if (stream->read_buf_count == 0 && stream->peek_some_handler != nullptr)
        return stream->peek_some_handler(stream, count, count_out, bytes);
    // Without a read-some handler only the bytes already buffered are shown.
    if (stream->read_some_handler != nullptr) {
        if (stream->read_buf_mode == BUF_NONE)
            return err::fail(err::ERR_NO_BUFFER);
        if (stream->read_buf_mode == BUF_CALLER && count > stream->read_buf_size)
            return err::fail(err::ERR_BUFFER_TOO_SMALL);
        TRY(make_room(stream, count));
        TRY(fill(stream, count, stream->read_some_handler));
    }

    const uint32_t available = smaller(count, stream->read_buf_count);
    *count_out = available;
    const uint8_t* first = stream->read_buf == nullptr ? nullptr : stream->read_buf + stream->read_buf_start;
    if (available != count && stream->at_end > 1)
        return err::fail(err::ERR_ASSERTION);
    err::set_out(bytes, first);
    if (available != count && stream->at_end == 1)
        return err::at_end();
    return err::success();
}

constexpr uint32_t SCRATCH_SIZE = 512;

// Bytes beyond the buffer, read into scratch and dropped; they never pass
// through the read buffer. Kept apart so that the buffered path carries no
// scratch frame.
[[gnu::noinline]] static Status discard(Stream* stream, uint32_t count, uint32_t remaining, uint32_t* consumed)
{
    uint8_t scratch[SCRATCH_SIZE];
    while (remaining != 0) {
        const uint32_t chunk = smaller(SCRATCH_SIZE, remaining);
        uint32_t got = 0;
        // A failure leaves the bytes of earlier rounds consumed.
        Status st = stream->read_handler(stream, scratch, chunk, &got);
        if (!st.ok)
            return st;
        if (got > chunk)
            return err::fail(err::ERR_ASSERTION);
        remaining -= got;
        if (st.end) {
            stream->at_end = 1;
            err::set_out(consumed, count - remaining);
            return err::at_end();
        }
    }
    err::set_out(consumed, count);
    return err::success();
}

Status skip_slow(Stream* stream, uint32_t count, uint32_t* consumed)
{
    // The order of these tests is the contract: the first that fails
    // decides the code.
    if (stream->magic != MAGIC)
        return err::fail(err::ERR_INVALID_HANDLE);
    if (stream->read_buf_mode > BUF_OWN)
        return err::fail(err::ERR_HANDLE_CORRUPT);
    if (!bookkeeping_ok(stream))
        return err::fail(err::ERR_HANDLE_CORRUPT);
    if (stream->read_handler == nullptr)
        return err::fail(err::ERR_NOT_READABLE);
    if (count == 0) {
        err::set_out(consumed, 0u);
        return err::success();
    }

    uint32_t taken = 0;
    if (stream->read_buf_mode != BUF_NONE && stream->read_buf_count != 0) {
        taken = smaller(count, stream->read_buf_count);
        stream->read_buf_start += taken;
        stream->read_buf_count -= taken;
        if (stream->read_buf_count == 0)
            stream->read_buf_start = 0;
        if (taken == count) {
            err::set_out(consumed, count);
            return err::success();
        }
        if (stream->at_end == 1) {
            err::set_out(consumed, taken);
            return err::at_end();
        }
    }

    // Beyond the buffer the latch is not consulted: the source is asked again.
    const uint32_t remaining = count - taken;
    if (stream->skip_handler != nullptr) {
        Status st = stream->skip_handler(stream, remaining);
        if (!st.ok)
            return st;
        if (st.end) {
            // The skip handler reports no count: only the buffered ones are
            // known.
            stream->at_end = 1;
            err::set_out(consumed, taken);
            return err::at_end();
        }
        err::set_out(consumed, count);
        return err::success();
    }
    return discard(stream, count, remaining, consumed);
}

}  // namespace stream::detail
