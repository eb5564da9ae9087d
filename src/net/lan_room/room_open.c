/* Opening, closing and pumping a LAN room, and what both sides share. */
#include <stdlib.h>
#include <string.h>

#include "net/digest/knet_base64.h"
#include "net/lan_room/room_internal.h"

/* Creates the room record for either side, drives it through the pump and tears it down, with the
   sending and revision helpers both sides use. An open fills the record completely before storing
   it in the caller's slot, so a failed open leaves the slot NULL. The pump then reads waiting
   datagrams, hands them to the host or member code and runs that side's timers. Status is the
   shared signal: once negative, it is returned by each later pump until the room is closed. */
uint64_t lr_now(const KNetLanRoom* r) { return r->clock ? r->clock(r->clock_context) : knet_os_monotonic_ms(); }

/* Text without a terminator inside capacity fails, so capacity counts the NUL. Bytes from 0x80 up
   pass, which lets UTF-8 through; an empty string passes too. */
int lr_printable(const char* text, size_t capacity) {
    if (!text) return 0;
    for (size_t i = 0; i < capacity; ++i) {
        const unsigned char c = (unsigned char)text[i];
        if (c == 0) return 1;
        if (c < 0x20 || c == 0x7F) return 0;
    }
    return 0;
}

int lr_send_writer(KNetLanRoom* r, KNetLanRoomWriter* w, const struct sockaddr_in* to) {
    const int n = knet_lan_room_write_end(w);
    if (n < 0) return -1;
    /* A datagram sent only in part counts as a failure. */
    return knet_os_sendto(r->socket, w->bytes, (size_t)n, to) == n ? 0 : -1;
}

int lr_send_bare(KNetLanRoom* r, const struct sockaddr_in* to, uint32_t type, uint32_t member_id, uint32_t sequence,
                 uint32_t revision, int32_t value) {
    /* For a guest that has not joined, the room id is still 0 from calloc. */
    const KNetLanRoomPacket h = {type, r->state.room_id, member_id, sequence, revision, value};
    KNetLanRoomWriter w;
    knet_lan_room_write_begin(&w, &h);
    return lr_send_writer(r, &w, to);
}

int lr_bump(KNetLanRoom* r, int seating) {
    /* Members drop lower revisions, so wrapping round to 0 would make them ignore all later
       states. */
    if (r->state.revision == 0xFFFFFFFFu) {
        r->status = KNET_LAN_ERR_HOST_LEFT;
        return 0;
    }
    ++r->state.revision;
    r->start_armed = 0;
    r->last_send_ms = 0;
    /* Runs after the increment so both revisions match: from revision 7, a seating change gives 8
       and roster revision 8. Ready bits belong to seat positions, so they are cleared when the
       occupants change. */
    if (seating) {
        r->state.roster_revision = r->state.revision;
        r->state.ready_mask = 0;
    }
    return 1;
}

void lr_join_proof(const uint8_t key[KNET_SHA256_BYTES], const char* nonce_hex, const char* game,
                   const char* version, const char* name, char out[64]) {
    char hex[2 * KNET_SHA256_BYTES + 1];
    knet_lan_join_proof(key, nonce_hex, game, version, name, hex);
    uint8_t mac[KNET_SHA256_BYTES];
    /* Turns two hex digits into one byte: "3f" becomes 3 << 4 | 15 = 63. The arithmetic holds only
       for lowercase digits. The 32 bytes encode to 44 Base64 characters, which fit out with the
       terminator. */
    for (int i = 0; i < KNET_SHA256_BYTES; ++i) {
        const char a = hex[2 * i], b = hex[2 * i + 1];
        mac[i] = (uint8_t)(((a <= '9' ? a - '0' : a - 'a' + 10) << 4) | (b <= '9' ? b - '0' : b - 'a' + 10));
    }
    (void)knet_base64_encode(mac, sizeof mac, out, 64);
}

