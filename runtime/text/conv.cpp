#include "conv.h"

namespace conv {

static constexpr char DIGITS[] = "0123456789ABCDEF";

// A refused call stores 0 as the length and leaves the buffer untouched.
static Status refuse(err::ErrorCode code, uint32_t* out_length)
{
    err::set_out(out_length, 0u);
    return err::fail(code);
}

// Stores up to `n` copies of `c` from `pos` on, never at or past `size`.
static uint32_t put_run(char* buffer, uint32_t size, uint32_t pos, char c, uint32_t n)
{
    uint32_t room = size - pos;
    if (n > room)
        n = room;
    for (uint32_t i = 0; i < n; ++i)
        buffer[pos + i] = c;
    return pos + n;
}

// The shared body of the four converters, after their argument tests. `sign`
// is the character before the digits, or 0 for none. Every character goes in
// layout order and stops at the buffer's end, so a text that does not fit
// leaves the characters that did, without terminator; the position never
// passes `size`, which keeps the arithmetic inside 32 bits for any width.
template <uint32_t BASE>
static Status convert(
    char* buffer, uint32_t size, uint32_t magnitude, char sign, PadMode pad, uint32_t width, uint32_t* out_length)
{
    char digits[10];  // 4294967295 has ten decimal digits, FFFFFFFF eight hexadecimal ones
    uint32_t digit_count = 0;
    do {
        digits[digit_count++] = DIGITS[magnitude % BASE];
        magnitude /= BASE;
    } while (magnitude != 0);

    uint32_t sign_count = sign != 0 ? 1 : 0;
    // With zeros the sign stands outside the width; with spaces it counts.
    uint32_t counted = pad == PAD_SPACES ? digit_count + sign_count : digit_count;
    uint32_t pad_count = pad != PAD_NONE && width > counted ? width - counted : 0;

    uint32_t pos = 0;
    if (pad == PAD_ZEROS) {
        pos = put_run(buffer, size, pos, sign, sign_count);
        pos = put_run(buffer, size, pos, '0', pad_count);
    } else {
        pos = put_run(buffer, size, pos, ' ', pad_count);
        pos = put_run(buffer, size, pos, sign, sign_count);
    }
    for (uint32_t i = digit_count; i > 0 && pos < size; --i)
        buffer[pos++] = digits[i - 1];

    // Everything fitted with room for the terminator only if the end of the
    // text lies before the buffer's last byte.
    if (pos == size) {
        err::set_out(out_length, size);
        return err::fail(err::ERR_BUFFER_TOO_SMALL);
    }
    buffer[pos] = '\0';
    err::set_out(out_length, pos);
    return err::success();
}

static Status check_unsigned(uint32_t size, PadMode pad, uint32_t* out_length)
{
    if (size == 0)
        return refuse(err::ERR_ZERO_SIZE, out_length);
    if (pad > PAD_ZEROS)
        return refuse(err::ERR_INVALID_MODE, out_length);
    return err::success();
}

static Status check_signed(uint32_t size, PadMode pad, SignMode sign, uint32_t* out_length)
{
    TRY(check_unsigned(size, pad, out_length));
    if (sign > SIGN_SPACE)
        return refuse(err::ERR_INVALID_MODE, out_length);
    return err::success();
}

static char sign_char(int32_t value, SignMode sign)
{
    if (value < 0)
        return '-';
    if (sign == SIGN_PLUS)
        return '+';
    if (sign == SIGN_SPACE)
        return ' ';
    return 0;
}

// The negation is taken as unsigned: -2147483648 has the magnitude
// 2147483648.
static uint32_t magnitude_of(int32_t value)
{
    return value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
}

Status uint_to_hex(char* buffer, uint32_t size, uint32_t value, PadMode pad, uint32_t width, uint32_t* out_length)
{
    TRY(check_unsigned(size, pad, out_length));
    return convert<16>(buffer, size, value, 0, pad, width, out_length);
}

Status uint_to_dec(char* buffer, uint32_t size, uint32_t value, PadMode pad, uint32_t width, uint32_t* out_length)
{
    TRY(check_unsigned(size, pad, out_length));
    return convert<10>(buffer, size, value, 0, pad, width, out_length);
}

Status int_to_hex(
    char* buffer, uint32_t size, int32_t value, PadMode pad, uint32_t width, SignMode sign, uint32_t* out_length)
{
    TRY(check_signed(size, pad, sign, out_length));
    return convert<16>(buffer, size, magnitude_of(value), sign_char(value, sign), pad, width, out_length);
}

Status int_to_dec(
    char* buffer, uint32_t size, int32_t value, PadMode pad, uint32_t width, SignMode sign, uint32_t* out_length)
{
    TRY(check_signed(size, pad, sign, out_length));
    return convert<10>(buffer, size, magnitude_of(value), sign_char(value, sign), pad, width, out_length);
}

}  // namespace conv
