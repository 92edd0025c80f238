// The formatted writer against a reference reading of its format language.
//
// Input: two control bytes (which write call the stream refuses, and how),
// the format up to the first NUL byte, then the bytes that argument words are
// made from. The reference below interprets the format on its own (the
// directive grammar, the number and string directives, and the accounting
// scan after a failure) and creates each argument word when its directive
// takes it, in the shape that directive reads: a number; the address of a
// 1-, 2- or 4-byte operand; the address of a string. Every one of these lies
// at the very end of its own allocation, as do the format and the word array,
// so AddressSanitizer catches a read past a string's NUL, past an 'S'
// maximum, past an operand or past the last word given. Words that the
// writer must not read (those of a directive that fails before its operand
// is due, and those the accounting scan passes over) hold an address that
// faults.
//
// The writer must then make exactly the reference's write calls, end with
// its status, and report the same number of words used.

#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "fuzz_check.h"
#include "runtime/text/text.h"

namespace {

// Never mapped: a word that is not to be read points here.
const uintptr_t POISON = 16;

// Owns every allocation of one input.
struct Arena {
    std::vector<void*> blocks;
    ~Arena()
    {
        for (void* b : blocks)
            ::free(b);
    }
    // `size` bytes at the end of their own allocation; malloc(0) is avoided so
    // that even an empty object has an address that nothing may read.
    uint8_t* take(const void* bytes, size_t size)
    {
        uint8_t* p = static_cast<uint8_t*>(::malloc(size == 0 ? 1 : size));
        blocks.push_back(p);
        if (size != 0)
            memcpy(p, bytes, size);
        return size == 0 ? p + 1 : p;
    }
};

enum class Refusal { none, code, value };

// The recording stream: every handler call with its bytes, and one refusal.
struct Recorder {
    Stream record;  // first: the handler finds the recorder from the record
    std::vector<std::string> calls;
    uint32_t refuse_at = 0;  // 1-based index of the refused call; 0: none
    Refusal how = Refusal::none;
    err::ErrorCode code = err::ERR_UNKNOWN;
};

Status on_write(Stream* stream, const void* src, uint32_t count, uint32_t* value)
{
    Recorder& r = *reinterpret_cast<Recorder*>(stream);
    r.calls.emplace_back(static_cast<const char*>(src), count);
    *value = 0;
    if (r.calls.size() == r.refuse_at) {
        if (r.how == Refusal::code)
            return err::fail(r.code);
        *value = 1;  // took the bytes but answers against the handler contract
    }
    return err::success();
}

// ---- The reference reading of the format language ----
//
// Written apart from runtime/text on purpose, and to stay so: it calls none
// of the writer's helpers and shares none of its tables or constants (the
// directive letters, the width limits, conv's buffers); only the error codes,
// which are the interface, are common. It spells the grammar out again in
// its own words. An oracle built from the writer's pieces would agree with
// every fault in them: the repetition is the point, and a duplicate finder's
// match between the two is not one to fold.

struct Reference {
    const char* f;  // the format
    fuzz::Bytes& args;
    Arena& arena;
    const Recorder& stream_setup;

    std::vector<uintptr_t> words;
    std::vector<std::string> calls;
    bool ok = true;
    err::ErrorCode code = 0;
    bool too_long = false;  // a string field of more padding than is worth writing

    // One write call as the stream layer makes it: none for no bytes.
    bool write(const std::string& bytes)
    {
        if (bytes.empty())
            return true;
        calls.push_back(bytes);
        if (calls.size() != stream_setup.refuse_at)
            return true;
        fail(stream_setup.how == Refusal::code ? stream_setup.code : err::ERR_ASSERTION);
        return false;
    }

    void fail(err::ErrorCode c)
    {
        ok = false;
        code = c;
    }

    static bool digit(char c) { return c >= '0' && c <= '9'; }

