#pragma once
// What every suite's tables and assertions share: the success sentinel of a
// code column, a status shown by its error name, the assertion on a whole
// status, and the names and printers of parameterised cases.

#include <gtest/gtest.h>
#include <stdint.h>

#include <ostream>
#include <string>

#include "runtime/core/err.h"

// The code column of a table: success in place of an error code. Never 0,
// which is ERR_ASSERTION; no table code and no caller's text lies at the
// address space's last byte.
constexpr err::ErrorCode OK = UINTPTR_MAX;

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

// Success with exactly the given end mark and no not-found mark, or failure
// with exactly `code`.
inline testing::AssertionResult has_status(Status st, err::ErrorCode code, bool end = false)
{
    const bool match = code == OK ? st.ok && st.end == end && !st.not_found : !st.ok && st.code == code;
    if (match)
        return testing::AssertionSuccess();
    const Status want = code == OK ? (end ? err::at_end() : err::success()) : err::fail(code);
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
