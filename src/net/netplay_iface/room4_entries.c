/* The forty entries of the four-seat copy: each serves the four-seat room
 * while one is active and otherwise does what the default entry does. */
#include <string.h>

#include "net/netplay_iface/netplay_entries.h"

/* Routes launcher callbacks either to the room held in g_nph.r4 or to the matching cb_ default,
   choosing on the active flag at call time. nph_build_room4_table copies the default table first
   and then overrides slots, so a slot not named there keeps its default. Getters read
   nph_room4_state, which still answers when no peer is open, while moves, kicks and setting
   changes go to the peer and return -7 without one. The pump runs the default pump, then the
   reopen step, and services the room only if that step allows it. */
#define R4 (&g_nph.r4)
#define ACTIVE (g_nph.r4.active)

/* Both bounds come before the array access, so a seat_count larger than the array cannot lead to a
   read past its end. A member_id of 0 marks an empty seat. */
static int occupied(const KNetLanRoomState* st, uint32_t seat) {
    return seat < st->seat_count && seat < KNET_LAN_ROOM_SEATS && st->seats[seat].member_id != 0;
}

/* Gives -1 when no peer is open, so a caller must test the sign before using the result as an
   index or a shift count. */
static int local_seat(void) { return R4->peer ? knet_lan_room_local_slot(R4->peer) : -1; }

/* The peer takes all settings in one call. Each setter therefore passes its new value with the
   current values of the others, and the mod plan is carried over here so that changing a setting
   does not drop it. */
static int settings_change(int delay, int rollback, int prediction, int variant) {
    if (!R4->peer) return -7;
    const KNetLanRoomState* st = knet_lan_room_state(R4->peer);
    return knet_lan_room_set_caps(R4->peer, delay, rollback, prediction, variant, st->mod_plan);
}

/* The default pump runs even while the four-seat room is active. A 0 from the reopen step means
   the peer is still closed, so the service is skipped for this round. */
static void room4_pump(void* ctx) {
    cb_pump(ctx);
    if (ACTIVE && nph_room4_reopen_step()) nph_room4_service();
}

/* Adds the room file's row after the default rows unless a default row already has its id. With 3
   default rows and an unlisted room the count is 4 and the extra row has index 3; if one of the 3
   has the same id, the count stays 3. */
static int room4_list_count(void* ctx) {
    int count = cb_list_count(ctx);
    RovezoLauncherCNetplayLobby row, other;
    if (!nph_room4_index(&row)) return count;
    for (int i = 0; i < count; ++i)
        if (cb_list_get(ctx, i, &other) && strcmp(other.id, row.id) == 0) return count;
    return count + 1;
}

/* Must agree with room4_list_count: indexes below the default count belong to the default list,
   and the one index after them is the room file's row. The count is taken again because the file
   can vanish or become a duplicate between calls; the caller then gets 0 and a cleared row. */
static int room4_list_get(void* ctx, int index, RovezoLauncherCNetplayLobby* out) {
    if (!out) return 0;
    int count = cb_list_count(ctx);
    if (index < count) return cb_list_get(ctx, index, out);
    memset(out, 0, sizeof *out);
    if (index == count && room4_list_count(ctx) > count) return nph_room4_index(out);
    return 0;
}

static int room4_create(void* ctx, const char* name, char* bind, int bind_size, const char* password,
                        const RovezoLauncherCSettings* settings, int lan, int seats) {
    if (!lan) return cb_create(ctx, name, bind, bind_size, password, settings, 0, seats);
    /* The buffer is used as a C string from here on, so a terminator has to lie within bind_size.
       Its text becomes the endpoint the room is announced under. */
    if (!bind || bind_size <= 0 || !memchr(bind, '\0', (size_t)bind_size)) return -1;
    return nph_room4_create(name, bind, password, settings, seats);
}

/* The id's prefix picks the route: "lr4:" is a four-seat room, "lan:" goes to the default join,
   and anything else is taken as an online lobby id. The four-seat join gets the endpoint that
   follows the four prefix characters, and only after it has been validated. */
