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
// (the index is then left as it was).
Status find_char(const char* string, uint32_t max, char c, uint32_t* index);

// The decimal number at the start of `text`. `count` (optional) receives the
// digits accepted on every path, failures included.
Status to_uint_limit(const char* text, uint32_t max, uint32_t limit, uint32_t* count, uint32_t* value);
Status to_uint(const char* text, uint32_t max, uint32_t* count, uint32_t* value);

}  // namespace str
