/*
 * Scans byte strings forward under a caller's bound, for length and for decimal numbers; both
 * number parsers share one loop, and results leave through err::set_out.
 */
#include "str.h"

namespace str {

Status len(const char* string, uint32_t max, uint32_t* length)
{
    if (max == 0)
        return err::fail(err::ERR_ZERO_SIZE);
    for (uint32_t i = 0; i < max; ++i) {
        if (string[i] == '\0') {
            err::set_out(length, i);
            return err::success();
        }
    }
    err::set_out(length, max);
    return err::at_end();
}

static bool is_digit(char c) { return c >= '0' && c <= '9'; }

Status to_uint_limit(const char* text, uint32_t max, uint32_t limit, uint32_t* count, uint32_t* value)
{
    // The zero test comes first, so text[0] is not read when max is 0.
    if (max == 0 || !is_digit(text[0])) {
        err::set_out(count, 0u);
        return err::fail(max == 0 ? err::ERR_ZERO_SIZE : err::ERR_NOT_DECIMAL);
    }
    uint32_t number = 0;
    uint32_t n = 0;
    for (; n < max && is_digit(text[n]); ++n) {
        uint32_t digit = static_cast<uint32_t>(text[n] - '0');
        // Past 429496729, or at it with a digit above 5, it leaves 32 bits.
        if (number > 429496729u || (number == 429496729u && digit > 5) || number * 10 + digit > limit) {
            // The refused digit is not counted and value stays unset: "256" with limit 255 gives
            // count 2.
            err::set_out(count, n);
            return err::fail(err::ERR_OUT_OF_RANGE);
        }
        number = number * 10 + digit;
    }
    // A non-digit ends the number without failure: "12ab" gives count 2, value 12.
    err::set_out(count, n);
    err::set_out(value, number);
    return err::success();
}

Status to_uint(const char* text, uint32_t max, uint32_t* count, uint32_t* value)
{
    // No 32-bit number exceeds NO_LIMIT, so only the overflow tests can refuse a digit.
    return to_uint_limit(text, max, NO_LIMIT, count, value);
}

}  // namespace str
