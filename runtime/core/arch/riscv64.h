#pragma once
// RISC-V 64-bit Linux (LP64D): `ecall` with the number in a7 and the arguments
// in a0 .. a5; the kernel answers in a0 and preserves every other register.
// Process entry: sp points at argc, argv[], NULL, envp[], NULL, auxv[].

#include <stdint.h>

#include "generic_numbers.h"

namespace arch {

// A 64-bit kernel opens every file as a large one.
constexpr uint32_t OPEN_LARGE_FILE = 0;

inline long syscall1(long nr, long arg1)
{
    register long a7 asm("a7") = nr;
    register long a0 asm("a0") = arg1;
    asm volatile("ecall" : "+r"(a0) : "r"(a7) : "memory");
    return a0;
}

inline long syscall3(long nr, long arg1, long arg2, long arg3)
{
    register long a7 asm("a7") = nr;
    register long a0 asm("a0") = arg1;
    register long a1 asm("a1") = arg2;
    register long a2 asm("a2") = arg3;
    asm volatile("ecall" : "+r"(a0) : "r"(a7), "r"(a1), "r"(a2) : "memory");
    return a0;
}

inline long syscall4(long nr, long arg1, long arg2, long arg3, long arg4)
{
    register long a7 asm("a7") = nr;
    register long a0 asm("a0") = arg1;
    register long a1 asm("a1") = arg2;
    register long a2 asm("a2") = arg3;
    register long a3 asm("a3") = arg4;
    asm volatile("ecall" : "+r"(a0) : "r"(a7), "r"(a1), "r"(a2), "r"(a3) : "memory");
    return a0;
}

// `ecall` is the one way in: nothing to learn from the auxiliary vector.
inline void note_auxv(const uintptr_t*) { }

}  // namespace arch

// gp must hold __global_pointer$ before any code runs that the linker may have
// relaxed into gp-relative accesses, so it is set with relaxation off. The ABI
// wants sp 16-byte aligned; ra 0 ends a backtrace. Nothing returns to the
// instruction after the call, which traps.
#define ARCH_START_ASM                \
    ".text\n"                         \
    ".globl _start\n"                 \
    ".type _start, @function\n"       \
    "_start:\n"                       \
    "    .option push\n"              \
    "    .option norelax\n"           \
    "    lla gp, __global_pointer$\n" \
    "    .option pop\n"               \
    "    li ra, 0\n"                  \
    "    mv a0, sp\n"                 \
    "    andi sp, sp, -16\n"          \
    "    call start_main\n"           \
    "    unimp\n"
