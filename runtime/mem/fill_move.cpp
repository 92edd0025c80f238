// Fill and move in 32-bit units, with at most one byte and one 16-bit word at
// the edges. The unit types may alias anything and sit at any address, so the
// wide accesses stay defined whatever the caller's alignment.

#include "../core/arch.h"
#include "mem.h"

namespace mem {

typedef uint16_t __attribute__((may_alias, aligned(1))) Unit16;
typedef uint32_t __attribute__((may_alias, aligned(1))) Unit32;

static inline uint32_t rotate_right(uint32_t value, unsigned bits) { return (value >> bits) | (value << (32 - bits)); }
static inline uint32_t rotate_left(uint32_t value, unsigned bits) { return (value << bits) | (value >> (32 - bits)); }

// The fill keeps the pattern as the word whose bytes, stored, are the next
// four bytes due. The pattern's bytes are stated from its least significant
// one up, so that word is the pattern itself where the least significant byte
// comes first in memory, and the pattern byte-swapped where the most
// significant one does; the first byte due is then the word's first byte in
// memory, and moving on by one byte rotates it towards that end.
static inline uint32_t pattern_in_memory_order(uint32_t pattern)
{
    return arch::MOST_SIGNIFICANT_FIRST ? __builtin_bswap32(pattern) : pattern;
}
static inline uint8_t first_byte(uint32_t word)
{
    return static_cast<uint8_t>(arch::MOST_SIGNIFICANT_FIRST ? word >> 24 : word);
}
static inline uint16_t first_two_bytes(uint32_t word)
{
    return static_cast<uint16_t>(arch::MOST_SIGNIFICANT_FIRST ? word >> 16 : word);
}
static inline uint32_t advance(uint32_t word, unsigned bytes)
{
    return arch::MOST_SIGNIFICANT_FIRST ? rotate_left(word, 8 * bytes) : rotate_right(word, 8 * bytes);
}

Status fill(void* dest, uint32_t count, uint32_t pattern, void** result)
{
    uint8_t* d = static_cast<uint8_t*>(dest);
    uint32_t n = count;
    uint32_t word = pattern_in_memory_order(pattern);
    // The pattern's phase belongs to dest: after each edge unit the word has
    // moved on past the bytes written.
    if (n != 0 && (reinterpret_cast<uintptr_t>(d) & 1) != 0) {
        *d++ = first_byte(word);
        word = advance(word, 1);
        --n;
    }
    if (n >= 2 && (reinterpret_cast<uintptr_t>(d) & 2) != 0) {
        *reinterpret_cast<Unit16*>(d) = first_two_bytes(word);
        d += 2;
        word = advance(word, 2);
        n -= 2;
    }
    for (; n >= 4; n -= 4, d += 4)
        *reinterpret_cast<Unit32*>(d) = word;
    if ((n & 1) != 0) {
        *d++ = first_byte(word);
        word = advance(word, 1);
    }
    if ((n & 2) != 0)
        *reinterpret_cast<Unit16*>(d) = first_two_bytes(word);
    err::set_out(result, dest);
    return err::success();
}

Status move(void* dest, const void* src, uint32_t count, void** result)
{
    uint8_t* d = static_cast<uint8_t*>(dest);
    const uint8_t* s = static_cast<const uint8_t*>(src);
    err::set_out(result, dest);
    if (count == 0 || d == s)
        return err::success();
    uintptr_t da = reinterpret_cast<uintptr_t>(d);
    uintptr_t sa = reinterpret_cast<uintptr_t>(s);
    if (da > sa && da < sa + count) {
        // The destination lies behind the source: copy down from the end, each
        // unit read whole before it is written.
        uint32_t n = count;
        if ((n & 1) != 0) {
            --n;
            d[n] = s[n];
        }
        if ((n & 2) != 0) {
            n -= 2;
            uint16_t unit = *reinterpret_cast<const Unit16*>(s + n);
            *reinterpret_cast<Unit16*>(d + n) = unit;
        }
        while (n != 0) {
            n -= 4;
            uint32_t unit = *reinterpret_cast<const Unit32*>(s + n);
            *reinterpret_cast<Unit32*>(d + n) = unit;
        }
        return err::success();
    }
    uint32_t i = 0;
    if ((count & 1) != 0) {
        d[0] = s[0];
        i = 1;
    }
    if ((count & 2) != 0) {
        uint16_t unit = *reinterpret_cast<const Unit16*>(s + i);
        *reinterpret_cast<Unit16*>(d + i) = unit;
        i += 2;
    }
    for (; i < count; i += 4) {
        uint32_t unit = *reinterpret_cast<const Unit32*>(s + i);
        *reinterpret_cast<Unit32*>(d + i) = unit;
    }
    return err::success();
}

}  // namespace mem
