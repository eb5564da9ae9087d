/* Peer wire protocol: one encoder per message type, one validating decoder,
 * the FNV-1a trailer and the epoch tag of rollback control messages. */
#ifndef TOVA_NET_PROTO_KNET_PROTO_H
#define TOVA_NET_PROTO_KNET_PROTO_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* 3: BEGIN flag bit 2 marks a repair episode. A build without it follows a
   repair as an ordinary episode, so the two must never link. */
#define KNET_WIRE_VERSION 4
/* Bytes of the address cookie a HELLO may carry. */
#define KNET_HELLO_COOKIE_BYTES 8
#define KNET_MAX_DATAGRAM 1200
#define KNET_HEADER_SIZE 14
#define KNET_SAMPLE_PAYLOAD 32
#define KNET_INPUT_MAX_ROWS 21
#define KNET_ACKS_MIN 3
#define KNET_ACKS_MAX 8
#define KNET_CHUNK_MAX 1120
#define KNET_SEAL_ROWS_MAX 24
#define KNET_MODSET_TEXT_MAX 1024   /* wire counts up to this; receivers take below it */
#define KNET_MODSET_ACK_TEXT_MAX 96

typedef struct KNetInputSample {
    uint32_t tick;
    uint16_t length;
    uint8_t payload[KNET_SAMPLE_PAYLOAD];
    uint8_t present;
    uint8_t spare;
} KNetInputSample;

typedef struct KNetWireHeader {
    uint32_t session_word;
    uint16_t type;
    uint32_t match_word;
    uint8_t slot;
    uint8_t b1, b2, b3;
} KNetWireHeader;

typedef enum KNetMsgType {
    KNET_MSG_HELLO = 1,
    KNET_MSG_READY = 2,
    KNET_MSG_START = 3,
    KNET_MSG_INPUT = 4,
    KNET_MSG_DELAY_SYNC = 5,
    KNET_MSG_INPUT_CONFIRM = 6,
    KNET_MSG_BYE = 7,
    KNET_MSG_STATE_BEGIN = 8,
    KNET_MSG_STATE_CHUNK = 9,
    KNET_MSG_STATE_ACK = 10,
    KNET_MSG_STATE_PROBE = 11,
    KNET_MSG_STATE_PROBE_REPLY = 12,
    KNET_MSG_SIO_MULTI_XFER = 13,
    KNET_MSG_STATE_PROBE_DONE = 14,
    KNET_MSG_RB_SYNC = 20,
    KNET_MSG_RB_SEAL_ROWS = 21,
    KNET_MSG_RB_BASELINE = 22,
    KNET_MSG_RB_POST = 23,
    KNET_MSG_RB_FRAME_COMMIT = 24,
    KNET_MSG_RB_RESOLVED = 25,
    KNET_MSG_MODSET = 26,
    KNET_MSG_MODSET_ACK = 27
} KNetMsgType;

/* Decoded datagram; zeroed before every decode. */
typedef struct KNetMsg {
    uint16_t type;
    uint32_t match_word;
    uint8_t slot;
    uint16_t epoch; /* INPUT, INPUT_CONFIRM, and the tag of types 20 to 25 */

    /* HELLO */
    uint8_t seat_count;
    uint8_t delay;
    uint8_t wire_version;
    /* HELLO of 26 bytes: the address cookie the answering side handed out (zero: none yet) */
    uint8_t hello_has_cookie;
    uint8_t hello_cookie[KNET_HELLO_COOKIE_BYTES];
    /* START */
    uint32_t start_tick;
    /* BYE: why the sender left, and the match's word when it carries one */
    uint8_t bye_reason;
    uint8_t bye_has_word;
    uint32_t bye_word;
    /* INPUT */
    uint8_t row_count;
    uint32_t ack_tick;
    KNetInputSample rows[KNET_INPUT_MAX_ROWS];
    uint8_t ack_count;
    uint32_t acks[KNET_ACKS_MAX];
    /* DELAY_SYNC */
    uint8_t new_delay;
    uint32_t apply_tick;
    /* INPUT_CONFIRM, RB_FRAME_COMMIT */
    uint32_t tick;
    uint32_t digest; /* also RB_POST */
    /* state transfer and probes */
    uint8_t xfer_kind;
    uint8_t detail;
    uint8_t probe_byte; /* probe: answered mask; reply: answer */
    uint32_t tag;
    uint32_t size;
    uint32_t checksum;
    uint32_t offset;
    uint16_t chunk_length;
    uint8_t chunk[KNET_CHUNK_MAX];
    uint32_t received;
    uint32_t probe_value;
    /* SIO_MULTI_XFER */
    uint8_t sio_a;
    uint32_t sio_b;
    uint16_t sio_c;
    uint16_t sio_d;
    /* rollback control */
    uint8_t rb_seat;
    uint8_t rb_kind;
    uint8_t rb_flags; /* RB_SYNC flags, RB_POST flag */
    uint32_t rb_epoch;
    uint32_t mismatch_tick;
    uint32_t load_tick;
    uint32_t target_tick;
    uint16_t seal_row_count;
    uint32_t first_row;
    uint8_t seal_rows[KNET_SEAL_ROWS_MAX][10];
    uint32_t master, part0, part1, part2;
    uint32_t extra;
    uint32_t resolved_tick;
    /* MODSET, MODSET_ACK */
    uint8_t status;
    uint16_t text_length;
    char text[KNET_MODSET_TEXT_MAX + 1];
    char ack_text[KNET_MODSET_ACK_TEXT_MAX + 1];
} KNetMsg;

