// Release: the pointer is proved to name a block in use, its neighbours are
// proved whole before they are touched, and free neighbours on both sides are
// merged into it.

#include "heap_internal.h"

namespace mem {

using detail::heap;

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
    TRY(detail::require_running());
    BlockHeader* h = nullptr;
    uint32_t offset = 0;
    TRY(detail::validate(pointer, &h, &offset));

    // From here a failure leaves the block marked free and the count as it
    // was; the latch keeps anyone from reading that state.
    h->in_use = 0;
    if (detail::last_mark_damaged(h))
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
    TRY(detail::relink_next(merged, merged_offset));
    --heap.blocks_in_use;
    return err::success();
}

}  // namespace mem
