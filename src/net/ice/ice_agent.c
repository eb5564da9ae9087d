/* The agent record: creation, the library's callbacks, the receive and
 * candidate rings, polling, sending and the selected pair. */
#include <arpa/inet.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "ice_record.h"
#include "platform/knet_os.h"

/* Keeps one ICE agent record between the application and a backend reached through the KNetIceLib
   table. The backend's callbacks write the state and fill two rings, for datagrams and candidate
   lines, under a->lock; the application empties them with recv and poll, and poll passes the
   candidates on to the emit callback. Creation resolves the server names and makes the backend
   agent, and destruction stops the backend before the record is freed. Force-relay mode decides
   which servers are used and which candidates are queued. */
static void resolve_ipv4(const char* host, uint16_t port, char* out, size_t size) {
    struct sockaddr_in a;
    /* An empty string is the failure result; the caller tests the first character instead of a
       return code. */
    out[0] = '\0';
    if (knet_os_resolve_sockaddr(host, port, &a) == 0) inet_ntop(AF_INET, &a.sin_addr, out, (socklen_t)size);
}

int knet_ice_make_lib_agent(KNetIceAgent* a) {
    char stun[64] = "", turn[64] = "";
    /* Read once, so that server selection, the warnings and the backend's relay_only setting agree
       even if the flag changes meanwhile. */
    const int relay_only = atomic_load(&a->force_relay);
    if (a->stun_host[0] && !relay_only) resolve_ipv4(a->stun_host, a->stun_port, stun, sizeof stun);
    /* TURN joins only in relay-only mode: a direct attempt that stalls is
     * what the force-relay restart is for */
    if (a->has_turn && relay_only) resolve_ipv4(a->turn_host, a->turn_port, turn, sizeof turn);
    if (a->stun_host[0] && !relay_only && !stun[0])
        fprintf(stderr, "knet_ice: STUN host %s has no IPv4 address — agent created without STUN\n", a->stun_host);
    if (a->has_turn && relay_only && !turn[0])
        fprintf(stderr, "knet_ice: TURN host %s has no IPv4 address — agent created without relay\n", a->turn_host);
    /* The config points at the stun and turn arrays on this stack, so a backend must take what it
       needs before create returns. A name that did not resolve becomes a null host and does not
       fail the creation. */
    KNetIceLibConfig c = {
        .stun_host = stun[0] ? stun : NULL,
        .stun_port = a->stun_port,
        .turn_host = turn[0] ? turn : NULL,
        .turn_port = a->turn_port,
        .turn_user = a->turn_user,
        .turn_password = a->turn_password,
        .bind_address = a->bind_address[0] ? a->bind_address : NULL,
        .local_port = a->local_port,
        .controlling = a->offerer,
        .relay_only = relay_only,
    };
    a->ice = a->lib->create(&c, a);
    return a->ice ? 0 : -1;
}

