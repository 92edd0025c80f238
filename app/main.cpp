// wordcount: asks for the name of a file, counts the words in it and prints the
// count. A word is a maximal run of bytes outside the delimiter set. Any
// failure ends the run with one error line on standard error and status 1.

#include "app/word_count.h"
#include "runtime/core/start.h"
#include "runtime/core/sys.h"
#include "runtime/mem/mem.h"
#include "runtime/stream/file.h"
#include "runtime/text/text.h"

namespace {

constexpr uint32_t NAME_MAX_CHARS = 80;

// Zero at start; the line reader leaves the name NUL-terminated in it.
constinit char name[NAME_MAX_CHARS + 1] = {};

// The dialogue and the count; the first failure ends it with its code.
Status run()
{
    TRY(mem::init());
    TRY(stream::init());
    TRY(text::write_format(&std_out, "Please enter name of file (max %d chars):\n", NAME_MAX_CHARS));
    // An end mark is no failure here: a name typed without a line end before
    // the input ends is used as it is.
    TRY(text::read_line(&std_in, name, sizeof name, nullptr));
    Stream* file = nullptr;
    TRY(file::open(name, &file));
    uint32_t words = 0;
    Status counted = app::count_words(file, &words);
    if (!counted.ok) {
        (void)stream::close(file);
        return counted;
    }
    TRY(stream::close(file));
    TRY(text::write_format(&std_out, "File %s contains %d words\n", name, words));
    TRY(stream::uninit());
    return mem::uninit();
}

}  // namespace

[[noreturn]] void program_main()
{
    Status st = run();
    if (st.ok)
        sys::exit(0);
    // The shutdowns run whatever was reached; what they report changes nothing.
    (void)text::write_format(&std_err, "\nError: %s!\n", err::text(st.code));
    (void)stream::uninit();
    (void)mem::uninit();
    sys::exit(1);
}
