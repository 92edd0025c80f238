#pragma once
// 32-bit PowerPC Linux (big-endian, the SVR4 ABI): the call sequence of
// powerpc_calls.h.
// Process entry: r1 points at argc, argv[], NULL, envp[], NULL, auxv[].

#include <stdint.h>

namespace arch {

// A 32-bit process names the large-file flag itself, or a file of 2 GiB or
// more does not open (EOVERFLOW); PowerPC's flag has its own value.
constexpr uint32_t OPEN_LARGE_FILE = 0x10000;

}  // namespace arch

#include "powerpc_calls.h"

// The ABI wants r1 16-byte aligned at a call, with a frame whose first word,
// the back chain, is 0: that ends a backtrace, and the callee saves its link
// register in the frame's second word. Nothing returns to the trap after the
// call.
#define ARCH_START_ASM          \
    ".text\n"                   \
    ".globl _start\n"           \
    ".type _start, @function\n" \
    "_start:\n"                 \
    "    mr 3, 1\n"             \
    "    clrrwi 1, 1, 4\n"      \
    "    li 0, 0\n"             \
    "    stwu 0, -16(1)\n"      \
    "    bl start_main\n"       \
    "    trap\n"