KNetIceAgent* knet_ice_agent_create_with(const KNetIceLib* lib, const KNetIceConfig* config, KNetIceEmitFn emit,
                                         void* context) {
    if (!lib || !config) return NULL;
    /* The zeroed record is the valid starting point: both rings are empty, the state is 0 and all
       text fields are empty strings. */
    KNetIceAgent* a = calloc(1, sizeof *a);
    if (!a) return NULL;
    if (pthread_mutex_init(&a->lock, NULL) != 0) {
        free(a);
        return NULL;
    }
    a->lib = lib;
    a->emit_fn = emit;
    a->emit_ctx = context;
    if (config->stun_host && config->stun_host[0]) knet_ice_copy_text(a->stun_host, sizeof a->stun_host, config->stun_host);
    a->stun_port = config->stun_port ? config->stun_port : KNET_ICE_DEFAULT_PORT;
    /* TURN counts as configured only with a host, a user and a password together. The details are
       kept even when force_relay is off, where knet_ice_make_lib_agent ignores them, so has_turn
       can be true for an agent running without a relay. */
    if (config->turn_host && config->turn_host[0] && config->turn_user && config->turn_password) {
        knet_ice_copy_text(a->turn_host, sizeof a->turn_host, config->turn_host);
        knet_ice_copy_text(a->turn_user, sizeof a->turn_user, config->turn_user);
        knet_ice_copy_text(a->turn_password, sizeof a->turn_password, config->turn_password);
        a->has_turn = 1;
        a->turn_port = config->turn_port ? config->turn_port : KNET_ICE_DEFAULT_PORT;
    }
    if (config->bind_address && config->bind_address[0])
        knet_ice_copy_text(a->bind_address, sizeof a->bind_address, config->bind_address);
    a->local_port = config->local_port;
    atomic_store(&a->force_relay, config->force_relay ? 1 : 0);
    a->offerer = config->offerer ? 1 : 0;
    /* Comes after every field is filled in, because this call reads the record and hands its
       address to the backend as the owner of later callbacks. */
    if (knet_ice_make_lib_agent(a) != 0) {
        pthread_mutex_destroy(&a->lock);
        free(a);
        return NULL;
    }
    if (config->force_relay)
        fputs(a->has_turn ? "knet_ice: force_relay — strip non-relay from SDP/trickle (no STUN/srflx)\n"
                          : "knet_ice: force_relay set but no TURN server in KNetIceConfig — agent created without relay\n",
              stderr);
    return a;
}

KNetIceAgent* knet_ice_agent_create(const KNetIceConfig* config, KNetIceEmitFn emit, void* context) {
    return knet_ice_agent_create_with(&knet_ice_nice_lib, config, emit, context);
}

void knet_ice_agent_destroy(KNetIceAgent* a) {
    if (!a) return;
    /* The backend goes first: its destroy returns only when no callback can run any more, and
       those callbacks take a->lock and write into the record that is released below. */
    if (a->ice) a->lib->destroy(a->ice);
    a->ice = NULL;
    pthread_mutex_destroy(&a->lock);
    free(a);
}

/* After the library agent is gone: nothing of the old life stays. */
void knet_ice_reset_for_rebuild(KNetIceAgent* a) {
    /* The lock covers what the callbacks share with the application: rings, gathering_done and
       state. The fields after the unlock are changed without it. The configuration, force_relay,
       frozen, relay_fallback_done and the recv_drops counter are left as they are, so they carry
       over into the rebuilt agent. */
    pthread_mutex_lock(&a->lock);
    a->recv_head = a->recv_tail = a->recv_count = 0;
    a->cand_head = a->cand_tail = a->cand_count = 0;
    a->gathering_done = 0;
    atomic_store(&a->state, 0);
    pthread_mutex_unlock(&a->lock);
    a->remote_description_set = 0;
    a->gather_started = 0;
    a->gather_pending = 0;
    atomic_store(&a->pair_logged, 0);
    a->remote_candidates = 0;
    a->public_remote_candidates = 0;
}

static void emit(KNetIceAgent* a, uint32_t kind, const char* text) {
    if (!a->emit_fn) return;
    KNetIceSignal s;
    /* Clearing the whole signal gives every field not set below a defined value of zero. */
    memset(&s, 0, sizeof s);
    s.kind = kind;
    s.marker = 255;
    knet_ice_copy_text(s.text, sizeof s.text, text);
    a->emit_fn(&s, a->emit_ctx);
}

void knet_ice_emit_local_description(KNetIceAgent* a) {
    char sdp[4096], relay[4096];
    /* Both flags change before the library is asked, so gathering counts as started even when no
       description can be had and nothing is emitted. */
    a->gather_started = 1;
    a->gather_pending = 0;
    if (!a->ice || a->lib->local_description(a->ice, sdp, sizeof sdp) != 0) return;
    /* Ends the text inside the array whatever the backend wrote, before it is filtered or copied. */
    sdp[sizeof sdp - 1] = '\0';
    const char* text = sdp;
    if (atomic_load(&a->force_relay) && knet_ice_filter_relay_description(sdp, relay, sizeof relay) == 0) text = relay;
    emit(a, KNET_ICE_SIGNAL_LOCAL_DESCRIPTION, text);
}

