/* Beacon publisher and listener. */
#include <arpa/inet.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "net/lan_beacon/knet_lan_beacon.h"

int beacon_parse(const char* text, size_t length, KNetLanBeaconRoom* out);

static uint64_t now_of(const KNetLanBeacon* b) {
    return b->clock ? b->clock(b->clock_context) : knet_os_monotonic_ms();
}

void knet_lan_beacon_set_clock(KNetLanBeacon* b, KNetLanBeaconClock clock, void* context) {
    if (!b) return;
    b->clock = clock;
    b->clock_context = context;
}

static int open_beacon(KNetLanBeacon** slot, int port, int publisher) {
    if (!slot) return -1;
    *slot = NULL;
    if (port < 0 || port > 65535) return -1;
    if (knet_os_startup() != 0) return -1;
    KNetLanBeacon* b = (KNetLanBeacon*)calloc(1, sizeof *b);
    if (!b) return -1;
    b->port = (uint16_t)(port ? port : KNET_LAN_BEACON_PORT);
    b->is_publisher = publisher;
    b->socket = knet_os_socket_create_dgram();
    struct sockaddr_in any;
    memset(&any, 0, sizeof any);
    any.sin_family = AF_INET;
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    any.sin_port = htons(publisher ? 0 : b->port);
    if (!knet_os_socket_valid(b->socket) || knet_os_setsockopt_broadcast(b->socket, 1) != 0 ||
        (!publisher && knet_os_setsockopt_reuseaddr(b->socket, 1) != 0) ||
        knet_os_set_nonblocking(b->socket) != 0 || knet_os_bind(b->socket, &any) != 0) {
        knet_os_socket_destroy(&b->socket);
        free(b);
        return -1;
    }
    *slot = b;
    return 0;
}

int knet_lan_beacon_publish_open(KNetLanBeacon** slot, int port) { return open_beacon(slot, port, 1); }
int knet_lan_beacon_listen_open(KNetLanBeacon** slot, int port) { return open_beacon(slot, port, 0); }

void knet_lan_beacon_close(KNetLanBeacon** slot) {
    if (!slot || !*slot) return;
    knet_os_socket_destroy(&(*slot)->socket);
    free(*slot);
    *slot = NULL;
}

int knet_lan_beacon_publish_set_room(KNetLanBeacon* b, const KNetLanBeaconRoom* room) {
    if (!b || !b->is_publisher) return -1;
    const char* colon = room ? strchr(room->endpoint, ':') : NULL;
    if (!room || !room->id[0] || !colon || colon == room->endpoint || !colon[1] ||
        !knet_lan_beacon_private_endpoint(room->endpoint)) {
        memset(&b->announced, 0, sizeof b->announced);
        return -1;
    }
    b->announced = *room;
    b->announced.heard_ms = 0;
    b->next_send_ms = 0;
    return 0;
}

int knet_lan_beacon_publish_set(KNetLanBeacon* b, const char* id, const char* endpoint, const char* game) {
    KNetLanBeaconRoom r;
    memset(&r, 0, sizeof r);
    snprintf(r.id, sizeof r.id, "%s", id ? id : "");
    snprintf(r.endpoint, sizeof r.endpoint, "%s", endpoint ? endpoint : "");
    snprintf(r.game, sizeof r.game, "%s", game ? game : "");
    return knet_lan_beacon_publish_set_room(b, &r);
}

int knet_lan_beacon_publish_tick(KNetLanBeacon* b) {
    if (!b || !b->is_publisher || !knet_os_socket_valid(b->socket)) return -1;
    const uint64_t now = now_of(b);
    if (!b->announced.id[0] || !b->announced.endpoint[0] || now < b->next_send_ms) return 0;
    char text[KNET_LAN_BEACON_MAX_TEXT + 1];
    const int n = knet_lan_beacon_format_announce(&b->announced, text, sizeof text);
    if (n < 0) return -1;
    struct sockaddr_in to;
    memset(&to, 0, sizeof to);
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_BROADCAST);
    to.sin_port = htons(b->port);
    if (knet_os_sendto(b->socket, text, (size_t)n, &to) != n) return -1;
    b->next_send_ms = now + KNET_LAN_BEACON_PERIOD_MS;
    return 0;
}

/* The room reached at the address its announcement came from; 0 when the
 * rewritten endpoint is no longer private. */
