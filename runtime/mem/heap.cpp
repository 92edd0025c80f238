// The heap's life: start-up in a fresh region of the break, the integrity walk,
// and shutdown with the leak report.

#include "../core/sys.h"
#include "heap_internal.h"

namespace mem {

namespace detail {
constinit HeapState heap = {};
}  // namespace detail

using detail::heap;

const HeapState& state() { return heap; }

Status init()
{
    if (heap.started != 0)
        return err::success();
    void* base = nullptr;
    TRY(sys::reserve(INITIAL_REGION_SIZE, &base));
    heap.region_base = static_cast<uint8_t*>(base);
    heap.region_size = INITIAL_REGION_SIZE;
    // One free block covers the region.
    detail::write_free_header(detail::header_at(0), 1, INITIAL_REGION_SIZE - HEADER_SIZE, nullptr);
    heap.blocks_in_use = 0;
    heap.damaged = 0;
    heap.started = 1;
    return err::success();
}

Status check()
{
    TRY(detail::require_running());
    // Offsets only grow, by at least one header a step, so the walk ends at
    // the last block or at the first damage.
    uint32_t offset = 0;
    const BlockHeader* expected_prev = nullptr;
    for (;;) {
        if (!detail::is_header_offset(offset))
            return detail::declare_damage();
        const BlockHeader* h = detail::header_at(offset);
        if (!detail::has_magic(h) || h->in_use > 1 || prev_of(h) != expected_prev)
            return detail::declare_damage();
        if (h->in_use == 1 && (h->requested_size == 0 || h->requested_size > h->payload_size))
            return detail::declare_damage();
        if (detail::last_mark_damaged(h) || !detail::payload_inside(offset, h))
            return detail::declare_damage();
        uint32_t end = offset + HEADER_SIZE + h->payload_size;
        if (h->is_last == 1)
            return end == heap.region_size ? err::success() : detail::declare_damage();
        expected_prev = h;
        offset = end;
    }
}

Status uninit()
{
    if (heap.started == 0)
        return err::fail(err::ERR_NOT_INITIALIZED);
    // Damage found earlier is not reported again; a region found damaged now
    // stays where it is.
    if (heap.damaged == 0) {
        Status walked = check();
        if (!walked.ok) {
            heap.started = 0;
            return walked;
        }
    }
    Status released = sys::release(heap.region_base, heap.region_size);
    heap.started = 0;
    if (!released.ok)
        return released;
    if (heap.blocks_in_use > 0)
        return err::fail(err::ERR_MEMORY_LEAK);
    return err::success();
}

}  // namespace mem
