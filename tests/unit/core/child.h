#pragma once
// Forked children for the checks that must not run in the test process
// itself: moving the real break, dropping privileges, forbidding system calls,
// running a freestanding probe under a limit. A child makes its calls, sends
// the statuses back through a pipe and ends with _exit; it never returns into
// the test framework.

#include <sys/resource.h>

#include <functional>
#include <string>
#include <vector>

#include "runtime/core/err.h"

namespace child {

// The exit status of a child that could not set itself up (no privileges to
// drop, no system-call filter): the test reports a skip, not a pass.
constexpr int CANNOT_SET_UP = 77;

struct Outcome {
    bool exited = false;  // ended through exit, with `code`
    int code = -1;
    int signal = 0;               // the signal that ended it otherwise
    std::vector<Status> reports;  // what a body sent back, in order
    std::string output;           // a probe's standard output and error
};

// Runs `body` in a forked child that ends with status 0 after it. The body
// sends statuses back with report(); it may _exit(CANNOT_SET_UP).
Outcome run(const std::function<void(int report_fd)>& body);
void report(int report_fd, Status status);

// From here on the child may only write to `report_fd` and exit: any other
// system call ends it with SIGSYS. False when the kernel has no filter.
bool forbid_system_calls(int report_fd);

// From here on the kernel answers every call with number `call` with the error
// number `error` without running it; every other call runs. False when the
// kernel has no filter.
bool answer_with_error(long call, int error);

// The freestanding probe of this suite's architecture, e.g. probe_sys-i386.
std::string probe_path(const std::string& name);

// Executes the probe with `args` (argv[0] is its path) and `environment`,
// under a data limit (RLIMIT_DATA) when one is given; collects its output.
Outcome run_probe(const std::string& name, const std::vector<std::string>& args,
    const std::vector<std::string>& environment = {}, rlim_t data_limit = RLIM_INFINITY);

}  // namespace child
