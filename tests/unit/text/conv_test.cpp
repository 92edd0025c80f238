// Number-to-text conversion and the number writers.

#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "runtime/text/conv.h"
#include "runtime/text/text.h"
#include "support/checks.h"
#include "support/fake_stream.h"

namespace {

using ::PrintTo;

using conv::PAD_NONE;
using conv::PAD_SPACES;
using conv::PAD_ZEROS;
using conv::SIGN_MINUS;
using conv::SIGN_PLUS;
using conv::SIGN_SPACE;

// Drives the four number converters and the four stream writers from tables of cases, with a Kind
// in each row to say which function runs. convert and write_number turn that Kind into the call;
// values travel as uint32_t bit patterns and become int32_t only at the signed calls. Converted
// runs one conversion over a canary-filled buffer, and the parameterised tests then compare
// status, length, text and the bytes behind it. The writer tests use a fake stream instead and
// check both its output and its list of recorded calls, so that a refused argument can be shown to
// have reached no stream.
enum class Kind { uint_hex, uint_dec, int_hex, int_dec };

// One entry point for the four converters; the unsigned ones ignore `sign`.
Status convert(Kind kind, char* buffer, uint32_t size, uint32_t value, conv::PadMode pad, uint32_t width,
    conv::SignMode sign, uint32_t* out_length)
{
    switch (kind) {
    case Kind::uint_hex:
        return conv::uint_to_hex(buffer, size, value, pad, width, out_length);
    case Kind::uint_dec:
        return conv::uint_to_dec(buffer, size, value, pad, width, out_length);
    case Kind::int_hex:
        // The cast keeps the bits and changes their reading: 0xFFFFFFFB becomes -5 and 0x80000000
        // becomes -2147483648.
        return conv::int_to_hex(buffer, size, static_cast<int32_t>(value), pad, width, sign, out_length);
    case Kind::int_dec:
        return conv::int_to_dec(buffer, size, static_cast<int32_t>(value), pad, width, sign, out_length);
    }
    // Reached only by a value outside the four enumerators. No table row expects ERR_ASSERTION, so
    // such a value fails its test instead of passing unnoticed.
    return err::fail(err::ERR_ASSERTION);
}

// Counterpart of convert for streams: the same choice by kind, but without buffer, size or length,
// which the writers do not take. The sign is dropped for the two unsigned kinds, so a bad sign
// mode given with them has no effect.
Status write_number(Kind kind, Stream* stream, uint32_t value, conv::PadMode pad, uint32_t width, conv::SignMode sign)
{
    switch (kind) {
    case Kind::uint_hex:
        return text::write_uint_hex(stream, value, pad, width);
    case Kind::uint_dec:
        return text::write_uint_dec(stream, value, pad, width);
    case Kind::int_hex:
        return text::write_int_hex(stream, static_cast<int32_t>(value), pad, width, sign);
    case Kind::int_dec:
        return text::write_int_dec(stream, static_cast<int32_t>(value), pad, width, sign);
    }
    return err::fail(err::ERR_ASSERTION);
}

// The modes are types of their own: a pad mode where the sign mode belongs, or
// a bare number for either, does not compile.
template <typename Pad, typename Sign>
constexpr bool int_to_dec_takes = requires(char* buffer, Pad pad, Sign sign)
{
    // Only checked for being well formed, never run, so the null length pointer and the literal
    // size 16, value 5 and width 0 merely fill their places.
    conv::int_to_dec(buffer, 16, 5, pad, 0, sign, nullptr);
};
// Gives the two refusals below their meaning: if the call stopped compiling for another reason,
// such as a changed parameter list, they would still hold, but this one would fail.
static_assert(int_to_dec_takes<conv::PadMode, conv::SignMode>);
static_assert(!int_to_dec_takes<conv::SignMode, conv::PadMode>);
// The bare number stands in one place at a time with a correct mode in the other, so each half
// tests a single parameter.
static_assert(!int_to_dec_takes<uint32_t, conv::SignMode> && !int_to_dec_takes<conv::PadMode, uint32_t>);

// The first mode values past the named ones.
constexpr auto BAD_PAD = static_cast<conv::PadMode>(3);
constexpr auto BAD_SIGN = static_cast<conv::SignMode>(3);

// In enumerator order, so the number a trace prints is the index here: 2 is int_hex. A new kind
// has to be added by hand, or the loops over all kinds pass it by.
constexpr Kind ALL_KINDS[] = { Kind::uint_hex, Kind::uint_dec, Kind::int_hex, Kind::int_dec };
// Neither a digit, a sign, a padding character nor NUL, so no correct conversion can store it.
constexpr char CANARY = '#';

// One conversion into a buffer of canaries, so that every byte it stores shows,
// with a length that a missed store leaves at 999.
struct Converted {
    // Larger than the results need: the longest successful text in the tables has 12 characters,
    // which puts the terminator at index 12 and the canary to check at 13.
    char buffer[64];
    uint32_t length = 999;
    Status st;

