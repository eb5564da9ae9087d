/*
 * Builds each outgoing datagram in a buffer supplied by the caller and returns its total length,
 * or -1. Most encoders follow one path: begin_fixed checks the capacity, clears the fields and
 * writes the header, the encoder fills in its own bytes, and seal appends the checksum. Input
 * messages are laid out row by row instead, and the epoch tag is added to a message that is
 * already sealed. No state is shared between calls. The offsets must agree with decode.c.
 */
#include "net/proto/knet_proto.h"

#include <string.h>

/* This is the 32-bit FNV-1a hash: xor the byte first, then multiply, with the product wrapping at
   32 bits. Sender and receiver both use it, so a change to the order or the constants makes each
   side reject the other's messages. Empty input returns the starting value. */
uint32_t knet_proto_checksum(const void* data, size_t length) {
    const uint8_t* p = (const uint8_t*)data;
    uint32_t h = 0x811C9DC5u;
    for (size_t i = 0; i < length; ++i) {
        h ^= p[i];
        h *= 16777619u;
    }
    return h;
}

/* The same sum under a second name, so values from either function can be compared with each
   other. */
uint32_t knet_checksum(const void* data, size_t length) { return knet_proto_checksum(data, length); }

const char* knet_version_string(void) { return "0.1.0"; }

/* Depends on the rollback control types being numbered without a gap from 20 to 25; a type given a
   number outside that range is not recognised here. */
bool knet_proto_is_rb_control(uint16_t type) { return type >= 20 && type <= 25; }

/* Header plus the three type bytes; the caller has checked the capacity. */
static void put_header(uint8_t* b, uint32_t session, uint16_t type, uint32_t match, uint8_t slot) {
    /* Session at 0, type at 4, match at 6 and slot at 10. Message fields start at 11, except in
       START and DELAY_SYNC, which reuse the slot byte. */
    memset(b, 0, KNET_HEADER_SIZE);
    knet_put32(b, session);
    knet_put16(b + 4, type);
    knet_put32(b + 6, match);
    b[10] = slot;
}

/* body is the number of bytes before the checksum, so a body of 14 gives an 18-byte message. It
   must be the last step, as a byte changed afterwards no longer matches the sum. The 4 bytes of
   room are not checked here; the callers have done that. */
static int seal(uint8_t* b, int body) {
    knet_put32(b + body, knet_proto_checksum(b, (size_t)body));
    return body + 4;
}

/* Fixed-size messages: header, zeroed body, trailer slot. */
static uint8_t* begin_fixed(uint8_t* buf, size_t cap, size_t need, int size, uint32_t session, uint16_t type,
                            uint32_t match, uint8_t slot) {
    /* need is the capacity demanded and size the number of bytes cleared, so size must never be
       larger than need. Some encoders demand slightly more than they write. */
    if (!buf || cap < need) return NULL;
    /* Gaps between fields are sent as well, so they are cleared to keep old buffer contents out of
       the message and make equal fields give equal bytes. */
    memset(buf, 0, (size_t)size);
    put_header(buf, session, type, match, slot);
    return buf;
}

int knet_proto_encode_hello(uint8_t* buf, size_t cap, uint32_t session, uint32_t match, uint8_t slot,
                            uint8_t seat_count, uint8_t delay) {
    /* Asks for 20 bytes although the finished message has 18, so a buffer of exactly 18 is
       refused. */
    uint8_t* b = begin_fixed(buf, cap, 20, 18, session, KNET_MSG_HELLO, match, slot);
    if (!b) return -1;
    b[11] = seat_count;
    b[12] = delay;
    b[13] = KNET_WIRE_VERSION;
    return seal(b, 14);
}

