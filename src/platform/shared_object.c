#define _GNU_SOURCE
#include "platform/shared_object.h"

#include "platform/elf_image.h"

#include <dlfcn.h>
#include <elf.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdlib.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static int refuse(char* error, size_t size, const char* path, const char* why) {
    if (error && size) snprintf(error, size, "%s: %s", path, why);
    return PLATFORM_SO_REFUSED;
}

/* Larger than any overlay library; a bigger file is not one of ours. */
#define SO_MAX_BYTES (256u << 20)

static int check_fd(int fd, const char* path, const char* const* symbols, uint32_t* values, size_t count, char* error,
                    size_t error_size) {
    struct stat st;
    if (fstat(fd, &st) != 0) return refuse(error, error_size, path, strerror(errno));
    if (!S_ISREG(st.st_mode)) return refuse(error, error_size, path, "is not a regular file");
    if (st.st_uid != geteuid()) return refuse(error, error_size, path, "is owned by another user");
    if (st.st_mode & (S_IWGRP | S_IWOTH)) return refuse(error, error_size, path, "is writable by group or others");
    if (st.st_size < (off_t)sizeof(Elf64_Ehdr)) return refuse(error, error_size, path, "is too short for an ELF object");
    if ((unsigned long long)st.st_size > SO_MAX_BYTES) return refuse(error, error_size, path, "is too large");
    const size_t size = (size_t)st.st_size;
    unsigned char* data = malloc(size);
    if (!data) return refuse(error, error_size, path, "cannot be read: out of memory");
    size_t got = 0;
    while (got < size) {
        const ssize_t n = pread(fd, data + got, size - got, (off_t)got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += (size_t)n;
    }
    char why[160];
    int result = PLATFORM_SO_OK;
    if (got != size) result = refuse(error, error_size, path, "changed size while it was read");
    else if (!platform_elf_check(data, size, why, sizeof why)) result = refuse(error, error_size, path, why);
    else
        for (size_t i = 0; i < count; ++i)
            if (!platform_elf_read_u32(data, size, symbols[i], &values[i])) values[i] = 0;
    free(data);
    return result;
}

int platform_so_verify(const char* path, const char* const* symbols, uint32_t* values, size_t count, int* fd_out,
                       char* error, size_t error_size) {
    if (error && error_size) error[0] = '\0';
    if (fd_out) *fd_out = -1;
    for (size_t i = 0; i < count; ++i) values[i] = 0;
    const int fd = open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        if (errno == ENOENT) return PLATFORM_SO_MISSING;
        if (errno == ELOOP) return refuse(error, error_size, path, "is a symbolic link");
        return refuse(error, error_size, path, strerror(errno));
    }
    const int result = check_fd(fd, path, symbols, values, count, error, error_size);
    if (result == PLATFORM_SO_OK && fd_out) *fd_out = fd;
    else close(fd);
    return result;
}

int platform_so_check(const char* path, char* error, size_t error_size) {
    return platform_so_verify(path, NULL, NULL, 0, NULL, error, error_size);
}

/* The descriptor each library was loaded through, kept while it is
   loaded: the loader knows a library by its path, and a closed
   descriptor's number would name the next library alike. */
struct loaded_fd {
    void* dl;
    int fd;
};
static struct loaded_fd* s_loaded;
static size_t s_loaded_count, s_loaded_cap;
static pthread_mutex_t s_loaded_mtx = PTHREAD_MUTEX_INITIALIZER;

static int keep_fd(void* dl, int fd) {
    pthread_mutex_lock(&s_loaded_mtx);
    int ok = 1;
    if (s_loaded_count == s_loaded_cap) {
        const size_t cap = s_loaded_cap ? s_loaded_cap * 2 : 64;
        struct loaded_fd* grown = realloc(s_loaded, cap * sizeof *grown);
        if (grown) {
            s_loaded = grown;
            s_loaded_cap = cap;
        } else {
            ok = 0;
        }
    }
    if (ok) s_loaded[s_loaded_count++] = (struct loaded_fd){dl, fd};
    pthread_mutex_unlock(&s_loaded_mtx);
    return ok;
}

static void release_fd(void* dl) {
    pthread_mutex_lock(&s_loaded_mtx);
    for (size_t i = 0; i < s_loaded_count; ++i) {
        if (s_loaded[i].dl != dl) continue;
        close(s_loaded[i].fd);
        s_loaded[i] = s_loaded[--s_loaded_count];
        break;
    }
    pthread_mutex_unlock(&s_loaded_mtx);
}

static void dl_error(char* error, size_t error_size) {
    const char* why = dlerror();
    if (error && error_size) snprintf(error, error_size, "%s", why ? why : "unknown error");
}

void* platform_so_open_fd(int fd, char* error, size_t error_size) {
    if (error && error_size) error[0] = '\0';
    char name[64];
    snprintf(name, sizeof name, "/proc/self/fd/%d", fd);
    void* dl = dlopen(name, RTLD_NOW | RTLD_LOCAL);
    if (!dl) {
        dl_error(error, error_size);
        close(fd);
        return NULL;
    }
    if (!keep_fd(dl, fd)) {
        if (error && error_size) snprintf(error, error_size, "out of memory");
        dlclose(dl);
        close(fd);
        return NULL;
    }
    return dl;
}

void* platform_so_open(const char* path, char* error, size_t error_size) {
    if (error && error_size) error[0] = '\0';
    if (!path || path[0] != '/') {
        if (error && error_size) snprintf(error, error_size, "not an absolute path");
        return NULL;
    }
    void* dl = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!dl) dl_error(error, error_size);
    return dl;
}

void* platform_so_symbol(void* handle, const char* name) { return handle ? dlsym(handle, name) : NULL; }

void platform_so_close(void* handle) {
    if (!handle) return;
    dlclose(handle);
    release_fd(handle);
}
