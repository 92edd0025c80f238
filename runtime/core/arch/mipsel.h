#pragma once
// 32-bit MIPS Linux, the o32 ABI, little-endian: the call sequence of
// mips_calls.h, with o32's numbers (from 4000). Calls of five or six
// arguments would take the last two from the stack; nothing here makes one,
// so that form is absent rather than never compiled.
// Process entry: sp points at argc, argv[], NULL, envp[], NULL, auxv[].

#include <stdint.h>

namespace arch {

constexpr long NR_EXIT = 4001;
constexpr long NR_READ = 4003;
constexpr long NR_WRITE = 4004;
constexpr long NR_OPEN = 4005;
constexpr long NR_CLOSE = 4006;
constexpr long NR_BRK = 4045;
constexpr long NR_IOCTL = 4054;
constexpr long NR_OPENAT = 4288;

// A 32-bit process names the large-file flag itself, or a file of 2 GiB or
// more does not open (EOVERFLOW); MIPS's flag has its own value.
constexpr uint32_t OPEN_LARGE_FILE = 0x2000;

}  // namespace arch

#include "mips_calls.h"

// The ABI wants sp 8-byte aligned at a call and 16 bytes of it reserved for
// the callee's argument registers. The call goes through t9, which a
// function compiled for abicalls may use to find its global pointer. Nothing
// returns to the break after the call. The MIPS linker enters a program at
// __start, which names the same place.
#define ARCH_START_ASM                      \
    ".text\n"                               \
    ".globl _start\n"                       \
    ".globl __start\n"                      \
    ".type _start, @function\n"             \
    ".set push\n"                           \
    ".set noreorder\n"                      \
    "_start:\n"                             \
    "__start:\n"                            \
    "    move $4, $sp\n"                    \
    "    li $8, -8\n"                       \
    "    and $sp, $sp, $8\n"                \
    "    addiu $sp, $sp, -16\n"             \
    "    lui $25, %hi(start_main)\n"        \
    "    addiu $25, $25, %lo(start_main)\n" \
    "    jalr $25\n"                        \
    "    nop\n"                             \
    "    break\n"                           \
    ".set pop\n"
