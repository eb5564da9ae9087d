/* The Direct IP guest: joins one host, then follows its room. */
#include <stdlib.h>
#include <string.h>

#include "net/lan_direct/direct_internal.h"

/* JOIN_REQ: game, version, proof ("" without a password, "?" before the
 * challenge), name, nonce. */
static int build_request(KNetLanDirectGuest* g, const char* proof, const char* nonce) {
    KNetLanMessage m;
    lan_msg_begin(&m, "JOIN_REQ");
    lan_msg_line(&m, g->game);
    lan_msg_line(&m, g->version);
    lan_msg_line(&m, proof);
    lan_msg_line(&m, g->name[0] ? g->name : "Player");
    lan_msg_line(&m, nonce);
    if (m.overflow) return KNET_LAN_ERR_ARGUMENT;
    memcpy(g->request, m.text, m.length + 1);
    return 0;
}

static int send_request(KNetLanDirectGuest* g) {
    g->last_request_ms = knet_os_monotonic_ms();
    const size_t n = strlen(g->request);
    return knet_os_sendto(g->socket, g->request, n, &g->host_addr) == (int)n ? 0 : KNET_LAN_ERR_SOCKET;
}

int knet_lan_direct_guest_join_begin(const char* host_endpoint, const char* game, const char* version,
                                     const char* password, const char* name, const char* bind_endpoint,
                                     KNetLanDirectGuest** slot) {
    char host[64];
    uint16_t port = 0;
    if (!slot || !host_endpoint || !*host_endpoint || !game || !*game || host_endpoint[0] == ':' ||
        knet_os_parse_hostport(host_endpoint, host, sizeof host, &port) != 0 || port == 0)
        return KNET_LAN_ERR_ARGUMENT;
    knet_os_startup();
    KNetLanDirectGuest* g = (KNetLanDirectGuest*)calloc(1, sizeof *g);
    if (!g) return KNET_LAN_ERR_SOCKET;
    g->socket = KNET_INVALID_SOCKET;
    char bind_host[64] = "0.0.0.0";
    uint16_t bind_port = 0;
    if (bind_endpoint && *bind_endpoint &&
        knet_os_parse_hostport(bind_endpoint, bind_host, sizeof bind_host, &bind_port) != 0) {
        strcpy(bind_host, "0.0.0.0");
        bind_port = 0;
    }
    if (knet_os_resolve_sockaddr(host, port, &g->host_addr) != 0 ||
        lan_open_socket(bind_host, bind_port, &g->socket) != 0) {
        knet_os_socket_destroy(&g->socket);
        free(g);
        return KNET_LAN_ERR_SOCKET;
    }
    lan_copy(g->host_endpoint, sizeof g->host_endpoint, host_endpoint);
    lan_copy(g->game, sizeof g->game, game);
    lan_copy(g->version, sizeof g->version, version);
    lan_copy(g->name, sizeof g->name, name);
    g->has_password = password && *password;
    if (g->has_password) knet_sha256(password, strlen(password), g->password_key);
    if (build_request(g, g->has_password ? "?" : "", "") != 0) {
        knet_os_socket_destroy(&g->socket);
        free(g);
        return KNET_LAN_ERR_ARGUMENT;
    }
    (void)send_request(g);
    g->join_pending = 1;
    *slot = g;
    return 0;
}

static int nak_code(const char* reason) {
    if (!reason) return KNET_LAN_ERR_SOCKET;
    if (strcmp(reason, "password") == 0) return KNET_LAN_ERR_PASSWORD;
    if (strcmp(reason, "full") == 0) return KNET_LAN_ERR_FULL;
    if (strcmp(reason, "identity") == 0) return KNET_LAN_ERR_IDENTITY;
    if (strcmp(reason, "started") == 0) return KNET_LAN_ERR_STARTED;
    return KNET_LAN_ERR_SOCKET;
}

static const char* present_or(const char* line, const char* fallback) { return line && *line ? line : fallback; }

