// The floor of a run's start-up and shutdown: for a file that holds no byte,
// exactly the system calls that wordcount makes, in its order and with its
// sizes (the heap region taken from the break and given back, the prompt and
// the result line written byte by byte with each number and the name in one
// write, the name read one byte per call, the file opened, read once and
// closed, the terminal flush, and the error line when the flush is refused),
// and a touch of the heap page. No stream records, no heap structures, no
// formatted writer: whatever wordcount spends beyond this on an empty file is
// the runtime's own start-up and shutdown.

#include "runtime/core/kernel.h"
#include "runtime/core/start.h"

namespace {

constexpr uintptr_t HEAP_RESERVE = 16384;
constexpr uint32_t NAME_MAX_CHARS = 80;

constinit char name[NAME_MAX_CHARS + 1] = {};

void write_bytes(uint32_t descriptor, const char* bytes, uint32_t count)
{
    (void)kernel::write(descriptor, bytes, count);
}

// A literal part of a format: one write per byte.
void write_literal(uint32_t descriptor, const char* text)
{
    for (; *text != '\0'; ++text)
        write_bytes(descriptor, text, 1);
}

uint32_t length_of(const char* text)
{
    uint32_t n = 0;
    while (text[n] != '\0')
        ++n;
    return n;
}

}  // namespace

[[noreturn]] void program_main()
{
    const uintptr_t start = kernel::brk(0);
    (void)kernel::brk(start + HEAP_RESERVE);
    *reinterpret_cast<volatile uint32_t*>(start) = HEAP_RESERVE;

    write_literal(1, "Please enter name of file (max ");
    write_bytes(1, "80", 2);
    write_literal(1, " chars):\n");

    uint32_t length = 0;
    for (;;) {
        char c = 0;
        if (kernel::read(0, &c, 1) != 1 || c == '\n')
            break;
        if (length < NAME_MAX_CHARS)
            name[length++] = c;
    }
    const uint32_t descriptor = static_cast<uint32_t>(kernel::open(name, 0));
    uint8_t byte = 0;
    (void)kernel::read(descriptor, &byte, 1);
    (void)kernel::close(descriptor);

    write_literal(1, "File ");
    write_bytes(1, name, length_of(name));
    write_literal(1, " contains ");
    write_bytes(1, "0", 1);
    write_literal(1, " words\n");

    int32_t status = 0;
    if (kernel::is_error(kernel::ioctl(1, kernel::TERMINAL_TCFLSH, kernel::TERMINAL_TCIFLUSH))) {
        write_literal(2, "\nError: ");
        write_bytes(2, "Unknown error", 13);
        write_literal(2, "!\n");
        (void)kernel::ioctl(1, kernel::TERMINAL_TCFLSH, kernel::TERMINAL_TCIFLUSH);
        status = 1;
    }
    (void)kernel::brk(start);
    kernel::exit(status);
}
