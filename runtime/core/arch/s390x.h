#pragma once
// s390x Linux (64-bit, big-endian): `svc 0` with the number in r1 and the
// arguments in r2 .. r7; the kernel answers in r2 and preserves every other
// register. The number could ride in the instruction itself below 256; r1
// takes any number, so every call has the one form.
// Process entry: r15 points at argc, argv[], NULL, envp[], NULL, auxv[].

#include <stdint.h>

namespace arch {

constexpr long NR_EXIT = 1;
constexpr long NR_READ = 3;
constexpr long NR_WRITE = 4;
constexpr long NR_OPEN = 5;
constexpr long NR_CLOSE = 6;
constexpr long NR_BRK = 45;
constexpr long NR_IOCTL = 54;
constexpr long NR_OPENAT = 288;

// A 64-bit kernel opens every file as a large one.
constexpr uint32_t OPEN_LARGE_FILE = 0;

// TCFLSH, the terminal request that discards pending input.
constexpr uint32_t IOCTL_TCFLSH = 0x540B;

inline long syscall1(long nr, long arg1)
{
    register long r1 asm("r1") = nr;
    register long r2 asm("r2") = arg1;
    asm volatile("svc 0" : "+r"(r2) : "r"(r1) : "memory");
    return r2;
}

inline long syscall3(long nr, long arg1, long arg2, long arg3)
{
    register long r1 asm("r1") = nr;
    register long r2 asm("r2") = arg1;
    register long r3 asm("r3") = arg2;
    register long r4 asm("r4") = arg3;
    asm volatile("svc 0" : "+r"(r2) : "r"(r1), "r"(r3), "r"(r4) : "memory");
    return r2;
}

inline long syscall4(long nr, long arg1, long arg2, long arg3, long arg4)
{
    register long r1 asm("r1") = nr;
    register long r2 asm("r2") = arg1;
    register long r3 asm("r3") = arg2;
    register long r4 asm("r4") = arg3;
    register long r5 asm("r5") = arg4;
    asm volatile("svc 0" : "+r"(r2) : "r"(r1), "r"(r3), "r"(r4), "r"(r5) : "memory");
    return r2;
}

// `svc 0` is the one way in: nothing to learn from the auxiliary vector.
inline void note_auxv(const uintptr_t*) { }

}  // namespace arch

// The ABI wants r15 8-byte aligned and a 160-byte save area below it for the
// callee, its first word (the back chain) 0, which ends a backtrace. Nothing
// returns to the halfword after the call, which is no instruction and traps.
#define ARCH_START_ASM             \
    ".text\n"                      \
    ".globl _start\n"              \
    ".type _start, @function\n"    \
    "_start:\n"                    \
    "    lgr %r2, %r15\n"          \
    "    nill %r15, 0xfff8\n"      \
    "    aghi %r15, -160\n"        \
    "    xc 0(8,%r15), 0(%r15)\n"  \
    "    brasl %r14, start_main\n" \
    "    .short 0\n"
