#include "../core/str.h"
#include "text.h"

namespace text {

namespace {

// The settings of one directive, back to these defaults at every '%'.
struct Directive {
    conv::PadMode pad = conv::PAD_NONE;
    uint32_t width = 0;
    uint32_t operand_size = 4;  // bytes: 1, 2 or 4
    bool indirect = false;
    bool is_signed = false;
};

}  // namespace

static bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Counts the words the rest of the format takes, from `p` on, reading none of
// them. The grammar is looser than the writer's own, so that every directive
// is accounted for however it is malformed: any digits, then 'p', 'i', 'b' and
// 'w' at most once each and in that order, then any byte as the conversion
// character. False: the format ends inside an escape or a directive.
static bool count_rest(const char* p, uint32_t* words)
{
    for (;;) {
        char c = *p++;
        if (c == '\0')
            return true;
        if (c == '\\') {
            if (*p++ == '\0')
                return false;
            continue;
        }
        if (c != '%')
            continue;
        while (is_digit(*p))
            ++p;
        if (*p == 'p')
            ++p;
        if (*p == 'i')
            ++p;
        if (*p == 'b')
            ++p;
        if (*p == 'w')
            ++p;
        if (*p == '\0')
            return false;
        *words += *p++ == 'S' ? 2 : 1;
    }
}

// After a failure nothing more is written, but the rest of the format, from
// `resume` on, is still scanned so that the words it takes are accounted for.
static Status failed(err::ErrorCode code, const char* resume, uint32_t used, uint32_t* words_used)
{
    if (!count_rest(resume, &used))
        code = err::ERR_BAD_FORMAT;
    err::set_out(words_used, used);
    return err::fail(code);
}

// An argument word that holds an address: the string of 's' and 'S', the
// number of an indirect directive. Its validity is the caller's duty.
static const void* address_of(uintptr_t word)
{
    return reinterpret_cast<const void*>(word);  // NOLINT(performance-no-int-to-ptr): words carry addresses
}

// The operand of a number directive: through its address when indirect, then
// narrowed to the operand size, zero- or sign-extended.
static uint32_t number_of(const Directive& d, uintptr_t word)
{
    uint32_t value;
    if (d.indirect) {
        const void* address = address_of(word);
        if (d.operand_size == 1) {
            value = *static_cast<const uint8_t*>(address);
        } else if (d.operand_size == 2) {
            uint16_t v;
            __builtin_memcpy(&v, address, sizeof v);  // the address need not be aligned
            value = v;
        } else {
            __builtin_memcpy(&value, address, sizeof value);
        }
    } else {
        value = static_cast<uint32_t>(word);
    }
    if (d.operand_size == 1)
        return d.is_signed ? static_cast<uint32_t>(static_cast<int8_t>(value)) : value & 0xFFu;
    if (d.operand_size == 2)
        return d.is_signed ? static_cast<uint32_t>(static_cast<int16_t>(value)) : value & 0xFFFFu;
    return value;
}

static Status write_number(Stream* stream, const Directive& d, bool decimal, uintptr_t word)
{
    uint32_t value = number_of(d, word);
    // A non-negative signed number has a space where a negative has its '-'.
    if (d.is_signed) {
        int32_t number = static_cast<int32_t>(value);
        return decimal ? write_int_dec(stream, number, d.pad, d.width, conv::SIGN_SPACE)
                       : write_int_hex(stream, number, d.pad, d.width, conv::SIGN_SPACE);
    }
    return decimal ? write_uint_dec(stream, value, d.pad, d.width) : write_uint_hex(stream, value, d.pad, d.width);
}

// A width right-aligns the string among spaces and never cuts it; only the
// maximum of 'S' (`bounded`) does.
static Status write_text(Stream* stream, const Directive& d, const char* string, bool bounded, uint32_t max)
{
    if (d.operand_size != 4 || d.indirect || d.pad == conv::PAD_ZEROS)
        return err::fail(err::ERR_BAD_FORMAT);
    if (d.width != 0) {
        uint32_t length;
        TRY(str::len(string, max, &length));
        for (uint32_t i = length; i < d.width; ++i)
            TRY(stream::write_char(stream, ' '));
    }
    return bounded ? write_string_max(stream, string, max) : write_string(stream, string);
}

Status write_format_words(
    Stream* stream, const char* format, const uintptr_t* words, uint32_t word_count, uint32_t* words_used)
{
    uint32_t used = 0;
    const char* p = format;
    for (;;) {
        char c = *p++;
        if (c == '\0')
            break;
        if (c == '\\') {
            // The escaped byte is written whatever it is, '%' and '\' included.
            c = *p++;
            if (c == '\0')
                return failed(err::ERR_BAD_FORMAT, p - 1, used, words_used);
        } else if (c == '%') {
            const char* directive = p - 1;
            Directive d;
            c = *p;
            if (c == '0') {
                d.pad = conv::PAD_ZEROS;
                c = *++p;
            }
            if (is_digit(c)) {
                uint32_t digits;
                Status st = str::to_uint(p, str::NO_LIMIT, &digits, &d.width);
                // The scan restarts at the '%': this directive still takes
                // its words.
                if (!st.ok)
                    return failed(st.code, directive, used, words_used);
                p += digits;
                if (d.pad == conv::PAD_NONE)
                    d.pad = conv::PAD_SPACES;
                c = *p;
            }
            if (c == 'p') {
                d.indirect = true;
                c = *++p;
            }
            if (c == 'i') {
                d.is_signed = true;
                c = *++p;
            }
            if (c == 'b') {
                d.operand_size = 1;
                c = *++p;
            } else if (c == 'w') {
                d.operand_size = 2;
                c = *++p;
            }
            // Cut short by the end of the format: the directive takes no word.
            if (c == '\0')
                return failed(err::ERR_BAD_FORMAT, p, used, words_used);
            ++p;

            // The words are taken as soon as the conversion character is read,
            // whatever follows. Words that were not passed are never read: a
            // format that wants more than it was given does not match its
            // arguments, and fails here with ERR_BAD_FORMAT, still counting the
            // words it takes, these included.
            uint32_t wanted = c == 'S' ? 2 : 1;
            if (word_count - used < wanted)
                return failed(err::ERR_BAD_FORMAT, p, used + wanted, words_used);
            const uintptr_t* operand = words + used;
            used += wanted;

            Status st;
            switch (c) {
            case 'd':
                st = write_number(stream, d, true, operand[0]);
                break;
            case 'h':
            case 'x':
                st = write_number(stream, d, false, operand[0]);
                break;
            case 's':
                st = write_text(stream, d, static_cast<const char*>(address_of(operand[0])), false, str::NO_LIMIT);
                break;
            case 'S':
                // The maximum is the word's low 32 bits, as for numbers.
                st = write_text(stream, d, static_cast<const char*>(address_of(operand[0])), true,
                    static_cast<uint32_t>(operand[1]));
                break;
            default:
                st = err::fail(err::ERR_BAD_FORMAT);
                break;
            }
            if (!st.ok)
                return failed(st.code, p, used, words_used);
            continue;
        }
        // Literal and escaped bytes go out one call each, never gathered.
        Status st = stream::write_char(stream, static_cast<uint8_t>(c));
        if (!st.ok)
            return failed(st.code, p, used, words_used);
    }
    err::set_out(words_used, used);
    return err::success();
}

}  // namespace text
