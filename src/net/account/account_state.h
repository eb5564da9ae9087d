/* The process-wide account record. Texts are guarded by lock; state, busy,
 * cancel and unavailable are atomic. */
#ifndef TOVA_NET_ACCOUNT_STATE_H
#define TOVA_NET_ACCOUNT_STATE_H

#include <pthread.h>
#include <stdatomic.h>

typedef struct KNetAccount {
    pthread_mutex_t lock;
    char server_host[192];
    int server_port;
    char secret[96];
    char session[1024];
    char player_id[64];
    char handle[64];
    char username[64];
    char error[192];
    char login_code[128];
    char requested_handle[64];
    char secret_path[512];
    int legacy_loaded; /* the record came from "netplay_secret" in the working folder */
    atomic_int state;
    atomic_int unavailable;
    atomic_int cancel;
    atomic_int busy;
    int job;
    pthread_t thread;
    int thread_started;
    int inited;
    int resume_started;
} KNetAccount;

extern KNetAccount knet_account_g;

/* Copies a text field under the lock. */
void knet_account_get(const char* field, char* out, size_t size);
/* Sets a text field under the lock (cut to its size). */
void knet_account_set(char* field, size_t field_size, const char* value);
#define ACCOUNT_SET(field, value) knet_account_set(knet_account_g.field, sizeof knet_account_g.field, (value))
/* out must be an array: its size is the copy's limit. */
#define ACCOUNT_GET(field, out)                                                                \
    do {                                                                                       \
        _Static_assert(!__builtin_types_compatible_p(__typeof__(out), __typeof__(&(out)[0])), \
                       "ACCOUNT_GET needs an array");                                          \
        knet_account_get(knet_account_g.field, (out), sizeof(out));                            \
    } while (0)

/* The secret file: read at init, written after a sign-in, deleted on
 * sign-out or when the server refuses the secret. */
void knet_account_load_secret(void);
int knet_account_store_secret(const char* player_id, const char* secret);
void knet_account_forget_secret(void);

void* knet_account_worker(void* job);

#endif
