#include "platform/private_file.h"

#include "platform/file_publish.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

static int write_all(int fd, const char* p, size_t size) {
    while (size > 0) {
        ssize_t n = write(fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return -1;
        p += n;
        size -= (size_t)n;
    }
    return 0;
}

/* The new bytes go to a private temporary beside the target and replace it
   in one rename, so a crash mid-write never leaves a cut secret. */
int private_file_write(const char* path, const void* data, size_t size) {
    struct stat st;
    if (lstat(path, &st) == 0 && S_ISLNK(st.st_mode)) {
        errno = ELOOP;
        return -1;
    }
    char tmp[4096];
    int n = snprintf(tmp, sizeof tmp, "%s.%ld.tmp", path, (long)getpid());
    if (n < 0 || (size_t)n >= sizeof tmp) {
        errno = ENAMETOOLONG;
        return -1;
    }
    (void)unlink(tmp); /* a leftover of a crashed run of this same pid */
    int fd = open(tmp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return -1;
    int ok = fchmod(fd, 0600) == 0 && write_all(fd, (const char*)data, size) == 0 &&
             platform_sync_fd(fd);
    int e = errno;
    if (close(fd) != 0 && ok) {
        ok = 0;
        e = errno;
    }
    if (ok && platform_rename(tmp, path, 1)) return 0;
    if (ok) e = errno;
    (void)unlink(tmp);
    errno = e;
    return -1;
}

/* A log grows in place; it holds no secret a cut line could leak. */
int private_file_append(const char* path, const void* data, size_t size) {
    int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return -1;
    /* An older file kept its mode through O_CREAT: tighten it first. */
    int ok = fchmod(fd, 0600) == 0 && write_all(fd, (const char*)data, size) == 0;
    int e = errno;
    if (close(fd) != 0 && ok) return -1;
    if (ok) return 0;
    errno = e;
    return -1;
}

/* Streams (side-cars, checkpoints) follow a link, so a test may aim one at a
   device; a device is left with its own mode. */
FILE* private_file_create(const char* path) {
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return NULL;
    struct stat st;
    if (fstat(fd, &st) != 0 || (S_ISREG(st.st_mode) && fchmod(fd, 0600) != 0)) {
        int e = errno;
        close(fd);
        errno = e;
        return NULL;
    }
    FILE* f = fdopen(fd, "wb");
    if (!f) {
        int e = errno;
        close(fd);
        errno = e;
    }
    return f;
}
