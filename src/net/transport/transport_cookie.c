/* The transport's return-routability check. A hub or a learning peer sends
 * nothing to a new address before that address showed it can hear: its HELLO
 * is answered by one HELLO no longer than itself that carries a cookie
 * derived from the address, and only a HELLO echoing that cookie binds it.
 * Nothing is stored per asker, so a flood of spoofed HELLOs costs one small
 * answer a second per address and a bounded number in all. */
#include <string.h>

#include "net/lan_direct/knet_lan_join_nonce.h"
#include "net/proto/knet_proto.h"
#include "net/transport/knet_transport.h"

int knet_transport_cookie_start(KNetTransport* t) {
    if (!t) return -1;
    memset(t->challenged, 0, sizeof t->challenged);
    memset(t->challenged_ms, 0, sizeof t->challenged_ms);
    t->challenge_window_ms = 0;
    t->challenges_in_window = 0;
    t->cookie_ready = knet_lan_nonce_key_draw(t->cookie_key) == 0;
    return t->cookie_ready ? 0 : -1;
}

int knet_transport_cookie_proved(const KNetTransport* t, const uint8_t* d, size_t n, const struct sockaddr_in* from) {
    if (!t->cookie_ready || n < 18u + KNET_HELLO_COOKIE_BYTES || knet_get16(d + 4) != KNET_MSG_HELLO) return 0;
    return knet_lan_join_nonce_bytes_check(t->cookie_key, from, knet_os_monotonic_ms(), d + 14,
                                           KNET_HELLO_COOKIE_BYTES);
}

/* 1 when this address may hear a challenge now; remembers that it did. */
static int may_challenge(KNetTransport* t, const struct sockaddr_in* from, uint64_t now) {
    if (t->challenge_window_ms == 0 || now - t->challenge_window_ms >= 1000) {
        t->challenge_window_ms = now;
        t->challenges_in_window = 0;
    }
    if (t->challenges_in_window >= KNET_TRANSPORT_CHALLENGES_PER_SECOND) return 0;
    int free_slot = -1, oldest = 0;
    for (int i = 0; i < KNET_TRANSPORT_CHALLENGE_SLOTS; ++i) {
        const struct sockaddr_in* a = &t->challenged[i];
        if (t->challenged_ms[i] == 0) {
            if (free_slot < 0) free_slot = i;
            continue;
        }
        if (a->sin_addr.s_addr == from->sin_addr.s_addr && a->sin_port == from->sin_port) {
            if (now - t->challenged_ms[i] < 1000) return 0;
            free_slot = i;
            break;
        }
        if (t->challenged_ms[i] < t->challenged_ms[oldest]) oldest = i;
    }
    const int slot = free_slot >= 0 ? free_slot : oldest;
    t->challenged[slot] = *from;
    t->challenged_ms[slot] = now ? now : 1;
    ++t->challenges_in_window;
    return 1;
}

void knet_transport_challenge(KNetTransport* t, const uint8_t* d, size_t n, const struct sockaddr_in* from,
                              uint8_t reply_slot) {
    if (!t->cookie_ready || n < 18 || knet_get16(d + 4) != KNET_MSG_HELLO || from->sin_family != AF_INET) return;
    const uint64_t now = knet_os_monotonic_ms();
    if (!may_challenge(t, from, now)) return;
    uint8_t b[32];
    int len;
    if (n >= 18u + KNET_HELLO_COOKIE_BYTES) {
        uint8_t cookie[KNET_HELLO_COOKIE_BYTES];
        knet_lan_join_nonce_bytes(t->cookie_key, from, now, cookie, sizeof cookie);
        len = knet_proto_encode_hello_cookie(b, sizeof b, knet_get32(d), knet_get32(d + 6), reply_slot, d[11], d[12],
                                             cookie);
    } else {
        /* an older build's short HELLO: a plain one back, so it can say which
         * wire version it met */
        len = knet_proto_encode_hello(b, sizeof b, knet_get32(d), knet_get32(d + 6), reply_slot, d[11], d[12]);
    }
    if (len > 0 && knet_os_sendto(t->socket, b, (size_t)len, from) >= 0) ++t->challenges_sent;
}