static int room4_join(void* ctx, const char* id, const char* password, const char* bind) {
    if (!id) return -1;
    if (strncmp(id, "lr4:", 4) == 0) {
        if (!nph_id_endpoint_valid(id + 4)) return -1;
        return nph_room4_join(id + 4, password, bind);
    }
    if (strncmp(id, "lan:", 4) == 0) return cb_join(ctx, id, password, bind);
    return cb_join_online(id, password, bind);
}

/* The active flag, not the peer, decides this. The player still counts as being in the lobby while
   the peer is closed for a reopen or after the launch record was filled. */
static int room4_in_lobby(void* ctx) { return ACTIVE ? 1 : cb_in_lobby(ctx); }
static int room4_is_host(void* ctx) { return ACTIVE ? R4->host : cb_is_host(ctx); }

/* Counts people, not places: a room with seat_count 4 and two occupied seats gives 2. */
static int room4_member_count(void* ctx) {
    if (!ACTIVE) return cb_member_count(ctx);
    const KNetLanRoomState* st = nph_room4_state();
    int n = 0;
    for (uint32_t s = 0; s < KNET_LAN_ROOM_SEATS; ++s) n += occupied(st, s);
    return n;
}

/* The index runs over occupied seats, not seat numbers. With seats 0 and 2 taken, index 1 skips
   the empty seat 1 and returns seat 2. A negative index never enters the loop, and an index past
   the last member runs out of it; both return 0 with the row cleared. */
static int room4_member_get(void* ctx, int index, RovezoLauncherCNetplayMember* out) {
    if (!ACTIVE) return cb_member_get(ctx, index, out);
    if (!out) return 0;
    memset(out, 0, sizeof *out);
    const KNetLanRoomState* st = nph_room4_state();
    for (uint32_t s = 0, n = 0; s < KNET_LAN_ROOM_SEATS && index >= 0; ++s) {
        /* n advances only for occupied seats, because the test for an empty seat short-circuits
           before the increment. */
        if (!occupied(st, s) || (int)n++ != index) continue;
        out->seat = (int32_t)s;
        nph_copy(out->name, sizeof out->name, st->seats[s].name);
        out->ready = (st->ready_mask >> s) & 1u;
        out->is_host = s == st->host_seat;
        /* Without a peer there is no round trip to report, so latency is -1 and no member is
           marked as local. */
        out->latency_ms = R4->peer ? knet_lan_room_member_rtt(R4->peer, (int)s) : -1;
        out->is_local = R4->peer && (int)s == local_seat();
        return 1;
    }
    return 0;
}

static int room4_move(void* ctx, int from, int to) {
    if (!ACTIVE) return cb_move_member(ctx, from, to);
    return R4->peer ? knet_lan_room_move(R4->peer, from, to) : -7;
}

static int room4_local_ready(void* ctx) {
    if (!ACTIVE) return cb_local_ready(ctx);
    int seat = local_seat();
    /* The sign test must come first, since shifting by -1 is undefined. A player without a seat is
       reported as not ready. */
    return seat >= 0 ? (int)((nph_room4_state()->ready_mask >> seat) & 1u) : 0;
}

static int room4_all_ready(void* ctx) {
    if (!ACTIVE) return cb_all_ready(ctx);
    return R4->peer ? knet_lan_room_all_ready(R4->peer) : 0;
}

static int room4_ready(void* ctx, int ready) {
    if (!ACTIVE) return cb_set_ready(ctx, ready);
    return R4->peer ? knet_lan_room_set_ready(R4->peer, ready) : -7;
}

static int room4_start(void* ctx, const RovezoLauncherCSettings* settings) {
    if (!ACTIVE) return cb_request_start(ctx, settings);
    if (!R4->peer) return -7;
    int rc = knet_lan_room_start(R4->peer);
    const KNetLanRoomState* st = knet_lan_room_state(R4->peer);
    /* The host pressed start before the gate set it ready for a new roster:
     * the service starts once everybody is ready again, or gives up. */
    if (rc == -9 && R4->host && R4->gate_ready == 1 && R4->gate_configuration != st->roster_revision &&
        room4_member_count(ctx) >= 2) {
        /* Ties the pending start to this roster revision, so nph_room4_service drops it if the
           roster changes again. The 10000 ms limit uses the monotonic clock: a request at 5000
           expires at 15000. */
        R4->start_configuration = st->roster_revision;
        R4->start_deadline = knet_os_monotonic_ms() + 10000u;
        return 0;
    }
    return rc;
}

