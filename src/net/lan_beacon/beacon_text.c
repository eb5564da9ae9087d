/* The ANNOUNCE text and the private-endpoint test. */
#include <stdio.h>
#include <string.h>

#include "net/lan_beacon/knet_lan_beacon.h"

/* A decimal number of at most digits characters; the position after it. */
static const char* number(const char* p, int digits, unsigned long* out) {
    unsigned long v = 0;
    int n = 0;
    while (*p >= '0' && *p <= '9' && n < digits) {
        v = v * 10 + (unsigned long)(*p++ - '0');
        ++n;
    }
    if (n == 0 || (*p >= '0' && *p <= '9')) return NULL;
    *out = v;
    return p;
}

int knet_lan_beacon_private_endpoint(const char* text) {
    if (!text) return 0;
    unsigned long b[4], port;
    const char* p = text;
    for (int i = 0; i < 4; ++i) {
        p = number(p, 3, &b[i]);
        if (!p || b[i] > 255 || *p != (i < 3 ? '.' : ':')) return 0;
        ++p;
    }
    p = number(p, 5, &port);
    if (!p || *p != 0 || port < 1 || port > 65535) return 0;
    return b[0] == 10 || (b[0] == 172 && b[1] >= 16 && b[1] <= 31) || (b[0] == 192 && b[1] == 168);
}

/* Copies at most limit characters with CR and LF turned into spaces. */
static void clean(char* out, const char* text, size_t limit) {
    size_t n = 0;
    for (; text && text[n] && n < limit; ++n) out[n] = (text[n] == '\r' || text[n] == '\n') ? ' ' : text[n];
    out[n] = 0;
}

int knet_lan_beacon_format_announce(const KNetLanBeaconRoom* room, char* buffer, size_t size) {
    if (!room || !buffer || size < 32 || !room->id[0] || !room->endpoint[0] ||
        !knet_lan_beacon_private_endpoint(room->endpoint))
        return -1;
    char id[40], game[64], version[32], name[64];
    clean(id, room->id, 39);
    clean(game, room->game, 63);
    clean(version, room->version, 31);
    clean(name, room->name, 63);
    const int n = snprintf(buffer, size, "%s\nANNOUNCE\n%s\n%s\n%s\n%s\n%s\npw=%d players=%d max=%d started=%d\n",
                           KNET_LAN_BEACON_TAG, id, room->endpoint, game, version, name, room->has_password ? 1 : 0,
                           (int)room->players, (int)room->max_players, room->started ? 1 : 0);
    if (n < 0 || (size_t)n >= size) return -1;
    return n;
}

/* Line i (0-based) of the text into out, cut to limit characters; 0 when
 * the line is absent. */
static int line_of(const char* text, size_t length, int i, char* out, size_t limit) {
    size_t at = 0;
    for (int k = 0; k < i; ++k) {
        const char* nl = memchr(text + at, '\n', length - at);
        if (!nl) {
            out[0] = 0;
            return 0;
        }
        at = (size_t)(nl - text) + 1;
    }
    if (at >= length) {
        out[0] = 0;
        return 0;
    }
    const char* nl = memchr(text + at, '\n', length - at);
    size_t end = nl ? (size_t)(nl - text) : length;
    while (end > at && (text[end - 1] == '\r' || text[end - 1] == '\n')) --end;
    size_t n = end - at < limit ? end - at : limit;
    memcpy(out, text + at, n);
    out[n] = 0;
    /* a NUL inside the datagram ends the line there */
    return 1;
}

int beacon_parse(const char* text, size_t length, KNetLanBeaconRoom* out) {
    if (!text) return 0;
    if (length > KNET_LAN_BEACON_MAX_TEXT) length = KNET_LAN_BEACON_MAX_TEXT;
    char tag[16], command[16], stats[128];
    KNetLanBeaconRoom r;
    memset(&r, 0, sizeof r);
    if (!line_of(text, length, 0, tag, 15) || strcmp(tag, KNET_LAN_BEACON_TAG) != 0) return 0;
    if (!line_of(text, length, 1, command, 15) || strcmp(command, "ANNOUNCE") != 0) return 0;
    /* the endpoint line is checked whole: a longer one is no endpoint */
    char endpoint[128];
    (void)line_of(text, length, 2, r.id, 39);
    (void)line_of(text, length, 3, endpoint, 127);
    if (!r.id[0] || strlen(endpoint) > 63 || !knet_lan_beacon_private_endpoint(endpoint)) return 0;
    strcpy(r.endpoint, endpoint);
    (void)line_of(text, length, 4, r.game, 63);
    (void)line_of(text, length, 5, r.version, 31);
    (void)line_of(text, length, 6, r.name, 63);
    if (line_of(text, length, 7, stats, 127)) {
        int pw, players, max, started;
        if (sscanf(stats, "pw=%d players=%d max=%d started=%d", &pw, &players, &max, &started) == 4) {
            r.has_password = pw != 0;
            r.players = players;
            r.max_players = max;
            r.started = started != 0;
        }
    }
    *out = r;
    return 1;
}