static void fill_from_join_ok(KNetLanDirectGuest* g, KNetLanLobby* room, const KNetLanReceived* r) {
    memset(room, 0, sizeof *room);
    lan_copy(room->mod_set, sizeof room->mod_set, lan_arg(r, 12) ? lan_arg(r, 12) : "");
    lan_copy(room->host_endpoint, sizeof room->host_endpoint, present_or(lan_arg(r, 1), g->host_endpoint));
    lan_copy(room->host_name, sizeof room->host_name, lan_arg(r, 2) ? lan_arg(r, 2) : "Host");
    lan_copy(room->guest_name, sizeof room->guest_name, present_or(lan_arg(r, 3), present_or(g->name, "Player")));
    room->host_seat = lan_arg(r, 4) && strcmp(lan_arg(r, 4), "1") == 0;
    lan_copy(room->room_name, sizeof room->room_name, present_or(lan_arg(r, 5), "LAN Lobby"));
    lan_copy(room->game, sizeof room->game, present_or(lan_arg(r, 6), g->game));
    lan_copy(room->version, sizeof room->version, present_or(lan_arg(r, 7), g->version));
    long long v = 0;
    room->input_delay = lan_valid_int(lan_arg(r, 8), &v) ? lan_clamp(v, 2, 20) : 2;
    room->rollback = lan_valid_int(lan_arg(r, 9), &v) ? v != 0 : 0;
    room->prediction = lan_valid_int(lan_arg(r, 10), &v) ? lan_clamp(v, 2, 16) : 4;
    room->session_variant = (int32_t)lan_leading_int(lan_arg(r, 11));
}

static int answer_challenge(KNetLanDirectGuest* g, const KNetLanReceived* r) {
    const char* nonce = lan_arg(r, 1);
    if (!g->has_password) return KNET_LAN_ERR_PASSWORD;
    if (!nonce || strlen(nonce) != 2 * KNET_LAN_NONCE_BYTES) return 1;
    char proof[2 * KNET_SHA256_BYTES + 1];
    knet_lan_join_proof(g->password_key, nonce, g->game, g->version, g->name[0] ? g->name : "Player", proof);
    if (build_request(g, proof, nonce) != 0) return KNET_LAN_ERR_ARGUMENT;
    (void)send_request(g);
    return 1;
}

int knet_lan_direct_guest_join_poll(KNetLanDirectGuest* g, KNetLanLobby* room) {
    if (!g || !room) return KNET_LAN_ERR_ARGUMENT;
    if (!g->join_pending) return g->join_result;
    if (!knet_os_socket_valid(g->socket)) return KNET_LAN_ERR_SOCKET;
    KNetLanReceived r;
    for (;;) {
        const int got = lan_receive(g->socket, &r);
        if (got <= 0) break;
        const char* command = lan_command(&r);
        /* Only the address joined answers the join: a stranger can neither
         * end it nor lead it into another room. */
        if (!command || !lan_same_addr(&r.from, &g->host_addr)) continue;
        if (strcmp(command, "JOIN_NAK") == 0) {
            g->join_pending = 0;
            g->join_result = nak_code(lan_arg(&r, 1));
            return g->join_result;
        }
        if (strcmp(command, "JOIN_CHALLENGE") == 0) {
            const int rc = answer_challenge(g, &r);
            if (rc < 0) {
                g->join_pending = 0;
                g->join_result = rc;
                return rc;
            }
            continue;
        }
        if (strcmp(command, "JOIN_OK") == 0) {
            fill_from_join_ok(g, room, &r);
            g->join_pending = 0;
            g->join_result = 0;
            return 0;
        }
    }
    if (knet_os_monotonic_ms() - g->last_request_ms > 399) (void)send_request(g);
    return 1;
}

int knet_lan_direct_guest_join(const char* host_endpoint, const char* game, const char* version,
                               const char* password, const char* name, const char* bind_endpoint,
                               int timeout_ms, KNetLanLobby* room, KNetLanDirectGuest** slot) {
    if (!room || !slot) return KNET_LAN_ERR_ARGUMENT;
    memset(room, 0, sizeof *room);
    KNetLanDirectGuest* g = NULL;
    int rc = knet_lan_direct_guest_join_begin(host_endpoint, game, version, password, name, bind_endpoint, &g);
    if (rc != 0) return rc;
    const uint64_t limit = (uint64_t)(timeout_ms < 1 ? 2000 : timeout_ms);
    const uint64_t start = knet_os_monotonic_ms();
    while ((rc = knet_lan_direct_guest_join_poll(g, room)) == 1) {
        const uint64_t used = knet_os_monotonic_ms() - start;
        if (used >= limit) {
            rc = KNET_LAN_ERR_TIMEOUT;
            break;
        }
        const uint64_t left = limit - used;
        (void)knet_os_poll_recv(g->socket, (int)(left < 400 ? left : 400));
    }
    if (rc != 0) {
        knet_lan_direct_guest_close(&g);
        memset(room, 0, sizeof *room);
        return rc;
    }
    *slot = g;
    return 0;
}

void knet_lan_direct_guest_close(KNetLanDirectGuest** slot) {
    if (!slot || !*slot) return;
    knet_os_socket_destroy(&(*slot)->socket);
    memset((*slot)->password_key, 0, sizeof (*slot)->password_key);
    free(*slot);
    *slot = NULL;
}

