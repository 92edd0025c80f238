// File streams: a "FILE" record around a descriptor opened read-only. The
// descriptor is open from file::open_ex to the close handler, which alone
// closes it.

#include "file.h"

namespace file {

static bool is_file(const Stream* stream)
{
    return stream->magic == stream::MAGIC && stream->kind == stream::KIND_FILE;
}

Status open(const char* path, Stream** stream)
{
    return open_ex(nullptr, path, stream::CREATE_ALLOCATE_BUFFER, READ_BUF_SIZE, stream);
}

Status open_ex(void* memory, const char* path, uintptr_t read_buf, uint32_t read_buf_size, Stream** stream)
{
    uint32_t descriptor = 0;
    TRY(sys::open(path, sys::MODE_READ, &descriptor));
    Stream* record = nullptr;
    Status st = stream::create(memory, stream::KIND_FILE, static_cast<int32_t>(sizeof(uint32_t)), on_read,
        /*read_some_handler=*/nullptr, /*peek_handler=*/nullptr, /*peek_some_handler=*/nullptr,
        /*skip_handler=*/nullptr, /*write_handler=*/nullptr, /*spare_handler=*/nullptr, on_close, read_buf,
        read_buf_size, /*write_buf=*/stream::CREATE_NO_BUFFER, /*write_buf_size=*/0, &record);
    if (!st.ok) {
        // No record holds the descriptor, so nothing else would ever close it.
        (void)sys::close(descriptor);
        return st;
    }
    *descriptor_of(record) = descriptor;
    err::set_out(stream, record);
    return err::success();
}

Status on_read(Stream* stream, void* dest, uint32_t count, uint32_t* stored)
{
    return read_in_place(stream, dest, count, stored);
}

Status on_close(Stream* stream)
{
    if (!is_file(stream))
        return err::fail(err::ERR_INVALID_HANDLE);
    return sys::close(*descriptor_of(stream));
}

}  // namespace file
