/* The host ICE hub as the lobby drives it, and the hand-off of its
 * completed agents at launch (kept at most 60 s for the match to take). */
#include <stdio.h>
#include <string.h>

#include "net/lobby/lobby_internal.h"

/* Keeps one ICE hub running for the lobby and moves its finished agents into a hand-off record at
   launch. The pump creates the hub on demand and feeds it a request rebuilt from the room state;
   lobby_handoff_build takes the completed agents out, and the match collects them through one of
   the two take functions. Hub, operations table and hand-off share g_lobby_mod, and the hand-off
   owns an agent until it is collected or destroyed. Installing a table destroys the current hub
   first, while the table that created it is still in place. */
void knet_lobby_set_ice_hub(const KNetLobbyIceHubOps* ops) {
    lobby_hub_destroy();
    g_lobby_mod.hub_ops = ops;
}

int lobby_hub_installed(void) { return g_lobby_mod.hub_ops && g_lobby_mod.hub_ops->create; }

int knet_lobby_host_ice_status(KNetHostIceStatus* out) {
    if (!out) return 0;
    /* Zeroed before the hub is asked, so with no hub the mode stays 0 and the function returns 0. */
    memset(out, 0, sizeof *out);
    const KNetLobbyIceHubOps* ops = g_lobby_mod.hub_ops;
    if (g_lobby_mod.ice_hub && ops && ops->status) ops->status(g_lobby_mod.ice_hub, out);
    return out->mode != 0;
}

void lobby_hub_destroy(void) {
    if (g_lobby_mod.ice_hub && g_lobby_mod.hub_ops && g_lobby_mod.hub_ops->destroy)
        g_lobby_mod.hub_ops->destroy(g_lobby_mod.ice_hub);
    /* Cleared even if the table has no destroy entry, so the next pump can create a new hub. */
    g_lobby_mod.ice_hub = NULL;
}

static void destroy_agent(KNetIceAgent* agent) {
    if (agent && g_lobby_mod.hub_ops && g_lobby_mod.hub_ops->destroy_agent) g_lobby_mod.hub_ops->destroy_agent(agent);
}

/* Releases the agents the record still owns, then wipes it. The error text sits inside the wiped
   record, so it travels through a local copy; with clear_error 0 it survives for
   knet_lobby_ice_launch_error. */
void lobby_handoff_destroy(int clear_error) {
    KNetLobbyIceHandoff* h = &g_lobby_mod.handoff;
    for (int i = 0; i < h->seat_count && i < 8; i++) destroy_agent(h->seats[i].agent);
    destroy_agent(h->guest_agent);
    char error[sizeof h->error];
    lobby_copy(error, sizeof error, clear_error ? "" : h->error);
    memset(h, 0, sizeof *h);
    lobby_copy(h->error, sizeof h->error, error);
}

static KNetIceAgent* take(const char* peer_id) {
    const KNetLobbyIceHubOps* ops = g_lobby_mod.hub_ops;
    return ops && ops->take_completed ? ops->take_completed(g_lobby_mod.ice_hub, peer_id) : NULL;
}

/* 0 with the hand-off pending, -1 with its error text. */
int lobby_handoff_build(void) {
    KNetLobbyIceHandoff* h = &g_lobby_mod.handoff;
    /* Agents of an earlier launch that nobody collected are released here, before the record is
       filled again. */
    lobby_handoff_destroy(1);
    h->is_host = g_lobby.is_host;
    h->built_at = lobby_now_ms();
    const char* error = NULL;
    char text[200];
    if (!g_lobby_mod.ice_hub) {
        error = "no ICE agents exist (this build cannot run ICE, or the room was not seated)";
    } else if (g_lobby.is_host) {
        for (int i = 0; i < g_lobby.member_count && !error; i++) {
            const KNetLobbyMember* m = &g_lobby.members[i];
            /* Only seated remote players need an agent, so spectators, members without an id and
               the host itself are passed over. */
            if (m->spectator || !m->player_id[0] || strcmp(m->player_id, g_lobby.player_id) == 0) continue;
            /* Tested before take, so that a ninth agent is not pulled out of the hub with no seat
               entry to own it. */
            if (h->seat_count == 8) {
                error = "too many guests for the ICE hub";
                break;
            }
            KNetIceAgent* agent = take(m->player_id);
            if (!agent) {
                snprintf(text, sizeof text, "\"%s\" (seat %d) is not connected over ICE",
                         m->display_name[0] ? m->display_name : m->player_id, m->seat);
                error = text;
                break;
            }
            KNetIceHubSeat* s = &h->seats[h->seat_count++];
            s->seat = m->seat;
            lobby_copy(s->peer_id, sizeof s->peer_id, m->player_id);
            s->agent = agent;
        }
        if (!error && h->seat_count == 0) error = "no guest is seated";
    } else {
        h->guest_agent = take(g_lobby.host_player_id);
        if (!h->guest_agent) error = "this client is not connected to the host over ICE";
    }
    /* Agents taken before the failure are already in h->seats, so the destroy call releases them
       too: if the third guest has no agent, those of the first two go. The message is written back
       afterwards because the wipe clears it. */
    if (error) {
        char keep[200];
        lobby_copy(keep, sizeof keep, error);
        lobby_handoff_destroy(1);
        lobby_copy(h->error, sizeof h->error, keep);
        return -1;
    }
    h->pending = 1;
    return 0;
}