/* Polling this also drives the room with the same steps as room4_pump, so a launcher that only
   polls for the launch still makes progress. Once room4_fill_launch has closed the peer, the
   stored valid record keeps the answer at 1. */
static int room4_launch_pending(void* ctx) {
    if (!ACTIVE) return cb_launch_pending(ctx);
    cb_pump(ctx);
    if (nph_room4_reopen_step()) nph_room4_service();
    return R4->launch.valid || (R4->peer && knet_lan_room_launch_ready(R4->peer) == 1);
}

/* Leaves an active room's stored launch record in place, so room4_fill_launch can hand out the
   same record again. */
static void room4_clear_launch(void* ctx) {
    if (!ACTIVE) cb_clear_launch_pending(ctx);
}

static int room4_kick(void* ctx, int seat) {
    if (!ACTIVE) return cb_kick_member(ctx, seat);
    return R4->peer ? knet_lan_room_kick(R4->peer, seat) : -7;
}

static int room4_delay_get(void* ctx) { return ACTIVE ? nph_room4_state()->input_delay : cb_input_delay_get(ctx); }

static int room4_delay_set(void* ctx, int frames) {
    if (!ACTIVE) return cb_input_delay_set(ctx, frames);
    const KNetLanRoomState* st = nph_room4_state();
    /* The delay is held to 2 to 20 frames: 1 becomes 2 and 25 becomes 20. */
    return settings_change(nph_clamp(frames, 2, 20), (int)st->rollback, st->prediction, st->session_variant);
}

static int room4_max_slots(void* ctx) { return ACTIVE ? (int)nph_room4_state()->seat_count : cb_lobby_max_slots(ctx); }
static int room4_rollback_get(void* ctx) { return ACTIVE ? (int)nph_room4_state()->rollback : cb_rollback_get(ctx); }

static int room4_rollback_set(void* ctx, int flag) {
    if (!ACTIVE) return cb_rollback_set(ctx, flag);
    const KNetLanRoomState* st = nph_room4_state();
    return settings_change(st->input_delay, flag != 0, st->prediction, st->session_variant);
}

static int room4_prediction_get(void* ctx) {
    return ACTIVE ? nph_room4_state()->prediction : cb_input_prediction_get(ctx);
}

static int room4_prediction_set(void* ctx, int frames) {
    if (!ACTIVE) return cb_input_prediction_set(ctx, frames);
    const KNetLanRoomState* st = nph_room4_state();
    return settings_change(st->input_delay, (int)st->rollback, nph_map_prediction(frames), st->session_variant);
}

static int room4_move_self(void* ctx, int to) {
    if (!ACTIVE) return cb_seat_move_self(ctx, to);
    return R4->peer ? knet_lan_room_move(R4->peer, local_seat(), to) : -7;
}

/* An active four-seat room has no seat swaps. Requests and answers fail with -1, no swap is
   reported in either direction, and clearing succeeds because nothing is pending. */
static int room4_swap_request(void* ctx, int seat) { return ACTIVE ? -1 : cb_seat_swap_request(ctx, seat); }

static int room4_swap_incoming(void* ctx, char* name, int size, int* seat) {
    return ACTIVE ? 0 : cb_seat_swap_incoming(ctx, name, size, seat);
}

static int room4_swap_respond(void* ctx, int accept) { return ACTIVE ? -1 : cb_seat_swap_respond(ctx, accept); }
static int room4_swap_outgoing(void* ctx) { return ACTIVE ? 0 : cb_seat_swap_outgoing(ctx); }
static int room4_swap_clear(void* ctx) { return ACTIVE ? 1 : cb_seat_swap_clear(ctx); }
static int room4_no_gallery(void* ctx) { return ACTIVE ? 0 : cb_lobby_allow_spectators(ctx); }

static int room4_chat_send(void* ctx, const char* text) {
    if (!ACTIVE) return cb_chat_send(ctx, text);
    return R4->peer ? knet_lan_room_send_chat(R4->peer, text) : -1;
}

static int room4_chat_count(void* ctx) { return ACTIVE ? R4->chat_count : cb_chat_count(ctx); }

