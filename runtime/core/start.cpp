#include "start.h"

#include "arch.h"

asm(ARCH_START_ASM);

namespace start {

constinit static const uintptr_t* initial_stack = nullptr;
constinit static const uintptr_t* auxiliary_vector = nullptr;

const uintptr_t* auxv() { return auxiliary_vector; }
uintptr_t argc() { return initial_stack == nullptr ? 0 : initial_stack[0]; }
const char* const* argv()
{
    return initial_stack == nullptr ? nullptr : reinterpret_cast<const char* const*>(initial_stack + 1);
}

}  // namespace start

// The stack holds argc, the argument pointers and a null, the environment
// pointers and a null, and then the auxiliary vector.
extern "C" [[noreturn]] [[gnu::used]] void start_main(uintptr_t* stack)
{
    start::initial_stack = stack;
    const uintptr_t* p = stack + 1 + stack[0] + 1;
    while (*p != 0)
        ++p;
    start::auxiliary_vector = p + 1;
    arch::note_auxv(start::auxiliary_vector);
    program_main();
}
