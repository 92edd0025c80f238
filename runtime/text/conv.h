#pragma once
// 32-bit numbers to text in a caller's buffer, padded to a width.

#include "../core/err.h"

namespace conv {

// Two types of their own, so that a pad mode passed for a sign mode, or
// either for a width, does not compile. Both stay 32 bits wide and hold any
// 32-bit value: the converters refuse the ones above the last name.
enum class PadMode : uint32_t {
    PAD_NONE = 0,  // the width is ignored
    PAD_SPACES = 1,
    PAD_ZEROS = 2,
};
using enum PadMode;

// What a non-negative signed number gets where a negative one gets '-'.
enum class SignMode : uint32_t {
    SIGN_MINUS = 0,  // nothing
    SIGN_PLUS = 1,
    SIGN_SPACE = 2,
};
using enum SignMode;

// The smallest and largest temporary buffer of a number writer.
constexpr uint32_t NUMBER_BUFFER_MIN = 16;
constexpr uint32_t NUMBER_BUFFER_MAX = 4096;

// `out_length` (optional) receives the characters stored, the NUL not counted;
// 0 on a bad size or mode, and size when the text does not fit.
Status uint_to_hex(char* buffer, uint32_t size, uint32_t value, PadMode pad, uint32_t width, uint32_t* out_length);
Status uint_to_dec(char* buffer, uint32_t size, uint32_t value, PadMode pad, uint32_t width, uint32_t* out_length);
Status int_to_hex(
    char* buffer, uint32_t size, int32_t value, PadMode pad, uint32_t width, SignMode sign, uint32_t* out_length);
Status int_to_dec(
    char* buffer, uint32_t size, int32_t value, PadMode pad, uint32_t width, SignMode sign, uint32_t* out_length);

}  // namespace conv
