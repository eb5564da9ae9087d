/* A member's side of a LAN room: the join, the held state, requests,
 * acknowledgements and the relayed chat. */
#include <stdio.h>
#include <string.h>

#include "net/lan_room/room_internal.h"

/* Keeps a guest in step with its host through two entry points that the pump calls: datagrams
   first, timers after. Datagrams change the held state or the status; the timers send one packet
   per period, a join, a pending request or an acknowledgement, so lost packets are made good by
   repetition. Status 1 means still joining, 0 joined, and a negative value ends the room. A state
   is taken over only after it passes the checks against the record, and taking it is what
   completes the join. */
static int holds_id(const KNetLanRoomState* s, uint32_t id) {
    /* Empty seats carry id 0, which never matches local_id, because opening a room rejects a zero
       id. */
    for (int i = 0; i < KNET_LAN_ROOM_SEATS; ++i)
        if (s->seats[i].member_id == id) return 1;
    return 0;
}

static void send_ack(KNetLanRoom* r, uint32_t type) {
    (void)lr_send_bare(r, &r->host_addr, type, r->local_id, r->request_seq, r->state.revision, 0);
}

/* Reads into a local copy, so a state that is malformed, for another game or too large for
   max_seats leaves the held one untouched. */
static void receive_state(KNetLanRoom* r, const KNetLanRoomPacket* h, KNetLanRoomReader* b) {
    KNetLanRoomState c;
    knet_lan_room_read_state(b, h, &c);
    if (!knet_lan_room_read_done(b) || !knet_lan_room_state_valid(&c) || c.seat_count > (uint32_t)r->max_seats ||
        strcmp(c.game, r->game) != 0 || strcmp(c.version, r->version) != 0)
        return;
    if (r->joined) {
        /* Datagrams may arrive late or twice. Holding revision 7, a 6 is dropped and an identical
           7 is taken again, which renews the silence timer; a differing 7 ends the room. The
           memcmp relies on knet_lan_room_read_state clearing the whole record first. */
        if (c.revision < r->state.revision) return;
        if (c.revision == r->state.revision && memcmp(&c, &r->state, sizeof c) != 0) {
            r->status = KNET_LAN_ERR_IDENTITY;
            return;
        }
    }
    if (!holds_id(&c, r->local_id)) {
        r->status = KNET_LAN_ERR_KICKED;
        return;
    }
    const uint64_t now = lr_now(r);
    const int started = h->type == LR_STATE_STARTED && c.started;
    if (!c.started) {
        r->start_seen_ms = 0;
    } else if (started && (!r->state.started || r->state.launch_id != c.launch_id)) {
        /* 0 means no start seen, so a clock reading of 0 is stored as 1. */
        r->start_seen_ms = now ? now : 1;
    }
    r->state = c;
    r->status = 0;
    r->joined = 1;
    r->last_state_ms = now;
    /* A state with a sequence at or past request_seq answers the pending request: with request_seq
       5, sequence 4 keeps it repeating and 5 stops it. */
    if (h->sequence >= r->request_seq) r->request_kind = 0;
    /* Covers a launch already held from a plain LR_STATE: the launch id is then unchanged, so the
       test above does not fire. */
    if (started && !r->start_seen_ms) r->start_seen_ms = now ? now : 1;
    /* Must follow the assignment of r->state, since the acknowledgement reports the held revision. */
    send_ack(r, started ? LR_LAUNCH_ACK : LR_ACK);
}

static void answer_challenge(KNetLanRoom* r, KNetLanRoomReader* b) {
    char nonce[2 * KNET_LAN_NONCE_BYTES + 1];
    knet_lan_room_read_text(b, nonce, sizeof nonce);
    if (!knet_lan_room_read_done(b) || strlen(nonce) != 2 * KNET_LAN_NONCE_BYTES) return;
    if (!r->has_password) {
        r->status = KNET_LAN_ERR_PASSWORD;
        return;
    }
    /* Only stores the proof; the join packet built by lr_member_timers carries it. */
    lr_join_proof(r->password_key, nonce, r->game, r->version, r->name, r->proof);
    r->last_send_ms = 0; /* answer at once */
}