    // The size passed on may be smaller than the array. A converter that overran it would then hit
    // a canary inside the array, where the test can see it, and not foreign memory.
    Converted(Kind kind, uint32_t size, uint32_t value, conv::PadMode pad, uint32_t width, conv::SignMode sign)
    {
        memset(buffer, CANARY, sizeof buffer);
        st = convert(kind, buffer, size, value, pad, width, sign, &length);
    }
};

// Lets a table row carry a negative number: u(-5) is 0xFFFFFFFB, which convert casts back to -5. A
// plain -5 in the braces would be a narrowing conversion and would not compile.
uint32_t u(int32_t v) { return static_cast<uint32_t>(v); }

// ---------------------------------------------------------------------------
// Successful conversions: the text, its length, the terminator, and nothing
// stored beyond it.

struct TextCase {
    const char* name;
    Kind kind;
    uint32_t value;
    conv::PadMode pad;
    // The least field width, not a limit: 123456 at width 3 stays whole. Zero padding counts
    // digits only, so -5 at width 4 becomes -0005, five characters. Space padding counts the sign
    // as well, so the same value becomes two spaces and -5. With PAD_NONE the width does not
    // change the text.
    uint32_t width;
    // Decides what stands before a value that is not negative: nothing, a plus or a space. A
    // negative value gets its minus in all three modes. Under space padding the space of
    // SIGN_SPACE is part of the field, so 5 at width 4 looks the same as with SIGN_MINUS.
    conv::SignMode sign;
    const char* want;
};

// Not constexpr, because u is an ordinary function. The most negative value has rows of its own
// since 2147483648 does not fit in int32_t, so negating it in the signed type would overflow. The
// zero rows catch a digit loop that ends at value 0 before it has stored a digit.
const TextCase TEXT_CASES[] = {
    { "negative_zeros_sign_outside_width", Kind::int_dec, u(-5), PAD_ZEROS, 4, SIGN_MINUS, "-0005" },
    { "negative_zeros_plus_mode", Kind::int_dec, u(-5), PAD_ZEROS, 4, SIGN_PLUS, "-0005" },
    { "negative_zeros_space_mode", Kind::int_dec, u(-5), PAD_ZEROS, 4, SIGN_SPACE, "-0005" },
    { "positive_zeros_space", Kind::int_dec, 5, PAD_ZEROS, 4, SIGN_SPACE, " 0005" },
    { "positive_zeros_plus", Kind::int_dec, 5, PAD_ZEROS, 4, SIGN_PLUS, "+0005" },
    { "positive_zeros_minus", Kind::int_dec, 5, PAD_ZEROS, 4, SIGN_MINUS, "0005" },
    { "negative_spaces_minus_mode", Kind::int_dec, u(-5), PAD_SPACES, 4, SIGN_MINUS, "  -5" },
    { "negative_spaces_plus_mode", Kind::int_dec, u(-5), PAD_SPACES, 4, SIGN_PLUS, "  -5" },
    { "negative_spaces_space_mode", Kind::int_dec, u(-5), PAD_SPACES, 4, SIGN_SPACE, "  -5" },
    { "positive_spaces_plus", Kind::int_dec, 5, PAD_SPACES, 4, SIGN_PLUS, "  +5" },
    { "positive_spaces_space", Kind::int_dec, 5, PAD_SPACES, 4, SIGN_SPACE, "   5" },
    { "positive_spaces_minus", Kind::int_dec, 5, PAD_SPACES, 4, SIGN_MINUS, "   5" },
    { "positive_none_space", Kind::int_dec, 5, PAD_NONE, 0, SIGN_SPACE, " 5" },
    { "positive_none_plus", Kind::int_dec, 5, PAD_NONE, 0, SIGN_PLUS, "+5" },
    { "positive_none_minus", Kind::int_dec, 5, PAD_NONE, 0, SIGN_MINUS, "5" },
    { "most_negative_minus_mode", Kind::int_dec, 0x80000000u, PAD_NONE, 0, SIGN_MINUS, "-2147483648" },
    { "most_negative_plus_mode", Kind::int_dec, 0x80000000u, PAD_NONE, 0, SIGN_PLUS, "-2147483648" },
    { "most_negative_space_mode", Kind::int_dec, 0x80000000u, PAD_NONE, 0, SIGN_SPACE, "-2147483648" },
    { "signed_hex_spaces", Kind::int_hex, u(-255), PAD_SPACES, 6, SIGN_MINUS, "   -FF" },
    { "signed_hex_most_negative", Kind::int_hex, 0x80000000u, PAD_NONE, 0, SIGN_MINUS, "-80000000" },
    { "signed_hex_most_positive_plus", Kind::int_hex, 0x7FFFFFFFu, PAD_NONE, 0, SIGN_PLUS, "+7FFFFFFF" },
    { "hex_all_ones_upper_case", Kind::uint_hex, 0xFFFFFFFFu, PAD_NONE, 0, SIGN_MINUS, "FFFFFFFF" },
    { "hex_every_digit", Kind::uint_hex, 0x1234ABCDu, PAD_NONE, 0, SIGN_MINUS, "1234ABCD" },
    { "hex_zero_zeros_8", Kind::uint_hex, 0, PAD_ZEROS, 8, SIGN_MINUS, "00000000" },
    { "dec_largest_spaces_12", Kind::uint_dec, 4294967295u, PAD_SPACES, 12, SIGN_MINUS, "  4294967295" },
    { "dec_largest_ten_digits", Kind::uint_dec, 4294967295u, PAD_NONE, 0, SIGN_MINUS, "4294967295" },
    { "zero_unsigned_decimal", Kind::uint_dec, 0, PAD_NONE, 0, SIGN_MINUS, "0" },
    { "zero_unsigned_hex", Kind::uint_hex, 0, PAD_NONE, 0, SIGN_MINUS, "0" },
    { "zero_signed_decimal", Kind::int_dec, 0, PAD_NONE, 0, SIGN_MINUS, "0" },
    { "zero_signed_hex", Kind::int_hex, 0, PAD_NONE, 0, SIGN_MINUS, "0" },
    { "width_below_digits_cuts_nothing", Kind::uint_dec, 123456, PAD_SPACES, 3, SIGN_MINUS, "123456" },
    { "width_below_digits_zeros", Kind::int_dec, u(-123456), PAD_ZEROS, 2, SIGN_MINUS, "-123456" },
    { "width_with_pad_none_ignored", Kind::uint_dec, 7, PAD_NONE, 10, SIGN_MINUS, "7" },
    { "signed_width_with_pad_none_ignored", Kind::int_dec, 7, PAD_NONE, 10, SIGN_PLUS, "+7" },
    { "width_equal_to_text", Kind::int_dec, u(-42), PAD_SPACES, 3, SIGN_MINUS, "-42" },
};

class ConvertText : public testing::TestWithParam<TextCase> { };

TEST_P(ConvertText, StoresText)
{
    const TextCase& c = GetParam();
    // Offers the whole array, so that no row can fail for lack of room; tight sizes have their own
    // table.
    const Converted got(c.kind, sizeof Converted::buffer, c.value, c.pad, c.width, c.sign);
    // Stops at an unexpected status, because the checks below use the length as an index and it
    // means something only after a success.
    ASSERT_TRUE(has_status(got.st, OK));
    EXPECT_EQ(got.length, strlen(c.want));
    // Built from the reported length, not up to the first NUL, so the text is compared without
    // relying on the terminator, which has its own check.
    EXPECT_EQ(std::string(got.buffer, got.length), c.want);
    EXPECT_EQ(got.buffer[got.length], '\0');
    // The converter was told it had 64 bytes, so this also catches one that clears or pads the
    // unused remainder.
    EXPECT_EQ(got.buffer[got.length + 1], CANARY);
}

INSTANTIATE_TEST_SUITE_P(Table, ConvertText, testing::ValuesIn(TEXT_CASES), CaseName());

// ---------------------------------------------------------------------------
// Buffer sizes: the text and its terminator must fit; a text that does not
// leaves the characters that did, in layout order, and nothing past size.

struct SizeCase {
    const char* name;
    Kind kind;
    uint32_t value;
    conv::PadMode pad;
    uint32_t width;
    conv::SignMode sign;
    // At most 16 in the table, which keeps buffer[size] inside the 64-byte array for the guard
    // check.
    uint32_t size;
    err::ErrorCode code;
    // In the failing rows this is exactly size characters long. No byte is held back for the
    // terminator: 123 into size 3 stores all three digits and still fails.
    const char* stored;  // the bytes the buffer holds afterwards
};

// A fit needs every character plus one: -5 with zeros at width 4 takes a sign, four digits and a
// NUL, so size 6 succeeds and 5 fails. The largest widths guard the arithmetic: 0xFFFFFFFF plus
// one for a sign or terminator wraps to 0 in 32 bits, and a size check based on that sum would let
// the text through.
const SizeCase SIZE_CASES[] = {
    { "exact_fit_with_terminator", Kind::uint_dec, 123, PAD_NONE, 0, SIGN_MINUS, 4, OK, "123" },
    { "no_room_for_terminator", Kind::uint_dec, 123, PAD_NONE, 0, SIGN_MINUS, 3, err::ERR_BUFFER_TOO_SMALL, "123" },
    { "digits_cut_short", Kind::uint_dec, 123, PAD_NONE, 0, SIGN_MINUS, 2, err::ERR_BUFFER_TOO_SMALL, "12" },
    { "size_one_holds_only_terminator_room", Kind::uint_hex, 0, PAD_NONE, 0, SIGN_MINUS, 1, err::ERR_BUFFER_TOO_SMALL,
        "0" },
    { "padding_fills_buffer_first", Kind::uint_dec, 5, PAD_SPACES, 10, SIGN_MINUS, 4, err::ERR_BUFFER_TOO_SMALL,
        "    " },
    { "sign_then_zeros_then_digits", Kind::int_dec, u(-5), PAD_ZEROS, 4, SIGN_MINUS, 5, err::ERR_BUFFER_TOO_SMALL,
        "-0005" },
    { "signed_exact_fit", Kind::int_dec, u(-5), PAD_ZEROS, 4, SIGN_MINUS, 6, OK, "-0005" },
    { "largest_width_zeros_and_sign", Kind::int_hex, 1, PAD_ZEROS, 0xFFFFFFFFu, SIGN_PLUS, 16,
        err::ERR_BUFFER_TOO_SMALL, "+000000000000000" },
    { "largest_width_spaces", Kind::uint_dec, 1, PAD_SPACES, 0xFFFFFFFFu, SIGN_MINUS, 16, err::ERR_BUFFER_TOO_SMALL,
        "                " },
};

class ConvertSize : public testing::TestWithParam<SizeCase> { };

TEST_P(ConvertSize, KeepsWhatFits)
{
    const SizeCase& c = GetParam();
    const Converted got(c.kind, c.size, c.value, c.pad, c.width, c.sign);
    const uint32_t stored = static_cast<uint32_t>(strlen(c.stored));
    // Comes before the status assertion, so a wrong status does not hide what the buffer held.
    EXPECT_EQ(std::string(got.buffer, stored), c.stored);
    ASSERT_TRUE(has_status(got.st, c.code));
    if (c.code == OK) {
        EXPECT_EQ(got.length, stored);
        EXPECT_EQ(got.buffer[stored], '\0');
        EXPECT_EQ(got.buffer[stored + 1], CANARY);
    } else {
        // On this failure the length is the number of characters stored, not the number needed:
        // 123 into size 2 reports 2.
        EXPECT_EQ(got.length, c.size);
        EXPECT_EQ(got.buffer[c.size], CANARY) << "nothing is stored at or past size";
    }
}

INSTANTIATE_TEST_SUITE_P(Table, ConvertSize, testing::ValuesIn(SIZE_CASES), CaseName());

// ---------------------------------------------------------------------------
// Refused arguments: tested in the order size, padding mode, sign mode; the
// length becomes 0 and the buffer is not touched.

struct RefusalCase {
    const char* name;
    uint32_t size;
    conv::PadMode pad;
    conv::SignMode sign;  // only the signed converters look at it
    // Kept apart from the signed code because a bad sign mode alone is no error here: the
    // sign_mode_3 row expects OK from the unsigned converters and ERR_INVALID_MODE from the signed
    // ones.
    err::ErrorCode unsigned_code;
    err::ErrorCode signed_code;
};

// The row with size 0 and both modes bad shows that the size is tested first. The huge padding
// mode is -1 when read as signed, which a check against the upper bound alone would accept.
constexpr RefusalCase REFUSAL_CASES[] = {
    { "zero_size", 0, PAD_NONE, SIGN_MINUS, err::ERR_ZERO_SIZE, err::ERR_ZERO_SIZE },
    { "zero_size_before_bad_modes", 0, BAD_PAD, BAD_SIGN, err::ERR_ZERO_SIZE, err::ERR_ZERO_SIZE },
    { "pad_mode_3", 16, BAD_PAD, SIGN_MINUS, err::ERR_INVALID_MODE, err::ERR_INVALID_MODE },
    { "pad_mode_huge", 16, static_cast<conv::PadMode>(0xFFFFFFFFu), SIGN_MINUS, err::ERR_INVALID_MODE,
        err::ERR_INVALID_MODE },
    { "sign_mode_3", 16, PAD_ZEROS, BAD_SIGN, OK, err::ERR_INVALID_MODE },
    { "both_modes_bad", 16, static_cast<conv::PadMode>(7), static_cast<conv::SignMode>(7), err::ERR_INVALID_MODE,
        err::ERR_INVALID_MODE },
};

class ConvertRefusal : public testing::TestWithParam<RefusalCase> { };

TEST_P(ConvertRefusal, RefusesBeforeStoring)
{
    const RefusalCase& c = GetParam();
    for (Kind kind : ALL_KINDS) {
        SCOPED_TRACE(static_cast<int>(kind));
        const bool is_signed = kind == Kind::int_hex || kind == Kind::int_dec;
        const err::ErrorCode want = is_signed ? c.signed_code : c.unsigned_code;
        // 42 at width 4 fits easily in 16 bytes, so a refusal can come only from the arguments of
        // the row.
        const Converted got(kind, c.size, 42, c.pad, 4, c.sign);
        ASSERT_TRUE(has_status(got.st, want));
        // A conversion that succeeds has stored text and a length, so the untouched checks do not
        // apply to it.
        if (want == OK)
            continue;
        EXPECT_EQ(got.length, 0u);
        // Looks at all 64 bytes, not just the first size of them, and stops at the first one
        // changed.
        for (char b : got.buffer)
            ASSERT_EQ(b, CANARY);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, ConvertRefusal, testing::ValuesIn(REFUSAL_CASES), CaseName());

TEST(Convert, NullOutLengthOnEveryPath)
{
    // Success, zero size, bad mode and a short buffer all store a length when given a pointer, so
    // each of these paths needs its own null test.
    for (Kind kind : ALL_KINDS) {
        SCOPED_TRACE(static_cast<int>(kind));
        char buffer[16];
        EXPECT_TRUE(has_status(convert(kind, buffer, sizeof buffer, 77, PAD_SPACES, 5, SIGN_PLUS, nullptr), OK));
        EXPECT_TRUE(has_status(convert(kind, buffer, 0, 77, PAD_NONE, 0, SIGN_MINUS, nullptr), err::ERR_ZERO_SIZE));
        EXPECT_TRUE(has_status(
            convert(kind, buffer, sizeof buffer, 77, BAD_PAD, 0, SIGN_MINUS, nullptr), err::ERR_INVALID_MODE));
        // The field of five characters needs six bytes, so size 2 runs short for all four kinds.
        EXPECT_TRUE(
            has_status(convert(kind, buffer, 2, 77, PAD_SPACES, 5, SIGN_MINUS, nullptr), err::ERR_BUFFER_TOO_SMALL));
    }
}

// ---------------------------------------------------------------------------
// Number writers: the width limit, the order of the checks, and one
// stream::write of exactly the converted characters.

std::vector<fake::Call> one_write(uint32_t count) { return { { fake::Op::write, count } }; }

struct WidthCase {
    const char* name;
    Kind kind;
    uint32_t width;
    conv::PadMode pad;
    err::ErrorCode code;  // OK: a field of `width` characters is written
};

// The limits put the whole text into 4096 bytes: 4095 characters and a NUL for unsigned kinds,
// 4094 characters, a sign and a NUL for signed ones. The place for the sign counts even when none
// is shown, as with the value 1 under SIGN_MINUS. In 32 bits 0xFFFFFFFF + 1 and 0xFFFFFFFE + 2
// both give 0, so the limit has to be tested before anything is added to the width.
constexpr WidthCase WIDTH_CASES[] = {
    { "unsigned_dec_4095_fills_4096_buffer", Kind::uint_dec, 4095, PAD_SPACES, OK },
    { "unsigned_dec_4096_refused", Kind::uint_dec, 4096, PAD_SPACES, err::ERR_OUT_OF_RANGE },
    { "unsigned_hex_4095", Kind::uint_hex, 4095, PAD_ZEROS, OK },
    { "unsigned_hex_4096_refused", Kind::uint_hex, 4096, PAD_ZEROS, err::ERR_OUT_OF_RANGE },
    { "signed_dec_4094", Kind::int_dec, 4094, PAD_SPACES, OK },
    { "signed_dec_4095_refused", Kind::int_dec, 4095, PAD_SPACES, err::ERR_OUT_OF_RANGE },
    { "signed_hex_4094", Kind::int_hex, 4094, PAD_SPACES, OK },
    { "signed_hex_4095_refused", Kind::int_hex, 4095, PAD_SPACES, err::ERR_OUT_OF_RANGE },
    { "largest_width_unsigned_dec", Kind::uint_dec, 0xFFFFFFFFu, PAD_SPACES, err::ERR_OUT_OF_RANGE },
    { "largest_width_unsigned_hex", Kind::uint_hex, 0xFFFFFFFFu, PAD_SPACES, err::ERR_OUT_OF_RANGE },
    { "largest_width_signed_dec", Kind::int_dec, 0xFFFFFFFFu, PAD_SPACES, err::ERR_OUT_OF_RANGE },
    { "largest_width_signed_hex", Kind::int_hex, 0xFFFFFFFFu, PAD_SPACES, err::ERR_OUT_OF_RANGE },
    // Widths whose buffer size would wrap past 32 bits.
    { "wrapping_width_unsigned", Kind::uint_dec, 0xFFFFFFFFu, PAD_NONE, err::ERR_OUT_OF_RANGE },
    { "wrapping_width_signed", Kind::int_dec, 0xFFFFFFFEu, PAD_NONE, err::ERR_OUT_OF_RANGE },
    // The width counts towards the limit whatever the padding mode.
    { "pad_none_width_counts", Kind::uint_dec, 4096, PAD_NONE, err::ERR_OUT_OF_RANGE },
    { "width_limit_before_pad_mode", Kind::int_dec, 5000, BAD_PAD, err::ERR_OUT_OF_RANGE },
};

class WriterWidth : public testing::TestWithParam<WidthCase> { };

TEST_P(WriterWidth, LimitsTheField)
{
    const WidthCase& c = GetParam();
    fake::FakeStream f;
    ASSERT_TRUE(has_status(write_number(c.kind, f.stream(), 1, c.pad, c.width, SIGN_MINUS), c.code));
    if (c.code != OK) {
        EXPECT_TRUE(f.calls.empty());
        return;
    }
    // Rows that succeed use only spaces or zeros, so two choices are enough.
    const char pad = c.pad == PAD_ZEROS ? '0' : ' ';
    // The value 1 is a single digit in both bases, which leaves width - 1 padding characters
    // before it.
    EXPECT_EQ(f.output, std::string(c.width - 1, pad) + "1");
    // Even 4095 characters must go out in one write, with padding and digits together.
    EXPECT_EQ(f.calls, one_write(c.width));
}

INSTANTIATE_TEST_SUITE_P(Table, WriterWidth, testing::ValuesIn(WIDTH_CASES), CaseName());

TEST(Writer, WritesTheConvertedTextOnly)
{
    const TextCase cases[] = {
        { "uint_dec_plain", Kind::uint_dec, 80, PAD_NONE, 0, SIGN_MINUS, "80" },
        { "uint_hex_zeros", Kind::uint_hex, 255, PAD_ZEROS, 8, SIGN_MINUS, "000000FF" },
        { "int_dec_zeros_negative", Kind::int_dec, u(-5), PAD_ZEROS, 5, SIGN_SPACE, "-00005" },
        { "int_hex_spaces", Kind::int_hex, 255, PAD_SPACES, 5, SIGN_SPACE, "   FF" },
        { "int_dec_most_negative", Kind::int_dec, 0x80000000u, PAD_NONE, 0, SIGN_SPACE, "-2147483648" },
        // A width beyond the smallest buffer, whatever its rounding.
        { "zeros_beyond_smallest_buffer", Kind::int_dec, u(-1), PAD_ZEROS, 15, SIGN_PLUS, "-000000000000001" },
        { "spaces_beyond_smallest_buffer", Kind::uint_dec, 4294967295u, PAD_SPACES, 17, SIGN_MINUS,
            "       4294967295" },
    };
    for (const TextCase& c : cases) {
        SCOPED_TRACE(c.name);
        fake::FakeStream f;
        Status st = write_number(c.kind, f.stream(), c.value, c.pad, c.width, c.sign);
        ASSERT_TRUE(has_status(st, OK));
        EXPECT_EQ(f.output, c.want);
        // strlen leaves out the NUL, so a writer that sent the terminator along would show a count
        // one too high.
        EXPECT_EQ(f.calls, one_write(static_cast<uint32_t>(strlen(c.want))));
    }
}

TEST(Writer, BadModeWritesNothing)
{
    for (Kind kind : ALL_KINDS) {
        SCOPED_TRACE(static_cast<int>(kind));
        fake::FakeStream f;
        // Width 4 is far below the limit, so the padding mode is the only thing left to refuse.
        EXPECT_TRUE(has_status(write_number(kind, f.stream(), 1, BAD_PAD, 4, SIGN_MINUS), err::ERR_INVALID_MODE));
        EXPECT_TRUE(f.calls.empty());
    }
    // Only the signed kinds: write_number passes no sign to the unsigned writers, and their calls
    // would succeed.
    for (Kind kind : { Kind::int_hex, Kind::int_dec }) {
        fake::FakeStream f;
        EXPECT_TRUE(has_status(write_number(kind, f.stream(), 1, PAD_NONE, 0, BAD_SIGN), err::ERR_INVALID_MODE));
        EXPECT_TRUE(f.calls.empty());
    }
}

TEST(Writer, PassesStreamFailuresOn)
{
    for (Kind kind : ALL_KINDS) {
        SCOPED_TRACE(static_cast<int>(kind));
        fake::FakeStream f;
        // Counted from 0, so the very first write fails.
        f.fail_write_at = 0;
        f.code = err::ERR_NOT_WRITABLE;
        EXPECT_TRUE(has_status(write_number(kind, f.stream(), 9, PAD_NONE, 0, SIGN_MINUS), err::ERR_NOT_WRITABLE));
        // The failed call is recorded too, and there is just one: the writer does not try again.
        EXPECT_EQ(f.calls, one_write(1));
        EXPECT_EQ(f.output, "");

        // Without its magic the record no longer counts as a stream. The expected code changes
        // although f.code still holds ERR_NOT_WRITABLE, so the refusal does not come from the
        // fake's write.
        f.record.magic = 0;
        EXPECT_TRUE(has_status(write_number(kind, f.stream(), 9, PAD_NONE, 0, SIGN_MINUS), err::ERR_INVALID_HANDLE));
    }
}

}  // namespace
