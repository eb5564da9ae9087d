#define _GNU_SOURCE
#include "platform/file_publish.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

int platform_full_path(const char* path, char* out, size_t out_size) {
    if (!path || !*path || !out || out_size == 0) return 0;
    size_t len = strlen(path);
    if (path[0] == '/') {
        if (len + 1 > out_size) return 0;
        memcpy(out, path, len + 1);
        return 1;
    }
    char cwd[PATH_MAX];
    if (!getcwd(cwd, sizeof cwd)) return 0;
    size_t clen = strlen(cwd);
    int sep = clen > 0 && cwd[clen - 1] != '/';
    if (clen + (size_t)sep + len + 1 > out_size) return 0;
    memcpy(out, cwd, clen);
    if (sep) out[clen++] = '/';
    memcpy(out + clen, path, len + 1);
    return 1;
}

int platform_create_exclusive(const char* path) {
    int fd;
    do {
        fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

int platform_sync_fd(int fd) {
    int r;
    do {
        r = fsync(fd);
    } while (r != 0 && errno == EINTR);
    return r == 0;
}

static void sync_parent_dir(const char* path) {
    char dir[PATH_MAX];
    size_t len = strlen(path);
    if (len >= sizeof dir) return;
    memcpy(dir, path, len + 1);
    char* slash = strrchr(dir, '/');
    if (!slash) {
        strcpy(dir, ".");
    } else if (slash == dir) {
        dir[1] = '\0';
    } else {
        *slash = '\0';
    }
    int fd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    (void)fsync(fd);
    close(fd);
}

static int rename_noreplace(const char* from, const char* to) {
    int r = renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
    if (r != 0 && (errno == EINVAL || errno == ENOSYS)) {
        /* File systems without the flag: a hard link refuses an existing target too. */
        r = link(from, to);
        if (r == 0) unlink(from);
    }
    return r == 0;
}

int platform_rename(const char* from, const char* to, int replace) {
    if (!(replace ? rename(from, to) == 0 : rename_noreplace(from, to))) return 0;
    sync_parent_dir(to);
    return 1;
}

int platform_rename_unsynced(const char* from, const char* to) { return rename_noreplace(from, to); }
