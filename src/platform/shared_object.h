/* Loading compiled overlay libraries. A library runs code the moment it is
   loaded (its constructors), so only a file that this user alone could have
   written is ever handed to the loader. */
#ifndef TOVA_PLATFORM_SHARED_OBJECT_H
#define TOVA_PLATFORM_SHARED_OBJECT_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
    PLATFORM_SO_OK = 0,
    PLATFORM_SO_MISSING = 1, /* no such file */
    PLATFORM_SO_REFUSED = 2  /* present, but not a file we may load */
};

/* Whether path may be loaded: reached without following a symbolic link,
   a regular file owned by this user, writable by nobody else, an ELF shared
   object for x86-64. error (when given) says why not. */
int platform_so_check(const char* path, char* error, size_t error_size);

/* platform_so_check on the descriptor it opens, plus the whole file read
   through: every segment the loader maps must be in the file (a cut file
   faults inside the loader). values[i] is the exported 32-bit constant
   symbols[i] as stored in the file, or 0 when it has none. On OK with
   fd_out, *fd_out is the open, checked descriptor (the caller loads it with
   platform_so_open_fd or closes it); otherwise nothing stays open. */
int platform_so_verify(const char* path, const char* const* symbols, uint32_t* values, size_t count, int* fd_out,
                       char* error, size_t error_size);

/* Loads the file behind a checked descriptor, so what runs is what was
   checked. The handle owns fd from then on (also on failure). */
void* platform_so_open_fd(int fd, char* error, size_t error_size);

/* Loads an absolute path with every symbol bound now and none exported to
   other libraries; null with error filled on failure. */
void* platform_so_open(const char* path, char* error, size_t error_size);
void* platform_so_symbol(void* handle, const char* name);
void platform_so_close(void* handle);

#ifdef __cplusplus
}
#endif

#endif
