// The few C symbols the compiler may call on its own, for the freestanding
// product only: they map onto the runtime's primitives. The symbols that an
// architecture's helper routines call come from its arch header.

#include "../core/arch.h"
#include "mem.h"

asm(ARCH_SUPPORT_ASM);

extern "C" {

void* memcpy(void* dest, const void* src, size_t count)
{
    (void)mem::move(dest, src, static_cast<uint32_t>(count));
    return dest;
}

void* memmove(void* dest, const void* src, size_t count)
{
    (void)mem::move(dest, src, static_cast<uint32_t>(count));
    return dest;
}

void* memset(void* dest, int value, size_t count)
{
    (void)mem::fill(dest, static_cast<uint32_t>(count), 0x01010101u * static_cast<uint8_t>(value));
    return dest;
}

int memcmp(const void* a, const void* b, size_t count)
{
    const uint8_t* x = static_cast<const uint8_t*>(a);
    const uint8_t* y = static_cast<const uint8_t*>(b);
    for (size_t i = 0; i < count; ++i) {
        if (x[i] != y[i])
            return x[i] < y[i] ? -1 : 1;
    }
    return 0;
}
}
