#pragma once
// File streams: a "FILE" record around a read-only descriptor, kept as 32 bits
// in the record's extension.

#include "stream.h"

namespace file {

constexpr uint32_t READ_BUF_SIZE = 512;

Status open(const char* path, Stream** stream);
Status open_ex(void* memory, const char* path, uintptr_t read_buf, uint32_t read_buf_size, Stream** stream);

Status on_read(Stream* stream, void* dest, uint32_t count, uint32_t* stored);
Status on_close(Stream* stream);

}  // namespace file
