// Fill and move in 32-bit units, with at most one byte and one 16-bit word at
// the edges. The unit types may alias anything and sit at any address, so the
// wide accesses stay defined whatever the caller's alignment.

#include "mem.h"

namespace mem {

typedef uint16_t __attribute__((may_alias, aligned(1))) Unit16;
typedef uint32_t __attribute__((may_alias, aligned(1))) Unit32;

static inline uint32_t rotate_right(uint32_t value, unsigned bits) { return (value >> bits) | (value << (32 - bits)); }

Status fill(void* dest, uint32_t count, uint32_t pattern, void** result)
{
    uint8_t* d = static_cast<uint8_t*>(dest);
    uint32_t n = count;
    // The pattern's phase belongs to dest: after each edge unit the rotated
    // pattern's low byte is the next byte due.
    if (n != 0 && (reinterpret_cast<uintptr_t>(d) & 1) != 0) {
        *d++ = static_cast<uint8_t>(pattern);
        pattern = rotate_right(pattern, 8);
        --n;
    }
    if (n >= 2 && (reinterpret_cast<uintptr_t>(d) & 2) != 0) {
        *reinterpret_cast<Unit16*>(d) = static_cast<uint16_t>(pattern);
        d += 2;
        pattern = rotate_right(pattern, 16);
        n -= 2;
    }
    for (; n >= 4; n -= 4, d += 4)
        *reinterpret_cast<Unit32*>(d) = pattern;
    if ((n & 1) != 0) {
        *d++ = static_cast<uint8_t>(pattern);
        pattern = rotate_right(pattern, 8);
    }
    if ((n & 2) != 0)
        *reinterpret_cast<Unit16*>(d) = static_cast<uint16_t>(pattern);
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
