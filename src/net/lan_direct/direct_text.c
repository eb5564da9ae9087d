#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "net/lan_direct/direct_internal.h"

void lan_msg_begin(KNetLanMessage* m, const char* command) {
    m->length = 0;
    m->overflow = 0;
    m->text[0] = 0;
    lan_msg_line(m, KNET_LAN_DIRECT_TAG);
    lan_msg_line(m, command);
}

void lan_msg_line(KNetLanMessage* m, const char* line) {
    const size_t n = strlen(line ? line : "");
    if (m->overflow || m->length + n + 1 > KNET_LAN_DIRECT_MAX_TEXT) {
        m->overflow = 1;
        return;
    }
    memcpy(m->text + m->length, line ? line : "", n);
    m->length += n;
    m->text[m->length++] = '\n';
    m->text[m->length] = 0;
}

void lan_msg_int(KNetLanMessage* m, long long value) {
    char b[32];
    snprintf(b, sizeof b, "%lld", value);
    lan_msg_line(m, b);
}

void lan_msg_uint(KNetLanMessage* m, unsigned long long value) {
    char b[32];
    snprintf(b, sizeof b, "%llu", value);
    lan_msg_line(m, b);
}

int lan_msg_send(knet_socket_t s, const KNetLanMessage* m, const struct sockaddr_in* to) {
    if (m->overflow) return KNET_LAN_ERR_ARGUMENT;
    if (!knet_os_socket_valid(s) || m->length < 1 || m->length > KNET_LAN_DIRECT_RECV) return KNET_LAN_ERR_SOCKET;
    return knet_os_sendto(s, m->text, m->length, to) == (int)m->length ? 0 : KNET_LAN_ERR_SOCKET;
}

int lan_receive(knet_socket_t s, KNetLanReceived* r) {
    int would_block = 0;
    const int n = knet_os_recvfrom(s, r->text, KNET_LAN_DIRECT_RECV, &r->from, &would_block);
    if (n < 0) return would_block ? 0 : -1;
    r->text[n] = 0;
    r->count = 0;
    char* p = r->text;
    /* A NUL inside ends the text, as a C string reader would see it. */
    while (*p && r->count < KNET_LAN_MAX_LINES) {
        char* lf = strchr(p, '\n');
        char* end = lf ? lf : p + strlen(p);
        char* next = lf ? lf + 1 : end;
        while (end > p && (end[-1] == '\r' || end[-1] == '\n')) --end;
        *end = 0;
        r->line[r->count++] = p;
        p = next;
    }
    for (int i = r->count; i < KNET_LAN_MAX_LINES; ++i) r->line[i] = NULL;
    return 1;
}

const char* lan_command(const KNetLanReceived* r) {
    if (r->count < 2 || strcmp(r->line[0], KNET_LAN_DIRECT_TAG) != 0) return NULL;
    return r->line[1];
}

const char* lan_arg(const KNetLanReceived* r, int n) {
    const int i = n + 1;
    return i < r->count ? r->line[i] : NULL;
}

int lan_valid_int(const char* line, long long* out) {
    if (!line) return 0;
    while (*line == ' ' || *line == '\t') ++line;
    const char* digits = line + ((*line == '+' || *line == '-') ? 1 : 0);
    if (*digits < '0' || *digits > '9') return 0;
    char* end = NULL;
    errno = 0;
    const long long v = strtoll(line, &end, 10);
    if (errno != 0 || *end != 0) return 0;
    *out = v;
    return 1;
}

long long lan_leading_int(const char* line) {
    if (!line) return 0;
    errno = 0;
    const long long v = strtoll(line, NULL, 10);
    return errno ? 0 : v;
}

int lan_parse_u64(const char* line, unsigned long long* out) {
    if (!line || !*line) return 0;
    unsigned long long v = 0;
    for (const char* p = line; *p; ++p) {
        if (*p < '0' || *p > '9') return 0;
        const unsigned d = (unsigned)(*p - '0');
        if (v > (~0ull - d) / 10) return 0;
        v = v * 10 + d;
    }
    *out = v;
    return 1;
}

int lan_clamp(long long v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : (int)v; }

void lan_copy(char* out, size_t size, const char* text) {
    if (!size) return;
    size_t n = text ? strlen(text) : 0;
    if (n >= size) n = size - 1;
    if (n) memcpy(out, text, n);
    out[n] = 0;
}

int lan_same_addr(const struct sockaddr_in* a, const struct sockaddr_in* b) {
    return a->sin_addr.s_addr == b->sin_addr.s_addr && a->sin_port == b->sin_port;
}

int knet_lan_chat_clean(const char* text, char out[256]) {
    size_t kept = 0;
    for (const unsigned char* p = (const unsigned char*)(text ? text : ""); *p && kept < 255; ++p) {
        if (*p == '\r' || *p == '\n')
            out[kept++] = ' ';
        else if (*p >= 0x20)
            out[kept++] = (char)*p;
    }
    out[kept] = 0;
    return kept > 0;
}

void lan_ring_push(KNetLanChatRing* ring, const char* key, const char* name, const char* text) {
    int slot;
    if (ring->count < KNET_LAN_CHAT_RING) {
        slot = (ring->head + ring->count) % KNET_LAN_CHAT_RING;
        ++ring->count;
    } else {
        slot = ring->head;
        ring->head = (ring->head + 1) % KNET_LAN_CHAT_RING;
    }
    KNetLanChatLine* l = &ring->lines[slot];
    memset(l, 0, sizeof *l);
    lan_copy(l->sender_key, sizeof l->sender_key, key);
    lan_copy(l->sender_name, sizeof l->sender_name, name);
    lan_copy(l->text, sizeof l->text, text);
}