int knet_proto_encode_hello_cookie(uint8_t* buf, size_t cap, uint32_t session, uint32_t match, uint8_t slot,
                                   uint8_t seat_count, uint8_t delay, const uint8_t cookie[KNET_HELLO_COOKIE_BYTES]) {
    uint8_t* b = begin_fixed(buf, cap, 26, 26, session, KNET_MSG_HELLO, match, slot);
    /* The cookie is tested after the header was written, so a null cookie returns -1 with the
       buffer already changed. */
    if (!b || !cookie) return -1;
    b[11] = seat_count;
    b[12] = delay;
    b[13] = KNET_WIRE_VERSION;
    memcpy(b + 14, cookie, KNET_HELLO_COOKIE_BYTES);
    /* The cookie follows the plain hello's fields directly, and the longer datagram is what tells
       the decoder that it is there. */
    return seal(b, 14 + KNET_HELLO_COOKIE_BYTES);
}

int knet_proto_encode_ready(uint8_t* buf, size_t cap, uint32_t session, uint32_t match, uint8_t slot) {
    uint8_t* b = begin_fixed(buf, cap, 18, 18, session, KNET_MSG_READY, match, slot);
    return b ? seal(b, 14) : -1;
}

/* Leaves the reason byte at 0 from the clearing and carries no word; use the longer form below to
   send either. */
int knet_proto_encode_bye(uint8_t* buf, size_t cap, uint32_t session, uint32_t match, uint8_t slot) {
    uint8_t* b = begin_fixed(buf, cap, 18, 18, session, KNET_MSG_BYE, match, slot);
    return b ? seal(b, 14) : -1;
}

int knet_proto_encode_bye_word(uint8_t* buf, size_t cap, uint32_t session, uint32_t match, uint8_t slot,
                               uint8_t reason, uint32_t word) {
    uint8_t* b = begin_fixed(buf, cap, 22, 22, session, KNET_MSG_BYE, match, slot);
    if (!b) return -1;
    b[11] = reason;
    /* Takes bytes 14 to 17, where the short form has its checksum. The total grows from 18 to 22,
       and the decoder uses that length to detect the word. */
    knet_put32(b + 14, word);
    return seal(b, 18);
}

int knet_proto_encode_start(uint8_t* buf, size_t cap, uint32_t session, uint32_t match, uint32_t start_tick) {
    uint8_t* b = begin_fixed(buf, cap, 20, 18, session, KNET_MSG_START, match, 0);
    if (!b) return -1;
    /* Starts at offset 10 and so overwrites the slot byte; the 0 passed as slot above is only a
       filler, and this message does not name its sender's slot. */
    knet_put32(b + 10, start_tick);
    return seal(b, 14);
}

int knet_proto_encode_input(uint8_t* buf, size_t cap, uint32_t session, uint32_t match, uint8_t slot,
                            uint16_t epoch, uint32_t ack_tick, const KNetInputSample* rows, int row_count) {
    /* The total size depends on the rows, so begin_fixed cannot be used; this floor only makes
       sure the header and fixed fields fit. Each row is checked against cap on its own below. */
    if (!buf || !rows || cap < 32 || row_count < 1 || row_count > KNET_INPUT_MAX_ROWS) return -1;
    put_header(buf, session, KNET_MSG_INPUT, match, slot);
    buf[11] = (uint8_t)row_count;
    knet_put16(buf + 12, epoch);
    knet_put32(buf + 14, ack_tick);
    size_t pos = 18;
    for (int i = 0; i < row_count; ++i) {
        uint16_t len = rows[i].length;
        /* Tested as the rows are reached, so a bad later row returns -1 with the earlier ones
           already in the buffer. A caller must not send the buffer after a failure. */
        if (len > KNET_SAMPLE_PAYLOAD) return -1;
        /* the row itself plus room for at least the trailer and some slack */
        if (pos + 6u + len + 10u > cap) return -1;
        /* With pos 18 and a 4-byte payload, the check above wants 18 + 6 + 4 + 10 = 38 bytes of
           capacity, while the sealed message takes 32. */
        knet_put32(buf + pos, rows[i].tick);
        knet_put16(buf + pos + 4, len);
        memcpy(buf + pos + 6, rows[i].payload, len);
        pos += 6u + len;
    }
    return seal(buf, (int)pos);
}

