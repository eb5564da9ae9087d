/* This program's host ICE hub behind the lobby's hub interface: the pump's
 * request becomes the hub's, its signals and path reports go out through
 * the lobby's senders. */
#include <string.h>

#include "net/lobby/lobby_internal.h"

/* Adapts the host ICE hub to the table of function pointers through which the lobby drives it. The
   lobby fetches the table with knet_lobby_host_ice_ops, holds the hub as an opaque pointer and
   passes it back into the calls that act on it. Most entries forward directly, while hub_update
   translates the lobby's request struct into the hub's own. */
static void* hub_create(void) { return knet_host_ice_create(); }

static void hub_destroy(void* hub) {
    KNetHostIce* h = hub;
    /* The destroy call takes the pointer's address, so it gets a local copy; the caller's own
       pointer is cleared by lobby_hub_destroy. */
    knet_host_ice_destroy(&h);
}

static void hub_send_signal(const char* to, int type, int flag, const char* text, void* context) {
    (void)host_ice_send_signal(to, type, flag, text, context);
}

static void hub_update(void* hub, const KNetLobbyIceHubRequest* r) {
    if (!r) {
        knet_host_ice_update(hub, NULL);
        return;
    }
    KNetHostIceMember members[8];
    /* Clamped to the size of members: a peer_count of 11 becomes 8, and -1 becomes 0. */
    const int n = r->peer_count < 0 ? 0 : r->peer_count > 8 ? 8 : r->peer_count;
    for (int i = 0; i < n; i++) {
        members[i].player_id = r->peer_ids[i];
        members[i].seat = r->peer_seats[i];
    }
    KNetHostIceRequest q;
    memset(&q, 0, sizeof q);
    q.enabled = r->enabled;
    q.is_host = r->is_host;
    q.own_seat = r->local_seat;
    /* members lives in this stack frame, so the pointer is good only until hub_update returns. */
    q.peers = members;
    q.peer_count = n;
    q.stun_host = r->stun_host;
    /* The range is tested before narrowing, because a plain cast would turn 70000 into port 4464. */
    q.stun_port = (uint16_t)(r->stun_port > 0 && r->stun_port < 65536 ? r->stun_port : 0);
    q.send_signal = hub_send_signal;
    q.send_json = host_relay_send;
    q.context = r->context;
    knet_host_ice_update(hub, &q);
}

static void hub_push(void* hub, const char* from, int seat, int type, int flag, const char* text) {
    knet_host_ice_push_signal(hub, from, seat, type, flag, text);
}

static KNetIceAgent* hub_take(void* hub, const char* peer_id) { return knet_host_ice_take_completed(hub, peer_id); }
static int hub_rtt(void* hub, int seat) { return knet_host_ice_peer_rtt_ms(hub, seat); }
static void hub_status(void* hub, KNetHostIceStatus* out) { knet_host_ice_status(hub, out); }

static const KNetLobbyIceHubOps k_ops = {
    hub_create, hub_destroy, hub_update, knet_host_ice_sig_is_ours, hub_push,
    hub_take,   knet_host_ice_destroy_agent, hub_rtt, hub_status,
};

const KNetLobbyIceHubOps* knet_lobby_host_ice_ops(void) { return &k_ops; }