int lan_ring_take(KNetLanChatRing* ring, KNetLanChatLine* out) {
    if (!out || ring->count == 0) return 0;
    *out = ring->lines[ring->head];
    ring->head = (ring->head + 1) % KNET_LAN_CHAT_RING;
    --ring->count;
    return 1;
}

int lan_open_socket(const char* host, uint16_t port, knet_socket_t* out) {
    struct sockaddr_in addr;
    if (knet_os_resolve_sockaddr(host, port, &addr) != 0) return -1;
    knet_socket_t s = knet_os_socket_create_dgram();
    if (!knet_os_socket_valid(s)) return -1;
    // Without SO_REUSEADDR a port another room holds is refused, not shared.
    if (knet_os_bind(s, &addr) != 0 || knet_os_set_nonblocking(s) != 0) {
        knet_os_socket_destroy(&s);
        return -1;
    }
    *out = s;
    return 0;
}

int lan_handle_ping_pong(knet_socket_t s, const KNetLanReceived* r, const char* command, int* rtt_ms) {
    if (strcmp(command, "PING") == 0) {
        const char* stamp = lan_arg(r, 1);
        KNetLanMessage m;
        lan_msg_begin(&m, "PONG");
        lan_msg_line(&m, stamp ? stamp : "0");
        if (!m.overflow) (void)lan_msg_send(s, &m, &r->from);
        return 0;
    }
    if (strcmp(command, "PONG") == 0 && rtt_ms) {
        unsigned long long stamp = 0;
        const uint64_t now = knet_os_monotonic_ms();
        if (lan_parse_u64(lan_arg(r, 1), &stamp) && stamp <= now) {
            const uint64_t rtt = now - stamp;
            *rtt_ms = rtt > 60000 ? 60000 : (int)rtt;
            return 1;
        }
    }
    return 0;
}

int lan_send_ping(knet_socket_t s, const struct sockaddr_in* to) {
    KNetLanMessage m;
    lan_msg_begin(&m, "PING");
    lan_msg_uint(&m, (unsigned long long)knet_os_monotonic_ms());
    return lan_msg_send(s, &m, to);
}

static int sent_prediction(int held) { return held < 2 ? 4 : held > 16 ? 16 : held; }

void lan_msg_settings(KNetLanMessage* m, const KNetLanLobby* room, int with_session) {
    lan_msg_int(m, room ? lan_clamp(room->input_delay, 2, 20) : 2);
    lan_msg_line(m, room && room->rollback ? "1" : "0");
    lan_msg_int(m, room ? sent_prediction(room->prediction) : 4);
    if (with_session) lan_msg_uint(m, room ? room->session_id : 0);
    lan_msg_int(m, room ? room->session_variant : 0);
    lan_msg_line(m, room ? room->mod_set : "");
}

void lan_apply_settings(KNetLanLobby* room, const KNetLanReceived* r, int with_session) {
    const int variant_line = with_session ? 5 : 4;
    const char* mods = lan_arg(r, variant_line + 1);
    lan_copy(room->mod_set, sizeof room->mod_set, mods ? mods : "");
    room->session_variant = (int32_t)lan_leading_int(lan_arg(r, variant_line));
    if (with_session) {
        unsigned long long id = 0;
        room->session_id = lan_parse_u64(lan_arg(r, 4), &id) && id <= 0xFFFFFFFFull ? (uint32_t)id : 0;
    }
    long long v = 0;
    room->input_delay = lan_valid_int(lan_arg(r, 1), &v) && v >= 2 && v <= 20 ? (int32_t)v : 2;
    if (lan_valid_int(lan_arg(r, 2), &v)) room->rollback = v != 0;
    room->prediction = lan_valid_int(lan_arg(r, 3), &v) && v >= 2 && v <= 16
                           ? (int32_t)v
                           : lan_clamp(room->prediction, 2, 16);
}

static void to_hex(const uint8_t* bytes, size_t n, char* out) {
    static const char digits[] = "0123456789abcdef";
    for (size_t i = 0; i < n; ++i) {
        out[2 * i] = digits[bytes[i] >> 4];
        out[2 * i + 1] = digits[bytes[i] & 15];
    }
    out[2 * n] = 0;
}

void lan_hex(const uint8_t* bytes, size_t n, char* out) { to_hex(bytes, n, out); }

void knet_lan_join_proof(const uint8_t key[KNET_SHA256_BYTES], const char* nonce_hex, const char* game,
                         const char* version, const char* name, char out_hex[2 * KNET_SHA256_BYTES + 1]) {
    /* The nonce and every join field, each ended by LF, so no field can be
     * moved into another. */
    KNetLanMessage m;
    m.length = 0;
    m.overflow = 0;
    lan_msg_line(&m, "KNETDJ1 JOIN");
    lan_msg_line(&m, nonce_hex);
    lan_msg_line(&m, game);
    lan_msg_line(&m, version);
    lan_msg_line(&m, name);
    uint8_t mac[KNET_SHA256_BYTES];
    knet_hmac_sha256(key, KNET_SHA256_BYTES, m.text, m.length, mac);
    to_hex(mac, sizeof mac, out_hex);
}

int lan_proof_equal(const char* a, const char* b) {
    const size_t n = 2 * KNET_SHA256_BYTES;
    if (!a || !b || strlen(a) != n || strlen(b) != n) return 0;
    return knet_digest_equal((const uint8_t*)a, (const uint8_t*)b, n);
}
