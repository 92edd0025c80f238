#pragma once
// The system-call sequence of PowerPC Linux, 32-bit and 64-bit alike: `sc`
// with the number in r0 and the arguments in r3 .. r8. The kernel answers in
// r3 and reports a failure by setting the summary-overflow bit of CR0, with
// the positive error number in r3; the sequence negates it on that path
// alone, so that a failure reads as everywhere else. r0, r4 .. r12, cr0, ctr
// and xer are not preserved. Both ABIs number the calls alike.

#include <stdint.h>

namespace arch {

constexpr long NR_EXIT = 1;
constexpr long NR_READ = 3;
constexpr long NR_WRITE = 4;
constexpr long NR_OPEN = 5;
constexpr long NR_CLOSE = 6;
constexpr long NR_BRK = 45;
constexpr long NR_IOCTL = 54;
constexpr long NR_OPENAT = 286;

// TCFLSH, the terminal request that discards pending input: _IO('t', 31) in
// PowerPC's own numbering of the terminal requests.
constexpr uint32_t IOCTL_TCFLSH = 0x2000741F;

// `bns+` skips the negation unless CR0.SO says the call failed.
#define ARCH_POWERPC_SC   "sc\n\tbns+ 1f\n\tneg %[ret], %[ret]\n1:"
#define ARCH_POWERPC_LOST "r9", "r10", "r11", "r12", "cr0", "ctr", "xer", "memory"

inline long syscall1(long nr, long arg1)
{
    register long r0 asm("r0") = nr;
    register long r3 asm("r3") = arg1;
    register long r4 asm("r4");
    register long r5 asm("r5");
    register long r6 asm("r6");
    register long r7 asm("r7");
    register long r8 asm("r8");
    asm volatile(ARCH_POWERPC_SC
                 : "+r"(r0), [ret] "+r"(r3), "=r"(r4), "=r"(r5), "=r"(r6), "=r"(r7), "=r"(r8)
                 :
                 : ARCH_POWERPC_LOST);
    return r3;
}

inline long syscall3(long nr, long arg1, long arg2, long arg3)
{
    register long r0 asm("r0") = nr;
    register long r3 asm("r3") = arg1;
    register long r4 asm("r4") = arg2;
    register long r5 asm("r5") = arg3;
    register long r6 asm("r6");
    register long r7 asm("r7");
    register long r8 asm("r8");
    asm volatile(ARCH_POWERPC_SC
                 : "+r"(r0), [ret] "+r"(r3), "+r"(r4), "+r"(r5), "=r"(r6), "=r"(r7), "=r"(r8)
                 :
                 : ARCH_POWERPC_LOST);
    return r3;
}

inline long syscall4(long nr, long arg1, long arg2, long arg3, long arg4)
{
    register long r0 asm("r0") = nr;
    register long r3 asm("r3") = arg1;
    register long r4 asm("r4") = arg2;
    register long r5 asm("r5") = arg3;
    register long r6 asm("r6") = arg4;
    register long r7 asm("r7");
    register long r8 asm("r8");
    asm volatile(ARCH_POWERPC_SC
                 : "+r"(r0), [ret] "+r"(r3), "+r"(r4), "+r"(r5), "+r"(r6), "=r"(r7), "=r"(r8)
                 :
                 : ARCH_POWERPC_LOST);
    return r3;
}

#undef ARCH_POWERPC_SC
#undef ARCH_POWERPC_LOST

// `sc` is the one way in: nothing to learn from the auxiliary vector.
inline void note_auxv(const uintptr_t*) { }

}  // namespace arch
