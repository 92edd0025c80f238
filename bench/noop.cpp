// The least a static program of this runtime does: start and end. Start-up
// and shutdown of wordcount on an empty file are measured against it.

#include "runtime/core/kernel.h"
#include "runtime/core/start.h"

[[noreturn]] void program_main() { kernel::exit(0); }
