#pragma once
// Process start of the freestanding product: _start hands the initial stack to
// start_main, which calls the program's entry. Nothing runs global
// constructors, so every global of the runtime is constant-initialised.

#include <stdint.h>

// Defined by the program; it ends the process with sys::exit.
[[noreturn]] void program_main();

namespace start {

// What the kernel passed on the initial stack; null before start-up. The
// program reads no arguments; test programs of the runtime do.
const uintptr_t* auxv();
uintptr_t argc();
const char* const* argv();

}  // namespace start
