/* The Direct IP host: one socket, at most one guest. */
#include <stdlib.h>
#include <string.h>

#include "net/lan_direct/direct_internal.h"

static int split_endpoint(const char* endpoint, char* host, size_t size, uint16_t* port) {
    if (!endpoint || !*endpoint) return -1;
    if (knet_os_parse_hostport(endpoint, host, size, port) != 0 || *port == 0) return -1;
    return 0;
}

int knet_lan_direct_host_open(KNetLanDirectHost** slot, const char* bind_endpoint, KNetLanLobby* room) {
    (void)room;
    char host[64];
    uint16_t port = 0;
    if (!slot || split_endpoint(bind_endpoint, host, sizeof host, &port) != 0) return KNET_LAN_ERR_ARGUMENT;
    knet_os_startup();
    KNetLanDirectHost* h = (KNetLanDirectHost*)calloc(1, sizeof *h);
    if (!h) return KNET_LAN_ERR_SOCKET;
    if (knet_lan_nonce_key_draw(h->nonce_key) != 0 || lan_open_socket(host, port, &h->socket) != 0) {
        free(h);
        return KNET_LAN_ERR_SOCKET;
    }
    lan_copy(h->bind, sizeof h->bind, bind_endpoint);
    *slot = h;
    return 0;
}

void knet_lan_direct_host_close(KNetLanDirectHost** slot) {
    if (!slot || !*slot) return;
    knet_os_socket_destroy(&(*slot)->socket);
    free(*slot);
    *slot = NULL;
}

static int send_to_guest(KNetLanDirectHost* h, const KNetLanMessage* m) {
    return lan_msg_send(h->socket, m, &h->guest_addr);
}

static void send_join_ok(KNetLanDirectHost* h, const KNetLanLobby* room, const struct sockaddr_in* to) {
    KNetLanMessage m;
    lan_msg_begin(&m, "JOIN_OK");
    lan_msg_line(&m, room->host_endpoint);
    lan_msg_line(&m, room->host_name);
    lan_msg_line(&m, room->guest_name);
    lan_msg_line(&m, room->host_seat == 1 ? "1" : "0");
    lan_msg_line(&m, room->room_name);
    lan_msg_line(&m, room->game);
    lan_msg_line(&m, room->version);
    lan_msg_settings(&m, room, 0);
    (void)lan_msg_send(h->socket, &m, to);
}

static void send_nak(KNetLanDirectHost* h, const char* reason, const struct sockaddr_in* to) {
    KNetLanMessage m;
    lan_msg_begin(&m, "JOIN_NAK");
    lan_msg_line(&m, reason);
    (void)lan_msg_send(h->socket, &m, to);
}

static void send_challenge(KNetLanDirectHost* h, const struct sockaddr_in* to) {
    char hex[2 * KNET_LAN_NONCE_BYTES + 1];
    knet_lan_join_nonce_hex(h->nonce_key, to, knet_os_monotonic_ms(), hex);
    KNetLanMessage m;
    lan_msg_begin(&m, "JOIN_CHALLENGE");
    lan_msg_line(&m, hex);
    (void)lan_msg_send(h->socket, &m, to);
}

/* Whether the request answers this sender's challenge of the current or
 * the previous slot. */
static int answers_challenge(const KNetLanDirectHost* h, const KNetLanReceived* r, const char* nonce) {
    return knet_lan_join_nonce_check(h->nonce_key, &r->from, knet_os_monotonic_ms(), nonce);
}

