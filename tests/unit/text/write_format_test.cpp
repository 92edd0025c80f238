// The formatted writer and the string writers: the format language, the
// traffic it makes on a recording stream, and the argument accounting.

#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "runtime/text/text.h"
#include "support/checks.h"
#include "support/fake_stream.h"

namespace {

using ::PrintTo;

using fake::Call;
using fake::Op;

// Builds an expected traffic list holding one Op::write per count, in order: writes({ 1, 1, 1, 5
// }) stands for three one-byte writes and then one of five bytes. Comparing it with f.calls checks
// how the output was split up, which f.output alone can't show.
std::vector<Call> writes(std::initializer_list<uint32_t> counts)
{
    std::vector<Call> calls;
    for (uint32_t n : counts)
        calls.push_back({ Op::write, n });
    return calls;
}

// Gives a pointer the form in which the core takes its operands, a plain word. The word keeps
// nothing alive, so the object must outlive the run that reads through it; the tables therefore
// point at objects with static storage.
template <typename T>
uintptr_t address(const T* p)
{
    return reinterpret_cast<uintptr_t>(p);
}

constexpr uintptr_t UNUSED = 0xFFFFFFFFu;  // what `used` holds when the writer leaves it alone

// Runs the core over exactly the given words: a vector of that size, so a
// read past them is a heap overflow that the sanitizer build reports.
Status run(fake::FakeStream& f, const char* format, const std::vector<uintptr_t>& given, uint32_t* used)
{
    std::vector<uintptr_t> words(given);
    // An empty list goes in as null with a count of 0, because data() of an empty vector may be
    // any pointer. A core that read a word anyway would then go through null.
    return text::write_format_words(
        f.stream(), format, words.empty() ? nullptr : words.data(), static_cast<uint32_t>(words.size()), used);
}

// Operand for the 'p' directives. Its 32 bits are 0xFFFFFFFE, so an unsigned read prints
// 4294967294 and a signed one -2.
const int32_t MINUS_TWO = -2;
// One byte, 0xFB, which is 251 unsigned and 251 - 256 = -5 signed. As the array is a single
// element long, a read wider than a byte would run past the object.
const uint8_t BYTE_251[] = { 251 };
// The 16-bit number 0xFFFE at an odd address, for an unaligned operand; its
// bytes in the machine's order, as a program stores the number.
struct [[gnu::packed]] UnalignedWord {
    // Pushes value to offset 1. Without the packed attribute the compiler would put a padding byte
    // here and value would land on an even offset.
    uint8_t before;
    uint16_t value;
    // Brings the size to four bytes, so the number has a zero neighbour on both sides and a read
    // that is off by one or too wide changes the printed text.
    uint8_t after;
};
// The alignment is what makes the operand reliably odd: the struct starts at a multiple of 4, so
// offset 1 is an odd address. A packed struct has alignment 1 by itself and could start anywhere.
alignas(4) const UnalignedWord UNALIGNED_WORD = { 0, 0xFFFE, 0 };
// Reached through a byte pointer plus one rather than by taking the member's address, which would
// form a misaligned uint16_t pointer in the test itself.
const uint8_t* const UNALIGNED_WORD_AT = reinterpret_cast<const uint8_t*>(&UNALIGNED_WORD) + 1;

// ---------------------------------------------------------------------------
// Number directives: one word, one stream::write of the number's text.

struct NumberCase {
    const char* name;
    const char* format;
    uintptr_t word;
    // The expected text, padding and sign included. Its length doubles as the expected size of the
    // single write.
    const char* want;
};

// The fill decides where the sign goes. With spaces it lies inside the width: "%5id" of -5 gives
// three spaces and "-5", five characters. With zeros it stands before a full field of digits:
// "%05id" of -5 gives "-00005", six characters. A positive signed number has a space as its sign.
// Operand size is applied before the sign: 0x17FFF under 'w' keeps 0x7FFF, so "%iwd" prints "
// 32767", while 255 under "%ibd" becomes -1. With 'p' the word is the address of the number.
const NumberCase NUMBER_CASES[] = {
    { "decimal", "%d", 80, "80" },
    { "width_pads_with_spaces", "%5d", 42, "   42" },
    { "zero_flag_pads_with_zeros", "%05d", 42, "00042" },
    { "zero_flag_without_width", "%0d", 7, "7" },
    { "zero_flag_then_zero_width_digit", "%005d", 42, "00042" },
    { "hex_upper_case", "%h", 255, "FF" },
    { "x_is_hex", "%x", 42, "2A" },
    { "hex_zero_padded", "%08h", 255, "000000FF" },
    { "signed_negative", "%id", static_cast<uintptr_t>(-5), "-5" },
    { "signed_positive_gets_space", "%id", 5, " 5" },
    { "signed_width_negative", "%5id", static_cast<uintptr_t>(-5), "   -5" },
    { "signed_width_positive", "%5id", 5, "    5" },
    { "signed_zeros_sign_outside_width_negative", "%05id", static_cast<uintptr_t>(-5), "-00005" },
    { "signed_zeros_sign_outside_width_positive", "%05id", 5, " 00005" },
    { "signed_hex", "%ih", static_cast<uintptr_t>(-255), "-FF" },
    { "signed_x", "%ix", static_cast<uintptr_t>(-1), "-1" },
    { "byte_keeps_low_8_bits", "%bd", 511, "255" },
    { "signed_byte_extends", "%ibd", 255, "-1" },
    { "word_keeps_low_16_bits", "%wd", ~static_cast<uintptr_t>(0xFFFF) | 5, "5" },
    { "signed_word_extends", "%iwd", 65535, "-1" },
    { "signed_word_positive", "%iwd", 0x17FFF, " 32767" },
    { "unsigned_reads_all_32_bits", "%d", static_cast<uintptr_t>(-1), "4294967295" },
    { "signed_most_negative", "%id", 0x80000000u, "-2147483648" },
    { "indirect_unsigned", "%pd", address(&MINUS_TWO), "4294967294" },
    { "indirect_signed", "%pid", address(&MINUS_TWO), "-2" },
    { "indirect_byte", "%pbd", address(BYTE_251), "251" },
    { "indirect_signed_byte", "%pibd", address(BYTE_251), "-5" },
    { "indirect_unaligned_word", "%pwh", address(UNALIGNED_WORD_AT), "FFFE" },
    { "indirect_signed_unaligned_word", "%piwd", address(UNALIGNED_WORD_AT), "-2" },
    { "indirect_with_width", "%8pih", address(&MINUS_TWO), "      -2" },
};

class FormatNumber : public testing::TestWithParam<NumberCase> { };

TEST_P(FormatNumber, OneWrite)
{
    const NumberCase& c = GetParam();
    const std::string want = c.want;
    fake::FakeStream f;
    uint32_t used = UNUSED;
    Status st = run(f, c.format, { c.word }, &used);
    ASSERT_TRUE(has_status(st, OK));
    // Each row hands over a single word; an indirect operand also counts as one, since the number
    // behind the pointer is not an argument.
    EXPECT_EQ(used, 1u);
    EXPECT_EQ(f.output, want);
    // Padding belongs to the number's own write: "%5d" of 42 must arrive as one call of 5 bytes.
    // Strings differ, as their padding spaces are separate calls.
    EXPECT_EQ(f.calls, writes({ static_cast<uint32_t>(want.size()) }));
}

// The parameterised test runs only through this instantiation, one test for each row, so a row
// added to the table needs no further code.
INSTANTIATE_TEST_SUITE_P(Table, FormatNumber, testing::ValuesIn(NUMBER_CASES), CaseName());

// Covers the accepted side of the width limits. The refused side, "%4096d" and "%4095id", is in
// GRAMMAR_CASES.
TEST(FormatNumberWidth, LargestFieldsAreOneWrite)
{
    // The signed field holds 4094 characters, the sign's space among them.
    for (const char* format : { "%4095d", "%4094id" }) {
        SCOPED_TRACE(format);
        // Both formats have four width digits after the '%', so index 5 is the letter behind them:
        // 'd' in the first, 'i' in the second.
        const uint32_t width = format[5] == 'i' ? 4094 : 4095;
        fake::FakeStream f;
        uint32_t used = UNUSED;
        Status st = run(f, format, { 1 }, &used);
        ASSERT_TRUE(has_status(st, OK));
        EXPECT_EQ(used, 1u);
        // The same expression fits both formats. For "%4094id" the sign's space sits directly
        // before the digit, so 4092 padding spaces and the sign make up the 4093 spaces.
        EXPECT_EQ(f.output, std::string(width - 1, ' ') + "1");
        EXPECT_EQ(f.calls, writes({ width }));
    }
}

// ---------------------------------------------------------------------------
// Strings: right-aligned among spaces written one call each, cut only by the
// maximum of 'S', one stream::write for the string itself.

const char HELLO[] = "hello";
const char EMPTY[] = "";
// No zero byte follows the 'c', so it may only be used with a maximum of at most 3. A measurement
// that looked at a fourth byte would leave the array.
const char UNTERMINATED[3] = { 'a', 'b', 'c' };

struct StringCase {
    const char* name;
    const char* format;
    // The address of the string, followed by the maximum when the conversion is 'S'.
    std::vector<uintptr_t> words;
    err::ErrorCode code;
    const char* want;
    // The exact calls expected, empty where nothing may reach the stream.
    std::vector<Call> calls;
};

// Padding is the width less the length after the cut: "%6S" with "hello" and 3 keeps "hel" and
// puts 6 - 3 = 3 spaces before it. A width below the length adds nothing and cuts nothing. Refusal
// comes before any output, so "%4S" with a maximum of 0 leaves not even its spaces behind. Of the
// flags, only 'i' is accepted and ignored; 'b', 'w', 'p' and a leading zero are errors, the zero
// even when no width follows it.
const StringCase STRING_CASES[] = {
    { "whole_string", "%s", { address(HELLO) }, OK, "hello", writes({ 5 }) },
    { "width_right_aligns", "%8s", { address(HELLO) }, OK, "   hello", writes({ 1, 1, 1, 5 }) },
    { "width_never_cuts", "%3s", { address(HELLO) }, OK, "hello", writes({ 5 }) },
    { "width_equal_to_length", "%5s", { address(HELLO) }, OK, "hello", writes({ 5 }) },
    { "maximum_cuts", "%S", { address(HELLO), 3 }, OK, "hel", writes({ 3 }) },
    { "width_and_maximum", "%6S", { address(HELLO), 3 }, OK, "   hel", writes({ 1, 1, 1, 3 }) },
    { "maximum_above_length", "%S", { address(HELLO), 99 }, OK, "hello", writes({ 5 }) },
    { "maximum_without_terminator", "%S", { address(UNTERMINATED), 3 }, OK, "abc", writes({ 3 }) },
    { "width_measures_within_maximum", "%4S", { address(UNTERMINATED), 3 }, OK, " abc", writes({ 1, 3 }) },
    { "signed_flag_changes_nothing", "%is", { address(HELLO) }, OK, "hello", writes({ 5 }) },
    { "signed_flag_with_width", "%7iS", { address(HELLO), 4 }, OK, "   hell", writes({ 1, 1, 1, 4 }) },
    { "empty_string_writes_nothing", "%s", { address(EMPTY) }, OK, "", {} },
    { "empty_string_with_width", "%3s", { address(EMPTY) }, OK, "   ", writes({ 1, 1, 1 }) },
    { "zero_maximum", "%S", { address(HELLO), 0 }, err::ERR_ZERO_SIZE, "", {} },
    { "zero_maximum_with_width", "%4S", { address(HELLO), 0 }, err::ERR_ZERO_SIZE, "", {} },
    { "byte_operand_refused", "%bs", { address(HELLO) }, err::ERR_BAD_FORMAT, "", {} },
    { "word_operand_refused", "%wS", { address(HELLO), 3 }, err::ERR_BAD_FORMAT, "", {} },
    { "indirect_refused", "%ps", { address(HELLO) }, err::ERR_BAD_FORMAT, "", {} },
    { "zero_fill_with_width_refused", "%05s", { address(HELLO) }, err::ERR_BAD_FORMAT, "", {} },
    { "zero_fill_alone_refused", "%0s", { address(HELLO) }, err::ERR_BAD_FORMAT, "", {} },
    { "zero_fill_on_bounded_refused", "%0S", { address(HELLO), 3 }, err::ERR_BAD_FORMAT, "", {} },
};

class FormatString : public testing::TestWithParam<StringCase> { };

TEST_P(FormatString, WritesOrRefuses)
{
    const StringCase& c = GetParam();
    fake::FakeStream f;
    uint32_t used = UNUSED;
    Status st = run(f, c.format, c.words, &used);
    // Non-fatal, because the accounting, output and traffic below matter as much for a refused row
    // as for an accepted one.
    EXPECT_TRUE(has_status(st, c.code));
    // Rows list exactly the words their directive consumes, so the list's size is the expected
    // count. That holds for refused directives too: "%wS" still accounts for both the address and
    // the maximum.
    EXPECT_EQ(used, c.words.size());
    EXPECT_EQ(f.output, c.want);
    EXPECT_EQ(f.calls, c.calls);
}

INSTANTIATE_TEST_SUITE_P(Table, FormatString, testing::ValuesIn(STRING_CASES), CaseName());

// ---------------------------------------------------------------------------
// Literal bytes, escapes and malformed directives. Every literal and escaped
// byte is its own stream::write_char; a failure keeps what came before it.

struct GrammarCase {
    const char* name;
    const char* format;
    std::vector<uintptr_t> words;
    err::ErrorCode code;
    const char* want;
    // Words the whole format accounts for: two for a directive ending in 'S', one for a directive
    // with another final letter, none for one cut off by the end of the format.
    uint32_t used;
};

// The parts of a directive come in a fixed order: zero flag, width, 'p', 'i', then 'b' or 'w',
// then the conversion. In "%ipd" the 'p' arrives too late and is refused as a conversion. A
// doubled '%' is likewise an unknown conversion, not an escape, and takes a word. After a failure
// the rest is only scanned for words: "%q %d %S" counts 1 + 1 + 2 = 4. A format that breaks off
// during this scan replaces the earlier error: "%4096d" alone is ERR_OUT_OF_RANGE, but "%4096d %"
// is ERR_BAD_FORMAT.
const GrammarCase GRAMMAR_CASES[] = {
    { "empty_format", "", {}, OK, "", 0 },
    { "plain_text", "plain text\n", {}, OK, "plain text\n", 0 },
    { "escaped_percent_after_number", "(%d\\%)", { 7 }, OK, "(7%)", 1 },
    { "escaped_percent_no_directive", "\\%d", {}, OK, "%d", 0 },
    { "two_backslashes_write_one", "a\\\\b", {}, OK, "a\\b", 0 },
    { "escaped_letter_is_the_letter", "\\n\\t", {}, OK, "nt", 0 },
    { "lone_backslash_at_end", "ab\\", {}, err::ERR_BAD_FORMAT, "ab", 0 },
    { "lone_percent_at_end", "ab%", {}, err::ERR_BAD_FORMAT, "ab", 0 },
    { "cut_after_width", "ab%5", {}, err::ERR_BAD_FORMAT, "ab", 0 },
    { "cut_after_zero_flag", "ab%0", {}, err::ERR_BAD_FORMAT, "ab", 0 },
    { "cut_after_zero_flag_and_width", "ab%05", {}, err::ERR_BAD_FORMAT, "ab", 0 },
    { "cut_after_indirect", "ab%p", {}, err::ERR_BAD_FORMAT, "ab", 0 },
    { "cut_after_signed", "ab%i", {}, err::ERR_BAD_FORMAT, "ab", 0 },
    { "cut_after_byte", "ab%b", {}, err::ERR_BAD_FORMAT, "ab", 0 },
    { "cut_after_word", "ab%w", {}, err::ERR_BAD_FORMAT, "ab", 0 },
    { "cut_after_all_parts", "ab%08pib", {}, err::ERR_BAD_FORMAT, "ab", 0 },
    { "cut_after_a_directive", "%d%", { 7 }, err::ERR_BAD_FORMAT, "7", 1 },
    { "doubled_percent_takes_a_word", "a%%b", { 0 }, err::ERR_BAD_FORMAT, "a", 1 },
    { "unknown_conversion", "%q", { 0 }, err::ERR_BAD_FORMAT, "", 1 },
    { "capital_d_refused", "%D", { 0 }, err::ERR_BAD_FORMAT, "", 1 },
    { "capital_h_refused", "%H", { 0 }, err::ERR_BAD_FORMAT, "", 1 },
    { "capital_x_refused", "%X", { 0 }, err::ERR_BAD_FORMAT, "", 1 },
    { "parts_in_order_accepted", "%pid", { address(&MINUS_TWO) }, OK, "-2", 1 },
    { "signed_before_indirect_refused", "%ipd", { 0 }, err::ERR_BAD_FORMAT, "", 1 },
    { "byte_and_word_refused", "%bwd", { 0 }, err::ERR_BAD_FORMAT, "", 1 },
    { "unknown_then_more_directives", "%q %d %S", { 0, 0, 0, 0 }, err::ERR_BAD_FORMAT, "", 4 },
    { "width_beyond_32_bits", "%4294967296d", { 1 }, err::ERR_OUT_OF_RANGE, "", 1 },
    { "long_width_counts_later_words", "x%99999999999999999999d%S", { 1, 0, 0 }, err::ERR_OUT_OF_RANGE, "x", 3 },
    { "largest_width_over_limit", "%4294967295d", { 1 }, err::ERR_OUT_OF_RANGE, "", 1 },
    { "unsigned_width_over_limit", "%4096d", { 1 }, err::ERR_OUT_OF_RANGE, "", 1 },
    { "signed_width_over_limit", "%4095id", { 1 }, err::ERR_OUT_OF_RANGE, "", 1 },
    { "width_beyond_32_bits_on_string", "%4294967296s", { address(HELLO) }, err::ERR_OUT_OF_RANGE, "", 1 },
    { "width_beyond_32_bits_then_cut", "ab%4294967296", {}, err::ERR_BAD_FORMAT, "ab", 0 },
    // The accounting scan's looser grammar after a failure.
    { "scan_takes_byte_and_word", "%q%bwS", { 0, 0, 0 }, err::ERR_BAD_FORMAT, "", 3 },
    { "scan_takes_every_part", "%q%08pibwd", { 0, 0 }, err::ERR_BAD_FORMAT, "", 2 },
    { "scan_counts_doubled_percent", "%q%%", { 0, 0 }, err::ERR_BAD_FORMAT, "", 2 },
    { "scan_passes_over_escapes", "%q\\%d\\\\%d", { 0, 0 }, err::ERR_BAD_FORMAT, "", 2 },
    { "scan_ending_in_directive", "%4096d %", { 1 }, err::ERR_BAD_FORMAT, "", 1 },
    { "scan_ending_in_escape", "%4096d \\", { 1 }, err::ERR_BAD_FORMAT, "", 1 },
    { "scan_after_refused_string", "%bs%d%S", { 0, 0, 0, 0 }, err::ERR_BAD_FORMAT, "", 4 },
};

class FormatGrammar : public testing::TestWithParam<GrammarCase> { };

TEST_P(FormatGrammar, WritesAndAccounts)
{
    const GrammarCase& c = GetParam();
    fake::FakeStream f;
    uint32_t used = UNUSED;
    Status st = run(f, c.format, c.words, &used);
    EXPECT_TRUE(has_status(st, c.code));
    EXPECT_EQ(used, c.used);
    // For failing rows this is the text written before the failure, such as "7" for "%d%" with 7.
    // How it was split into calls is left to the FormatTraffic tests.
    EXPECT_EQ(f.output, c.want);
}

INSTANTIATE_TEST_SUITE_P(Table, FormatGrammar, testing::ValuesIn(GRAMMAR_CASES), CaseName());

TEST(FormatTraffic, OneCallPerLiteralEscapedByteAndPaddingSpace)
{
    fake::FakeStream f;
    uint32_t used = UNUSED;
    // After C++ unescaping the format reads ab%5d\%%3s! where the backslash takes the first '%' as
    // a literal and the second one opens "%3s". The two widths show the difference in padding: 42
    // goes out as one call of 5 bytes, "hi" as a call for its space and another for its two
    // letters.
    Status st = run(f, "ab%5d\\%%3s!", { 42, address("hi") }, &used);
    ASSERT_TRUE(has_status(st, OK));
    EXPECT_EQ(used, 2u);
    EXPECT_EQ(f.output, "ab   42% hi!");
    // a, b, the number, the escaped %, one padding space, the string, !
    EXPECT_EQ(f.calls, writes({ 1, 1, 5, 1, 1, 2, 1 }));
}

TEST(FormatTraffic, PlainTextIsOneCallPerByte)
{
    fake::FakeStream f;
    Status st = text::write_format(f.stream(), "Please enter\n");
    ASSERT_TRUE(has_status(st, OK));
    EXPECT_EQ(f.output, "Please enter\n");
    // 13 counts the twelve characters of "Please enter" and the newline.
    EXPECT_EQ(f.calls, std::vector<Call>(13, { Op::write, 1 }));
}

// A stream write that fails ends the output: the bytes before it stay
// written, none follows, and the rest of the format is still accounted for.
TEST(FormatTraffic, StreamFailureInTheMiddle)
{
    struct Case {
        const char* name;
        const char* format;
        std::vector<uintptr_t> words;
        int fail_at;  // index of the write call that fails
        err::ErrorCode code;
        const char* want;
        uint32_t used;
    };
    // The index counts write calls, not format characters. In "a%7s%d" call 0 is the 'a' and calls
    // 1 and 2 are padding spaces, so failing call 2 leaves "a " behind. A directive whose own
    // write fails still counts its words, and so do those after it, which makes 2 here. In the
    // last two rows the unwritten rest is malformed, and ERR_BAD_FORMAT takes the place of the
    // stream's error.
    const Case cases[] = {
        { "literal_before_directive", "ab%dcd", { 7 }, 1, err::ERR_NOT_WRITABLE, "a", 1 },
        { "the_number", "ab%dcd", { 7 }, 2, err::ERR_NOT_WRITABLE, "ab", 1 },
        { "literal_after_directive", "ab%dcd", { 7 }, 3, err::ERR_NOT_WRITABLE, "ab7", 1 },
        { "escaped_byte", "a\\%%d", { 7 }, 1, err::ERR_NOT_WRITABLE, "a", 1 },
        // The scan resumes behind the escaped byte, not at it: an escaped
        // backslash does not escape what follows, an escaped '%' opens no directive.
        { "escaped_backslash_then_directive", "\\\\%d", { 7 }, 0, err::ERR_NOT_WRITABLE, "", 1 },
        { "escaped_percent_then_letter", "\\%d", {}, 0, err::ERR_NOT_WRITABLE, "", 0 },
        { "escaped_percent_then_directive", "x\\%d%d", { 7 }, 1, err::ERR_NOT_WRITABLE, "x", 1 },
        { "padding_space", "a%7s%d", { address(HELLO), 9 }, 2, err::ERR_NOT_WRITABLE, "a ", 2 },
        { "the_string", "%6s%d", { address(HELLO), 9 }, 1, err::ERR_NOT_WRITABLE, " ", 2 },
        { "rest_ends_in_directive", "ab%dc%", { 7 }, 0, err::ERR_BAD_FORMAT, "", 1 },
        { "rest_ends_in_escape", "ab%dc\\", { 7 }, 3, err::ERR_BAD_FORMAT, "ab7", 1 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake::FakeStream f;
        f.fail_write_at = c.fail_at;
        f.code = err::ERR_NOT_WRITABLE;
        uint32_t used = UNUSED;
        Status st = run(f, c.format, c.words, &used);
        EXPECT_TRUE(has_status(st, c.code));
        EXPECT_EQ(used, c.used);
        EXPECT_EQ(f.output, c.want);
        // The failing call is recorded as well, hence the one added to a zero-based index: a
        // failure at call 3 means four calls in all.
        EXPECT_EQ(f.count_of(Op::write), static_cast<uint32_t>(c.fail_at) + 1) << "no write after the failure";
    }
}

TEST(FormatTraffic, StreamRecordFaultsPassOn)
{
    // A failure that comes from the stream itself must reach the caller with its code unchanged,
    // here from a stream set up without writing.
    fake::FakeStream no_writer({}, { .write = false });
    EXPECT_TRUE(has_status(text::write_format(no_writer.stream(), "x"), err::ERR_NOT_WRITABLE));
    fake::FakeStream not_a_stream;
    // Spoils the mark by which a stream record is recognised, so the next write is refused with
    // ERR_INVALID_HANDLE.
    not_a_stream.record.magic = 0;
    EXPECT_TRUE(has_status(text::write_format(not_a_stream.stream(), "%d", 1), err::ERR_INVALID_HANDLE));
    // A format that writes nothing never looks at the record.
    EXPECT_TRUE(has_status(text::write_format(not_a_stream.stream(), "%s", ""), OK));
}

// ---------------------------------------------------------------------------
// The core never reads a word it was not given: a format that wants more
// fails with ERR_BAD_FORMAT where the missing word would be taken, and still
// reports every word it consumes.

TEST(FormatWords, MissingWordsAreNeverRead)
{
    struct Case {
        const char* name;
        const char* format;
        std::vector<uintptr_t> words;
        const char* want;
        // May exceed the number of words given, since it tells how many the format asks for.
        uint32_t used;
    };
    // "%d %d!" with one word prints "7 " and stops at the second directive, yet reports 2. "%S"
    // with only an address writes nothing, because the string can't be measured without its
    // maximum. "%4096d" without a word is ERR_BAD_FORMAT rather than ERR_OUT_OF_RANGE: the absent
    // word is noticed before the width limit is checked. "%d%s%S" with one word reports 1 + 1 + 2
    // = 4.
    const Case cases[] = {
        { "no_word_for_number", "a%d", {}, "a", 1 },
        { "second_directive_missing", "%d %d!", { 7 }, "7 ", 2 },
        { "maximum_of_bounded_string_missing", "%S", { address(HELLO) }, "", 2 },
        { "missing_before_writer_limit", "%4096d", {}, "", 1 },
        { "missing_then_more_directives", "%d%s%S", { 3 }, "3", 4 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake::FakeStream f;
        uint32_t used = UNUSED;
        Status st = run(f, c.format, c.words, &used);
        EXPECT_TRUE(has_status(st, err::ERR_BAD_FORMAT));
        EXPECT_EQ(used, c.used);
        EXPECT_EQ(f.output, c.want);
    }
}

// Surplus words are not an error. The count reports what the format consumed, not what was passed.
TEST(FormatWords, ExtraWordsAreLeftUnread)
{
    fake::FakeStream f;
    uint32_t used = UNUSED;
    Status st = run(f, "%d", { 1, 2, 3 }, &used);
    ASSERT_TRUE(has_status(st, OK));
    EXPECT_EQ(used, 1u);
    EXPECT_EQ(f.output, "1");
}

TEST(FormatWords, NullWordsUsedIsAccepted)
{
    fake::FakeStream f;
    const uintptr_t word = 5;
    // The count is optional on both ways out, so success and failure are each tried with a null
    // pointer. The failing call writes nothing, which is why the output stays "5".
    EXPECT_TRUE(has_status(text::write_format_words(f.stream(), "%d", &word, 1, nullptr), OK));
    EXPECT_TRUE(has_status(text::write_format_words(f.stream(), "%q", &word, 1, nullptr), err::ERR_BAD_FORMAT));
    EXPECT_EQ(f.output, "5");
}

// The variadic front: integers keep their value, signed ones sign-extended,
// pointers and strings become their address.
TEST(FormatWords, VariadicFrontTurnsArgumentsIntoWords)
{
    fake::FakeStream f;
    // Passed twice below. Sign extension makes it a word of all ones, from which "%bd" takes the
    // low 8 bits, 255, and "%ibd" reads -1.
    const int8_t minus_one_byte = -1;
    // An unsigned type, so its word is 0xFFFF with zeros above. The -1 in the output comes from
    // "%iwd" extending bit 15, not from the conversion of the argument.
    const uint16_t all_ones_word = 0xFFFF;
    const int32_t value = -7;
    const char name[] = "notes.txt";
    // Nine directives take ten arguments, since "%S" uses both "abcdef" and 2u and prints "ab".
    // The -1 under a plain "%d" shows the unsigned reading, 4294967295, and nullptr becomes the
    // word 0.
    Status st = text::write_format(f.stream(), "%s:%id:%d:%bd:%ibd:%iwd:%pid:%d:%S", name, -4, -1, minus_one_byte,
        minus_one_byte, all_ones_word, &value, nullptr, "abcdef", 2u);
    ASSERT_TRUE(has_status(st, OK));
    EXPECT_EQ(f.output, "notes.txt:-4:4294967295:255:-1:-1:-7:0:ab");
}

// Three calls share one stream, so the comparison at the end also shows that each call appends to
// what the earlier ones wrote.
TEST(FormatWords, ProgramLines)
{
    fake::FakeStream f;
    ASSERT_TRUE(has_status(text::write_format(f.stream(), "Please enter name of file (max %d chars):\n", 80), OK));
    ASSERT_TRUE(has_status(text::write_format(f.stream(), "File %s contains %d words\n", "notes.txt", 2), OK));
    ASSERT_TRUE(has_status(text::write_format(f.stream(), "\nError: %s!\n", err::text(err::ERR_FILE_NOT_FOUND)), OK));
    EXPECT_EQ(f.output,
        "Please enter name of file (max 80 chars):\n"
        "File notes.txt contains 2 words\n"
        "\nError: File not found!\n");
}

// ---------------------------------------------------------------------------
// The string writers: one stream::write of the measured bytes.

TEST(StringWriters, WriteTheMeasuredBytesOnce)
{
    struct Case {
        const char* name;
        const char* string;
        uint32_t max;  // 0xFFFFFFFF: write_string
        err::ErrorCode code;
        const char* want;
    };
    // The rows with a maximum cover it below the length, equal to it, without a terminator inside
    // it, and zero. As in the format language, a zero maximum is an error, while an empty string
    // is a success that makes no call.
    const Case cases[] = {
        { "whole_string", HELLO, 0xFFFFFFFFu, OK, "hello" },
        { "empty_string_no_call", EMPTY, 0xFFFFFFFFu, OK, "" },
        { "maximum_cuts", HELLO, 3, OK, "hel" },
        { "maximum_equal_to_length", HELLO, 5, OK, "hello" },
        { "no_terminator_within_maximum", UNTERMINATED, 3, OK, "abc" },
        { "zero_maximum_refused", HELLO, 0, err::ERR_ZERO_SIZE, "" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake::FakeStream f;
        // The largest 32-bit value selects the unbounded writer, so a row can't use it as a real
        // maximum.
        Status st = c.max == 0xFFFFFFFFu ? text::write_string(f.stream(), c.string)
                                         : text::write_string_max(f.stream(), c.string, c.max);
        // The measurement's end mark goes no further.
        EXPECT_TRUE(has_status(st, c.code));
        EXPECT_EQ(f.output, c.want);
        const uint32_t n = static_cast<uint32_t>(strlen(c.want));
        // An empty result must leave no trace at all: a write of zero bytes would show up as a
        // recorded call and fail the comparison.
        EXPECT_EQ(f.calls, n == 0 ? std::vector<Call> {} : writes({ n }));
    }
}

TEST(StringWriters, PassStreamFailuresOn)
{
    fake::FakeStream f;
    f.fail_write_at = 0;
    // A code that string measurement has no cause to produce, so seeing it returned shows that it
    // came from the stream.
    f.code = err::ERR_OUT_OF_MEMORY;
    EXPECT_TRUE(has_status(text::write_string(f.stream(), HELLO), err::ERR_OUT_OF_MEMORY));
    EXPECT_EQ(f.output, "");
    // Spoiled only now, because the check above needs an intact record to get as far as the
    // failing write.
    f.record.magic = 0;
    EXPECT_TRUE(has_status(text::write_string_max(f.stream(), HELLO, 2), err::ERR_INVALID_HANDLE));
}

}  // namespace
