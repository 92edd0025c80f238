#pragma once
// What every suite's tables and assertions share: the success sentinel of a
// code column, a status shown by its error name, the assertion on a whole
// status, and the names and printers of parameterised cases.

#include <gtest/gtest.h>
#include <stdint.h>

#include <ostream>
#include <string>

#include "runtime/core/err.h"

// The code column of a table: success in place of an error code, and success
// with the not-found mark of str::find_char. Neither is a table code, nor an
// address that a caller's text can have: they are the address space's last
// two bytes.
constexpr err::ErrorCode OK = UINTPTR_MAX;
constexpr err::ErrorCode NOT_FOUND = UINTPTR_MAX - 1;

// A code by its name in err_codes.h, so that a failure reads as the code a
// table names rather than as a text that several codes could share.
inline std::string error_name(err::ErrorCode code)
{
    static constexpr const char* NAMES[err::ERROR_TEXT_COUNT] = {
#define E(name, text) #name,
#include "runtime/core/err_codes.h"
#undef E
    };
    if (code < err::ERROR_TEXT_COUNT)
        return NAMES[code];
    if (code < err::FIRST_CUSTOM_ERROR)
        return "invalid code " + std::to_string(code);
    return std::string("custom text \"") + err::text(code) + "\"";
}

inline std::string describe(Status st)
{
    if (!st.ok)
        return "fails with " + error_name(st.code);
    return st.end ? "succeeds with the end mark" : st.not_found ? "succeeds with the not-found mark" : "succeeds";
}

// The status a code column names: OK (with the end mark when `end`),
// NOT_FOUND, or a failure with that code.
inline Status expected_status(err::ErrorCode code, bool end = false)
{
    if (code == OK)
        return end ? err::at_end() : err::success();
    return code == NOT_FOUND ? err::not_found() : err::fail(code);
}

// Exactly the status the code column names: a success with exactly its marks,
// or a failure with exactly its code.
inline testing::AssertionResult has_status(Status st, err::ErrorCode code, bool end = false)
{
    const Status want = expected_status(code, end);
    const bool match =
        st.ok == want.ok && (st.ok ? st.end == want.end && st.not_found == want.not_found : st.code == want.code);
    if (match)
        return testing::AssertionSuccess();
    return testing::AssertionFailure() << "got: " << describe(st) << "; want: " << describe(want);
}

// Names the instances of a parameterised suite after the `name` field of
// their case, so a failure names the behaviour it pins.
struct CaseName {
    template <typename Case>
    std::string operator()(const testing::TestParamInfo<Case>& info) const
    {
        return info.param.name;
    }
};

// A case prints as its name rather than as its raw bytes. GoogleTest finds a
// printer beside the case's type, so a file whose cases live in a namespace
// of their own brings this one there with `using ::PrintTo;`.
template <typename Case>
requires requires(const Case& c) { c.name; }
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }
