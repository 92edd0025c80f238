#include "child.h"

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stddef.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace child {

namespace {

std::string read_all(int fd)
{
    std::string bytes;
    char chunk[512];
    for (;;) {
        ssize_t n = read(fd, chunk, sizeof(chunk));
        if (n > 0)
            bytes.append(chunk, static_cast<size_t>(n));
        else if (n == 0 || errno != EINTR)
            break;
    }
    return bytes;
}

void wait_for(pid_t pid, Outcome* outcome)
{
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) { }
    outcome->exited = WIFEXITED(status);
    outcome->code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    outcome->signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
}

// A raw exit_group, for a child under the system-call filter: _exit, and any
// call the compiler knows never returns, lets a sanitizer make calls of its own
// first. So it is an ordinary call, kept out of interprocedural analysis.
[[gnu::noipa]] void end(int code)
{
    for (;;)
        syscall(SYS_exit_group, code);
}

}  // namespace

// Forks a child that runs `child_side` with the writing end of a pipe and
// never comes back; the parent reads the pipe to its end and waits for it.
static std::string fork_and_collect(const std::function<void(int write_fd)>& child_side, Outcome* outcome)
{
    int pipe_fds[2];
    if (pipe2(pipe_fds, O_CLOEXEC) != 0)
        abort();
    pid_t pid = fork();
    if (pid < 0)
        abort();
    if (pid == 0) {
        close(pipe_fds[0]);
        child_side(pipe_fds[1]);
        end(CANNOT_SET_UP);
    }
    close(pipe_fds[1]);
    std::string bytes = read_all(pipe_fds[0]);
    close(pipe_fds[0]);
    wait_for(pid, outcome);
    return bytes;
}

Outcome run(const std::function<void(int report_fd)>& body)
{
    Outcome outcome;
    const std::string bytes = fork_and_collect(
        [&](int report_fd) {
            body(report_fd);
            end(0);
        },
        &outcome);
    for (size_t at = 0; at + sizeof(Status) <= bytes.size(); at += sizeof(Status)) {
        Status status;
        memcpy(&status, bytes.data() + at, sizeof(Status));
        outcome.reports.push_back(status);
    }
    return outcome;
}

void report(int report_fd, Status status)
{
    if (write(report_fd, &status, sizeof(status)) != static_cast<ssize_t>(sizeof(status)))
        end(CANNOT_SET_UP);
}

// The architecture's AUDIT_ARCH_ constant, from its entry in cmake/arches.cmake.
constexpr uint32_t FILTER_ARCH = WORDCOUNT_AUDIT_ARCH;

bool forbid_system_calls(int report_fd)
{
    constexpr uint32_t ARCH = FILTER_ARCH;
    // The low word of the first argument; descriptors are small. Each
    // argument is a 64-bit word in the kernel's byte order, so on a
    // big-endian kernel the low half is the second 32-bit word.
    constexpr bool MOST_SIGNIFICANT_FIRST = __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__;
    constexpr uint32_t ARG0 = offsetof(seccomp_data, args) + (MOST_SIGNIFICANT_FIRST ? sizeof(uint32_t) : 0);
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, ARCH, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_exit_group, 3, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_write, 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, ARG0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<uint32_t>(report_fd), 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
    };
    sock_fprog program = { static_cast<unsigned short>(sizeof(filter) / sizeof(filter[0])), filter };
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

bool answer_with_error(long call, int error)
{
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, FILTER_ARCH, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<uint32_t>(call), 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (static_cast<uint32_t>(error) & SECCOMP_RET_DATA)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program = { static_cast<unsigned short>(sizeof(filter) / sizeof(filter[0])), filter };
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// The build's choices, unless the environment says otherwise: a suite built
// for the emulator may run under a real kernel of its architecture (the
// guest runs of tests/kernel), without the emulator and with its probes
// elsewhere. Set and empty is a choice too: no emulator.
static std::string setting(const char* variable, const char* built_in)
{
    const char* value = getenv(variable);
    return value != nullptr ? value : built_in;
}

std::string probe_path(const std::string& name)
{
    return setting("WORDCOUNT_TEST_PROBE_PREFIX", WORDCOUNT_PROBE_PREFIX) + name + WORDCOUNT_PROBE_SUFFIX;
}

Outcome run_probe(const std::string& name, const std::vector<std::string>& args,
    const std::vector<std::string>& environment, rlim_t data_limit)
{
    Outcome outcome;
    // The emulator keeps a data limit for itself, since its own allocations
    // would fail under it: the probe would run without one.
    const std::string emulator = setting("WORDCOUNT_TEST_EMULATOR", WORDCOUNT_EMULATOR);
    if (!emulator.empty() && data_limit != RLIM_INFINITY) {
        outcome.exited = true;
        outcome.code = CANNOT_SET_UP;
        return outcome;
    }
    const std::string path = probe_path(name);
    // A foreign probe runs under the emulator, which hands the probe its path
    // as argv[0] and the rest behind it.
    const std::string program = emulator.empty() ? path : emulator;
    std::vector<char*> argv;
    if (!emulator.empty())
        argv.push_back(const_cast<char*>(emulator.c_str()));
    argv.push_back(const_cast<char*>(path.c_str()));
    for (const std::string& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const std::string& variable : environment)
        envp.push_back(const_cast<char*>(variable.c_str()));
    envp.push_back(nullptr);

    outcome.output = fork_and_collect(
        [&](int output_fd) {
            if (data_limit != RLIM_INFINITY) {
                const rlimit limit = { data_limit, data_limit };
                if (setrlimit(RLIMIT_DATA, &limit) != 0)
                    _exit(CANNOT_SET_UP);
            }
            dup2(output_fd, 1);
            dup2(output_fd, 2);
            execve(program.c_str(), argv.data(), envp.data());
            _exit(127);
        },
        &outcome);
    return outcome;
}

}  // namespace child
