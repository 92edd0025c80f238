// The kernel's numbers as the runtime carries them, against the C library's
// headers for the same architecture, which take them from the kernel's own:
// a wrong number in an architecture's header shows on that architecture. And
// the one form of a failure, met on the real kernel through every call the
// runtime makes: whatever way the kernel reports it (a negative result, a
// flag beside a positive number), a failure reads as the error number
// negated, and a success as the result itself.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <string>

#include "runtime/core/arch.h"
#include "runtime/core/kernel.h"

namespace {

struct Number {
    const char* name;
    long runtime;
    long library;
};

TEST(KernelNumbers, MatchThisArchitecturesHeaders)
{
    const Number numbers[] = {
        { "ENOENT", kernel::ERRNO_ENOENT, ENOENT },
        { "EBADF", kernel::ERRNO_EBADF, EBADF },
        { "ENOMEM", kernel::ERRNO_ENOMEM, ENOMEM },
        { "EACCES", kernel::ERRNO_EACCES, EACCES },
        { "EFAULT", kernel::ERRNO_EFAULT, EFAULT },
        { "EISDIR", kernel::ERRNO_EISDIR, EISDIR },
        { "EINVAL", kernel::ERRNO_EINVAL, EINVAL },
        { "ETXTBSY", kernel::ERRNO_ETXTBSY, ETXTBSY },
        { "ENOSPC", kernel::ERRNO_ENOSPC, ENOSPC },
        { "EROFS", kernel::ERRNO_EROFS, EROFS },
        { "TCFLSH", kernel::TERMINAL_TCFLSH, TCFLSH },
        { "TCIFLUSH", kernel::TERMINAL_TCIFLUSH, TCIFLUSH },
        { "read", arch::NR_READ, SYS_read },
        { "write", arch::NR_WRITE, SYS_write },
        { "close", arch::NR_CLOSE, SYS_close },
        { "brk", arch::NR_BRK, SYS_brk },
        { "ioctl", arch::NR_IOCTL, SYS_ioctl },
        { "exit", arch::NR_EXIT, SYS_exit },
        { "openat", arch::NR_OPENAT, SYS_openat },
#if defined(SYS_open)
        { "open", arch::NR_OPEN, SYS_open },
#else
        { "open (none)", arch::NR_OPEN, -1 },
#endif
        // A 32-bit process must name the flag, and each architecture has its
        // value; a 64-bit kernel opens every file as a large one, and there
        // both sides are 0.
        { "O_LARGEFILE", static_cast<long>(arch::OPEN_LARGE_FILE), O_LARGEFILE },
    };
    for (const Number& n : numbers)
        EXPECT_EQ(n.runtime, n.library) << n.name;
}

// The large-file row shows a flag only where it is not 0: on each 32-bit
// architecture, named here, so that the row cannot quietly come to rest on
// the 64-bit ones alone. Under the emulator the 64-bit host opens large files
// with or without the flag, so nothing else in this suite would notice.
TEST(KernelNumbers, LargeFileFlagOnEvery32BitArchitecture)
{
    const std::string suffix = WORDCOUNT_PROBE_SUFFIX;
    const char* const thirty_two_bit[] = { "-i386", "-arm", "-armel", "-powerpc", "-mipsel" };
    bool named = false;
    for (const char* name : thirty_two_bit)
        named = named || suffix == name;
    EXPECT_EQ(named, sizeof(long) == 4) << "the 32-bit list against architecture \"" << suffix << "\"";
    if (named) {
        EXPECT_NE(O_LARGEFILE, 0);
        EXPECT_NE(arch::OPEN_LARGE_FILE, 0u);
    }
    EXPECT_EQ(static_cast<long>(arch::OPEN_LARGE_FILE), O_LARGEFILE);
}

// A pseudo-terminal's two ends, for a terminal request that succeeds.
struct Terminal {
    int master = -1;
    int slave = -1;
    Terminal()
    {
        master = posix_openpt(O_RDWR | O_NOCTTY);
        if (master >= 0 && grantpt(master) == 0 && unlockpt(master) == 0)
            slave = open(ptsname(master), O_RDWR | O_NOCTTY);
    }
    ~Terminal()
    {
        if (slave >= 0)
            close(slave);
        if (master >= 0)
            close(master);
    }
};

TEST(KernelErrors, EveryCallAnswersInOneForm)
{
    int pipe_ends[2];
    ASSERT_EQ(pipe(pipe_ends), 0);
    Terminal terminal;
    ASSERT_GE(terminal.slave, 0) << "no pseudo-terminal";
    const std::string folder = testing::TempDir();
    const uint32_t not_open = 1000;
    char byte = 'x';
    struct Case {
        const char* name;
        std::function<long()> call;
        long want;  // an error number negated, or the result
    };
    const Case cases[] = {
        { "read, not open", [&] { return kernel::read(not_open, &byte, 1); }, -EBADF },
        { "write, not open", [&] { return kernel::write(not_open, &byte, 1); }, -EBADF },
        { "close, not open", [&] { return kernel::close(not_open); }, -EBADF },
        { "open, empty name", [&] { return kernel::open("", 0); }, -ENOENT },
        { "open, no such file", [&] { return kernel::open("/nonexistent/wordcount", 0); }, -ENOENT },
        { "open, a folder for writing", [&] { return kernel::open(folder.c_str(), 1); }, -EISDIR },
        { "ioctl, not a terminal",
            [&] { return kernel::ioctl(pipe_ends[0], kernel::TERMINAL_TCFLSH, kernel::TERMINAL_TCIFLUSH); }, -ENOTTY },
        { "ioctl, a terminal",
            [&] {
                return kernel::ioctl(
                    static_cast<uint32_t>(terminal.slave), kernel::TERMINAL_TCFLSH, kernel::TERMINAL_TCIFLUSH);
            },
            0 },
        { "write, one byte", [&] { return kernel::write(pipe_ends[1], "a", 1); }, 1 },
        { "read, that byte", [&] { return kernel::read(pipe_ends[0], &byte, 1); }, 1 },
        { "read, the end",
            [&] {
                close(pipe_ends[1]);
                return kernel::read(pipe_ends[0], &byte, 1);
            },
            0 },
    };
    for (const Case& c : cases) {
        const long got = c.call();
        EXPECT_EQ(got, c.want) << c.name;
        EXPECT_EQ(kernel::is_error(got), c.want < 0) << c.name;
    }
    EXPECT_EQ(byte, 'a');
    close(pipe_ends[0]);
}

// A success that returns a descriptor: a small positive number, which a
// failure must never be read as, and which closes.
TEST(KernelErrors, AnOpenAnswersADescriptor)
{
    const long descriptor = kernel::open("/dev/null", 0);
    ASSERT_FALSE(kernel::is_error(descriptor)) << descriptor;
    EXPECT_GT(descriptor, 2);
    EXPECT_EQ(fcntl(static_cast<int>(descriptor), F_GETFD), 0) << "the descriptor is open";
    EXPECT_EQ(kernel::close(static_cast<uint32_t>(descriptor)), 0);
    EXPECT_EQ(kernel::close(static_cast<uint32_t>(descriptor)), -EBADF);
}

}  // namespace
