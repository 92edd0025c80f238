#pragma once
// The only file that looks at the target. Each arch file opens with the ABI it
// relies on and exports the same names: syscall1 .. syscall3, the NR_ numbers,
// note_auxv (what start-up learns from the auxiliary vector) and
// ARCH_START_ASM, the process entry.

#if defined(__x86_64__)
#    include "arch/x86_64.h"  // syscall: rax = number; rdi rsi rdx r10 r8 r9; clobbers rcx r11
#elif defined(__i386__)
#    include "arch/i386.h"  // vDSO entry or int $0x80: eax = number; ebx ecx edx esi edi; all else preserved
#else
#    error "unsupported architecture"
#endif

namespace arch {

// -4095..-1 is an error number; every other answer is a result.
inline bool is_error(long ret) { return static_cast<unsigned long>(ret) > -4096UL; }

}  // namespace arch
