/* The host's side of a LAN room: joins and their verdicts, requests,
 * removals, the state stream and the start. */
#include <stdio.h>
#include <string.h>

#include "net/digest/knet_base64.h"
#include "net/lan_room/room_internal.h"

static int seat_of(const KNetLanRoom* r, uint32_t id) {
    if (!id) return -1;
    for (int i = 0; i < KNET_LAN_ROOM_SEATS; ++i)
        if (r->state.seats[i].member_id == id) return i;
    return -1;
}

static void send_state(KNetLanRoom* r, int seat, int32_t value) {
    const KNetLanRoomMember* m = &r->members[seat];
    const KNetLanRoomPacket h = {r->state.started ? LR_STATE_STARTED : LR_STATE, r->state.room_id, m->member_id,
                                 m->last_request_seq, r->state.revision, value};
    KNetLanRoomWriter w;
    knet_lan_room_write_begin(&w, &h);
    knet_lan_room_write_state(&w, &r->state);
    (void)lr_send_writer(r, &w, &m->addr);
}

int lr_all_acked(const KNetLanRoom* r, int launch) {
    for (int i = 0; i < KNET_LAN_ROOM_SEATS; ++i) {
        const KNetLanRoomMember* m = &r->members[i];
        if (!m->member_id) continue;
        if ((launch ? m->launch_acked_revision : m->acked_revision) != r->state.revision) return 0;
    }
    return 1;
}

void lr_host_remove(KNetLanRoom* r, int seat, int reason) {
    KNetLanRoomMember* m = &r->members[seat];
    KNetLanRoomRemoved* slot = &r->removed[r->removal_count++ % KNET_LAN_ROOM_REMOVED];
    slot->member_id = m->member_id;
    slot->addr = m->addr;
    slot->reason = reason;
    slot->notice_ms = lr_now(r);
    (void)lr_send_bare(r, &m->addr, LR_REMOVED, m->member_id, 0, r->state.revision, reason);
    memset(m, 0, sizeof *m);
    m->rtt_ms = -1;
    memset(&r->state.seats[seat], 0, sizeof r->state.seats[seat]);
    r->state.started = 0;
    r->state.launch_id = 0;
    (void)lr_bump(r, 1);
}

int lr_host_move(KNetLanRoom* r, int from, int to) {
    KNetLanRoomState* s = &r->state;
    if (s->started) return KNET_LAN_ERR_STARTED;
    if (from < 0 || to < 0 || (uint32_t)from >= s->seat_count || (uint32_t)to >= s->seat_count ||
        !s->seats[from].member_id)
        return KNET_LAN_ERR_ARGUMENT;
    if (from == to) return 0;
    if (s->seats[to].member_id) return KNET_LAN_ERR_SEAT_TAKEN;
    s->seats[to] = s->seats[from];
    memset(&s->seats[from], 0, sizeof s->seats[from]);
    r->members[to] = r->members[from];
    memset(&r->members[from], 0, sizeof r->members[from]);
    r->members[from].rtt_ms = -1;
    if (s->host_seat == (uint32_t)from) s->host_seat = (uint32_t)to;
    (void)lr_bump(r, 1);
    return 0;
}

int lr_host_relay_chat(KNetLanRoom* r, uint32_t author, const char* name, const char* text) {
    if (r->chat_seq == 0xFFFFFFFFu) return KNET_LAN_ERR_ARGUMENT;
    ++r->chat_seq;
    char key[64];
    snprintf(key, sizeof key, "lan:%08x", (unsigned)author);
    lan_ring_push(&r->chat, key, name, text);
    for (int i = 0; i < KNET_LAN_ROOM_SEATS; ++i) {
        const KNetLanRoomMember* m = &r->members[i];
        if (!m->member_id) continue;
        const KNetLanRoomPacket h = {LR_CHAT, r->state.room_id, m->member_id, r->chat_seq, r->state.revision, 0};
        KNetLanRoomWriter w;
        knet_lan_room_write_begin(&w, &h);
        knet_lan_room_write_u32(&w, author);
        knet_lan_room_write_text(&w, name, 64);
        knet_lan_room_write_text(&w, text, 256);
        (void)lr_send_writer(r, &w, &m->addr);
    }
    return 0;
}

