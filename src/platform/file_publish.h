/* File-system calls behind crash-safe publication: exclusive creation,
   forcing data to disk and one-step renames. Paths are UTF-8. */
#ifndef TOVA_PLATFORM_FILE_PUBLISH_H
#define TOVA_PLATFORM_FILE_PUBLISH_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Absolute form of path into out (NUL-terminated); 0 when it does not fit
   or the working directory is unknown. Does not resolve links. */
int platform_full_path(const char* path, char* out, size_t out_size);

/* Creates a new file for writing; returns a descriptor, or -1 with errno
   (EEXIST when the file is already there). */
int platform_create_exclusive(const char* path);

/* Forces a descriptor's data to disk; 1 on success. */
int platform_sync_fd(int fd);

/* Renames from over to in one step; with replace 0 an existing target
   makes it fail. Then forces the directory entry to disk. 1 on success. */
int platform_rename(const char* from, const char* to, int replace);

/* platform_rename without replacing and without forcing the directory entry
   to disk, for files a crash may lose. 1 on success. */
int platform_rename_unsynced(const char* from, const char* to);

#ifdef __cplusplus
}
#endif

#endif
