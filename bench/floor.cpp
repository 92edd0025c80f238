// The floor: the least a program can do under wordcount's read discipline. It
// reads the file name from standard input and then the file with one read
// system call per byte, through the same system-call entry as the product,
// tells word bytes from delimiters with a 256-entry table and prints the
// count. No stream records, no heap, no status results: whatever wordcount
// spends beyond this program is the runtime's own cost.

#include "runtime/core/kernel.h"
#include "runtime/core/start.h"

namespace {

constexpr uint32_t NAME_MAX_CHARS = 80;

struct DelimiterTable {
    bool is_delimiter[256];
};

constexpr DelimiterTable make_table()
{
    DelimiterTable table = {};
    for (const char c : "\t\n\r :,.")
        table.is_delimiter[static_cast<uint8_t>(c)] = true;
    table.is_delimiter[0] = false;
    return table;
}

constinit const DelimiterTable TABLE = make_table();
constinit char name[NAME_MAX_CHARS + 1] = {};

long read_byte(uint32_t descriptor, uint8_t* byte) { return kernel::read(descriptor, byte, 1); }

void write_bytes(uint32_t descriptor, const char* bytes, uint32_t count)
{
    (void)kernel::write(descriptor, bytes, count);
}

[[noreturn]] void finish(int32_t status) { kernel::exit(status); }

}  // namespace

[[noreturn]] void program_main()
{
    uint32_t length = 0;
    for (;;) {
        uint8_t c = 0;
        if (read_byte(0, &c) != 1 || c == '\n' || c == '\r')
            break;
        if (length == NAME_MAX_CHARS)
            finish(1);
        name[length++] = static_cast<char>(c);
    }
    const long opened = kernel::open(name, 0);
    if (kernel::is_error(opened))
        finish(1);
    const uint32_t descriptor = static_cast<uint32_t>(opened);

    uint32_t words = 0;
    bool in_word = false;
    for (;;) {
        uint8_t c = 0;
        if (read_byte(descriptor, &c) != 1)
            break;
        const bool word_byte = !TABLE.is_delimiter[c];
        words += word_byte && !in_word;
        in_word = word_byte;
    }
    (void)kernel::close(descriptor);

    char text[12];
    uint32_t at = sizeof text;
    text[--at] = '\n';
    do {
        text[--at] = static_cast<char>('0' + words % 10);
        words /= 10;
    } while (words != 0);
    write_bytes(1, text + at, sizeof text - at);
    finish(0);
}
