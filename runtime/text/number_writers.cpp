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

// The buffer is sized so the text always fits: a converter that finds it too
// small is a fault here, not the caller's.
static Status conversion_failed(Status st)
{
    return st.code == err::ERR_BUFFER_TOO_SMALL ? err::fail(err::ERR_ASSERTION) : st;
}

Status write_uint_hex(Stream* stream, uint32_t value, conv::PadMode pad, uint32_t width)
{
    uint32_t size;
    TRY(buffer_size(width, 1, &size));
    char buffer[conv::NUMBER_BUFFER_MAX];
    uint32_t length;
    Status st = conv::uint_to_hex(buffer, size, value, pad, width, &length);
    if (!st.ok)
        return conversion_failed(st);
    return stream::write(stream, buffer, length);
}

Status write_uint_dec(Stream* stream, uint32_t value, conv::PadMode pad, uint32_t width)
{
    uint32_t size;
    TRY(buffer_size(width, 1, &size));
    char buffer[conv::NUMBER_BUFFER_MAX];
    uint32_t length;
    Status st = conv::uint_to_dec(buffer, size, value, pad, width, &length);
    if (!st.ok)
        return conversion_failed(st);
    return stream::write(stream, buffer, length);
}

Status write_int_hex(Stream* stream, int32_t value, conv::PadMode pad, uint32_t width, conv::SignMode sign)
{
    uint32_t size;
    TRY(buffer_size(width, 2, &size));
    char buffer[conv::NUMBER_BUFFER_MAX];
    uint32_t length;
    Status st = conv::int_to_hex(buffer, size, value, pad, width, sign, &length);
    if (!st.ok)
        return conversion_failed(st);
    return stream::write(stream, buffer, length);
}

Status write_int_dec(Stream* stream, int32_t value, conv::PadMode pad, uint32_t width, conv::SignMode sign)
{
    uint32_t size;
    TRY(buffer_size(width, 2, &size));
    char buffer[conv::NUMBER_BUFFER_MAX];
    uint32_t length;
    Status st = conv::int_to_dec(buffer, size, value, pad, width, sign, &length);
    if (!st.ok)
        return conversion_failed(st);
    return stream::write(stream, buffer, length);
}

}  // namespace text
