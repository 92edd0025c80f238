#pragma once
// i386 Linux, the 32-bit process interface: `int $0x80` with the number in eax
// and the arguments in ebx, ecx, edx, esi, edi; all other registers are
// preserved and the answer comes back in eax.
// Process entry: esp points at argc, argv[], NULL, envp[], NULL, auxv[].

namespace arch {

constexpr long NR_EXIT = 1;
constexpr long NR_READ = 3;
constexpr long NR_WRITE = 4;
constexpr long NR_OPEN = 5;
constexpr long NR_CLOSE = 6;
constexpr long NR_BRK = 45;
constexpr long NR_IOCTL = 54;

inline long syscall1(long nr, long a1)
{
    long ret;
    asm volatile("int $0x80" : "=a"(ret) : "a"(nr), "b"(a1) : "memory");
    return ret;
}

inline long syscall2(long nr, long a1, long a2)
{
    long ret;
    asm volatile("int $0x80" : "=a"(ret) : "a"(nr), "b"(a1), "c"(a2) : "memory");
    return ret;
}

inline long syscall3(long nr, long a1, long a2, long a3)
{
    long ret;
    asm volatile("int $0x80" : "=a"(ret) : "a"(nr), "b"(a1), "c"(a2), "d"(a3) : "memory");
    return ret;
}

}  // namespace arch

// cdecl: the argument on the stack, esp 16-byte aligned at the call.
#define ARCH_START_ASM          \
    ".text\n"                   \
    ".globl _start\n"           \
    ".type _start, @function\n" \
    "_start:\n"                 \
    "    xor %ebp, %ebp\n"      \
    "    mov %esp, %eax\n"      \
    "    and $-16, %esp\n"      \
    "    sub $12, %esp\n"       \
    "    push %eax\n"           \
    "    call start_main\n"     \
    "    hlt\n"
