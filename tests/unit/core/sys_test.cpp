// The kernel interface for files against the real kernel, on real files,
// folders and sockets, and the argument tests that decide before any system call.

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>

#include "child.h"
#include "runtime/core/sys.h"
#include "support/checks.h"

namespace fs = std::filesystem;

namespace {

// Runs the file and break calls of the sys layer against real files, sockets and child processes,
// and compares the status each returns with the one expected. Tests that need files get a fresh
// folder from the fixture, and most tests walk a table of rows, so a new case is usually a new
// row. Whatever would change the process for good, such as dropping privileges or installing a
// system-call filter, happens in a child that sends its statuses back through report_fd, and the
// parent judges them. A child that cannot make its setup exits with CANNOT_SET_UP, which the
// parent turns into a skip and not a failure.
constexpr char FIXTURE_TEXT[] = "one two\n";
// Fills the read buffers beforehand. The value occurs in none of the test data, so a byte that a
// read stores past its count shows up.
constexpr uint8_t UNTOUCHED = 0xEE;

// A fresh folder per test holding eight.txt ("one two\n") and folder/.
class SysFiles : public testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp writes the final name over the six X in place, so it needs a string that can be
        // written to.
        std::string pattern = testing::TempDir() + "core_sys_XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        // Set only once the folder exists. TearDown runs even when SetUp has failed, and then
        // finds an empty path here and not the unused pattern.
        dir_ = pattern;
        // The stream is a temporary, destroyed at the end of the statement, so the text is flushed
        // and the file closed before a test opens it.
        std::ofstream(dir_ / "eight.txt", std::ios::binary) << FIXTURE_TEXT;
        fs::create_directory(dir_ / "folder");
    }
    // Removing a file takes write permission on its folder, not on the file itself, so this still
    // works after a test has taken read permission from eight.txt.
    void TearDown() override { fs::remove_all(dir_); }

    std::string path(const std::string& name) const { return (dir_ / name).string(); }

    // Names of the direct entries only. A set compares equal whatever order the directory yields
    // them in, so two listings can be compared as they are.
    std::set<std::string> listing() const
    {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir_))
            names.insert(entry.path().filename().string());
        return names;
    }

    // A file that is missing or cannot be opened reads as the empty string, which differs from the
    // fixture's text and so fails the comparison.
    std::string contents(const std::string& name) const
    {
        std::ifstream in(dir_ / name, std::ios::binary);
        std::stringstream bytes;
        bytes << in.rdbuf();
        return bytes.str();
    }

    fs::path dir_;
};

struct OpenCase {
    const char* name;
    const char* path;  // in the test's folder; "" is the empty path, null a bad address
    uint32_t mode;
    err::ErrorCode code;
};

// Each row stands for one answer of the kernel. A path through a regular file gives ENOTDIR, which
// has no code of its own and becomes ERR_UNKNOWN; a folder opened for writing gives EISDIR and a
// null path EFAULT, and both become ERR_CANT_OPEN. The rows share one folder, so each must leave
// it as it was.
const OpenCase OPEN_CASES[] = {
    { "file_for_reading_opens", "eight.txt", sys::MODE_READ, OK },
    { "file_for_writing_opens", "eight.txt", sys::MODE_WRITE, OK },
    { "file_for_reading_and_writing_opens", "eight.txt", sys::MODE_READ_WRITE, OK },
    { "folder_for_reading_opens", "folder", sys::MODE_READ, OK },
    { "missing_file_is_not_found", "missing", sys::MODE_READ, err::ERR_FILE_NOT_FOUND },
    { "missing_file_is_not_created", "missing", sys::MODE_READ_WRITE, err::ERR_FILE_NOT_FOUND },
    { "empty_path_is_not_found", "", sys::MODE_READ, err::ERR_FILE_NOT_FOUND },
    { "path_through_a_regular_file_is_unknown", "eight.txt/inside", sys::MODE_READ, err::ERR_UNKNOWN },
    { "folder_for_writing_cant_open", "folder", sys::MODE_WRITE, err::ERR_CANT_OPEN },
    { "bad_path_address_cant_open", nullptr, sys::MODE_READ, err::ERR_CANT_OPEN },
    { "mode_3_is_invalid", "eight.txt", 3, err::ERR_INVALID_MODE },
    { "top_mode_is_invalid", "eight.txt", 0xFFFFFFFF, err::ERR_INVALID_MODE },
};

