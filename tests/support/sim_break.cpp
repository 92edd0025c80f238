/*
 * Keeps a movable break inside one reserved stretch of address space and answers the sys break
 * calls from it. Those calls go through move_to, which returns the break it ended at, so a caller
 * detects a refusal by comparing that with what it asked for. The state is shared by the whole
 * process and the arena is mapped once; reset() rewinds it between tests.
 */
#include "sim_break.h"

#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include "runtime/core/sys.h"

namespace {

constexpr uintptr_t ARENA_SIZE = uintptr_t(256) << 20;

uintptr_t arena = 0;
uintptr_t start = 0;
uintptr_t brk_now = 0;
uintptr_t mapped_to = 0;  // end of the readable and writable part
uint32_t refusals = 0;
uint32_t limit = 0;
bool release_refused = false;
sim_break::Calls counters = {};

uintptr_t page_up(uintptr_t address)
{
    // The mask needs a power-of-two page size. With 4096, 0x1001 becomes 0x2000 and 0x1000 stays.
    uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    return (address + page - 1) & ~(page - 1);
}

void ensure_arena()
{
    if (arena != 0)
        return;
    void* p = mmap(nullptr, ARENA_SIZE, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED)
        abort();
    arena = reinterpret_cast<uintptr_t>(p);
}

// Accessible memory follows the break page by page: bytes past the break but
// in its last page stay reachable, as with the kernel's break.
void protect_to(uintptr_t new_break)
{
    uintptr_t want = page_up(new_break);
    if (want > mapped_to)
        mprotect(reinterpret_cast<void*>(mapped_to), want - mapped_to, PROT_READ | PROT_WRITE);
    else if (want < mapped_to)
        mprotect(reinterpret_cast<void*>(want), mapped_to - want, PROT_NONE);
    mapped_to = want;
}

// The kernel's answer: the break it ended at.
uintptr_t move_to(uintptr_t wanted)
{
    // A move outside the arena fails before the refusals are looked at, so it uses none up.
    if (wanted < start || wanted > arena + ARENA_SIZE)
        return brk_now;
    if (wanted > brk_now) {
        if (refusals > 0) {
            --refusals;
            return brk_now;
        }
        // Measured from start, so the offset given to reset() does not count: with a limit of
        // 0x1000, start + 0x1000 passes and one byte more is refused.
        if (limit != 0 && wanted - start > limit)
            return brk_now;
    }
    protect_to(wanted);
    brk_now = wanted;
    return brk_now;
}

}  // namespace

namespace sim_break {

void reset(uint32_t offset)
{
    ensure_arena();
    start = arena + offset;
    // Only the first reset finds 0 here. Later ones keep the old end, from which protect_to
    // withdraws access down to the new start.
    if (mapped_to == 0)
        mapped_to = arena;
    brk_now = start;
    protect_to(start);
    refusals = 0;
    limit = 0;
    release_refused = false;
    counters = {};
}

void refuse_growth(uint32_t count) { refusals = count; }
void set_limit(uint32_t bytes) { limit = bytes; }
void refuse_release() { release_refused = true; }
uintptr_t arena_start() { return start; }
uintptr_t current() { return brk_now; }
Calls calls() { return counters; }

}  // namespace sim_break

// The same contracts as the real break functions, on the simulated break.
namespace sys {

Status reserve(uint32_t size, void** address)
{
    // Must come before the count, since reset() clears the counters.
    if (arena == 0)
        sim_break::reset();
    ++counters.reserve;
    if (size == 0)
        return err::fail(err::ERR_ZERO_SIZE);
    if (size == sys::FIRST_NEGATIVE_SIZE)
        return err::fail(err::ERR_OUT_OF_RANGE);
    // The old break is the address of the new block.
    uintptr_t before = brk_now;
    if (move_to(before + size) != before + size)
        return err::fail(err::ERR_OUT_OF_MEMORY);
    err::set_out(address, reinterpret_cast<void*>(before));
    return err::success();
}

Status resize(void* base, uint32_t new_size, uint32_t old_size, void** new_break)
{
    (void)old_size;
    ++counters.resize;
    // The new end is absolute, so growing and shrinking take the same path and old_size is not
    // needed.
    uintptr_t wanted = reinterpret_cast<uintptr_t>(base) + new_size;
    if (move_to(wanted) != wanted)
        return err::fail(err::ERR_OUT_OF_MEMORY);
    err::set_out(new_break, reinterpret_cast<void*>(wanted));
    return err::success();
}

Status release(void* base, uint32_t size)
{
    (void)size;
    ++counters.release;
    uintptr_t wanted = reinterpret_cast<uintptr_t>(base);
    // The refusal is used up by this call, which has already been counted, and the break stays
    // put.
    if (release_refused) {
        release_refused = false;
        return err::fail(err::ERR_UNKNOWN);
    }
    if (move_to(wanted) != wanted)
        return err::fail(err::ERR_UNKNOWN);
    return err::success();
}

}  // namespace sys
