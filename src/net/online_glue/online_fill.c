/* The launch description of an online room: the lobby's launch message, the
 * room's caps and the member list, through the seat planner; refused when
 * this build cannot run what the host chose. */
#include <stdio.h>
#include <string.h>

#include "net/netplay_iface/netplay_internal.h"
#include "net/netplay_iface/room_mods.h"
#include "net/online_glue/online_glue_internal.h"

/* The front end asks every frame: each refusal is logged once per session. */
static void refusal_log(uint32_t session, const char* reason) {
    /* The flag is tested as well as the number, so a session numbered 0 is not mistaken for one
       already logged. Only the latest session is remembered. */
    if (g_nph.refusal_logged && g_nph.refusal_session == session) return;
    g_nph.refusal_logged = 1;
    g_nph.refusal_session = session;
    fprintf(stderr, "netplay: refusing to launch session %u - %s\n", session, reason);
}

/* Returns 0 so that a caller can end with it directly. The log line appears once per session, but
   the error code is set and the pending launch cleared on each call. */
static int refuse(uint32_t session, const char* reason, const char* code) {
    refusal_log(session, reason);
    nph_set_error(code);
    knet_lobby_clear_launch_pending();
    return 0;
}

/* The seats that play, the host's seat and the local one, from the members. */
static int member_seats(int32_t* seats, int* host_seat, int* local_seat) {
    /* The two output seats are written only on a match, so the caller's starting values stand when
       the host or the local player is not among the playing members. */
    const char* host_id = knet_lobby_host_player_id();
    const char* self = knet_lobby_player_id();
    int n = 0;
    const int count = knet_lobby_member_count();
    for (int i = 0; i < count; ++i) {
        KNetLobbyMember m;
        memset(&m, 0, sizeof m);
        if (!knet_lobby_member_get(i, &m) || m.spectator || m.seat < 0 || m.seat > 7) continue;
        /* Guards the caller's array of eight. A member past that is not stored, yet can still be
           matched as host or local player below. */
        if (n < ROVEZO_NETPLAY_MAX_SLOTS) seats[n++] = m.seat;
        /* An empty host id is ruled out first, since it would compare equal to a member whose id
           is empty. */
        if (host_id && *host_id && strcmp(m.player_id, host_id) == 0) *host_seat = m.seat;
        if (local_seat && self && *self && strcmp(m.player_id, self) == 0) *local_seat = m.seat;
    }
    return n;
}

/* The room's own count wins if it is at least 2, then the remembered lobby size, then 2, and the
   build's limit caps the result. With max_slots 0, a remembered 4 and a limit of 8 the answer is
   4; with max_slots 6 and a limit of 4 it is also 4. */
static int fill_seats(const KNetLobbyJoinInfo* info) {
    int seats = info->max_slots;
    if (seats < 2) seats = g_nph.lobby_max_slots < 2 ? 2 : g_nph.lobby_max_slots;
    const int limit = nph_seat_limit();
    return seats > limit ? limit : seats;
}

/* Everything that can refuse on the lobby's data alone runs before the record is cleared; only the
   seat table check comes later, because it needs the plan. Returns 1 with a filled record, else 0. */
