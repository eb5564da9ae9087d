#define _GNU_SOURCE
#include "platform/dir_trust.h"

#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static int fail(char* error, size_t size, const char* folder, const char* why) {
    if (error && size) snprintf(error, size, "%s %s", folder, why);
    return 0;
}

static int folder_ok(const char* folder, int last, char* error, size_t error_size) {
    struct stat st;
    if (lstat(folder, &st) != 0) return fail(error, error_size, folder, strerror(errno));
    if (!S_ISDIR(st.st_mode)) return fail(error, error_size, folder, "is not a folder");
    const uid_t me = geteuid();
    if (last ? st.st_uid != me : st.st_uid != me && st.st_uid != 0)
        return fail(error, error_size, folder, "is owned by another user");
    if (st.st_mode & S_ISVTX) return 1;
    if (st.st_mode & S_IWOTH) return fail(error, error_size, folder, "is writable by other users");
    if ((st.st_mode & S_IWGRP) && st.st_gid != getegid())
        return fail(error, error_size, folder, "is writable by its group");
    return 1;
}

int platform_dir_trusted(const char* path, char* error, size_t error_size) {
    if (error && error_size) error[0] = '\0';
    if (!path || path[0] != '/') return fail(error, error_size, path ? path : "(none)", "is not an absolute path");
    char resolved[PATH_MAX];
    if (!realpath(path, resolved)) return fail(error, error_size, path, strerror(errno));
    if (!folder_ok("/", resolved[1] == '\0', error, error_size)) return 0;
    for (char* p = resolved + 1; *p; ++p) {
        if (p[1] != '/' && p[1] != '\0') continue;
        const char keep = p[1];
        p[1] = '\0';
        const int ok = folder_ok(resolved, keep == '\0', error, error_size);
        p[1] = keep;
        if (!ok) return 0;
    }
    return 1;
}
