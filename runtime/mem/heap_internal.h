#pragma once
// What the heap's operation families share: the writable state, the tests
// that keep every header read or write inside the region, and the steps that
// more than one operation takes.
//
// Positions in the region travel as 32-bit offsets from region_base; only
// header_at() turns one into an address. An offset names a header only when it
// lies at a 16-byte step and the whole header fits before the region's end, so
// a damaged payload_size or prev link is caught before anything is read
// through it.

#include "../core/sys.h"
#include "mem.h"

namespace mem::detail {

extern HeapState heap;

inline bool has_magic(const BlockHeader* h) { return h->magic[0] == 'H' && h->magic[1] == 'B'; }

inline void write_magic(BlockHeader* h)
{
    h->magic[0] = 'H';
    h->magic[1] = 'B';
}

// A free block's header; requested_size means nothing there, so it stays as
// the memory held it.
inline void write_free_header(BlockHeader* h, uint8_t is_last, uint32_t payload_size, const BlockHeader* prev)
{
    write_magic(h);
    h->in_use = 0;
    h->is_last = is_last;
    h->payload_size = payload_size;
    set_prev(h, prev);
}

inline BlockHeader* header_at(uint32_t offset) { return reinterpret_cast<BlockHeader*>(heap.region_base + offset); }

inline void* payload_of(BlockHeader* h) { return reinterpret_cast<uint8_t*>(h) + HEADER_SIZE; }

inline bool is_header_offset(uintptr_t offset)
{
    return offset <= heap.region_size - HEADER_SIZE && offset % HEADER_SIZE == 0;
}

// The offset of the header at `address`, when one can lie there. The
// subtraction wraps at address width: an address below region_base comes out
// huge, never as a small offset into the region.
inline bool locate(uintptr_t address, uint32_t* offset)
{
    uintptr_t distance = address - reinterpret_cast<uintptr_t>(heap.region_base);
    if (!is_header_offset(distance))
        return false;
    *offset = static_cast<uint32_t>(distance);
    return true;
}

// The payload of the header at `offset` ends inside the region.
inline bool payload_inside(uint32_t offset, const BlockHeader* h)
{
    return h->payload_size <= heap.region_size - offset - HEADER_SIZE;
}

// The header right after the payload of the header at `offset`, when that
// payload ends inside the region and a whole header fits behind it.
inline bool next_offset(uint32_t offset, const BlockHeader* h, uint32_t* next)
{
    if (!payload_inside(offset, h))
        return false;
    uint32_t candidate = offset + HEADER_SIZE + h->payload_size;
    if (!is_header_offset(candidate))
        return false;
    *next = candidate;
    return true;
}

// Sets the latch and passes `failure` on: damage, or a growth of the region
// that the system refused, whose code the caller sees as it came.
inline Status latch(Status failure)
{
    heap.damaged = 1;
    return failure;
}

inline Status declare_damage() { return latch(err::fail(err::ERR_HEAP_CORRUPT)); }

// The state bytes hold 0 or 1; a last mark above 1 is damage.
inline bool last_mark_damaged(const BlockHeader* h) { return h->is_last > 1; }

// The opening test of every operation that touches the blocks: a heap not
// started, or latched damaged, is refused before any argument is looked at.
inline Status require_running()
{
    if (heap.started == 0)
        return err::fail(err::ERR_NOT_INITIALIZED);
    if (heap.damaged != 0)
        return err::fail(err::ERR_HEAP_CORRUPT);
    return err::success();
}

// Requests of 2^31 bytes or more are refused before anything is rounded or
// grown: read as signed 32-bit numbers they are negative.
inline bool size_in_range(uint32_t size) { return size < sys::FIRST_NEGATIVE_SIZE; }

// The absorbed header stops being one: its magic goes, so a stale pointer to it
// fails the magic test.
inline void absorb(BlockHeader* survivor, BlockHeader* absorbed)
{
    absorbed->magic[0] = 0;
    absorbed->magic[1] = 0;
    survivor->payload_size += absorbed->payload_size + HEADER_SIZE;
    survivor->is_last = absorbed->is_last;
}

// After h, at `offset`, has taken in the block behind it: the block now
// after h, if any, gets h as its prev. An is_last above 1 may have come with
// the absorbed header, which was not tested for it, and is damage.
inline Status relink_next(BlockHeader* h, uint32_t offset)
{
    if (last_mark_damaged(h))
        return declare_damage();
    if (h->is_last == 0) {
        uint32_t after = 0;
        if (!next_offset(offset, h, &after))
            return declare_damage();
        set_prev(header_at(after), h);
    }
    return err::success();
}

// The split rule of allocation and resizing alike: the payload of the header
// at `offset` keeps `keep` bytes, and the rest, less one header, becomes a
// free block behind it when it holds a header and MIN_SPLIT_PAYLOAD bytes; a
// smaller rest stays with the block. A block without a rest is not looked at;
// otherwise its last mark must be 0 or 1, and a block after it that lies
// outside the region declares damage before anything changes.
Status split(BlockHeader* h, uint32_t offset, uint32_t keep);

// The header of a payload pointer from a caller, in use and inside the region.
Status validate(void* pointer, BlockHeader** header, uint32_t* offset);

// The block after h (is_last 0): inside the region with its payload, magic
// "HB", prev back to h, in_use 0 or 1. Anything else declares damage.
Status verify_next(const BlockHeader* h, uint32_t offset, BlockHeader** next);

}  // namespace mem::detail
