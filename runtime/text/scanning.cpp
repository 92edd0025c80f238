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

namespace {

// The set scans' one piece of state: the table of the last set and a copy of
// that set's bytes with its NUL. A caller may change its string between calls
// or pass another string with other bytes, so the table is used again only
// when the string holds exactly the copy's bytes, compared on every scan;
// any difference builds the table anew. A set of up to 255 bytes fits the
// copy; only a string that repeats bytes can be longer, and its table is
// built for every scan with no copy kept. Until the first table is built the
// cache holds no copy either. Without a copy `set` holds no NUL, so that no
// string compares equal to it.
struct SetTable {
    char set[256];
    uint32_t length;  // of the copy, or NO_COPY
    uint8_t table[256];
};

constexpr uint32_t NO_COPY = sizeof SetTable::set;

constexpr SetTable no_copy()
{
    SetTable cache {};
    for (char& c : cache.set)
        c = '\xff';
    cache.length = NO_COPY;
    return cache;
}

constinit SetTable cached = no_copy();

// Builds the table of `set`, whose first `length` bytes are known to be no
// NUL, into the cache, with the copy when the set fits it.
[[gnu::noinline]] void build_table(const char* set, uint32_t length)
{
    for (uint32_t c = 1; c < 256; ++c)
        cached.table[c] = detail::NON_MEMBER;
    cached.table[0] = 0;
    while (set[length] != '\0')
        ++length;
    for (uint32_t i = 0; i < length; ++i)
        cached.table[static_cast<uint8_t>(set[i])] = detail::MEMBER;
    // A longer string leaves its first 256 bytes, none of them a NUL.
    cached.length = length < NO_COPY ? length : NO_COPY;
    for (uint32_t i = 0; i <= length && i < NO_COPY; ++i)
        cached.set[i] = set[i];
}

// The table of `set`, always cached.table: kept when the copy holds the same
// bytes, built anew otherwise. The loops then read the table by its fixed
// address, which costs them no register. Inline: the scans run it once each.
[[gnu::always_inline]] inline const uint8_t* table_of(const char* set)
{
    if (__builtin_constant_p(set[0])) {
        // A constant set, as the program's: its length first, so that the
        // comparison reads neither the string past its NUL nor the copy past
        // its size, and both steps fold into a few compares of the copy. The
        // compiler unrolls the first loop completely, as it would not unroll
        // one of up to 256 rounds.
        constexpr uint32_t SHORT_SET = 15;
        uint32_t length = 0;
        while (length <= SHORT_SET && set[length] != '\0')
            ++length;
        if (length > SHORT_SET) {
            while (length < NO_COPY && set[length] != '\0')
                ++length;
        }
        if (length >= NO_COPY || __builtin_memcmp(cached.set, set, length + 1) != 0)
            build_table(set, length);
        return cached.table;
    }
    // Any other string against the copy byte by byte, up to the copy's NUL:
    // the copy holds no NUL before it, so a string that matches so far has
    // none either, and the string is never read past its own NUL.
    const uint32_t length = cached.length;
    if (length == NO_COPY) [[unlikely]] {
        build_table(set, 0);
        return cached.table;
    }
#pragma GCC unroll 4
    for (uint32_t i = 0; i <= length; ++i) {
        if (set[i] != cached.set[i]) {
            build_table(set, 0);
            break;
        }
    }
    return cached.table;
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

namespace {

// A scan of a plain file stream runs as one stream::skip_while over the set's
// table, which consumes the bytes of the class CONSUMED (detail::MEMBER or
// NON_MEMBER); every other record takes the general loop.
template <uint8_t CONSUMED>
Status scan(Stream* stream, const char* set, uint32_t max, uint32_t* count)
{
    const uint32_t limit = max == 0 ? str::NO_LIMIT : max;
    stream::Run run;
    Status st = stream::skip_while(stream, table_of(set), CONSUMED, limit, &run);
    if (!run.served) [[unlikely]] {
        // Through a local, which keeps the caller's count out of memory on the
        // steady path: the general loops write it exactly when they succeed.
        uint32_t n = 0;
        st = CONSUMED == detail::MEMBER ? detail::skip_in_set_general(stream, set, limit, &n)
                                        : detail::skip_not_in_set_general(stream, set, limit, &n);
        if (st.ok)
            err::set_out(count, n);
        return st;
    }
    TRY(st);
    // A byte 0 is in no table, and skip_in_set fails on it.
    if (CONSUMED == detail::MEMBER && run.next == 0)
        return err::fail(err::ERR_ZERO_VALUE);
    err::set_out(count, run.count);
    return st.end && run.count == 0 ? err::at_end() : err::success();
}

}  // namespace

Status skip_in_set(Stream* stream, const char* set, uint32_t* count)
{
    return skip_in_set_max(stream, set, str::NO_LIMIT, count);
}

Status skip_in_set_max(Stream* stream, const char* set, uint32_t max, uint32_t* count)
{
    return scan<detail::MEMBER>(stream, set, max, count);
}

Status skip_not_in_set(Stream* stream, const char* set, uint32_t* count)
{
    return skip_not_in_set_max(stream, set, str::NO_LIMIT, count);
}

Status skip_not_in_set_max(Stream* stream, const char* set, uint32_t max, uint32_t* count)
{
    return scan<detail::NON_MEMBER>(stream, set, max, count);
}

}  // namespace text
