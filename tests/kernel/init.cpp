// The /init of the test guests: a hosted, static test program (not part of
// the product) that a real kernel starts as its first process. It mounts what
// the tests need, runs the steps of /plan one after another and writes each
// result to the console as framed base64 lines, so that the host gets every
// byte back whatever the console and the kernel's own messages do to lines;
// then it powers the machine off (or reboots, where the machine cannot power
// off and qemu runs with -no-reboot).
//
// /plan is line-based; every value is hex, so no byte needs quoting:
//   marker <hex>            the per-boot marker that starts each framed line
//   end poweroff|reboot     how the guest ends
//   step <hex name>         starts a step; the lines up to `run` belong to it
//   arg <hex>               argv, in order (the first is the program)
//   env <hex>               one NAME=value (the step sees only these)
//   stdin <hex path>        its standard input (else /dev/null)
//   cwd <hex path>          its working folder
//   timeout <seconds>       after which it is killed
//   mode pipe|file|pty|console  where its standard output and error go
//   run                     the step is complete; runs it
//
// Framed output, one record per step:
//   <marker> begin <hex name>
//   <marker> out|err <base64 of at most 48 bytes>
//   <marker> end <hex name> <exit|signal|timeout|error> <number> <bytes of
//            out> <bytes of err> <crc32 of out> <crc32 of err>
// In console mode the step writes to the console itself, between
//   <marker> console <hex name> and <marker> console-end <hex name>.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/reboot.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "crc32.h"

