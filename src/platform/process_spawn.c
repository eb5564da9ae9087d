#define _GNU_SOURCE
#include "platform/process_spawn.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

static void set_error(char* error, size_t size, const char* what, int err) {
    if (error && size) snprintf(error, size, "%s: %s", what, strerror(err));
}

static int executable_file(const char* path) {
    struct stat st;
    return stat(path, &st) == 0 && S_ISREG(st.st_mode) && access(path, X_OK) == 0;
}

int platform_find_program(const char* name, char* out, size_t out_size) {
    if (!name || !name[0] || !out || !out_size) return 0;
    if (strchr(name, '/')) {
        char full[4096];
        if (name[0] != '/') {
            if (!getcwd(full, sizeof full)) return 0;
            const size_t n = strlen(full);
            if (snprintf(full + n, sizeof full - n, "/%s", name) >= (int)(sizeof full - n)) return 0;
        } else if (snprintf(full, sizeof full, "%s", name) >= (int)sizeof full) {
            return 0;
        }
        if (!executable_file(full) || strlen(full) >= out_size) return 0;
        memcpy(out, full, strlen(full) + 1);
        return 1;
    }
    const char* path = getenv("PATH");
    if (!path || !path[0]) return 0;
    for (const char* p = path; *p;) {
        const char* end = strchr(p, ':');
        const size_t len = end ? (size_t)(end - p) : strlen(p);
        /* Only absolute folders: an empty or relative entry would make the
           program depend on the working directory. */
        if (len > 0 && p[0] == '/') {
            char candidate[4096];
            if (snprintf(candidate, sizeof candidate, "%.*s/%s", (int)len, p, name) < (int)sizeof candidate &&
                executable_file(candidate) && strlen(candidate) < out_size) {
                memcpy(out, candidate, strlen(candidate) + 1);
                return 1;
            }
        }
        if (!end) break;
        p = end + 1;
    }
    return 0;
}

/* The parent's environment with PATH led by prefix; freed by the caller. */
static char** environment_with_path(const char* prefix, char** path_entry) {
    size_t n = 0;
    while (environ && environ[n]) ++n;
    char** env = calloc(n + 2, sizeof *env);
    if (!env) return NULL;
    const char* old = getenv("PATH");
    const size_t size = strlen(prefix) + (old ? strlen(old) : 0) + 7;
    *path_entry = malloc(size);
    if (!*path_entry) {
        free(env);
        return NULL;
    }
    snprintf(*path_entry, size, "PATH=%s%s%s", prefix, old && old[0] ? ":" : "", old ? old : "");
    size_t k = 0;
    env[k++] = *path_entry;
    for (size_t i = 0; i < n; ++i)
        if (strncmp(environ[i], "PATH=", 5) != 0) env[k++] = environ[i];
    env[k] = NULL;
    return env;
}

