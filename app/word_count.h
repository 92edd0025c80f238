#pragma once
// The counting loop of wordcount, apart from the dialogue so that it can be
// tested on any stream.

#include "runtime/stream/stream.h"

namespace app {

// tab, line feed, carriage return, space, colon, comma, full stop
inline constexpr char WORD_DELIMITERS[] = "\t\n\r :,.";

// Counts the words from the stream's position to its end, adding them to
// `*words`: the scans alternate, and each maximal run counts once at any
// length. A count that would pass 4294967295 fails with ERR_OUT_OF_RANGE
// rather than wrapping; `*words` then holds 4294967295.
Status count_words(Stream* stream, uint32_t* words);

namespace detail {

// count_words with the scans' limit (at least 1) as a parameter, so that a
// test can make runs longer than the limit without gigabytes; count_words
// passes the largest, 4294967295.
Status count_words_max(Stream* stream, uint32_t limit, uint32_t* words);

}  // namespace detail

}  // namespace app
