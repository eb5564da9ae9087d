/* The peer session's datagram path: one UDP socket with a fixed or learned
 * peer, or a UDP star hub on the host; an optional receive-side link
 * simulator switched on by the environment. */
#ifndef TOVA_NET_TRANSPORT_KNET_TRANSPORT_H
#define TOVA_NET_TRANSPORT_KNET_TRANSPORT_H

#include <stdint.h>

#include "platform/knet_os.h"

#ifdef __cplusplus
extern "C" {
#endif

#define KNET_SIM_SLOTS 256
#define KNET_SIM_MAX_DATAGRAM 1200

typedef struct KNetNetsimSlot {
    uint8_t data[KNET_SIM_MAX_DATAGRAM];
    uint64_t length;
    uint64_t due_ms;
    struct sockaddr_in sender;
    int32_t used;
} KNetNetsimSlot;

typedef struct KNetNetsim {
    KNetNetsimSlot slots[KNET_SIM_SLOTS];
    uint32_t latency_ms;
    uint32_t jitter_ms;
    uint32_t loss_pct;
    uint32_t rng;
    uint64_t next_report_ms;
    uint64_t held_total;
    uint64_t overflow_total;
    uint64_t dropped_total;
    int32_t queued;
    int32_t peak_queued;
} KNetNetsim;

/* Reads the KNET_SIM_* settings; null when none asks for a simulator. */
KNetNetsim* knet_netsim_create_from_env(uint64_t now_ms);
void knet_netsim_destroy(KNetNetsim* sim);
/* 1 when the datagram was held or dropped as loss, 0 when refused (deliver it now). */
int knet_netsim_hold(KNetNetsim* sim, const uint8_t* data, size_t length, const struct sockaddr_in* sender,
                     uint64_t now_ms);
/* Length of the earliest due datagram copied out, or 0. */
int knet_netsim_due(KNetNetsim* sim, uint8_t* buf, size_t size, struct sockaddr_in* sender, uint64_t now_ms);
void knet_netsim_heartbeat(KNetNetsim* sim, uint64_t now_ms);

#define KNET_TRANSPORT_CHALLENGE_SLOTS 16
/* Challenges a transport sends in one second, whoever asks. */
#define KNET_TRANSPORT_CHALLENGES_PER_SECOND 16

enum { KNET_TRANSPORT_NONE = 0, KNET_TRANSPORT_UDP = 1, KNET_TRANSPORT_ICE = 2, KNET_TRANSPORT_ICE_HUB = 3 };

/* ICE kinds: send one datagram through an agent (negative: failure); take
 * one queued datagram (0 and its length, non-zero when none waits). */
typedef int (*KNetTransportSendFn)(void* context, const void* data, size_t length);
typedef int (*KNetTransportRecvFn)(void* context, void* buf, size_t size, size_t* length);

typedef struct KNetTransport {
    int32_t kind;
    knet_socket_t socket;
    struct sockaddr_in peer;
    struct sockaddr_in pending_peer;
    int32_t has_peer;
    int32_t pending_valid;
    int32_t learn_peer;
    int32_t hub;
    int32_t seat_known[8];
    struct sockaddr_in seat_addr[8];
    /* Hub checks: datagrams must carry this session word and a good trailer. */
    int32_t hub_word_set;
    uint32_t hub_session_word;
    /* Seats a hub pins (bit per seat; seat 0 is the hub's own). */
    uint32_t hub_seat_mask;
    /* Learned peers and hub seats: datagrams must carry this match word. */
    int32_t match_word_set;
    uint32_t match_word;
    /* Return routability: a new address is bound only once its HELLO echoes
     * the cookie derived for it under this key; until then it hears at most
     * one challenge a second (and the transport a few a second in all). */
    uint8_t cookie_key[32];
    int32_t cookie_ready;
    struct sockaddr_in challenged[KNET_TRANSPORT_CHALLENGE_SLOTS];
    uint64_t challenged_ms[KNET_TRANSPORT_CHALLENGE_SLOTS];
    uint64_t challenge_window_ms;
    uint32_t challenges_in_window;
    uint64_t challenges_sent;
    KNetNetsim* sim;
    int32_t sim_tried;
    /* Datagrams thrown away since the caller last ended a receive pass. */
    int32_t skipped_in_pass;
    uint64_t skipped_total;
    /* ICE kinds: the bridges, kind 2's agent and kind 3's agent per seat */
    KNetTransportSendFn send_fn;
    KNetTransportRecvFn recv_fn;
    void* context;
    void* seat_context[8];
    int32_t next_seat;
} KNetTransport;

/* Most datagrams one receive pass throws away before it yields. */
#define KNET_TRANSPORT_SKIP_SHARE 256

void knet_transport_init(KNetTransport* t);
void knet_transport_shutdown(KNetTransport* t);
int knet_transport_start_lan(KNetTransport* t, const char* bind_endpoint, const char* peer_endpoint);
int knet_transport_start_lan_hub(KNetTransport* t, const char* bind_endpoint);
void knet_transport_hub_expect_session(KNetTransport* t, uint32_t session_word);
/* Only these seats (bit per seat) can be pinned by a guest's HELLO or READY. */
void knet_transport_hub_expect_seats(KNetTransport* t, uint32_t seat_mask);
/* Learned peers and hub seats must speak for this match. */
void knet_transport_expect_match(KNetTransport* t, uint32_t match_word);
/* 1 for a datagram of this session and match with a good trailer; the one
 * check every hub and learning peer makes first. */
int knet_transport_datagram_ours(const KNetTransport* t, const uint8_t* d, size_t n);
/* The cookie part (transport_cookie.c): draws the key; 0 or -1. */
int knet_transport_cookie_start(KNetTransport* t);
/* 1 when the HELLO d (n bytes, trailer checked) from `from` echoes its cookie. */
int knet_transport_cookie_proved(const KNetTransport* t, const uint8_t* d, size_t n, const struct sockaddr_in* from);
/* Answers an unproved HELLO with one HELLO of the same length or shorter
 * from `reply_slot`, carrying the sender's cookie when its HELLO had room for
 * one; at most one a second per address and a few a second in all. */
void knet_transport_challenge(KNetTransport* t, const uint8_t* d, size_t n, const struct sockaddr_in* from,
                              uint8_t reply_slot);
/* The caller's receive pass is over: the next one may skip its share again. */
void knet_transport_end_pass(KNetTransport* t);
/* Kind 3 over the agents of seats 1..7 (seat 0 ignored); -1 for a null
 * argument or no agent at all. */
int knet_transport_start_ice_hub(KNetTransport* t, KNetTransportSendFn send_fn, KNetTransportRecvFn recv_fn,
                                 void* const seat_context[8]);
int knet_transport_send(KNetTransport* t, const void* data, size_t length);
int knet_transport_recv(KNetTransport* t, void* buf, size_t size);
void knet_transport_accept_pending_peer(KNetTransport* t);
/* The ICE kinds' parts of send and receive (transport_ice.c). */
void knet_transport_ice_clear(KNetTransport* t);
int knet_transport_ice_send(KNetTransport* t, const void* data, size_t length);
int knet_transport_ice_recv_one(KNetTransport* t, void* buf, size_t size);
int knet_transport_ice_hub_recv(KNetTransport* t, void* buf, size_t size);
/* Port the socket is bound to, or 0. */
int knet_transport_local_port(const KNetTransport* t);

#ifdef __cplusplus
}
#endif

#endif
