/* Four-seat LAN rooms: one host owns the room state and re-sends it every
 * 200 ms; members join, ask for changes and acknowledge what they hold. All
 * traffic is the "KNETLR4" datagram with an FNV-1a checksum. A password room
 * never sees the password: it answers a join without a valid proof with a
 * per-joiner nonce (LR_CHALLENGE) and admits the join whose password field
 * holds the Base64 HMAC of knet_lan_join_proof. Everything runs on the
 * caller's thread over a non-blocking socket. */
#ifndef TOVA_NET_KNET_LAN_ROOM_H
#define TOVA_NET_KNET_LAN_ROOM_H

#include <stdint.h>

#include <netinet/in.h>

#include "net/digest/knet_sha256.h"
#include "net/lan_direct/knet_lan_direct.h"
#include "platform/knet_os.h"

#ifdef __cplusplus
extern "C" {
#endif

#define KNET_LAN_ROOM_MAGIC "KNETLR4"
#define KNET_LAN_ROOM_VERSION 1
#define KNET_LAN_ROOM_HEADER_BYTES 36
#define KNET_LAN_ROOM_MAX_PACKET 2047
#define KNET_LAN_ROOM_SEATS 4
#define KNET_LAN_ROOM_REMOVED 16
#define KNET_LAN_ROOM_PUMP_DATAGRAMS 256
#define KNET_LAN_ROOM_PERIOD_MS 200u
#define KNET_LAN_ROOM_SILENCE_MS 10000u
#define KNET_LAN_ROOM_LAUNCH_MS 800u

typedef enum KNetLanRoomPacketType {
    LR_JOIN = 1,
    LR_STATE = 2,
    LR_ACK = 3,
    LR_REQUEST = 4,
    LR_LEAVE = 5,
    LR_STATE_STARTED = 6,
    LR_LAUNCH_ACK = 7,
    LR_REFUSE = 8,
    LR_REMOVED = 9,
    LR_PING = 10,
    LR_PONG = 11,
    LR_CHAT_REQ = 12,
    LR_CHAT = 13,
    LR_CHALLENGE = 14 /* host to joiner: the nonce (33) a password join must answer */
} KNetLanRoomPacketType;

enum { KNET_LAN_ROOM_REQ_READY = 1, KNET_LAN_ROOM_REQ_MOVE = 2 };

enum {
    KNET_LAN_ERR_STALE = -8,
    KNET_LAN_ERR_START = -9,
    KNET_LAN_ERR_KICKED = -10,
    KNET_LAN_ERR_HOST_LEFT = -11,
    KNET_LAN_ERR_SEAT_TAKEN = -12,
};

/* The fixed header of every datagram (integers little-endian on the wire). */
typedef struct KNetLanRoomPacket {
    uint32_t type;
    uint32_t room_id;
    uint32_t member_id;
    uint32_t sequence;
    uint32_t revision;
    int32_t value;
} KNetLanRoomPacket;

typedef struct KNetLanRoomSeat {
    uint32_t member_id; /* 0: empty */
    char name[64];
} KNetLanRoomSeat;

typedef struct KNetLanRoomState {
    char room_name[96];
    char game[64];
    char version[32];
    char host_endpoint[64];
    char mod_plan[512];
    uint32_t room_id;
    uint32_t revision;
    uint32_t roster_revision;
    uint32_t launch_id;
    uint32_t ready_mask;
    uint32_t seat_count;
    uint32_t host_seat;
    int32_t input_delay;
    uint32_t rollback;
    int32_t prediction;
    int32_t session_variant;
    uint32_t started;
    KNetLanRoomSeat seats[KNET_LAN_ROOM_SEATS];
} KNetLanRoomState;

typedef struct KNetLanRoomMember {
    struct sockaddr_in addr;
    uint32_t member_id;
    uint32_t last_request_seq;
    uint32_t acked_revision;
    uint32_t launch_acked_revision;
    uint32_t last_chat_seq;
    uint64_t last_heard_ms;
    uint64_t ping_sent_ms;
    int32_t rtt_ms;
} KNetLanRoomMember;

typedef struct KNetLanRoomRemoved {
    uint32_t member_id;
    struct sockaddr_in addr;
    int32_t reason;
    uint64_t notice_ms;
} KNetLanRoomRemoved;

typedef uint64_t (*KNetLanRoomClock)(void* context);

typedef struct KNetLanRoom {
    knet_socket_t socket;
    struct sockaddr_in host_addr;
    int is_host;
    int status;
    int joined;
    int max_seats;
    int start_armed;
    uint32_t local_id;
    uint32_t request_seq;
    uint32_t request_kind, request_first, request_second;
    uint32_t request_revision;
    KNetLanRoomRemoved removed[KNET_LAN_ROOM_REMOVED];
    uint32_t removal_count;
    uint64_t last_send_ms;
    uint64_t last_state_ms;
    uint64_t start_seen_ms;
    uint64_t start_ms;
    uint32_t last_launch_id; /* host: the launch id drawn last */
    char game[64];
    char version[32];
    char password[64]; /* host: the room password; a member keeps only its key */
    char name[64];
    KNetLanRoomState state;
    KNetLanRoomMember members[KNET_LAN_ROOM_SEATS];
    uint32_t chat_seq;
    uint32_t chat_seen;
    KNetLanChatRing chat;
    /* The join challenge: the host's nonce key; a member's password key,
     * whether it has a password, and its answer to the last nonce. */
    uint8_t nonce_key[KNET_SHA256_BYTES];
    uint8_t password_key[KNET_SHA256_BYTES];
    int has_password;
    char proof[64];
    KNetLanRoomClock clock;
    void* clock_context;
} KNetLanRoom;

int knet_lan_room_host_open(KNetLanRoom** slot, const char* bind_endpoint, const KNetLanRoomState* state_template,
                            const char* password);
int knet_lan_room_guest_open(KNetLanRoom** slot, const char* bind_endpoint, const char* host_endpoint,
                             const char* game, const char* version, const char* password, const char* name,
                             int max_seats);
void knet_lan_room_close(KNetLanRoom** slot);
int knet_lan_room_pump(KNetLanRoom* room);
const KNetLanRoomState* knet_lan_room_state(const KNetLanRoom* room);
int knet_lan_room_local_slot(const KNetLanRoom* room);
int knet_lan_room_is_host(const KNetLanRoom* room);
int knet_lan_room_all_ready(const KNetLanRoom* room);
int knet_lan_room_set_ready(KNetLanRoom* room, int ready);
int knet_lan_room_move(KNetLanRoom* room, int from_seat, int to_seat);
int knet_lan_room_kick(KNetLanRoom* room, int seat);
int knet_lan_room_set_caps(KNetLanRoom* room, int input_delay, int rollback, int prediction, int session_variant,
                           const char* mod_plan);
int knet_lan_room_start(KNetLanRoom* room);
int knet_lan_room_launch_ready(const KNetLanRoom* room);
int knet_lan_room_member_rtt(const KNetLanRoom* room, int seat);
int knet_lan_room_send_chat(KNetLanRoom* room, const char* text);
int knet_lan_room_take_chat(KNetLanRoom* room, KNetLanChatLine* out);

/* The room's milliseconds come from this clock instead of the monotonic one
 * (tests step time); null restores the monotonic clock. */
void knet_lan_room_set_clock(KNetLanRoom* room, KNetLanRoomClock clock, void* context);

/* The datagram layer, shared with the tests and fuzzers. A writer refuses a
 * text whose NUL is not within the field's capacity; a reader refuses the
 * whole packet for a count not below the capacity, past the datagram, or over
 * a control byte. */
typedef struct KNetLanRoomWriter {
    uint8_t bytes[KNET_LAN_ROOM_MAX_PACKET + 1];
    size_t length;
    int failed;
} KNetLanRoomWriter;

typedef struct KNetLanRoomReader {
    const uint8_t* bytes;
    size_t length;
    size_t at;
    int failed;
} KNetLanRoomReader;

void knet_lan_room_write_begin(KNetLanRoomWriter* w, const KNetLanRoomPacket* header);
void knet_lan_room_write_u32(KNetLanRoomWriter* w, uint32_t value);
void knet_lan_room_write_text(KNetLanRoomWriter* w, const char* text, size_t capacity);
void knet_lan_room_write_state(KNetLanRoomWriter* w, const KNetLanRoomState* state);
/* Sets the checksum; the length, or -1 when something failed or the packet
 * is over 2,047 bytes. */
int knet_lan_room_write_end(KNetLanRoomWriter* w);

/* 1 when the datagram is 36..2,047 bytes with the magic, version and a
 * matching checksum; the header out and the reader set on its body. */
int knet_lan_room_accept(const void* data, size_t length, KNetLanRoomPacket* header, KNetLanRoomReader* body);
uint32_t knet_lan_room_read_u32(KNetLanRoomReader* r);
void knet_lan_room_read_text(KNetLanRoomReader* r, char* out, size_t capacity);
/* The body's state; room_id and revision come from the header. */
void knet_lan_room_read_state(KNetLanRoomReader* r, const KNetLanRoomPacket* header, KNetLanRoomState* out);
/* 1 when nothing failed and the body was consumed exactly. */
int knet_lan_room_read_done(const KNetLanRoomReader* r);
int knet_lan_room_state_valid(const KNetLanRoomState* state);

#ifdef __cplusplus
}
#endif

#endif
