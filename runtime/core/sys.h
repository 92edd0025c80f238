#pragma once
// The thin layer between the runtime and the kernel for memory, files and the
// end of the process. Every kernel error number is translated here into an
// error code and goes no further; nothing is cached and nothing is retried.

#include "err.h"
#include "kernel.h"

namespace sys {

// Access modes of sys::open; nothing is ever created, truncated or appended.
constexpr uint32_t MODE_READ = 0;
constexpr uint32_t MODE_WRITE = 1;
constexpr uint32_t MODE_READ_WRITE = 2;

// 2^31: from here up a 32-bit size reads as negative when taken as signed,
// and 2^31 itself is the one whose negation is negative again. sys::reserve
// refuses exactly this size; the heap refuses every size from it up.
constexpr uint32_t FIRST_NEGATIVE_SIZE = 0x80000000u;

// Moves the break up by `size` bytes; `address` receives the old break, the
// start of the new bytes.
Status reserve(uint32_t size, void** address);

namespace detail {

// The break `size` bytes above `current`, or 0 where that would wrap the
// address space: such a break would move down, not up, and release memory.
inline uintptr_t break_above(uintptr_t current, uint32_t size)
{
    const uintptr_t wanted = current + size;
    return wanted < current ? 0 : wanted;
}

}  // namespace detail

// Moves the break to base + new_size; `new_break` receives it. old_size is
// unused on Linux: the heap passes the whole change.
Status resize(void* base, uint32_t new_size, uint32_t old_size, void** new_break);

// Moves the break back to base. size is unused on Linux.
Status release(void* base, uint32_t size);

Status open(const char* path, uint32_t mode, uint32_t* descriptor);
Status close(uint32_t descriptor);

// One read call of up to `size` bytes. A count below size carries the end mark,
// whatever the cause: a short read is the end of the data. Inline, because the
// file streams read one byte per call: the system-call instruction then sits
// in the caller's loop, and no return has to follow the kernel's.
inline Status read(uint32_t descriptor, void* buffer, uint32_t size, uint32_t* count)
{
    if (size == 0)
        return err::fail(err::ERR_ZERO_SIZE);
    long ret = kernel::read(descriptor, buffer, size);
    // The whole count first: the caller's loop tests the usual answer once.
    if (static_cast<unsigned long>(ret) == size) {
        err::set_out(count, size);
        return err::success();
    }
    if (kernel::is_error(ret))
        return err::fail(-ret == kernel::ERRNO_EBADF ? err::ERR_INVALID_HANDLE : err::ERR_UNKNOWN);
    err::set_out(count, static_cast<uint32_t>(ret));
    return static_cast<uint32_t>(ret) < size ? err::at_end() : err::success();
}

[[noreturn]] void exit(int32_t status);

}  // namespace sys
