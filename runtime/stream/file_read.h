#pragma once
// The read of a file stream, apart from the rest of file.h: the read engine
// runs it in place of a call to file::on_read, so that the system-call
// instruction sits in the loop that asked for the byte and no return lies
// between the kernel and that loop.

#include "../core/sys.h"
#include "stream.h"

namespace file {

Status on_read(Stream* stream, void* dest, uint32_t count, uint32_t* stored);

inline uint32_t* descriptor_of(Stream* stream) { return reinterpret_cast<uint32_t*>(stream::extension(stream)); }

// The body of on_read: the same tests and the same single read call. One read
// call per request: on a regular file a short read is its end.
// Inlined into a peek of a standard record, which has no extension, GCC at -O2
// warns that the descriptor lies past the record, on the path that the kind
// test has already closed; the warning is off for this function alone.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
inline Status read_in_place(Stream* stream, void* dest, uint32_t count, uint32_t* stored)
{
    if (stream->magic != stream::MAGIC || stream->kind != stream::KIND_FILE)
        return err::fail(err::ERR_INVALID_HANDLE);
    return sys::read(*descriptor_of(stream), dest, count, stored);
}
#pragma GCC diagnostic pop

}  // namespace file