/* 1 when the guest was admitted. */
static int handle_join(KNetLanDirectHost* h, KNetLanLobby* room, const KNetLanReceived* r) {
    const char* game = lan_arg(r, 1) ? lan_arg(r, 1) : "";
    const char* version = lan_arg(r, 2) ? lan_arg(r, 2) : "";
    const char* proof = lan_arg(r, 3) ? lan_arg(r, 3) : "";
    const char* name = lan_arg(r, 4) && *lan_arg(r, 4) ? lan_arg(r, 4) : "Player";
    const char* nonce = lan_arg(r, 5);

    /* A guest whose JOIN_OK was lost asks again with the request it was
     * admitted with. */
    const int same_proof = room->password[0] ? lan_proof_equal(proof, h->admitted_proof) : proof[0] == 0;
    if (h->guest_present && room->guest_name[0] && lan_same_addr(&r->from, &h->guest_addr) && same_proof &&
        !room->started) {
        send_join_ok(h, room, &r->from);
        return 0;
    }
    if (strcmp(game, room->game) != 0 || strcmp(version, room->version) != 0) {
        send_nak(h, "identity", &r->from);
        return 0;
    }
    if (!room->password[0]) {
        if (proof[0]) {
            send_nak(h, "password", &r->from);
            return 0;
        }
    } else if (!proof[0]) {
        send_nak(h, "password", &r->from);
        return 0;
    } else if (!answers_challenge(h, r, nonce)) {
        send_challenge(h, &r->from);
        return 0;
    } else if (!knet_guesses_allowed(&h->guesses, &r->from, knet_os_monotonic_ms())) {
        send_nak(h, "password", &r->from);
        return 0;
    } else {
        uint8_t key[KNET_SHA256_BYTES];
        char expected[2 * KNET_SHA256_BYTES + 1];
        knet_sha256(room->password, strlen(room->password), key);
        knet_lan_join_proof(key, nonce, game, version, lan_arg(r, 4) ? lan_arg(r, 4) : "", expected);
        if (!lan_proof_equal(proof, expected)) {
            (void)knet_guesses_wrong(&h->guesses, &r->from, knet_os_monotonic_ms());
            send_nak(h, "password", &r->from);
            return 0;
        }
        knet_guesses_right(&h->guesses, &r->from);
    }
    if (room->started) {
        send_nak(h, "started", &r->from);
        return 0;
    }
    if (room->guest_name[0]) {
        send_nak(h, "full", &r->from);
        return 0;
    }
    lan_copy(room->guest_name, sizeof room->guest_name, name);
    room->started = 0;
    h->guest_present = 1;
    h->guest_addr = r->from;
    lan_copy(h->admitted_proof, sizeof h->admitted_proof, room->password[0] ? proof : "");
    send_join_ok(h, room, &r->from);
    return 1;
}

int knet_lan_direct_host_pump(KNetLanDirectHost* h, KNetLanLobby* room, int* rtt_ms) {
    if (!h || !room || !knet_os_socket_valid(h->socket)) return 0;
    int changed = 0;
    KNetLanReceived r;
    for (;;) {
        const int got = lan_receive(h->socket, &r);
        if (got <= 0) break;
        const char* command = lan_command(&r);
        if (!command) continue;
        const int from_guest = h->guest_present && lan_same_addr(&r.from, &h->guest_addr);
        if (strcmp(command, "PING") == 0 || strcmp(command, "PONG") == 0) {
            (void)lan_handle_ping_pong(h->socket, &r, command, rtt_ms);
        } else if (strcmp(command, "JOIN_REQ") == 0) {
            changed |= handle_join(h, room, &r);
        } else if (strcmp(command, "SWAPREQ") == 0) {
            if (from_guest) h->swap_requested = 1;
        } else if (strcmp(command, "CHATREQ") == 0) {
            char text[256];
            if (from_guest && knet_lan_chat_clean(lan_arg(&r, 2), text)) {
                const char* key = lan_arg(&r, 1) ? lan_arg(&r, 1) : "";
                const char* name = room->guest_name[0] ? room->guest_name : "Player";
                lan_ring_push(&h->chat, key, name, text);
                KNetLanMessage m;
                lan_msg_begin(&m, "CHAT");
                lan_msg_line(&m, key);
                lan_msg_line(&m, name);
                lan_msg_line(&m, text);
                (void)send_to_guest(h, &m);
            }
        } else if (strcmp(command, "LEAVE") == 0) {
            if (from_guest && room->guest_name[0]) {
                room->guest_name[0] = 0;
                room->started = 0;
                h->guest_present = 0;
                changed = 1;
            }
        }
    }
    return changed;
}

