/* A small file only its owner may read (mode 0600), rewritten or appended
   to. A secret that must survive a crash goes through the private atomic
   store (rovezo_atomic_file_store_private) instead. */
#ifndef TOVA_PLATFORM_PRIVATE_FILE_H
#define TOVA_PLATFORM_PRIVATE_FILE_H

#include <stddef.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

/* 0 on success; -1 with errno (a symlink at the path is refused). */
int private_file_write(const char* path, const void* data, size_t size);
/* The same, added at the end of the file. */
int private_file_append(const char* path, const void* data, size_t size);
/* A file opened for writing ("wb"), emptied, owner-only when it is a plain
 * file; a link is followed. NULL with errno. */
FILE* private_file_create(const char* path);

#ifdef __cplusplus
}
#endif

#endif
