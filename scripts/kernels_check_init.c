/* The /init of scripts/kernels.sh --check: says what the kernel is, how big
 * its pages are and whether it has seccomp filters, then ends the machine.
 * The kernel hands it wordcount_end=reboot, from the command line, on a
 * machine that cannot power off. */
#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/auxv.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/reboot.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

/* A filter that lets every call through, loaded in a child: only whether
 * the kernel takes it counts. */
static int has_seccomp_filter(void)
{
    pid_t pid = fork();
    if (pid == 0) {
        struct sock_filter allow[] = { BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW) };
        struct sock_fprog program = { 1, allow };
        int loaded =
            prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
        _exit(loaded ? 0 : 1);
    }
    int status = 0;
    return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

int main(void)
{
    mkdir("/dev", 0755);
    mount("devtmpfs", "/dev", "devtmpfs", 0, NULL);
    int console = open("/dev/console", O_RDWR);
    if (console >= 0) {
        dup2(console, 1);
        dup2(console, 2);
    }
    struct utsname names;
    uname(&names);
    printf("\ncheck: release=%s page=%lu seccomp_filter=%s machine=%s\n", names.release, getauxval(AT_PAGESZ),
        has_seccomp_filter() ? "yes" : "no", names.machine);
    printf("check: end\n");
    fflush(stdout);
    sync();
    const char* end = getenv("wordcount_end");
    reboot(end && strcmp(end, "reboot") == 0 ? RB_AUTOBOOT : RB_POWER_OFF);
    return 1;
}
