// mem::fill and mem::move over every alignment, small counts that never reach
// a 4-byte boundary, and overlaps in both directions. Each case runs in a
// larger buffer whose other bytes are guards: a write outside the range shows.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "runtime/mem/mem.h"
#include "support/checks.h"

namespace {

constexpr uint8_t GUARD = 0xCC;

// A 16-byte aligned buffer, so that an offset is the address modulo 16.
struct alignas(16) Buffer {
    uint8_t bytes[384];
};

std::vector<uint8_t> as_vector(const Buffer& b) { return { b.bytes, b.bytes + sizeof(b.bytes) }; }

// The pattern's little-endian bytes, repeating from dest whatever its alignment.
std::vector<uint8_t> filled(uint32_t offset, uint32_t count, uint32_t pattern)
{
    std::vector<uint8_t> want(sizeof(Buffer::bytes), GUARD);
    for (uint32_t i = 0; i < count; ++i)
        want[offset + i] = static_cast<uint8_t>(pattern >> (8 * (i % 4)));
    return want;
}

TEST(MemFill, SevenBytesAtEachAlignment)
{
    const uint8_t want[] = { 0x11, 0x22, 0x33, 0x44, 0x11, 0x22, 0x33 };
    for (uint32_t alignment = 0; alignment < 4; ++alignment) {
        SCOPED_TRACE(alignment);
        Buffer b;
        memset(b.bytes, GUARD, sizeof(b.bytes));
        void* result = nullptr;
        Status st = mem::fill(b.bytes + 16 + alignment, 7, 0x44332211u, &result);
        ASSERT_TRUE(has_status(st, OK));
        EXPECT_EQ(result, b.bytes + 16 + alignment);
        EXPECT_EQ(0, memcmp(b.bytes + 16 + alignment, want, sizeof(want)));
        EXPECT_EQ(b.bytes[16 + alignment - 1], GUARD);
        EXPECT_EQ(b.bytes[16 + alignment + 7], GUARD);
    }
}

// Every start modulo 8 and every count up to well past a few whole words, plus
// a few long ones: exactly `count` bytes change, each to the byte due.
TEST(MemFill, WritesExactlyCountBytesInPhaseWithDest)
{
    std::vector<uint32_t> counts;
    for (uint32_t count = 0; count <= 40; ++count)
        counts.push_back(count);
    counts.insert(counts.end(), { 63, 64, 65, 255 });
    for (uint32_t pattern : { 0x44332211u, 0xA1B2C3D4u }) {
        for (uint32_t offset = 16; offset < 24; ++offset) {
            for (uint32_t count : counts) {
                SCOPED_TRACE(testing::Message() << "pattern " << std::hex << pattern << std::dec << ", dest " << offset
                                                << " mod 16, count " << count);
                Buffer b;
                memset(b.bytes, GUARD, sizeof(b.bytes));
                void* result = nullptr;
                Status st = mem::fill(b.bytes + offset, count, pattern, &result);
                ASSERT_TRUE(has_status(st, OK));
                ASSERT_EQ(result, b.bytes + offset);
                ASSERT_EQ(as_vector(b), filled(offset, count, pattern));
            }
        }
    }
}

TEST(MemFill, ResultIsOptional)
{
    Buffer b;
    memset(b.bytes, GUARD, sizeof(b.bytes));
    ASSERT_TRUE(has_status(mem::fill(b.bytes + 17, 5, 0x44332211u), OK));
    EXPECT_EQ(as_vector(b), filled(17, 5, 0x44332211u));
}

// Distinct bytes, so that a byte taken from the wrong place shows.
Buffer numbered()
{
    Buffer b;
    for (size_t i = 0; i < sizeof(b.bytes); ++i)
        b.bytes[i] = static_cast<uint8_t>(i * 7 + 1);
    return b;
}

// Every alignment of the source, every distance between source and
// destination from 9 below to 9 above (overlapping either way, equal, touching
// at ±count, apart), every count up to 33 and a few long ones: the destination
// holds what the source held before, and no other byte changes.
TEST(MemMove, CopiesExactlyWhateverTheOverlap)
{
    std::vector<uint32_t> counts;
    for (uint32_t count = 0; count <= 33; ++count)
        counts.push_back(count);
    counts.insert(counts.end(), { 64, 127, 130 });
    for (uint32_t src = 32; src < 36; ++src) {
        for (int distance = -9; distance <= 9; ++distance) {
            for (uint32_t count : counts) {
                const uint32_t dest = static_cast<uint32_t>(static_cast<int>(src) + distance);
                SCOPED_TRACE(testing::Message() << "src " << src << " mod 16, dest " << dest << ", count " << count);
                Buffer b = numbered();
                std::vector<uint8_t> want = as_vector(b);
                memmove(want.data() + dest, want.data() + src, count);
                void* result = nullptr;
                Status st = mem::move(b.bytes + dest, b.bytes + src, count, &result);
                ASSERT_TRUE(has_status(st, OK));
                ASSERT_EQ(result, b.bytes + dest);
                ASSERT_EQ(as_vector(b), want);
            }
        }
    }
}

// The cases by name, with the bytes they promise written out.
TEST(MemMove, NamedOverlaps)
{
    struct Case {
        const char* name;
        int distance;  // dest - src
        uint32_t count;
    };
    const Case cases[] = {
        { "one_up_copies_backward", 1, 8 },
        { "one_down_copies_forward", -1, 8 },
        { "touching_above_copies_forward", 8, 8 },
        { "touching_below", -8, 8 },
        { "count_0_copies_nothing", 3, 0 },
        { "src_equal_to_dest_copies_nothing", 0, 8 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Buffer b = numbered();
        const Buffer before = b;
        uint8_t* src = b.bytes + 64;
        uint8_t* dest = src + c.distance;
        void* result = nullptr;
        ASSERT_TRUE(has_status(mem::move(dest, src, c.count, &result), OK));
        EXPECT_EQ(result, dest);
        for (uint32_t i = 0; i < c.count; ++i)
            ASSERT_EQ(dest[i], before.bytes[64 + i]) << "byte " << i << " of the destination";
        // Bytes of the source outside the destination stay as they were.
        for (size_t i = 0; i < sizeof(b.bytes); ++i) {
            const bool in_dest = b.bytes + i >= dest && b.bytes + i < dest + c.count;
            if (!in_dest) {
                ASSERT_EQ(b.bytes[i], before.bytes[i]) << "byte " << i << " outside the destination";
            }
        }
    }
}

}  // namespace
