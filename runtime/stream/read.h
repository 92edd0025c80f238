#pragma once
// The read engine's five operations: peek, peek_char, peek_some and skip
// here, and skip_while (a run of peeks and skips in one call) in
// skip_while.h. Line input and the set scanners run them once per input byte,
// so each is inline. Each of the four here serves the steady state of a
// record (a sound record, a buffer in place, a one-byte window behind its
// start, no peek handler) and leaves everything else, every failure included,
// to its slow path in stream_read.cpp, so that the tests, their order and the
// handler calls are those of the one algorithm there. The engine never reads
// ahead of what a peek asks for.

#include "file_read.h"
#include "stream.h"

namespace stream {

namespace detail {

// The whole algorithms, for any count and any state of the record.
Status peek_slow(Stream* stream, uint32_t count, uint32_t* count_out, const uint8_t** bytes);
Status peek_some_slow(Stream* stream, uint32_t count, uint32_t* count_out, const uint8_t** bytes);
Status skip_slow(Stream* stream, uint32_t count, uint32_t* consumed);

// Buffered bytes lie within the buffer. A start beyond the capacity would let
// the unsigned difference wrap and pass any count, so it is refused as well.
inline bool bookkeeping_ok(const Stream* stream)
{
    return stream->read_buf_start <= stream->read_buf_size &&
        stream->read_buf_count <= stream->read_buf_size - stream->read_buf_start;
}

// Every record test that peek, peek_some and skip make, whatever their order,
// passes: a stream, a known buffer mode, a read handler, sound bookkeeping.
// The fast forms are guarded by this one predicate, so that a change to those
// tests in stream_read.cpp has this one twin.
inline bool sound_for_reading(const Stream* stream)
{
    return stream->magic == MAGIC && stream->read_buf_mode <= BUF_OWN && stream->read_handler != nullptr &&
        bookkeeping_ok(stream);
}

// A file stream's read handler runs in place of the call.
inline Status call_read_handler(ReadHandler handler, Stream* stream, void* dest, uint32_t count, uint32_t* stored)
{
    if (handler == file::on_read)
        return file::read_in_place(stream, dest, count, stored);
    return handler(stream, dest, count, stored);
}

// What a fill does with a read handler's answer for `missing` bytes.
inline Status take_read(Stream* stream, Status st, uint32_t got, uint32_t missing)
{
    if (!st.ok)
        return st;
    // More than asked is a count past its limit: the handler wrote beyond
    // the window.
    if (got > missing)
        return err::fail(err::ERR_ASSERTION);
    if (st.end)
        stream->at_end = 1;
    stream->read_buf_count += got;
    return err::success();
}

}  // namespace detail

// `bytes` receives the first unconsumed byte; up to `count` bytes are
// readable from there. The end mark: fewer than `count` are available.
inline Status peek(Stream* stream, uint32_t count, uint32_t* count_out, const uint8_t** bytes)
{
    // Room for one byte: a buffer, and the window behind its start.
    if (count != 1 || !detail::sound_for_reading(stream) || stream->read_buf_mode == BUF_NONE ||
        stream->read_buf == nullptr || stream->read_buf_start >= stream->read_buf_size) [[unlikely]]
        return detail::peek_slow(stream, count, count_out, bytes);
    if (stream->read_buf_count == 0) {
        // A stream that can show bytes itself does so while none are buffered.
        if (stream->peek_handler != nullptr) [[unlikely]]
            return detail::peek_slow(stream, count, count_out, bytes);
        if (stream->at_end != 1) {
            uint32_t got = 0;
            Status st = detail::call_read_handler(
                stream->read_handler, stream, stream->read_buf + stream->read_buf_start, 1, &got);
            TRY(detail::take_read(stream, st, got, 1));
        }
        if (stream->read_buf_count == 0) {
            err::set_out(count_out, 0u);
            // Without count_out the caller could not tell how many are there.
            err::set_out(bytes, count_out == nullptr ? nullptr : stream->read_buf + stream->read_buf_start);
            return err::at_end();
        }
    }
    err::set_out(count_out, 1u);
    err::set_out(bytes, stream->read_buf + stream->read_buf_start);
    return err::success();
}

// `c` receives the next unconsumed byte, or 0 with the end mark.
inline Status peek_char(Stream* stream, uint32_t* c)
{
    const uint8_t* first = nullptr;
    Status st = peek(stream, 1, nullptr, &first);
    if (!st.ok)
        return st;
    if (st.end) {
        err::set_out(c, 0u);
        return err::at_end();
    }
    // Only a peek handler that breaks its contract answers without the byte.
    if (first == nullptr) [[unlikely]]
        return err::fail(err::ERR_ASSERTION);
    err::set_out(c, *first);
    return err::success();
}

// Through the partial handlers; a short result is normal. Without a read-some
// or peek-some handler nothing is read: the result is the buffered bytes, and
// a short one carries the end mark once the end is latched.
inline Status peek_some(Stream* stream, uint32_t count, uint32_t* count_out, const uint8_t** bytes)
{
    if (count == 0 || count_out == nullptr || !detail::sound_for_reading(stream) ||
        stream->read_some_handler != nullptr || stream->peek_some_handler != nullptr) [[unlikely]]
        return detail::peek_some_slow(stream, count, count_out, bytes);
    const uint32_t available = count < stream->read_buf_count ? count : stream->read_buf_count;
    *count_out = available;
    if (available != count && stream->at_end > 1) [[unlikely]]
        return err::fail(err::ERR_ASSERTION);
    err::set_out(bytes, stream->read_buf == nullptr ? nullptr : stream->read_buf + stream->read_buf_start);
    if (available != count && stream->at_end == 1)
        return err::at_end();
    return err::success();
}

// `consumed` receives the bytes consumed; the end mark: the input ended first.
// One buffered byte is served by the buffer alone.
inline Status skip(Stream* stream, uint32_t count, uint32_t* consumed)
{
    if (count != 1 || !detail::sound_for_reading(stream) || stream->read_buf_mode == BUF_NONE ||
        stream->read_buf_count == 0) [[unlikely]]
        return detail::skip_slow(stream, count, consumed);
    stream->read_buf_start += 1;
    stream->read_buf_count -= 1;
    if (stream->read_buf_count == 0)
        stream->read_buf_start = 0;
    err::set_out(consumed, 1u);
    return err::success();
}

}  // namespace stream