    // The accounting scan from `p`: false when it ends inside an escape or a
    // directive.
    bool scan(const char* p)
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
            while (digit(*p))
                ++p;
            for (char flag : { 'p', 'i', 'b', 'w' }) {
                if (*p == flag)
                    ++p;
            }
            if (*p == '\0')
                return false;
            int n = *p++ == 'S' ? 2 : 1;
            for (int i = 0; i < n; ++i)
                words.push_back(POISON);
        }
    }

    void failed_at(err::ErrorCode c, const char* resume)
    {
        if (ok)
            fail(c);
        if (!scan(resume))
            code = err::ERR_BAD_FORMAT;
    }

    // An argument word made from the input's bytes; on a 64-bit target the
    // upper half is noise that only an address may carry.
    uintptr_t number_word()
    {
        uint64_t w = args.u64();
        return static_cast<uintptr_t>(w);
    }

    uintptr_t operand_word(uint32_t size, uint32_t* value)
    {
        uint32_t v = args.u32();
        uint8_t bytes[4];
        memcpy(bytes, &v, 4);
        *value = size == 1 ? v & 0xFF : size == 2 ? v & 0xFFFF : v;
        return reinterpret_cast<uintptr_t>(arena.take(bytes, size));
    }

    std::string string_content()
    {
        size_t length = args.below(48);
        std::string s;
        for (size_t i = 0; i < length; ++i) {
            uint8_t b = args.u8();
            s.push_back(static_cast<char>(b == 0 ? 'z' : b));
        }
        return s;
    }

    // The NUL ends the allocation.
    uintptr_t string_word(std::string* content)
    {
        *content = string_content();
        return reinterpret_cast<uintptr_t>(arena.take(content->c_str(), content->size() + 1));
    }

    // A maximum, and a string that ends with its NUL or, when the maximum
    // comes first, with the allocation itself.
    void bounded_string_words(uintptr_t* address, uintptr_t* max_word, std::string* shown, uint32_t* max)
    {
        std::string s = string_content();
        switch (args.u8() % 4) {
        case 0:
            *max = 0xFFFFFFFFu;
            break;
        case 1:
            *max = 0;
            break;
        case 2:
            *max = args.u32();
            break;
        default:
            *max = args.below(static_cast<uint32_t>(s.size()) + 3);
            break;
        }
        uint64_t noise = sizeof(uintptr_t) > 4 ? static_cast<uint64_t>(args.u32()) << 32 : 0;
        *max_word = static_cast<uintptr_t>(noise | *max);
        if (*max <= s.size()) {
            *shown = s.substr(0, *max);
            *address = reinterpret_cast<uintptr_t>(arena.take(s.data(), *max));
        } else {
            *shown = s;
            *address = reinterpret_cast<uintptr_t>(arena.take(s.c_str(), s.size() + 1));
        }
    }

    static std::string digits(uint32_t magnitude, bool decimal)
    {
        const char* table = "0123456789ABCDEF";
        uint32_t base = decimal ? 10 : 16;
        char d[16];
        int n = 0;
        do {
            d[n++] = table[magnitude % base];
            magnitude /= base;
        } while (magnitude != 0);
        std::string most_significant_first;
        while (n > 0)
            most_significant_first.push_back(d[--n]);
        return most_significant_first;
    }

    enum Pad { NONE, SPACES, ZEROS };

    // The number writers' text: a width limit from the buffer they size, then
    // padding, sign and digits in the layout of the padding mode. The sign
    // mode of the formatted writer is always "a space for non-negative".
    bool number(uint32_t value, bool is_signed, bool decimal, Pad pad, uint32_t width)
    {
        uint64_t buffer = static_cast<uint64_t>(width) + (is_signed ? 2 : 1);
        buffer = (buffer + 3) / 4 * 4;
        if (buffer > 4096) {
            fail(err::ERR_OUT_OF_RANGE);
            return false;
        }
        std::string sign;
        uint32_t magnitude = value;
        if (is_signed) {
            bool negative = static_cast<int32_t>(value) < 0;
            sign.push_back(negative ? '-' : ' ');
            magnitude = negative ? 0u - value : value;
        }
        std::string d = digits(magnitude, decimal);
        std::string text;
        if (pad == SPACES) {
            size_t counted = d.size() + sign.size();
            text = std::string(width > counted ? width - counted : 0, ' ') + sign + d;
        } else if (pad == ZEROS) {
            text = sign + std::string(width > d.size() ? width - d.size() : 0, '0') + d;
        } else {
            text = sign + d;
        }
        return write(text);
    }

    void run()
    {
        const char* p = f;
        for (;;) {
            char c = *p++;
            if (c == '\0')
                return;
            if (c == '\\') {
                c = *p++;
                if (c == '\0')
                    return failed_at(err::ERR_BAD_FORMAT, p - 1);
                if (!write(std::string(1, c)))
                    return failed_at(code, p);
                continue;
            }
            if (c != '%') {
                if (!write(std::string(1, c)))
                    return failed_at(code, p);
                continue;
            }

            const char* percent = p - 1;
            Pad pad = NONE;
            uint64_t width = 0;
            bool indirect = false, is_signed = false;
            uint32_t size = 4;
            if (*p == '0') {
                pad = ZEROS;
                ++p;
            }
            if (digit(*p)) {
                while (digit(*p)) {
                    width = width * 10 + static_cast<uint64_t>(*p++ - '0');
                    if (width > 0xFFFFFFFFull)
                        return failed_at(err::ERR_OUT_OF_RANGE, percent);
                }
                if (pad == NONE)
                    pad = SPACES;
            }
            if (*p == 'p') {
                indirect = true;
                ++p;
            }
            if (*p == 'i') {
                is_signed = true;
                ++p;
            }
            if (*p == 'b') {
                size = 1;
                ++p;
            } else if (*p == 'w') {
                size = 2;
                ++p;
            }
            char conversion = *p;
            if (conversion == '\0')
                return failed_at(err::ERR_BAD_FORMAT, p);
            ++p;

            if (conversion == 'd' || conversion == 'h' || conversion == 'x') {
                uint32_t value;
                if (indirect) {
                    words.push_back(operand_word(size, &value));
                } else {
                    uintptr_t w = number_word();
                    words.push_back(w);
                    value = static_cast<uint32_t>(w);
                    value = size == 1 ? value & 0xFF : size == 2 ? value & 0xFFFF : value;
                }
                if (is_signed)
                    value = size == 1 ? static_cast<uint32_t>(static_cast<int8_t>(value))
                        : size == 2   ? static_cast<uint32_t>(static_cast<int16_t>(value))
                                      : value;
                if (!number(value, is_signed, conversion == 'd', pad, static_cast<uint32_t>(width)))
                    return failed_at(code, p);
                continue;
            }
            if (conversion == 's' || conversion == 'S') {
                const bool refused = size != 4 || indirect || pad == ZEROS;
                if (refused) {
                    words.insert(words.end(), conversion == 'S' ? 2 : 1, POISON);
                    return failed_at(err::ERR_BAD_FORMAT, p);
                }
                std::string shown;
                uint32_t max = 0xFFFFFFFFu;
                if (conversion == 's') {
                    words.push_back(string_word(&shown));
                } else {
                    uintptr_t address, max_word;
                    bounded_string_words(&address, &max_word, &shown, &max);
                    words.push_back(address);
                    words.push_back(max_word);
                    if (max == 0) {
                        fail(err::ERR_ZERO_SIZE);
                        return failed_at(code, p);
                    }
                }
                if (width > shown.size() + 8192) {
                    too_long = true;
                    return;
                }
                for (uint64_t i = shown.size(); i < width; ++i) {
                    if (!write(" "))
                        return failed_at(code, p);
                }
                if (!write(shown))
                    return failed_at(code, p);
                continue;
            }
            words.push_back(POISON);
            return failed_at(err::ERR_BAD_FORMAT, p);
        }
    }
};