/* The password part of a join's verdict: 0 admitted, -3 refused, 1 when a
 * challenge must be answered first. A proof counts only against this
 * sender's nonce of the current or the previous slot. */
static int password_verdict(KNetLanRoom* r, const char* field, const char* game, const char* version,
                            const char* name, const struct sockaddr_in* from) {
    if (!r->password[0]) return field[0] ? KNET_LAN_ERR_PASSWORD : 0;
    if (strlen(field) != KNET_BASE64_LENGTH(KNET_SHA256_BYTES)) return 1;
    uint8_t key[KNET_SHA256_BYTES];
    knet_sha256(r->password, strlen(r->password), key);
    const uint64_t now = lr_now(r);
    int match = 0;
    for (uint64_t back = 0; back < 2; ++back) {
        const uint64_t then = now - back * KNET_LAN_NONCE_SLOT_MS;
        if (back && now < KNET_LAN_NONCE_SLOT_MS) break;
        char nonce[2 * KNET_LAN_NONCE_BYTES + 1];
        char expected[64];
        knet_lan_join_nonce_hex(r->nonce_key, from, then, nonce);
        lr_join_proof(key, nonce, game, version, name, expected);
        match |= knet_digest_equal((const uint8_t*)expected, (const uint8_t*)field, strlen(expected) + 1);
    }
    return match ? 0 : KNET_LAN_ERR_PASSWORD;
}

static void send_challenge(KNetLanRoom* r, uint32_t joiner, const struct sockaddr_in* to) {
    char nonce[2 * KNET_LAN_NONCE_BYTES + 1];
    knet_lan_join_nonce_hex(r->nonce_key, to, lr_now(r), nonce);
    const KNetLanRoomPacket h = {LR_CHALLENGE, r->state.room_id, joiner, 0, r->state.revision, 0};
    KNetLanRoomWriter w;
    knet_lan_room_write_begin(&w, &h);
    knet_lan_room_write_text(&w, nonce, sizeof nonce);
    (void)lr_send_writer(r, &w, to);
}

static int removed_id(const KNetLanRoom* r, uint32_t id) {
    const uint32_t n = r->removal_count < KNET_LAN_ROOM_REMOVED ? r->removal_count : KNET_LAN_ROOM_REMOVED;
    for (uint32_t i = 0; i < n; ++i)
        if (r->removed[i].member_id == id) return 1;
    return 0;
}