static int rewrite_source(KNetLanBeaconRoom* r, const struct sockaddr_in* from) {
    const uint32_t a = ntohl(from->sin_addr.s_addr);
    if (from->sin_family != AF_INET || a == 0 || (a >> 24) == 127) return 1;
    const char* port = strrchr(r->endpoint, ':');
    char endpoint[64];
    snprintf(endpoint, sizeof endpoint, "%u.%u.%u.%u:%s", a >> 24, (a >> 16) & 255, (a >> 8) & 255, a & 255,
             port + 1);
    if (!knet_lan_beacon_private_endpoint(endpoint)) return 0;
    strcpy(r->endpoint, endpoint);
    if (strncmp(r->id, "lan:", 4) == 0 || strncmp(r->id, "lr4:", 4) == 0) {
        char id[40];
        snprintf(id, sizeof id, "%.4s%.35s", r->id, endpoint);
        strcpy(r->id, id);
    }
    return 1;
}

int knet_lan_beacon_listen_take(KNetLanBeacon* b, const char* text, size_t length, const struct sockaddr_in* from) {
    if (!b || b->is_publisher) return 0;
    KNetLanBeaconRoom r;
    if (!beacon_parse(text, length, &r)) return 0;
    if (from && !rewrite_source(&r, from)) return 0;
    r.heard_ms = now_of(b);
    int slot = -1, free_slot = -1, oldest = 0;
    for (int i = 0; i < KNET_LAN_BEACON_CACHE; ++i) {
        if (!b->cache[i].id[0]) {
            if (free_slot < 0) free_slot = i;
            continue;
        }
        if (strcmp(b->cache[i].id, r.id) == 0) slot = i;
        if (b->cache[i].heard_ms < b->cache[oldest].heard_ms || !b->cache[oldest].id[0]) oldest = i;
    }
    if (slot < 0) slot = free_slot >= 0 ? free_slot : oldest;
    b->cache[slot] = r;
    return 1;
}

int knet_lan_beacon_listen_inject(KNetLanBeacon* b, const char* text, size_t length) {
    return knet_lan_beacon_listen_take(b, text, length, NULL);
}

int knet_lan_beacon_listen_pump(KNetLanBeacon* b) {
    if (!b || b->is_publisher || !knet_os_socket_valid(b->socket)) return 0;
    int taken = 0;
    char buf[KNET_LAN_BEACON_MAX_TEXT + 1];
    for (;;) {
        struct sockaddr_in from;
        int would_block = 0;
        const int n = knet_os_recvfrom(b->socket, buf, sizeof buf - 1, &from, &would_block);
        if (n < 0) {
            if (would_block) break;
            continue; /* too long or another error: this datagram only */
        }
        taken += knet_lan_beacon_listen_take(b, buf, (size_t)n, &from);
    }
    return taken;
}

static int fresh(const KNetLanBeaconRoom* r, uint64_t now) {
    return r->id[0] && now - r->heard_ms <= KNET_LAN_BEACON_FRESH_MS;
}

int knet_lan_beacon_count(const KNetLanBeacon* b) {
    if (!b) return 0;
    const uint64_t now = now_of(b);
    int n = 0;
    for (int i = 0; i < KNET_LAN_BEACON_CACHE; ++i) n += fresh(&b->cache[i], now);
    return n;
}

int knet_lan_beacon_get(const KNetLanBeacon* b, int n, KNetLanBeaconRoom* out) {
    if (!b || !out || n < 0) return 0;
    const uint64_t now = now_of(b);
    for (int i = 0; i < KNET_LAN_BEACON_CACHE; ++i) {
        if (!fresh(&b->cache[i], now) || n-- > 0) continue;
        *out = b->cache[i];
        out->heard_ms = 0;
        return 1;
    }
    return 0;
}

int knet_lan_beacon_lookup(const KNetLanBeacon* b, const char* id, char* endpoint, size_t size) {
    if (!b || !id || !endpoint || size == 0) return 0;
    const uint64_t now = now_of(b);
    for (int i = 0; i < KNET_LAN_BEACON_CACHE; ++i) {
        const KNetLanBeaconRoom* r = &b->cache[i];
        if (!r->id[0] || strcmp(r->id, id) != 0) continue;
        if (!fresh(r, now)) return 0;
        snprintf(endpoint, size, "%s", r->endpoint);
        return endpoint[0] != 0;
    }
    return 0;
}
