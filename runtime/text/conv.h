#pragma once
// 32-bit numbers to text in a caller's buffer, padded to a width.

#include "../core/err.h"

namespace conv {

using PadMode = uint32_t;
constexpr PadMode PAD_NONE = 0;  // the width is ignored
constexpr PadMode PAD_SPACES = 1;
constexpr PadMode PAD_ZEROS = 2;

// What a non-negative signed number gets where a negative one gets '-'.
using SignMode = uint32_t;
constexpr SignMode SIGN_MINUS = 0;  // nothing
constexpr SignMode SIGN_PLUS = 1;
constexpr SignMode SIGN_SPACE = 2;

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
