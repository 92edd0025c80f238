/*
 * Opens and closes descriptors and ends the process with one kernel call each, turning error
 * returns into failed statuses; an opened descriptor stays the caller's to close.
 */
#include "sys.h"

#include "kernel.h"

namespace sys {

Status open(const char* path, uint32_t mode, uint32_t* descriptor)
{
    // Since mode is unsigned, one bound is enough: 3 fails here, before any kernel call.
    if (mode > MODE_READ_WRITE)
        return err::fail(err::ERR_INVALID_MODE);
    long ret = kernel::open(path, mode);
    if (kernel::is_error(ret)) {
        switch (-ret) {
        case kernel::ERRNO_ENOENT:
            return err::fail(err::ERR_FILE_NOT_FOUND);
        case kernel::ERRNO_EACCES:
        case kernel::ERRNO_EFAULT:
        case kernel::ERRNO_EISDIR:
        case kernel::ERRNO_ETXTBSY:
        case kernel::ERRNO_ENOSPC:
        case kernel::ERRNO_EROFS:
            return err::fail(err::ERR_CANT_OPEN);
        default:
            return err::fail(err::ERR_UNKNOWN);
        }
    }
    // Reached only on success, so a failed open leaves descriptor unwritten.
    err::set_out(descriptor, static_cast<uint32_t>(ret));
    return err::success();
}

Status close(uint32_t descriptor)
{
    long ret = kernel::close(descriptor);
    if (kernel::is_error(ret))
        return err::fail(-ret == kernel::ERRNO_EBADF ? err::ERR_INVALID_HANDLE : err::ERR_UNKNOWN);
    return err::success();
}

void exit(int32_t status) { kernel::exit(status); }

}  // namespace sys
