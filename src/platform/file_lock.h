/* An exclusive advisory lock held on a small lock file (flock), for
 * read-modify-write cycles of a file that several processes rewrite. */
#ifndef TOVA_PLATFORM_FILE_LOCK_H
#define TOVA_PLATFORM_FILE_LOCK_H

#ifdef __cplusplus
extern "C" {
#endif

/* Opens or creates lock_path (mode 0600, a symlink refused) and waits for
 * the exclusive lock; the descriptor, or -1 with errno. */
int platform_file_lock(const char* lock_path);

/* Releases the lock and closes the descriptor; -1 is ignored. */
void platform_file_unlock(int fd);

#ifdef __cplusplus
}
#endif

#endif
