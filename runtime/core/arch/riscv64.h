#pragma once
// RISC-V 64-bit Linux (LP64D): `ecall` with the number in a7 and the arguments
// in a0 .. a5; the kernel answers in a0 and preserves every other register.
// Process entry: sp points at argc, argv[], NULL, envp[], NULL, auxv[].

#include <stdint.h>

#include "generic_numbers.h"

namespace arch {

// A 64-bit kernel opens every file as a large one.
constexpr uint32_t OPEN_LARGE_FILE = 0;

inline long syscall0(long nr)
{
    register long a7 asm("a7") = nr;
    register long a0 asm("a0");
    asm volatile("ecall" : "=r"(a0) : "r"(a7) : "memory");
    return a0;
}

inline long syscall1(long nr, long a1)
{
    register long a7 asm("a7") = nr;
    register long a0 asm("a0") = a1;
    asm volatile("ecall" : "+r"(a0) : "r"(a7) : "memory");
    return a0;
}

inline long syscall2(long nr, long a1, long a2)
{
    register long a7 asm("a7") = nr;
    register long a0 asm("a0") = a1;
    register long r1 asm("a1") = a2;
    asm volatile("ecall" : "+r"(a0) : "r"(a7), "r"(r1) : "memory");
    return a0;
}

inline long syscall3(long nr, long a1, long a2, long a3)
{
    register long a7 asm("a7") = nr;
    register long a0 asm("a0") = a1;
    register long r1 asm("a1") = a2;
    register long r2 asm("a2") = a3;
    asm volatile("ecall" : "+r"(a0) : "r"(a7), "r"(r1), "r"(r2) : "memory");
    return a0;
}

inline long syscall4(long nr, long a1, long a2, long a3, long a4)
{
    register long a7 asm("a7") = nr;
    register long a0 asm("a0") = a1;
    register long r1 asm("a1") = a2;
    register long r2 asm("a2") = a3;
    register long r3 asm("a3") = a4;
    asm volatile("ecall" : "+r"(a0) : "r"(a7), "r"(r1), "r"(r2), "r"(r3) : "memory");
    return a0;
}

inline long syscall5(long nr, long a1, long a2, long a3, long a4, long a5)
{
    register long a7 asm("a7") = nr;
    register long a0 asm("a0") = a1;
    register long r1 asm("a1") = a2;
    register long r2 asm("a2") = a3;
    register long r3 asm("a3") = a4;
    register long r4 asm("a4") = a5;
    asm volatile("ecall" : "+r"(a0) : "r"(a7), "r"(r1), "r"(r2), "r"(r3), "r"(r4) : "memory");
    return a0;
}

inline long syscall6(long nr, long a1, long a2, long a3, long a4, long a5, long a6)
{
    register long a7 asm("a7") = nr;
    register long a0 asm("a0") = a1;
    register long r1 asm("a1") = a2;
    register long r2 asm("a2") = a3;
    register long r3 asm("a3") = a4;
    register long r4 asm("a4") = a5;
    register long r5 asm("a5") = a6;
    asm volatile("ecall" : "+r"(a0) : "r"(a7), "r"(r1), "r"(r2), "r"(r3), "r"(r4), "r"(r5) : "memory");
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