static int room4_chat_get(void* ctx, int index, RovezoLauncherCNetplayChat* out) {
    if (!ACTIVE) return cb_chat_get(ctx, index, out);
    if (!out) return 0;
    memset(out, 0, sizeof *out);
    /* The range test guards the modulo below, which would otherwise map any index onto some slot.
       Index 0 is the oldest line: with the head at slot 3, index 0 reads slot 3, and later indexes
       wrap round the ring. */
    if (index < 0 || index >= R4->chat_count) return 0;
    *out = R4->chat[(index + R4->chat_head) % NPH_CHAT_RING];
    return 1;
}

static int room4_no_host_gallery(void* ctx) {
    if (ACTIVE) return 0;
    /* This entry is optional in the default table, so the pointer is tested before the call and a
       missing one counts as 0. */
    return g_callbacks.no_host_gallery ? g_callbacks.no_host_gallery(ctx) : 0;
}

static int room4_variant_get(void* ctx) {
    return ACTIVE ? nph_room4_state()->session_variant : cb_session_variant_get(ctx);
}

static int room4_variant_set(void* ctx, int id) {
    /* An unknown variant goes to the default entry even while the room is active, so only known
       ids reach the peer. */
    if (!ACTIVE || !nph_variant_known(id)) return cb_session_variant_set(ctx, id);
    const KNetLanRoomState* st = nph_room4_state();
    return settings_change(st->input_delay, (int)st->rollback, st->prediction, id);
}

/* For a LAN room this is the same limit nph_room4_create applies to the seats asked for, so the
   two must change together. */
static int room4_create_max(void* ctx, int lan) { return lan ? g_nph.cfg.lan_room_seats : cb_create_max_slots(ctx, 0); }

static void room4_launch_gate(void* ctx, int allowed) {
    if (!ACTIVE) {
        cb_local_launch_gate_set(ctx, allowed);
        return;
    }
    nph_room4_gate(allowed);
}

/* g_callbacks must be filled before this runs, because the copy taken first supplies the slots
   that are not overridden. */
void nph_build_room4_table(RovezoLauncherCNetplayCallbacks* t) {
    *t = g_callbacks;
    t->pump = room4_pump;
    t->list_count = room4_list_count;
    t->list_get = room4_list_get;
    t->create = room4_create;
    t->join = room4_join;
    t->in_lobby = room4_in_lobby;
    t->is_host = room4_is_host;
    t->member_count = room4_member_count;
    t->member_get = room4_member_get;
    t->move_member = room4_move;
    t->local_ready = room4_local_ready;
    t->all_ready = room4_all_ready;
    t->set_ready = room4_ready;
    t->request_start = room4_start;
    t->launch_pending = room4_launch_pending;
    t->clear_launch_pending = room4_clear_launch;
    t->fill_launch = room4_fill_launch;
    t->kick_member = room4_kick;
    t->input_delay_get = room4_delay_get;
    t->input_delay_set = room4_delay_set;
    t->lobby_max_slots = room4_max_slots;
    t->rollback_get = room4_rollback_get;
    t->rollback_set = room4_rollback_set;
    t->input_prediction_get = room4_prediction_get;
    t->input_prediction_set = room4_prediction_set;
    t->seat_move_self = room4_move_self;
    /* Unlike the other slots, this one is settled when the table is built. The table has to be
       built again after the room opens or closes for the slot to follow. */
    t->seat_swap_request = ACTIVE ? NULL : room4_swap_request;
    t->seat_swap_incoming = room4_swap_incoming;
    t->seat_swap_respond = room4_swap_respond;
    t->seat_swap_outgoing = room4_swap_outgoing;
    t->seat_swap_clear = room4_swap_clear;
    t->lobby_allow_spectators = room4_no_gallery;
    t->chat_send = room4_chat_send;
    t->chat_count = room4_chat_count;
    t->chat_get = room4_chat_get;
    t->no_host_gallery = room4_no_host_gallery;
    t->session_variant_get = room4_variant_get;
    t->session_variant_set = room4_variant_set;
    t->create_max_slots = room4_create_max;
    t->local_launch_gate_set = room4_launch_gate;
}
