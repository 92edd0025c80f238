// The formatted writer against a reference reading of its format language.
//
// Input: two control bytes (which write call the stream refuses, and how),
// the format as a list of pieces up to a piece of kind 0, then the bytes that
// argument words are made from. Each piece is one unit of the format
// language: a run of plain characters, an escape, a whole directive, or, last
// of all, a directive or an escape that the format's end cuts short. The
// reference below interprets the format text on its own (the directive
// grammar and the number and string directives) and creates each argument
// word when its directive takes it, in the shape that directive reads: a
// number; the address of a 1-, 2- or 4-byte operand; the address of a string.
// After a failure the writer still accounts for the words the rest of the
// format takes; the reference knows those from the pieces, by construction,
// so a slip in the writer's accounting scan is not one a second scan shares.
// Every word lies at the very end of its own allocation, as do the format and
// the word array, so AddressSanitizer catches a read past a string's NUL,
// past an 'S' maximum, past an operand or past the last word given. Words
// that the writer must not read (those of a directive that fails before its
// operand is due, and those the accounting scan passes over) hold an address
// that faults.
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

// ---- The format, built from pieces ----
//
// What the accounting scan takes from a piece follows from what the piece
// was made to be, not from reading its text: nothing from plain characters
// and escapes, two words from an 'S' directive, one from any other, and a
// cut-short piece makes the format a bad one. A piece is whole in itself, so
// that two pieces side by side never read as one: plain characters hold no
// '%' and no backslash, and a directive's letter is one that the flags
// before it cannot take as one more flag.

struct Piece {
    std::string text;
    uint32_t scanned_words;  // the words the accounting scan takes from the piece
    bool cut_short;          // the format's end cuts it short: the last piece
};

char plain(uint8_t b) { return b == 0 || b == '%' || b == '\\' ? static_cast<char>(b ^ 0x40) : static_cast<char>(b); }

// A directive's head: '%', an optional '0', up to 11 width digits (enough to
// pass the 32-bit limit), then the flags 'p', 'i', 'b', 'w' in this order,
// each present or not. `flags` receives the flag bits.
std::string directive_head(fuzz::Bytes& in, uint8_t* flags)
{
    *flags = in.u8();
    std::string text = "%";
    if (*flags & 1)
        text += '0';
    for (uint32_t n = in.below(12); n > 0; --n)
        text += static_cast<char>('0' + in.u8() % 10);
    for (int bit = 1; bit <= 4; ++bit) {
        if (*flags & 1 << bit)
            text += "pibw"[bit - 1];
    }
    return text;
}

// The directive's letter, chosen so that neither reading takes it as a
// flag or a width digit: after the flags, a flag letter that comes later
// in their order would be one, and so would a digit where no flag letter
// stands between it and the '%'. After both 'b' and 'w' the letter is a
// plain letter, which the writer's own reading of the directive leaves for
// its accounting scan as a plain character (the directive's letter there
// being the 'w').
char directive_letter(uint8_t c, uint8_t flags)
{
    const bool any_flag_letter = (flags & 0x1E) != 0;
    int last = 0;  // the order of the last flag letter present, 1 to 4
    for (int bit = 1; bit <= 4; ++bit) {
        if (flags & 1 << bit)
            last = bit;
    }
    if ((flags & 0x18) == 0x18)
        return c >= 'a' && c <= 'z' ? static_cast<char>(c) : "dsSxq"[c % 5];
    const char* order = "pibw";
    for (int k = 0; k < 4; ++k) {
        if (c == order[k] && k + 1 > last)
            return 'q';
    }
    if (c == 0 || (c >= '0' && c <= '9' && !any_flag_letter))
        return 'q';
    return static_cast<char>(c);
}