void knet_ice_agent_poll(KNetIceAgent* a) {
    if (!a) return;
    /* A local copy of the ring lets the emit callback run without the lock. The mutex is a default
       one, so a callback that called knet_ice_agent_recv while it was held could block on itself.
       cand_count is at most KNET_ICE_CAND_SLOTS, so n stays within the array. */
    char lines[KNET_ICE_CAND_SLOTS][KNET_ICE_CAND_LINE];
    uint32_t n = 0;
    pthread_mutex_lock(&a->lock);
    while (a->cand_count) {
        memcpy(lines[n++], a->cand_queue[a->cand_head], KNET_ICE_CAND_LINE);
        a->cand_head = (a->cand_head + 1) % KNET_ICE_CAND_SLOTS;
        a->cand_count--;
    }
    a->cand_tail = a->cand_head;
    /* Taken and cleared in the same locked section as the lines. Candidates queued before the end
       of gathering are thus emitted before GATHERING_DONE, and each setting of the flag is
       reported once. */
    int done = a->gathering_done;
    a->gathering_done = 0;
    pthread_mutex_unlock(&a->lock);
    for (uint32_t i = 0; i < n; i++) emit(a, KNET_ICE_SIGNAL_LOCAL_CANDIDATE, lines[i]);
    if (done) emit(a, KNET_ICE_SIGNAL_GATHERING_DONE, "");
}

void knet_ice_agent_set_emit(KNetIceAgent* a, KNetIceEmitFn fn, void* context) {
    if (!a) return;
    /* The pair is written without the lock and emit reads it the same way, so this must not run at
       the same time as a poll or a description being emitted. */
    a->emit_fn = fn;
    a->emit_ctx = context;
}

void knet_ice_agent_freeze(KNetIceAgent* a) {
    if (a) a->frozen = 1;
}
int knet_ice_agent_is_frozen(const KNetIceAgent* a) { return a && a->frozen ? 1 : 0; }
/* The cast drops const only because C11 declares atomic_load with a pointer to a non-const object;
   nothing is written. */
int knet_ice_agent_state(const KNetIceAgent* a) { return a ? atomic_load(&((KNetIceAgent*)a)->state) : 0; }
int knet_ice_agent_has_turn(const KNetIceAgent* a) { return a && a->has_turn ? 1 : 0; }
int knet_ice_agent_is_force_relay(const KNetIceAgent* a) {
    return a && atomic_load(&((KNetIceAgent*)a)->force_relay) ? 1 : 0;
}
int knet_ice_agent_relay_fallback_done(const KNetIceAgent* a) { return a && a->relay_fallback_done ? 1 : 0; }
void knet_ice_agent_mark_relay_fallback_done(KNetIceAgent* a) {
    if (a) a->relay_fallback_done = 1;
}
int knet_ice_agent_remote_only_private(const KNetIceAgent* a) {
    /* Without any remote candidate the answer is 0, so "none known yet" is not mistaken for "only
       private ones". */
    return a && a->remote_candidates > 0 && a->public_remote_candidates == 0 ? 1 : 0;
}

int knet_ice_agent_send(KNetIceAgent* a, const void* data, size_t length) {
    if (!a || !a->ice || !data || length == 0) return -1;
    /* Data is passed on only in the two states with a working pair. In any other state the call
       fails here, without entering the backend. */
    const int st = atomic_load(&a->state);
    if (st != KNET_ICE_CONNECTED && st != KNET_ICE_COMPLETED) return -1;
    if (a->lib->send(a->ice, data, length) < 0) return -1;
    return (int)length;
}

int knet_ice_agent_recv_at(KNetIceAgent* a, void* buffer, size_t size, size_t* length, uint64_t* arrival_ms) {
    if (length) *length = 0;
    /* A missing buffer or length pointer fails before the ring is touched, so no datagram is lost
       by such a call. */
    if (!a || !buffer || !length) return -1;
    pthread_mutex_lock(&a->lock);
    if (a->recv_count == 0) {
        pthread_mutex_unlock(&a->lock);
        return -1;
    }
    const KNetIceDatagram* d = &a->recv_queue[a->recv_head];
    /* One call consumes one datagram, whatever the buffer size. With 1200 bytes queued and a
       buffer of 1000, the caller gets 1000 and the other 200 are gone with the slot. */
    size_t n = d->length < size ? (size_t)d->length : size;
    memcpy(buffer, d->data, n);
    if (arrival_ms) *arrival_ms = d->arrival_ms;
    a->recv_head = (a->recv_head + 1) % KNET_ICE_RECV_SLOTS;
    a->recv_count--;
    pthread_mutex_unlock(&a->lock);
    *length = n;
    return 0;
}

