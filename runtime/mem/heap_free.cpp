// Release: the pointer is proved to name a block in use, its neighbours are
// proved whole before they are touched, and free neighbours on both sides are
// merged into it.

#include "heap_internal.h"

namespace mem {

using detail::heap;

namespace detail {

// A foreign, stale or repeated pointer is refused without latching: only a
// state byte that no header can hold is damage.
Status validate(void* pointer, BlockHeader** header, uint32_t* offset)
{
    if (!locate(reinterpret_cast<uintptr_t>(pointer) - HEADER_SIZE, offset))
        return err::fail(err::ERR_INVALID_POINTER);
    BlockHeader* h = header_at(*offset);
    if (!has_magic(h))
        return err::fail(err::ERR_INVALID_POINTER);
    if (h->in_use > 1)
        return declare_damage();
    if (h->in_use == 0)
        return err::fail(err::ERR_INVALID_POINTER);
    *header = h;
    return err::success();
}

Status verify_next(const BlockHeader* h, uint32_t offset, BlockHeader** next)
{
    uint32_t next_at = 0;
    if (!next_offset(offset, h, &next_at))
        return declare_damage();
    BlockHeader* n = header_at(next_at);
    // Its payload is checked as well: absorbing it must not stretch a block
    // past the region's end.
    if (!has_magic(n) || prev_of(n) != h || n->in_use > 1 || !payload_inside(next_at, n))
        return declare_damage();
    *next = n;
    return err::success();
}

}  // namespace detail

// The block before h, named by h's prev link: inside the region, marked not
// last, and ending exactly at h.
static Status verify_prev(const BlockHeader* h, uint32_t offset, BlockHeader** prev, uint32_t* prev_offset)
{
    if (!detail::locate(reinterpret_cast<uintptr_t>(prev_of(h)), prev_offset) || *prev_offset >= offset)
        return detail::declare_damage();
    BlockHeader* p = detail::header_at(*prev_offset);
    if (!detail::has_magic(p) || p->is_last != 0 || p->payload_size != offset - *prev_offset - HEADER_SIZE ||
        p->in_use > 1)
        return detail::declare_damage();
    *prev = p;
    return err::success();
}

Status free(void* pointer)
{
    if (heap.started == 0)
        return err::fail(err::ERR_NOT_INITIALIZED);
    if (heap.damaged != 0)
        return err::fail(err::ERR_HEAP_CORRUPT);
    BlockHeader* h = nullptr;
    uint32_t offset = 0;
    TRY(detail::validate(pointer, &h, &offset));

    // From here a failure leaves the block marked free and the count as it
    // was; the latch keeps anyone from reading that state.
    h->in_use = 0;
    if (h->is_last > 1)
        return detail::declare_damage();
    if (h->is_last == 0) {
        BlockHeader* next = nullptr;
        TRY(detail::verify_next(h, offset, &next));
        if (next->in_use == 0)
            detail::absorb(h, next);
    }
    BlockHeader* merged = h;
    uint32_t merged_offset = offset;
    if (prev_of(h) != nullptr) {
        BlockHeader* p = nullptr;
        uint32_t p_offset = 0;
        TRY(verify_prev(h, offset, &p, &p_offset));
        if (p->in_use == 0) {
            detail::absorb(p, h);
            merged = p;
            merged_offset = p_offset;
        }
    }
    // The mark may have come from the absorbed block, which was not tested
    // for it.
    if (merged->is_last > 1)
        return detail::declare_damage();
    if (merged->is_last == 0) {
        uint32_t after = 0;
        if (!detail::next_offset(merged_offset, merged, &after))
            return detail::declare_damage();
        set_prev(detail::header_at(after), merged);
    }
    --heap.blocks_in_use;
    return err::success();
}

}  // namespace mem
