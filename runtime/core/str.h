#pragma once
// Bounded primitives on NUL-terminated byte strings: none looks at more than
// `max` bytes, and none looks past the NUL.

#include "err.h"

namespace str {

// No limit, for callers that want none.
constexpr uint32_t NO_LIMIT = 0xFFFFFFFFu;

// `length`: the bytes before the first NUL, or max with the end mark.
Status len(const char* string, uint32_t max, uint32_t* length);

// `index`: the first occurrence of `c`; the not-found mark when there is none
// (the index is then left as it was). Inline: the general path of the set
// scanners tests every input byte against their set with it.
inline Status find_char(const char* string, uint32_t max, char c, uint32_t* index)
{
    if (max == 0)
        return err::fail(err::ERR_ZERO_SIZE);
    if (c == '\0')
        return err::fail(err::ERR_ZERO_VALUE);
#pragma GCC unroll 8
    // The NUL test comes first in each round, so the search never looks past
    // the string. The compiler does not fold the search of a constant set into
    // compares, unrolled or not, which is why the scans' steady path tests
    // membership through a table instead.
    for (uint32_t i = 0; i < max; ++i) {
        if (string[i] == '\0')
            return err::not_found();
        if (string[i] == c) {
            err::set_out(index, i);
            return err::success();
        }
    }
    return err::not_found();
}

// The decimal number at the start of `text`. `count` (optional) receives the
// digits accepted on every path, failures included.
Status to_uint_limit(const char* text, uint32_t max, uint32_t limit, uint32_t* count, uint32_t* value);
Status to_uint(const char* text, uint32_t max, uint32_t* count, uint32_t* value);

}  // namespace str