// The mode is the access mode and nothing else: no file is created, none is
// truncated, and the descriptor is open with exactly that access.
TEST_F(SysFiles, OpenTranslatesTheKernelsAnswer)
{
    // Taken once before the first row, so that a file created by one of the rows shows in that
    // row's comparison.
    const std::set<std::string> names = listing();
    for (const OpenCase& c : OPEN_CASES) {
        SCOPED_TRACE(c.name);
        // The empty path must not go through path(): joining an empty name to the folder gives the
        // folder with a slash at its end, which would open for reading.
        const std::string full = c.path == nullptr || c.path[0] == '\0' ? std::string() : path(c.path);
        const char* argument = c.path == nullptr ? nullptr : full.c_str();
        // As an int this is -1, so an open that answers OK without storing a descriptor fails the
        // fcntl check below.
        uint32_t fd = 0xFFFFFFFF;
        ASSERT_TRUE(has_status(sys::open(argument, c.mode, &fd), c.code));
        if (c.code == OK) {
            int flags = fcntl(static_cast<int>(fd), F_GETFL);
            ASSERT_GE(flags, 0) << "the descriptor is open";
            // The mode is compared with the access bits without translation, which holds the three
            // modes to the values of O_RDONLY, O_WRONLY and O_RDWR.
            EXPECT_EQ(static_cast<uint32_t>(flags & O_ACCMODE), c.mode);
            EXPECT_EQ(flags & O_APPEND, 0);
            EXPECT_EQ(close(static_cast<int>(fd)), 0);
        }
        // Checked after refused rows as well, since a failed open must leave the folder just as
        // untouched.
        EXPECT_EQ(listing(), names) << "nothing is created";
        EXPECT_EQ(contents("eight.txt"), FIXTURE_TEXT) << "nothing is truncated";
    }
}

struct ReadStep {
    uint32_t size;
    err::ErrorCode code;
    bool end;
    const char* want_bytes;  // the count is their length
};

// The steps share one descriptor and run in order, so each starts at the file position the one
// before it left.
struct ReadCase {
    const char* name;
    std::vector<ReadStep> steps;
};

// The end mark goes with a count below the size asked. In the eight-byte file, 10 asked with 4
// left gives 4 bytes and the mark; 8 asked gives 8 without it, and only the next read, with 0 of
// 1, has it. After the refused size 0 the next step still gets "one ", so the position did not
// move.
const ReadCase READ_CASES[] = {
    { "ten_asked_with_four_left_then_at_the_end",
        { { 4, OK, false, "one " }, { 10, OK, true, "two\n" }, { 10, OK, true, "" } } },
    { "whole_file_has_no_end_mark_the_next_read_has", { { 8, OK, false, "one two\n" }, { 1, OK, true, "" } } },
    { "one_past_the_file_has_the_end_mark", { { 9, OK, true, "one two\n" } } },
    { "size_0_is_zero_size_and_reads_nothing", { { 0, err::ERR_ZERO_SIZE, false, "" }, { 4, OK, false, "one " } } },
};

TEST_F(SysFiles, ReadCountsAndEndMarks)
{
    for (const ReadCase& c : READ_CASES) {
        SCOPED_TRACE(c.name);
        uint32_t fd = 0;
        ASSERT_TRUE(has_status(sys::open(path("eight.txt").c_str(), sys::MODE_READ, &fd), OK));
        for (size_t i = 0; i < c.steps.size(); ++i) {
            const ReadStep& step = c.steps[i];
            SCOPED_TRACE(testing::Message() << "step " << i << ", " << step.size << " asked");
            // Larger than the biggest size asked, 10, so there are always bytes beyond the request
            // to check.
            uint8_t buffer[16];
            memset(buffer, UNTOUCHED, sizeof(buffer));
            // No read here can give this count, so a success that leaves the count unset fails the
            // comparison below.
            uint32_t count = 0xDEADBEEF;
            ASSERT_TRUE(has_status(sys::read(fd, buffer, step.size, &count), step.code, step.end));
            if (step.code != OK)
                continue;
            const uint32_t want_count = static_cast<uint32_t>(strlen(step.want_bytes));
            ASSERT_EQ(count, want_count);
            EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), count), step.want_bytes);
            // Starts at the count and not at the size asked: with 10 asked and 4 read, bytes 4 to
            // 15 must all be as they were.
            for (size_t j = count; j < sizeof(buffer); ++j)
                ASSERT_EQ(buffer[j], UNTOUCHED) << "byte " << j << " lies past the count";
        }
        EXPECT_TRUE(has_status(sys::close(fd), OK));
    }
}

