#pragma once
// x86-64 Linux: `syscall` with the number in rax and the arguments in rdi, rsi,
// rdx, r10, r8, r9; the kernel clobbers rcx and r11 and answers in rax.
// Process entry: rsp points at argc, argv[], NULL, envp[], NULL, auxv[].

#include <stdint.h>

namespace arch {

constexpr long NR_READ = 0;
constexpr long NR_WRITE = 1;
constexpr long NR_OPEN = 2;
constexpr long NR_CLOSE = 3;
constexpr long NR_BRK = 12;
constexpr long NR_IOCTL = 16;
constexpr long NR_EXIT = 60;
constexpr long NR_OPENAT = 257;

// A 64-bit kernel opens every file as a large one.
constexpr uint32_t OPEN_LARGE_FILE = 0;

inline long syscall1(long nr, long arg1)
{
    long ret;
    asm volatile("syscall" : "=a"(ret) : "a"(nr), "D"(arg1) : "rcx", "r11", "memory");
    return ret;
}

inline long syscall3(long nr, long arg1, long arg2, long arg3)
{
    long ret;
    asm volatile("syscall" : "=a"(ret) : "a"(nr), "D"(arg1), "S"(arg2), "d"(arg3) : "rcx", "r11", "memory");
    return ret;
}

inline long syscall4(long nr, long arg1, long arg2, long arg3, long arg4)
{
    long ret;
    register long r10 asm("r10") = arg4;
    asm volatile("syscall" : "=a"(ret) : "a"(nr), "D"(arg1), "S"(arg2), "d"(arg3), "r"(r10) : "rcx", "r11", "memory");
    return ret;
}

// `syscall` is the one way in: nothing to learn from the auxiliary vector.
inline void note_auxv(const uintptr_t*) { }

}  // namespace arch

// The ABI wants rsp 16-byte aligned before a call; rbp 0 ends a backtrace.
#define ARCH_START_ASM          \
    ".text\n"                   \
    ".globl _start\n"           \
    ".type _start, @function\n" \
    "_start:\n"                 \
    "    xor %ebp, %ebp\n"      \
    "    mov %rsp, %rdi\n"      \
    "    and $-16, %rsp\n"      \
    "    call start_main\n"     \
    "    hlt\n"