/* Builds a complete plain input message first and then extends it, so the row checks and layout
   exist only once. The decoder finds the list because bytes remain after the last row. */
int knet_proto_encode_input_acks(uint8_t* buf, size_t cap, uint32_t session, uint32_t match, uint8_t slot,
                                 uint16_t epoch, uint32_t ack_tick, const KNetInputSample* rows, int row_count,
                                 const uint32_t* acks, int ack_count) {
    if (!acks || ack_count < KNET_ACKS_MIN || ack_count > KNET_ACKS_MAX) return -1;
    int len = knet_proto_encode_input(buf, cap, session, match, slot, epoch, ack_tick, rows, row_count);
    if (len < 0) return -1;
    /* Steps back over the checksum that the plain encoder appended; the ack list is written over
       it and a new one follows. A 32-byte message with 3 acks becomes 28 + 1 + 12 + 4 = 45 bytes. */
    size_t body = (size_t)len - 4;
    if (body + 1u + 4u * (size_t)ack_count + 4u > cap) return -1;
    buf[body] = (uint8_t)ack_count;
    for (int i = 0; i < ack_count; ++i) knet_put32(buf + body + 1 + 4 * i, acks[i]);
    return seal(buf, (int)(body + 1u + 4u * (size_t)ack_count));
}

int knet_proto_encode_delay_sync(uint8_t* buf, size_t cap, uint32_t session, uint32_t match, uint8_t delay,
                                 uint32_t apply_tick) {
    uint8_t* b = begin_fixed(buf, cap, 24, 22, session, KNET_MSG_DELAY_SYNC, match, 0);
    if (!b) return -1;
    /* Replaces the slot byte, so here too the slot passed as 0 is not part of the message. Bytes
       11 to 13 stay zero. */
    b[10] = delay;
    knet_put32(b + 14, apply_tick);
    return seal(b, 18);
}

int knet_proto_encode_input_confirm(uint8_t* buf, size_t cap, uint32_t session, uint32_t match, uint8_t slot,
                                    uint16_t epoch, uint32_t tick, uint32_t digest) {
    uint8_t* b = begin_fixed(buf, cap, 28, 26, session, KNET_MSG_INPUT_CONFIRM, match, slot);
    if (!b) return -1;
    /* Written at the odd offset 11, directly behind the slot, which leaves byte 13 as a zero gap.
       The decoder reads it from the same place. */
    knet_put16(b + 11, epoch);
    knet_put32(b + 14, tick);
    knet_put32(b + 18, digest);
    return seal(b, 22);
}

int knet_proto_encode_state_begin(uint8_t* buf, size_t cap, uint32_t session, uint32_t match, uint8_t slot,
                                  uint8_t kind, uint8_t detail, uint32_t tag, uint32_t size, uint32_t checksum) {
    uint8_t* b = begin_fixed(buf, cap, 32, 30, session, KNET_MSG_STATE_BEGIN, match, slot);
    if (!b) return -1;
    b[11] = kind;
    b[12] = detail;
    knet_put32(b + 14, tag);
    knet_put32(b + 18, size);
    knet_put32(b + 22, checksum);
    return seal(b, 26);
}

