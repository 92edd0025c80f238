#pragma once
// The heap's blocks as a table, for assertions on the headers themselves. The
// walk reads only what lies inside the region and stops at the block marked
// last, at a header without the magic, or where the next header would fall
// outside the region, so a damaged heap shows as a short or odd table instead
// of a fault.

#include <stdint.h>

#include <ostream>
#include <vector>

#include "runtime/mem/mem.h"

namespace heap_table {

constexpr uint32_t NO_PREV = 0xFFFFFFFFu;
constexpr uint8_t FREE = 0, IN_USE = 1;
constexpr uint8_t NOT_LAST = 0, LAST = 1;

struct Block {
    uint32_t offset;  // of the header, from region_base
    uint8_t in_use;
    uint8_t is_last;
    uint32_t payload_size;
    uint32_t prev;            // offset of the header that prev names, NO_PREV for null
    uint32_t requested_size;  // blocks in use only: a free block's field means nothing and shows as 0
    bool operator==(const Block&) const = default;
};

void PrintTo(const Block& block, std::ostream* os);

std::vector<Block> blocks();

// Headers by offset or by payload pointer, for tests that damage them.
mem::BlockHeader* header(uint32_t offset);
mem::BlockHeader* header_of(void* payload);
uint32_t offset_of(const void* payload);

}  // namespace heap_table
