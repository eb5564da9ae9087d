/* Crash-safe publication of a file: written under a unique temporary name
   beside the target, forced to disk, then renamed over the target in one step.
   A crash leaves either the old file or the complete new one. */
#ifndef TOVA_RUNTIME_FILES_ROVEZO_ATOMIC_FILE_H
#define TOVA_RUNTIME_FILES_ROVEZO_ATOMIC_FILE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum AtomicFileMode {
    ROVEZO_ATOMIC_REPLACE = 0,   /* rename over the target */
    ROVEZO_ATOMIC_CREATE = 1,    /* rename only when the target does not exist */
    ROVEZO_ATOMIC_EXCLUSIVE = 2  /* write the target itself, created new */
} AtomicFileMode;

typedef struct RovezoAtomicFile RovezoAtomicFile;

/* 1 when the whole buffer is published at path, else 0 (target untouched). */
int rovezo_atomic_file_store(const char* path, const void* data, size_t size);
/* The same, the file readable and writable by its owner only (mode 0600). */
int rovezo_atomic_file_store_private(const char* path, const void* data, size_t size);
int rovezo_atomic_file_create(const char* path, const void* data, size_t size);
int rovezo_file_create_exclusive(const char* path, const void* data, size_t size);

RovezoAtomicFile* rovezo_atomic_file_begin(const char* path, uint64_t declared_size);
RovezoAtomicFile* rovezo_atomic_file_begin_create(const char* path, uint64_t declared_size);
int rovezo_atomic_file_write(RovezoAtomicFile* file, const void* data, size_t size);
int rovezo_atomic_file_flush(RovezoAtomicFile* file);
/* Publishes and always releases the handle. */
int rovezo_atomic_file_commit(RovezoAtomicFile* file);
void rovezo_atomic_file_abort(RovezoAtomicFile* file);

#ifdef __cplusplus
}
#endif

#endif
