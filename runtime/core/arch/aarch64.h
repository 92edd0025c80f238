#pragma once
// AArch64 Linux: `svc #0` with the number in x8 and the arguments in x0 .. x5;
// the kernel answers in x0 and preserves every other register.
// Process entry: sp points at argc, argv[], NULL, envp[], NULL, auxv[].

#include <stdint.h>

#include "generic_numbers.h"

namespace arch {

// A 64-bit kernel opens every file as a large one.
constexpr uint32_t OPEN_LARGE_FILE = 0;

inline long syscall1(long nr, long arg1)
{
    register long x8 asm("x8") = nr;
    register long x0 asm("x0") = arg1;
    asm volatile("svc #0" : "+r"(x0) : "r"(x8) : "memory");
    return x0;
}

inline long syscall3(long nr, long arg1, long arg2, long arg3)
{
    register long x8 asm("x8") = nr;
    register long x0 asm("x0") = arg1;
    register long x1 asm("x1") = arg2;
    register long x2 asm("x2") = arg3;
    asm volatile("svc #0" : "+r"(x0) : "r"(x8), "r"(x1), "r"(x2) : "memory");
    return x0;
}

inline long syscall4(long nr, long arg1, long arg2, long arg3, long arg4)
{
    register long x8 asm("x8") = nr;
    register long x0 asm("x0") = arg1;
    register long x1 asm("x1") = arg2;
    register long x2 asm("x2") = arg3;
    register long x3 asm("x3") = arg4;
    asm volatile("svc #0" : "+r"(x0) : "r"(x8), "r"(x1), "r"(x2), "r"(x3) : "memory");
    return x0;
}

// `svc #0` is the one way in: nothing to learn from the auxiliary vector.
inline void note_auxv(const uintptr_t*) { }

}  // namespace arch

// The ABI wants sp 16-byte aligned at all times (the kernel starts it so);
// x29 and x30 zero end a backtrace. Nothing returns to the instruction after
// the call, which traps.
#define ARCH_START_ASM          \
    ".text\n"                   \
    ".globl _start\n"           \
    ".type _start, %function\n" \
    "_start:\n"                 \
    "    mov x29, xzr\n"        \
    "    mov x30, xzr\n"        \
    "    mov x0, sp\n"          \
    "    and sp, x0, #-16\n"    \
    "    bl start_main\n"       \
    "    udf #0\n"
