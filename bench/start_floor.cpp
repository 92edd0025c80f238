// The floor of a run's start-up and shutdown: for a file that holds no byte,
// exactly the system calls that wordcount makes, in its order and with its
// sizes (the heap region taken from the break and given back, the prompt and
// the result line written byte by byte with each number and the name in one
// write, the name read one byte per call, the file opened, read once and
// closed, the terminal flush, and the error line when the flush is refused),
// and a touch of the heap page. No stream records, no heap structures, no
// formatted writer: whatever wordcount spends beyond this on an empty file is
// the runtime's own start-up and shutdown.

#include "runtime/core/arch.h"
#include "runtime/core/start.h"

namespace {

constexpr long HEAP_RESERVE = 16384;
constexpr long TCFLSH = 0x540B;
constexpr uint32_t NAME_MAX_CHARS = 80;

constinit char name[NAME_MAX_CHARS + 1] = {};

void write_bytes(long descriptor, const char* bytes, uint32_t count)
{
    (void)arch::syscall3(arch::NR_WRITE, descriptor, reinterpret_cast<long>(bytes), static_cast<long>(count));
}

// A literal part of a format: one write per byte.
void write_literal(long descriptor, const char* text)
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
    const long start = arch::syscall1(arch::NR_BRK, 0);
    (void)arch::syscall1(arch::NR_BRK, start + HEAP_RESERVE);
    *reinterpret_cast<volatile uint32_t*>(start) = HEAP_RESERVE;

    write_literal(1, "Please enter name of file (max ");
    write_bytes(1, "80", 2);
    write_literal(1, " chars):\n");

    uint32_t length = 0;
    for (;;) {
        char c = 0;
        if (arch::syscall3(arch::NR_READ, 0, reinterpret_cast<long>(&c), 1) != 1 || c == '\n')
            break;
        if (length < NAME_MAX_CHARS)
            name[length++] = c;
    }
    const long descriptor = arch::syscall3(arch::NR_OPEN, reinterpret_cast<long>(name), 0, 0);
    uint8_t byte = 0;
    (void)arch::syscall3(arch::NR_READ, descriptor, reinterpret_cast<long>(&byte), 1);
    (void)arch::syscall1(arch::NR_CLOSE, descriptor);

    write_literal(1, "File ");
    write_bytes(1, name, length_of(name));
    write_literal(1, " contains ");
    write_bytes(1, "0", 1);
    write_literal(1, " words\n");

    long status = 0;
    if (arch::is_error(arch::syscall3(arch::NR_IOCTL, 1, TCFLSH, 0))) {
        write_literal(2, "\nError: ");
        write_bytes(2, "Unknown error", 13);
        write_literal(2, "!\n");
        (void)arch::syscall3(arch::NR_IOCTL, 1, TCFLSH, 0);
        status = 1;
    }
    (void)arch::syscall1(arch::NR_BRK, start);
    for (;;)
        (void)arch::syscall1(arch::NR_EXIT, status);
}
