#include "../core/str.h"
#include "input_steps.h"
#include "text.h"

namespace text {

static constexpr char LINE_END[] = "\n\r";

Status read_until_set(Stream* stream, char* buffer, uint32_t size, const char* stop_set, uint32_t max,
    uint32_t* count_output, uint32_t* count)
{
    if (size == 0)
        return err::fail(err::ERR_ZERO_SIZE);
    uint32_t limit = max == 0 ? str::NO_LIMIT : max;
    TRY(prefetch(stream));
    uint32_t c;
    Status st = stream::peek_char(stream, &c);
    TRY(st);
    if (st.end)
        return err::fail(err::ERR_END_OF_FILE);

    uint32_t n = 0;
    for (;;) {
        // A byte 0 cannot be tested against a set and fails with
        // ERR_ZERO_VALUE; what was stored before it stays stored, without a
        // NUL.
        Status found = str::find_char(stop_set, str::NO_LIMIT, static_cast<char>(c), nullptr);
        TRY(found);
        if (!found.not_found)
            break;
        buffer[n] = static_cast<char>(c);
        TRY(consume_shown(stream));
        ++n;
        // The size test comes first: a max takes effect only below the size.
        if (n == size) {
            err::set_out(count_output, n);
            return err::fail(err::ERR_BUFFER_TOO_SMALL);
        }
        if (n == limit)
            break;
        st = stream::peek_char(stream, &c);
        TRY(st);
        if (st.end)
            break;
    }
    buffer[n] = '\0';
    err::set_out(count_output, n);
    err::set_out(count, n);
    return err::success();
}

Status read_line(Stream* stream, char* buffer, uint32_t size, uint32_t* count)
{
    return read_line_max(stream, buffer, size, 0, nullptr, count);
}

// After the text, a carriage return and then a line feed are taken when they
// come in that order; a line feed then a carriage return leaves the carriage
// return for the next line. The end mark says the line feed's place found the
// stream at its end, and nothing else.
Status read_line_max(Stream* stream, char* buffer, uint32_t size, uint32_t max, uint32_t* count_output, uint32_t* count)
{
    uint32_t n;
    TRY(read_until_set(stream, buffer, size, LINE_END, max, count_output, &n));
    TRY(skip_char(stream, '\r', nullptr));
    Status st = skip_char(stream, '\n', nullptr);
    TRY(st);
    err::set_out(count, n);
    return st.end ? err::at_end() : err::success();
}

Status skip_char(Stream* stream, char c, bool* consumed)
{
    uint32_t next;
    Status st = stream::peek_char(stream, &next);
    TRY(st);
    if (st.end) {
        err::set_out(consumed, false);
        return err::at_end();
    }
    if (next != static_cast<uint8_t>(c)) {
        err::set_out(consumed, false);
        return err::success();
    }
    TRY(consume_shown(stream));
    err::set_out(consumed, true);
    return err::success();
}

}  // namespace text