// Decodes pieces up to one of kind 0, the end of the input, a cut-short
// piece, or 512 characters of format.
std::vector<Piece> make_pieces(fuzz::Bytes& in)
{
    std::vector<Piece> pieces;
    size_t length = 0;
    while (length <= 512) {
        Piece piece { {}, 0, false };
        switch (in.u8() % 5) {
        case 0:
            return pieces;
        case 1:
            for (uint32_t n = in.below(16) + 1; n > 0; --n)
                piece.text += plain(in.u8());
            break;
        case 2: {
            const uint8_t c = in.u8();
            piece.text = std::string("\\") + static_cast<char>(c == 0 ? 'n' : c);
            break;
        }
        case 3: {
            uint8_t flags;
            piece.text = directive_head(in, &flags);
            const char letter = directive_letter(in.u8(), flags);
            piece.text += letter;
            piece.scanned_words = letter == 'S' ? 2 : 1;
            break;
        }
        default: {
            uint8_t flags;
            piece.text = in.u8() % 2 == 0 ? std::string("\\") : directive_head(in, &flags);
            piece.cut_short = true;
            break;
        }
        }
        length += piece.text.size();
        pieces.push_back(piece);
        if (piece.cut_short)
            break;
    }
    return pieces;
}

// ---- The reference reading of the format language ----
//
// Written apart from runtime/text on purpose, and to stay so: it calls none
// of the writer's helpers and shares none of its tables or constants (the
// directive letters, the width limits, conv's buffers); only the error codes,
// which are the interface, are common. It spells the directive grammar out
// again in its own words. An oracle built from the writer's parts would
// agree with every fault in them: the repetition is the point, and a
// duplicate finder's match between the two is not one to fold. What a
// failure leaves to the accounting scan it takes from the pieces instead.

struct Reference {
    const char* f;  // the format, the pieces' texts one after another
    const std::vector<Piece>& pieces;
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

    // The accounting from `resume` on: the words of every piece that the
    // scan meets whole, one POISON word each; false when one of them is cut
    // short. A resume point inside a piece has nothing more to take from it:
    // it lies behind plain characters, or behind the 'w' that a directive
    // with both 'b' and 'w' takes for its letter, before a plain letter.
    bool account_from(const char* resume)
    {
        const size_t at = static_cast<size_t>(resume - f);
        size_t start = 0;
        bool whole = true;
        for (const Piece& piece : pieces) {
            if (start >= at) {
                words.insert(words.end(), piece.scanned_words, POISON);
                if (piece.cut_short)
                    whole = false;
            }
            start += piece.text.size();
        }
        return whole;
    }

    void failed_at(err::ErrorCode c, const char* resume)
    {
        if (ok)
            fail(c);
        if (!account_from(resume))
            code = err::ERR_BAD_FORMAT;
    }

    // An argument word made from the input's bytes; on a 64-bit target the
    // upper half is noise that only an address may carry.
    uintptr_t number_word()
    {
        uint64_t w = args.u64();
        return static_cast<uintptr_t>(w);
    }

    // The operand is a number of its own size, stored as the machine stores
    // one: its bytes in the machine's order.
    uintptr_t operand_word(uint32_t size, uint32_t* value)
    {
        uint32_t v = args.u32();
        *value = size == 1 ? v & 0xFF : size == 2 ? v & 0xFFFF : v;
        const uint8_t narrow8 = static_cast<uint8_t>(v);
        const uint16_t narrow16 = static_cast<uint16_t>(v);
        uint8_t bytes[4];
        memcpy(bytes,
            size == 1       ? static_cast<const void*>(&narrow8)
                : size == 2 ? static_cast<const void*>(&narrow16)
                            : &v,
            size);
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

    const std::vector<Piece> pieces = make_pieces(in);
    std::string format_text;
    for (const Piece& piece : pieces)
        format_text += piece.text;
    // A format line of thousands of padding spaces is slow and finds nothing new.
    if (format_text.size() > 512)
        return 0;
    Arena arena;
    const char* format = reinterpret_cast<const char*>(arena.take(format_text.c_str(), format_text.size() + 1));

    Reference want { format, pieces, in, arena, recorder, {}, {}, true, 0, false };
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
