// The end-to-end runs of tests/e2e, inside a guest booted on a real kernel.
// The host harness cannot reach into the guest, so each run arrives as a
// description: the work folder's entries, what standard input, output and
// error are, limits, user, closed descriptors, ignored signals, and whether
// the kernel's system-call events should record it. This program makes each
// run exactly so, and prints what came back (status, both streams, the
// terminal's unread input, how much of a regular-file input was consumed,
// the files of the folder afterwards, the trace) on its standard output: one
// record per run of name=<length>:<value> fields, whose bytes /init's framing
// carries over the console whole.
//
// Hosted and static: it is a test program, not the product. It runs as one
// step of the guest's /init (init.cpp), which has mounted what it needs.
//
//     case_runner <plan> [<output>]

// A 32-bit runner makes the large files too.
#define _FILE_OFFSET_BITS 64
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

// Root of tracefs, put before each file name by control(). The mount may be missing; trace_start()
// then finds no syscalls events and the run is marked "absent" instead of failing.
const char* const kTracing = "/sys/kernel/tracing";

// Reads errno, so it must directly follow the call that failed. It ends the whole program with
// status 2, and since main() writes the records only after the last run, the results of earlier
// runs are lost with it. The forked child uses _exit() instead.
[[noreturn]] void die(const char* what)
{
    fprintf(stderr, "case_runner: %s: %s\n", what, strerror(errno));
    exit(2);
}

// Turns pairs of hex digits into bytes: "4142" gives "AB". An empty value is spelled "-", because
// words() drops empty fields and the ones after it would move up. A lone last digit is ignored.
std::string unhex(const std::string& text)
{
    if (text == "-")
        return {};
    std::string out;
    for (size_t i = 0; i + 1 < text.size(); i += 2)
        out += static_cast<char>(strtol(text.substr(i, 2).c_str(), nullptr, 16));
    return out;
}

// Reads until end of file. A read error other than EINTR ends it too, and the caller gets what
// came before it with no sign of the error.
std::string read_all(int fd)
{
    std::string out;
    char buf[65536];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return out;
        out.append(buf, static_cast<size_t>(n));
    }
}

