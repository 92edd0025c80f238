#pragma once
// CRC-32 with the reflected polynomial 0xEDB88320, as Python's zlib.crc32
// computes it: what the guest's programs put beside each piece they write to
// the console, so that the host tells a whole piece from one that the console
// or the kernel's own messages cut or mixed.

#include <stdint.h>

#include <string>

inline uint32_t crc32(const std::string& bytes)
{
    uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char c : bytes) {
        crc ^= c;
        for (int k = 0; k < 8; ++k)
            crc = crc & 1 ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    }
    return ~crc;
}