std::string printable(const std::string& s)
{
    std::string out;
    for (unsigned char c : s) {
        if (c >= 32 && c < 127 && c != '\\') {
            out.push_back(static_cast<char>(c));
        } else {
            char hex[8];
            snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        }
    }
    return out;
}

const char CUSTOM_ERROR_TEXT[] = "refused by the recording stream";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::Bytes in(data, size);
    Recorder recorder {};
    recorder.record.magic = stream::MAGIC;
    recorder.record.kind = stream::tag('R', 'E', 'C', 'D');
    recorder.record.write_handler = on_write;
    recorder.refuse_at = in.u8() % 64;
    switch (in.u8() % 3) {
    case 0:
        recorder.how = Refusal::code;
        recorder.code = err::ERR_UNKNOWN;
        break;
    case 1:
        recorder.how = Refusal::code;
        recorder.code = reinterpret_cast<err::ErrorCode>(CUSTOM_ERROR_TEXT);
        break;
    default:
        recorder.how = Refusal::value;
        break;
    }
    if (recorder.refuse_at == 0)
        recorder.how = Refusal::none;

    size_t format_length;
    const uint8_t* format_bytes = in.until(0, &format_length);
    // A format line of thousands of padding spaces is slow and finds nothing new.
    if (format_length > 512)
        return 0;
    Arena arena;
    std::string format_text(reinterpret_cast<const char*>(format_bytes), format_length);
    const char* format = reinterpret_cast<const char*>(arena.take(format_text.c_str(), format_length + 1));

    Reference want { format, in, arena, recorder, {}, {}, true, 0, false };
    want.run();
    if (want.too_long)
        return 0;

    const uintptr_t* words =
        reinterpret_cast<const uintptr_t*>(arena.take(want.words.data(), want.words.size() * sizeof(uintptr_t)));
    uint32_t used = 0xDEADBEEF;
    Status st =
        text::write_format_words(&recorder.record, format, words, static_cast<uint32_t>(want.words.size()), &used);

    const std::string shown = printable(format_text);
    FUZZ_CHECK(st.ok == want.ok, "format \"%s\": got %s (code %lu), want %s (code %lu)", shown.c_str(),
        st.ok ? "success" : "failure", static_cast<unsigned long>(st.code), want.ok ? "success" : "failure",
        static_cast<unsigned long>(want.code));
    FUZZ_CHECK(st.ok || st.code == want.code, "format \"%s\": code %lu, want %lu", shown.c_str(),
        static_cast<unsigned long>(st.code), static_cast<unsigned long>(want.code));
    FUZZ_CHECK(!st.end, "format \"%s\": the writer never reports the end mark", shown.c_str());
    FUZZ_CHECK(
        used == want.words.size(), "format \"%s\": %u words used, want %zu", shown.c_str(), used, want.words.size());
    FUZZ_CHECK(recorder.calls.size() == want.calls.size(), "format \"%s\": %zu write calls, want %zu", shown.c_str(),
        recorder.calls.size(), want.calls.size());
    for (size_t i = 0; i < want.calls.size(); ++i)
        FUZZ_CHECK(recorder.calls[i] == want.calls[i], "format \"%s\": write %zu is \"%s\", want \"%s\"", shown.c_str(),
            i, printable(recorder.calls[i]).c_str(), printable(want.calls[i]).c_str());
    return 0;
}
