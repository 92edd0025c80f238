// Resizing: within the payload, in place into a free block right after it, or
// by a move to a block that mem::alloc finds.

#include "heap_internal.h"

namespace mem {

// The new block is allocated before the old one is freed, so the two never
// overlap; only the bytes the caller last asked for are carried over.
static Status move_block(void* pointer, BlockHeader* h, uint32_t new_size, void** new_pointer)
{
    // A requested size beyond the payload would make the copy read past the
    // old block and write past the new one.
    if (h->requested_size > h->payload_size)
        return detail::declare_damage();
    void* fresh = nullptr;
    TRY(alloc(new_size, &fresh));
    TRY(move(fresh, pointer, h->requested_size));
    TRY(free(pointer));
    err::set_out(new_pointer, fresh);
    return err::success();
}

Status realloc(void* pointer, uint32_t new_size, void** new_pointer)
{
    TRY(detail::require_running());
    if (new_size == 0)
        return err::fail(err::ERR_ZERO_SIZE);
    if (!detail::size_in_range(new_size))
        return err::fail(err::ERR_OUT_OF_RANGE);
    BlockHeader* h = nullptr;
    uint32_t offset = 0;
    TRY(detail::validate(pointer, &h, &offset));

    // Shrinking hands nothing back: the payload keeps its size.
    if (new_size <= h->payload_size) {
        h->requested_size = new_size;
        err::set_out(new_pointer, pointer);
        return err::success();
    }
    const uint32_t rounded = rounded_size(new_size);
    const uint32_t missing = rounded - h->payload_size;
    if (detail::last_mark_damaged(h))
        return detail::declare_damage();
    // The last block always moves, though the region could grow behind it.
    if (h->is_last == 1)
        return move_block(pointer, h, new_size, new_pointer);
    BlockHeader* next = nullptr;
    TRY(detail::verify_next(h, offset, &next));
    if (next->in_use != 0 || (missing > HEADER_SIZE && missing - HEADER_SIZE > next->payload_size))
        return move_block(pointer, h, new_size, new_pointer);

    detail::absorb(h, next);
    h->requested_size = new_size;
    TRY(detail::relink_next(h, offset));
    TRY(detail::split(h, offset, rounded));
    err::set_out(new_pointer, pointer);
    return err::success();
}

}  // namespace mem