namespace {

int console = 2;
std::string marker = "@@";

void put(const std::string& bytes)
{
    size_t at = 0;
    while (at < bytes.size()) {
        ssize_t n = write(console, bytes.data() + at, bytes.size() - at);
        if (n > 0)
            at += static_cast<size_t>(n);
        else if (n < 0 && errno != EINTR)
            return;
    }
}

void say(const std::string& line) { put("\n" + marker + " " + line + "\n"); }

std::string hex(const std::string& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out.empty() ? "-" : out;
}

std::string unhex(const std::string& text)
{
    std::string out;
    if (text == "-")
        return out;
    auto value = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
    for (size_t i = 0; i + 1 < text.size(); i += 2)
        out += static_cast<char>(value(text[i]) << 4 | value(text[i + 1]));
    return out;
}

std::string base64(const unsigned char* p, size_t n)
{
    static const char table[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < n; i += 3) {
        uint32_t v = static_cast<uint32_t>(p[i]) << 16;
        if (i + 1 < n)
            v |= static_cast<uint32_t>(p[i + 1]) << 8;
        if (i + 2 < n)
            v |= p[i + 2];
        out += table[v >> 18 & 63];
        out += table[v >> 12 & 63];
        out += i + 1 < n ? table[v >> 6 & 63] : '=';
        out += i + 2 < n ? table[v & 63] : '=';
    }
    return out;
}

void frame(const char* kind, const std::string& bytes)
{
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    for (size_t at = 0; at < bytes.size(); at += 48)
        say(std::string(kind) + " " + base64(p + at, bytes.size() - at < 48 ? bytes.size() - at : 48));
}

std::string read_file(const char* path)
{
    std::string bytes;
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return bytes;
    char chunk[4096];
    ssize_t n;
    while ((n = read(fd, chunk, sizeof chunk)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0)
            bytes.append(chunk, static_cast<size_t>(n));
    close(fd);
    return bytes;
}

struct Step {
    std::string name;
    std::vector<std::string> argv;
    std::vector<std::string> env;
    std::string stdin_path;
    std::string cwd = "/";
    int timeout_s = 60;
    std::string mode = "pipe";
};

struct Result {
    std::string kind = "error";
    int number = 0;
    std::string out, err;
};

double now()
{
    timespec t {};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// In the child: what every mode shares once its descriptors are in place.
[[noreturn]] void exec_step(const Step& step)
{
    if (chdir(step.cwd.c_str()) != 0) {
        dprintf(2, "init: cannot enter %s: %s\n", step.cwd.c_str(), strerror(errno));
        _exit(126);
    }
    std::vector<char*> argv, envp;
    for (const std::string& a : step.argv)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (const std::string& e : step.env)
        envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    signal(SIGPIPE, SIG_DFL);
    execve(argv[0], argv.data(), envp.data());
    dprintf(2, "init: cannot run %s: %s\n", argv[0], strerror(errno));
    _exit(127);
}

int open_stdin(const Step& step)
{
    return open(step.stdin_path.empty() ? "/dev/null" : step.stdin_path.c_str(), O_RDONLY);
}

void settle(int status, Result* r)
{
    if (WIFEXITED(status)) {
        r->kind = "exit";
        r->number = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        r->kind = "signal";
        r->number = WTERMSIG(status);
    }
}

// Reads the given descriptors to their ends while the child runs, killing it
// when its time is up; `feed` is written to `feed_fd` once `feed_after`
// appears in what the first descriptor gave (a user answering the prompt).
void collect(pid_t pid, const Step& step, int fds[2], std::string* sinks[2], int feed_fd, const std::string& feed,
    const std::string& feed_after, Result* r)
{
    const double deadline = now() + step.timeout_s;
    bool fed = feed_fd < 0;
    bool timed_out = false;
    int open_count = (fds[0] >= 0) + (fds[1] >= 0);
    while (open_count > 0) {
        if (!fed && sinks[0]->find(feed_after) != std::string::npos) {
            if (write(feed_fd, feed.data(), feed.size()) < 0) { }
            fed = true;
        }
        const double left = deadline - now();
        if (left <= 0) {
            timed_out = true;
            kill(pid, SIGKILL);
            break;
        }
        pollfd p[2];
        int n = 0;
        int which[2];
        for (int i = 0; i < 2; ++i)
            if (fds[i] >= 0) {
                p[n] = { fds[i], POLLIN, 0 };
                which[n++] = i;
            }
        int ready = poll(p, static_cast<nfds_t>(n), static_cast<int>(left * 1000) + 1);
        if (ready < 0 && errno == EINTR)
            continue;
        for (int k = 0; k < n; ++k) {
            if (!p[k].revents)
                continue;
            char chunk[4096];
            ssize_t got = read(p[k].fd, chunk, sizeof chunk);
            if (got > 0) {
                sinks[which[k]]->append(chunk, static_cast<size_t>(got));
            } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
                // A pseudo-terminal's master reads EIO once the slave is gone.
                close(fds[which[k]]);
                fds[which[k]] = -1;
                --open_count;
            }
        }
    }
    for (int i = 0; i < 2; ++i)
        if (fds[i] >= 0)
            close(fds[i]);
    int status = 0;
    // A child that closed its output but lives on is still held to the time.
    for (;;) {
        pid_t w = waitpid(pid, &status, WNOHANG);
        if (w == pid)
            break;
        if (now() >= deadline && !timed_out) {
            timed_out = true;
            kill(pid, SIGKILL);
        }
        usleep(10000);
    }
    settle(status, r);
    if (timed_out) {
        r->kind = "timeout";
        r->number = step.timeout_s;
    }
}

// Standard output and error on pipes; or, with `to_file`, standard output
// on a fresh regular file whose contents are the step's output.
Result run_pipe(const Step& step, bool to_file)
{
    Result r;
    int out[2], err[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
        r.err = std::string("init: pipe: ") + strerror(errno);
        return r;
    }
    const char* file = "/tmp/init-step-output";
    if (to_file) {
        close(out[1]);
        out[1] = open(file, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (out[1] < 0) {
            r.err = std::string("init: cannot make ") + file + ": " + strerror(errno);
            return r;
        }
    }
    pid_t pid = fork();
    if (pid == 0) {
        int in = open_stdin(step);
        if (in < 0 || dup2(in, 0) < 0 || dup2(out[1], 1) < 0 || dup2(err[1], 2) < 0)
            _exit(126);
        exec_step(step);
    }
    close(out[1]);
    close(err[1]);
    if (to_file) {
        close(out[0]);
        out[0] = -1;
    }
    int fds[2] = { out[0], err[0] };
    std::string* sinks[2] = { &r.out, &r.err };
    collect(pid, step, fds, sinks, -1, "", "", &r);
    if (to_file) {
        r.out = read_file(file);
        unlink(file);
    }
    return r;
}

// The step on the slave of a fresh pseudo-terminal, its controlling
// terminal; the contents of its stdin file are typed on the master at once
// when the prompt's line has come, and everything the master shows is its
// output. What was typed and is still unread on the terminal when the step
// has ended is its error output. The session leader is a process of ours
// that waits for the step and then reads what is left, since the leader's
// end hangs the terminal up and discards it; it sends the step's wait status
// and those bytes back through a pipe.
Result run_pty(const Step& step)
{
    Result r;
    int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    int back[2];
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0 || pipe2(back, O_CLOEXEC) != 0) {
        r.err = std::string("init: no pseudo-terminal: ") + strerror(errno);
        return r;
    }
    const std::string slave = ptsname(master);
    const std::string typed = step.stdin_path.empty() ? "" : read_file(step.stdin_path.c_str());
    pid_t leader = fork();
    if (leader == 0) {
        setsid();
        int fd = open(slave.c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0 || ioctl(fd, TIOCSCTTY, 0) != 0)
            _exit(126);
        pid_t pid = fork();
        if (pid == 0) {
            if (dup2(fd, 0) < 0 || dup2(fd, 1) < 0 || dup2(fd, 2) < 0)
                _exit(126);
            exec_step(step);
        }
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) { }
        std::string left(reinterpret_cast<const char*>(&status), sizeof status);
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
        char chunk[512];
        ssize_t got;
        while ((got = read(fd, chunk, sizeof chunk)) > 0)
            left.append(chunk, static_cast<size_t>(got));
        if (write(back[1], left.data(), left.size()) < 0) { }
        _exit(0);
    }
    close(back[1]);
    int fds[2] = { master, back[0] };
    std::string* sinks[2] = { &r.out, &r.err };
    collect(leader, step, fds, sinks, master, typed, "\n", &r);
    if (r.kind == "exit" && r.number == 0 && r.err.size() >= sizeof(int)) {
        int status = 0;
        memcpy(&status, r.err.data(), sizeof status);
        r.err.erase(0, sizeof status);
        settle(status, &r);
    } else if (r.kind != "timeout") {
        r.err = "init: the terminal's session leader failed\n" + r.err;
        r.kind = "error";
    }
    return r;
}

// The step on the console itself: standard input from its file, output and
// error on the console between two framed lines; the host reads it there.
Result run_console(const Step& step)
{
    Result r;
    say("console " + hex(step.name));
    pid_t pid = fork();
    if (pid == 0) {
        int in = open_stdin(step);
        int tty = open("/dev/console", O_RDWR);
        if (in < 0 || tty < 0 || dup2(in, 0) < 0 || dup2(tty, 1) < 0 || dup2(tty, 2) < 0)
            _exit(126);
        exec_step(step);
    }
    int fds[2] = { -1, -1 };
    std::string* sinks[2] = { &r.out, &r.err };
    collect(pid, step, fds, sinks, -1, "", "", &r);
    say("console-end " + hex(step.name));
    return r;
}

void report(const Step& step, const Result& r)
{
    say("begin " + hex(step.name));
    frame("out", r.out);
    frame("err", r.err);
    char tail[160];
    snprintf(tail, sizeof tail, " %s %d %zu %zu %08x %08x", r.kind.c_str(), r.number, r.out.size(), r.err.size(),
        crc32(r.out), crc32(r.err));
    say("end " + hex(step.name) + tail);
}

void mount_all()
{
    struct Mount {
        const char *source, *target, *type;
        bool required;
    };
    const Mount mounts[] = {
        { "devpts", "/dev/pts", "devpts", true },
        { "proc", "/proc", "proc", true },
        { "sysfs", "/sys", "sysfs", true },
        { "tmpfs", "/tmp", "tmpfs", true },
        { "tracefs", "/sys/kernel/tracing", "tracefs", false },
    };
    for (const Mount& m : mounts) {
        mkdir(m.target, 0755);
        const char* options = strcmp(m.type, "devpts") == 0 ? "ptmxmode=0666,mode=0620" : nullptr;
        if (mount(m.source, m.target, m.type, 0, options) != 0 && m.required)
            dprintf(console, "\ninit: cannot mount %s on %s: %s\n", m.type, m.target, strerror(errno));
    }
    chmod("/tmp", 01777);
    // /dev/ptmx of the devtmpfs may not reach the devpts instance.
    unlink("/dev/ptmx");
    if (symlink("pts/ptmx", "/dev/ptmx") != 0) { }
}

std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> out;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        out.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return out;
}

