#pragma once
// 32-bit ARM Linux, EABI soft-float on ARMv5TE: the system-call ABI, the
// numbers, the large-file flag and the process entry are those of arm.h,
// which this takes whole. What differs is the compiler's concern: no
// hardware divide (its division helpers come from its support library, as
// on arm) and no floating-point registers, which nothing here uses. The
// compiler makes ARM code here, where the sequences of arm.h assemble as
// they are.

#include "arm.h"
