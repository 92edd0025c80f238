// The four-argument system call on every architecture. The product makes it
// only where the kernel has no open (aarch64, riscv64); elsewhere this test is
// the only code that its asm is compiled into. Each argument shows in what the
// kernel did: the folder (not the working one), the name, the flags (the file
// is created write-only, and refused the second time) and the mode bits.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "runtime/core/arch.h"

namespace {

TEST(SystemCallArities, FourArgumentsReachTheKernelInOrder)
{
    std::string folder = testing::TempDir() + "core_arities_XXXXXX";
    ASSERT_NE(mkdtemp(folder.data()), nullptr);
    const int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(dir, 0);
    const long flags = O_CREAT | O_EXCL | O_WRONLY;
    const mode_t saved_mask = umask(0);
    const long fd = arch::syscall4(arch::NR_OPENAT, dir, reinterpret_cast<long>("made"), flags, 0604);
    const long again = arch::syscall4(arch::NR_OPENAT, dir, reinterpret_cast<long>("made"), flags, 0604);
    umask(saved_mask);

    ASSERT_GE(fd, 0) << "error number " << -fd;
    EXPECT_EQ(fcntl(static_cast<int>(fd), F_GETFL) & O_ACCMODE, O_WRONLY);
    struct stat made = {};
    ASSERT_EQ(fstatat(dir, "made", &made, 0), 0) << "created in the folder given";
    EXPECT_EQ(made.st_mode & 07777, 0604u);
    EXPECT_EQ(again, -EEXIST);
    close(static_cast<int>(fd));
    unlinkat(dir, "made", 0);
    close(dir);
    rmdir(folder.c_str());
}

}  // namespace
