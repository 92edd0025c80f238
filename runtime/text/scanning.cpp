#include "../core/str.h"
#include "input_steps.h"
#include "set_scan.h"
#include "text.h"

namespace text {

// Both scans report the end mark only when the stream is at its end before
// they consume anything, and then with a count of 0. A scan that consumed
// something and then met the end succeeds with its count and no mark, so the
// next scan of either kind is the one that reports the end.

namespace {

// The table of the last set, with the bytes it was built from.
struct SetCache {
    bool built;
    uint32_t length;  // of copy, the NUL not counted
    char copy[detail::SET_TABLE_MAX + 1];
    uint8_t entries[256];
};

constinit SetCache cache = {};

const uint8_t* build_table(const char* set)
{
    uint32_t length = 0;
    while (set[length] != '\0') {
        if (length == detail::SET_TABLE_MAX)
            return nullptr;
        ++length;
    }
    for (uint32_t c = 1; c < 256; ++c)
        cache.entries[c] = detail::NOT_IN_SET_GOES;
    cache.entries[0] = 0;
    for (uint32_t i = 0; i <= length; ++i)
        cache.copy[i] = set[i];
    for (uint32_t i = 0; i < length; ++i)
        cache.entries[static_cast<uint8_t>(set[i])] = detail::IN_SET_GOES;
    cache.length = length;
    cache.built = true;
    return cache.entries;
}

// The opening of the general path: the prefetch, then the end mark with a
// count of 0 when the stream has nothing left.
Status open_scan(Stream* stream, uint32_t* count)
{
    TRY(prefetch(stream));
    uint32_t c;
    Status st = stream::peek_char(stream, &c);
    TRY(st);
    if (st.end) {
        err::set_out(count, 0);
        return err::at_end();
    }
    return err::success();
}

// The general loops take over from a steady scan at the top of a round, with
// the count `n` that it reached; a scan that has consumed nothing opens first.
Status in_set_from(Stream* stream, const char* set, uint32_t limit, uint32_t n, uint32_t* count)
{
    if (n == 0) {
        Status st = open_scan(stream, count);
        if (!st.ok || st.end)
            return st;
    }
    for (;;) {
        uint32_t c;
        Status st = stream::peek_char(stream, &c);
        TRY(st);
        if (st.end)
            break;
        // A byte 0 is never a member, and find_char refuses it with ERR_ZERO_VALUE.
        Status found = str::find_char(set, str::NO_LIMIT, static_cast<char>(c), nullptr);
        TRY(found);
        if (found.not_found)
            break;
        TRY(consume_shown(stream));
        if (++n == limit)
            break;
    }
    err::set_out(count, n);
    return err::success();
}

Status not_in_set_from(Stream* stream, const char* set, uint32_t limit, uint32_t n, uint32_t* count)
{
    if (n == 0) {
        Status st = open_scan(stream, count);
        if (!st.ok || st.end)
            return st;
    }
    for (;;) {
        const uint8_t* next;
        Status st = stream::peek(stream, 1, nullptr, &next);
        TRY(st);
        if (st.end)
            break;
        // A byte 0 ends this scan quietly and stays in the stream.
        if (*next == 0)
            break;
        Status found = str::find_char(set, str::NO_LIMIT, static_cast<char>(*next), nullptr);
        TRY(found);
        if (!found.not_found)
            break;
        TRY(consume_shown(stream));
        if (++n == limit)
            break;
    }
    err::set_out(count, n);
    return err::success();
}

// How a steady scan ended.
enum class Steady { done, handed_over };

// The steady path of a scan of a plain file stream (stream::detail::plain_file):
// the general path's tests are made once, before it, and its steps run on
// locals. A round is the general one: while nothing is buffered, the end
// latch, then one read of one byte into the window; the byte's test; its
// consumption, with the start back at 0 once the buffer is empty; the limit.
// Nothing but a read that failed or was short leaves the steady state, and
// that goes through the read engine's own step. A window that no longer fits
// behind the start needs a compaction: the general path takes over there.
// GOES is the table bit of the bytes this scan consumes.
template <uint8_t GOES>
Steady steady_scan(Stream* stream, const uint8_t* table, uint32_t limit, uint32_t* n_out, Status* result)
{
    uint8_t* const buf = stream->read_buf;
    const uint32_t size = stream->read_buf_size;
    const uint32_t descriptor = *file::descriptor_of(stream);
    uint32_t start = stream->read_buf_start;
    uint32_t buffered = stream->read_buf_count;
    uint8_t latched = stream->at_end;
    uint32_t n = 0;
    Steady how = Steady::done;
    *result = err::success();
    for (;;) {
        if (buffered == 0) {
            if (latched == 1)
                break;
            if (start >= size) [[unlikely]] {
                how = Steady::handed_over;
                break;
            }
            uint32_t got = 0;
            Status st = sys::read(descriptor, buf + start, 1, &got);
            if (!st.ok || got != 1) [[unlikely]] {
                stream->read_buf_start = start;
                *result = stream::detail::take_read(stream, st, got, 1);
                if (!result->ok)
                    return Steady::done;
                latched = stream->at_end;
                buffered = stream->read_buf_count;
                if (buffered == 0)
                    break;
            } else {
                buffered = 1;
            }
        }
        const uint8_t c = buf[start];
        if ((table[c] & GOES) == 0) {
            if (GOES == detail::IN_SET_GOES && c == 0)
                *result = err::fail(err::ERR_ZERO_VALUE);
            break;
        }
        ++start;
        if (--buffered == 0)
            start = 0;
        if (++n == limit)
            break;
    }
    stream->read_buf_start = start;
    stream->read_buf_count = buffered;
    stream->at_end = latched;
    *n_out = n;
    return how;
}

template <uint8_t GOES>
Status scan(Stream* stream, const char* set, uint32_t max, uint32_t* count)
{
    const uint32_t limit = max == 0 ? str::NO_LIMIT : max;
    uint32_t n = 0;
    const uint8_t* table = stream::detail::plain_file(stream) ? detail::set_table(set) : nullptr;
    if (table != nullptr) {
        Status st;
        if (steady_scan<GOES>(stream, table, limit, &n, &st) == Steady::done) {
            if (!st.ok)
                return st;
            err::set_out(count, n);
            return n == 0 && stream->read_buf_count == 0 ? err::at_end() : err::success();
        }
    }
    if (GOES == detail::IN_SET_GOES)
        return in_set_from(stream, set, limit, n, count);
    return not_in_set_from(stream, set, limit, n, count);
}

}  // namespace

const uint8_t* detail::set_table(const char* set)
{
    if (cache.built) {
        // Forward, and only up to the first difference: every byte that
        // compared equal before was not the NUL, so the string is never read
        // past its end.
#pragma GCC unroll 16
        for (uint32_t i = 0; i <= cache.length; ++i) {
            if (set[i] != cache.copy[i])
                return build_table(set);
        }
        return cache.entries;
    }
    return build_table(set);
}

Status detail::skip_in_set_general(Stream* stream, const char* set, uint32_t limit, uint32_t* count)
{
    return in_set_from(stream, set, limit, 0, count);
}

Status detail::skip_not_in_set_general(Stream* stream, const char* set, uint32_t limit, uint32_t* count)
{
    return not_in_set_from(stream, set, limit, 0, count);
}

Status skip_in_set(Stream* stream, const char* set, uint32_t* count)
{
    return skip_in_set_max(stream, set, str::NO_LIMIT, count);
}

Status skip_in_set_max(Stream* stream, const char* set, uint32_t max, uint32_t* count)
{
    return scan<detail::IN_SET_GOES>(stream, set, max, count);
}

Status skip_not_in_set(Stream* stream, const char* set, uint32_t* count)
{
    return skip_not_in_set_max(stream, set, str::NO_LIMIT, count);
}

Status skip_not_in_set_max(Stream* stream, const char* set, uint32_t max, uint32_t* count)
{
    return scan<detail::NOT_IN_SET_GOES>(stream, set, max, count);
}

}  // namespace text
