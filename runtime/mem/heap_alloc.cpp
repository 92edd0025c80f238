// Allocation: a first-fit walk from region_base, and growth of the region at
// its end when no free block fits.

#include "../core/sys.h"
#include "heap_internal.h"

namespace mem {

using detail::heap;

// Lengthens the region behind `last`, the block marked last, so that a block
// of `rounded` bytes fits at its end; `chosen` receives that block. A refused
// growth latches the heap and changes nothing else.
static Status grow(
    BlockHeader* last, uint32_t last_offset, uint32_t rounded, BlockHeader** chosen, uint32_t* chosen_offset)
{
    const uint32_t growth = (rounded + HEADER_SIZE + (GROWTH_STEP - 1)) & ~(GROWTH_STEP - 1);
    const uint32_t old_size = heap.region_size;
    // A region whose size no longer fits 32 bits is a growth the system
    // cannot give.
    const Status resized = growth > 0xFFFFFFFFu - old_size
        ? err::fail(err::ERR_OUT_OF_MEMORY)
        : sys::resize(heap.region_base, old_size + growth, old_size, nullptr);
    if (!resized.ok)
        return detail::latch(resized);
    heap.region_size = old_size + growth;
    if (last->in_use == 0) {
        last->payload_size += growth;
        *chosen = last;
        *chosen_offset = last_offset;
        return err::success();
    }
    // An in-use last block gives up the surplus beyond its rounded request when
    // a header fits there; otherwise the new block starts at the old end.
    const uint32_t kept = rounded_size(last->requested_size);
    uint32_t fresh_offset = old_size;
    if (last->payload_size >= HEADER_SIZE && last->payload_size - HEADER_SIZE >= kept) {
        last->payload_size = kept;
        fresh_offset = last_offset + HEADER_SIZE + kept;
    }
    last->is_last = 0;
    BlockHeader* fresh = detail::header_at(fresh_offset);
    detail::write_free_header(fresh, 1, heap.region_size - fresh_offset - HEADER_SIZE, last);
    *chosen = fresh;
    *chosen_offset = fresh_offset;
    return err::success();
}

Status alloc(uint32_t size, void** pointer)
{
    TRY(detail::require_running());
    if (size == 0)
        return err::fail(err::ERR_ZERO_SIZE);
    if (!detail::size_in_range(size))
        return err::fail(err::ERR_OUT_OF_RANGE);
    const uint32_t rounded = rounded_size(size);

    // The walk trusts payload_size to find the next header, so a payload that
    // would lead outside the region is damage, found before anything changes.
    uint32_t offset = 0;
    BlockHeader* h = detail::header_at(0);
    for (;;) {
        if (!detail::has_magic(h) || h->in_use > 1 || !detail::payload_inside(offset, h))
            return detail::declare_damage();
        if (h->in_use == 0 && h->payload_size >= rounded)
            break;
        if (detail::last_mark_damaged(h))
            return detail::declare_damage();
        if (h->is_last == 1) {
            TRY(grow(h, offset, rounded, &h, &offset));
            break;
        }
        if (!detail::next_offset(offset, h, &offset))
            return detail::declare_damage();
        h = detail::header_at(offset);
    }

    TRY(detail::split(h, offset, rounded));
    h->requested_size = size;
    h->in_use = 1;
    ++heap.blocks_in_use;
    err::set_out(pointer, detail::payload_of(h));
    return err::success();
}

Status alloc_zero(uint32_t size, void** pointer)
{
    if (size == 0)
        return err::fail(err::ERR_ZERO_SIZE);
    void* payload = nullptr;
    TRY(alloc(size, &payload));
    TRY(fill(payload, size, 0));
    err::set_out(pointer, payload);
    return err::success();
}

}  // namespace mem
