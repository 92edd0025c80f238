#pragma once
// The system-call sequence of MIPS Linux, o32 and n64 alike: `syscall` with
// the number in v0 and the arguments in a0 .. a3 (n64 has a4 and a5 for
// more; o32 takes them from the stack, and nothing here needs them). The
// kernel answers in v0 and reports a failure by setting a3 to 1, with the
// positive error number in v0; the result is negated on that path alone, so
// that a failure reads as everywhere else. at, v1, t0 .. t9 (a4 .. a7 on
// n64), hi and lo are not preserved; the architecture's header gives the
// numbers.

#include <stdint.h>

namespace arch {

#define ARCH_MIPS_LOST \
    "$1", "$3", "$8", "$9", "$10", "$11", "$12", "$13", "$14", "$15", "$24", "$25", "hi", "lo", "memory"

// a3 is the flag: 0 for a result in v0, 1 for an error number there.
inline long answer(long v0, long a3) { return a3 != 0 ? -v0 : v0; }

inline long syscall1(long nr, long a1)
{
    register long v0 asm("$2") = nr;
    register long a0 asm("$4") = a1;
    register long a3 asm("$7");
    asm volatile("syscall" : "+r"(v0), "=r"(a3) : "r"(a0) : ARCH_MIPS_LOST);
    return answer(v0, a3);
}

inline long syscall2(long nr, long a1, long a2)
{
    register long v0 asm("$2") = nr;
    register long a0 asm("$4") = a1;
    register long r5 asm("$5") = a2;
    register long a3 asm("$7");
    asm volatile("syscall" : "+r"(v0), "=r"(a3) : "r"(a0), "r"(r5) : ARCH_MIPS_LOST);
    return answer(v0, a3);
}

inline long syscall3(long nr, long a1, long a2, long a3_value)
{
    register long v0 asm("$2") = nr;
    register long a0 asm("$4") = a1;
    register long r5 asm("$5") = a2;
    register long r6 asm("$6") = a3_value;
    register long a3 asm("$7");
    asm volatile("syscall" : "+r"(v0), "=r"(a3) : "r"(a0), "r"(r5), "r"(r6) : ARCH_MIPS_LOST);
    return answer(v0, a3);
}

inline long syscall4(long nr, long a1, long a2, long a3_value, long a4)
{
    register long v0 asm("$2") = nr;
    register long a0 asm("$4") = a1;
    register long r5 asm("$5") = a2;
    register long r6 asm("$6") = a3_value;
    register long a3 asm("$7") = a4;
    asm volatile("syscall" : "+r"(v0), "+r"(a3) : "r"(a0), "r"(r5), "r"(r6) : ARCH_MIPS_LOST);
    return answer(v0, a3);
}

#undef ARCH_MIPS_LOST

// `syscall` is the one way in: nothing to learn from the auxiliary vector.
inline void note_auxv(const uintptr_t*) { }

}  // namespace arch
