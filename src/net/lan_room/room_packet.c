/* The "KNETLR4" datagram: header, body items, room state body, checksum. */
#include <string.h>

#include "net/lan_room/knet_lan_room.h"
#include "net/proto/knet_proto.h"

/* Turns room packets into bytes and back, with integers in little-endian order whatever the
   machine. A writer is begun, filled and ended, and the end step adds the checksum; a reader is
   set up by the accept step and then consumed in the same order. Both carry a sticky failure flag,
   so callers can chain many items and test once at the end. Whether a decoded room state makes
   sense is a separate check, made after reading. */
static void put32(uint8_t* p, uint32_t v) {
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
    p[2] = (uint8_t)(v >> 16);
    p[3] = (uint8_t)(v >> 24);
}

/* The casts come before the shifts because a top byte of 0x80 or more would overflow a signed int.
   Bytes 01 02 00 00 give 513. */
static uint32_t get32(const uint8_t* p) {
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

void knet_lan_room_write_begin(KNetLanRoomWriter* w, const KNetLanRoomPacket* h) {
    /* Also zeroes the checksum field at offset 32, which knet_lan_room_write_end fills in. */
    memset(w->bytes, 0, KNET_LAN_ROOM_HEADER_BYTES);
    memcpy(w->bytes, KNET_LAN_ROOM_MAGIC, 7);
    w->bytes[7] = KNET_LAN_ROOM_VERSION;
    put32(w->bytes + 8, h->type);
    put32(w->bytes + 12, h->room_id);
    put32(w->bytes + 16, h->member_id);
    put32(w->bytes + 20, h->sequence);
    put32(w->bytes + 24, h->revision);
    put32(w->bytes + 28, (uint32_t)h->value);
    w->length = KNET_LAN_ROOM_HEADER_BYTES;
    w->failed = 0;
}

void knet_lan_room_write_u32(KNetLanRoomWriter* w, uint32_t value) {
    /* Once failed is set, later writes do nothing, so a packet with a gap in the middle cannot be
       sent. */
    if (w->failed || w->length + 4 > sizeof w->bytes) {
        w->failed = 1;
        return;
    }
    put32(w->bytes + w->length, value);
    w->length += 4;
}

/* Writes a four-byte length and then the characters without the terminator: "ab" takes 6 bytes, 02
   00 00 00 61 62. NULL is written as empty text; text with no terminator within capacity fails the
   writer. */
void knet_lan_room_write_text(KNetLanRoomWriter* w, const char* text, size_t capacity) {
    if (!text) text = "";
    const char* nul = memchr(text, 0, capacity);
    if (!nul) {
        w->failed = 1;
        return;
    }
    const size_t n = (size_t)(nul - text);
    knet_lan_room_write_u32(w, (uint32_t)n);
    if (w->failed || w->length + n > sizeof w->bytes) {
        w->failed = 1;
        return;
    }
    memcpy(w->bytes + w->length, text, n);
    w->length += n;
}

/* The order here is the wire format and must match knet_lan_room_read_state item by item. room_id
   and revision are left out because they travel in the header. */
void knet_lan_room_write_state(KNetLanRoomWriter* w, const KNetLanRoomState* s) {
    knet_lan_room_write_text(w, s->room_name, sizeof s->room_name);
    knet_lan_room_write_text(w, s->game, sizeof s->game);
    knet_lan_room_write_text(w, s->version, sizeof s->version);
    knet_lan_room_write_text(w, s->host_endpoint, sizeof s->host_endpoint);
    knet_lan_room_write_text(w, s->mod_plan, sizeof s->mod_plan);
    const uint32_t numbers[10] = {s->seat_count,          s->host_seat,          s->ready_mask,
                                  s->roster_revision,     s->launch_id,          (uint32_t)s->input_delay,
                                  s->rollback,            (uint32_t)s->prediction, (uint32_t)s->session_variant,
                                  s->started};
    for (int i = 0; i < 10; ++i) knet_lan_room_write_u32(w, numbers[i]);
    /* Empty seats are written too, as id 0 and usually an empty name, so the reader needs no seat
       count to find its way. */
    for (int i = 0; i < KNET_LAN_ROOM_SEATS; ++i) {
        knet_lan_room_write_u32(w, s->seats[i].member_id);
        knet_lan_room_write_text(w, s->seats[i].name, sizeof s->seats[i].name);
    }
}

int knet_lan_room_write_end(KNetLanRoomWriter* w) {
    if (w->failed || w->length > KNET_LAN_ROOM_MAX_PACKET) return -1;
    /* The checksum covers the whole packet with its own field as zero, and the accepting side
       repeats that. Anything written after this point would invalidate it. */
    put32(w->bytes + 32, 0);
    put32(w->bytes + 32, knet_proto_checksum(w->bytes, w->length));
    return (int)w->length;
}

int knet_lan_room_accept(const void* data, size_t length, KNetLanRoomPacket* h, KNetLanRoomReader* body) {
    const uint8_t* p = (const uint8_t*)data;
    if (!p || length < KNET_LAN_ROOM_HEADER_BYTES || length > KNET_LAN_ROOM_MAX_PACKET) return 0;
    if (memcmp(p, KNET_LAN_ROOM_MAGIC, 7) != 0 || p[7] != KNET_LAN_ROOM_VERSION) return 0;
    /* The field has to be zeroed for the checksum, and the input is const, so a copy is used. */
    uint8_t copy[KNET_LAN_ROOM_MAX_PACKET];
    memcpy(copy, p, length);
    put32(copy + 32, 0);
    if (knet_proto_checksum(copy, length) != get32(p + 32)) return 0;
    h->type = get32(p + 8);
    h->room_id = get32(p + 12);
    h->member_id = get32(p + 16);
    h->sequence = get32(p + 20);
    h->revision = get32(p + 24);
    h->value = (int32_t)get32(p + 28);
    /* The reader points into the caller's buffer, not the local copy, so that buffer must outlive
       it. */
    body->bytes = p;
    body->length = length;
    body->at = KNET_LAN_ROOM_HEADER_BYTES;
    body->failed = 0;
    return 1;
}

uint32_t knet_lan_room_read_u32(KNetLanRoomReader* r) {
    /* at never passes length, so the subtraction cannot wrap. The 0 returned on failure looks like
       a real 0; only the failed flag tells them apart. */
    if (r->failed || r->length - r->at < 4) {
        r->failed = 1;
        return 0;
    }
    const uint32_t v = get32(r->bytes + r->at);
    r->at += 4;
    return v;
}

void knet_lan_room_read_text(KNetLanRoomReader* r, char* out, size_t capacity) {
    /* Output is a valid empty string even on failure, so capacity must be at least 1. */
    out[0] = 0;
    const uint32_t n = knet_lan_room_read_u32(r);
    /* n must leave room for the terminator: a 64-byte field takes at most 63 characters. */
    if (r->failed || n >= capacity || n > r->length - r->at) {
        r->failed = 1;
        return;
    }
    for (uint32_t i = 0; i < n; ++i) {
        const uint8_t c = r->bytes[r->at + i];
        /* Also rejects a NUL inside the text, so strlen of the result equals the length sent. */
        if (c < 0x20 || c == 0x7F) {
            r->failed = 1;
            return;
        }
    }
    memcpy(out, r->bytes + r->at, n);
    out[n] = 0;
    r->at += n;
}

void knet_lan_room_read_state(KNetLanRoomReader* r, const KNetLanRoomPacket* h, KNetLanRoomState* s) {
    /* Bytes after each terminator must be zero, since receive_state compares whole records with
       memcmp. */
    memset(s, 0, sizeof *s);
    knet_lan_room_read_text(r, s->room_name, sizeof s->room_name);
    knet_lan_room_read_text(r, s->game, sizeof s->game);
    knet_lan_room_read_text(r, s->version, sizeof s->version);
    knet_lan_room_read_text(r, s->host_endpoint, sizeof s->host_endpoint);
    knet_lan_room_read_text(r, s->mod_plan, sizeof s->mod_plan);
    s->seat_count = knet_lan_room_read_u32(r);
    s->host_seat = knet_lan_room_read_u32(r);
    s->ready_mask = knet_lan_room_read_u32(r);
    s->roster_revision = knet_lan_room_read_u32(r);
    s->launch_id = knet_lan_room_read_u32(r);
    /* Signed fields were sent as their unsigned bit pattern; the cast restores negative values for
       the range checks. */
    s->input_delay = (int32_t)knet_lan_room_read_u32(r);
    s->rollback = knet_lan_room_read_u32(r);
    s->prediction = (int32_t)knet_lan_room_read_u32(r);
    s->session_variant = (int32_t)knet_lan_room_read_u32(r);
    s->started = knet_lan_room_read_u32(r);
    for (int i = 0; i < KNET_LAN_ROOM_SEATS; ++i) {
        s->seats[i].member_id = knet_lan_room_read_u32(r);
        knet_lan_room_read_text(r, s->seats[i].name, sizeof s->seats[i].name);
    }
    s->room_id = h->room_id;
    s->revision = h->revision;
}

/* Bytes left over after the last expected item are an error, just like a short packet. */
int knet_lan_room_read_done(const KNetLanRoomReader* r) { return !r->failed && r->at == r->length; }

int knet_lan_room_state_valid(const KNetLanRoomState* s) {
    /* host_seat is bounded here before the next line uses it as an index. */
    if (!s || s->seat_count < 2 || s->seat_count > 4 || s->host_seat >= s->seat_count) return 0;
    if (!s->seats[s->host_seat].member_id || !s->room_id || !s->revision) return 0;
    if (s->roster_revision < 1 || s->roster_revision > s->revision) return 0;
    if (s->input_delay < 2 || s->input_delay > 20 || s->rollback > 1 || s->prediction < 2 || s->prediction > 16 ||
        s->session_variant < 0 || s->started > 1 || (s->started && !s->launch_id))
        return 0;
    if (!s->game[0] || !s->version[0] || !s->host_endpoint[0]) return 0;
    for (uint32_t i = 0; i < KNET_LAN_ROOM_SEATS; ++i) {
        const KNetLanRoomSeat* seat = &s->seats[i];
        if (!seat->member_id) {
            /* A ready bit needs an occupant: a mask of 2 with seat 1 empty is rejected. */
            if (s->ready_mask & (1u << i)) return 0;
            continue;
        }
        if (i >= s->seat_count || !seat->name[0]) return 0;
        /* Looking only at later seats is enough, as earlier pairs were compared in previous
           rounds. */
        for (uint32_t j = i + 1; j < KNET_LAN_ROOM_SEATS; ++j)
            if (s->seats[j].member_id == seat->member_id) return 0;
    }
    /* The loop tests bits of existing seats only; this rejects any bit above them. */
    return (s->ready_mask >> KNET_LAN_ROOM_SEATS) == 0;
}
