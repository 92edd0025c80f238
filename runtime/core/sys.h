#pragma once
// The thin layer between the runtime and the kernel for memory, files and the
// end of the process. Every kernel error number is translated here into an
// error code and goes no further; nothing is cached and nothing is retried.

#include "err.h"

namespace sys {

// Access modes of sys::open; nothing is ever created, truncated or appended.
constexpr uint32_t MODE_READ = 0;
constexpr uint32_t MODE_WRITE = 1;
constexpr uint32_t MODE_READ_WRITE = 2;

// Moves the break up by `size` bytes; `address` receives the old break, the
// start of the new bytes.
Status reserve(uint32_t size, void** address);

// Moves the break to base + new_size; `new_break` receives it. old_size is
// unused on Linux: the heap passes the whole change.
Status resize(void* base, uint32_t new_size, uint32_t old_size, void** new_break);

// Moves the break back to base. size is unused on Linux.
Status release(void* base, uint32_t size);

Status open(const char* path, uint32_t mode, uint32_t* descriptor);
Status close(uint32_t descriptor);

// One read call of up to `size` bytes. A count below size carries the end mark,
// whatever the cause: a short read is the end of the data.
Status read(uint32_t descriptor, void* buffer, uint32_t size, uint32_t* count);

[[noreturn]] void exit(int32_t status);

}  // namespace sys
