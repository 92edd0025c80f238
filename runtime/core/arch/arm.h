#pragma once
// 32-bit ARM Linux, EABI, hard-float (armhf) and soft-float (armel.h, which
// takes this whole) alike: `svc #0` with the number in r7 and the arguments
// in r0 .. r5; the kernel answers in r0 and preserves every other register.
// In Thumb code, armhf's default, r7 is the frame pointer and cannot be an
// operand, so each call saves r7 on the stack, loads the number into it for
// the `svc` and restores it: the same sequence in ARM and in Thumb code.
// Process entry: sp points at argc, argv[], NULL, envp[], NULL, auxv[].

#include <stdint.h>

namespace arch {

constexpr long NR_EXIT = 1;
constexpr long NR_READ = 3;
constexpr long NR_WRITE = 4;
constexpr long NR_OPEN = 5;
constexpr long NR_CLOSE = 6;
constexpr long NR_BRK = 45;
constexpr long NR_IOCTL = 54;
constexpr long NR_OPENAT = 322;

// A 32-bit process names the large-file flag itself, or a file of 2 GiB or
// more does not open (EOVERFLOW).
constexpr uint32_t OPEN_LARGE_FILE = 0x20000;

// TCFLSH, the terminal request that discards pending input.
constexpr uint32_t IOCTL_TCFLSH = 0x540B;

#define ARCH_ARM_SVC "push {r7}\n\tmov r7, %[nr]\n\tsvc #0\n\tpop {r7}"

inline long syscall1(long nr, long arg1)
{
    register long r0 asm("r0") = arg1;
    asm volatile(ARCH_ARM_SVC : "+r"(r0) : [nr] "r"(nr) : "memory");
    return r0;
}

inline long syscall3(long nr, long arg1, long arg2, long arg3)
{
    register long r0 asm("r0") = arg1;
    register long r1 asm("r1") = arg2;
    register long r2 asm("r2") = arg3;
    asm volatile(ARCH_ARM_SVC : "+r"(r0) : [nr] "r"(nr), "r"(r1), "r"(r2) : "memory");
    return r0;
}

inline long syscall4(long nr, long arg1, long arg2, long arg3, long arg4)
{
    register long r0 asm("r0") = arg1;
    register long r1 asm("r1") = arg2;
    register long r2 asm("r2") = arg3;
    register long r3 asm("r3") = arg4;
    asm volatile(ARCH_ARM_SVC : "+r"(r0) : [nr] "r"(nr), "r"(r1), "r"(r2), "r"(r3) : "memory");
    return r0;
}

#undef ARCH_ARM_SVC

// `svc #0` is the one way in: nothing to learn from the auxiliary vector.
inline void note_auxv(const uintptr_t*) { }

}  // namespace arch

// The EABI wants sp 8-byte aligned at a call; lr 0 ends a backtrace. The
// sequence assembles the same in ARM and in Thumb code. Nothing returns to
// the instruction after the call, which traps.
#define ARCH_START_ASM          \
    ".text\n"                   \
    ".globl _start\n"           \
    ".type _start, %function\n" \
    "_start:\n"                 \
    "    mov lr, #0\n"          \
    "    mov r0, sp\n"          \
    "    bic r1, r0, #7\n"      \
    "    mov sp, r1\n"          \
    "    bl start_main\n"       \
    "    udf #0\n"

// The compiler's division helpers report a zero divisor through
// __aeabi_idiv0 and __aeabi_ldiv0, whose support-library versions raise a
// signal through the C library. Nothing here divides by zero, so ours trap:
// the same end, without the C library.
#define ARCH_SUPPORT_ASM               \
    ".text\n"                          \
    ".globl __aeabi_idiv0\n"           \
    ".globl __aeabi_ldiv0\n"           \
    ".type __aeabi_idiv0, %function\n" \
    ".type __aeabi_ldiv0, %function\n" \
    "__aeabi_idiv0:\n"                 \
    "__aeabi_ldiv0:\n"                 \
    "    udf #0\n"
