// A freestanding test program for the kernel interface and the process start,
// built exactly like the product. Its first argument picks one self-check; the
// check reports through a fixed line written with a raw write and through the
// exit status: 0 when every step holds, 1 at the first that does not, with the
// step's name on standard error.
//
//   probe_sys start one "two words" 3   the initial stack: arguments, auxiliary vector, alignment
//   probe_sys break                     reserve, resize and release on the live break
//   probe_sys refused                   every growth of the break refused (a data limit of two pages)
//   probe_sys file                      open, read and close, run in a folder holding probe_sys.txt
//   probe_sys exit N                    ends with status N, and nothing else
//   probe_sys call open r|w|rw [PATH]   one call of the kernel interface in a situation that
//   probe_sys call read FD|PATH         the caller staged (no PATH: a bad address; read PATH
//   probe_sys call close FD             opens it first), its outcome as "probe_sys: <text>"

#include "runtime/core/sys.h"
#include "runtime/core/err.h"
#include "runtime/core/kernel.h"
#include "runtime/core/start.h"
#include "runtime/core/str.h"
#include "runtime/mem/mem.h"

extern "C" void _start();

namespace {

// The fixture that the file check reads; tests.cmake writes the same bytes.
constexpr char FIXTURE_NAME[] = "probe_sys.txt";
constexpr char FIXTURE_TEXT[] = "one two\n";
constexpr uint32_t FIXTURE_SIZE = sizeof(FIXTURE_TEXT) - 1;

// Auxiliary vector keys.
constexpr uintptr_t AT_NULL = 0;
constexpr uintptr_t AT_PAGESZ = 6;
constexpr uintptr_t AT_ENTRY = 9;
constexpr uintptr_t AT_SYSINFO = 32;

// An address far below the data segment: the kernel never moves the break there.
void* const BELOW_DATA = reinterpret_cast<void*>(static_cast<uintptr_t>(0x1000));

void write_text(uint32_t descriptor, const char* text)
{
    uint32_t length = 0;
    (void)str::len(text, str::NO_LIMIT, &length);
    (void)kernel::write(descriptor, text, length);
}

[[noreturn]] void fail(const char* step)
{
    write_text(2, "probe_sys: FAIL ");
    write_text(2, step);
    write_text(2, "\n");
    sys::exit(1);
}

[[noreturn]] void pass()
{
    write_text(1, "probe_sys: ok\n");
    sys::exit(0);
}

void check(bool holds, const char* step)
{
    if (!holds)
        fail(step);
}

void check_ok(Status status, bool end, const char* step)
{
    check(status.ok && status.end == end && !status.not_found, step);
}

void check_fail(Status status, err::ErrorCode code, const char* step)
{
    check(!status.ok && status.code == code, step);
}

bool same(const char* a, const char* b)
{
    for (; *a == *b; ++a, ++b) {
        if (*a == '\0')
            return true;
    }
    return false;
}

bool same_bytes(const char* a, const char* b, uint32_t count)
{
    for (uint32_t i = 0; i < count; ++i) {
        if (a[i] != b[i])
            return false;
    }
    return true;
}

// Asked of the kernel directly, so that the break is seen independently of sys.
uintptr_t current_break() { return kernel::brk(0); }

uintptr_t address_of(const void* pointer) { return reinterpret_cast<uintptr_t>(pointer); }

// The value of NAME=value in the environment, which follows argv's null;
// null when it is not there.
const char* environment_value(const char* name)
{
    const char* const* entry = start::argv() + start::argc() + 1;
    for (; *entry != nullptr; ++entry) {
        const char* n = name;
        const char* e = *entry;
        for (; *n != '\0' && *n == *e; ++n, ++e) { }
        if (*n == '\0' && *e == '=')
            return e + 1;
    }
    return nullptr;
}

// A decimal number; 0 for anything else, which no page size is.
uintptr_t decimal(const char* text)
{
    uintptr_t value = 0;
    for (; *text != '\0'; ++text) {
        if (*text < '0' || *text > '9')
            return 0;
        value = value * 10 + static_cast<uintptr_t>(*text - '0');
    }
    return value;
}

// The page size from the auxiliary vector.
uintptr_t page_size()
{
    for (const uintptr_t* p = start::auxv(); p[0] != AT_NULL; p += 2) {
        if (p[0] == AT_PAGESZ)
            return p[1];
    }
    return 0;
}

[[noreturn]] void check_start()
{
    // The compiler takes the 16-byte alignment of the stack for granted; the
    // address is laundered so that it cannot fold the test away.
    alignas(16) volatile uint8_t slot[16] = {};
    uintptr_t slot_address = address_of(const_cast<uint8_t*>(slot));
    asm volatile("" : "+r"(slot_address));
    check((slot_address & 15) == 0, "the stack is 16-byte aligned at program_main");

    const char* const* argv = start::argv();
    check(start::argc() == 5, "argc counts the program and four arguments");
    check(argv != nullptr && argv[0] != nullptr && argv[0][0] != '\0', "argv[0] names the program");
    check(same(argv[1], "start") && same(argv[2], "one") && same(argv[3], "two words") && same(argv[4], "3"),
        "argv holds the arguments in order");
    check(argv[5] == nullptr, "argv ends with a null");

    // A misplaced vector would not find the entry that the kernel records for _start.
    const uintptr_t* auxv = start::auxv();
    check(auxv != nullptr, "the auxiliary vector is found");
    uintptr_t page_size = 0;
    uintptr_t entry = 0;
    uintptr_t kernel_entry = 0;
    for (const uintptr_t* p = auxv; p[0] != AT_NULL; p += 2) {
        if (p[0] == AT_PAGESZ)
            page_size = p[1];
        if (p[0] == AT_ENTRY)
            entry = p[1];
        if (p[0] == AT_SYSINFO)
            kernel_entry = p[1];
    }
    // Kernels differ (4 KiB on most, 64 KiB on ppc64el's), so the page size
    // is a power of two from 4 KiB up, and the one the parent saw when it
    // says so (PROBE_PAGE_SIZE in the environment).
    check(page_size >= 4096 && (page_size & (page_size - 1)) == 0, "the auxiliary vector gives the page size");
    const char* expected = environment_value("PROBE_PAGE_SIZE");
    check(expected == nullptr || page_size == decimal(expected), "the page size is the parent's");
    check(entry == reinterpret_cast<uintptr_t>(&_start), "the auxiliary vector gives _start as the entry");
#if defined(__i386__)
    // Every later call goes through the entry that start-up took from the
    // vector, or through int $0x80 when the kernel offers none.
    check(reinterpret_cast<uintptr_t>(arch::kernel_entry) == kernel_entry,
        "start-up takes the kernel's entry from AT_SYSINFO");
#else
    (void)kernel_entry;
#endif
    pass();
}

[[noreturn]] void check_break()
{
    const uintptr_t before = current_break();
    void* base = nullptr;
    check_fail(sys::reserve(0, &base), err::ERR_ZERO_SIZE, "reserve 0: zero size");
    check_fail(sys::reserve(0x80000000u, &base), err::ERR_OUT_OF_RANGE, "reserve 0x80000000: out of range");
    check(current_break() == before, "refused arguments leave the break");

    check_ok(sys::reserve(16384, &base), false, "reserve 16384");
    check(address_of(base) == before, "reserve answers the old break");
    check(current_break() == before + 16384, "reserve moves the break by exactly 16384");
    // The new bytes are memory of the process, to their last byte.
    uint8_t* bytes = static_cast<uint8_t*>(base);
    (void)mem::fill(bytes, 16384, 0xA5A5A5A5u);
    check(bytes[0] == 0xA5 && bytes[16383] == 0xA5, "the reserved bytes are writable");

    void* moved = nullptr;
    check_ok(sys::resize(base, 20000, 16384, &moved), false, "resize up to 20000");
    check(address_of(moved) == before + 20000 && current_break() == before + 20000,
        "resize answers the new break, base + new_size");
    bytes[19999] = 0x5A;
    check(bytes[19999] == 0x5A, "the grown bytes are writable");
    check_ok(sys::resize(base, 4096, 20000, &moved), false, "resize down to 4096");
    check(address_of(moved) == before + 4096 && current_break() == before + 4096, "resize moves the break down");
    check_ok(sys::resize(base, 8192, 4096, nullptr), false, "resize without an out-parameter");
    check(current_break() == before + 8192, "resize moves the break without an out-parameter");

    check_ok(sys::release(base, 8192), false, "release");
    check(current_break() == before, "release puts the break back at base");
    check_fail(sys::release(BELOW_DATA, 0), err::ERR_UNKNOWN, "release below the data segment: unknown");
    check(current_break() == before, "a refused release leaves the break");

    check_ok(sys::reserve(16, nullptr), false, "reserve without an out-parameter");
    check(current_break() == before + 16, "reserve moves the break without an out-parameter");
    check_ok(sys::release(reinterpret_cast<void*>(before), 16), false, "release the 16 bytes");
    pass();
}

[[noreturn]] void check_refused()
{
    const uintptr_t before = current_break();
    void* base = nullptr;
    // Four pages, where the parent's limit allows two: whatever the page
    // size, the data segment fits under the limit and the growth does not.
    const uint32_t four_pages = static_cast<uint32_t>(4 * page_size());
    check(four_pages != 0, "the auxiliary vector gives the page size");
    check_fail(sys::reserve(four_pages, &base), err::ERR_OUT_OF_MEMORY, "reserve of four pages refused: out of memory");
    check_fail(sys::reserve(0x7FFFFFFFu, &base), err::ERR_OUT_OF_MEMORY, "reserve 0x7FFFFFFF refused: out of memory");
    check_fail(sys::reserve(0x80000001u, &base), err::ERR_OUT_OF_MEMORY, "reserve 0x80000001 refused: out of memory");
    check_fail(sys::reserve(0x80000000u, &base), err::ERR_OUT_OF_RANGE, "reserve 0x80000000: out of range first");
    check(current_break() == before, "refused reserves leave the break");
    check_fail(sys::resize(reinterpret_cast<void*>(before), four_pages, 0, &base), err::ERR_OUT_OF_MEMORY,
        "resize refused: out of memory");
    check(current_break() == before, "a refused resize leaves the break");
    check_fail(sys::release(BELOW_DATA, 0), err::ERR_UNKNOWN, "release below the data segment: unknown");
    check(current_break() == before, "a refused release leaves the break");
    pass();
}

[[noreturn]] void check_file()
{
    uint32_t fd = 0xFFFFFFFFu;
    check_ok(sys::open(FIXTURE_NAME, sys::MODE_READ, &fd), false, "open the fixture");

    char buffer[16];
    (void)mem::fill(buffer, sizeof(buffer), 0xEEEEEEEEu);
    uint32_t count = 99;
    check_ok(sys::read(fd, buffer, 4, &count), false, "4 asked of 8: no end mark");
    check(count == 4 && same_bytes(buffer, FIXTURE_TEXT, 4), "4 asked of 8: the first 4 bytes");
    check_ok(sys::read(fd, buffer, 10, &count), true, "10 asked, 4 left: the end mark");
    check(count == 4 && same_bytes(buffer, FIXTURE_TEXT + 4, 4), "10 asked, 4 left: the last 4 bytes");
    check(static_cast<uint8_t>(buffer[4]) == 0xEE, "a short read stores no more than its count");
    count = 99;
    check_ok(sys::read(fd, buffer, 10, &count), true, "10 asked at the end: the end mark");
    check(count == 0, "10 asked at the end: 0");
    check_fail(sys::read(fd, buffer, 0, &count), err::ERR_ZERO_SIZE, "read 0: zero size");
    check_ok(sys::close(fd), false, "close the fixture");
    check_fail(sys::close(fd), err::ERR_INVALID_HANDLE, "close a closed descriptor: invalid handle");
    check_fail(sys::read(fd, buffer, 1, &count), err::ERR_INVALID_HANDLE, "read a closed descriptor: invalid handle");

    check_ok(sys::open(FIXTURE_NAME, sys::MODE_READ, &fd), false, "open the fixture again");
    check_ok(sys::read(fd, buffer, FIXTURE_SIZE, &count), false, "the whole file asked: no end mark");
    check(count == FIXTURE_SIZE && same_bytes(buffer, FIXTURE_TEXT, FIXTURE_SIZE), "the whole file asked: all of it");
    check_ok(sys::close(fd), false, "close the fixture again");

    check_fail(sys::open("probe_sys.missing", sys::MODE_READ, &fd), err::ERR_FILE_NOT_FOUND, "missing file: not found");
    check_fail(sys::open("", sys::MODE_READ, &fd), err::ERR_FILE_NOT_FOUND, "empty path: not found");
    check_fail(sys::open("probe_sys.txt/inside", sys::MODE_READ, &fd), err::ERR_UNKNOWN,
        "path through a regular file: unknown");
    check_fail(sys::open(FIXTURE_NAME, 3, &fd), err::ERR_INVALID_MODE, "mode 3: invalid mode");
    check_fail(sys::open(".", sys::MODE_WRITE, &fd), err::ERR_CANT_OPEN, "directory for writing: can't open");

    check_ok(sys::open(".", sys::MODE_READ, &fd), false, "a directory opens for reading");
    check_fail(sys::read(fd, buffer, sizeof(buffer), &count), err::ERR_UNKNOWN, "read a directory: unknown");
    check_ok(sys::close(fd), false, "close the directory");
    pass();
}

[[noreturn]] void exit_with(const char* text)
{
    uint32_t status = 0;
    check(str::to_uint(text, str::NO_LIMIT, nullptr, &status).ok, "exit: a decimal status");
    sys::exit(static_cast<int32_t>(status));
}

void report(Status status)
{
    write_text(1, "probe_sys: ");
    write_text(1, status.ok ? "ok" : err::text(status.code));
    write_text(1, "\n");
    sys::exit(0);
}

bool is_number(const char* text) { return text[0] >= '0' && text[0] <= '9'; }

uint32_t number(const char* text)
{
    uint32_t value = 0;
    check(str::to_uint(text, str::NO_LIMIT, nullptr, &value).ok, "call: a decimal descriptor");
    return value;
}

// The outcome of one call, with nothing around it: what the kernel answers
// comes from the situation the caller made, on every architecture alike.
[[noreturn]] void call(int argc, const char* const* argv)
{
    const char* what = argc >= 3 ? argv[2] : "";
    const char* arg = argc >= 4 ? argv[3] : nullptr;
    uint32_t fd = 0;
    char byte = 0;
    uint32_t count = 0;
    if (same(what, "open") && arg != nullptr && argc <= 5) {
        const uint32_t mode = same(arg, "r") ? sys::MODE_READ : same(arg, "w") ? sys::MODE_WRITE : sys::MODE_READ_WRITE;
        // Without a path, an address that no mapping covers.
        const char* path = argc == 5 ? argv[4] : reinterpret_cast<const char*>(BELOW_DATA);
        report(sys::open(path, mode, &fd));
    }
    if (same(what, "read") && argc == 4) {
        if (is_number(arg))
            fd = number(arg);
        else
            check_ok(sys::open(arg, sys::MODE_READ, &fd), false, "call read: open the path");
        report(sys::read(fd, &byte, 1, &count));
    }
    if (same(what, "close") && argc == 4)
        report(sys::close(number(arg)));
    fail("usage: probe_sys call open r|w|rw [PATH] | read FD|PATH | close FD");
}

}  // namespace

void program_main()
{
    const char* const* argv = start::argv();
    const char* mode = start::argc() >= 2 ? argv[1] : "";
    if (same(mode, "start"))
        check_start();
    if (same(mode, "break") && start::argc() == 2)
        check_break();
    if (same(mode, "refused") && start::argc() == 2)
        check_refused();
    if (same(mode, "file") && start::argc() == 2)
        check_file();
    if (same(mode, "exit") && start::argc() == 3)
        exit_with(argv[2]);
    if (same(mode, "call"))
        call(static_cast<int>(start::argc()), argv);
    fail("usage: probe_sys start|break|refused|file|exit N|call ...");
}