int knet_proto_encode_state_chunk(uint8_t* buf, size_t cap, uint32_t session, uint32_t match, uint8_t slot,
                                  uint32_t tag, uint32_t offset, const uint8_t* data, int length) {
    /* Must come before the capacity sum: a negative length cast to size_t would become huge and
       could wrap when 30 is added. */
    if (!data || length < 1 || length > KNET_CHUNK_MAX) return -1;
    /* Only the 26 bytes of fields are cleared, since the copy below fills the data completely. The
       30 adds the checksum: 100 bytes of data need a capacity of 130 and give a 130-byte message. */
    uint8_t* b = begin_fixed(buf, cap, (size_t)length + 30u, 26, session, KNET_MSG_STATE_CHUNK, match, slot);
    if (!b) return -1;
    knet_put32(b + 14, tag);
    knet_put32(b + 18, offset);
    knet_put16(b + 22, (uint16_t)length);
    memcpy(b + 26, data, (size_t)length);
    return seal(b, 26 + length);
}

int knet_proto_encode_state_ack(uint8_t* buf, size_t cap, uint32_t session, uint32_t match, uint8_t slot,
                                uint32_t tag, uint32_t received) {
    uint8_t* b = begin_fixed(buf, cap, 26, 26, session, KNET_MSG_STATE_ACK, match, slot);
    if (!b) return -1;
    knet_put32(b + 14, tag);
    knet_put32(b + 18, received);
    return seal(b, 22);
}

/* One layout for all probe messages; the wrappers below differ only in the type and in what they
   put in byte 13. */
static int encode_probe_like(uint8_t* buf, size_t cap, uint32_t session, uint16_t type, uint32_t match,
                             uint8_t slot, uint8_t kind, uint8_t detail, uint8_t byte13, uint32_t size,
                             uint32_t value) {
    uint8_t* b = begin_fixed(buf, cap, 28, 26, session, type, match, slot);
    if (!b) return -1;
    b[11] = kind;
    b[12] = detail;
    b[13] = byte13;
    knet_put32(b + 14, size);
    knet_put32(b + 18, value);
    return seal(b, 22);
}

int knet_proto_encode_state_probe(uint8_t* buf, size_t cap, uint32_t session, uint32_t match, uint8_t slot,
                                  uint8_t kind, uint8_t detail, uint32_t size, uint32_t value) {
    /* Sends 0 in byte 13, which gives the same bytes as the extended form below with an empty
       mask. */
    return encode_probe_like(buf, cap, session, KNET_MSG_STATE_PROBE, match, slot, kind, detail, 0, size, value);
}

int knet_proto_encode_state_probe_ex(uint8_t* buf, size_t cap, uint32_t session, uint32_t match, uint8_t slot,
                                     uint8_t kind, uint8_t detail, uint32_t size, uint32_t value,
                                     uint8_t answered_mask) {
    return encode_probe_like(buf, cap, session, KNET_MSG_STATE_PROBE, match, slot, kind, detail, answered_mask,
                             size, value);
}

int knet_proto_encode_state_probe_reply(uint8_t* buf, size_t cap, uint32_t session, uint32_t match,
                                        uint8_t slot, uint8_t kind, uint8_t detail, int accept, uint32_t size,
                                        uint32_t value) {
    /* Any non-zero accept is sent as 1, so the receiver sees only 0 or 1. */
    return encode_probe_like(buf, cap, session, KNET_MSG_STATE_PROBE_REPLY, match, slot, kind, detail,
                             accept ? 1 : 0, size, value);
}

int knet_proto_encode_state_probe_done(uint8_t* buf, size_t cap, uint32_t session, uint32_t match,
                                       uint8_t slot, uint8_t kind, uint8_t detail, uint32_t size,
                                       uint32_t value) {
    return encode_probe_like(buf, cap, session, KNET_MSG_STATE_PROBE_DONE, match, slot, kind, detail, 0, size,
                             value);
}

int knet_proto_encode_sio_multi_xfer(uint8_t* buf, size_t cap, uint32_t session, uint32_t match, uint8_t slot,
                                     uint8_t a, uint32_t bv, uint16_t c, uint16_t d) {
    uint8_t* b = begin_fixed(buf, cap, 24, 24, session, KNET_MSG_SIO_MULTI_XFER, match, slot);
    if (!b) return -1;
    b[11] = a;
    knet_put32(b + 12, bv);
    knet_put16(b + 16, c);
    knet_put16(b + 18, d);
    return seal(b, 20);
}