// Each row's open must succeed, so that the failure under test comes from the read alone.
TEST_F(SysFiles, ReadFailures)
{
    struct Case {
        const char* name;
        const char* path;
        uint32_t mode;
        bool close_first;
        bool bad_buffer;
        err::ErrorCode code;
    };
    // A closed descriptor and a write-only one both give EBADF, hence the same code. Reading a
    // folder gives EISDIR, which an open reports as ERR_CANT_OPEN but a read as ERR_UNKNOWN.
    const Case cases[] = {
        { "closed_descriptor_is_invalid_handle", "eight.txt", sys::MODE_READ, true, false, err::ERR_INVALID_HANDLE },
        { "write_only_descriptor_is_invalid_handle", "eight.txt", sys::MODE_WRITE, false, false,
            err::ERR_INVALID_HANDLE },
        { "folder_is_unknown", "folder", sys::MODE_READ, false, false, err::ERR_UNKNOWN },
        { "bad_buffer_address_is_unknown", "eight.txt", sys::MODE_READ, false, true, err::ERR_UNKNOWN },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        uint32_t fd = 0;
        ASSERT_TRUE(has_status(sys::open(path(c.path).c_str(), c.mode, &fd), OK));
        // Nothing opens a file between this close and the read, so the number is not handed out
        // again and the read meets a closed descriptor.
        if (c.close_first) {
            ASSERT_EQ(close(static_cast<int>(fd)), 0);
        }
        char buffer[16];
        uint32_t count = 0;
        EXPECT_TRUE(has_status(sys::read(fd, c.bad_buffer ? nullptr : buffer, sizeof(buffer), &count), c.code));
        // A row that closed its descriptor first has nothing left to close; a second close would
        // answer ERR_INVALID_HANDLE.
        if (!c.close_first) {
            EXPECT_TRUE(has_status(sys::close(fd), OK));
        }
    }
}

// A short read is the end of the data, with no second call: a packet socket
// answers each read with one packet, so a retry would append the next one.
TEST(SysRead, ShortReadIsTheEndWithoutARetry)
{
    int fds[2];
    // SOCK_SEQPACKET keeps the two writes apart as packets. SOCK_NONBLOCK makes a read of the
    // emptied socket fail at once, so a retry too many cannot hang the test.
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK, 0, fds), 0);
    ASSERT_EQ(write(fds[1], "abc", 3), 3);
    ASSERT_EQ(write(fds[1], "de", 2), 2);
    char buffer[10];
    memset(buffer, UNTOUCHED, sizeof(buffer));
    uint32_t count = 0;
    // Ten bytes are asked and the first packet holds three. A second call inside the read would
    // append "de" and make the count 5.
    ASSERT_TRUE(has_status(sys::read(static_cast<uint32_t>(fds[0]), buffer, sizeof(buffer), &count), OK, true));
    ASSERT_EQ(count, 3u);
    EXPECT_EQ(std::string(buffer, 3), "abc");
    EXPECT_EQ(static_cast<uint8_t>(buffer[3]), UNTOUCHED);
    ASSERT_TRUE(has_status(sys::read(static_cast<uint32_t>(fds[0]), buffer, sizeof(buffer), &count), OK, true));
    ASSERT_EQ(count, 2u) << "the next packet is still there";
    EXPECT_EQ(std::string(buffer, 2), "de");
    close(fds[0]);
    close(fds[1]);
}

TEST_F(SysFiles, CloseAnOpenDescriptorOnce)
{
    uint32_t fd = 0;
    ASSERT_TRUE(has_status(sys::open(path("eight.txt").c_str(), sys::MODE_READ, &fd), OK));
    EXPECT_TRUE(has_status(sys::close(fd), OK));
    EXPECT_LT(fcntl(static_cast<int>(fd), F_GETFD), 0) << "the descriptor is closed";
    // No file was opened in between, so the number is still free and the second close cannot hit
    // another descriptor.
    EXPECT_TRUE(has_status(sys::close(fd), err::ERR_INVALID_HANDLE)) << "closed already";
    EXPECT_TRUE(has_status(sys::close(0x7FFFFFF0u), err::ERR_INVALID_HANDLE)) << "never open";
}

