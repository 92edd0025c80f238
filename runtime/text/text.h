#pragma once
// Text over streams: number and string writers, the formatted writer with its
// format language, line input and character-set scanning.

#include "../stream/stream.h"
#include "conv.h"

namespace text {

// Number writers: one stream::write per number.
Status write_uint_hex(Stream* stream, uint32_t value, conv::PadMode pad, uint32_t width);
Status write_uint_dec(Stream* stream, uint32_t value, conv::PadMode pad, uint32_t width);
Status write_int_hex(Stream* stream, int32_t value, conv::PadMode pad, uint32_t width, conv::SignMode sign);
Status write_int_dec(Stream* stream, int32_t value, conv::PadMode pad, uint32_t width, conv::SignMode sign);

// String writers: one stream::write per string.
Status write_string(Stream* stream, const char* string);
Status write_string_max(Stream* stream, const char* string, uint32_t max);

// The formatted writer's core: the argument words and their number.
// `words_used` (optional) receives the number of words the format consumes,
// on success and on failure alike. The format alone fixes that number. Each
// directive takes its words (one, two for 'S') once its conversion character
// has been read, even when it then fails; a directive cut short by the end of
// the format takes none. After a failure the rest of the format is still
// scanned, so that later directives count too. A word beyond word_count is
// never read: a directive that would take one fails with ERR_BAD_FORMAT, and
// its words still count in `words_used`.
Status write_format_words(
    Stream* stream, const char* format, const uintptr_t* words, uint32_t word_count, uint32_t* words_used);

// An argument becomes one address-wide word: integers keep their value
// (signed ones sign-extended), pointers and strings their address.
template <typename T>
inline uintptr_t format_word(T value)
{
    return static_cast<uintptr_t>(value);
}
template <typename T>
inline uintptr_t format_word(T* address)
{
    return reinterpret_cast<uintptr_t>(address);
}
inline uintptr_t format_word(decltype(nullptr)) { return 0; }

template <typename... Args>
Status write_format(Stream* stream, const char* format, Args... args)
{
    const uintptr_t words[sizeof...(Args) + 1] = { format_word(args)..., 0 };
    return write_format_words(stream, format, words, sizeof...(Args), nullptr);
}

// Line input and scanning: one byte at a time, peeked, tested, then consumed.
Status read_line(Stream* stream, char* buffer, uint32_t size, uint32_t* count);
Status read_line_max(
    Stream* stream, char* buffer, uint32_t size, uint32_t max, uint32_t* count_output, uint32_t* count);
Status read_until_set(Stream* stream, char* buffer, uint32_t size, const char* stop_set, uint32_t max,
    uint32_t* count_output, uint32_t* count);
Status skip_in_set(Stream* stream, const char* set, uint32_t* count);
Status skip_in_set_max(Stream* stream, const char* set, uint32_t max, uint32_t* count);
Status skip_not_in_set(Stream* stream, const char* set, uint32_t* count);
Status skip_not_in_set_max(Stream* stream, const char* set, uint32_t max, uint32_t* count);
Status skip_char(Stream* stream, char c, bool* consumed);

}  // namespace text
