#pragma once
// The system-call sequence of MIPS Linux, o32 and n64 alike: `syscall` with
// the number in v0 and the arguments in a0 .. a3 (n64 has a4 and a5 for
// more; o32 takes them from the stack, and nothing here needs them). The
// kernel answers in v0 and reports a failure by setting a3 to 1, with the
// positive error number in v0; the result is negated on that path alone, so
// that a failure reads as everywhere else. at, v1, t0 .. t9 (a4 .. a7 on
// n64), hi and lo are not preserved; the architecture's header gives the
// call numbers.

#include <stdint.h>

namespace arch {

// TCFLSH, the terminal request that discards pending input, in MIPS's own
// numbering of the terminal requests, which both ABIs share.
constexpr uint32_t IOCTL_TCFLSH = 0x5407;

#define ARCH_MIPS_LOST \
    "$1", "$3", "$8", "$9", "$10", "$11", "$12", "$13", "$14", "$15", "$24", "$25", "hi", "lo", "memory"

// a3 is the flag: 0 for a result in v0, 1 for an error number there.
inline long mips_result(long result, long flag) { return flag != 0 ? -result : result; }

inline long syscall1(long nr, long arg1)
{
    register long v0 asm("$2") = nr;
    register long a0 asm("$4") = arg1;
    register long a3 asm("$7");
    asm volatile("syscall" : "+r"(v0), "=r"(a3) : "r"(a0) : ARCH_MIPS_LOST);
    return mips_result(v0, a3);
}

inline long syscall3(long nr, long arg1, long arg2, long arg3)
{
    register long v0 asm("$2") = nr;
    register long a0 asm("$4") = arg1;
    register long a1 asm("$5") = arg2;
    register long a2 asm("$6") = arg3;
    register long a3 asm("$7");
    asm volatile("syscall" : "+r"(v0), "=r"(a3) : "r"(a0), "r"(a1), "r"(a2) : ARCH_MIPS_LOST);
    return mips_result(v0, a3);
}

inline long syscall4(long nr, long arg1, long arg2, long arg3, long arg4)
{
    register long v0 asm("$2") = nr;
    register long a0 asm("$4") = arg1;
    register long a1 asm("$5") = arg2;
    register long a2 asm("$6") = arg3;
    register long a3 asm("$7") = arg4;
    asm volatile("syscall" : "+r"(v0), "+r"(a3) : "r"(a0), "r"(a1), "r"(a2) : ARCH_MIPS_LOST);
    return mips_result(v0, a3);
}

#undef ARCH_MIPS_LOST

// `syscall` is the one way in: nothing to learn from the auxiliary vector.
inline void note_auxv(const uintptr_t*) { }

}  // namespace arch