/* The common part of both opens: the record, its socket and its id. */
static int open_room(KNetLanRoom** slot, const char* bind_endpoint, KNetLanRoom** out) {
    char host[64];
    uint16_t port = 0;
    /* The slot must hold NULL on entry; an occupied one is an argument error, so an open room is
       not overwritten. */
    if (!slot || *slot || !bind_endpoint || knet_os_parse_hostport(bind_endpoint, host, sizeof host, &port) != 0)
        return KNET_LAN_ERR_ARGUMENT;
    struct sockaddr_in probe;
    /* Resolving here reports a bad address as an argument error rather than as a socket failure
       further down. */
    if (knet_os_resolve_sockaddr(host[0] ? host : "0.0.0.0", port, &probe) != 0) return KNET_LAN_ERR_ARGUMENT;
    knet_os_startup();
    KNetLanRoom* r = (KNetLanRoom*)calloc(1, sizeof *r);
    if (!r) return KNET_LAN_ERR_SOCKET;
    /* calloc leaves 0, which can be a real descriptor; the failure path must not destroy that. */
    r->socket = KNET_INVALID_SOCKET;
    for (int i = 0; i < KNET_LAN_ROOM_SEATS; ++i) r->members[i].rtt_ms = -1;
    if (lan_open_socket(host[0] ? host : "0.0.0.0", port, &r->socket) != 0 ||
        knet_os_random_bytes(&r->local_id, sizeof r->local_id) != 0 || r->local_id == 0) {
        knet_os_socket_destroy(&r->socket);
        free(r);
        return KNET_LAN_ERR_SOCKET;
    }
    r->last_state_ms = lr_now(r);
    *out = r;
    return 0;
}

/* For failures after open_room has succeeded but before the slot is written; the record is still
   owned here alone. */
static int fail_open(KNetLanRoom* r, int code) {
    knet_os_socket_destroy(&r->socket);
    free(r);
    return code;
}

int knet_lan_room_host_open(KNetLanRoom** slot, const char* bind_endpoint, const KNetLanRoomState* t,
                            const char* password) {
    /* Checked before anything else because host_seat indexes the seats array below. */
    if (!t || t->seat_count < 2 || t->seat_count > 4 || t->host_seat >= t->seat_count) return KNET_LAN_ERR_ARGUMENT;
    KNetLanRoom* r = NULL;
    const int rc = open_room(slot, bind_endpoint, &r);
    if (rc != 0) return rc;
    if (knet_lan_nonce_key_draw(r->nonce_key) != 0) return fail_open(r, KNET_LAN_ERR_SOCKET);
    const char* pw = password ? password : "";
    /* These checks come before the strcpy and memcpy below, which depend on a terminator within
       the field. */
    if (!lr_printable(pw, sizeof r->password) || !lr_printable(t->seats[t->host_seat].name, 64))
        return fail_open(r, KNET_LAN_ERR_ARGUMENT);
    r->is_host = 1;
    r->joined = 1;
    r->status = 0;
    strcpy(r->password, pw);
    r->state = *t;
    /* Only the host's own seat survives from the template; its id is replaced by the fresh
       local_id, which also becomes the room id. */
    memset(r->state.seats, 0, sizeof r->state.seats);
    r->state.seats[t->host_seat].member_id = r->local_id;
    memcpy(r->state.seats[t->host_seat].name, t->seats[t->host_seat].name, 64);
    r->state.room_id = r->local_id;
    /* Starts at 1 because knet_lan_room_state_valid rejects revision 0. */
    r->state.revision = r->state.roster_revision = 1;
    r->state.launch_id = r->state.ready_mask = r->state.started = 0;
    /* The state must be valid and fit one packet addressed to anybody. */
    KNetLanRoomWriter w;
    const KNetLanRoomPacket h = {LR_STATE_STARTED, 0xFFFFFFFFu, 0xFFFFFFFFu, 0, 0, 0};
    knet_lan_room_write_begin(&w, &h);
    knet_lan_room_write_state(&w, &r->state);
    if (!knet_lan_room_state_valid(&r->state) || knet_lan_room_write_end(&w) < 0)
        return fail_open(r, KNET_LAN_ERR_ARGUMENT);
    *slot = r;
    return 0;
}

static int text_ok(const char* text, size_t capacity, int may_be_empty) {
    return text && lr_printable(text, capacity) && (may_be_empty || text[0]);
}

