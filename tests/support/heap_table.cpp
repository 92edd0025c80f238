/*
 * Turns the heap's raw headers into a table that tests can compare and print. blocks() steps from
 * header to header by payload size, starting at the region_base that mem::state() gives; offsets
 * count from that same base, so a table entry's offset can go straight to header() to reach the
 * block again.
 */
#include "heap_table.h"

namespace heap_table {

void PrintTo(const Block& b, std::ostream* os)
{
    *os << std::hex << "{ offset 0x" << b.offset << ", in_use " << unsigned(b.in_use) << ", is_last "
        << unsigned(b.is_last) << ", payload 0x" << b.payload_size << ", prev ";
    if (b.prev == NO_PREV)
        *os << "null";
    else
        *os << "0x" << b.prev;
    *os << ", requested 0x" << b.requested_size << " }" << std::dec;
}

mem::BlockHeader* header(uint32_t offset)
{
    return reinterpret_cast<mem::BlockHeader*>(mem::state().region_base + offset);
}

mem::BlockHeader* header_of(void* payload)
{
    return reinterpret_cast<mem::BlockHeader*>(static_cast<uint8_t*>(payload) - mem::HEADER_SIZE);
}

uint32_t offset_of(const void* payload)
{
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(payload) - mem::HEADER_SIZE -
        reinterpret_cast<uintptr_t>(mem::state().region_base));
}

std::vector<Block> blocks()
{
    std::vector<Block> table;
    const mem::HeapState& heap = mem::state();
    if (heap.region_base == nullptr)
        return table;
    const uintptr_t base = reinterpret_cast<uintptr_t>(heap.region_base);
    // In 32 bits, a damaged payload size of 0xFFFFFFFF at offset 0 would wrap to HEADER_SIZE - 1
    // and the walk would go on; in 64 bits it ends the loop.
    uint64_t offset = 0;
    while (offset + mem::HEADER_SIZE <= heap.region_size) {
        const mem::BlockHeader* h = header(static_cast<uint32_t>(offset));
        if (h->magic[0] != 'H' || h->magic[1] != 'B')
            break;
        const mem::BlockHeader* p = mem::prev_of(h);
        table.push_back({ static_cast<uint32_t>(offset), h->in_use, h->is_last, h->payload_size,
            p == nullptr ? NO_PREV : static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p) - base),
            h->in_use == IN_USE ? h->requested_size : 0 });
        // Whatever the flag holds besides NOT_LAST ends the walk, with the block already in the
        // table.
        if (h->is_last != NOT_LAST)
            break;
        offset += mem::HEADER_SIZE + uint64_t(h->payload_size);
    }
    return table;
}

}  // namespace heap_table
