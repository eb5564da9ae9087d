#include "platform/private_file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

static int private_open(const char* path, int follow) {
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW), 0600);
    if (fd < 0) return -1;
    /* An older file kept its mode through O_CREAT: tighten it first (a
     * device a link leads to is left as it is). */
    struct stat st;
    if (fstat(fd, &st) != 0 || (S_ISREG(st.st_mode) && fchmod(fd, 0600) != 0)) {
        int e = errno;
        close(fd);
        errno = e;
        return -1;
    }
    return fd;
}

FILE* private_file_create(const char* path) {
    int fd = private_open(path, 1);
    if (fd < 0) return NULL;
    FILE* f = fdopen(fd, "wb");
    if (!f) {
        int e = errno;
        close(fd);
        errno = e;
    }
    return f;
}

int private_file_write(const char* path, const void* data, size_t size) {
    int fd = private_open(path, 0);
    if (fd < 0) return -1;
    const char* p = (const char*)data;
    while (size > 0) {
        ssize_t n = write(fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            int e = errno;
            close(fd);
            errno = e;
            return -1;
        }
        p += n;
        size -= (size_t)n;
    }
    return close(fd);
}
