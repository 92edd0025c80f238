// err::text over its three ranges, and the one-line passing-on of TRY.

#include <gtest/gtest.h>

#include <string>

#include "runtime/core/err.h"
#include "support/checks.h"

namespace {

struct TextCase {
    err::ErrorCode code;
    const char* want;
};

// The texts as the system shows them, written out here independently of the table.
constexpr TextCase TABLE_TEXTS[] = {
    { err::ERR_ASSERTION, "Internal TOVARA assertion failed. This is bug in TOVARA. Please report" },
    { err::ERR_UNKNOWN, "Unknown error" },
    { err::ERR_NOT_INITIALIZED, "(internal) Module not initialized" },
    { err::ERR_OUT_OF_MEMORY, "Out of memory" },
    { err::ERR_HEAP_CORRUPT, "(internal) Heap corrupt" },
    { err::ERR_MEMORY_LEAK, "(internal) Memory leak discovered" },
    { err::ERR_INVALID_POINTER, "(internal) Invalid pointer" },
    { err::ERR_NOT_DECIMAL, "Awaiting decimal value" },
    { err::ERR_OUT_OF_RANGE, "Out of range" },
    { err::ERR_BAD_FORMAT, "(internal) Bad format string" },
    { err::ERR_ZERO_SIZE, "(internal) Zero size" },
    { err::ERR_ZERO_VALUE, "(internal) Zero value" },
    { err::ERR_BUFFER_TOO_SMALL, "(internal) Insufficent buffer space" },
    { err::ERR_INVALID_MODE, "(internal) Invalid mode" },
    { err::ERR_INVALID_HANDLE, "(internal) Invalid handle" },
    { err::ERR_NOT_WRITABLE, "(internal) Handle not writeable" },
    { err::ERR_NOT_READABLE, "(internal) Handle not readable" },
    { err::ERR_NO_BUFFER, "(internal) Handle doesn't have buffer associated" },
    { err::ERR_HANDLE_CORRUPT, "(internal) Handle is corrupt" },
    { err::ERR_END_OF_FILE, "End of file reached" },
    { err::ERR_FILE_NOT_FOUND, "File not found" },
    { err::ERR_CANT_OPEN, "Can't open file" },
};

// Facts the compiler knows: the table above has a row for every code, and the
// runtime's count of table codes is the stated 22.
static_assert(std::size(TABLE_TEXTS) == 22);
static_assert(err::ERROR_TEXT_COUNT == 22);

// err::set_out takes what a braced initialiser takes: a value that may lose
// bits on the way into the out-parameter needs a cast at the call site.
template <typename T, typename U>
constexpr bool sets_out = requires(T* out, U value)
{
    err::set_out(out, value);
};
static_assert(sets_out<uint32_t, uint32_t> && sets_out<uint32_t, uint8_t> && sets_out<bool, bool>);
static_assert(sets_out<const uint8_t*, uint8_t*> && sets_out<void*, uint8_t*>);
static_assert(!sets_out<uint32_t, int32_t>, "a signed count into an unsigned one");
static_assert(!sets_out<uint32_t, uint64_t>, "64 bits into 32");
static_assert(!sets_out<bool, uint32_t>, "a number into a flag");

TEST(ErrText, TableCodesInOrderWithTheirTexts)
{
    for (size_t i = 0; i < std::size(TABLE_TEXTS); ++i) {
        const TextCase& c = TABLE_TEXTS[i];
        SCOPED_TRACE(c.want);
        EXPECT_EQ(c.code, i) << "the codes are numbered 0 to 21 in table order";
        const char* got = err::text(c.code);
        ASSERT_NE(got, nullptr);
        EXPECT_EQ(std::string(got), c.want);
        EXPECT_EQ(err::text(c.code), got) << "a table text is static: the same address each time";
    }
}

TEST(ErrText, InvalidCodesGetTheComplaint)
{
    const std::string complaint = "(internal) Invalid error code passed to err.text!";
    for (err::ErrorCode code :
        { err::ErrorCode(22), err::ErrorCode(23), err::ErrorCode(1000), err::ErrorCode(4094), err::ErrorCode(4095) }) {
        SCOPED_TRACE(code);
        EXPECT_EQ(std::string(err::text(code)), complaint);
    }
}

TEST(ErrText, CustomCodeIsTheCallersOwnText)
{
    static const char own[] = "Disk on fire";
    const auto code = reinterpret_cast<err::ErrorCode>(own);
    ASSERT_GE(code, err::FIRST_CUSTOM_ERROR);
    EXPECT_EQ(err::text(code), own) << "the same address, not a copy";
    // The first custom value and the top of the address range are taken as
    // addresses too, without being looked at.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(err::text(err::FIRST_CUSTOM_ERROR)), err::FIRST_CUSTOM_ERROR);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(err::text(UINTPTR_MAX)), UINTPTR_MAX);
}

// TRY: a failure leaves at once with its code; a success, with or without a
// mark, goes on.
Status two_steps(Status first, int* reached)
{
    TRY(first);
    ++*reached;
    return err::success();
}

TEST(Try, PassesAFailureOnUnchangedAndGoesOnAfterASuccess)
{
    struct Case {
        const char* name;
        Status first;
        err::ErrorCode code;
        int want_reached;
    };
    const Case cases[] = {
        { "failure_returns_its_code", err::fail(err::ERR_CANT_OPEN), err::ERR_CANT_OPEN, 0 },
        { "custom_code_is_kept", err::fail(err::FIRST_CUSTOM_ERROR + 8), err::FIRST_CUSTOM_ERROR + 8, 0 },
        { "success_goes_on", err::success(), OK, 1 },
        { "end_mark_goes_on", err::at_end(), OK, 1 },
        { "not_found_goes_on", err::not_found(), OK, 1 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int reached = 0;
        EXPECT_TRUE(has_status(two_steps(c.first, &reached), c.code));
        EXPECT_EQ(reached, c.want_reached);
    }
}

}  // namespace
