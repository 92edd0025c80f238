#pragma once
// A simulated program break for the hosted tests, where the C library's own
// allocator also moves the real one. It stands in for sys::reserve,
// sys::resize and sys::release: the bytes below the simulated break are
// readable and writable, everything above it is unmapped-protected, so a heap
// that strays outside its region faults at once. A growth can be refused on
// demand.

#include <stdint.h>

namespace sim_break {

// Puts the break back at the arena's start (plus `offset` bytes) and clears
// every refusal and counter.
void reset(uint32_t offset = 0);

// The next `count` moves upward are refused, as the kernel refuses them:
// the break stays where it is.
void refuse_growth(uint32_t count = 1);

// Refuses every upward move that would put the break more than `limit` bytes
// above the arena's start; 0 lifts the limit.
void set_limit(uint32_t limit);

// The next release is refused.
void refuse_release();

uintptr_t arena_start();
uintptr_t current();

struct Calls {
    uint32_t reserve;
    uint32_t resize;
    uint32_t release;
};
Calls calls();

}  // namespace sim_break
