// The program break. brk answers with the break it ended at rather than an
// error number: a break other than the one asked for is a refusal, which
// counts as ENOMEM. A kernel answer is decoded in decode alone, a refusal
// found in move_break alone; the operations only translate the error number.

#include "kernel.h"
#include "sys.h"

namespace sys {

// 0 with the break in `now`, or the error number the kernel reported.
static long decode(long ret, uintptr_t* now)
{
    if (kernel::is_error(ret))
        return -ret;
    *now = static_cast<uintptr_t>(ret);
    return 0;
}

// 0 once the break lies at `wanted`, or the error number of the refusal.
static long move_break(uintptr_t wanted)
{
    uintptr_t now = 0;
    const long number = decode(kernel::brk(wanted), &now);
    return number == 0 && now != wanted ? kernel::ERRNO_ENOMEM : number;
}

Status reserve(uint32_t size, void** address)
{
    if (size == 0)
        return err::fail(err::ERR_ZERO_SIZE);
    if (size == FIRST_NEGATIVE_SIZE)
        return err::fail(err::ERR_OUT_OF_RANGE);
    uintptr_t current = 0;
    long number = decode(kernel::brk(0), &current);
    if (number == 0) {
        const uintptr_t wanted = detail::break_above(current, size);
        number = wanted == 0 ? kernel::ERRNO_ENOMEM : move_break(wanted);
    }
    if (number != 0)
        return err::fail(number == kernel::ERRNO_ENOMEM ? err::ERR_OUT_OF_MEMORY : err::ERR_UNKNOWN);
    err::set_out(address, reinterpret_cast<void*>(current));
    return err::success();
}

Status resize(void* base, uint32_t new_size, uint32_t old_size, void** new_break)
{
    (void)old_size;
    const uintptr_t wanted = reinterpret_cast<uintptr_t>(base) + new_size;
    const long number = move_break(wanted);
    if (number != 0)
        return err::fail(number == kernel::ERRNO_EINVAL ? err::ERR_INVALID_HANDLE
                : number == kernel::ERRNO_ENOMEM        ? err::ERR_OUT_OF_MEMORY
                                                        : err::ERR_UNKNOWN);
    err::set_out(new_break, reinterpret_cast<void*>(wanted));
    return err::success();
}

Status release(void* base, uint32_t size)
{
    (void)size;
    const long number = move_break(reinterpret_cast<uintptr_t>(base));
    // A refused move (ENOMEM included) is no more than an unknown failure here.
    if (number != 0)
        return err::fail(number == kernel::ERRNO_EINVAL ? err::ERR_INVALID_HANDLE : err::ERR_UNKNOWN);
    return err::success();
}

}  // namespace sys
