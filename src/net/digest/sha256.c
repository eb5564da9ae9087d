/* SHA-256 as FIPS 180-4 describes it; HMAC as RFC 2104. */
#include "net/digest/knet_sha256.h"

#include "net/digest/md_block.h"

#include <string.h>

static const uint32_t k_round[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

static uint32_t rotr(uint32_t x, unsigned n) { return (x >> n) | (x << (32 - n)); }

static void compress(uint32_t* h, const uint8_t* block) {
    uint32_t w[64];
    for (int i = 0; i < 16; ++i)
        w[i] = ((uint32_t)block[4 * i] << 24) | ((uint32_t)block[4 * i + 1] << 16) |
               ((uint32_t)block[4 * i + 2] << 8) | (uint32_t)block[4 * i + 3];
    for (int i = 16; i < 64; ++i) {
        const uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
        const uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
        w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], k = h[7];
    for (int i = 0; i < 64; ++i) {
        const uint32_t t1 = k + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + k_round[i] + w[i];
        const uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
        k = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
    }
    h[0] += a;
    h[1] += b;
    h[2] += c;
    h[3] += d;
    h[4] += e;
    h[5] += f;
    h[6] += g;
    h[7] += k;
}

void knet_sha256_init(KNetSha256* s) {
    static const uint32_t initial[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                        0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    memcpy(s->h, initial, sizeof initial);
    s->length = 0;
    s->used = 0;
}

static KNetMdBlock md(KNetSha256* s) {
    const KNetMdBlock m = {s->h, s->block, &s->used, &s->length, compress};
    return m;
}

void knet_sha256_update(KNetSha256* s, const void* data, size_t size) {
    const KNetMdBlock m = md(s);
    knet_md_update(&m, data, size);
}

void knet_sha256_final(KNetSha256* s, uint8_t out[KNET_SHA256_BYTES]) {
    const KNetMdBlock m = md(s);
    knet_md_final(&m, 8, out);
}

void knet_sha256(const void* data, size_t size, uint8_t out[KNET_SHA256_BYTES]) {
    KNetSha256 s;
    knet_sha256_init(&s);
    knet_sha256_update(&s, data, size);
    knet_sha256_final(&s, out);
}

void knet_hmac_sha256(const void* key, size_t key_size, const void* data, size_t size,
                      uint8_t out[KNET_SHA256_BYTES]) {
    uint8_t block_key[64] = {0};
    if (key_size > 64)
        knet_sha256(key, key_size, block_key);
    else if (key_size > 0)
        memcpy(block_key, key, key_size);
    uint8_t pad[64];
    uint8_t inner[KNET_SHA256_BYTES];
    KNetSha256 s;
    for (int i = 0; i < 64; ++i) pad[i] = (uint8_t)(block_key[i] ^ 0x36);
    knet_sha256_init(&s);
    knet_sha256_update(&s, pad, 64);
    knet_sha256_update(&s, data, size);
    knet_sha256_final(&s, inner);
    for (int i = 0; i < 64; ++i) pad[i] = (uint8_t)(block_key[i] ^ 0x5c);
    knet_sha256_init(&s);
    knet_sha256_update(&s, pad, 64);
    knet_sha256_update(&s, inner, sizeof inner);
    knet_sha256_final(&s, out);
}

void hmac_sha256_hex(const char* key, const char* message, char out[2 * KNET_SHA256_BYTES + 1]) {
    uint8_t mac[KNET_SHA256_BYTES];
    if (!key) key = "";
    if (!message) message = "";
    knet_hmac_sha256(key, strlen(key), message, strlen(message), mac);
    knet_digest_hex(mac, sizeof mac, out);
}

void knet_digest_hex(const uint8_t* bytes, size_t size, char* out) {
    static const char digits[] = "0123456789abcdef";
    for (size_t i = 0; i < size; ++i) {
        out[2 * i] = digits[bytes[i] >> 4];
        out[2 * i + 1] = digits[bytes[i] & 15];
    }
    out[2 * size] = '\0';
}

int knet_digest_equal(const uint8_t* a, const uint8_t* b, size_t size) {
    volatile uint8_t diff = 0;
    for (size_t i = 0; i < size; ++i) diff = (uint8_t)(diff | (a[i] ^ b[i]));
    return diff == 0;
}
