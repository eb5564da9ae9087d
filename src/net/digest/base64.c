#include "net/digest/knet_base64.h"

static const char k_alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int knet_base64_encode(const void* data, size_t size, char* out, size_t out_size) {
    const size_t need = KNET_BASE64_LENGTH(size);
    if (!out || out_size < need + 1 || (!data && size)) return -1;
    const uint8_t* p = (const uint8_t*)data;
    size_t o = 0;
    for (size_t i = 0; i < size; i += 3) {
        const size_t left = size - i;
        const uint32_t v = (uint32_t)p[i] << 16 | (left > 1 ? (uint32_t)p[i + 1] << 8 : 0) |
                           (left > 2 ? (uint32_t)p[i + 2] : 0);
        out[o++] = k_alphabet[v >> 18 & 63];
        out[o++] = k_alphabet[v >> 12 & 63];
        out[o++] = left > 1 ? k_alphabet[v >> 6 & 63] : '=';
        out[o++] = left > 2 ? k_alphabet[v & 63] : '=';
    }
    out[o] = 0;
    return (int)o;
}

static int value_of(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

int knet_base64_decode(const char* text, size_t length, uint8_t* out, size_t out_size) {
    if (!text || length % 4 != 0) return -1;
    size_t o = 0;
    for (size_t i = 0; i < length; i += 4) {
        const int last = i + 4 == length;
        int v[4];
        int pad = 0;
        for (int k = 0; k < 4; ++k) {
            const char c = text[i + (size_t)k];
            if (c == '=' && last && k >= 2) {
                v[k] = 0;
                ++pad;
                continue;
            }
            if (pad) return -1; /* data after padding */
            v[k] = value_of(c);
            if (v[k] < 0) return -1;
        }
        const uint32_t w = (uint32_t)v[0] << 18 | (uint32_t)v[1] << 12 | (uint32_t)v[2] << 6 | (uint32_t)v[3];
        /* Canonical form only: the bits the padding leaves unused are zero. */
        if ((pad == 1 && (w & 0xFF)) || (pad == 2 && (w & 0xFFFF))) return -1;
        const int bytes = 3 - pad;
        if (o + (size_t)bytes > out_size) return -1;
        out[o++] = (uint8_t)(w >> 16);
        if (bytes > 1) out[o++] = (uint8_t)(w >> 8);
        if (bytes > 2) out[o++] = (uint8_t)w;
    }
    return (int)o;
}
