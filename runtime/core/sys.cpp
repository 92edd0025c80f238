#include "sys.h"

#include "arch.h"

namespace sys {

// Linux error numbers, the same on every target (EBADF is in sys.h).
enum : long {
    ENOENT = 2,
    EACCES = 13,
    EFAULT = 14,
    EISDIR = 21,
    ETXTBSY = 26,
    ENOSPC = 28,
    EROFS = 30,
};

Status open(const char* path, uint32_t mode, uint32_t* descriptor)
{
    if (mode > MODE_READ_WRITE)
        return err::fail(err::ERR_INVALID_MODE);
    long ret = arch::syscall3(arch::NR_OPEN, reinterpret_cast<long>(path), static_cast<long>(mode), 0);
    if (arch::is_error(ret)) {
        switch (-ret) {
        case ENOENT:
            return err::fail(err::ERR_FILE_NOT_FOUND);
        case EACCES:
        case EFAULT:
        case EISDIR:
        case ETXTBSY:
        case ENOSPC:
        case EROFS:
            return err::fail(err::ERR_CANT_OPEN);
        default:
            return err::fail(err::ERR_UNKNOWN);
        }
    }
    err::set_out(descriptor, static_cast<uint32_t>(ret));
    return err::success();
}

Status close(uint32_t descriptor)
{
    long ret = arch::syscall1(arch::NR_CLOSE, static_cast<long>(descriptor));
    if (arch::is_error(ret))
        return err::fail(-ret == ERRNO_BAD_DESCRIPTOR ? err::ERR_INVALID_HANDLE : err::ERR_UNKNOWN);
    return err::success();
}

void exit(int32_t status)
{
    for (;;)
        arch::syscall1(arch::NR_EXIT, status);
}

}  // namespace sys