uint32_t knet_proto_checksum(const void* data, size_t length);
uint32_t knet_checksum(const void* data, size_t length);
const char* knet_version_string(void);
bool knet_proto_is_rb_control(uint16_t type);
int knet_proto_tag_rb_epoch(uint8_t* buf, int length, size_t capacity, uint16_t epoch);
int knet_proto_decode(const uint8_t* data, size_t length, uint32_t session_word, KNetMsg* out);

int knet_proto_encode_hello(uint8_t* buf, size_t cap, uint32_t session, uint32_t match, uint8_t slot,
                            uint8_t seat_count, uint8_t delay);
/* HELLO with the sender's address cookie before the trailer (26 bytes); a
 * receiver that does not know it reads a plain HELLO. */
int knet_proto_encode_hello_cookie(uint8_t* buf, size_t cap, uint32_t session, uint32_t match, uint8_t slot,
                                   uint8_t seat_count, uint8_t delay, const uint8_t cookie[KNET_HELLO_COOKIE_BYTES]);
int knet_proto_encode_ready(uint8_t* buf, size_t cap, uint32_t session, uint32_t match, uint8_t slot);
int knet_proto_encode_start(uint8_t* buf, size_t cap, uint32_t session, uint32_t match, uint32_t start_tick);
int knet_proto_encode_input(uint8_t* buf, size_t cap, uint32_t session, uint32_t match, uint8_t slot,
                            uint16_t epoch, uint32_t ack_tick, const KNetInputSample* rows, int row_count);
int knet_proto_encode_input_acks(uint8_t* buf, size_t cap, uint32_t session, uint32_t match, uint8_t slot,
                                 uint16_t epoch, uint32_t ack_tick, const KNetInputSample* rows, int row_count,
                                 const uint32_t* acks, int ack_count);
int knet_proto_encode_delay_sync(uint8_t* buf, size_t cap, uint32_t session, uint32_t match, uint8_t delay,
                                 uint32_t apply_tick);
int knet_proto_encode_input_confirm(uint8_t* buf, size_t cap, uint32_t session, uint32_t match, uint8_t slot,
                                    uint16_t epoch, uint32_t tick, uint32_t digest);
int knet_proto_encode_bye(uint8_t* buf, size_t cap, uint32_t session, uint32_t match, uint8_t slot);
/* BYE with a reason code (byte 11) and the match's word before the trailer
 * (22 bytes); a receiver that does not know them reads a plain BYE. */
int knet_proto_encode_bye_word(uint8_t* buf, size_t cap, uint32_t session, uint32_t match, uint8_t slot,
                               uint8_t reason, uint32_t word);
int knet_proto_encode_state_begin(uint8_t* buf, size_t cap, uint32_t session, uint32_t match, uint8_t slot,
                                  uint8_t kind, uint8_t detail, uint32_t tag, uint32_t size, uint32_t checksum);
