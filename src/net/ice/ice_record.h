/* The agent record, for the agent's own C files. */
#ifndef TOVA_NET_ICE_ICE_RECORD_H
#define TOVA_NET_ICE_ICE_RECORD_H

#include <pthread.h>
#include <stdatomic.h>

#include "ice_internal.h"

typedef struct KNetIceDatagram {
    uint8_t data[KNET_ICE_DATAGRAM_MAX];
    uint64_t length;
    uint64_t arrival_ms;
} KNetIceDatagram;

struct KNetIceAgent {
    const KNetIceLib* lib;
    void* ice;
    pthread_mutex_t lock;
    atomic_int state;
    KNetIceEmitFn emit_fn;
    void* emit_ctx;
    int gathering_done; /* locked */
    int frozen;
    uint32_t recv_drops; /* locked */
    int remote_description_set;
    KNetIceDatagram recv_queue[KNET_ICE_RECV_SLOTS]; /* locked, with its indexes */
    uint32_t recv_head, recv_tail, recv_count;
    char cand_queue[KNET_ICE_CAND_SLOTS][KNET_ICE_CAND_LINE]; /* locked, with its indexes */
    uint32_t cand_head, cand_tail, cand_count;
    char stun_host[128];
    char turn_host[128], turn_user[192], turn_password[128];
    char bind_address[64];
    uint16_t turn_port;
    int has_turn;
    uint16_t stun_port, local_port;
    int offerer;
    int gather_started;
    int gather_pending;
    atomic_int pair_logged;
    atomic_int force_relay; /* read by the pair log on the library's thread */
    int relay_fallback_done;
    uint32_t remote_candidates;
    uint32_t public_remote_candidates;
};

/* Shared between the agent's files. */
int knet_ice_make_lib_agent(KNetIceAgent* agent);
void knet_ice_reset_for_rebuild(KNetIceAgent* agent);
void knet_ice_emit_local_description(KNetIceAgent* agent);

#endif