int knet_lan_direct_guest_pump(KNetLanDirectGuest* g, KNetLanLobby* room, int* rtt_ms) {
    if (!g || !knet_os_socket_valid(g->socket)) return KNET_LAN_ERR_SOCKET;
    if (g->join_pending) return 0;
    KNetLanReceived r;
    const int got = lan_receive(g->socket, &r);
    if (got <= 0) return got;
    const char* command = lan_command(&r);
    if (!command) return 0;
    if (strcmp(command, "PING") == 0 || strcmp(command, "PONG") == 0)
        return lan_handle_ping_pong(g->socket, &r, command, rtt_ms) ? 3 : 0;
    if (!lan_same_addr(&r.from, &g->host_addr)) return 0;
    if (strcmp(command, "ROOM") == 0) {
        if (room) {
            room->host_seat = lan_arg(&r, 1) && lan_arg(&r, 1)[0] == '1';
            if (lan_arg(&r, 2)) lan_copy(room->host_name, sizeof room->host_name, lan_arg(&r, 2));
            if (lan_arg(&r, 3)) lan_copy(room->guest_name, sizeof room->guest_name, lan_arg(&r, 3));
            room->started = lan_arg(&r, 4) && lan_arg(&r, 4)[0] == '1';
        }
        return 0;
    }
    if (strcmp(command, "SWAPRES") == 0) {
        g->swap_result_ready = 1;
        g->swap_accepted = lan_arg(&r, 1) && lan_arg(&r, 1)[0] == '1';
        return 0;
    }
    if (strcmp(command, "CHAT") == 0) {
        char text[256];
        if (knet_lan_chat_clean(lan_arg(&r, 3), text))
            lan_ring_push(&g->chat, lan_arg(&r, 1) ? lan_arg(&r, 1) : "", lan_arg(&r, 2) ? lan_arg(&r, 2) : "", text);
        return 0;
    }
    if (strcmp(command, "START") == 0) {
        if (room) {
            lan_apply_settings(room, &r, 1);
            room->started = 1;
        }
        return 1;
    }
    if (strcmp(command, "CAPS") == 0) {
        if (room) lan_apply_settings(room, &r, 0);
        return 0;
    }
    if (strcmp(command, "KICK") == 0 || strcmp(command, "CLOSE") == 0) return 2;
    return 0;
}

static int usable(const KNetLanDirectGuest* g) { return g && knet_os_socket_valid(g->socket); }

int knet_lan_direct_guest_ping(KNetLanDirectGuest* g) {
    if (!usable(g) || g->join_pending) return KNET_LAN_ERR_SOCKET;
    return lan_send_ping(g->socket, &g->host_addr);
}

static int send_bare(KNetLanDirectGuest* g, const char* command) {
    KNetLanMessage m;
    lan_msg_begin(&m, command);
    return lan_msg_send(g->socket, &m, &g->host_addr);
}

int knet_lan_direct_guest_leave(KNetLanDirectGuest* g) {
    if (!usable(g)) return KNET_LAN_ERR_SOCKET;
    if (g->join_pending) return 0;
    return send_bare(g, "LEAVE");
}

int knet_lan_direct_guest_send_chat(KNetLanDirectGuest* g, const char* sender_name, const char* text) {
    char clean[256];
    if (!g || !knet_lan_chat_clean(text, clean)) return KNET_LAN_ERR_ARGUMENT;
    if (g->join_pending) return KNET_LAN_ERR_SOCKET;
    KNetLanMessage m;
    lan_msg_begin(&m, "CHATREQ");
    lan_msg_line(&m, sender_name ? sender_name : "");
    lan_msg_line(&m, clean);
    return lan_msg_send(g->socket, &m, &g->host_addr);
}

int knet_lan_direct_guest_take_chat(KNetLanDirectGuest* g, KNetLanChatLine* out) {
    return g ? lan_ring_take(&g->chat, out) : 0;
}

int knet_lan_direct_guest_send_swap_request(KNetLanDirectGuest* g) {
    if (!g) return KNET_LAN_ERR_ARGUMENT;
    if (g->join_pending) return KNET_LAN_ERR_SOCKET;
    return send_bare(g, "SWAPREQ");
}

int knet_lan_direct_guest_take_swap_result(KNetLanDirectGuest* g, int* accepted) {
    if (!g || !g->swap_result_ready) return 0;
    g->swap_result_ready = 0;
    if (accepted) *accepted = g->swap_accepted;
    return 1;
}