int knet_proto_encode_state_chunk(uint8_t* buf, size_t cap, uint32_t session, uint32_t match, uint8_t slot,
                                  uint32_t tag, uint32_t offset, const uint8_t* data, int length);
int knet_proto_encode_state_ack(uint8_t* buf, size_t cap, uint32_t session, uint32_t match, uint8_t slot,
                                uint32_t tag, uint32_t received);
int knet_proto_encode_state_probe(uint8_t* buf, size_t cap, uint32_t session, uint32_t match, uint8_t slot,
                                  uint8_t kind, uint8_t detail, uint32_t size, uint32_t value);
int knet_proto_encode_state_probe_ex(uint8_t* buf, size_t cap, uint32_t session, uint32_t match, uint8_t slot,
                                     uint8_t kind, uint8_t detail, uint32_t size, uint32_t value,
                                     uint8_t answered_mask);
int knet_proto_encode_state_probe_reply(uint8_t* buf, size_t cap, uint32_t session, uint32_t match,
                                        uint8_t slot, uint8_t kind, uint8_t detail, int accept, uint32_t size,
                                        uint32_t value);
int knet_proto_encode_state_probe_done(uint8_t* buf, size_t cap, uint32_t session, uint32_t match,
                                       uint8_t slot, uint8_t kind, uint8_t detail, uint32_t size,
                                       uint32_t value);
int knet_proto_encode_sio_multi_xfer(uint8_t* buf, size_t cap, uint32_t session, uint32_t match, uint8_t slot,
                                     uint8_t a, uint32_t b, uint16_t c, uint16_t d);
int knet_proto_encode_rb_sync(uint8_t* buf, size_t cap, uint32_t session, uint32_t match, uint8_t slot,
                              uint32_t epoch, uint32_t mismatch_tick, uint32_t load_tick, uint32_t target_tick,
                              uint8_t seat, uint8_t kind, uint8_t flags);
int knet_proto_encode_rb_seal_rows(uint8_t* buf, size_t cap, uint32_t session, uint32_t match, uint8_t slot,
                                   uint32_t epoch, uint32_t load_tick, uint32_t target_tick, uint8_t seat,
                                   uint32_t first_row, const uint8_t (*rows)[10], int row_count);
int knet_proto_encode_rb_baseline(uint8_t* buf, size_t cap, uint32_t session, uint32_t match, uint8_t slot,
                                  uint32_t epoch, uint32_t load_tick, uint32_t master, uint32_t part0,
                                  uint32_t part1, uint32_t part2);
int knet_proto_encode_rb_post(uint8_t* buf, size_t cap, uint32_t session, uint32_t match, uint8_t slot,
                              uint32_t epoch, uint32_t target_tick, uint32_t digest, uint32_t extra, int flag);
int knet_proto_encode_rb_frame_commit(uint8_t* buf, size_t cap, uint32_t session, uint32_t match,
                                      uint8_t slot, uint32_t tick, uint32_t digest);
int knet_proto_encode_rb_resolved(uint8_t* buf, size_t cap, uint32_t session, uint32_t match, uint8_t slot,
                                  uint32_t resolved_tick);
int knet_proto_encode_modset(uint8_t* buf, size_t cap, uint32_t session, uint32_t match, uint8_t slot,
                             const char* text);
int knet_proto_encode_modset_ack(uint8_t* buf, size_t cap, uint32_t session, uint32_t match, uint8_t slot,
                                 uint8_t status, const char* text);

/* Little-endian field access shared by the protocol's users. */
static inline void knet_put16(uint8_t* p, uint16_t v) {
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
}
static inline void knet_put32(uint8_t* p, uint32_t v) {
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
    p[2] = (uint8_t)(v >> 16);
    p[3] = (uint8_t)(v >> 24);
}
static inline uint16_t knet_get16(const uint8_t* p) { return (uint16_t)(p[0] | (p[1] << 8)); }
static inline uint32_t knet_get32(const uint8_t* p) {
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}
static inline void knet_put64(uint8_t* p, uint64_t v) {
    knet_put32(p, (uint32_t)v);
    knet_put32(p + 4, (uint32_t)(v >> 32));
}
static inline uint64_t knet_get64(const uint8_t* p) { return (uint64_t)knet_get32(p) | (uint64_t)knet_get32(p + 4) << 32; }

#ifdef __cplusplus
}
#endif

#endif
