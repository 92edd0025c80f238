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

// The table of the last set, and the bytes it was built from. Until the first
// table is built the copy holds no NUL, so it equals no string.
struct SetCopy {
    char bytes[detail::SET_TABLE_MAX + 1];
};

constexpr SetCopy no_set()
{
    SetCopy copy {};
    for (char& c : copy.bytes)
        c = '\xff';
    return copy;
}

constinit SetCopy cached_set = no_set();
constinit uint8_t cached_table[256] = {};

[[gnu::noinline]] const uint8_t* build_table(const char* set, uint32_t length)
{
    for (uint32_t c = 1; c < 256; ++c)
        cached_table[c] = detail::NOT_IN_SET_GOES;
    cached_table[0] = 0;
    for (uint32_t i = 0; i <= length; ++i)
        cached_set.bytes[i] = set[i];
    for (uint32_t i = 0; i < length; ++i)
        cached_table[static_cast<uint8_t>(set[i])] = detail::IN_SET_GOES;
    return cached_table;
}

// Inline: the scans run it once each.
[[gnu::always_inline]] inline const uint8_t* table_of(const char* set)
{
    // The string's length first, so that the comparison reads neither the
    // string past its NUL nor the copy past its size. For a constant set both
    // steps fold into a few compares of the copy.
    uint32_t length = 0;
    while (set[length] != '\0') {
        if (length == detail::SET_TABLE_MAX)
            return nullptr;
        ++length;
    }
    if (__builtin_memcmp(cached_set.bytes, set, length + 1) == 0)
        return cached_table;
    return build_table(set, length);
}

// The opening of the general path: the prefetch, then the end mark with a
// count of 0 when the stream has nothing left.
[[gnu::cold]] Status open_scan(Stream* stream, uint32_t* count)
{
    TRY(prefetch(stream));
    uint32_t c;
    Status st = stream::peek_char(stream, &c);
    TRY(st);
    if (st.end) {
        err::set_out(count, 0u);
        return err::at_end();
    }
    return err::success();
}

}  // namespace

// The general loops: every step through the read engine's operations, for
// any record and any set.
[[gnu::cold]] Status detail::skip_in_set_general(Stream* stream, const char* set, uint32_t limit, uint32_t* count)
{
    Status opened = open_scan(stream, count);
    if (!opened.ok || opened.end)
        return opened;
    uint32_t n = 0;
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

[[gnu::cold]] Status detail::skip_not_in_set_general(Stream* stream, const char* set, uint32_t limit, uint32_t* count)
{
    Status opened = open_scan(stream, count);
    if (!opened.ok || opened.end)
        return opened;
    uint32_t n = 0;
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

namespace {

// The steady path of a scan of a plain file stream (stream::detail::plain_file):
// the general path's record tests are made once, before it, and its steps run
// on locals. A round is the general one: while nothing is buffered, the room
// for the one-byte window, the end latch, then one read of one byte into the
// window; the byte's test; its consumption, with the start back at 0 once the
// buffer is empty; the limit. The bytes already buffered go first; after them
// every round reads into the first byte of the buffer and a byte consumed
// leaves the record as it was, so the record is written only when the scan
// ends. A read that fails or is short goes through the read engine's own
// step. A window that does not fit behind the start needs a compaction (or a
// refusal, or a growth): there `*handed_over` is set and the general path
// takes over with the count `*n_out`, before the latch is looked at, as the
// general peek makes room before it fills. GOES is the set table's bit of the bytes
// this scan consumes.
template <uint8_t GOES>
Status steady_scan(Stream* stream, uint32_t limit, uint32_t* n_out, bool* handed_over)
{
    uint8_t* const buf = stream->read_buf;
    uint32_t start = stream->read_buf_start;
    uint32_t buffered = stream->read_buf_count;
    uint32_t n = 0;
    // A record that comes in empty may have its start elsewhere than 0, or no
    // room at all; one that held bytes has room for one at 0 once they are gone.
    if (buffered == 0 && (start != 0 || stream->read_buf_size == 0)) [[unlikely]] {
        *n_out = 0;
        *handed_over = true;
        return err::success();
    }
    // A byte that ends the scan stays; a byte 0 makes skip_in_set fail.
    auto stop = [&](uint8_t c) {
        stream->read_buf_start = start;
        stream->read_buf_count = buffered;
        *n_out = n;
        if (GOES == detail::IN_SET_GOES && c == 0)
            return err::fail(err::ERR_ZERO_VALUE);
        return err::success();
    };
    // What earlier peeks left in the buffer.
    while (buffered != 0) {
        const uint8_t c = buf[start];
        if ((cached_table[c] & GOES) == 0)
            return stop(c);
        ++start;
        if (--buffered == 0)
            start = 0;
        if (++n == limit) {
            stream->read_buf_start = start;
            stream->read_buf_count = buffered;
            *n_out = n;
            return err::success();
        }
    }
    *n_out = n;
    stream->read_buf_start = 0;
    stream->read_buf_count = 0;
    if (stream->at_end == 1)
        return n == 0 ? err::at_end() : err::success();
    const uint32_t descriptor = *file::descriptor_of(stream);
    // Counted down: the count is limit minus what is left.
    uint32_t left = limit - n;
    for (;;) {
        uint32_t got = 0;
        Status st = sys::read(descriptor, buf, 1, &got);
        if (!st.ok || got != 1) [[unlikely]] {
            *n_out = limit - left;
            TRY(stream::detail::take_read(stream, st, got, 1));
            return *n_out == 0 && stream->read_buf_count == 0 ? err::at_end() : err::success();
        }
        const uint8_t c = buf[0];
        if ((cached_table[c] & GOES) == 0) {
            n = limit - left;
            buffered = 1;
            return stop(c);
        }
        if (--left == 0) {
            *n_out = limit;
            return err::success();
        }
    }
}

template <uint8_t GOES>
Status scan(Stream* stream, const char* set, uint32_t max, uint32_t* count)
{
    const uint32_t limit = max == 0 ? str::NO_LIMIT : max;
    uint32_t n = 0;
    // The steady path reads the one table by its address, which costs the
    // loop no register.
    if (stream::detail::plain_file(stream) && table_of(set) != nullptr) {
        bool handed_over = false;
        Status st = steady_scan<GOES>(stream, limit, &n, &handed_over);
        if (!handed_over) {
            if (st.ok)
                err::set_out(count, n);
            return st;
        }
    }
    if (GOES == detail::IN_SET_GOES)
        return detail::skip_in_set_general(stream, set, limit, count);
    return detail::skip_not_in_set_general(stream, set, limit, count);
}

}  // namespace

const uint8_t* detail::set_table(const char* set) { return table_of(set); }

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
