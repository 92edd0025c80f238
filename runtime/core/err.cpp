/*
 * Maps any error code to its message text.
 */
#include "err.h"

namespace err {

// Expands the same list as the enum in err.h, so each code indexes its own text.
static constexpr const char* TEXTS[ERROR_TEXT_COUNT] = {
#define E(name, text) text,
#include "err_codes.h"
#undef E
};

static constexpr const char INVALID_CODE_TEXT[] = "(internal) Invalid error code passed to err.text!";

const char* text(ErrorCode code)
{
    if (code < ERROR_TEXT_COUNT)
        return TEXTS[code];
    if (code < FIRST_CUSTOM_ERROR)
        return INVALID_CODE_TEXT;
    return reinterpret_cast<const char*>(code);
}

}  // namespace err
