#pragma once
// The only file that looks at the target. Each arch file opens with the ABI it
// relies on and exports the same names: syscall1, syscall3 and syscall4 (the
// arities that kernel.h uses and no other: an arity without a caller is asm
// that no build ever turns into code), the NR_ numbers (NR_OPEN -1
// where the kernel has no open), OPEN_LARGE_FILE, note_auxv (what start-up
// learns from the auxiliary vector) and ARCH_START_ASM, the process entry.
// kernel.h names the calls on top of them. ARCH_SUPPORT_ASM, where an
// architecture defines it, holds the symbols its compiler's helper routines
// call; builtins.cpp emits it.
//
// One header per ABI, on purpose, though aarch64.h, arm.h and riscv64.h look
// alike: each states its registers, clobbers and entry in one place that can
// be read against the kernel's ABI document, and an architecture added later
// touches no other's file. What they do share without doubt, the generic
// call numbers, lives in generic_numbers.h.

#if defined(__x86_64__)
#    include "arch/x86_64.h"  // syscall: rax = number; rdi rsi rdx r10 r8 r9; clobbers rcx r11
#elif defined(__i386__)
#    include "arch/i386.h"  // vDSO entry or int $0x80: eax = number; ebx ecx edx esi edi ebp; all else preserved
#elif defined(__aarch64__)
#    include "arch/aarch64.h"  // svc #0: x8 = number; x0 .. x5; all else preserved
#elif defined(__arm__) && defined(__ARM_EABI__)
#    include "arch/arm.h"  // svc #0: r7 = number; r0 .. r5; all else preserved
#elif defined(__riscv) && __riscv_xlen == 64
#    include "arch/riscv64.h"  // ecall: a7 = number; a0 .. a5; all else preserved
#else
#    error "unsupported architecture"
#endif

#ifndef ARCH_SUPPORT_ASM
#    define ARCH_SUPPORT_ASM ""
#endif
