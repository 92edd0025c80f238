#pragma once
// What the fuzz targets share: a check that ends the process on a finding, so
// that libFuzzer keeps the input and a replay fails, and a reader that decodes
// choices from the input's bytes, giving zeros once they are used up.

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#define FUZZ_CHECK(condition, ...)                                                     \
    do {                                                                               \
        if (!(condition)) {                                                            \
            fprintf(stderr, "%s:%d: finding: %s\n  ", __FILE__, __LINE__, #condition); \
            fprintf(stderr, __VA_ARGS__);                                              \
            fputc('\n', stderr);                                                       \
            abort();                                                                   \
        }                                                                              \
    } while (0)

namespace fuzz {

class Bytes {
public:
    Bytes(const uint8_t* data, size_t size) : data_(data), size_(size) { }

    bool empty() const { return pos_ >= size_; }
    size_t left() const { return empty() ? 0 : size_ - pos_; }

    uint8_t u8() { return empty() ? 0 : data_[pos_++]; }
    uint32_t u16() { return u8() | static_cast<uint32_t>(u8()) << 8; }
    uint32_t u32() { return u16() | u16() << 16; }
    uint64_t u64() { return u32() | static_cast<uint64_t>(u32()) << 32; }

    // A value below `bound` (bound > 0), from as few bytes as it needs.
    uint32_t below(uint32_t bound)
    {
        return bound <= 256 ? u8() % bound : bound <= 65536 ? u16() % bound : u32() % bound;
    }

    // The bytes up to the next `stop` (consumed, not returned) or the end.
    const uint8_t* until(uint8_t stop, size_t* length)
    {
        const uint8_t* first = data_ + pos_;
        size_t n = 0;
        while (!empty() && data_[pos_] != stop) {
            ++pos_;
            ++n;
        }
        if (!empty())
            ++pos_;
        *length = n;
        return first;
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};

}  // namespace fuzz
