// The i386 system-call entry, both ways in: the kernel's vDSO entry that
// start-up takes from AT_SYSINFO, and int $0x80 when none is known. A hosted
// test program records no entry, so every other suite runs on int $0x80; here
// each call runs on both, and the start-up step that picks the entry runs on
// tables of its own.

#include <gtest/gtest.h>

#if defined(__i386__)

#    include <fcntl.h>
#    include <sys/auxv.h>
#    include <sys/stat.h>
#    include <sys/syscall.h>
#    include <unistd.h>

#    include <cstring>
#    include <string>
#    include <vector>

#    include "runtime/core/arch.h"
#    include "runtime/core/kernel.h"
#    include "runtime/core/sys.h"
#    include "support/checks.h"

namespace {

struct Path {
    const char* name;
    const void* entry;
};

const void* vdso_entry() { return reinterpret_cast<const void*>(getauxval(AT_SYSINFO)); }

// Both paths, with the entry restored to none afterwards. The vDSO path is
// left out, and says so, on a kernel that offers no entry.
std::vector<Path> paths()
{
    std::vector<Path> list = { { "int $0x80", nullptr } };
    if (vdso_entry() != nullptr)
        list.push_back({ "vDSO entry", vdso_entry() });
    return list;
}

class KernelEntry : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(arch::kernel_entry, nullptr) << "a hosted program starts without a recorded entry";
        ASSERT_EQ(pipe(pipe_), 0);
    }
    void TearDown() override
    {
        arch::kernel_entry = nullptr;
        close(pipe_[0]);
        close(pipe_[1]);
    }
    int pipe_[2] = { -1, -1 };
};

TEST_F(KernelEntry, ThisKernelOffersTheFastEntry)
{
    // Every kernel built for 32-bit processes passes it; without it the
    // fast path below would go untested.
    EXPECT_NE(vdso_entry(), nullptr);
}

TEST_F(KernelEntry, ThreeArgumentCallsCarryDataBothWays)
{
    for (const Path& path : paths()) {
        SCOPED_TRACE(path.name);
        arch::kernel_entry = path.entry;
        const char text[] = "abc";
        EXPECT_EQ(arch::syscall3(arch::NR_WRITE, pipe_[1], reinterpret_cast<long>(text), 3), 3);
        char got[4] = {};
        EXPECT_EQ(arch::syscall3(arch::NR_READ, pipe_[0], reinterpret_cast<long>(got), 3), 3);
        EXPECT_STREQ(got, "abc");
        arch::kernel_entry = nullptr;
    }
}

TEST_F(KernelEntry, ErrorNumbersComeBackNegated)
{
    for (const Path& path : paths()) {
        SCOPED_TRACE(path.name);
        arch::kernel_entry = path.entry;
        char byte = 0;
        const long ret = arch::syscall3(arch::NR_READ, -1, reinterpret_cast<long>(&byte), 1);
        const long closed = arch::syscall1(arch::NR_CLOSE, 1000);
        uint32_t count = 7;
        const Status st = sys::read(0xFFFFFFFFu, &byte, 1, &count);
        arch::kernel_entry = nullptr;
        EXPECT_TRUE(kernel::is_error(ret));
        EXPECT_EQ(ret, -EBADF);
        EXPECT_EQ(closed, -EBADF);
        EXPECT_TRUE(has_status(st, err::ERR_INVALID_HANDLE));
        EXPECT_EQ(count, 7u);
    }
}

// The four arguments show in what the kernel did: the file is created in
// the folder given, write-only, with the mode bits given.
TEST_F(KernelEntry, OneAndFourArgumentCalls)
{
    std::string folder = testing::TempDir() + "core_entry_XXXXXX";
    ASSERT_NE(mkdtemp(folder.data()), nullptr);
    const int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(dir, 0);
    const mode_t saved_mask = umask(0);
    for (const Path& path : paths()) {
        SCOPED_TRACE(path.name);
        arch::kernel_entry = path.entry;
        const long fd =
            arch::syscall4(arch::NR_OPENAT, dir, reinterpret_cast<long>("made"), O_CREAT | O_EXCL | O_WRONLY, 0604);
        const long flags = arch::syscall3(SYS_fcntl64, fd, F_GETFL, 0);
        const long closed = arch::syscall1(arch::NR_CLOSE, fd);
        const long again = arch::syscall1(arch::NR_CLOSE, fd);
        arch::kernel_entry = nullptr;
        ASSERT_GE(fd, 0) << "error number " << -fd;
        EXPECT_EQ(flags & O_ACCMODE, O_WRONLY);
        struct stat made = {};
        EXPECT_EQ(fstatat(dir, "made", &made, 0), 0);
        EXPECT_EQ(made.st_mode & 07777, 0604u);
        EXPECT_EQ(closed, 0);
        EXPECT_EQ(again, -EBADF);
        unlinkat(dir, "made", 0);
    }
    umask(saved_mask);
    close(dir);
    rmdir(folder.c_str());
}

// The entry is a call: the values that the caller keeps in registers and on
// the stack across a run of calls survive it.
TEST_F(KernelEntry, CallerStateSurvivesARunOfCalls)
{
    for (const Path& path : paths()) {
        SCOPED_TRACE(path.name);
        arch::kernel_entry = path.entry;
        uint32_t sum = 0;
        uint32_t weighted = 0;
        char sent[64];
        char got[64] = {};
        for (uint32_t i = 0; i < sizeof sent; ++i) {
            sent[i] = static_cast<char>('A' + i % 26);
            const long wrote = arch::syscall3(arch::NR_WRITE, pipe_[1], reinterpret_cast<long>(sent + i), 1);
            const long read = arch::syscall3(arch::NR_READ, pipe_[0], reinterpret_cast<long>(got + i), 1);
            sum += static_cast<uint32_t>(wrote + read);
            weighted += i * static_cast<uint32_t>(read);
        }
        arch::kernel_entry = nullptr;
        EXPECT_EQ(sum, 2u * sizeof sent);
        EXPECT_EQ(weighted, 63u * 64u / 2u);
        EXPECT_EQ(std::memcmp(sent, got, sizeof sent), 0);
    }
}

TEST(KernelEntryStart, TheAuxiliaryVectorDecides)
{
    static const uintptr_t with_entry[] = { AT_PAGESZ, 4096, AT_SYSINFO, 0x1234, AT_ENTRY, 0x8048000, 0, 0 };
    static const uintptr_t without_entry[] = { AT_PAGESZ, 4096, AT_ENTRY, 0x8048000, 0, 0 };
    static const uintptr_t empty[] = { 0, 0 };
    // A value behind the end is not read as a key.
    static const uintptr_t behind_end[] = { AT_PAGESZ, 4096, 0, 0, AT_SYSINFO, 0x1234 };
    const struct {
        const char* name;
        const uintptr_t* auxv;
        const void* entry;
    } cases[] = {
        { "with AT_SYSINFO", with_entry, reinterpret_cast<const void*>(0x1234) },
        { "without AT_SYSINFO", without_entry, nullptr },
        { "empty", empty, nullptr },
        { "AT_SYSINFO behind the end", behind_end, nullptr },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        arch::kernel_entry = nullptr;
        arch::note_auxv(c.auxv);
        EXPECT_EQ(arch::kernel_entry, c.entry);
    }
    arch::kernel_entry = nullptr;
}

}  // namespace

#endif
