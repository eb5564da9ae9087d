/* Client frames, the accept key and the lobby URL. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "net/digest/knet_base64.h"
#include "net/digest/knet_sha1.h"
#include "net/websocket/knet_websocket.h"

int knet_ws_frame(int opcode, const void* payload, size_t length, int masked, uint8_t* out, size_t capacity) {
    if (!out || (!payload && length) || length > KNET_WS_MAX_TEXT || opcode < 0 || opcode > 15) return -1;
    if (opcode >= 8 && length > 125) return -1;
    /* A masked 5-byte text needs 2 + 4 header bytes, 11 in all; a masked 300-byte one needs 4 + 4,
       so 308. The size limit above means the 64-bit length form is not needed. */
    const size_t header = (length > 125 ? 4u : 2u) + (masked ? 4u : 0u);
    if (capacity < header + length) return -1;
    size_t at = 0;
    /* The top bit marks the frame as final, so text (opcode 1) starts with 0x81. */
    out[at++] = (uint8_t)(0x80 | opcode);
    const uint8_t mask_bit = masked ? 0x80 : 0x00;
    if (length > 125) {
        /* The value 126 announces a 16-bit length, high byte first: 300 is written as 126, 1, 44. */
        out[at++] = (uint8_t)(mask_bit | 126);
        out[at++] = (uint8_t)(length >> 8);
        out[at++] = (uint8_t)length;
    } else {
        out[at++] = (uint8_t)(mask_bit | length);
    }
    const uint8_t* p = (const uint8_t*)payload;
    if (masked) {
        uint8_t key[4];
        /* Each masked frame draws its own key. A failure here comes after header bytes were
           written, so out is not usable on -1. */
        if (knet_os_random_bytes(key, sizeof key) != 0) return -1;
        memcpy(out + at, key, 4);
        at += 4;
        for (size_t i = 0; i < length; ++i) out[at + i] = (uint8_t)(p[i] ^ key[i & 3]);
    } else if (length) {
        memcpy(out + at, p, length);
    }
    return (int)(at + length);
}

int knet_ws_frame_text(const char* text, int masked, uint8_t* out, size_t capacity) {
    if (!text) return -1;
    return knet_ws_frame(1, text, strlen(text), masked, out, capacity);
}

int knet_ws_accept_key(const char* key, char* out, size_t out_size) {
    static const char k_guid[] = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
    if (!key || !out || out_size < 29) return -1;
    char joined[128];
    const size_t n = strlen(key);
    /* Leaves room for the NUL: with the 36-character suffix, a key may have up to 91 characters. */
    if (n + sizeof k_guid - 1 > 127) return -1;
    memcpy(joined, key, n);
    /* sizeof includes the NUL, which the strlen below relies on. */
    memcpy(joined + n, k_guid, sizeof k_guid);
    uint8_t digest[KNET_SHA1_BYTES];
    knet_sha1(joined, strlen(joined), digest);
    return knet_base64_encode(digest, sizeof digest, out, out_size) == 28 ? 0 : -1;
}

/* Cuts silently to fit. size must be at least 1, or size - 1 would wrap. */
static void copy_cut(char* out, size_t size, const char* from, size_t n) {
    if (n > size - 1) n = size - 1;
    memcpy(out, from, n);
    out[n] = '\0';
}

int knet_ws_parse_url(const char* url, char* host, size_t host_size, int* port, char* path, size_t path_size) {
    if (!url || !*url || !host || host_size == 0 || !port || !path || path_size < 2) return -1;
    if (strncmp(url, "wss://", 6) == 0) return -1;
    if (strncmp(url, "ws://", 5) == 0) url += 5;
    const char* slash = strchr(url, '/');
    char hostport[192];
    copy_cut(hostport, sizeof hostport, url, slash ? (size_t)(slash - url) : strlen(url));
    if (slash)
        copy_cut(path, path_size, slash, strlen(slash));
    else
        copy_cut(path, path_size, "/", 1);
    *port = KNET_WS_DEFAULT_PORT;
    char* colon = strrchr(hostport, ':');
    if (colon && !strchr(hostport, ']')) {
        /* Digits until the first other character; a port must be 1..65535. */
        long value = 0;
        /* "lobby:80x" gives 80, while "lobby:" gives 0 and is refused. Stopping above 65535 keeps
           a long run of digits from overflowing value. */
        const char* d = colon + 1;
        while (*d >= '0' && *d <= '9' && value <= 65535) value = value * 10 + (*d++ - '0');
        if (value < 1 || value > 65535) return -1;
        *port = (int)value;
        *colon = '\0';
    }
    /* Copied last, when the port has been cut off at the colon. */
    copy_cut(host, host_size, hostport, strlen(hostport));
    return 0;
}
