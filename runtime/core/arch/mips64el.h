#pragma once
// MIPS64 Linux, the n64 ABI, little-endian: the call sequence of
// mips_calls.h, with n64's numbers (from 5000).
// Process entry: sp points at argc, argv[], NULL, envp[], NULL, auxv[].

#include <stdint.h>

namespace arch {

constexpr long NR_READ = 5000;
constexpr long NR_WRITE = 5001;
constexpr long NR_OPEN = 5002;
constexpr long NR_CLOSE = 5003;
constexpr long NR_BRK = 5012;
constexpr long NR_IOCTL = 5015;
constexpr long NR_EXIT = 5058;
constexpr long NR_OPENAT = 5247;

// A 64-bit kernel opens every file as a large one.
constexpr uint32_t OPEN_LARGE_FILE = 0;

}  // namespace arch

#include "mips_calls.h"

// The ABI wants sp 16-byte aligned at a call. The call goes through t9,
// which a function compiled for abicalls may use to find its global pointer.
// Nothing returns to the break after the call. The MIPS linker enters a
// program at __start, which names the same place.
#define ARCH_START_ASM                           \
    ".text\n"                                    \
    ".globl _start\n"                            \
    ".globl __start\n"                           \
    ".type _start, @function\n"                  \
    ".set push\n"                                \
    ".set noreorder\n"                           \
    "_start:\n"                                  \
    "__start:\n"                                 \
    "    move $4, $sp\n"                         \
    "    li $8, -16\n"                           \
    "    and $sp, $sp, $8\n"                     \
    "    lui $25, %highest(start_main)\n"        \
    "    daddiu $25, $25, %higher(start_main)\n" \
    "    dsll $25, $25, 16\n"                    \
    "    daddiu $25, $25, %hi(start_main)\n"     \
    "    dsll $25, $25, 16\n"                    \
    "    daddiu $25, $25, %lo(start_main)\n"     \
    "    jalr $25\n"                             \
    "    nop\n"                                  \
    "    break\n"                                \
    ".set pop\n"
