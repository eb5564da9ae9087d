/* What the host interface asks of a room: readouts, ready flags, seats,
 * settings, the start and chat. */
#include <string.h>

#include "net/lan_room/room_internal.h"

const KNetLanRoomState* knet_lan_room_state(const KNetLanRoom* r) { return r ? &r->state : NULL; }

int knet_lan_room_local_slot(const KNetLanRoom* r) {
    if (!r || !r->joined) return -1;
    for (int i = 0; i < KNET_LAN_ROOM_SEATS; ++i)
        if (r->state.seats[i].member_id == r->local_id) return i;
    return -1;
}

int knet_lan_room_is_host(const KNetLanRoom* r) { return r ? r->is_host : 0; }

int knet_lan_room_all_ready(const KNetLanRoom* r) {
    if (!r || !r->joined) return 0;
    int occupied = 0;
    for (int i = 0; i < KNET_LAN_ROOM_SEATS; ++i) {
        if (!r->state.seats[i].member_id) continue;
        ++occupied;
        if (!(r->state.ready_mask & (1u << i))) return 0;
    }
    return occupied >= 2;
}

static int member_can_ask(const KNetLanRoom* r) { return r->status >= 0 && r->request_seq != 0xFFFFFFFFu; }

static void ask(KNetLanRoom* r, uint32_t kind, uint32_t first, uint32_t second) {
    r->request_kind = kind;
    r->request_first = first;
    r->request_second = second;
    r->request_revision = r->state.revision;
    ++r->request_seq;
    r->last_send_ms = 0;
}

int knet_lan_room_set_ready(KNetLanRoom* r, int ready) {
    if (!r || !r->joined || r->state.started) return KNET_LAN_ERR_ARGUMENT;
    if (r->is_host) {
        const uint32_t bit = 1u << r->state.host_seat;
        const uint32_t mask = ready ? (r->state.ready_mask | bit) : (r->state.ready_mask & ~bit);
        if (mask != r->state.ready_mask) {
            r->state.ready_mask = mask;
            (void)lr_bump(r, 0);
        }
        return 0;
    }
    if (!member_can_ask(r)) return KNET_LAN_ERR_ARGUMENT;
    ask(r, KNET_LAN_ROOM_REQ_READY, ready ? 1u : 0u, r->state.roster_revision);
    return 0;
}

int knet_lan_room_move(KNetLanRoom* r, int from, int to) {
    if (!r || !r->joined) return KNET_LAN_ERR_ARGUMENT;
    if (r->is_host) return lr_host_move(r, from, to);
    if (from != knet_lan_room_local_slot(r) || to < 0 || (uint32_t)to >= r->state.seat_count)
        return KNET_LAN_ERR_ARGUMENT;
    if (r->state.seats[to].member_id) return KNET_LAN_ERR_SEAT_TAKEN;
    if (r->status < 0) return KNET_LAN_ERR_ARGUMENT;
    if (r->state.started) return KNET_LAN_ERR_STARTED;
    if (!member_can_ask(r)) return KNET_LAN_ERR_ARGUMENT;
    ask(r, KNET_LAN_ROOM_REQ_MOVE, (uint32_t)from, (uint32_t)to);
    return 0;
}

int knet_lan_room_kick(KNetLanRoom* r, int seat) {
    if (!r || !r->is_host || seat < 0 || (uint32_t)seat >= r->state.seat_count || (uint32_t)seat == r->state.host_seat ||
        !r->members[seat].member_id || r->state.started)
        return KNET_LAN_ERR_ARGUMENT;
    lr_host_remove(r, seat, KNET_LAN_ERR_KICKED);
    return 0;
}

int knet_lan_room_set_caps(KNetLanRoom* r, int input_delay, int rollback, int prediction, int session_variant,
                           const char* mod_plan) {
    if (!r || !r->is_host || r->state.started) return KNET_LAN_ERR_ARGUMENT;
    const char* plan = mod_plan ? mod_plan : "";
    if (!lr_printable(plan, sizeof r->state.mod_plan)) return KNET_LAN_ERR_ARGUMENT;
    KNetLanRoomState next = r->state;
    next.input_delay = input_delay;
    next.rollback = (uint32_t)rollback;
    next.prediction = prediction;
    next.session_variant = session_variant;
    memset(next.mod_plan, 0, sizeof next.mod_plan);
    strcpy(next.mod_plan, plan);
    if (rollback < 0 || !knet_lan_room_state_valid(&next)) return KNET_LAN_ERR_ARGUMENT;
    if (next.input_delay == r->state.input_delay && next.rollback == r->state.rollback &&
        next.prediction == r->state.prediction && next.session_variant == r->state.session_variant &&
        strcmp(next.mod_plan, r->state.mod_plan) == 0)
        return 0;
    /* The state body must still fit one packet. */
    KNetLanRoomWriter w;
    const KNetLanRoomPacket h = {LR_STATE_STARTED, 0, 0, 0, 0, 0};
    knet_lan_room_write_begin(&w, &h);
    knet_lan_room_write_state(&w, &next);
    if (knet_lan_room_write_end(&w) < 0) return KNET_LAN_ERR_ARGUMENT;
    r->state = next;
    (void)lr_bump(r, 1);
    return 0;
}

int knet_lan_room_start(KNetLanRoom* r) {
    if (!r || !r->is_host || !r->joined || r->state.started || r->state.seat_count < 2 || !knet_lan_room_all_ready(r))
        return KNET_LAN_ERR_START;
    r->start_armed = 1;
    return 0;
}

int knet_lan_room_launch_ready(const KNetLanRoom* r) {
    if (!r || !r->joined || r->status < 0 || !r->state.started) return 0;
    if (r->is_host) return lr_all_acked(r, 1);
    return r->start_seen_ms != 0 && lr_now(r) - r->start_seen_ms >= KNET_LAN_ROOM_LAUNCH_MS;
}

int knet_lan_room_member_rtt(const KNetLanRoom* r, int seat) {
    if (!r || !r->is_host || seat < 0 || (uint32_t)seat >= r->state.seat_count || !r->members[seat].member_id)
        return -1;
    return r->members[seat].rtt_ms;
}

int knet_lan_room_send_chat(KNetLanRoom* r, const char* text) {
    if (!r || !r->joined || r->status < 0 || !text || !text[0] || !lr_printable(text, 256))
        return KNET_LAN_ERR_ARGUMENT;
    if (r->is_host) {
        const int seat = (int)r->state.host_seat;
        return lr_host_relay_chat(r, r->local_id, r->state.seats[seat].name, text);
    }
    if (r->chat_seq == 0xFFFFFFFFu) return KNET_LAN_ERR_ARGUMENT;
    ++r->chat_seq;
    const KNetLanRoomPacket h = {LR_CHAT_REQ, r->state.room_id, r->local_id, r->chat_seq, r->state.revision, 0};
    KNetLanRoomWriter w;
    knet_lan_room_write_begin(&w, &h);
    knet_lan_room_write_text(&w, text, 256);
    return lr_send_writer(r, &w, &r->host_addr) == 0 ? 0 : KNET_LAN_ERR_SOCKET;
}

int knet_lan_room_take_chat(KNetLanRoom* r, KNetLanChatLine* out) { return r && out ? lan_ring_take(&r->chat, out) : 0; }
