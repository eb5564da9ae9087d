/* The account record and the operations the front end calls. */
#include <stdio.h>
#include <string.h>
#include <time.h>

#include "net/account/account_internal.h"
#include "net/account/account_state.h"
#include "net/account/knet_account.h"

KNetAccount knet_account_g = {.lock = PTHREAD_MUTEX_INITIALIZER, .server_port = 8765};

void knet_account_get(const char* field, char* out, size_t size) {
    pthread_mutex_lock(&knet_account_g.lock);
    snprintf(out, size, "%s", field);
    pthread_mutex_unlock(&knet_account_g.lock);
}

void knet_account_set(char* field, size_t field_size, const char* value) {
    pthread_mutex_lock(&knet_account_g.lock);
    snprintf(field, field_size, "%s", value ? value : "");
    pthread_mutex_unlock(&knet_account_g.lock);
}

static void sleep_ms(int ms) {
    struct timespec t = {ms / 1000, (long)(ms % 1000) * 1000000L};
    nanosleep(&t, NULL);
}

void knet_account_set_secret_path(const char* path) { ACCOUNT_SET(secret_path, path); }

void knet_account_init(const char* lobby_url) {
    char host[192];
    int port = 8765;
    knet_account_endpoint(lobby_url, host, sizeof host, &port);
    pthread_mutex_lock(&knet_account_g.lock);
    snprintf(knet_account_g.server_host, sizeof knet_account_g.server_host, "%s", host);
    knet_account_g.server_port = port;
    const int first = !knet_account_g.inited;
    pthread_mutex_unlock(&knet_account_g.lock);
    if (!first) return;
    atomic_store(&knet_account_g.state, KNET_ACCOUNT_SIGNED_OUT);
    ACCOUNT_SET(secret, "");
    ACCOUNT_SET(player_id, "");
    knet_account_load_secret();
    knet_account_g.inited = 1;
}

/* Joins the last job's thread; it has cleared busy, so it is ending. */
static void join_last(void) {
    if (!knet_account_g.thread_started) return;
    pthread_join(knet_account_g.thread, NULL);
    knet_account_g.thread_started = 0;
}

static int start_job(int job) {
    join_last();
    knet_account_g.job = job;
    atomic_store(&knet_account_g.busy, 1);
    if (pthread_create(&knet_account_g.thread, NULL, knet_account_worker, (void*)(long)job) != 0) {
        atomic_store(&knet_account_g.busy, 0);
        return -1;
    }
    knet_account_g.thread_started = 1;
    return 0;
}

static int has_record(void) {
    char secret[96], player_id[64];
    ACCOUNT_GET(secret, secret);
    ACCOUNT_GET(player_id, player_id);
    return secret[0] && player_id[0];
}

void knet_account_pump(void) {
    if (!knet_account_g.inited || atomic_load(&knet_account_g.busy) || knet_account_g.resume_started ||
        !has_record())
        return;
    atomic_store(&knet_account_g.state, KNET_ACCOUNT_BUSY);
    knet_account_g.resume_started = 1;
    if (start_job(2) != 0) atomic_store(&knet_account_g.state, KNET_ACCOUNT_SIGNED_OUT);
}

int knet_account_available(void) { return atomic_load(&knet_account_g.unavailable) ? 0 : 1; }

int knet_account_login_begin(void) {
    if (atomic_load(&knet_account_g.busy)) {
        atomic_store(&knet_account_g.cancel, 1);
        for (int i = 0; i < 40 && atomic_load(&knet_account_g.busy); ++i) sleep_ms(50);
        if (atomic_load(&knet_account_g.busy)) {
            ACCOUNT_SET(error, "Still finishing the last sign-in attempt. Try again in a moment.");
            return -1;
        }
    }
    atomic_store(&knet_account_g.cancel, 0);
    atomic_store(&knet_account_g.state, KNET_ACCOUNT_BUSY);
    ACCOUNT_SET(error, "");
    /* A sign-in brings its own session: no resume after it. */
    knet_account_g.resume_started = 1;
    if (start_job(1) != 0) {
        atomic_store(&knet_account_g.state, KNET_ACCOUNT_SIGNED_OUT);
        return -1;
    }
    return 0;
}

int knet_account_state(void) { return atomic_load_explicit(&knet_account_g.state, memory_order_acquire); }

/* Each getter keeps its own copy for the caller's thread. */
#define GETTER(name, field)                            \
    const char* name(void) {                           \
        static char copy[sizeof knet_account_g.field]; \
        ACCOUNT_GET(field, copy);                      \
        return copy;                                   \
    }
GETTER(knet_account_handle, handle)
GETTER(knet_account_username, username)
GETTER(knet_account_error, error)
GETTER(knet_account_session, session)

int knet_account_sign_out(void) {
    if (atomic_load(&knet_account_g.busy)) return -1;
    return start_job(4);
}

int knet_account_set_handle(const char* handle) {
    if (atomic_load(&knet_account_g.busy) || !handle || !handle[0]) return -1;
    ACCOUNT_SET(requested_handle, handle);
    ACCOUNT_SET(error, "");
    if (start_job(3) != 0) return -1;
    for (int i = 0; i < 400 && atomic_load(&knet_account_g.busy); ++i) sleep_ms(10);
    char error[192];
    ACCOUNT_GET(error, error);
    return error[0] ? -1 : 0;
}

void knet_account_shutdown(void) {
    atomic_store(&knet_account_g.cancel, 1);
    join_last();
}
