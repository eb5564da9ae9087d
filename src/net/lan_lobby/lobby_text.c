/* Reading and writing the lobby file's text. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "net/digest/knet_base64.h"
#include "net/digest/knet_sha256.h"
#include "net/lan_lobby/lobby_internal.h"
#include "runtime/files/rovezo_atomic_file.h"

/* One line into buf (size including NUL): what fits is kept, the rest of the
 * line skipped, the ending CR and LF removed. 0 at the end of the file. */
static int read_line(FILE* f, char* buf, size_t size) {
    size_t n = 0;
    int c;
    int any = 0;
    while ((c = getc(f)) != EOF) {
        any = 1;
        if (c == '\n') break;
        if (n + 1 < size) buf[n++] = (char)c;
    }
    buf[n] = 0;
    while (n > 0 && (buf[n - 1] == '\r' || buf[n - 1] == '\n')) buf[--n] = 0;
    return any;
}

static long long parse_ll(const char* text) {
    char* end = NULL;
    const long long v = strtoll(text, &end, 10);
    return end == text ? 0 : v;
}

static int clamp(long long v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : (int)v; }

static int header_version(const char* line) {
    if (strcmp(line, "KNET_LAN_LOBBY_1") == 0) return 1;
    if (strcmp(line, "KNET_LAN_LOBBY_2") == 0) return 2;
    if (strcmp(line, KNET_LAN_LOBBY_HEADER) == 0) return 3;
    return 0;
}

int lobby_read_file(const char* path, const char* game, const char* version, KNetLanLobby* out) {
    if (!path || !out) return -1;
    FILE* f = fopen(path, "rb");
    if (!f) return -1;
    KNetLanLobby r;
    memset(&r, 0, sizeof r);
    char header[32], started[16], seat[16], num[16];
    int ok = read_line(f, header, sizeof header) && read_line(f, r.room_name, sizeof r.room_name) &&
             read_line(f, r.game, sizeof r.game) && read_line(f, r.version, sizeof r.version) &&
             read_line(f, r.host_endpoint, sizeof r.host_endpoint) && read_line(f, r.host_name, sizeof r.host_name) &&
             read_line(f, r.guest_name, sizeof r.guest_name) && read_line(f, r.password, sizeof r.password) &&
             read_line(f, started, sizeof started) && read_line(f, seat, sizeof seat);
    const int v = ok ? header_version(header) : 0;
    r.input_delay = 2;
    r.prediction = 4;
    if (ok && v >= 2) {
        ok = read_line(f, num, sizeof num);
        if (ok) r.input_delay = clamp(parse_ll(num), 2, 20);
    }
    if (ok && v >= 3) {
        ok = read_line(f, num, sizeof num);
        if (ok) r.rollback = parse_ll(num) != 0;
        ok = ok && read_line(f, num, sizeof num);
        if (ok) r.prediction = clamp(parse_ll(num), 2, 16);
        if (ok && read_line(f, num, sizeof num)) {
            r.session_id = (uint32_t)strtoull(num, NULL, 10);
            if (read_line(f, num, sizeof num)) {
                r.session_variant = (int32_t)parse_ll(num);
                (void)read_line(f, r.mod_set, sizeof r.mod_set);
            }
        }
    }
    fclose(f);
    if (!ok) return -1;
    if (!v || !r.host_endpoint[0] || (game && *game && strcmp(game, r.game) != 0) ||
        (version && *version && strcmp(version, r.version) != 0))
        return -4;
    r.started = strcmp(started, "1") == 0;
    r.host_seat = strcmp(seat, "1") == 0;
    *out = r;
    return 0;
}

static void put_text(char* buf, size_t size, size_t* at, const char* text) {
    for (const char* p = text; *p && *at + 1 < size; ++p) buf[(*at)++] = (*p == '\r' || *p == '\n') ? ' ' : *p;
    if (*at + 1 < size) buf[(*at)++] = '\n';
    buf[*at] = 0;
}

static void put_format(size_t size, size_t* at, int n) {
    if (n > 0 && *at + (size_t)n < size) *at += (size_t)n;
}

int lobby_password_line(const char* password, char out[64]) {
    out[0] = 0;
    if (!password || !*password) return 0;
    uint8_t digest[KNET_SHA256_BYTES];
    knet_sha256(password, strlen(password), digest);
    return knet_base64_encode(digest, sizeof digest, out, 64) < 0 ? -1 : 0;
}

int lobby_write_file(const char* path, const KNetLanLobby* r, const char* password_line) {
    char buf[4096];
    size_t at = 0;
    buf[0] = 0;
    put_text(buf, sizeof buf, &at, KNET_LAN_LOBBY_HEADER);
    put_text(buf, sizeof buf, &at, r->room_name);
    put_text(buf, sizeof buf, &at, r->game);
    put_text(buf, sizeof buf, &at, r->version);
    put_text(buf, sizeof buf, &at, r->host_endpoint);
    put_text(buf, sizeof buf, &at, r->host_name);
    put_text(buf, sizeof buf, &at, r->guest_name);
    put_text(buf, sizeof buf, &at, password_line);
    const int prediction = r->prediction < 2 ? 4 : r->prediction > 16 ? 16 : r->prediction;
    put_format(sizeof buf, &at,
               snprintf(buf + at, sizeof buf - at, "%d\n%d\n%d\n%d\n%d\n", r->started ? 1 : 0, r->host_seat == 1 ? 1 : 0,
                        clamp(r->input_delay, 2, 20), r->rollback ? 1 : 0, prediction));
    put_format(sizeof buf, &at, snprintf(buf + at, sizeof buf - at, "%u\n", (unsigned)r->session_id));
    put_format(sizeof buf, &at, snprintf(buf + at, sizeof buf - at, "%d\n", (int)r->session_variant));
    put_text(buf, sizeof buf, &at, r->mod_set);
    return rovezo_atomic_file_store_private(path, buf, at) ? 0 : -1;
}

/* The password rule of a join: an empty password matches only an empty line;
 * another matches the line holding its digest, or, for a line that is not a
 * digest, the same text (written by older writers). */
int lobby_password_matches(const char* line, const char* password) {
    if (!password || !*password) return line[0] == 0;
    if (!line[0]) return 0;
    uint8_t stored[KNET_SHA256_BYTES + 2];
    const size_t n = strlen(line);
    if (n == KNET_BASE64_LENGTH(KNET_SHA256_BYTES) &&
        knet_base64_decode(line, n, stored, sizeof stored) == KNET_SHA256_BYTES) {
        uint8_t digest[KNET_SHA256_BYTES];
        knet_sha256(password, strlen(password), digest);
        return knet_digest_equal(stored, digest, sizeof digest);
    }
    return strlen(password) == n && knet_digest_equal((const uint8_t*)line, (const uint8_t*)password, n);
}
