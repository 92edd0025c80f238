#include "text.h"

namespace text {

// The temporary buffer for a width: the width plus `extra` (the terminator,
// and the sign for the signed writers), rounded up to a multiple of 4 and at
// least NUMBER_BUFFER_MIN. The width counts whatever the padding mode, so the
// limit depends on the width alone. The test comes before the sum, which
// therefore cannot wrap for any 32-bit width.
static Status buffer_size(uint32_t width, uint32_t extra, uint32_t* size)
{
    if (width > conv::NUMBER_BUFFER_MAX - extra)
        return err::fail(err::ERR_OUT_OF_RANGE);
    uint32_t n = (width + extra + 3) & ~3u;
    *size = n < conv::NUMBER_BUFFER_MIN ? conv::NUMBER_BUFFER_MIN : n;
    return err::success();
}

// Converts into a buffer sized for the width and writes the text with one
// stream::write. The buffer is sized so the text always fits: a converter that
// finds it too small is a fault here, not the caller's.
template <typename Convert>
static Status write_number(Stream* stream, uint32_t width, uint32_t extra, Convert convert)
{
    uint32_t size;
    TRY(buffer_size(width, extra, &size));
    // Exactly the size the width asks for, so that a run's usual numbers touch
    // no more stack than NUMBER_BUFFER_MIN bytes, not NUMBER_BUFFER_MAX.
    char* const buffer = static_cast<char*>(__builtin_alloca(size));
    uint32_t length;
    Status st = convert(buffer, size, &length);
    if (!st.ok)
        return st.code == err::ERR_BUFFER_TOO_SMALL ? err::fail(err::ERR_ASSERTION) : st;
    return stream::write(stream, buffer, length);
}

// Unsigned texts need room for the terminator, signed ones for the sign too.
constexpr uint32_t UNSIGNED_EXTRA = 1;
constexpr uint32_t SIGNED_EXTRA = 2;

Status write_uint_hex(Stream* stream, uint32_t value, conv::PadMode pad, uint32_t width)
{
    return write_number(stream, width, UNSIGNED_EXTRA, [&](char* buffer, uint32_t size, uint32_t* length) {
        return conv::uint_to_hex(buffer, size, value, pad, width, length);
    });
}

Status write_uint_dec(Stream* stream, uint32_t value, conv::PadMode pad, uint32_t width)
{
    return write_number(stream, width, UNSIGNED_EXTRA, [&](char* buffer, uint32_t size, uint32_t* length) {
        return conv::uint_to_dec(buffer, size, value, pad, width, length);
    });
}

Status write_int_hex(Stream* stream, int32_t value, conv::PadMode pad, uint32_t width, conv::SignMode sign)
{
    return write_number(stream, width, SIGNED_EXTRA, [&](char* buffer, uint32_t size, uint32_t* length) {
        return conv::int_to_hex(buffer, size, value, pad, width, sign, length);
    });
}

Status write_int_dec(Stream* stream, int32_t value, conv::PadMode pad, uint32_t width, conv::SignMode sign)
{
    return write_number(stream, width, SIGNED_EXTRA, [&](char* buffer, uint32_t size, uint32_t* length) {
        return conv::int_to_dec(buffer, size, value, pad, width, sign, length);
    });
}

}  // namespace text
