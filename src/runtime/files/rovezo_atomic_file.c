#define _GNU_SOURCE
#include "runtime/files/rovezo_atomic_file.h"

#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/file_publish.h"
#include "platform/utf8.h"

struct RovezoAtomicFile {
    FILE* stream;
    char* target;
    char* temporary;
    uint64_t declared_size;
    uint64_t written;
    int failed;
    int created;
    AtomicFileMode mode;
    const char* current; /* temporary, or target in exclusive mode */
};

static void release(RovezoAtomicFile* f) {
    free(f->target);
    free(f->temporary);
    free(f);
}

static void close_and_remove(RovezoAtomicFile* f) {
    if (f->stream) {
        fclose(f->stream);
        f->stream = NULL;
    }
    if (f->created && f->current) unlink(f->current);
    f->created = 0;
}

static int open_current(RovezoAtomicFile* f) {
    int fd = platform_create_exclusive(f->current);
    if (fd < 0) return 0;
    if (f->mode != ROVEZO_ATOMIC_EXCLUSIVE) f->created = 1;
    f->stream = fdopen(fd, "wb");
    if (!f->stream) {
        int saved = errno;
        close(fd);
        if (f->created) unlink(f->current);
        f->created = 0;
        errno = saved;
        return 0;
    }
    return 1;
}

static RovezoAtomicFile* begin(const char* path, uint64_t declared_size, AtomicFileMode mode) {
    if (!path || !*path) return NULL;
    if (!platform_utf8_valid(path, strlen(path))) {
        errno = EINVAL;
        return NULL;
    }
    RovezoAtomicFile* f = (RovezoAtomicFile*)calloc(1, sizeof *f);
    if (!f) return NULL;
    f->mode = mode;
    f->declared_size = declared_size;
    char full[PATH_MAX];
    if (!platform_full_path(path, full, sizeof full)) {
        release(f);
        return NULL;
    }
    size_t len = strlen(full);
    f->target = (char*)malloc(len + 1);
    f->temporary = (char*)malloc(len + 64);
    if (!f->target || !f->temporary) {
        release(f);
        return NULL;
    }
    memcpy(f->target, full, len + 1);
    if (mode == ROVEZO_ATOMIC_EXCLUSIVE) {
        f->current = f->target;
        if (!open_current(f)) {
            release(f);
            return NULL;
        }
        return f;
    }
    f->current = f->temporary;
    for (unsigned attempt = 0; attempt < 16; ++attempt) {
        snprintf(f->temporary, len + 64, "%s.tmp-%lu-%p-%u", f->target,
                 (unsigned long)getpid(), (void*)f, attempt);
        if (open_current(f)) return f;
        if (errno != EEXIST) break;
    }
    close_and_remove(f);
    release(f);
    return NULL;
}

RovezoAtomicFile* rovezo_atomic_file_begin(const char* path, uint64_t declared_size) {
    return begin(path, declared_size, ROVEZO_ATOMIC_REPLACE);
}

RovezoAtomicFile* rovezo_atomic_file_begin_create(const char* path, uint64_t declared_size) {
    return begin(path, declared_size, ROVEZO_ATOMIC_CREATE);
}

int rovezo_atomic_file_write(RovezoAtomicFile* f, const void* data, size_t size) {
    if (!f) return 0;
    if (f->failed || (!data && size != 0) || size > f->declared_size - f->written ||
        f->written > f->declared_size) {
        f->failed = 1;
        return 0;
    }
    if (size != 0 && fwrite(data, 1, size, f->stream) != size) {
        f->failed = 1;
        return 0;
    }
    f->written += size;
    return 1;
}

int rovezo_atomic_file_flush(RovezoAtomicFile* f) {
    if (!f || f->failed) return 0;
    if (fflush(f->stream) != 0 || ferror(f->stream)) {
        f->failed = 1;
        return 0;
    }
    return 1;
}

int rovezo_atomic_file_commit(RovezoAtomicFile* f) {
    if (!f) return 0;
    int ok = !f->failed && fflush(f->stream) == 0 && !ferror(f->stream) &&
             platform_sync_fd(fileno(f->stream));
    if (ok) {
        ok = fclose(f->stream) == 0;
        f->stream = NULL;
    }
    if (ok && f->mode != ROVEZO_ATOMIC_EXCLUSIVE) {
        ok = platform_rename(f->temporary, f->target, f->mode == ROVEZO_ATOMIC_REPLACE);
    }
    if (ok) {
        f->created = 0;
    } else {
        close_and_remove(f);
    }
    release(f);
    return ok;
}

void rovezo_atomic_file_abort(RovezoAtomicFile* f) {
    if (!f) return;
    close_and_remove(f);
    release(f);
}

static int store(const char* path, const void* data, size_t size, AtomicFileMode mode) {
    if (!path || !*path || (!data && size != 0)) return 0;
    RovezoAtomicFile* f = begin(path, size, mode);
    if (!f) return 0;
    if (!rovezo_atomic_file_write(f, data, size)) {
        close_and_remove(f);
        release(f);
        return 0;
    }
    return rovezo_atomic_file_commit(f);
}

int rovezo_atomic_file_store_private(const char* path, const void* data, size_t size) {
    if (!path || !*path || (!data && size != 0)) return 0;
    RovezoAtomicFile* f = begin(path, size, ROVEZO_ATOMIC_REPLACE);
    if (!f) return 0;
    /* Tightened before a byte is written, so the content is never readable
       by others, not even under the temporary name. */
    if (fchmod(fileno(f->stream), 0600) != 0 || !rovezo_atomic_file_write(f, data, size)) {
        close_and_remove(f);
        release(f);
        return 0;
    }
    return rovezo_atomic_file_commit(f);
}

int rovezo_atomic_file_store(const char* path, const void* data, size_t size) {
    return store(path, data, size, ROVEZO_ATOMIC_REPLACE);
}

int rovezo_atomic_file_create(const char* path, const void* data, size_t size) {
    return store(path, data, size, ROVEZO_ATOMIC_CREATE);
}

int rovezo_file_create_exclusive(const char* path, const void* data, size_t size) {
    return store(path, data, size, ROVEZO_ATOMIC_EXCLUSIVE);
}
