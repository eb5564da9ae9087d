/* Whether a folder can be trusted with files that will be run: no one but
   this user (or the system) could have put anything into it or into any
   folder above it. */
#ifndef TOVA_PLATFORM_DIR_TRUST_H
#define TOVA_PLATFORM_DIR_TRUST_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* 1 when path (an existing absolute folder) resolves to a folder owned by
   this user, and every folder above it is owned by this user or by root and
   writable by no other user (a sticky folder such as /tmp is fine; a folder
   writable by its group only when that is this user's own group). Otherwise
   0 with error naming the first folder that fails. */
int platform_dir_trusted(const char* path, char* error, size_t error_size);

#ifdef __cplusplus
}
#endif

#endif
