#pragma once
// The steps shared by line input and set scanning: the prefetch that opens
// every scan and stored text, and the consumption of a byte a peek has shown.

#include "../stream/read.h"
#include "../stream/stream.h"

namespace text {

// Lets a stream with a partial-read handler bring in up to this many bytes at
// once; only a failure of the request counts, not its count or end mark.
constexpr uint32_t PREFETCH_SIZE = 16;

inline Status prefetch(Stream* stream)
{
    uint32_t available;
    const uint8_t* bytes;
    return stream::peek_some(stream, PREFETCH_SIZE, &available, &bytes);
}

// A byte that a peek has just shown is there to be consumed: a stream that
// reports its end instead is at fault.
inline Status consume_shown(Stream* stream)
{
    Status st = stream::skip(stream, 1, nullptr);
    if (!st.ok)
        return st;
    return st.end ? err::fail(err::ERR_ASSERTION) : err::success();
}

}  // namespace text
