#pragma once
// 64-bit little-endian PowerPC Linux, ELFv2: the call sequence of
// powerpc_calls.h.
// Process entry: r1 points at argc, argv[], NULL, envp[], NULL, auxv[].

#include <stdint.h>

namespace arch {

// A 64-bit kernel opens every file as a large one.
constexpr uint32_t OPEN_LARGE_FILE = 0;

}  // namespace arch

#include "powerpc_calls.h"

// ELFv2 code finds its data through the TOC pointer in r2, which a function's
// local entry expects already set: _start derives it from its own address,
// taken with a branch-and-link, rather than trusting r12 at entry. The ABI
// wants r1 16-byte aligned at a call, with a frame of at least 32 bytes whose
// first doubleword, the back chain, is 0 (that ends a backtrace). The nop
// after the call is the slot the linker may use to restore r2. Nothing
// returns to the trap.
#define ARCH_START_ASM               \
    ".text\n"                        \
    ".globl _start\n"                \
    ".type _start, @function\n"      \
    "_start:\n"                      \
    "    bl 0f\n"                    \
    "0:  mflr 12\n"                  \
    "    addis 2, 12, .TOC.-0b@ha\n" \
    "    addi 2, 2, .TOC.-0b@l\n"    \
    "    mr 3, 1\n"                  \
    "    clrrdi 1, 1, 4\n"           \
    "    li 0, 0\n"                  \
    "    stdu 0, -32(1)\n"           \
    "    bl start_main\n"            \
    "    nop\n"                      \
    "    trap\n"
