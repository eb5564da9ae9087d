/* The texts of ICE: the relay-only description filter, the address and kind
 * of a candidate line, and the state names. */
#include <string.h>

#include "ice_internal.h"

#define FILTER_LIMIT 4096

void knet_ice_copy_text(char* out, size_t size, const char* in) {
    if (!out || size == 0) return;
    size_t n = in ? strnlen(in, size - 1) : 0;
    if (n) memcpy(out, in, n);
    out[n] = '\0';
}

static int starts_with(const char* s, size_t n, const char* prefix) {
    size_t p = strlen(prefix);
    return n >= p && memcmp(s, prefix, p) == 0;
}

/* " typ relay" within the first n bytes of s. */
static int has_relay(const char* s, size_t n) {
    static const char needle[] = " typ relay";
    const size_t k = sizeof needle - 1;
    for (size_t i = 0; i + k <= n; i++)
        if (memcmp(s + i, needle, k) == 0) return 1;
    return 0;
}

int knet_ice_filter_relay_description(const char* in, char* out, size_t size) {
    if (!in || !out || size == 0) return -1;
    /* at most 4,093 characters of output, and they and the NUL fit */
    const size_t limit = size - 1 < FILTER_LIMIT - 3 ? size - 1 : FILTER_LIMIT - 3;
    size_t used = 0;
    const char* p = in;
    while (*p) {
        size_t n = strcspn(p, "\r\n");
        const char* line = p;
        p += n;
        if (*p == '\r') {
            if (*++p == '\n') p++;
        } else if (*p == '\n') {
            p++;
        }
        size_t b = 0;
        while (b < n && (line[b] == ' ' || line[b] == '\t')) b++;
        int candidate = starts_with(line + b, n - b, "a=candidate:") || starts_with(line + b, n - b, "candidate:");
        if (candidate && !has_relay(line, n)) continue;
        if (used + n + 1 > limit) return -1;
        memcpy(out + used, line, n);
        used += n;
        out[used++] = '\n';
    }
    out[used] = '\0';
    return 0;
}

/* The fifth blank-separated token after an optional "a=" and "candidate:". */
static int fifth_token(const char* line, char* token, size_t size) {
    if (strncmp(line, "a=", 2) == 0) line += 2;
    if (strncmp(line, "candidate:", 10) == 0) line += 10;
    for (int i = 0; i < 5; i++) {
        while (*line == ' ' || *line == '\t') line++;
        if (!*line) return -1;
        size_t n = strcspn(line, " \t");
        if (i == 4) {
            size_t k = n < size - 1 ? n : size - 1;
            memcpy(token, line, k);
            token[k] = '\0';
            return 0;
        }
        line += n;
    }
    return -1;
}

static int parse_ipv4(const char* s, unsigned part[4]) {
    for (int i = 0; i < 4; i++) {
        unsigned v = 0;
        int digits = 0;
        while (*s >= '0' && *s <= '9') {
            v = v * 10u + (unsigned)(*s++ - '0');
            if (++digits > 3) return -1;
        }
        if (!digits || v > 255) return -1;
        part[i] = v;
        if (i < 3 && *s++ != '.') return -1;
    }
    return *s ? -1 : 0;
}

int knet_ice_candidate_address_class(const char* line) {
    char token[128];
    unsigned a[4];
    if (!line || fifth_token(line, token, sizeof token) != 0 || parse_ipv4(token, a) != 0) return -1;
    if (a[0] == 10 || a[0] == 127) return 0;
    if (a[0] == 169 && a[1] == 254) return 0;
    if (a[0] == 172 && a[1] >= 16 && a[1] <= 31) return 0;
    if (a[0] == 192 && a[1] == 168) return 0;
    return 1;
}

const char* knet_ice_candidate_kind(const char* line) {
    static const char* const kinds[] = {"relay", "srflx", "prflx", "host"};
    static const char* const needles[] = {" typ relay", " typ srflx", " typ prflx", " typ host"};
    if (!line) return NULL;
    for (int i = 0; i < 4; i++)
        if (strstr(line, needles[i])) return kinds[i];
    return NULL;
}

const char* knet_ice_state_name(int state) {
    static const char* const names[] = {"idle", "gathering", "connecting", "connected", "completed", "failed"};
    return state >= 0 && state <= 5 ? names[state] : "unknown";
}