int og_fill_launch(RovezoLauncherCNetplayLaunch* out) {
    const int hosting = knet_lobby_is_host() ? 1 : 0;
    if (!out) return 0;
    KNetLobbyJoinInfo info;
    memset(&info, 0, sizeof info);
    /* No launch to describe is an ordinary answer here, so neither an error nor a log line is
       produced. */
    if (!knet_lobby_try_fill_launch(&info)) return 0;
    const KNetLobbyMatchCaps* caps = knet_lobby_match_caps();
    if (!caps || !caps->valid) return 0;
    const uint32_t session = (uint32_t)info.session_id;
    if (!nph_variant_known(caps->session_variant))
        return refuse(session, "the host selected a connection type this build cannot run",
                      "unsupported_session_variant");
    const char* reason = NULL;
    const char* code = rovezo_room_mods_launch_refusal(caps, &reason);
    if (code) return refuse(session, reason ? reason : "the host's mod configuration could not be matched", code);
    if (info.host_spectates && g_nph.cfg.slots_are_seats)
        return refuse(session, "the host is in the gallery and this engine maps session slots to seats",
                      "host_spectates_unsupported");
    const int spectator = info.local_spectator ? 1 : 0;
    const int wire = spectator ? knet_lobby_local_wire_slot() : 0;
    /* Unlike refuse, this path sets no error and leaves the launch pending, so a later call can
       succeed once a slot above zero is known. */
    if (spectator && wire <= 0) {
        if (!(g_nph.refusal_logged && g_nph.refusal_session == session)) {
            g_nph.refusal_logged = 1;
            g_nph.refusal_session = session;
            fprintf(stderr,
                    "netplay: refusing to launch as a spectator - the host published no spectator relay slot "
                    "(lobby seat %d)\n",
                    info.local_slot);
        }
        return 0;
    }
    memset(out, 0, sizeof *out);
    out->valid = 1;
    out->session_id = session;
    out->seat = info.local_slot;
    out->engine_mode = g_nph.cfg.engine_mode;
    out->input_delay = nph_clamp(caps->input_delay, 2, 20);
    out->prediction = nph_map_prediction(caps->input_prediction);
    out->rollback = caps->rollback ? 1 : 0;
    out->force_turn = caps->force_turn ? 1 : 0;
    out->session_variant = caps->session_variant;
    out->relay = info.server_input_relay ? 1 : 0;
    out->host_carries = info.host_transport ? 1 : 0;
    out->ice = info.ice_relay ? 1 : 0;
    out->spectator = spectator;
    out->host_spectates = info.host_spectates ? 1 : 0;
    out->seats = fill_seats(&info);
    out->players = info.player_count >= 1 ? info.player_count : out->seats;
    /* A host in the gallery adds one to the seat count. On the host itself the spectator mark is
       dropped and the seat becomes 0, so it passes through the planner as a playing peer. */
    if (out->host_spectates) {
        out->seats += 1;
        if (hosting) out->seat = 0, out->spectator = 0;
    }
    if (out->spectator) out->spectator_slot = wire;
    int32_t seats[ROVEZO_NETPLAY_MAX_SLOTS];
    /* A spectator goes to the planner with local seat -1, and the null pointer below keeps
       member_seats from replacing it. */
    int host_seat = -1, local_seat = out->spectator ? -1 : info.local_slot;
    const int n = member_seats(seats, &host_seat, out->spectator ? NULL : &local_seat);
    RovezoNetplaySlotPlan plan;
    const int plays = !out->spectator;
    rovezo_netplay_plan_session_slots(seats, n, host_seat, local_seat, hosting && out->seat >= 0 && plays, &plan);
    if (plays) {
        /* The record is half filled by now, so it is zeroed again before the refusal and valid
           does not stay at 1. */
        if (plan.local_slot < 0) {
            memset(out, 0, sizeof *out);
            return refuse(session, "this peer is not in the start's seat table", "not_in_seat_table");
        }
        out->seat = plan.local_slot;
    }
    /* Where slots are seats the larger count wins: 2 players and a plan of 4 slots give 4.
       Otherwise the plan's count replaces the lobby's. */
    out->players = g_nph.cfg.slots_are_seats ? (out->players > plan.slot_count ? out->players : plan.slot_count)
                                             : plan.slot_count;
    if (out->seats < out->players) out->seats = out->players;
    out->has_slot_map = 1;
    out->slot_mask = plan.slot_mask;
    memcpy(out->slot_seats, plan.slot_seat, sizeof out->slot_seats);
    out->spare_slot_seat = plan.spare;
    nph_copy(out->bind_endpoint, sizeof out->bind_endpoint, info.bind_endpoint);
    nph_copy(out->peer_endpoint, sizeof out->peer_endpoint, info.peer_endpoint);
    /* The engine's hook runs last, so it sees the finished record and may change it. It gets a
       copy of the caps, which keeps its edits out of the lobby's own. */
    if (g_nph.cfg.fill_launch) {
        KNetLobbyMatchCaps copy = *caps;
        g_nph.cfg.fill_launch(g_nph.cfg.context, &copy, out);
    }
    return 1;
}
