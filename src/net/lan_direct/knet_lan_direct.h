/* Direct IP: a two-seat room joined by the host's address. Text datagrams
 * for the room's lobby phase; the match itself runs over the session. A
 * password room never sees the password: it sends a per-joiner nonce and
 * admits a join carrying HMAC-SHA256 over it, keyed by the password's
 * SHA-256. */
#ifndef TOVA_NET_KNET_LAN_DIRECT_H
#define TOVA_NET_KNET_LAN_DIRECT_H

#include <stdint.h>

#include <netinet/in.h>

#include "net/digest/knet_sha256.h"
#include "net/lan_direct/knet_lan_join_nonce.h"
#include "net/lan_direct/direct_guesses.h"
#include "net/lan_direct/knet_lan_lobby.h"
#include "platform/knet_os.h"

#ifdef __cplusplus
extern "C" {
#endif

#define KNET_LAN_DIRECT_TAG "KNETDJ1"
#define KNET_LAN_DIRECT_MAX_TEXT 2046
#define KNET_LAN_DIRECT_RECV 2048
#define KNET_LAN_CHAT_RING 16

enum {
    KNET_LAN_OK = 0,
    KNET_LAN_ERR_SOCKET = -1,
    KNET_LAN_ERR_FULL = -2,
    KNET_LAN_ERR_PASSWORD = -3,
    KNET_LAN_ERR_IDENTITY = -4,
    KNET_LAN_ERR_STARTED = -5,
    KNET_LAN_ERR_TIMEOUT = -6,
    KNET_LAN_ERR_ARGUMENT = -7,
};

typedef struct KNetLanChatLine {
    char sender_key[64];
    char sender_name[64];
    char text[256];
} KNetLanChatLine;

typedef struct KNetLanChatRing {
    KNetLanChatLine lines[KNET_LAN_CHAT_RING];
    int head;
    int count;
} KNetLanChatRing;

typedef struct KNetLanDirectHost {
    knet_socket_t socket;
    struct sockaddr_in guest_addr;
    int guest_present;
    char bind[64];
    KNetLanChatRing chat;
    int swap_requested;
    /* Key of the per-joiner challenge nonces, drawn at open. */
    uint8_t nonce_key[KNET_SHA256_BYTES];
    /* The admitted guest's proof, so its re-sent request gets JOIN_OK again. */
    char admitted_proof[2 * KNET_SHA256_BYTES + 1];
    /* Wrong passwords per address and in all, and the waits they set. */
    KNetGuesses guesses;
} KNetLanDirectHost;

typedef struct KNetLanDirectGuest {
    knet_socket_t socket;
    struct sockaddr_in host_addr;
    char host_endpoint[64];
    KNetLanChatRing chat;
    int swap_result_ready;
    int swap_accepted;
    int join_pending;
    int join_result;
    uint64_t last_request_ms;
    char request[KNET_LAN_DIRECT_RECV];
    char game[64];
    char version[32];
    char name[64];
    /* The password's SHA-256 (the HMAC key); the text itself is not kept. */
    uint8_t password_key[KNET_SHA256_BYTES];
    int has_password;
} KNetLanDirectGuest;

int knet_lan_direct_host_open(KNetLanDirectHost** slot, const char* bind_endpoint, KNetLanLobby* room);
void knet_lan_direct_host_close(KNetLanDirectHost** slot);
int knet_lan_direct_host_pump(KNetLanDirectHost* host, KNetLanLobby* room, int* rtt_ms);
int knet_lan_direct_host_ping(KNetLanDirectHost* host);
int knet_lan_direct_host_notify_room(KNetLanDirectHost* host, const KNetLanLobby* room);
int knet_lan_direct_host_notify_caps(KNetLanDirectHost* host, const KNetLanLobby* room);
int knet_lan_direct_host_notify_start(KNetLanDirectHost* host, const KNetLanLobby* room);
int knet_lan_direct_host_notify_kick(KNetLanDirectHost* host);
int knet_lan_direct_host_notify_close(KNetLanDirectHost* host);
int knet_lan_direct_host_send_chat(KNetLanDirectHost* host, const char* sender_key, const char* sender_name,
                                   const char* text);
int knet_lan_direct_host_take_chat(KNetLanDirectHost* host, KNetLanChatLine* out);
int knet_lan_direct_host_take_swap_request(KNetLanDirectHost* host);
int knet_lan_direct_host_send_swap_result(KNetLanDirectHost* host, int accepted);

int knet_lan_direct_guest_join_begin(const char* host_endpoint, const char* game, const char* version,
                                     const char* password, const char* name, const char* bind_endpoint,
                                     KNetLanDirectGuest** slot);
int knet_lan_direct_guest_join_poll(KNetLanDirectGuest* guest, KNetLanLobby* room);
int knet_lan_direct_guest_join(const char* host_endpoint, const char* game, const char* version,
                               const char* password, const char* name, const char* bind_endpoint,
                               int timeout_ms, KNetLanLobby* room, KNetLanDirectGuest** slot);
void knet_lan_direct_guest_close(KNetLanDirectGuest** slot);
int knet_lan_direct_guest_pump(KNetLanDirectGuest* guest, KNetLanLobby* room, int* rtt_ms);
int knet_lan_direct_guest_ping(KNetLanDirectGuest* guest);
int knet_lan_direct_guest_leave(KNetLanDirectGuest* guest);
int knet_lan_direct_guest_send_chat(KNetLanDirectGuest* guest, const char* sender_name, const char* text);
int knet_lan_direct_guest_take_chat(KNetLanDirectGuest* guest, KNetLanChatLine* out);
int knet_lan_direct_guest_send_swap_request(KNetLanDirectGuest* guest);
int knet_lan_direct_guest_take_swap_result(KNetLanDirectGuest* guest, int* accepted);

/* Shared by both sides and the tests. */
int knet_lan_chat_clean(const char* text, char out[256]);
void knet_lan_join_proof(const uint8_t key[KNET_SHA256_BYTES], const char* nonce_hex, const char* game,
                         const char* version, const char* name, char out_hex[2 * KNET_SHA256_BYTES + 1]);

#ifdef __cplusplus
}
#endif

#endif