// Goes on after short writes and EINTR until every byte is out. On false, part of the data may
// already have been written.
bool write_all(int fd, const std::string& data)
{
    for (size_t at = 0; at < data.size();) {
        ssize_t n = write(fd, data.data() + at, data.size() - at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        at += static_cast<size_t>(n);
    }
    return true;
}

// A tracefs control file; false where the kernel refuses the value.
bool control(const std::string& file, const std::string& value, int flags = O_WRONLY | O_TRUNC)
{
    // The default O_TRUNC matters here: opening tracefs's trace or dynamic_events file with it
    // empties the buffer or removes the defined events.
    int fd = open((std::string(kTracing) + "/" + file).c_str(), flags);
    if (fd < 0)
        return false;
    bool ok = write_all(fd, value);
    close(fd);
    return ok;
}

// One thing to create in the run's folder. The path is relative to that folder, and a parent
// folder has to come before its contents, since make_folder() goes through the entries in order.
// Only symlinks use target, and their mode is not applied.
struct Entry {
    char kind;  // d folder, f file, l symlink, p FIFO
    std::string path, target = {};
    mode_t mode = 0;
    off_t size = 0;
    std::vector<std::pair<off_t, std::string>> extents = {};  // data; the rest is hole
};

// One run as the plan describes it. The defaults stand for every line a plan leaves out: pipes on
// all three streams, the runner's own user (uid -1), no trace, 60 seconds.
struct RunPlan {
    std::string id, binary;
    std::vector<Entry> entries;
    std::string stdin_kind = "pipe", stdin_data, stdout_kind = "pipe", stdout_path, stderr_kind = "pipe";
    std::vector<int> close_fds;
    std::vector<std::pair<int, rlim_t>> limits;
    std::vector<int> ignored;
    int uid = -1;
    bool nonblocking_stdin = false, trace = false;
    int timeout = 60;
};

// Splits at spaces; several spaces in a row count as one, so no word is ever empty.
std::vector<std::string> words(const std::string& line)
{
    std::vector<std::string> out;
    size_t at = 0;
    while (at < line.size()) {
        size_t end = line.find(' ', at);
        if (end == std::string::npos)
            end = line.size();
        if (end > at)
            out.push_back(line.substr(at, end - at));
        at = end + 1;
    }
    return out;
}

// An unknown name ends the program, so that a run never goes ahead without a limit its plan asked
// for. It does not use die(), as errno says nothing here.
int resource_number(const std::string& name)
{
    if (name == "DATA")
        return RLIMIT_DATA;
    if (name == "FSIZE")
        return RLIMIT_FSIZE;
    if (name == "NOFILE")
        return RLIMIT_NOFILE;
    if (name == "AS")
        return RLIMIT_AS;
    if (name == "STACK")
        return RLIMIT_STACK;
    fprintf(stderr, "case_runner: no limit named %s\n", name.c_str());
    exit(2);
}

int signal_number(const std::string& name)
{
    if (name == "XFSZ")
        return SIGXFSZ;
    if (name == "PIPE")
        return SIGPIPE;
    if (name == "TTOU")
        return SIGTTOU;
    if (name == "HUP")
        return SIGHUP;
    fprintf(stderr, "case_runner: no signal named %s\n", name.c_str());
    exit(2);
}

// Parses one keyword line at a time. A `run` line opens a new plan and the lines after it fill
// that one; lines before the first `run` and unknown keywords are skipped. A missing required
// field makes at() throw, which nothing here catches, so the program ends.
std::vector<RunPlan> read_plan(const char* path)
{
    int fd = open(path, O_RDONLY);
    if (fd < 0)
        die(path);
    std::string text = read_all(fd);
    close(fd);
    std::vector<RunPlan> plan;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        std::vector<std::string> w = words(text.substr(at, end - at));
        at = end + 1;
        if (w.empty())
            continue;
        const std::string& k = w[0];
        if (k == "run") {
            plan.emplace_back();
            plan.back().id = w.at(1);
            plan.back().binary = unhex(w.at(2));
            continue;
        }
        if (plan.empty())
            continue;
        // Valid for this line only: the next `run` may grow the vector and move its elements.
        RunPlan& r = plan.back();
        if (k == "d" || k == "p") {
            // Modes are written in octal, so "644" becomes 0644.
            r.entries.push_back({ k[0], unhex(w.at(1)), {}, static_cast<mode_t>(strtol(w.at(2).c_str(), nullptr, 8)) });
        } else if (k == "l") {
            r.entries.push_back({ 'l', unhex(w.at(1)), unhex(w.at(2)) });
        } else if (k == "f") {
            // After path, mode and size come pairs of offset and data. `f 61 644 10 4 4142` makes
            // file "a" of 10 bytes with "AB" at offset 4 and holes around it.
            Entry e { 'f', unhex(w.at(1)), {}, static_cast<mode_t>(strtol(w.at(2).c_str(), nullptr, 8)) };
            e.size = strtoll(w.at(3).c_str(), nullptr, 10);
            for (size_t i = 4; i + 1 < w.size(); i += 2)
                e.extents.emplace_back(strtoll(w[i].c_str(), nullptr, 10), unhex(w[i + 1]));
            r.entries.push_back(e);
        } else if (k == "stdin") {
            r.stdin_kind = w.at(1);
            r.stdin_data = w.size() > 2 ? unhex(w[2]) : "";
        } else if (k == "stdout") {
            r.stdout_kind = w.at(1);
            r.stdout_path = w.size() > 2 ? unhex(w[2]) : "";
        } else if (k == "stderr") {
            r.stderr_kind = w.at(1);
        } else if (k == "close") {
            r.close_fds.push_back(atoi(w.at(1).c_str()));
        } else if (k == "limit") {
            r.limits.emplace_back(resource_number(w.at(1)), strtoull(w.at(2).c_str(), nullptr, 10));
        } else if (k == "ignore") {
            r.ignored.push_back(signal_number(w.at(1)));
        } else if (k == "uid") {
            r.uid = atoi(w.at(1).c_str());
        } else if (k == "nonblock") {
            r.nonblocking_stdin = true;
        } else if (k == "trace") {
            r.trace = true;
        } else if (k == "timeout") {
            r.timeout = atoi(w.at(1).c_str());
        }
    }
    return plan;
}

// Uses lstat() so that a symlink is itself removed and its target left alone. Failures are not
// reported here; a folder that could not be removed shows up when make_folder() finds its mkdir()
// refused.
void remove_tree(const std::string& path)
{
    struct stat st;
    if (lstat(path.c_str(), &st) != 0)
        return;
    if (S_ISDIR(st.st_mode)) {
        // Gives the owner access again, since a run may leave a folder that cannot be listed or
        // emptied.
        chmod(path.c_str(), 0700);
        if (DIR* d = opendir(path.c_str())) {
            while (dirent* e = readdir(d)) {
                if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
                    remove_tree(path + "/" + e->d_name);
            }
            closedir(d);
        }
        rmdir(path.c_str());
    } else {
        unlink(path.c_str());
    }
}

