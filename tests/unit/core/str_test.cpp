// The bounded string primitives. Every text is placed so that its last byte
// lies right before an inaccessible page: an operation that looks one byte
// past its maximum or past the NUL faults instead of passing.

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "runtime/core/str.h"
#include "support/checks.h"

using namespace std::string_literals;

namespace {

// Runs three bounded string functions over tables of cases, with each text copied so that it ends
// where an inaccessible page begins. One static mapping serves the three tests, and each placement
// overwrites the end of the same page, so a placed text holds only until the next one. A test
// loops over its table, presets the outputs to a marker value, makes the call, and compares status
// and outputs with the row.
class GuardedText {
public:
    GuardedText()
    {
        // mprotect works on whole pages, so the guard has to begin on a page boundary, and the
        // page size is asked for at run time.
        page_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        void* area = mmap(nullptr, 2 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        // A constructor cannot use a fatal test assertion, and without the guard page an overread
        // would pass unnoticed, so a failed setup ends the program.
        if (area == MAP_FAILED || mprotect(static_cast<char*>(area) + page_, page_, PROT_NONE) != 0)
            abort();
        area_ = static_cast<char*>(area);
    }
    ~GuardedText() { munmap(area_, 2 * page_); }

    // `bytes` exactly, NULs included, ending at the guard page; an empty
    // `bytes` gives the guard page's own address.
    const char* place(const std::string& bytes)
    {
        // With 4096-byte pages, the three bytes of "abc" start at offset 4093 and end at 4095, and
        // offset 4096 faults. A text must fit in one page, or it would start before the mapping.
        char* at = area_ + page_ - bytes.size();
        // Copied by size, because some texts hold a NUL in the middle and others have none at all.
        memcpy(at, bytes.data(), bytes.size());
        return at;
    }

private:
    size_t page_ = 0;
    char* area_ = nullptr;
};

GuardedText& guarded()
{
    static GuardedText text;
    return text;
}

constexpr uint32_t NO_LIMIT = str::NO_LIMIT;
// No row expects this value, so an output that was left alone can be told from one that was
// written as 0.
constexpr uint32_t UNTOUCHED = 0xDEADBEEF;

struct LenCase {
    const char* name;
    std::string bytes;
    uint32_t max;
    err::ErrorCode code;
    uint32_t want_length;
    // True when max ran out before a NUL was met: "abc" with max 3 gives 3 with the mark, while
    // "abc" and its NUL with max 4 gives 3 without it.
    bool want_end;
};

// The s suffix keeps every byte of a literal, so "ab\0cd\0"s holds six bytes. A row without a
// closing \0 has no terminator, and max alone keeps the call off the guard page.
const LenCase LEN_CASES[] = {
    { "empty_is_0", "\0"s, NO_LIMIT, OK, 0, false },
    { "max_equal_to_length_gives_max_with_end", "abc"s, 3, OK, 3, true },
    { "max_above_length_gives_length", "abc\0"s, 4, OK, 3, false },
    { "max_below_length_looks_at_max_bytes", "ab"s, 2, OK, 2, true },
    { "no_limit_stops_at_the_nul", "hello world\0"s, NO_LIMIT, OK, 11, false },
    { "first_nul_ends_it", "ab\0cd\0"s, NO_LIMIT, OK, 2, false },
    { "bytes_from_128_up_are_characters", "\x80\xff\0"s, NO_LIMIT, OK, 2, false },
    { "max_0_is_zero_size_and_reads_nothing", ""s, 0, err::ERR_ZERO_SIZE, 0, false },
};

TEST(StrLen, Cases)
{
    for (const LenCase& c : LEN_CASES) {
        SCOPED_TRACE(c.name);
        uint32_t length = UNTOUCHED;
        Status st = str::len(guarded().place(c.bytes), c.max, &length);
        ASSERT_TRUE(has_status(st, c.code, c.want_end));
        EXPECT_TRUE(has_status(str::len(guarded().place(c.bytes), c.max, nullptr), c.code, c.want_end))
            << "a null length output changes nothing";
        if (c.code == OK) {
            EXPECT_EQ(length, c.want_length);
        }
    }
}

struct FindCase {
    const char* name;
    std::string bytes;
    uint32_t max;
    char c;
    err::ErrorCode code;  // OK with want_index, NOT_FOUND, or the failure
    uint32_t want_index;
};

// The literal with \xe9 is split because a hex escape takes in all the hex digits that follow, and
// the b would become part of it.
const FindCase FIND_CASES[] = {
    { "first_occurrence", "abcabc\0"s, NO_LIMIT, 'c', OK, 2 },
    { "at_index_0", "abc\0"s, NO_LIMIT, 'a', OK, 0 },
    { "at_the_last_byte_allowed", "abc"s, 3, 'c', OK, 2 },
    { "byte_from_128_up",
        "a\xe9"
        "b\0"s,
        NO_LIMIT, '\xe9', OK, 1 },
    { "absent_is_not_found", "abcabc\0"s, NO_LIMIT, 'x', NOT_FOUND, 0 },
    { "beyond_max_is_not_found", "ab"s, 2, 'c', NOT_FOUND, 0 },
    { "empty_is_not_found", "\0"s, NO_LIMIT, 'a', NOT_FOUND, 0 },
    { "search_stops_at_the_nul", "ab\0"s, NO_LIMIT, 'c', NOT_FOUND, 0 },
    { "character_0_is_zero_value", "abc\0"s, NO_LIMIT, '\0', err::ERR_ZERO_VALUE, 0 },
    { "max_0_is_zero_size", ""s, 0, 'a', err::ERR_ZERO_SIZE, 0 },
    { "max_0_comes_before_character_0", ""s, 0, '\0', err::ERR_ZERO_SIZE, 0 },
};

TEST(StrFindChar, Cases)
{
    for (const FindCase& c : FIND_CASES) {
        SCOPED_TRACE(c.name);
        uint32_t index = UNTOUCHED;
        Status st = str::find_char(guarded().place(c.bytes), c.max, c.c, &index);
        ASSERT_TRUE(has_status(st, c.code));
        // Any outcome but OK, NOT_FOUND included, must leave the index as it was.
        EXPECT_EQ(index, c.code == OK ? c.want_index : UNTOUCHED);
    }
}

struct NumberCase {
    const char* name;
    std::string bytes;
    uint32_t max;
    uint32_t limit;
    err::ErrorCode code;
    uint32_t want_value;
    // Digits accepted before the stop, on failure too: "101" with limit 100 accepts 1 and 0, and
    // the next digit would make 101, so the count is 2.
    uint32_t want_count;
};

// The two overflow rows fail at different steps. 429496729 times 10 still fits in 32 bits and
// adding 6 does not, while 429496730 times 10 is already too large.
const NumberCase NUMBER_CASES[] = {
    { "zero", "0\0"s, NO_LIMIT, NO_LIMIT, OK, 0, 1 },
    { "leading_zeros_are_digits", "007\0"s, NO_LIMIT, NO_LIMIT, OK, 7, 3 },
    { "stops_at_a_non_digit", "12abc\0"s, NO_LIMIT, NO_LIMIT, OK, 12, 2 },
    { "largest_32_bit_value", "4294967295\0"s, NO_LIMIT, NO_LIMIT, OK, 0xFFFFFFFF, 10 },
    { "digits_up_to_max_only", "12"s, 2, NO_LIMIT, OK, 12, 2 },
    { "digits_filling_max_exactly", "4294967295"s, 10, NO_LIMIT, OK, 0xFFFFFFFF, 10 },
    { "sum_past_32_bits", "4294967296\0"s, NO_LIMIT, NO_LIMIT, err::ERR_OUT_OF_RANGE, 0, 9 },
    { "product_past_32_bits", "4294967300\0"s, NO_LIMIT, NO_LIMIT, err::ERR_OUT_OF_RANGE, 0, 9 },
    { "eleventh_digit_past_32_bits", "42949672950\0"s, NO_LIMIT, NO_LIMIT, err::ERR_OUT_OF_RANGE, 0, 10 },
    { "empty_is_not_decimal", "\0"s, NO_LIMIT, NO_LIMIT, err::ERR_NOT_DECIMAL, 0, 0 },
    { "letters_are_not_decimal", "abc\0"s, NO_LIMIT, NO_LIMIT, err::ERR_NOT_DECIMAL, 0, 0 },
    { "plus_sign_is_not_decimal", "+5\0"s, NO_LIMIT, NO_LIMIT, err::ERR_NOT_DECIMAL, 0, 0 },
    { "minus_sign_is_not_decimal", "-5\0"s, NO_LIMIT, NO_LIMIT, err::ERR_NOT_DECIMAL, 0, 0 },
    { "leading_space_is_not_decimal", " 5\0"s, NO_LIMIT, NO_LIMIT, err::ERR_NOT_DECIMAL, 0, 0 },
    { "max_0_is_zero_size_and_reads_nothing", ""s, 0, NO_LIMIT, err::ERR_ZERO_SIZE, 0, 0 },
    { "at_the_limit", "100\0"s, NO_LIMIT, 100, OK, 100, 3 },
    { "leading_zero_at_the_limit", "0100\0"s, NO_LIMIT, 100, OK, 100, 4 },
    { "past_the_limit", "101\0"s, NO_LIMIT, 100, err::ERR_OUT_OF_RANGE, 0, 2 },
    { "digit_past_the_limit", "1000\0"s, NO_LIMIT, 100, err::ERR_OUT_OF_RANGE, 0, 3 },
    { "first_digit_past_limit_0", "1\0"s, NO_LIMIT, 0, err::ERR_OUT_OF_RANGE, 0, 0 },
    { "zero_within_limit_0", "0\0"s, NO_LIMIT, 0, OK, 0, 1 },
};

TEST(StrToUint, Cases)
{
    for (const NumberCase& c : NUMBER_CASES) {
        SCOPED_TRACE(c.name);
        uint32_t count = UNTOUCHED;
        uint32_t value = UNTOUCHED;
        Status st = str::to_uint_limit(guarded().place(c.bytes), c.max, c.limit, &count, &value);
        // Checked before the fatal status assertion, which would otherwise leave the test without
        // showing a wrong count.
        EXPECT_EQ(count, c.want_count) << "the count output is written on every path";
        ASSERT_TRUE(has_status(st, c.code));
        if (c.code == OK) {
            EXPECT_EQ(value, c.want_value);
        }

        EXPECT_TRUE(has_status(str::to_uint_limit(guarded().place(c.bytes), c.max, c.limit, nullptr, &value), c.code))
            << "the count output is optional";
        // to_uint takes no limit, so only the rows without one can be compared with it.
        if (c.limit == NO_LIMIT) {
            uint32_t short_count = UNTOUCHED;
            uint32_t short_value = UNTOUCHED;
            Status short_form = str::to_uint(guarded().place(c.bytes), c.max, &short_count, &short_value);
            EXPECT_TRUE(has_status(short_form, c.code)) << "to_uint is to_uint_limit without a limit";
            EXPECT_EQ(short_count, c.want_count);
            if (c.code == OK) {
                EXPECT_EQ(short_value, c.want_value);
            }
        }
    }
}

}  // namespace
