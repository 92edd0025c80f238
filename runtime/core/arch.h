#pragma once
// The only file that looks at the target. Each arch file opens with the ABI it
// relies on and exports the same names: syscall1, syscall3 and syscall4 (the
// arities that kernel.h uses and no other: an arity without a caller is asm
// that no build ever turns into code), each answering a failure as the error
// number negated however its kernel reports one, the NR_ numbers (NR_OPEN -1
// where the kernel has no open), OPEN_LARGE_FILE, IOCTL_TCFLSH, note_auxv
// (what start-up learns from the auxiliary vector) and ARCH_START_ASM, the
// process entry.
// kernel.h names the calls on top of them. ARCH_SUPPORT_ASM, where an
// architecture defines it, holds the symbols its compiler's helper routines
// call; builtins.cpp emits it.
//
// One header per ABI, on purpose, though aarch64.h, arm.h and riscv64.h look
// alike: each states its registers, clobbers and entry in one place that can
// be read against the kernel's ABI document, and an architecture added later
// touches no other's file. What they do share without doubt lives in a
// header of its own: the generic call numbers in generic_numbers.h, and the
// one call sequence and terminal request of each of PowerPC's and MIPS's two
// ABIs in powerpc_calls.h and mips_calls.h. The seven older numbers that
// i386.h, arm.h, s390x.h and powerpc_calls.h each write alike (exit 1 ..
// ioctl 54) stay in each: they are four kernels' own tables that happen to
// agree, each held to its own kernel's headers by kernel_numbers_test.cpp,
// and their openat differs. A helper that a header adds beyond these names
// carries its ABI's name (mips_result, ARCH_ARM_SVC, ARCH_POWERPC_SC), but
// i386's kernel_entry and AUX_KERNEL_ENTRY: the vDSO entry that its
// note_auxv records, and the key it looks for.

#if defined(__x86_64__)
#    include "arch/x86_64.h"  // syscall: rax = number; rdi rsi rdx r10 r8 r9; clobbers rcx r11
#elif defined(__i386__)
#    include "arch/i386.h"  // vDSO entry or int $0x80: eax = number; ebx ecx edx esi edi ebp; all else preserved
#elif defined(__aarch64__)
#    include "arch/aarch64.h"  // svc #0: x8 = number; x0 .. x5; all else preserved
#elif defined(__arm__) && defined(__ARM_EABI__) && defined(__ARM_PCS_VFP)
#    include "arch/arm.h"  // svc #0: r7 = number; r0 .. r5; all else preserved
#elif defined(__arm__) && defined(__ARM_EABI__)
#    include "arch/armel.h"  // as arm: svc #0: r7 = number; r0 .. r5; all else preserved
#elif defined(__riscv) && __riscv_xlen == 64
#    include "arch/riscv64.h"  // ecall: a7 = number; a0 .. a5; all else preserved
#elif defined(__s390x__)
#    include "arch/s390x.h"  // svc 0: r1 = number; r2 .. r7; all else preserved
#elif defined(__powerpc64__) && defined(_CALL_ELF) && _CALL_ELF == 2 && defined(__LITTLE_ENDIAN__)
#    include "arch/ppc64el.h"  // sc: r0 = number; r3 .. r8; error in CR0.SO; r0, r4 .. r12, cr0, ctr, xer lost
#elif defined(__powerpc__) && !defined(__powerpc64__)
#    include "arch/powerpc.h"  // sc: r0 = number; r3 .. r8; error in CR0.SO; r0, r4 .. r12, cr0, ctr, xer lost
#elif defined(__mips__) && defined(__MIPSEL__) && defined(_ABI64) && _MIPS_SIM == _ABI64
#    include "arch/mips64el.h"  // syscall: v0 = number; a0 .. a5; error flag in a3; temporaries lost
#elif defined(__mips__) && defined(__MIPSEL__) && defined(_ABIO32) && _MIPS_SIM == _ABIO32
#    include "arch/mipsel.h"  // syscall: v0 = number; a0 .. a3; error flag in a3; temporaries lost
#else
#    error "unsupported architecture"
#endif

#ifndef ARCH_SUPPORT_ASM
#    define ARCH_SUPPORT_ASM ""
#endif

namespace arch {

// The byte order of multi-byte words in memory: true where the most
// significant byte comes first (s390x, 32-bit PowerPC). Code that stores a
// word whose bytes are stated in memory order asks this, never the host.
constexpr bool MOST_SIGNIFICANT_FIRST = __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__;

}  // namespace arch