int knet_lan_room_guest_open(KNetLanRoom** slot, const char* bind_endpoint, const char* host_endpoint,
                             const char* game, const char* version, const char* password, const char* name,
                             int max_seats) {
    if (max_seats < 2 || max_seats > 4) return KNET_LAN_ERR_ARGUMENT;
    KNetLanRoom* r = NULL;
    const int rc = open_room(slot, bind_endpoint, &r);
    if (rc != 0) return rc;
    char host[64];
    uint16_t port = 0;
    const char* pw = password ? password : "";
    /* Unlike the bind endpoint, the host endpoint needs both a name and a nonzero port. The text
       limits include the terminator. */
    if (!host_endpoint || knet_os_parse_hostport(host_endpoint, host, sizeof host, &port) != 0 || port == 0 ||
        !host[0] || knet_os_resolve_sockaddr(host, port, &r->host_addr) != 0 || !text_ok(game, 64, 0) ||
        !text_ok(version, 32, 0) || !text_ok(pw, 64, 1) || !text_ok(name, 64, 0))
        return fail_open(r, KNET_LAN_ERR_ARGUMENT);
    strcpy(r->game, game);
    strcpy(r->version, version);
    strcpy(r->name, name);
    r->has_password = pw[0] != 0;
    if (r->has_password) knet_sha256(pw, strlen(pw), r->password_key);
    /* With a password, the "?" holds the place until a challenge supplies the nonce for the real
       proof. */
    strcpy(r->proof, r->has_password ? "?" : "");
    r->max_seats = max_seats;
    r->status = 1;
    *slot = r;
    return 0;
}

void knet_lan_room_close(KNetLanRoom** slot) {
    if (!slot || !*slot) return;
    KNetLanRoom* r = *slot;
    const uint64_t now = lr_now(r);
    /* A confirmed start lets the room close without a farewell. The host then stays silent only if
       lr_all_acked agrees. A joined guest stays silent only after more than 799 ms: with the start
       seen at 1000, closing at 1799 still sends LR_LEAVE, closing at 1800 does not. */
    const int confirmed = r->joined && r->status >= 0 && r->state.started;
    if (r->is_host) {
        if (!(confirmed && lr_all_acked(r, 1)))
            for (int i = 0; i < KNET_LAN_ROOM_SEATS; ++i)
                if (r->members[i].member_id)
                    (void)lr_send_bare(r, &r->members[i].addr, LR_REMOVED, r->members[i].member_id, 0,
                                       r->state.revision, KNET_LAN_ERR_HOST_LEFT);
    } else if (r->joined && !(confirmed && r->start_seen_ms && now - r->start_seen_ms > 799)) {
        (void)lr_send_bare(r, &r->host_addr, LR_LEAVE, r->local_id, 0, r->state.revision, 0);
    }
    knet_os_socket_destroy(&r->socket);
    free(r);
    *slot = NULL;
}

int knet_lan_room_pump(KNetLanRoom* r) {
    if (!r) return KNET_LAN_ERR_ARGUMENT;
    if (r->status < 0) return r->status;
    /* The spare byte lets an overlong datagram show a length above the limit, which
       knet_lan_room_accept rejects. */
    uint8_t buf[KNET_LAN_ROOM_MAX_PACKET + 1];
    /* The cap bounds the work of one call; receive errors and rejected packets use up turns as
       well. */
    for (int i = 0; i < KNET_LAN_ROOM_PUMP_DATAGRAMS && r->status >= 0; ++i) {
        struct sockaddr_in from;
        int would_block = 0;
        const int n = knet_os_recvfrom(r->socket, buf, sizeof buf, &from, &would_block);
        if (n < 0) {
            if (would_block) break;
            continue;
        }
        KNetLanRoomPacket h;
        KNetLanRoomReader body;
        if (!knet_lan_room_accept(buf, (size_t)n, &h, &body)) continue;
        if (r->is_host)
            lr_host_datagram(r, &h, &body, &from);
        else
            lr_member_datagram(r, &h, &body, &from);
    }
    /* Timers run after the datagrams, so a state just read counts against the timeout and a
       challenge just read is answered in the same pump. */
    if (r->status >= 0) {
        if (r->is_host)
            lr_host_timers(r);
        else
            lr_member_timers(r);
    }
    if (r->status < 0) return r->status;
    return r->is_host ? 0 : r->status;
}

void knet_lan_room_set_clock(KNetLanRoom* r, KNetLanRoomClock clock, void* context) {
    if (!r) return;
    r->clock = clock;
    r->clock_context = context;
    /* The new clock may count from another origin, and an old stamp would distort the silence
       check. A NULL clock selects the monotonic system clock again. */
    r->last_state_ms = lr_now(r);
}
