// The program in a hosted build, for the sanitizers: the C library starts the
// process and calls this main, which enters the program as _start does in the
// product. The heap still moves the real program break through the runtime's
// own break functions; under AddressSanitizer the C library's allocator is
// replaced by one that maps its memory, so nothing else moves the break.

#include "runtime/core/start.h"

int main() { program_main(); }
