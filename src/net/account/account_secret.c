/* The secret file: one line "player_id secret", mode 0600, in a private
 * folder. Written plain: the user folder is the protection. */
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "net/account/account_internal.h"
#include "net/account/account_state.h"
#include "platform/private_file.h"
#include "runtime/files/rovezo_atomic_file.h"
#include "platform/user_dirs.h"

/* Keeps the sign-in record on disk and its copy in knet_account_g in step. Loading tries the set
   path and turns to LEGACY_NAME in the working folder when that file cannot be opened. Storing
   writes the file first and updates the memory copy after it; forgetting removes both. The
   legacy_loaded flag links the three: set when the record came from the fallback file, it tells
   the next store or forget to delete that file too. */
#define LEGACY_NAME "netplay_secret"

/* With no path set, the result is a bare name, which the system resolves against the working
   folder. */
static const char* file_path(char* buf, size_t size) {
    knet_account_get(knet_account_g.secret_path, buf, size);
    if (!buf[0]) snprintf(buf, size, "%s", LEGACY_NAME);
    return buf;
}

/* 1 with the record read from path, 0 when there is none (or no blank). */
static int read_record(const char* path, char* player_id, size_t id_size, char* secret, size_t secret_size) {
    const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    /* -1 means the file could not be opened, also when the name is a symbolic link, which
       O_NOFOLLOW refuses. 0 means it opened but held no record. The loader goes to the fallback
       only on -1. */
    if (fd < 0) return -1;
    char line[168];
    ssize_t n;
    /* A read interrupted by a signal is repeated. The buffer takes 167 bytes, the same limit the
       line parser uses. */
    do {
        n = read(fd, line, sizeof line - 1);
    } while (n < 0 && errno == EINTR);
    close(fd);
    if (n <= 0) return 0;
    return knet_account_parse_secret_line(line, (size_t)n, player_id, id_size, secret, secret_size);
}

void knet_account_load_secret(void) {
    char path[512], player_id[64], secret[96];
    file_path(path, sizeof path);
    int found = read_record(path, player_id, sizeof player_id, secret, sizeof secret);
    int legacy = strcmp(path, LEGACY_NAME) == 0;
    if (found < 0 && !legacy) {
        /* A set path that holds nothing yet: an earlier run's plain file. */
        found = read_record(LEGACY_NAME, player_id, sizeof player_id, secret, sizeof secret);
        legacy = 1;
        if (found == 1 && secret[0]) {
            /* The flag must be set before the store, which reads it to decide on deleting the old
               file. The lock is released first because the store takes it itself. */
            pthread_mutex_lock(&knet_account_g.lock);
            knet_account_g.legacy_loaded = 1;
            pthread_mutex_unlock(&knet_account_g.lock);
            /* A successful store has already filled the memory copy. If it fails, the record is
               still used from memory below, and the flag stays set for a later store. */
            if (knet_account_store_secret(player_id, secret) == 0) return;
        }
    }
    if (found != 1) return;
    ACCOUNT_SET(player_id, player_id);
    ACCOUNT_SET(secret, secret);
}

/* Makes the folder of path private when it names one. */
static int prepare_folder(const char* path) {
    const char* slash = strrchr(path, '/');
    /* A bare name or a file directly under the root has no folder to prepare. */
    if (!slash || slash == path) return 0;
    char dir[512];
    snprintf(dir, sizeof dir, "%.*s", (int)(slash - path), path);
    char why[160];
    if (platform_make_private_dir(dir, why, sizeof why)) return 0;
    fprintf(stderr, "knet_account: cannot prepare the folder of the sign-in record: %s\n", why);
    return -1;
}

int knet_account_store_secret(const char* player_id, const char* secret) {
    char path[512], line[200];
    file_path(path, sizeof path);
    const int n = snprintf(line, sizeof line, "%s %s\n", player_id, secret);
    /* The checks run in order: a line that does not fit is refused rather than written cut, and
       the folder is made private before the file goes into it. */
    if (n <= 0 || (size_t)n >= sizeof line || prepare_folder(path) != 0 ||
        !rovezo_atomic_file_store_private(path, line, (size_t)n)) {
        fprintf(stderr, "knet_account: could not store the sign-in record (%s)\n", strerror(errno));
        return -1;
    }
    /* Reached only after the file is written, so a failed store leaves the earlier values in
       memory. */
    ACCOUNT_SET(player_id, player_id);
    ACCOUNT_SET(secret, secret);
    pthread_mutex_lock(&knet_account_g.lock);
    /* The path is compared as well, since otherwise the unlink could delete the file just written. */
    const int legacy = knet_account_g.legacy_loaded && strcmp(path, LEGACY_NAME) != 0;
    knet_account_g.legacy_loaded = 0;
    pthread_mutex_unlock(&knet_account_g.lock);
    /* Stored anew: the plain copy in the working folder goes. */
    if (legacy) unlink(LEGACY_NAME);
    return 0;
}

void knet_account_forget_secret(void) {
    char path[512];
    file_path(path, sizeof path);
    unlink(path);
    pthread_mutex_lock(&knet_account_g.lock);
    /* The fallback file has to go too, or the next load would find it and bring the forgotten
       record back. */
    const int legacy = knet_account_g.legacy_loaded;
    knet_account_g.legacy_loaded = 0;
    pthread_mutex_unlock(&knet_account_g.lock);
    if (legacy) unlink(LEGACY_NAME);
    ACCOUNT_SET(secret, "");
    ACCOUNT_SET(player_id, "");
}
