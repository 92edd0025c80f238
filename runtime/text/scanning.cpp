#include "../core/str.h"
#include "../stream/skip_while.h"
#include "input_steps.h"
#include "set_scan.h"
#include "text.h"

namespace text {

// Both scans report the end mark only when the stream is at its end before
// they consume anything, and then with a count of 0. A scan that consumed
// something and then met the end succeeds with its count and no mark, so the
// next scan of either kind is the one that reports the end.

constinit detail::SetTable detail::cached = detail::no_copy();

[[gnu::noinline]] void detail::build_table(const char* set, uint32_t length)
{
    for (uint32_t c = 1; c < 256; ++c)
        cached.table[c] = NON_MEMBER;
    cached.table[0] = 0;
    while (set[length] != '\0')
        ++length;
    for (uint32_t i = 0; i < length; ++i)
        cached.table[static_cast<uint8_t>(set[i])] = MEMBER;
    // A longer string leaves its first 256 bytes, none of them a NUL.
    cached.length = length < NO_COPY ? length : NO_COPY;
    for (uint32_t i = 0; i <= length && i < NO_COPY; ++i)
        cached.set[i] = set[i];
}

namespace {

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
        // A byte 0 is never a member: find_char refuses it (ERR_ZERO_VALUE).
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
        // Through peek_char, as the in-set loop: it refuses a peek handler
        // that answers without the byte, which a bare peek would hand on.
        uint32_t c;
        Status st = stream::peek_char(stream, &c);
        TRY(st);
        if (st.end)
            break;
        // A byte 0 ends this scan quietly and stays in the stream.
        if (c == 0)
            break;
        Status found = str::find_char(set, str::NO_LIMIT, static_cast<char>(c), nullptr);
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

Status skip_in_set(Stream* stream, const char* set, uint32_t* count)
{
    return skip_in_set_max(stream, set, str::NO_LIMIT, count);
}

Status skip_in_set_max(Stream* stream, const char* set, uint32_t max, uint32_t* count)
{
    return detail::scan<detail::MEMBER>(stream, set, max, count);
}

Status skip_not_in_set(Stream* stream, const char* set, uint32_t* count)
{
    return skip_not_in_set_max(stream, set, str::NO_LIMIT, count);
}

Status skip_not_in_set_max(Stream* stream, const char* set, uint32_t max, uint32_t* count)
{
    return detail::scan<detail::NON_MEMBER>(stream, set, max, count);
}

}  // namespace text
