#pragma once
// i386 Linux, the 32-bit process interface: the number in eax and the
// arguments in ebx, ecx, edx, esi, edi; all other registers are preserved and
// the answer comes back in eax. Two ways in, with the same registers: the
// kernel's own entry in the vDSO, whose address the auxiliary vector carries
// as AT_SYSINFO and which takes the fast instruction that the processor offers
// (a call, so it uses the stack), and `int $0x80`, which always works.
// A fifth argument would take edi, the last register free for the entry's
// operand, and a sixth ebp, which may be the frame pointer: no call here needs
// them, so neither arity is written.
// Process entry: esp points at argc, argv[], NULL, envp[], NULL, auxv[].

#include <stdint.h>

namespace arch {

constexpr long NR_EXIT = 1;
constexpr long NR_READ = 3;
constexpr long NR_WRITE = 4;
constexpr long NR_OPEN = 5;
constexpr long NR_CLOSE = 6;
constexpr long NR_BRK = 45;
constexpr long NR_IOCTL = 54;
constexpr long NR_OPENAT = 295;

// A 32-bit process names the large-file flag itself, or a file of 2 GiB or
// more does not open (EOVERFLOW).
constexpr uint32_t OPEN_LARGE_FILE = 0x8000;

constexpr uintptr_t AUX_KERNEL_ENTRY = 32;  // AT_SYSINFO

// The kernel's entry, or null while none is known: start-up records it from
// the auxiliary vector; a hosted test program has none unless it sets one.
inline constinit const void* kernel_entry = nullptr;

inline long syscall1(long nr, long arg1)
{
    long ret;
    if (kernel_entry != nullptr)
        asm volatile("call *%[entry]" : "=a"(ret) : "a"(nr), "b"(arg1), [entry] "rm"(kernel_entry) : "memory");
    else
        asm volatile("int $0x80" : "=a"(ret) : "a"(nr), "b"(arg1) : "memory");
    return ret;
}

inline long syscall3(long nr, long arg1, long arg2, long arg3)
{
    long ret;
    if (kernel_entry != nullptr)
        asm volatile("call *%[entry]"
                     : "=a"(ret)
                     : "a"(nr), "b"(arg1), "c"(arg2), "d"(arg3), [entry] "rm"(kernel_entry)
                     : "memory");
    else
        asm volatile("int $0x80" : "=a"(ret) : "a"(nr), "b"(arg1), "c"(arg2), "d"(arg3) : "memory");
    return ret;
}

inline long syscall4(long nr, long arg1, long arg2, long arg3, long arg4)
{
    long ret;
    if (kernel_entry != nullptr)
        asm volatile("call *%[entry]"
                     : "=a"(ret)
                     : "a"(nr), "b"(arg1), "c"(arg2), "d"(arg3), "S"(arg4), [entry] "rm"(kernel_entry)
                     : "memory");
    else
        asm volatile("int $0x80" : "=a"(ret) : "a"(nr), "b"(arg1), "c"(arg2), "d"(arg3), "S"(arg4) : "memory");
    return ret;
}

// Called once at start-up with the auxiliary vector (key and value pairs up
// to a key of 0): the kernel's entry when it offers one.
inline void note_auxv(const uintptr_t* auxv)
{
    for (; auxv[0] != 0; auxv += 2) {
        if (auxv[0] == AUX_KERNEL_ENTRY)
            kernel_entry = reinterpret_cast<const void*>(auxv[1]);
    }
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
