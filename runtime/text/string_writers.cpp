#include "../core/str.h"
#include "text.h"

namespace text {

Status write_string(Stream* stream, const char* string) { return write_string_max(stream, string, str::NO_LIMIT); }

// A string without a terminator within max bytes is written up to max; the
// end mark of the measurement says only that, and goes no further.
Status write_string_max(Stream* stream, const char* string, uint32_t max)
{
    uint32_t length;
    TRY(str::len(string, max, &length));
    return stream::write(stream, string, length);
}

}  // namespace text
