// The real-error situations in a guest, which has no Python: the rows of
// tests/freestanding/situations.py (its --rows output), staged here as that
// script stages them on the host. For each row the same call from this
// process must give the row's error, and probe_sys making it through the
// runtime must print the row's text; the guest runs as root on a kernel of
// its own, so every row can be staged.
//
//     situations <rows file> <probe_sys>
//
// Ends with 0 when every row held, 1 otherwise (each row says why).

#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

struct Row {
    std::string label, how, error, text;
    std::vector<std::string> call;
};

std::string unhex(const std::string& text)
{
    std::string out;
    if (text == "-")
        return out;
    for (size_t i = 0; i + 1 < text.size(); i += 2)
        out += static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16));
    return out;
}

std::vector<std::string> split(const std::string& line, char by)
{
    std::vector<std::string> out;
    size_t at = 0;
    for (;;) {
        size_t end = line.find(by, at);
        out.push_back(line.substr(at, end - at));
        if (end == std::string::npos)
            return out;
        at = end + 1;
    }
}

// This architecture's number of each error a row names.
int error_number(const std::string& name)
{
    struct Known {
        const char* name;
        int number;
    };
    static const Known known[] = {
        { "ENOENT", ENOENT },
        { "EISDIR", EISDIR },
        { "ENOTDIR", ENOTDIR },
        { "ENAMETOOLONG", ENAMETOOLONG },
        { "ELOOP", ELOOP },
        { "EFAULT", EFAULT },
        { "EACCES", EACCES },
        { "EROFS", EROFS },
        { "EBADF", EBADF },
        { "EAGAIN", EAGAIN },
    };
    for (const Known& k : known)
        if (name == k.name)
            return k.number;
    return -1;
}

bool drop_to_nobody() { return setgroups(0, nullptr) == 0 && setgid(65534) == 0 && setuid(65534) == 0; }

int empty_pipe[2];

// The errno of the row's call made from here (0 when it succeeds).
int host_errno(const Row& row)
{
    const std::string& what = row.call[0];
    if (what == "open") {
        const int flags = row.call[1] == "r" ? O_RDONLY : O_WRONLY;
        if (row.how == "nobody") {
            pid_t pid = fork();
            if (pid == 0) {
                if (!drop_to_nobody())
                    _exit(255);
                int fd = open(row.call[2].c_str(), flags);
                _exit(fd < 0 ? errno : 0);
            }
            int status = 0;
            waitpid(pid, &status, 0);
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        // No path: an address below any mapping.
        const char* path = row.call.size() == 2 ? reinterpret_cast<const char*>(0x1000) : row.call[2].c_str();
        int fd = open(path, flags);
        if (fd < 0)
            return errno;
        close(fd);
        return 0;
    }
    if (what == "read") {
        char byte;
        const bool named = row.how != "pipe" && !isdigit(static_cast<unsigned char>(row.call[1][0]));
        int fd = row.how == "pipe" ? empty_pipe[0]
            : named                ? open(row.call[1].c_str(), O_RDONLY)
                                   : atoi(row.call[1].c_str());
        const int got = read(fd, &byte, 1) < 0 ? errno : 0;
        if (named)
            close(fd);
        return got;
    }
    return close(atoi(row.call[1].c_str())) < 0 ? errno : 0;
}

// The probe's output and status for the row's call.
std::string run_probe(const std::string& probe, const Row& row, int* status)
{
    int out[2];
    if (pipe(out) != 0)
        return "pipe failed";
    pid_t pid = fork();
    if (pid == 0) {
        int in = row.how == "pipe" ? empty_pipe[0] : open("/dev/null", O_RDONLY);
        if (in < 0 || dup2(in, 0) < 0 || dup2(out[1], 1) < 0 || dup2(out[1], 2) < 0)
            _exit(126);
        if (row.how == "nobody" && !drop_to_nobody())
            _exit(126);
        // Only the three standard descriptors: the closed ones must be closed.
        for (int fd = 3; fd < 1024; ++fd)
            close(fd);
        std::vector<char*> argv = { const_cast<char*>(probe.c_str()), const_cast<char*>("call") };
        for (const std::string& a : row.call)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        char* envp[] = { nullptr };
        execve(probe.c_str(), argv.data(), envp);
        _exit(127);
    }
    close(out[1]);
    std::string got;
    char chunk[512];
    ssize_t n;
    while ((n = read(out[0], chunk, sizeof chunk)) > 0)
        got.append(chunk, static_cast<size_t>(n));
    close(out[0]);
    waitpid(pid, status, 0);
    return got;
}

bool write_file(const char* path, const char* text)
{
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0)
        return false;
    const bool ok = write(fd, text, strlen(text)) == static_cast<ssize_t>(strlen(text));
    return close(fd) == 0 && ok;
}

// The folder of situations.py's rows; ro/ a read-only bind mount of itself.
bool stage(const char* work)
{
    mkdir(work, 0755);
    return chdir(work) == 0 && chmod(".", 0755) == 0 && write_file("file", "one two\n") && mkdir("folder", 0755) == 0 &&
        mkdir("ro", 0755) == 0 && write_file("ro/file", "one\n") && write_file("secret", "one\n") &&
        chmod("secret", 0) == 0 && symlink("loop", "loop") == 0 && pipe2(empty_pipe, O_NONBLOCK) == 0 &&
        mount("ro", "ro", nullptr, MS_BIND, nullptr) == 0 &&
        mount(nullptr, "ro", nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: situations <rows file> <probe_sys>\n");
        return 2;
    }
    std::vector<Row> rows;
    FILE* f = fopen(argv[1], "r");
    char line[4096];
    while (f != nullptr && fgets(line, sizeof line, f) != nullptr) {
        std::string text(line);
        if (!text.empty() && text.back() == '\n')
            text.pop_back();
        std::vector<std::string> fields = split(text, '\t');
        if (fields.size() < 5)
            continue;
        Row row { unhex(fields[0]), fields[1], fields[2], unhex(fields[3]), {} };
        for (size_t i = 4; i < fields.size(); ++i)
            row.call.push_back(unhex(fields[i]));
        rows.push_back(row);
    }
    if (rows.empty()) {
        fprintf(stderr, "situations: no rows in %s\n", argv[1]);
        return 1;
    }
    const std::string probe = argv[2];
    // Paths relative to the folder, as on the host.
    if (!stage("/tmp/situations")) {
        fprintf(stderr, "situations: cannot stage the folder: %s\n", strerror(errno));
        return 1;
    }
    int failed = 0;
    for (const Row& row : rows) {
        const int want = error_number(row.error);
        const int got = host_errno(row);
        if (want < 0 || got != want) {
            printf("FAIL: %s: this process gets %s, not %s: the situation is not staged\n", row.label.c_str(),
                got > 0 ? strerrorname_np(got) : "success", row.error.c_str());
            ++failed;
            continue;
        }
        int status = 0;
        const std::string said = run_probe(probe, row, &status);
        const std::string expected = "probe_sys: " + row.text + "\n";
        const bool ok = said == expected && WIFEXITED(status) && WEXITSTATUS(status) == 0;
        printf("%s: %s: %s -> %s\n", ok ? "ok" : "FAIL", row.label.c_str(), row.error.c_str(), row.text.c_str());
        if (!ok) {
            printf("  the probe said \"%s\", status %d; want \"%s\"\n", said.c_str(), status, expected.c_str());
            ++failed;
        }
    }
    return failed == 0 ? 0 : 1;
}