[[noreturn]] void finish(bool power_off)
{
    sync();
    reboot(power_off ? RB_POWER_OFF : RB_AUTOBOOT);
    for (;;)
        pause();
}

}  // namespace

int main()
{
    // The console first, so that every later failure can be told.
    mkdir("/dev", 0755);
    const bool have_dev = mount("devtmpfs", "/dev", "devtmpfs", 0, nullptr) == 0;
    const int dev_errno = errno;
    int fd = open("/dev/console", O_RDWR | O_NOCTTY);
    if (fd >= 0) {
        for (int i = 0; i < 3; ++i)
            if (fd != i)
                dup2(fd, i);
        if (fd > 2)
            close(fd);
    }
    console = 1;
    if (!have_dev)
        dprintf(console, "\ninit: cannot mount devtmpfs on /dev: %s\n", strerror(dev_errno));
    signal(SIGPIPE, SIG_IGN);
    mount_all();

    const std::string plan = read_file("/plan");
    bool power_off = true;
    Step step;
    bool ready_banner = false;
    for (const std::string& line : lines(plan)) {
        const size_t space = line.find(' ');
        const std::string key = line.substr(0, space);
        const std::string value = space == std::string::npos ? "" : line.substr(space + 1);
        if (key == "marker") {
            marker = unhex(value);
        } else if (key == "end") {
            power_off = value != "reboot";
        } else if (key == "step") {
            if (!ready_banner) {
                say("ready");
                ready_banner = true;
            }
            step = Step();
            step.name = unhex(value);
        } else if (key == "arg") {
            step.argv.push_back(unhex(value));
        } else if (key == "env") {
            step.env.push_back(unhex(value));
        } else if (key == "stdin") {
            step.stdin_path = unhex(value);
        } else if (key == "cwd") {
            step.cwd = unhex(value);
        } else if (key == "timeout") {
            step.timeout_s = atoi(value.c_str());
        } else if (key == "mode") {
            step.mode = value;
        } else if (key == "run") {
            Result r;
            if (step.argv.empty())
                r.err = "init: a step without a program";
            else if (step.mode == "pty")
                r = run_pty(step);
            else if (step.mode == "console")
                r = run_console(step);
            else
                r = run_pipe(step, step.mode == "file");
            report(step, r);
        }
    }
    if (plan.empty())
        say("noplan");
    say("done");
    finish(power_off);
}
