#pragma once
// The read engine's per-byte steps, inline: a peek of one byte, the skip of a
// buffered byte and the prefetch that opens every scan. Line input and the set
// scanners run them once per input byte, and the stream operations of the
// same names are these forms too. Each handles the steady state of a record
// (buffer in place, no peek handler, the one-byte window behind the start)
// and leaves everything else, every failure included, to the general path, so
// the tests, their order and the handler calls are those of the general path.

#include "file.h"
#include "stream.h"

namespace stream {

// The whole algorithms, for any count and any state of the record.
Status peek_general(Stream* stream, uint32_t count, uint32_t* count_out, const uint8_t** bytes);
Status peek_some_general(Stream* stream, uint32_t count, uint32_t* count_out, const uint8_t** bytes);
Status skip_general(Stream* stream, uint32_t count, uint32_t* consumed);

// Buffered bytes lie within the buffer. A start beyond the capacity would let
// the unsigned difference wrap and pass any count, so it is refused as well.
inline bool bookkeeping_ok(const Stream* stream)
{
    return stream->read_buf_start <= stream->read_buf_size &&
        stream->read_buf_count <= stream->read_buf_size - stream->read_buf_start;
}

// A file stream's read handler runs in place of the call: the same tests and
// the same read system call, with no return between the kernel and the loop
// that asked for the byte.
inline Status call_read_handler(ReadHandler handler, Stream* stream, void* dest, uint32_t count, uint32_t* stored)
{
    if (handler == file::on_read)
        return file::read_in_place(stream, dest, count, stored);
    return handler(stream, dest, count, stored);
}

namespace fast {

// Every test of the general peek passes for a count of 1, and there is room
// for it: the buffer exists and the window of one byte lies behind its start.
inline bool peek_one_ready(const Stream* stream)
{
    return stream->magic == MAGIC && stream->read_buf_mode != BUF_NONE && stream->read_buf_mode <= BUF_OWN &&
        stream->read_handler != nullptr && stream->read_buf != nullptr &&
        stream->read_buf_start < stream->read_buf_size && bookkeeping_ok(stream);
}

inline Status peek(Stream* stream, uint32_t count, uint32_t* count_out, const uint8_t** bytes)
{
    if (count != 1 || !peek_one_ready(stream)) [[unlikely]]
        return peek_general(stream, count, count_out, bytes);
    if (stream->read_buf_count == 0) {
        // A stream that can show bytes itself does so while nothing is buffered.
        if (stream->peek_handler != nullptr) [[unlikely]]
            return peek_general(stream, count, count_out, bytes);
        if (stream->at_end != 1) {
            uint32_t got = 0;
            Status st =
                call_read_handler(stream->read_handler, stream, stream->read_buf + stream->read_buf_start, 1, &got);
            if (!st.ok) [[unlikely]]
                return st;
            // More than asked is a count past its limit: the handler wrote beyond the window.
            if (got > 1) [[unlikely]]
                return err::fail(err::ERR_ASSERTION);
            if (st.end)
                stream->at_end = 1;
            stream->read_buf_count += got;
        }
        if (stream->read_buf_count == 0) {
            err::set_out(count_out, 0u);
            // Without count_out the caller could not tell how many bytes are there.
            err::set_out(bytes, count_out == nullptr ? nullptr : stream->read_buf + stream->read_buf_start);
            return err::at_end();
        }
    }
    err::set_out(count_out, 1u);
    err::set_out(bytes, stream->read_buf + stream->read_buf_start);
    return err::success();
}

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

// Without a read-some or peek-some handler nothing is read: the result is the
// buffered bytes, and a short one carries the end mark once the end is latched.
inline Status peek_some(Stream* stream, uint32_t count, uint32_t* count_out, const uint8_t** bytes)
{
    if (stream->magic != MAGIC || count == 0 || count_out == nullptr || stream->read_buf_mode > BUF_OWN ||
        stream->read_handler == nullptr || !bookkeeping_ok(stream) || stream->read_some_handler != nullptr ||
        stream->peek_some_handler != nullptr) [[unlikely]]
        return peek_some_general(stream, count, count_out, bytes);
    const uint32_t available = count < stream->read_buf_count ? count : stream->read_buf_count;
    *count_out = available;
    if (available != count && stream->at_end > 1) [[unlikely]]
        return err::fail(err::ERR_ASSERTION);
    err::set_out(bytes, stream->read_buf == nullptr ? nullptr : stream->read_buf + stream->read_buf_start);
    if (available != count && stream->at_end == 1)
        return err::at_end();
    return err::success();
}

// One buffered byte: every test of the general skip passes and the buffer alone serves it.
inline Status skip(Stream* stream, uint32_t count, uint32_t* consumed)
{
    if (count != 1 || stream->magic != MAGIC || stream->read_buf_mode == BUF_NONE || stream->read_buf_mode > BUF_OWN ||
        !bookkeeping_ok(stream) || stream->read_handler == nullptr || stream->read_buf_count == 0) [[unlikely]]
        return skip_general(stream, count, consumed);
    stream->read_buf_start += 1;
    stream->read_buf_count -= 1;
    if (stream->read_buf_count == 0)
        stream->read_buf_start = 0;
    err::set_out(consumed, 1u);
    return err::success();
}

}  // namespace fast
}  // namespace stream
