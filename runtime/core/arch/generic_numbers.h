#pragma once
// The kernel's one system-call table for the architectures that came after
// it (aarch64, riscv64, and any later one that takes it): the same numbers
// everywhere, and no open call, so kernel::open takes openat from the
// working directory.

#include <stdint.h>

namespace arch {

constexpr long NR_IOCTL = 29;
constexpr long NR_OPENAT = 56;
constexpr long NR_CLOSE = 57;
constexpr long NR_READ = 63;
constexpr long NR_WRITE = 64;
constexpr long NR_EXIT = 93;
constexpr long NR_BRK = 214;
constexpr long NR_OPEN = -1;

// TCFLSH, the terminal request that discards pending input.
constexpr uint32_t IOCTL_TCFLSH = 0x540B;

}  // namespace arch