// Root reads whatever the permission bits say, so the open runs in a child
// that has dropped to nobody. A readable file beside it shows that the child
// reaches the folder, and that only the file's bits refuse.
TEST_F(SysFiles, FileWithoutReadPermissionCantOpen)
{
    // mkdtemp gives the folder to its owner alone. The child, as nobody, needs search permission
    // on it before the bits of the files can matter.
    fs::permissions(dir_,
        fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
            fs::perms::others_exec);
    // The owner loses read permission too, so the refusal also holds when the tests run as an
    // ordinary user and the child drops nothing.
    fs::permissions(dir_ / "eight.txt", fs::perms::owner_write);
    std::ofstream(dir_ / "readable.txt") << "x";
    fs::permissions(dir_ / "readable.txt", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    const std::string secret = path("eight.txt");
    const std::string readable = path("readable.txt");

    child::Outcome outcome = child::run([&](int report_fd) {
        if (geteuid() == 0) {
            constexpr uid_t NOBODY = 65534;
            // The order matters: once setuid has given up root, the process may no longer change
            // its groups.
            if (setgroups(0, nullptr) != 0 || setgid(NOBODY) != 0 || setuid(NOBODY) != 0)
                _exit(child::CANNOT_SET_UP);
        }
        uint32_t fd = 0;
        // The parent tells the two reports apart by their order, so the refused file must come
        // first.
        child::report(report_fd, sys::open(secret.c_str(), sys::MODE_READ, &fd));
        child::report(report_fd, sys::open(readable.c_str(), sys::MODE_READ, &fd));
    });
    // Comes before the assertions, which would count a child without its setup as a failure.
    if (outcome.exited && outcome.code == child::CANNOT_SET_UP)
        GTEST_SKIP() << "cannot drop privileges to nobody here";
    ASSERT_TRUE(outcome.exited && outcome.code == 0) << "signal " << outcome.signal;
    ASSERT_EQ(outcome.reports.size(), 2u);
    EXPECT_TRUE(has_status(outcome.reports[0], err::ERR_CANT_OPEN));
    EXPECT_TRUE(has_status(outcome.reports[1], OK));
}

// Each refused argument decides before any system call: the child runs under
// a filter that ends it at its first system call other than the report. The
// last case shows that the filter does catch the runtime's own calls.
// The break a reservation asks the kernel for, where the break lies near the
// top of the address space, as no real process's does: every size that would
// end past the last address is refused, one that ends on it is not. The same
// rows hold a 32-bit and a 64-bit address space.
TEST(SysBreak, NearTheTopAWrappingSizeIsRefused)
{
    constexpr uintptr_t TOP = ~uintptr_t(0);
    // TOP - LARGEST is the highest break from which this size still fits: the sum is TOP itself,
    // and one byte higher it wraps to 0.
    constexpr uint32_t LARGEST = sys::FIRST_NEGATIVE_SIZE - 1;
    // With 32-bit addresses, TOP - 0xFFF is 0xFFFFF000. Adding 0xFFF gives 0xFFFFFFFF, the last
    // address, which is allowed; adding 0x1000 gives 2 to the 32, which wraps to 0 and must be
    // refused. Writing the rows relative to TOP keeps them true for either width.
    const struct {
        const char* name;
        uintptr_t current;
        uint32_t size;
        uintptr_t wanted;  // 0: refused
    } cases[] = {
        { "ordinary", 0x10000000u, 0x4000, 0x10004000u },
        { "ends a page below the top", TOP - 0x1FFF, 0x1000, TOP - 0xFFF },
        { "ends on the last byte", TOP - 0xFFF, 0xFFF, TOP },
        { "ends one past the last byte", TOP - 0xFFF, 0x1000, 0 },
        { "ends a page past the last byte", TOP - 0xFFF, 0x2000, 0 },
        { "from the last byte", TOP, 1, 0 },
        { "largest size, ends on the last byte", TOP - LARGEST, LARGEST, TOP },
        { "largest size, one byte higher", TOP - LARGEST + 1, LARGEST, 0 },
        { "largest size from a page below the top", TOP - 0xFFF, LARGEST, 0 },
    };
    for (const auto& c : cases)
        EXPECT_EQ(sys::detail::break_above(c.current, c.size), c.wanted) << c.name;
}

TEST(SysArguments, RefusedBeforeAnySystemCall)
{
    struct Case {
        const char* name;
        std::function<Status()> call;
        err::ErrorCode code;
        bool want_system_call;
    };
    // Apart from the argument under test, open gets a path that exists, so only the mode can
    // refuse it. The null output pointers add a check: a refused call that stored a result through
    // one would end the child by a signal.
    const Case cases[] = {
        { "open_mode_3", [] { return sys::open("/", 3, nullptr); }, err::ERR_INVALID_MODE, false },
        { "reserve_0", [] { return sys::reserve(0, nullptr); }, err::ERR_ZERO_SIZE, false },
        { "reserve_0x80000000", [] { return sys::reserve(0x80000000u, nullptr); }, err::ERR_OUT_OF_RANGE, false },
        { "read_size_0",
            [] {
                char b[1];
                return sys::read(0, b, 0, nullptr);
            },
            err::ERR_ZERO_SIZE, false },
        { "close_makes_one", [] { return sys::close(0x7FFFFFF0u); }, err::ERR_INVALID_HANDLE, true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        child::Outcome outcome = child::run([&](int report_fd) {
            // Installed last, just before the call, because from here on only the report may reach
            // the kernel.
            if (!child::forbid_system_calls(report_fd))
                _exit(child::CANNOT_SET_UP);
            child::report(report_fd, c.call());
        });
        if (outcome.exited && outcome.code == child::CANNOT_SET_UP)
            GTEST_SKIP() << "no system-call filter here";
        // The filter kills the child with SIGSYS inside the call, before it can report, so this
        // row is judged by the signal and by the absence of a report.
        if (c.want_system_call) {
            EXPECT_FALSE(outcome.exited);
            EXPECT_EQ(outcome.signal, SIGSYS);
            EXPECT_TRUE(outcome.reports.empty());
            continue;
        }
        ASSERT_TRUE(outcome.exited && outcome.code == 0) << "signal " << outcome.signal << ": a system call was made";
        ASSERT_EQ(outcome.reports.size(), 1u);
        EXPECT_TRUE(has_status(outcome.reports[0], c.code));
    }
}

// Every row of the translations, reached by a filter that answers the call
// with the chosen error number: most rows no real file can reach, and no
// real kernel answers brk with one. 4095 is the largest value the kernel
// reports as an error.
TEST(SysTranslation, EveryErrorNumberRow)
{
#if defined(__NR_open)
    // The filter must name the very call the runtime makes: open where the architecture has it,
    // and openat where it does not.
    constexpr long OPEN_CALL = __NR_open;
#else
    constexpr long OPEN_CALL = __NR_openat;
#endif
    enum class Call { open, read, close, reserve, resize, release };
    struct Case {
        Call call;
        int error;
        err::ErrorCode code;
    };
    // The same number can mean different things to different calls. EINVAL is ERR_INVALID_HANDLE
    // for resize and release but ERR_UNKNOWN for reserve; ENOMEM is ERR_OUT_OF_MEMORY for reserve
    // and resize but ERR_UNKNOWN for release. A number without a row of its own must come out as
    // ERR_UNKNOWN.
    const Case cases[] = {
        { Call::open, ENOENT, err::ERR_FILE_NOT_FOUND },
        { Call::open, EACCES, err::ERR_CANT_OPEN },
        { Call::open, EFAULT, err::ERR_CANT_OPEN },
        { Call::open, EISDIR, err::ERR_CANT_OPEN },
        { Call::open, ETXTBSY, err::ERR_CANT_OPEN },
        { Call::open, ENOSPC, err::ERR_CANT_OPEN },
        { Call::open, EROFS, err::ERR_CANT_OPEN },
        { Call::open, EPERM, err::ERR_UNKNOWN },
        { Call::open, EBADF, err::ERR_UNKNOWN },
        { Call::open, ENOTDIR, err::ERR_UNKNOWN },
        { Call::open, ENAMETOOLONG, err::ERR_UNKNOWN },
        { Call::open, ELOOP, err::ERR_UNKNOWN },
        { Call::open, EMFILE, err::ERR_UNKNOWN },
        { Call::open, ENOMEM, err::ERR_UNKNOWN },
        { Call::open, EINTR, err::ERR_UNKNOWN },
        { Call::open, 4095, err::ERR_UNKNOWN },
        { Call::read, EBADF, err::ERR_INVALID_HANDLE },
        { Call::read, EINTR, err::ERR_UNKNOWN },
        { Call::read, EISDIR, err::ERR_UNKNOWN },
        { Call::read, EIO, err::ERR_UNKNOWN },
        { Call::read, EAGAIN, err::ERR_UNKNOWN },
        { Call::read, EFAULT, err::ERR_UNKNOWN },
        { Call::read, EINVAL, err::ERR_UNKNOWN },
        { Call::read, ENOENT, err::ERR_UNKNOWN },
        { Call::read, 4095, err::ERR_UNKNOWN },
        { Call::close, EBADF, err::ERR_INVALID_HANDLE },
        { Call::close, EINTR, err::ERR_UNKNOWN },
        { Call::close, EIO, err::ERR_UNKNOWN },
        { Call::close, ENOSPC, err::ERR_UNKNOWN },
        { Call::close, ENOENT, err::ERR_UNKNOWN },
        { Call::close, 4095, err::ERR_UNKNOWN },
        { Call::reserve, ENOMEM, err::ERR_OUT_OF_MEMORY },
        { Call::reserve, EINVAL, err::ERR_UNKNOWN },
        { Call::reserve, 4095, err::ERR_UNKNOWN },
        { Call::resize, EINVAL, err::ERR_INVALID_HANDLE },
        { Call::resize, ENOMEM, err::ERR_OUT_OF_MEMORY },
        { Call::resize, EPERM, err::ERR_UNKNOWN },
        { Call::resize, 4095, err::ERR_UNKNOWN },
        { Call::release, EINVAL, err::ERR_INVALID_HANDLE },
        { Call::release, ENOMEM, err::ERR_UNKNOWN },
        { Call::release, 4095, err::ERR_UNKNOWN },
    };
    for (const Case& c : cases) {
        // Indexed by the value of Call, so the names must keep the order of its enumerators.
        static const char* const NAMES[] = { "open", "read", "close", "reserve", "resize", "release" };
        SCOPED_TRACE(
            testing::Message() << NAMES[static_cast<int>(c.call)] << " answered with error number " << c.error);
        // An installed filter cannot be taken off again, so each row needs a child of its own.
        child::Outcome outcome = child::run([&](int report_fd) {
            // Reserve, resize and release all reach the kernel through brk, so the last branch
            // serves the three of them.
            const long number = c.call == Call::open ? OPEN_CALL
                : c.call == Call::read               ? SYS_read
                : c.call == Call::close              ? SYS_close
                                                     : SYS_brk;
            // The break's arguments never reach a kernel; any address does.
            void* const base = &report_fd;
            if (!child::answer_with_error(number, c.error))
                _exit(child::CANNOT_SET_UP);
            uint32_t value = 0;
            char buffer[4];
            // The arguments must pass the tests made before a system call, hence the valid mode
            // and the sizes above 0 for read and reserve; otherwise the filter's answer would not
            // be reached. Closing descriptor 0 does no harm, as the filter answers in the kernel's
            // place. Every row expects a failure, so the test relies on the null result pointers
            // not being written.
            switch (c.call) {
            case Call::open:
                child::report(report_fd, sys::open("/", sys::MODE_READ, &value));
                break;
            case Call::read:
                child::report(report_fd, sys::read(0, buffer, sizeof(buffer), &value));
                break;
            case Call::close:
                child::report(report_fd, sys::close(0));
                break;
            case Call::reserve:
                child::report(report_fd, sys::reserve(16384, nullptr));
                break;
            case Call::resize:
                child::report(report_fd, sys::resize(base, 4096, 0, nullptr));
                break;
            case Call::release:
                child::report(report_fd, sys::release(base, 4096));
                break;
            }
        });
        if (outcome.exited && outcome.code == child::CANNOT_SET_UP)
            GTEST_SKIP() << "no system-call filter here";
        ASSERT_TRUE(outcome.exited && outcome.code == 0) << "signal " << outcome.signal;
        // Exactly one report shows that the call returned and that its status reached the parent.
        ASSERT_EQ(outcome.reports.size(), 1u);
        EXPECT_TRUE(has_status(outcome.reports[0], c.code));
    }
}

}  // namespace