static void host_join(KNetLanRoom* r, const KNetLanRoomPacket* h, KNetLanRoomReader* b,
                      const struct sockaddr_in* from) {
    char game[64], version[32], field[64], name[64];
    knet_lan_room_read_text(b, game, sizeof game);
    knet_lan_room_read_text(b, version, sizeof version);
    knet_lan_room_read_text(b, field, sizeof field);
    knet_lan_room_read_text(b, name, sizeof name);
    const uint32_t max_seats = knet_lan_room_read_u32(b);
    if (!knet_lan_room_read_done(b) || !h->member_id || !name[0]) return;
    KNetLanRoomState* s = &r->state;
    int verdict = 0;
    if (strcmp(game, s->game) != 0 || strcmp(version, s->version) != 0 || s->seat_count > max_seats)
        verdict = KNET_LAN_ERR_IDENTITY;
    else if ((verdict = password_verdict(r, field, game, version, name, from)) == 0 && s->started)
        verdict = KNET_LAN_ERR_STARTED;
    if (removed_id(r, h->member_id)) verdict = KNET_LAN_ERR_STALE;
    if (verdict == 1) {
        send_challenge(r, h->member_id, from);
        return;
    }
    const int seated = seat_of(r, h->member_id);
    if (seated >= 0 && verdict == 0) {
        if ((uint32_t)seated != s->host_seat && lan_same_addr(&r->members[seated].addr, from)) {
            r->members[seated].last_heard_ms = lr_now(r);
            send_state(r, seated, 0);
        } else {
            (void)lr_send_bare(r, from, LR_REFUSE, h->member_id, 0, 0, KNET_LAN_ERR_IDENTITY);
        }
        return;
    }
    if (verdict != 0) {
        (void)lr_send_bare(r, from, LR_REFUSE, h->member_id, 0, 0, verdict);
        return;
    }
    int free_seat = -1;
    for (int i = 0; i < KNET_LAN_ROOM_SEATS; ++i) {
        if (r->members[i].member_id && lan_same_addr(&r->members[i].addr, from)) {
            (void)lr_send_bare(r, from, LR_REFUSE, h->member_id, 0, 0, KNET_LAN_ERR_IDENTITY);
            return;
        }
        if (free_seat < 0 && (uint32_t)i < s->seat_count && !s->seats[i].member_id) free_seat = i;
    }
    if (free_seat < 0) {
        (void)lr_send_bare(r, from, LR_REFUSE, h->member_id, 0, 0, KNET_LAN_ERR_FULL);
        return;
    }
    memset(&s->seats[free_seat], 0, sizeof s->seats[free_seat]);
    s->seats[free_seat].member_id = h->member_id;
    strcpy(s->seats[free_seat].name, name);
    KNetLanRoomMember* m = &r->members[free_seat];
    memset(m, 0, sizeof *m);
    m->addr = *from;
    m->member_id = h->member_id;
    m->last_heard_ms = lr_now(r);
    m->rtt_ms = -1;
    if (!lr_bump(r, 1)) return;
    send_state(r, free_seat, 0);
}

static int32_t request_result(KNetLanRoom* r, int seat, const KNetLanRoomPacket* h, uint32_t kind, uint32_t first,
                              uint32_t second) {
    KNetLanRoomState* s = &r->state;
    if (s->started) return KNET_LAN_ERR_STARTED;
    if (kind == KNET_LAN_ROOM_REQ_READY && first <= 1) {
        if (second != s->roster_revision) return KNET_LAN_ERR_STALE;
        const uint32_t bit = 1u << seat;
        const uint32_t mask = first ? (s->ready_mask | bit) : (s->ready_mask & ~bit);
        if (mask != s->ready_mask) {
            s->ready_mask = mask;
            (void)lr_bump(r, 0);
        }
        return 0;
    }
    if (h->revision != s->revision) return KNET_LAN_ERR_STALE;
    if (kind == KNET_LAN_ROOM_REQ_MOVE && second <= 3 && first == (uint32_t)seat)
        return lr_host_move(r, seat, (int)second);
    return KNET_LAN_ERR_ARGUMENT;
}

static void member_datagram(KNetLanRoom* r, int seat, const KNetLanRoomPacket* h, KNetLanRoomReader* b) {
    KNetLanRoomMember* m = &r->members[seat];
    const uint64_t now = lr_now(r);
    m->last_heard_ms = now;
    const int empty = knet_lan_room_read_done(b);
    switch (h->type) {
    case LR_ACK:
    case LR_LAUNCH_ACK:
        if (empty && h->revision == r->state.revision) {
            m->acked_revision = h->revision;
            if (h->type == LR_LAUNCH_ACK && r->state.started) m->launch_acked_revision = h->revision;
        }
        break;
    case LR_REQUEST: {
        const uint32_t kind = knet_lan_room_read_u32(b);
        const uint32_t first = knet_lan_room_read_u32(b);
        const uint32_t second = knet_lan_room_read_u32(b);
        if (!knet_lan_room_read_done(b) || h->sequence == 0) break;
        if (h->sequence <= m->last_request_seq) {
            send_state(r, seat, 0);
            break;
        }
        m->last_request_seq = h->sequence;
        const int32_t result = request_result(r, seat, h, kind, first, second);
        if (r->status < 0) break;
        /* a move takes the member's record along to its new seat */
        const int now_seat = seat_of(r, h->member_id);
        if (now_seat >= 0) send_state(r, now_seat, result);
        break;
    }
    case LR_LEAVE:
        if (empty) lr_host_remove(r, seat, KNET_LAN_ERR_HOST_LEFT);
        break;
    case LR_PONG:
        if (empty && m->ping_sent_ms) {
            const uint64_t rtt = now - m->ping_sent_ms;
            m->rtt_ms = rtt > 60000 ? 60000 : (int32_t)rtt;
            m->ping_sent_ms = 0;
        }
        break;
    case LR_CHAT_REQ: {
        char text[256];
        knet_lan_room_read_text(b, text, sizeof text);
        if (knet_lan_room_read_done(b) && text[0] && h->sequence > m->last_chat_seq) {
            m->last_chat_seq = h->sequence;
            (void)lr_host_relay_chat(r, m->member_id, r->state.seats[seat].name, text);
        }
        break;
    }
    default:
        break;
    }
}