int knet_ice_agent_recv(KNetIceAgent* a, void* buffer, size_t size, size_t* length) {
    return knet_ice_agent_recv_at(a, buffer, size, length, NULL);
}

uint32_t knet_ice_agent_recv_drops(KNetIceAgent* a) {
    if (!a) return 0;
    /* The counter is raised on the library's thread, hence the lock. It counts queued datagrams
       that were overwritten before being read. */
    pthread_mutex_lock(&a->lock);
    uint32_t d = a->recv_drops;
    pthread_mutex_unlock(&a->lock);
    return d;
}

static const char* path_kind(const char* local, const char* remote) {
    const char* l = local[0] ? knet_ice_candidate_kind(local) : NULL;
    const char* r = remote[0] ? knet_ice_candidate_kind(remote) : NULL;
    /* A relay on either side makes the whole path "relay". Otherwise the remote kind is preferred,
       then the local one, and "unknown" is left when neither line yields a kind. */
    if ((l && strcmp(l, "relay") == 0) || (r && strcmp(r, "relay") == 0)) return "relay";
    return r ? r : l ? l : "unknown";
}

void knet_ice_agent_selected_info(KNetIceAgent* a, char* kind, size_t kind_size, char* local, size_t local_size,
                                  char* remote, size_t remote_size) {
    char lc[512] = "", rc[512] = "", scratch[256];
    if (kind && kind_size) kind[0] = '\0';
    if (local && local_size) local[0] = '\0';
    if (remote && remote_size) remote[0] = '\0';
    if (!a || !a->ice || a->lib->selected_candidates(a->ice, lc, sizeof lc, rc, sizeof rc) != 0) {
        /* An empty kind means there is no agent to ask; "unknown" means there is one but it gave
           no selected pair. */
        knet_ice_copy_text(kind, kind_size, a && a->ice ? "unknown" : "");
        return;
    }
    lc[sizeof lc - 1] = rc[sizeof rc - 1] = '\0';
    knet_ice_copy_text(kind, kind_size, path_kind(lc, rc));
    if ((local && local_size) || (remote && remote_size)) {
        /* The backend call needs both outputs, so the side the caller left out is written to
           scratch. The enclosing test ensures at most one side uses it. */
        char* lo = local && local_size ? local : scratch;
        char* ro = remote && remote_size ? remote : scratch;
        size_t ls = local && local_size ? local_size : sizeof scratch;
        size_t rs = remote && remote_size ? remote_size : sizeof scratch;
        if (a->lib->selected_addresses(a->ice, lo, ls, ro, rs) != 0) {
            lo[0] = ro[0] = '\0';
        } else {
            lo[ls - 1] = ro[rs - 1] = '\0';
        }
    }
}

/* Library thread, once per agent life. */
static void log_pair(KNetIceAgent* a) {
    char lc[512] = "", rc[512] = "", la[128] = "", ra[128] = "";
    /* The flag is set only after the candidates were obtained. If the backend has none at
       CONNECTED, the later COMPLETED state tries again; after one success both states stay quiet
       until a rebuild clears the flag. */
    if (atomic_load(&a->pair_logged)) return;
    if (a->lib->selected_candidates(a->ice, lc, sizeof lc, rc, sizeof rc) == 0) {
        lc[sizeof lc - 1] = rc[sizeof rc - 1] = '\0';
        fprintf(stderr, "knet_ice: selected candidates\n  local:  %s\n  remote: %s\n", lc[0] ? lc : "(none)",
                rc[0] ? rc : "(none)");
        atomic_store(&a->pair_logged, 1);
        const char* lk = knet_ice_candidate_kind(lc);
        const char* rk = knet_ice_candidate_kind(rc);
        if (atomic_load(&a->force_relay) && !(lk && rk && !strcmp(lk, "relay") && !strcmp(rk, "relay")))
            fprintf(stderr, "knet_ice: force_relay but pair is local=%s remote=%s (non-relay was stripped from signaled SDP/trickle)\n",
                    lk ? lk : "unknown", rk ? rk : "unknown");
    }
    if (a->lib->selected_addresses(a->ice, la, sizeof la, ra, sizeof ra) == 0) {
        la[sizeof la - 1] = ra[sizeof ra - 1] = '\0';
        fprintf(stderr, "knet_ice: selected addresses local=%s remote=%s\n", la[0] ? la : "(none)",
                ra[0] ? ra : "(none)");
    }
}