int knet_lan_direct_host_ping(KNetLanDirectHost* h) {
    if (!h || !h->guest_present) return KNET_LAN_ERR_SOCKET;
    return lan_send_ping(h->socket, &h->guest_addr);
}

int knet_lan_direct_host_notify_room(KNetLanDirectHost* h, const KNetLanLobby* room) {
    if (!h || !room) return KNET_LAN_ERR_ARGUMENT;
    if (!h->guest_present) return 0;
    KNetLanMessage m;
    lan_msg_begin(&m, "ROOM");
    lan_msg_line(&m, room->host_seat == 1 ? "1" : "0");
    lan_msg_line(&m, room->host_name);
    lan_msg_line(&m, room->guest_name);
    lan_msg_line(&m, room->started ? "1" : "0");
    return send_to_guest(h, &m);
}

static int notify_settings(KNetLanDirectHost* h, const KNetLanLobby* room, const char* command, int with_session) {
    if (!h || !h->guest_present) return KNET_LAN_ERR_SOCKET;
    KNetLanMessage m;
    lan_msg_begin(&m, command);
    lan_msg_settings(&m, room, with_session);
    return send_to_guest(h, &m);
}

int knet_lan_direct_host_notify_caps(KNetLanDirectHost* h, const KNetLanLobby* room) {
    return notify_settings(h, room, "CAPS", 0);
}

int knet_lan_direct_host_notify_start(KNetLanDirectHost* h, const KNetLanLobby* room) {
    return notify_settings(h, room, "START", 1);
}

static int notify_end(KNetLanDirectHost* h, const char* command) {
    KNetLanMessage m;
    lan_msg_begin(&m, command);
    (void)send_to_guest(h, &m);
    h->guest_present = 0;
    return 0;
}

int knet_lan_direct_host_notify_kick(KNetLanDirectHost* h) {
    if (!h || !h->guest_present) return KNET_LAN_ERR_SOCKET;
    return notify_end(h, "KICK");
}

int knet_lan_direct_host_notify_close(KNetLanDirectHost* h) {
    if (!h) return KNET_LAN_ERR_ARGUMENT;
    if (!h->guest_present) return 0;
    return notify_end(h, "CLOSE");
}

int knet_lan_direct_host_send_chat(KNetLanDirectHost* h, const char* sender_key, const char* sender_name,
                                   const char* text) {
    char clean[256];
    if (!h || !knet_lan_chat_clean(text, clean)) return KNET_LAN_ERR_ARGUMENT;
    lan_ring_push(&h->chat, sender_key, sender_name, clean);
    if (!h->guest_present) return 0;
    KNetLanMessage m;
    lan_msg_begin(&m, "CHAT");
    lan_msg_line(&m, sender_key ? sender_key : "");
    lan_msg_line(&m, sender_name ? sender_name : "");
    lan_msg_line(&m, clean);
    return send_to_guest(h, &m);
}

int knet_lan_direct_host_take_chat(KNetLanDirectHost* h, KNetLanChatLine* out) {
    return h ? lan_ring_take(&h->chat, out) : 0;
}

int knet_lan_direct_host_take_swap_request(KNetLanDirectHost* h) {
    if (!h || !h->swap_requested) return 0;
    h->swap_requested = 0;
    return 1;
}

int knet_lan_direct_host_send_swap_result(KNetLanDirectHost* h, int accepted) {
    if (!h) return KNET_LAN_ERR_ARGUMENT;
    if (!h->guest_present) return 0;
    KNetLanMessage m;
    lan_msg_begin(&m, "SWAPRES");
    lan_msg_line(&m, accepted ? "1" : "0");
    return send_to_guest(h, &m);
}