void make_folder(const std::string& dir, const RunPlan& r)
{
    remove_tree(dir);
    // The chmod() after mkdir() sets the exact mode, whatever the umask took away.
    if (mkdir(dir.c_str(), 0755) != 0 || chmod(dir.c_str(), 0755) != 0)
        die(dir.c_str());
    for (const Entry& e : r.entries) {
        std::string path = dir + "/" + e.path;
        if (e.kind == 'd') {
            if (mkdir(path.c_str(), 0700) != 0)
                die(path.c_str());
        } else if (e.kind == 'p') {
            if (mkfifo(path.c_str(), 0600) != 0)
                die(path.c_str());
        } else if (e.kind == 'l') {
            if (symlink(e.target.c_str(), path.c_str()) != 0)
                die(path.c_str());
            // Skips the chmod() below, which would follow the link and change its target, or fail
            // where there is none.
            continue;
        } else {
            int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (fd < 0)
                die(path.c_str());
            for (const auto& [offset, data] : e.extents) {
                if (lseek(fd, offset, SEEK_SET) != offset || !write_all(fd, data))
                    die(path.c_str());
            }
            // Sets the final size: it adds a hole after the last extent, or cuts off data that
            // lies beyond the size.
            if (ftruncate(fd, e.size) != 0)
                die(path.c_str());
            close(fd);
        }
        // Modes last, so that a folder or file closed to its owner is still filled.
        if (chmod(path.c_str(), e.mode) != 0)
            die(path.c_str());
    }
}

// Regular files of the folder after the run, small enough to send back.
void folder_files(const std::string& dir, const std::string& rel, std::string& out)
{
    DIR* d = opendir((dir + "/" + rel).c_str());
    if (!d)
        return;
    while (dirent* e = readdir(d)) {
        if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0)
            continue;
        std::string name = rel.empty() ? e->d_name : rel + "/" + e->d_name;
        std::string path = dir + "/" + name;
        struct stat st;
        if (lstat(path.c_str(), &st) != 0)
            continue;
        if (S_ISDIR(st.st_mode)) {
            folder_files(dir, name, out);
        } else if (S_ISREG(st.st_mode) && st.st_size <= (1 << 20)) {
            // Makes the file readable to its owner for the read; the mode found by lstat() is put
            // back afterwards.
            chmod(path.c_str(), st.st_mode | 0400);
            int fd = open(path.c_str(), O_RDONLY);
            if (fd < 0)
                continue;
            std::string data = read_all(fd);
            close(fd);
            chmod(path.c_str(), st.st_mode);
            out += std::to_string(name.size()) + ":" + name + std::to_string(data.size()) + ":" + data;
        }
    }
    closedir(d);
}

// Turns system-call tracing on for one process: every syscalls event, and
// an event that reads the opened path, which the syscalls events show only
// as an address (with its first byte: the string fetch calls an empty
// string a fault). False where this kernel has no such events.
bool trace_start(pid_t pid, bool& with_paths)
{
    struct stat st;
    if (stat((std::string(kTracing) + "/events/syscalls").c_str(), &st) != 0)
        return false;
    // Recording stops and all events are disabled before the dynamic events are cleared, because
    // the kernel refuses to remove an event that is in use.
    control("tracing_on", "0");
    control("trace", "");
    control("events/enable", "0");
    // Limits the events to the one process. The pid is already that of the tested program, since
    // execve() keeps it; processes it forks would have other pids and are not recorded.
    std::string filter = "common_pid == " + std::to_string(pid);
    with_paths = false;
    control("dynamic_events", "");
    for (const char* call : { "open", "openat" }) {
        std::string event = std::string("e:wcpath/") + call + " syscalls/sys_enter_" + call +
            " path=+u0($filename):ustring first=+u0($filename):u8\n";
        std::string dir = std::string("events/wcpath/") + call;
        // Appends, as the truncating default would remove the event defined in the previous turn.
        // If the kernel lacks one of the two calls, that turn fails and the other is still enough
        // for with_paths.
        if (control("dynamic_events", event, O_WRONLY | O_APPEND) && control(dir + "/filter", filter)) {
            with_paths = control(dir + "/enable", "1") || with_paths;
        }
    }
    if (!control("events/syscalls/filter", filter) || !control("events/syscalls/enable", "1"))
        return false;
    return control("tracing_on", "1");
}