/* The argument order is not the wire order: seat, kind and flags come last in the call but sit at
   bytes 11 to 13, ahead of the ticks. All three are single bytes, so the compiler does not notice
   a swapped pair. */
int knet_proto_encode_rb_sync(uint8_t* buf, size_t cap, uint32_t session, uint32_t match, uint8_t slot,
                              uint32_t epoch, uint32_t mismatch_tick, uint32_t load_tick, uint32_t target_tick,
                              uint8_t seat, uint8_t kind, uint8_t flags) {
    uint8_t* b = begin_fixed(buf, cap, 36, 30, session, KNET_MSG_RB_SYNC, match, slot);
    if (!b) return -1;
    b[11] = seat;
    b[12] = kind;
    b[13] = flags;
    knet_put32(b + 14, epoch);
    knet_put32(b + 18, mismatch_tick);
    knet_put32(b + 22, load_tick);
    knet_put32(b + 26, target_tick);
    return seal(b, 30);
}

int knet_proto_encode_rb_seal_rows(uint8_t* buf, size_t cap, uint32_t session, uint32_t match, uint8_t slot,
                                   uint32_t epoch, uint32_t load_tick, uint32_t target_tick, uint8_t seat,
                                   uint32_t first_row, const uint8_t (*rows)[10], int row_count) {
    if (row_count < 0) row_count = 0;
    /* A count above the limit is cut and not refused, and the call still succeeds. A caller with
       more rows has to send the rest in further messages with a later first_row. */
    if (row_count > KNET_SEAL_ROWS_MAX) row_count = KNET_SEAL_ROWS_MAX;
    /* Null rows are allowed only with a count of 0, which gives a valid 34-byte message without
       rows. */
    if (!rows && row_count > 0) return -1;
    size_t body = 30u + 9u * (size_t)row_count;
    uint8_t* b = begin_fixed(buf, cap, body + 4u, 30, session, KNET_MSG_RB_SEAL_ROWS, match, slot);
    if (!b) return -1;
    b[11] = seat;
    knet_put16(b + 12, (uint16_t)row_count);
    knet_put32(b + 14, epoch);
    knet_put32(b + 18, load_tick);
    knet_put32(b + 22, target_tick);
    knet_put32(b + 26, first_row);
    /* The rows are 10 bytes apart in memory but 9 on the wire, so the last byte of each is not
       sent and one large copy would not work. Row 2 goes to offset 30 + 18 = 48. */
    for (int i = 0; i < row_count; ++i) memcpy(b + 30 + 9 * i, rows[i], 9);
    return seal(b, (int)body);
}

int knet_proto_encode_rb_baseline(uint8_t* buf, size_t cap, uint32_t session, uint32_t match, uint8_t slot,
                                  uint32_t epoch, uint32_t load_tick, uint32_t master, uint32_t part0,
                                  uint32_t part1, uint32_t part2) {
    uint8_t* b = begin_fixed(buf, cap, 40, 36, session, KNET_MSG_RB_BASELINE, match, slot);
    if (!b) return -1;
    /* Byte 11 is left at zero in this message, so the 4-byte fields start at 12 and not at 14 as
       in RB_SYNC. */
    knet_put32(b + 12, epoch);
    knet_put32(b + 16, load_tick);
    knet_put32(b + 20, master);
    knet_put32(b + 24, part0);
    knet_put32(b + 28, part1);
    knet_put32(b + 32, part2);
    return seal(b, 36);
}

