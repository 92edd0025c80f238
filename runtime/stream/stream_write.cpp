// Writing: every call with bytes to write reaches the write handler once, and
// the handler takes all of them. There is no write buffering.

#include "stream.h"

namespace stream {

Status write(Stream* stream, const void* src, uint32_t count)
{
    // Nothing to write is not a use of the record, which stays unexamined.
    if (count == 0)
        return err::success();
    if (stream->magic != MAGIC)
        return err::fail(err::ERR_INVALID_HANDLE);
    if (stream->write_handler == nullptr)
        return err::fail(err::ERR_NOT_WRITABLE);
    uint32_t value = 0;
    TRY(stream->write_handler(stream, src, count, &value));
    // A handler that took the bytes answers with 0; anything else breaks
    // its contract.
    if (value != 0)
        return err::fail(err::ERR_ASSERTION);
    return err::success();
}

Status write_char(Stream* stream, uint32_t c)
{
    const uint8_t byte = static_cast<uint8_t>(c);
    return write(stream, &byte, 1);
}

}  // namespace stream