static long long now_ms(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (long long)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

/* A descriptor that becomes readable when the child ends, or -1 where the
   kernel has none. */
static int child_exit_fd(pid_t pid) {
#ifdef SYS_pidfd_open
    return (int)syscall(SYS_pidfd_open, pid, 0);
#else
    (void)pid;
    return -1;
#endif
}

int platform_spawn_wait(const char* program, char* const argv[], const char* path_prefix, const char* log_path,
                        unsigned timeout_ms, const int* cancel, char* error, size_t error_size) {
    if (error && error_size) error[0] = '\0';
    const int log_fd = open(log_path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (log_fd < 0) {
        set_error(error, error_size, "cannot open the compiler log", errno);
        return PLATFORM_SPAWN_FAILED;
    }
    const int null_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (null_fd < 0) {
        set_error(error, error_size, "cannot open /dev/null", errno);
        close(log_fd);
        return PLATFORM_SPAWN_FAILED;
    }
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    posix_spawn_file_actions_adddup2(&actions, null_fd, 0);
    posix_spawn_file_actions_adddup2(&actions, log_fd, 1);
    posix_spawn_file_actions_adddup2(&actions, log_fd, 2);
    /* Its own process group, so a time-out also ends what it started. */
    posix_spawnattr_setpgroup(&attr, 0);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGTERM);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    char* path_entry = NULL;
    char** env = environ;
    if (path_prefix && path_prefix[0]) {
        env = environment_with_path(path_prefix, &path_entry);
        if (!env) env = environ;
    }
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, program, &actions, &attr, argv, env);
    if (env != environ) {
        free(env);
        free(path_entry);
    }
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    close(null_fd);
    close(log_fd);
    if (rc != 0) {
        set_error(error, error_size, "posix_spawn(compiler) failed", rc);
        return PLATFORM_SPAWN_FAILED;
    }
    const long long deadline = now_ms() + (long long)timeout_ms;
    /* Woken when the child ends rather than every few milliseconds: each
       wake is system calls the caller's thread pays for, and a build's end
       is seen at once. */
    const int exit_fd = child_exit_fd(pid);
    int status = 0;
    for (;;) {
        const pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) break;
        if (r < 0 && errno != EINTR) {
            set_error(error, error_size, "waitpid(compiler) failed", errno);
            if (exit_fd >= 0) close(exit_fd);
            return PLATFORM_SPAWN_FAILED;
        }
        const int cancelled = cancel && __atomic_load_n(cancel, __ATOMIC_ACQUIRE);
        if (cancelled || now_ms() >= deadline) {
            kill(-pid, SIGKILL);
            kill(pid, SIGKILL);
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            if (exit_fd >= 0) close(exit_fd);
            if (error && error_size) {
                if (cancelled) snprintf(error, error_size, "compiler killed: shutting down");
                else snprintf(error, error_size, "compiler killed after %u ms without finishing", timeout_ms);
            }
            return cancelled ? PLATFORM_SPAWN_CANCELLED : PLATFORM_SPAWN_TIMED_OUT;
        }
        if (exit_fd >= 0) {
            /* A cancel is seen within this slice. */
            struct pollfd ended = {exit_fd, POLLIN, 0};
            poll(&ended, 1, 25);
        } else {
            const struct timespec pause = {0, 2 * 1000 * 1000};
            nanosleep(&pause, NULL);
        }
    }
    if (exit_fd >= 0) close(exit_fd);
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return 1;
}

int platform_run_self_and_wait(const char* arg, char* const envp[], char* error, size_t error_size) {
    if (error && error_size) error[0] = '\0';
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) {
        set_error(error, error_size, "cannot read the program's path", n < 0 ? errno : ENOENT);
        return PLATFORM_SPAWN_FAILED;
    }
    self[n] = '\0';
    char* argv[] = {self, (char*)(arg ? arg : ""), NULL};
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, "/proc/self/exe", NULL, NULL, argv, envp ? envp : environ);
    if (rc != 0) {
        set_error(error, error_size, "cannot start the program again", rc);
        return PLATFORM_SPAWN_FAILED;
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            set_error(error, error_size, "waitpid failed", errno);
            return PLATFORM_SPAWN_FAILED;
        }
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return PLATFORM_SPAWN_FAILED;
}

long platform_spawn_detached(const char* program, char* const argv[], const char* dir, char* error,
                             size_t error_size) {
    posix_spawn_file_actions_t fa;
    posix_spawnattr_t attr;
    if (posix_spawn_file_actions_init(&fa) != 0) {
        set_error(error, error_size, "cannot start", ENOMEM);
        return -1;
    }
    int rc = posix_spawnattr_init(&attr);
    if (rc != 0) {
        posix_spawn_file_actions_destroy(&fa);
        set_error(error, error_size, "cannot start", rc);
        return -1;
    }
    rc = posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    /* Started anywhere but the folder asked for, it would act on the wrong files. */
    if (rc == 0 && dir) rc = posix_spawn_file_actions_addchdir_np(&fa, dir);
    pid_t pid = -1;
    if (rc == 0) rc = posix_spawn(&pid, program, &fa, &attr, argv, environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) {
        set_error(error, error_size, program, rc);
        return -1;
    }
    return (long)pid;
}
