#pragma once
// The kernel's system calls by name: one inline function per call over the
// architecture's syscallN, so that the numbers, the argument casts and the
// call that an architecture lacks are settled here and nowhere else. Each
// answers as the kernel does, a result or an error number in -4095..-1
// (is_error tells them apart, the one place that does); brk's result is the
// break it ended at. The translation into a Status belongs to the callers:
// sys and the standard streams.
//
// The constants keep the kernel's names behind a prefix, because a hosted
// program's C headers define the bare names as macros.

#include <stdint.h>

#include "arch.h"

namespace kernel {

// Error numbers: the generic numbering, the same on every architecture here.
constexpr long ERRNO_ENOENT = 2;
constexpr long ERRNO_EBADF = 9;
constexpr long ERRNO_ENOMEM = 12;
constexpr long ERRNO_EACCES = 13;
constexpr long ERRNO_EFAULT = 14;
constexpr long ERRNO_EISDIR = 21;
constexpr long ERRNO_EINVAL = 22;
constexpr long ERRNO_ETXTBSY = 26;
constexpr long ERRNO_ENOSPC = 28;
constexpr long ERRNO_EROFS = 30;

// Terminal control: TCFLSH with TCIFLUSH discards the input that nobody read.
constexpr uint32_t TERMINAL_TCFLSH = 0x540B;
constexpr uint32_t TERMINAL_TCIFLUSH = 0;

// openat's directory argument for "relative to the working directory".
constexpr long OPENAT_AT_FDCWD = -100;

// -4095..-1 is an error number; every other answer is a result.
inline bool is_error(long ret) { return static_cast<unsigned long>(ret) > -4096UL; }

inline long read(uint32_t descriptor, void* buffer, uint32_t count)
{
    return arch::syscall3(
        arch::NR_READ, static_cast<long>(descriptor), reinterpret_cast<long>(buffer), static_cast<long>(count));
}

inline long write(uint32_t descriptor, const void* buffer, uint32_t count)
{
    return arch::syscall3(
        arch::NR_WRITE, static_cast<long>(descriptor), reinterpret_cast<long>(buffer), static_cast<long>(count));
}

// `access` is the access mode and the only flag asked for: nothing is created,
// truncated or appended. The large-file flag is added where a 32-bit process
// must name it, so that every architecture opens what a 64-bit kernel opens.
// Without an open call, openat from the working directory does the same.
inline long open(const char* path, uint32_t access)
{
    const long flags = static_cast<long>(access | arch::OPEN_LARGE_FILE);
    if constexpr (arch::NR_OPEN < 0)
        return arch::syscall4(arch::NR_OPENAT, OPENAT_AT_FDCWD, reinterpret_cast<long>(path), flags, 0);
    else
        return arch::syscall3(arch::NR_OPEN, reinterpret_cast<long>(path), flags, 0);
}

inline long close(uint32_t descriptor) { return arch::syscall1(arch::NR_CLOSE, static_cast<long>(descriptor)); }

inline long brk(uintptr_t address) { return arch::syscall1(arch::NR_BRK, static_cast<long>(address)); }

inline long ioctl(uint32_t descriptor, uint32_t request, uintptr_t argument)
{
    return arch::syscall3(
        arch::NR_IOCTL, static_cast<long>(descriptor), static_cast<long>(request), static_cast<long>(argument));
}

// Ends the calling thread, which is the whole process here.
[[noreturn]] inline void exit(int32_t status)
{
    for (;;)
        (void)arch::syscall1(arch::NR_EXIT, status);
}

}  // namespace kernel