// Stops recording before reading, so the text does not change meanwhile, then undoes what
// trace_start() set up. Events are disabled before they are removed, as there.
std::string trace_stop()
{
    control("tracing_on", "0");
    int fd = open((std::string(kTracing) + "/trace").c_str(), O_RDONLY);
    std::string text = fd >= 0 ? read_all(fd) : "";
    if (fd >= 0)
        close(fd);
    control("events/enable", "0");
    control("events/syscalls/filter", "0");
    control("dynamic_events", "");
    control("trace", "");
    return text;
}

// What perform() brings back from one run. The value -1 in pending or consumed means that the run
// had no terminal, or no regular file as input, to measure.
struct Outcome {
    int status = 0;  // as Python gives it: the exit code, or minus the signal
    long pending = -1, consumed = -1;
    std::string out, err, files, trace, trace_state = "off";
};

// Runs in the forked process and never returns. It leaves by _exit(), so the runner's buffered
// output is not flushed twice: 126 means the setup failed, 127 that execve() did. An `in`, `out`
// or `err` of -1 leaves that inherited descriptor as it is.
[[noreturn]] void child(const RunPlan& r, int in, int out, int err, int go)
{
    // What the runner ignores for itself is no part of the run.
    signal(SIGPIPE, SIG_DFL);
    // Waits until the parent has set up the trace. End of file instead of a byte means the parent
    // is gone. The setup calls below come after this point, so they appear in the trace ahead of
    // execve().
    if (go >= 0) {
        char byte;
        if (read(go, &byte, 1) != 1)
            _exit(126);
        close(go);
    }
    // A new session has no controlling terminal, even where the streams are on a pseudo-terminal.
    setsid();
    int fds[3] = { in, out, err };
    for (int i = 0; i < 3; ++i) {
        if (fds[i] >= 0 && fds[i] != i) {
            if (dup2(fds[i], i) < 0)
                _exit(126);
        }
    }
    // Closes the originals once each: a terminal used for both input and output stands in two
    // neighbouring slots and must not be closed twice.
    for (int i = 0; i < 3; ++i) {
        if (fds[i] > 2 && (i == 0 || fds[i] != fds[i - 1]))
            close(fds[i]);
    }
    if (r.nonblocking_stdin)
        fcntl(0, F_SETFL, fcntl(0, F_GETFL) | O_NONBLOCK);
    // Ignored signals stay ignored across execve(). This has to follow the SIGPIPE reset above, or
    // a plan's `ignore PIPE` would be undone.
    for (int s : r.ignored)
        signal(s, SIG_IGN);
    if (r.uid >= 0) {
        // The user goes last, since after setuid() to an ordinary user the process may no longer
        // change its groups.
        if (setgroups(0, nullptr) != 0 || setgid(static_cast<gid_t>(r.uid)) != 0 ||
            setuid(static_cast<uid_t>(r.uid)) != 0)
            _exit(126);
    }
    for (auto [resource, value] : r.limits) {
        // Soft and hard limit are equal, so an unprivileged program cannot raise its own. With an
        // ordinary uid already set, a plan can only lower the hard limit.
        rlimit l { value, value };
        if (setrlimit(resource, &l) != 0)
            _exit(126);
    }
    // Comes after the steps that use descriptors 0 to 2, such as the O_NONBLOCK change on standard
    // input.
    for (int fd : r.close_fds)
        close(fd);
    // The program gets its path as the only argument and an empty environment. There is no PATH
    // search; a relative path starts from the run's folder, which perform() entered before the
    // fork.
    char* argv[] = { const_cast<char*>(r.binary.c_str()), nullptr };
    char* envp[] = { nullptr };
    execve(argv[0], argv, envp);
    _exit(127);
}

