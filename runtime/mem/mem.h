#pragma once
// The heap: first-fit blocks with 16-byte headers in one region of the program
// break, a damage latch that stops every operation once damage is found, and a
// leak report at shutdown. Also the byte-range fill and move it is built on.

#include "../core/err.h"

namespace mem {

// The 16-byte header in front of every payload. The layout is fixed: the
// payload pointer is the header's address + 16 on every target.
struct BlockHeader {
    char magic[2];            // "HB"; anything else is not a header
    uint8_t in_use;           // 0 free, 1 in use; any other value is damage
    uint8_t is_last;          // 1 ends the region, 0 another header follows; else damage
    uint32_t payload_size;    // bytes up to the next header or the region's end; a multiple of 16
    uint32_t prev;            // the header just before, as prev_of() decodes it; null for the first
    uint32_t requested_size;  // in-use blocks: the size last asked for, not rounded
};

static_assert(sizeof(BlockHeader) == 16, "a block header is 16 bytes");
static_assert(offsetof(BlockHeader, in_use) == 2 && offsetof(BlockHeader, is_last) == 3 &&
        offsetof(BlockHeader, payload_size) == 4 && offsetof(BlockHeader, prev) == 8 &&
        offsetof(BlockHeader, requested_size) == 12,
    "block header fields lie in order, without gaps");

constexpr uint32_t HEADER_SIZE = 16;
constexpr uint32_t INITIAL_REGION_SIZE = 0x4000;
constexpr uint32_t GROWTH_STEP = 0x1000;

// Requests are served in 64-byte units; a free block split off another keeps
// at least one unit of payload.
constexpr uint32_t ALLOC_UNIT = 0x40;
constexpr uint32_t MIN_SPLIT_PAYLOAD = 0x40;

// The size a request of `size` bytes is served with. Sizes below 2^31 only:
// the heap refuses larger ones before it rounds.
constexpr uint32_t rounded_size(uint32_t size) { return (size + (ALLOC_UNIT - 1)) & ~(ALLOC_UNIT - 1); }

// 32-bit addresses fit `prev` as they are. Wider ones are kept as the distance
// back from the header itself: a real predecessor is at least 16 bytes back,
// so 0 stays free to mean null.
inline BlockHeader* prev_of(const BlockHeader* h)
{
#if UINTPTR_MAX == 0xFFFFFFFFu
    return reinterpret_cast<BlockHeader*>(static_cast<uintptr_t>(h->prev));
#else
    if (h->prev == 0)
        return nullptr;
    return reinterpret_cast<BlockHeader*>(reinterpret_cast<uintptr_t>(h) - h->prev);
#endif
}

inline void set_prev(BlockHeader* h, const BlockHeader* prev)
{
#if UINTPTR_MAX == 0xFFFFFFFFu
    h->prev = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(prev));
#else
    h->prev = prev == nullptr
        ? 0u
        : static_cast<uint32_t>(reinterpret_cast<uintptr_t>(h) - reinterpret_cast<uintptr_t>(prev));
#endif
}

// The heap's process-global state. Zero at program start: not started.
struct HeapState {
    uint8_t started;         // 1 from mem::init until mem::uninit
    uint8_t* region_base;    // the first block's header
    uint32_t region_size;    // bytes in the region
    uint32_t blocks_in_use;  // blocks whose in_use is 1
    uint8_t damaged;         // the latch: once 1, the heap refuses to work
};

// Read-only view for tests and checks; the heap alone writes it.
const HeapState& state();

Status init();
Status alloc(uint32_t size, void** pointer);
Status alloc_zero(uint32_t size, void** pointer);
Status free(void* pointer);
Status realloc(void* pointer, uint32_t new_size, void** new_pointer);
Status check();
Status uninit();

// `result` receives dest. Neither needs the heap, nor tests its addresses.
Status fill(void* dest, uint32_t count, uint32_t pattern, void** result = nullptr);
Status move(void* dest, const void* src, uint32_t count, void** result = nullptr);

}  // namespace mem
