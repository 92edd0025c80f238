#pragma once
// Status results and error codes shared by every operation of the runtime.

#include <stddef.h>
#include <stdint.h>

namespace err {

// An error code is as wide as an address: 0..21 index the table below,
// 22..4095 are invalid, and from FIRST_CUSTOM_ERROR up the code is the address
// of a NUL-terminated message that the caller owns.
using ErrorCode = uintptr_t;

enum : ErrorCode {
#define E(name, text) name,
#include "err_codes.h"
#undef E
    ERROR_TEXT_COUNT
};

constexpr ErrorCode FIRST_CUSTOM_ERROR = 4096;

static_assert(ERROR_TEXT_COUNT == 22, "the error table has 22 codes");

// The outcome of an operation. The operation's value travels in an
// out-parameter, last in its argument list, and is defined on success (also
// together with the end mark); such a parameter may be null when the caller
// has no use for the value.
struct [[nodiscard]] Status {
    bool ok;         // false: `code` says why
    bool end;        // success that met the end of its data
    bool not_found;  // success without a match (str::find_char only)
    ErrorCode code;  // meaningful only when !ok
};

constexpr Status success() { return { true, false, false, 0 }; }
constexpr Status at_end() { return { true, true, false, 0 }; }
constexpr Status not_found() { return { true, false, true, 0 }; }
constexpr Status fail(ErrorCode code) { return { false, false, false, code }; }

// Value out-parameters may be null when the caller has no use for the value.
// The value converts as a braced initialiser does: a conversion that may
// lose bits (a signed count into an unsigned one, 64 bits into 32) does not
// compile unless the call site casts.
template <typename T, typename U>
requires requires(U value) { T { value }; }
constexpr void set_out(T* out, U value)
{
    if (out != nullptr)
        *out = T { value };
}

// Any code has a text: table texts and the complaint about invalid codes are
// static; a custom code is returned as it is.
const char* text(ErrorCode code);

}  // namespace err

using err::Status;

// Passes a failure on, with its code unchanged, in one line.
#define TRY(expression)                           \
    do {                                          \
        ::err::Status try_status_ = (expression); \
        if (!try_status_.ok) [[unlikely]]         \
            return try_status_;                   \
    } while (0)
