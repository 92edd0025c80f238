#pragma once
// The two set scans' paths, for the scans themselves and for tests that hold
// one path against the other. text::skip_in_set_max and skip_not_in_set_max
// run as one stream::skip_while over the set's table while a record is a
// plain buffered file stream, whatever the set's length, and take the general
// path otherwise; both give the same results, the same reads and the same
// record afterwards.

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

}  // namespace text::detail
