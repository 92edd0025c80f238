#pragma once
// File streams: a "FILE" record around a read-only descriptor, kept as 32 bits
// in the record's extension.

#include "../core/sys.h"
#include "stream.h"

namespace file {

constexpr uint32_t READ_BUF_SIZE = 512;

Status open(const char* path, Stream** stream);
Status open_ex(void* memory, const char* path, uintptr_t read_buf, uint32_t read_buf_size, Stream** stream);

Status on_read(Stream* stream, void* dest, uint32_t count, uint32_t* stored);
Status on_close(Stream* stream);

inline uint32_t* descriptor_of(Stream* stream) { return reinterpret_cast<uint32_t*>(stream::extension(stream)); }

// The body of on_read, for the read engine to run in place of the call when
// a record's read handler is on_read: the same tests and the same single read
// call, with the system-call instruction in the engine's loop. One read call
// per request: on a regular file a short read is its end.
inline Status read_in_place(Stream* stream, void* dest, uint32_t count, uint32_t* stored)
{
    if (stream->magic != stream::MAGIC || stream->kind != stream::KIND_FILE)
        return err::fail(err::ERR_INVALID_HANDLE);
    return sys::read(*descriptor_of(stream), dest, count, stored);
}

}  // namespace file
