#include "platform/private_file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

static int write_private(const char* path, int mode, const void* data, size_t size) {
    int fd = open(path, O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | mode, 0600);
    if (fd < 0) return -1;
    /* An older file kept its mode through O_CREAT: tighten it first. */
    if (fchmod(fd, 0600) != 0) {
        int e = errno;
        close(fd);
        errno = e;
        return -1;
    }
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

int private_file_write(const char* path, const void* data, size_t size) {
    return write_private(path, O_TRUNC, data, size);
}

int private_file_append(const char* path, const void* data, size_t size) {
    return write_private(path, O_APPEND, data, size);
}
