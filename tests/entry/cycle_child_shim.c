/* Loaded into the real program with LD_PRELOAD: a menu child ("--menu-child"
   on its command line) takes the next step of the test's script before main
   runs. "run" lets the program go on; "segv" dies by SIGSEGV; a number is
   the exit code. The parent, without "--menu-child", is left alone. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static size_t read_file(const char* path, char* out, size_t size) {
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    const ssize_t n = read(fd, out, size - 1);
    close(fd);
    out[n > 0 ? n : 0] = '\0';
    return n > 0 ? (size_t)n : 0;
}

__attribute__((constructor)) static void cycle_child_step(void) {
    char cmdline[4096];
    const size_t n = read_file("/proc/self/cmdline", cmdline, sizeof cmdline);
    int child = 0;
    for (size_t i = 0; i < n; i += strlen(cmdline + i) + 1) child = child || strcmp(cmdline + i, "--menu-child") == 0;
    const char* script = getenv("TOVA_TEST_CHILD_SCRIPT");
    if (!child || !script) return;
    char seen_path[4096], seen[256], steps[1024];
    strncpy(seen_path, script, sizeof seen_path - 8);
    seen_path[sizeof seen_path - 8] = '\0';
    strcat(seen_path, ".seen");
    const size_t done = read_file(seen_path, seen, sizeof seen);
    const int fd = open(seen_path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd >= 0) {
        (void)!write(fd, ".", 1);
        close(fd);
    }
    read_file(script, steps, sizeof steps);
    char* step = steps;
    for (size_t k = 0; k < done && step; ++k) {
        step = strchr(step, '\n');
        if (step) ++step;
    }
    if (!step || !*step || strncmp(step, "run", 3) == 0) return;
    if (strncmp(step, "segv", 4) == 0) {
        signal(SIGSEGV, SIG_DFL); /* a sanitizer's handler would turn it into an exit */
        raise(SIGSEGV);
    }
    _exit(atoi(step));
}