/* Returns null and leaves the port alone when the credentials are absent, expired or name no STUN
   host. A port of 0 or less becomes 3478, the standard STUN port. The result points into
   g_lobby.turn. */
static const char* stun_host_for_hub(int* port) {
    const KNetLobbyTurnCredentials* t = &g_lobby.turn;
    if (!lobby_turn_valid(t, g_lobby.turn_fetched_at)) return NULL;
    if (!t->stun_host[0]) return NULL;
    *port = t->stun_port > 0 ? t->stun_port : 3478;
    return t->stun_host;
}

void lobby_hub_pump(void) {
    KNetLobbyIceHandoff* h = &g_lobby_mod.handoff;
    /* Done before the table is checked, so an old hand-off expires even with no hub installed. The
       error text is kept. */
    if (h->pending && lobby_now_ms() - h->built_at > KNET_LOBBY_HANDOFF_MS) lobby_handoff_destroy(0);
    const KNetLobbyIceHubOps* ops = g_lobby_mod.hub_ops;
    if (!ops || !ops->create) return;
    if (!g_lobby_mod.ice_hub) g_lobby_mod.ice_hub = ops->create();
    if (!g_lobby_mod.ice_hub || !ops->update) return;
    KNetLobbyIceHubRequest r;
    memset(&r, 0, sizeof r);
    const KNetLobbyMatchCaps* c = &g_lobby.caps;
    r.local_seat = member_slot_for_player(g_lobby.player_id);
    r.is_host = g_lobby.is_host;
    /* With enabled at 0 the update still goes out, so the hub learns that it should be off. A
       pending launch is one of the conditions that switch it off. */
    r.enabled = lobby_is_connected() && g_lobby.in_room && !g_lobby.launch_pending && !g_lobby.join.local_spectator &&
                c->valid && c->relay_via_ice && r.local_seat >= 0;
    if (g_lobby.is_host) {
        for (int i = 0; i < g_lobby.member_count && r.peer_count < 8; i++) {
            const KNetLobbyMember* m = &g_lobby.members[i];
            if (m->spectator || !m->player_id[0] || strcmp(m->player_id, g_lobby.host_player_id) == 0) continue;
            lobby_copy(r.peer_ids[r.peer_count], sizeof r.peer_ids[0], m->player_id);
            r.peer_seats[r.peer_count++] = m->seat;
        }
    } else {
        /* A guest has a single peer, the host. Without a seated host there is nobody to connect
           to, so the request is disabled. */
        const int seat = member_slot_for_player(g_lobby.host_player_id);
        if (seat < 0) {
            r.enabled = 0;
        } else {
            lobby_copy(r.peer_ids[0], sizeof r.peer_ids[0], g_lobby.host_player_id);
            r.peer_seats[0] = seat;
            r.peer_count = 1;
        }
    }
    r.stun_host = stun_host_for_hub(&r.stun_port);
    r.send_signal = host_ice_send_signal;
    r.send_json = host_relay_send;
    ops->update(g_lobby_mod.ice_hub, &r);
}

int knet_lobby_ice_take_hub(KNetIceHubSeat* out, int capacity) {
    KNetLobbyIceHandoff* h = &g_lobby_mod.handoff;
    if (!out || capacity <= 0) return -1;
    if (h->pending && h->is_host) {
        /* The hand-off stays pending here, so the caller can try again with a larger array before
           it expires. */
        if (capacity < h->seat_count) {
            snprintf(h->error, sizeof h->error, "output array too small for %d seats", h->seat_count);
            return -1;
        }
        const int n = h->seat_count;
        memcpy(out, h->seats, sizeof(KNetIceHubSeat) * (size_t)n);
        char error[sizeof h->error];
        lobby_copy(error, sizeof error, h->error);
        /* The agents now belong to the caller. Zeroing the record keeps a later
           lobby_handoff_destroy from destroying them, and n was saved beforehand because the count
           is wiped as well. */
        memset(h, 0, sizeof *h);
        lobby_copy(h->error, sizeof h->error, error);
        return n;
    }
    /* An error already present is kept, so the reason a launch failed is not replaced by this
       general one. */
    if (!h->error[0]) lobby_copy(h->error, sizeof h->error, "no ICE hub handover is pending");
    return -1;
}

KNetIceAgent* knet_lobby_ice_take_guest_agent(void) {
    KNetLobbyIceHandoff* h = &g_lobby_mod.handoff;
    if (h->pending && !h->is_host && h->guest_agent) {
        KNetIceAgent* agent = h->guest_agent;
        char error[sizeof h->error];
        lobby_copy(error, sizeof error, h->error);
        /* The agent passes to the caller; the wipe drops the record's pointer and the pending
           mark, so a second call returns null. */
        memset(h, 0, sizeof *h);
        lobby_copy(h->error, sizeof h->error, error);
        return agent;
    }
    if (!h->error[0]) lobby_copy(h->error, sizeof h->error, "no ICE guest handover is pending");
    return NULL;
}

const char* knet_lobby_ice_launch_error(void) { return g_lobby_mod.handoff.error; }
void knet_lobby_ice_discard(void) { lobby_handoff_destroy(0); }