void lr_member_datagram(KNetLanRoom* r, const KNetLanRoomPacket* h, KNetLanRoomReader* b,
                        const struct sockaddr_in* from) {
    if (h->member_id != r->local_id || !lan_same_addr(from, &r->host_addr)) return;
    if (r->joined && h->room_id != r->state.room_id) return;
    const int empty = knet_lan_room_read_done(b);
    if (!r->joined) {
        /* A refusal counts only while joining. A value that is not negative is replaced, because
           only a negative status stops the pump. */
        if (h->type == LR_REFUSE && r->status == 1)
            r->status = h->value < 0 ? h->value : KNET_LAN_ERR_IDENTITY;
        else if (h->type == LR_CHALLENGE && r->status == 1)
            answer_challenge(r, b);
        else if (h->type == LR_STATE || h->type == LR_STATE_STARTED)
            receive_state(r, h, b);
        return;
    }
    switch (h->type) {
    case LR_REMOVED:
        r->status = h->value < 0 ? h->value : KNET_LAN_ERR_HOST_LEFT;
        break;
    case LR_PING:
        (void)lr_send_bare(r, &r->host_addr, LR_PONG, r->local_id, 0, r->state.revision, 0);
        break;
    case LR_CHAT: {
        const uint32_t author = knet_lan_room_read_u32(b);
        char name[64], text[256];
        knet_lan_room_read_text(b, name, sizeof name);
        knet_lan_room_read_text(b, text, sizeof text);
        /* A failed read leaves the author 0 or the text empty. chat_seen moves only after these
           checks, so a malformed packet cannot use up a sequence number. */
        if (!knet_lan_room_read_done(b) || b->length < 40 || !author || !text[0] || h->sequence <= r->chat_seen)
            break;
        r->chat_seen = h->sequence;
        char key[64];
        snprintf(key, sizeof key, "lan:%08x", (unsigned)author);
        lan_ring_push(&r->chat, key, name, text);
        break;
    }
    case LR_STATE:
    case LR_STATE_STARTED:
        receive_state(r, h, b);
        break;
    default:
        (void)empty;
        break;
    }
}

void lr_member_timers(KNetLanRoom* r) {
    const uint64_t now = lr_now(r);
    /* Only an accepted state renews last_state_ms; pings and chat do not. The limit also covers a
       join that gets no answer. */
    if (now - r->last_state_ms > KNET_LAN_ROOM_SILENCE_MS) {
        r->status = KNET_LAN_ERR_TIMEOUT;
        return;
    }
    if (r->last_send_ms != 0 && now - r->last_send_ms < KNET_LAN_ROOM_PERIOD_MS) return;
    if (!r->joined) {
        const KNetLanRoomPacket h = {LR_JOIN, 0, r->local_id, 0, 0, 0};
        KNetLanRoomWriter w;
        knet_lan_room_write_begin(&w, &h);
        knet_lan_room_write_text(&w, r->game, sizeof r->game);
        knet_lan_room_write_text(&w, r->version, sizeof r->version);
        knet_lan_room_write_text(&w, r->proof, sizeof r->proof);
        knet_lan_room_write_text(&w, r->name, sizeof r->name);
        knet_lan_room_write_u32(&w, (uint32_t)r->max_seats);
        (void)lr_send_writer(r, &w, &r->host_addr);
    } else if (r->request_kind) {
        const KNetLanRoomPacket h = {LR_REQUEST, r->state.room_id, r->local_id, r->request_seq, r->request_revision, 0};
        KNetLanRoomWriter w;
        knet_lan_room_write_begin(&w, &h);
        knet_lan_room_write_u32(&w, r->request_kind);
        knet_lan_room_write_u32(&w, r->request_first);
        knet_lan_room_write_u32(&w, r->request_second);
        (void)lr_send_writer(r, &w, &r->host_addr);
    } else {
        send_ack(r, r->state.started ? LR_LAUNCH_ACK : LR_ACK);
    }
    r->last_send_ms = now ? now : 1;
}
