#include "platform/private_file.h"

#include <errno.h>
#include <fcntl.h>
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

int private_file_write(const char* path, const void* data, size_t size) {
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return -1;
    /* An older file kept its mode through O_CREAT: tighten it first. */
    if (fchmod(fd, 0600) != 0) {
        int e = errno;
        close(fd);
        errno = e;
        return -1;
    }
    if (write_all(fd, (const char*)data, size) != 0) {
        int e = errno;
        close(fd);
        errno = e;
        return -1;
    }
    return close(fd);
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
