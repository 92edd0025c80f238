#pragma once
// The two set scans' paths, for the scans themselves and for tests that hold
// one path against the other. text::skip_in_set_max and skip_not_in_set_max
// run as one stream::skip_while over the set's table while a record is a
// plain buffered file stream, whatever the set's length, and take the general
// path otherwise; both give the same results, the same reads and the same
// record afterwards.

#include "../core/str.h"
#include "../stream/skip_while.h"
#include "../stream/stream.h"

namespace text::detail {

// A set table entry: the class of the byte, one bit per class, as the scan
// that consumes that class tests it. A byte 0 is of neither class: it stops
// both scans, and skip_in_set then fails on it.
constexpr uint8_t MEMBER = 1;      // in the set: skip_in_set consumes it
constexpr uint8_t NON_MEMBER = 2;  // neither in the set nor 0: skip_not_in_set consumes it

// The general path: peek, test with str::find_char, skip, one byte at a time.
Status skip_in_set_general(Stream* stream, const char* set, uint32_t limit, uint32_t* count);
Status skip_not_in_set_general(Stream* stream, const char* set, uint32_t limit, uint32_t* count);

// The table the scans use, and the scans themselves: here rather than in
// scanning.cpp so that a caller whose set is a literal reaches the same
// constant-set branch the program's own scans take after inlining.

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

// Defined in scanning.cpp, the one copy every scan shares.
extern SetTable cached;

// Builds the table of `set`, whose first `length` bytes are known to be no
// NUL, into the cache, with the copy when the set fits it.
void build_table(const char* set, uint32_t length);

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

// A scan of a plain file stream runs as one stream::skip_while over the set's
// table, which consumes the bytes of the class CONSUMED (MEMBER or
// NON_MEMBER); every other record takes the general loop.
template <uint8_t CONSUMED>
inline Status scan(Stream* stream, const char* set, uint32_t max, uint32_t* count)
{
    const uint32_t limit = max == 0 ? str::NO_LIMIT : max;
    stream::Run run;
    Status st = stream::skip_while(stream, table_of(set), CONSUMED, limit, &run);
    if (!run.served) [[unlikely]] {
        // Through a local, which keeps the caller's count out of memory on
        // the steady path: the general loops write it exactly when they
        // succeed.
        uint32_t n = 0;
        st = CONSUMED == MEMBER ? skip_in_set_general(stream, set, limit, &n)
                                : skip_not_in_set_general(stream, set, limit, &n);
        if (st.ok)
            err::set_out(count, n);
        return st;
    }
    TRY(st);
    // A byte 0 is in no table, and skip_in_set fails on it.
    if (CONSUMED == MEMBER && run.next == 0)
        return err::fail(err::ERR_ZERO_VALUE);
    err::set_out(count, run.count);
    return st.end && run.count == 0 ? err::at_end() : err::success();
}

}  // namespace text::detail
