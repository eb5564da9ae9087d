/* The pure parts: the secret line, request texts, the proof, the endpoint. */
#include <string.h>

#include "net/account/account_internal.h"
#include "net/digest/knet_sha256.h"

/* Turns outside text into bounded, terminated strings without touching shared state, so the
   results depend on the arguments alone. The secret line and the lobby URL are split into parts
   that copy_cut shortens to the caller's buffers, while knet_account_body_text escapes a text for
   use inside a JSON string. knet_account_proof chains a hash and a keyed hash over secret and
   nonce. */
static void copy_cut(char* out, size_t size, const char* from, size_t n) {
    if (!out || size == 0) return;
    if (n > size - 1) n = size - 1;
    memcpy(out, from, n);
    out[n] = '\0';
}

int knet_account_parse_secret_line(const char* data, size_t size, char* player_id, size_t id_size, char* secret,
                                   size_t secret_size) {
    if (player_id && id_size) player_id[0] = '\0';
    if (secret && secret_size) secret[0] = '\0';
    if (!data) return 0;
    if (size > 167) size = 167;
    size_t end = 0;
    while (end < size && data[end] != '\r' && data[end] != '\n' && data[end] != '\0') ++end;
    const char* blank = memchr(data, ' ', end);
    if (!blank) return 0;
    copy_cut(player_id, id_size, data, (size_t)(blank - data));
    /* For "p1 s3" and a newline, end is 5 and the blank is at 2, so the secret gets 5 - 3 = 2
       characters. Later blanks stay part of the secret. */
    copy_cut(secret, secret_size, blank + 1, end - (size_t)(blank + 1 - data));
    return 1;
}

void knet_account_body_text(const char* text, size_t limit, char* out, size_t size) {
    if (!out || size == 0) return;
    size_t n = 0;
    for (const unsigned char* p = (const unsigned char*)(text ? text : ""); *p; ++p) {
        if (*p < 0x20 || *p == 0x7F) continue;
        const size_t need = (*p == '"' || *p == '\\') ? 2 : 1;
        /* A backslash and its character are written together or not at all. With limit 3, the text
           ab" stops at ab, because the quote would need places 3 and 4. */
        if (n + need > limit || n + need + 1 > size) break;
        if (need == 2) out[n++] = '\\';
        out[n++] = (char)*p;
    }
    out[n] = '\0';
}

void knet_account_proof(const char* secret, const char* nonce, char out[65]) {
    uint8_t digest[KNET_SHA256_BYTES];
    char key[2 * KNET_SHA256_BYTES + 1];
    knet_sha256(secret ? secret : "", secret ? strlen(secret) : 0, digest);
    /* The key is the 64 hex digits as text, not the 32 digest bytes; the server must key its HMAC
       the same way. */
    knet_digest_hex(digest, sizeof digest, key);
    hmac_sha256_hex(key, nonce, out);
}

void knet_account_endpoint(const char* url, char* host, size_t host_size, int* port) {
    host[0] = '\0';
    *port = 8765;
    if (!url) return;
    if (strncmp(url, "ws://", 5) == 0)
        url += 5;
    else if (strncmp(url, "wss://", 6) == 0)
        url += 6;
    char part[192];
    const char* slash = strchr(url, '/');
    copy_cut(part, sizeof part, url, slash ? (size_t)(slash - url) : strlen(url));
    char* colon = strrchr(part, ':');
    /* A ] after the last colon means the colon belongs to an IPv6 literal: [::1] has no port,
       [::1]:9000 has port 9000. */
    if (colon && !strchr(colon, ']')) {
        int value = 0;
        /* Stopping once value passes 65535 keeps it at 655359 or less, so it cannot overflow. Port
           0 or 70000 leaves the default in place. */
        for (const char* d = colon + 1; *d >= '0' && *d <= '9' && value <= 65535; ++d) value = value * 10 + (*d - '0');
        if (value >= 1 && value <= 65535) *port = value;
        *colon = '\0';
    }
    copy_cut(host, host_size, part, strlen(part));
}
