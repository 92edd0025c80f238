#include "../core/str.h"
#include "input_steps.h"
#include "text.h"

namespace text {

// Both scans report the end mark only when the stream is at its end before
// they consume anything, and then with a count of 0. A scan that consumed
// something and then met the end succeeds with its count and no mark, so the
// next scan of either kind is the one that reports the end.

// The opening of both scans: the prefetch, then the end mark with a count of
// 0 when the stream has nothing left.
static inline Status open_scan(Stream* stream, uint32_t* count)
{
    TRY(prefetch(stream));
    uint32_t c;
    Status st = stream::fast::peek_char(stream, &c);
    TRY(st);
    if (st.end) {
        err::set_out(count, 0u);
        return err::at_end();
    }
    return err::success();
}

Status skip_in_set(Stream* stream, const char* set, uint32_t* count)
{
    return skip_in_set_max(stream, set, str::NO_LIMIT, count);
}

Status skip_in_set_max(Stream* stream, const char* set, uint32_t max, uint32_t* count)
{
    uint32_t limit = max == 0 ? str::NO_LIMIT : max;
    Status st = open_scan(stream, count);
    if (!st.ok || st.end)
        return st;
    uint32_t c;
    uint32_t n = 0;
    for (;;) {
        st = stream::fast::peek_char(stream, &c);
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

Status skip_not_in_set(Stream* stream, const char* set, uint32_t* count)
{
    return skip_not_in_set_max(stream, set, str::NO_LIMIT, count);
}

Status skip_not_in_set_max(Stream* stream, const char* set, uint32_t max, uint32_t* count)
{
    uint32_t limit = max == 0 ? str::NO_LIMIT : max;
    Status st = open_scan(stream, count);
    if (!st.ok || st.end)
        return st;
    uint32_t n = 0;
    for (;;) {
        const uint8_t* next;
        st = stream::fast::peek(stream, 1, nullptr, &next);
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

}  // namespace text
