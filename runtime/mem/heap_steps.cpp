// The block steps that more than one operation takes: the split that hands
// back the rest of a payload, the proof that a caller's pointer names a block
// in use, and the proof that the block after one is whole.

#include "heap_internal.h"

namespace mem::detail {

Status split(BlockHeader* h, uint32_t offset, uint32_t keep)
{
    if (h->payload_size == keep)
        return err::success();
    if (last_mark_damaged(h))
        return declare_damage();
    if (h->payload_size - keep < HEADER_SIZE + MIN_SPLIT_PAYLOAD)
        return err::success();
    BlockHeader* after = nullptr;
    if (h->is_last == 0) {
        uint32_t after_offset = 0;
        if (!next_offset(offset, h, &after_offset))
            return declare_damage();
        after = header_at(after_offset);
    }
    BlockHeader* rest = header_at(offset + HEADER_SIZE + keep);
    write_free_header(rest, h->is_last, h->payload_size - keep - HEADER_SIZE, h);
    h->payload_size = keep;
    h->is_last = 0;
    if (after != nullptr)
        set_prev(after, rest);
    return err::success();
}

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

}  // namespace mem::detail