void lr_host_datagram(KNetLanRoom* r, const KNetLanRoomPacket* h, KNetLanRoomReader* b,
                      const struct sockaddr_in* from) {
    if (h->type == LR_JOIN) {
        host_join(r, h, b, from);
        return;
    }
    if (h->room_id != r->state.room_id) return;
    const int seat = seat_of(r, h->member_id);
    if (seat >= 0 && (uint32_t)seat != r->state.host_seat && lan_same_addr(&r->members[seat].addr, from)) {
        member_datagram(r, seat, h, b);
        return;
    }
    const uint64_t now = lr_now(r);
    for (int i = 0; i < KNET_LAN_ROOM_REMOVED; ++i) {
        KNetLanRoomRemoved* e = &r->removed[i];
        if (!e->member_id || e->member_id != h->member_id || !lan_same_addr(&e->addr, from)) continue;
        if (now - e->notice_ms > 199) {
            (void)lr_send_bare(r, from, LR_REMOVED, e->member_id, 0, r->state.revision, e->reason);
            e->notice_ms = now;
        }
        return;
    }
}

void lr_host_timers(KNetLanRoom* r) {
    KNetLanRoomState* s = &r->state;
    const uint64_t now = lr_now(r);
    if (!s->started) {
        for (int i = 0; i < KNET_LAN_ROOM_SEATS && r->status >= 0; ++i)
            if (r->members[i].member_id && now - r->members[i].last_heard_ms > KNET_LAN_ROOM_SILENCE_MS)
                lr_host_remove(r, i, KNET_LAN_ERR_TIMEOUT);
    }
    if (r->status < 0) return;
    if (!s->started && r->start_armed && lr_all_acked(r, 0) && knet_lan_room_all_ready(r)) {
        uint32_t id = 0;
        if (knet_os_random_bytes(&id, sizeof id) != 0 || id == 0 || id == r->last_launch_id) {
            r->status = KNET_LAN_ERR_SOCKET;
            return;
        }
        if (!lr_bump(r, 0)) return;
        s->launch_id = id;
        r->last_launch_id = id;
        s->started = 1;
        r->start_ms = now;
    }
    if (s->started && now - r->start_ms > KNET_LAN_ROOM_SILENCE_MS && !lr_all_acked(r, 1)) {
        r->status = KNET_LAN_ERR_TIMEOUT;
        return;
    }
    if (r->last_send_ms != 0 && now - r->last_send_ms < KNET_LAN_ROOM_PERIOD_MS) return;
    for (int i = 0; i < KNET_LAN_ROOM_SEATS; ++i) {
        KNetLanRoomMember* m = &r->members[i];
        if (!m->member_id) continue;
        send_state(r, i, 0);
        if (!m->ping_sent_ms) {
            (void)lr_send_bare(r, &m->addr, LR_PING, m->member_id, 0, s->revision, 0);
            m->ping_sent_ms = now ? now : 1;
        }
    }
    r->last_send_ms = now ? now : 1;
}