// Performs one run from start to end: builds the folder, opens the streams, forks, starts the
// trace if asked, drains the output, waits, measures what input is left, and collects and removes
// the folder. A failure of the runner's own setup ends the program through die(); a failure of the
// tested program is just its status.
Outcome perform(const RunPlan& r, const std::string& dir)
{
    Outcome o;
    make_folder(dir, r);
    if (chdir(dir.c_str()) != 0)
        die(dir.c_str());
    int in = -1, out = -1, err = -1, out_read = -1, err_read = -1, master = -1, slave = -1;
    // Lies beside the folder, not in it, so the program does not find it there and folder_files()
    // does not report it.
    std::string in_path = dir + ".stdin";
    if (r.stdin_kind == "pty" || r.stdout_kind == "pty") {
        master = posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
            die("posix_openpt");
        slave = open(ptsname(master), O_RDWR | O_NOCTTY);
        if (slave < 0)
            die("pts");
        termios t;
        tcgetattr(slave, &t);
        // Without output processing "\n" is not turned into "\r\n", and without echo the typed
        // input does not come back on the master mixed with the program's output.
        t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
        t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL);
        tcsetattr(slave, TCSANOW, &t);
        if (!write_all(master, r.stdin_data))
            die("typing");
        in = out = slave;
    }
    if (r.stdin_kind == "pipe") {
        int p[2];
        // Everything is written before a reader exists, so the data must fit in the pipe's buffer
        // or this write would block. Closing the write end then gives the program its end of file.
        if (pipe(p) != 0 || !write_all(p[1], r.stdin_data))
            die("stdin pipe");
        close(p[1]);
        in = p[0];
    } else if (r.stdin_kind == "file") {
        int fd = open(in_path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
        if (fd < 0 || !write_all(fd, r.stdin_data))
            die("stdin file");
        close(fd);
        in = open(in_path.c_str(), O_RDONLY);
    } else if (r.stdin_kind == "dir") {
        in = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    } else if (r.stdin_kind == "null") {
        in = open("/dev/null", O_RDONLY);
    }
    if (r.stdout_kind == "pipe") {
        int p[2];
        if (pipe(p) != 0)
            die("stdout pipe");
        out_read = p[0];
        out = p[1];
    } else if (r.stdout_kind == "file") {
        out = open((dir + "/" + r.stdout_path).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    } else if (r.stdout_kind == "full") {
        out = open("/dev/full", O_WRONLY);
    } else if (r.stdout_kind == "null") {
        out = open("/dev/null", O_WRONLY);
    }
    if (r.stderr_kind == "pipe") {
        int p[2];
        if (pipe(p) != 0)
            die("stderr pipe");
        err_read = p[0];
        err = p[1];
    } else {
        err = open("/dev/null", O_WRONLY);
    }
    int go[2] = { -1, -1 };
    if (r.trace && pipe(go) != 0)
        die("pipe");
    pid_t pid = fork();
    if (pid < 0)
        die("fork");
    // The child drops the parent's ends. With its own copy of go[1] open, it would never see end
    // of file if the parent died; with out_read open, the program would get no SIGPIPE once the
    // runner stopped reading.
    if (pid == 0) {
        if (go[1] >= 0)
            close(go[1]);
        if (out_read >= 0)
            close(out_read);
        if (err_read >= 0)
            close(err_read);
        if (master >= 0)
            close(master);
        child(r, in, out, err, go[0]);
    }
    if (r.trace) {
        close(go[0]);
        bool with_paths = false;
        if (trace_start(pid, with_paths))
            o.trace_state = with_paths ? "on" : "nopaths";
        else
            o.trace_state = "absent";
        // Sent even when tracing is absent, since the child waits for it either way.
        if (write(go[1], "g", 1) != 1)
            die("go");
        close(go[1]);
    }
    // A regular file as input stays open here: its offset is the answer.
    if (in >= 0 && in != slave && r.stdin_kind != "file")
        close(in);
    // While the parent holds a write end, the pipes never reach end of file and the loop below
    // would not finish. The slave stays open for the questions asked after the exit.
    for (int fd : { out, err }) {
        if (fd >= 0 && fd != slave)
            close(fd);
    }
    // Both streams are drained together, so neither fills while the other waits.
    time_t deadline = time(nullptr) + r.timeout;
    bool killed = false;
    while (out_read >= 0 || err_read >= 0) {
        // poll() skips a descriptor of -1 and reports nothing for it, so a finished stream needs
        // no special case. The one-second limit lets the deadline be checked while the program is
        // silent.
        pollfd p[2] = { { out_read, POLLIN, 0 }, { err_read, POLLIN, 0 } };
        int n = poll(p, 2, 1000);
        if (n < 0 && errno != EINTR)
            die("poll");
        for (int i = 0; i < 2; ++i) {
            if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            char buf[65536];
            ssize_t got = read(p[i].fd, buf, sizeof buf);
            if (got > 0) {
                (i == 0 ? o.out : o.err).append(buf, static_cast<size_t>(got));
            } else {
                close(p[i].fd);
                (i == 0 ? out_read : err_read) = -1;
            }
        }
        if (!killed && time(nullptr) > deadline) {
            kill(pid, SIGKILL);
            killed = true;
        }
    }
    int status = 0;
    for (;;) {
        // A program can close its streams and run on, so the deadline still holds here, checked
        // about every 10 ms. After the kill a blocking wait is enough.
        pid_t w = waitpid(pid, &status, killed ? 0 : WNOHANG);
        if (w == pid)
            break;
        if (w < 0 && errno != EINTR)
            die("waitpid");
        if (!killed && time(nullptr) > deadline) {
            kill(pid, SIGKILL);
            killed = true;
        }
        if (w == 0)
            usleep(10000);
    }
    if (r.trace && o.trace_state != "absent")
        o.trace = trace_stop();
    // Exit code 3 gives 3 and death by SIGKILL gives -9. A run that was killed for its time gives
    // -1000, which no exit code or signal number can produce.
    o.status = killed ? -1000 : WIFSIGNALED(status) ? -WTERMSIG(status) : WEXITSTATUS(status);
    if (slave >= 0) {
        // Asked while the slave is still open: the number of typed bytes the program left unread.
        int pending = 0;
        if (ioctl(slave, FIONREAD, &pending) == 0)
            o.pending = pending;
        // The runner still holds the slave, so the master would never report an end; without
        // O_NONBLOCK the last read would wait forever.
        fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
        char buf[65536];
        for (;;) {
            ssize_t got = read(master, buf, sizeof buf);
            if (got <= 0)
                break;
            o.out.append(buf, static_cast<size_t>(got));
        }
        close(master);
        close(slave);
    }
    if (r.stdin_kind == "file") {
        // The child shared this descriptor's offset: what it read is where it stands.
        o.consumed = lseek(in, 0, SEEK_CUR);
        close(in);
        unlink(in_path.c_str());
    }
    folder_files(dir, "", o.files);
    if (chdir("/") != 0)
        die("/");
    remove_tree(dir);
    return o;
}

// Writes name=<length>:<value>, for example `id=3:abc`. The length lets a value hold any byte,
// including a whole record: main() nests each run's fields in a field named "run".
void field(std::string& blob, const std::string& name, const std::string& value)
{
    blob += name + "=" + std::to_string(value.size()) + ":" + value;
}

}  // namespace

