// The floor: the least a one-byte-read word counter can do under wordcount's
// read discipline. It reads the file name from standard input and then the
// file with one read system call per byte, through the same system-call entry
// as the product, into one static byte; a 256-entry table gives 1 for a word
// byte and 0 for a delimiter, and the loop only adds up the changes between
// neighbouring bytes (a word is every second change, counting from a
// delimiter). No stream records, no heap, no status results: whatever
// wordcount spends beyond this program is the runtime's own cost.

#include "runtime/core/kernel.h"
#include "runtime/core/start.h"

namespace {

constexpr uint32_t NAME_MAX_CHARS = 80;

struct WordTable {
    uint8_t is_word[256];
};

constexpr WordTable make_table()
{
    WordTable table = {};
    for (uint32_t c = 0; c < 256; ++c)
        table.is_word[c] = 1;
    for (const char c : "\t\n\r :,.")
        table.is_word[static_cast<uint8_t>(c)] = 0;
    return table;
}

constinit const WordTable TABLE = make_table();
constinit char name[NAME_MAX_CHARS + 1] = {};
constinit uint8_t byte = 0;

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
        if (kernel::read(0, &byte, 1) != 1 || byte == '\n' || byte == '\r')
            break;
        if (length == NAME_MAX_CHARS)
            finish(1);
        name[length++] = static_cast<char>(byte);
    }
    const long opened = kernel::open(name, 0);
    if (kernel::is_error(opened))
        finish(1);
    const uint32_t descriptor = static_cast<uint32_t>(opened);

    uint32_t changes = 0;
    uint32_t previous = 0;
    while (kernel::read(descriptor, &byte, 1) == 1) {
        const uint32_t current = TABLE.is_word[byte];
        changes += current ^ previous;
        previous = current;
    }
    (void)kernel::close(descriptor);
    uint32_t words = (changes + 1) / 2;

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
