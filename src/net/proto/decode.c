/*
 * Turns one received datagram into a KNetMsg, or rejects it with -1. The entry point checks
 * session word, checksum and the smallest length for the type, then reads the fields at fixed
 * offsets; input rows and the optional epoch tag have their own helpers. The offsets mirror those
 * written by encode.c, so a layout change has to be made on both sides. No state is kept between
 * calls. A rejected message can leave the output partly filled, so it may be used only after a 0.
 */
#include "net/proto/knet_proto.h"

#include <string.h>

/* Smallest accepted length of each type; 0 for values that are not messages. */
static size_t min_length(uint16_t type) {
    /* These lengths count the whole datagram with its 4-byte checksum: INPUT has 18 bytes of fixed
       fields, hence 22. The cases in the decoder read their fixed fields without further checks,
       so a new field there needs a larger number here. */
    switch (type) {
    case KNET_MSG_HELLO:
    case KNET_MSG_READY:
    case KNET_MSG_START:
    case KNET_MSG_BYE:
    case KNET_MSG_MODSET:
    case KNET_MSG_MODSET_ACK: return 18;
    case KNET_MSG_INPUT:
    case KNET_MSG_DELAY_SYNC: return 22;
    case KNET_MSG_SIO_MULTI_XFER:
    case KNET_MSG_RB_FRAME_COMMIT: return 24;
    case KNET_MSG_INPUT_CONFIRM:
    case KNET_MSG_STATE_ACK:
    case KNET_MSG_STATE_PROBE:
    case KNET_MSG_STATE_PROBE_REPLY:
    case KNET_MSG_STATE_PROBE_DONE: return 26;
    case KNET_MSG_STATE_BEGIN:
    case KNET_MSG_STATE_CHUNK: return 30;
    case KNET_MSG_RB_SYNC:
    case KNET_MSG_RB_SEAL_ROWS: return 34;
    case KNET_MSG_RB_BASELINE: return 40;
    case KNET_MSG_RB_POST: return 32;
    case KNET_MSG_RB_RESOLVED: return 20;
    default: return 0;
    }
}

/* Walks the rows with pos; body is the datagram length without the checksum. Each row is a 4-byte
   tick, a 2-byte length and that many payload bytes, so row positions are only known by reading
   the rows before them. */
static int decode_input(const uint8_t* d, size_t body, KNetMsg* m) {
    m->slot = d[10];
    m->row_count = d[11];
    m->epoch = knet_get16(d + 12);
    m->ack_tick = knet_get32(d + 14);
    /* Checked before the loop, because this count from the wire is what bounds the writes into
       rows. */
    if (m->row_count < 1 || m->row_count > KNET_INPUT_MAX_ROWS) return -1;
    size_t pos = 18;
    for (int i = 0; i < m->row_count; ++i) {
        /* The 6 header bytes must fit before the length in them may be read; only then can the
           payload be checked. With body 30 and pos 18, a length of 6 ends exactly at 30 and
           passes, while 7 is refused. */
        if (body < pos + 6) return -1;
        uint16_t len = knet_get16(d + pos + 4);
        if (len > KNET_SAMPLE_PAYLOAD || pos + 6 + len > body) return -1;
        m->rows[i].tick = knet_get32(d + pos);
        m->rows[i].length = len;
        memcpy(m->rows[i].payload, d + pos + 6, len);
        pos += 6u + len;
    }
    /* Rows that end exactly at the body mean a message without an ack list; ack_count is still 0
       from the clearing in the caller. */
    if (pos == body) return 0;
    uint8_t k = d[pos];
    /* The count byte and its words must fill the rest exactly, so 3 acks need 1 + 12 = 13 bytes.
       The range check also keeps the loop below inside acks. */
    if (k < KNET_ACKS_MIN || k > KNET_ACKS_MAX || pos + 1u + 4u * k != body) return -1;
    m->ack_count = k;
    for (int i = 0; i < k; ++i) m->acks[i] = knet_get32(d + pos + 1 + 4 * i);
    return 0;
}