void knet_ice_lib_on_state(KNetIceAgent* a, int state) {
    pthread_mutex_lock(&a->lock);
    /* Values outside 1 to 5 are stored as 0, so readers of the state see nothing but 0 to 5. */
    atomic_store(&a->state, state >= 1 && state <= 5 ? state : 0);
    pthread_mutex_unlock(&a->lock);
    /* Runs after the unlock because log_pair calls back into the library and writes to stderr; the
       lock is not held across either. */
    if (state == KNET_ICE_CONNECTED || state == KNET_ICE_COMPLETED) log_pair(a);
    if (state == KNET_ICE_FAILED) fputs("knet_ice: state=FAILED (check STUN/TURN / NAT path)\n", stderr);
}

void knet_ice_lib_on_candidate(KNetIceAgent* a, const char* line) {
    if (!line || !line[0]) return;
    /* In relay-only mode other candidates are dropped before they enter the ring, so poll cannot
       emit them. */
    if (atomic_load(&a->force_relay) && !strstr(line, " typ relay")) return;
    pthread_mutex_lock(&a->lock);
    /* A full ring gives up its oldest line for the new one. Head and tail are equal when it is
       full, so moving the head frees exactly the slot that the tail writes next. */
    if (a->cand_count == KNET_ICE_CAND_SLOTS) {
        a->cand_head = (a->cand_head + 1) % KNET_ICE_CAND_SLOTS;
        a->cand_count--;
    }
    knet_ice_copy_text(a->cand_queue[a->cand_tail], KNET_ICE_CAND_LINE, line);
    a->cand_tail = (a->cand_tail + 1) % KNET_ICE_CAND_SLOTS;
    a->cand_count++;
    pthread_mutex_unlock(&a->lock);
}

void knet_ice_lib_on_gathering_done(KNetIceAgent* a) {
    pthread_mutex_lock(&a->lock);
    /* Only a flag is left here; the signal itself goes out from the thread that calls poll. */
    a->gathering_done = 1;
    pthread_mutex_unlock(&a->lock);
}

void knet_ice_lib_on_recv(KNetIceAgent* a, const void* data, size_t length) {
    /* The upper limit matters for the copy below: a larger datagram would not fit its slot.
       Oversized and empty ones are dropped without raising recv_drops. */
    if (!data || length == 0 || length > KNET_ICE_DATAGRAM_MAX) return;
    /* Stamped before the lock is taken, so time spent waiting for a reader does not count as
       network delay. */
    const uint64_t now = knet_ice_now_ms();
    pthread_mutex_lock(&a->lock);
    /* When the reader falls behind, the oldest datagram is lost and counted, and the newest is
       kept. The library's thread does not wait for room. */
    if (a->recv_count == KNET_ICE_RECV_SLOTS) {
        a->recv_head = (a->recv_head + 1) % KNET_ICE_RECV_SLOTS;
        a->recv_count--;
        a->recv_drops++;
    }
    KNetIceDatagram* d = &a->recv_queue[a->recv_tail];
    memcpy(d->data, data, length);
    d->length = length;
    d->arrival_ms = now;
    a->recv_tail = (a->recv_tail + 1) % KNET_ICE_RECV_SLOTS;
    a->recv_count++;
    pthread_mutex_unlock(&a->lock);
}
