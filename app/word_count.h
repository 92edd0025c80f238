#pragma once
// The counting loop of wordcount, apart from the dialogue so that it can be
// tested on any stream.

#include "runtime/stream/stream.h"

namespace app {

// tab, line feed, carriage return, space, colon, comma, full stop
inline constexpr char WORD_DELIMITERS[] = "\t\n\r :,.";

// Counts the words from the stream's position to its end, adding them to
// `*words`. A count that would pass 4294967295 fails with ERR_OUT_OF_RANGE
// rather than wrapping; `*words` then holds 4294967295.
Status count_words(Stream* stream, uint32_t* words);

}  // namespace app