int knet_proto_encode_rb_post(uint8_t* buf, size_t cap, uint32_t session, uint32_t match, uint8_t slot,
                              uint32_t epoch, uint32_t target_tick, uint32_t digest, uint32_t extra, int flag) {
    uint8_t* b = begin_fixed(buf, cap, 32, 28, session, KNET_MSG_RB_POST, match, slot);
    if (!b) return -1;
    /* Folded to 0 or 1; the decoder delivers this byte as rb_flags. */
    b[11] = flag ? 1 : 0;
    knet_put32(b + 12, epoch);
    knet_put32(b + 16, target_tick);
    knet_put32(b + 20, digest);
    knet_put32(b + 24, extra);
    return seal(b, 28);
}

int knet_proto_encode_rb_frame_commit(uint8_t* buf, size_t cap, uint32_t session, uint32_t match,
                                      uint8_t slot, uint32_t tick, uint32_t digest) {
    uint8_t* b = begin_fixed(buf, cap, 24, 20, session, KNET_MSG_RB_FRAME_COMMIT, match, slot);
    if (!b) return -1;
    knet_put32(b + 12, tick);
    knet_put32(b + 16, digest);
    return seal(b, 20);
}

/* The shortest of the rollback messages: 16 bytes of fields and the checksum. Like the others it
   is sealed without an epoch, which can be added afterwards by the tag function at the end. */
int knet_proto_encode_rb_resolved(uint8_t* buf, size_t cap, uint32_t session, uint32_t match, uint8_t slot,
                                  uint32_t resolved_tick) {
    uint8_t* b = begin_fixed(buf, cap, 20, 16, session, KNET_MSG_RB_RESOLVED, match, slot);
    if (!b) return -1;
    knet_put32(b + 12, resolved_tick);
    return seal(b, 16);
}

/* Texts are cut one short of the receiver's limit so every text sent decodes. */
static int encode_text(uint8_t* buf, size_t cap, uint32_t session, uint16_t type, uint32_t match, uint8_t slot,
                       uint8_t status, const char* text, size_t max_len) {
    /* The length is found before the buffer is touched, because the capacity needed depends on it.
       The scan stops at max_len, so a longer text is cut without an error, and a null text is sent
       with length 0. */
    size_t n = 0;
    if (text) {
        while (n < max_len && text[n]) ++n;
    }
    uint8_t* b = begin_fixed(buf, cap, 18u + n, 14, session, type, match, slot);
    if (!b) return -1;
    /* Written for both text types, but the decoder reads it only from the ack, so the plain
       message passes 0. */
    b[11] = status;
    knet_put16(b + 12, (uint16_t)n);
    if (n) memcpy(b + 14, text, n);
    return seal(b, 14 + (int)n);
}

int knet_proto_encode_modset(uint8_t* buf, size_t cap, uint32_t session, uint32_t match, uint8_t slot,
                             const char* text) {
    return encode_text(buf, cap, session, KNET_MSG_MODSET, match, slot, 0, text, KNET_MODSET_TEXT_MAX - 1);
}

int knet_proto_encode_modset_ack(uint8_t* buf, size_t cap, uint32_t session, uint32_t match, uint8_t slot,
                                 uint8_t status, const char* text) {
    return encode_text(buf, cap, session, KNET_MSG_MODSET_ACK, match, slot, status, text,
                       KNET_MODSET_ACK_TEXT_MAX - 1);
}

/* Works on a finished message and returns its new length, which the caller must send in place of
   the old one. Tag a message once only: a second tag leaves 4 extra bytes, and the decoder's tail
   check accepts none or exactly 2. */
int knet_proto_tag_rb_epoch(uint8_t* buf, int length, size_t capacity, uint16_t epoch) {
    if (!buf || length < 14 || capacity < (size_t)length + 2u) return -1;
    /* The epoch takes the first half of the old checksum, and a new checksum follows over
       everything before it. For a 20-byte RB_RESOLVED the epoch lands at 16, the sum at 18, and
       the total becomes 22. */
    knet_put16(buf + length - 4, epoch);
    knet_put32(buf + length - 2, knet_proto_checksum(buf, (size_t)length - 2u));
    return length + 2;
}
