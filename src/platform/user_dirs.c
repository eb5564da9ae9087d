#define _GNU_SOURCE
#include "platform/user_dirs.h"

#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static int copy_out(const char* text, char* out, size_t out_size) {
    const size_t n = strlen(text);
    if (n + 1 > out_size) return 0;
    memcpy(out, text, n + 1);
    return 1;
}

/* An absolute XDG folder variable, else $HOME/<fallback>. */
static int xdg_dir(const char* variable, const char* fallback, char* out, size_t out_size) {
    const char* xdg = getenv(variable);
    if (xdg && xdg[0] == '/') return copy_out(xdg, out, out_size);
    const char* home = getenv("HOME");
    if (!home || home[0] != '/') {
        const struct passwd* pw = getpwuid(geteuid());
        home = pw && pw->pw_dir && pw->pw_dir[0] == '/' ? pw->pw_dir : NULL;
    }
    if (!home) return 0;
    const int n = snprintf(out, out_size, "%s/%s", home, fallback);
    return n > 0 && (size_t)n < out_size;
}

int platform_user_cache_dir(char* out, size_t out_size) { return xdg_dir("XDG_CACHE_HOME", ".cache", out, out_size); }

int platform_user_config_dir(char* out, size_t out_size) {
    return xdg_dir("XDG_CONFIG_HOME", ".config", out, out_size);
}

static int app_subdir(int found, char* base, const char* name, char* out, size_t out_size, char* error,
                      size_t error_size) {
    if (!found) {
        if (error && error_size) snprintf(error, error_size, "no home folder is known (HOME is not set)");
        return 0;
    }
    const int n = snprintf(out, out_size, "%s/%s", base, name);
    if (n <= 0 || (size_t)n >= out_size) {
        if (error && error_size) snprintf(error, error_size, "the folder name is too long");
        return 0;
    }
    return platform_make_private_dir(out, error, error_size);
}

int platform_user_app_dir(char* out, size_t out_size, char* error, size_t error_size) {
    char base[4096];
    const int found = platform_user_config_dir(base, sizeof base);
    return app_subdir(found, base, "tova", out, out_size, error, error_size);
}

int platform_user_app_cache_dir(char* out, size_t out_size) {
    char base[4096];
    if (!platform_user_cache_dir(base, sizeof base)) return 0;
    const int n = snprintf(out, out_size, "%s/tova", base);
    return n > 0 && (size_t)n < out_size;
}

int platform_user_cache_subdir(const char* name, char* out, size_t out_size, char* error, size_t error_size) {
    char base[4096];
    const int found = platform_user_app_cache_dir(base, sizeof base);
    return app_subdir(found, base, name, out, out_size, error, error_size);
}

int platform_make_private_dir(const char* path, char* error, size_t error_size) {
    if (error && error_size) error[0] = '\0';
    char buf[4096];
    if (!path || path[0] != '/' || !copy_out(path, buf, sizeof buf)) {
        if (error && error_size) snprintf(error, error_size, "%s is not an absolute path", path ? path : "(none)");
        return 0;
    }
    for (char* p = buf + 1;; ++p) {
        const char c = *p;
        if (c == '/' || c == '\0') {
            *p = '\0';
            if (buf[0] && mkdir(buf, 0700) != 0 && errno != EEXIST) {
                if (error && error_size) snprintf(error, error_size, "cannot create %s: %s", buf, strerror(errno));
                return 0;
            }
            *p = c;
            if (c == '\0') break;
        }
    }
    const int fd = open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) {
        if (error && error_size) snprintf(error, error_size, "%s: %s", path, strerror(errno));
        if (fd >= 0) close(fd);
        return 0;
    }
    int ok = 1;
    if (st.st_uid != geteuid()) {
        if (error && error_size) snprintf(error, error_size, "%s is owned by another user", path);
        ok = 0;
    } else if ((st.st_mode & 07777) != 0700 && fchmod(fd, 0700) != 0) {
        if (error && error_size) snprintf(error, error_size, "cannot make %s private: %s", path, strerror(errno));
        ok = 0;
    }
    close(fd);
    return ok;
}

int platform_executable_dir(char* out, size_t out_size) {
    char buf[4096];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0 || (size_t)n >= sizeof buf - 1) return 0;
    buf[n] = '\0';
    char* slash = strrchr(buf, '/');
    if (!slash) return 0;
    if (slash == buf) slash[1] = '\0';
    else *slash = '\0';
    return copy_out(buf, out, out_size);
}