int main(int argc, char** argv)
{
    // A broken pipe then shows up as a failed write instead of killing the runner. child()
    // restores the default for the tested program.
    signal(SIGPIPE, SIG_IGN);
    const char* plan_path = argc > 1 ? argv[1] : "/e2e/plan";
    std::vector<RunPlan> plan = read_plan(plan_path);
    int out = 1;
    // Opened before the runs, so a bad output path is found at once.
    if (argc > 2 && (out = open(argv[2], O_WRONLY | O_CREAT | O_TRUNC, 0644)) < 0)
        die(argv[2]);
    std::string blob;
    char uname[64] = "";
    if (int fd = open("/proc/sys/kernel/osrelease", O_RDONLY); fd >= 0) {
        ssize_t n = read(fd, uname, sizeof uname - 1);
        // The read leaves room for this terminator, and a failed read gives an empty string.
        uname[n > 0 ? n : 0] = 0;
        close(fd);
    }
    field(blob, "kernel", uname);
    field(blob, "pagesize", std::to_string(sysconf(_SC_PAGESIZE)));
    // The work folders on a tmpfs of their own: the initramfs's root may be
    // a file system whose open skips the checks a real one makes (such as a
    // 32-bit open of a large file without the large-file flag).
    const char* work = "/tmp/wordcount-e2e";
    // Results are ignored because the folders may exist already; if one is really missing, the
    // mount below fails and tells.
    mkdir("/tmp", 01777);
    mkdir(work, 0755);
    if (mount("tmpfs", work, "tmpfs", 0, "mode=0755") != 0)
        die(work);
    for (const RunPlan& r : plan) {
        // Every run uses the same path, which perform() clears before and after, so the runs have
        // to go one at a time.
        Outcome o = perform(r, std::string(work) + "/run");
        std::string rec;
        field(rec, "id", r.id);
        field(rec, "status", std::to_string(o.status));
        field(rec, "stdout", o.out);
        field(rec, "stderr", o.err);
        field(rec, "pending", std::to_string(o.pending));
        field(rec, "consumed", std::to_string(o.consumed));
        field(rec, "files", o.files);
        field(rec, "trace_state", o.trace_state);
        field(rec, "trace", o.trace);
        field(blob, "run", rec);
    }
    if (!write_all(out, blob))
        die("the results");
    if (out != 1)
        close(out);
    return 0;
}
