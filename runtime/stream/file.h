#pragma once
// File streams: a "FILE" record around a read-only descriptor, kept as 32 bits
// in the record's extension.

#include "file_read.h"
#include "stream.h"

namespace file {

constexpr uint32_t READ_BUF_SIZE = 512;

Status open(const char* path, Stream** stream);
Status open_ex(void* memory, const char* path, uintptr_t read_buf, uint32_t read_buf_size, Stream** stream);

// on_read, the read handler, and descriptor_of are in file_read.h.
Status on_close(Stream* stream);

}  // namespace file
