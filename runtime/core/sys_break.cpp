// The program break. brk answers with the break it ended at rather than an
// error number: a break other than the one asked for is a refusal, which
// counts as ENOMEM.

#include "kernel.h"
#include "sys.h"

namespace sys {

Status reserve(uint32_t size, void** address)
{
    if (size == 0)
        return err::fail(err::ERR_ZERO_SIZE);
    if (size == FIRST_NEGATIVE_SIZE)
        return err::fail(err::ERR_OUT_OF_RANGE);
    uintptr_t current = kernel::brk(0);
    if (kernel::is_error(static_cast<long>(current)))
        return err::fail(
            -static_cast<long>(current) == kernel::ERRNO_ENOMEM ? err::ERR_OUT_OF_MEMORY : err::ERR_UNKNOWN);
    uintptr_t wanted = current + size;
    // A break that wraps the address space would move it down, not up.
    if (wanted < current)
        return err::fail(err::ERR_OUT_OF_MEMORY);
    uintptr_t moved = kernel::brk(wanted);
    if (kernel::is_error(static_cast<long>(moved)))
        return err::fail(-static_cast<long>(moved) == kernel::ERRNO_ENOMEM ? err::ERR_OUT_OF_MEMORY : err::ERR_UNKNOWN);
    if (moved != wanted)
        return err::fail(err::ERR_OUT_OF_MEMORY);
    err::set_out(address, reinterpret_cast<void*>(current));
    return err::success();
}

Status resize(void* base, uint32_t new_size, uint32_t old_size, void** new_break)
{
    (void)old_size;
    uintptr_t wanted = reinterpret_cast<uintptr_t>(base) + new_size;
    uintptr_t moved = kernel::brk(wanted);
    if (kernel::is_error(static_cast<long>(moved))) {
        long number = -static_cast<long>(moved);
        return err::fail(number == kernel::ERRNO_EINVAL ? err::ERR_INVALID_HANDLE
                : number == kernel::ERRNO_ENOMEM        ? err::ERR_OUT_OF_MEMORY
                                                        : err::ERR_UNKNOWN);
    }
    if (moved != wanted)
        return err::fail(err::ERR_OUT_OF_MEMORY);
    err::set_out(new_break, reinterpret_cast<void*>(moved));
    return err::success();
}

Status release(void* base, uint32_t size)
{
    (void)size;
    uintptr_t wanted = reinterpret_cast<uintptr_t>(base);
    uintptr_t moved = kernel::brk(wanted);
    if (kernel::is_error(static_cast<long>(moved)))
        return err::fail(
            -static_cast<long>(moved) == kernel::ERRNO_EINVAL ? err::ERR_INVALID_HANDLE : err::ERR_UNKNOWN);
    // A refused move (ENOMEM included) is no more than an unknown failure here.
    if (moved != wanted)
        return err::fail(err::ERR_UNKNOWN);
    return err::success();
}

}  // namespace sys