/* Types 20 to 25: nothing or exactly the epoch tag between fields and trailer. */
static int rb_tail(const uint8_t* d, size_t body, size_t fields_end, KNetMsg* m) {
    /* An absent tag leaves epoch at 0, so the caller cannot tell it from a tag of 0. For
       RB_RESOLVED the fields end at 16: a body of 16 has no tag, 18 has one, and any other size is
       refused. */
    if (body == fields_end) return 0;
    if (body == fields_end + 2) {
        m->epoch = knet_get16(d + fields_end);
        return 0;
    }
    return -1;
}

int knet_proto_decode(const uint8_t* d, size_t length, uint32_t session_word, KNetMsg* m) {
    /* Ten bytes cover the session, type and match words read next; the room for the checksum is
       tested further down. */
    if (!d || !m || length < 10) return -1;
    memset(m, 0, sizeof *m);
    if (knet_get32(d) != session_word) return -1;
    m->type = knet_get16(d + 4);
    m->match_word = knet_get32(d + 6);
    size_t body = length - 4;
    /* The length test must come first: the stored checksum lies in the last 4 bytes, after a
       header of at least 10. The sum covers everything before it, header included. */
    if (length < 14 || knet_get32(d + body) != knet_proto_checksum(d, body)) return -1;
    size_t need = min_length(m->type);
    /* A need of 0 marks an unknown type, so a type added to the switch stays rejected until
       min_length lists it too. */
    if (need == 0 || length < need) return -1;

    switch (m->type) {
    case KNET_MSG_HELLO:
        m->slot = d[10];
        m->seat_count = d[11];
        m->delay = d[12];
        m->wire_version = d[13];
        /* The cookie is recognised by length alone; a shorter hello is still valid and leaves
           hello_has_cookie at 0. */
        if (length >= 18u + KNET_HELLO_COOKIE_BYTES) {
            m->hello_has_cookie = 1;
            memcpy(m->hello_cookie, d + 14, KNET_HELLO_COOKIE_BYTES);
        }
        return 0;
    case KNET_MSG_READY: m->slot = d[10]; return 0;
    case KNET_MSG_BYE:
        m->slot = d[10];
        m->bye_reason = d[11];
        /* In the short 18-byte form, bytes 14 to 17 are the checksum, so the word may only be read
           when the datagram has at least 22 bytes. */
        if (length >= 22) {
            m->bye_has_word = 1;
            m->bye_word = knet_get32(d + 14);
        }
        return 0;
    case KNET_MSG_START: m->start_tick = knet_get32(d + 10); return 0;
    case KNET_MSG_INPUT: return decode_input(d, body, m);
    case KNET_MSG_DELAY_SYNC:
        m->new_delay = d[10];
        m->apply_tick = knet_get32(d + 14);
        return 0;
    case KNET_MSG_INPUT_CONFIRM:
        m->slot = d[10];
        /* The epoch starts at offset 11 in this message, not at 12 as in INPUT. */
        m->epoch = knet_get16(d + 11);
        m->tick = knet_get32(d + 14);
        m->digest = knet_get32(d + 18);
        return 0;
    case KNET_MSG_STATE_BEGIN:
        m->slot = d[10];
        m->xfer_kind = d[11];
        m->detail = d[12];
        m->tag = knet_get32(d + 14);
        m->size = knet_get32(d + 18);
        m->checksum = knet_get32(d + 22);
        return 0;
    case KNET_MSG_STATE_CHUNK:
        m->slot = d[10];
        m->tag = knet_get32(d + 14);
        m->offset = knet_get32(d + 18);
        m->chunk_length = knet_get16(d + 22);
        /* The 30 is 26 bytes of fields plus the 4-byte checksum around the data. The upper limit
           protects the copy into chunk. */
        if (m->chunk_length < 1 || m->chunk_length > KNET_CHUNK_MAX || length < 30u + m->chunk_length) return -1;
        memcpy(m->chunk, d + 26, m->chunk_length);
        return 0;
    case KNET_MSG_STATE_ACK:
        m->slot = d[10];
        m->tag = knet_get32(d + 14);
        m->received = knet_get32(d + 18);
        return 0;
    case KNET_MSG_STATE_PROBE:
    case KNET_MSG_STATE_PROBE_REPLY:
    case KNET_MSG_STATE_PROBE_DONE:
        m->slot = d[10];
        m->xfer_kind = d[11];
        m->detail = d[12];
        /* The three probe types share one layout, and the type decides what this byte carries: the
           encoder puts an answered mask in a probe, 0 or 1 for acceptance in a reply, and 0 in a
           done message. */
        m->probe_byte = d[13];
        m->size = knet_get32(d + 14);
        m->probe_value = knet_get32(d + 18);
        return 0;
    case KNET_MSG_SIO_MULTI_XFER:
        m->slot = d[10];
        m->sio_a = d[11];
        m->sio_b = knet_get32(d + 12);
        m->sio_c = knet_get16(d + 16);
        m->sio_d = knet_get16(d + 18);
        return 0;
    case KNET_MSG_RB_SYNC:
        m->slot = d[10];
        m->rb_seat = d[11];
        m->rb_kind = d[12];
        m->rb_flags = d[13];
        m->rb_epoch = knet_get32(d + 14);
        m->mismatch_tick = knet_get32(d + 18);
        m->load_tick = knet_get32(d + 22);
        m->target_tick = knet_get32(d + 26);
        return rb_tail(d, body, 30, m);
    case KNET_MSG_RB_SEAL_ROWS: {
        m->slot = d[10];
        m->rb_seat = d[11];
        m->seal_row_count = knet_get16(d + 12);
        /* The count is checked against both the array and the datagram before a row is copied.
           Rows take 9 bytes each, so 10 rows need at least 34 + 90 = 124 bytes. */
        if (m->seal_row_count > KNET_SEAL_ROWS_MAX || length < 34u + 9u * m->seal_row_count) return -1;
        m->rb_epoch = knet_get32(d + 14);
        m->load_tick = knet_get32(d + 18);
        m->target_tick = knet_get32(d + 22);
        m->first_row = knet_get32(d + 26);
        for (int i = 0; i < m->seal_row_count; ++i) memcpy(m->seal_rows[i], d + 30 + 9 * i, 9);
        return rb_tail(d, body, 30u + 9u * m->seal_row_count, m);
    }
    case KNET_MSG_RB_BASELINE:
        m->slot = d[10];
        m->rb_epoch = knet_get32(d + 12);
        m->load_tick = knet_get32(d + 16);
        m->master = knet_get32(d + 20);
        m->part0 = knet_get32(d + 24);
        m->part1 = knet_get32(d + 28);
        m->part2 = knet_get32(d + 32);
        return rb_tail(d, body, 36, m);
    case KNET_MSG_RB_POST:
        m->slot = d[10];
        m->rb_flags = d[11];
        m->rb_epoch = knet_get32(d + 12);
        m->target_tick = knet_get32(d + 16);
        m->digest = knet_get32(d + 20);
        m->extra = knet_get32(d + 24);
        return rb_tail(d, body, 28, m);
    case KNET_MSG_RB_FRAME_COMMIT:
        m->slot = d[10];
        m->tick = knet_get32(d + 12);
        m->digest = knet_get32(d + 16);
        return rb_tail(d, body, 20, m);
    case KNET_MSG_RB_RESOLVED:
        m->slot = d[10];
        m->resolved_tick = knet_get32(d + 12);
        return rb_tail(d, body, 16, m);
    case KNET_MSG_MODSET:
    case KNET_MSG_MODSET_ACK: {
        m->slot = d[10];
        m->text_length = knet_get16(d + 12);
        size_t limit = m->type == KNET_MSG_MODSET ? KNET_MODSET_TEXT_MAX : KNET_MODSET_ACK_TEXT_MAX;
        /* The limit itself is refused, so the longest text accepted is one byte below it. No
           terminator travels with the text; its extent comes from text_length. */
        if (m->text_length >= limit || length < 18u + m->text_length) return -1;
        if (m->type == KNET_MSG_MODSET) {
            memcpy(m->text, d + 14, m->text_length);
        } else {
            m->status = d[11];
            memcpy(m->ack_text, d + 14, m->text_length);
        }
        return 0;
    }
    default: return -1;
    }
}
