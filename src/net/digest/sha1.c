/* SHA-1 as FIPS 180-4 describes it. */
#include "net/digest/knet_sha1.h"

#include "net/digest/md_block.h"

#include <string.h>

static uint32_t rol(uint32_t v, unsigned n) { return (v << n) | (v >> (32 - n)); }

static void compress(uint32_t* h, const uint8_t* block) {
    uint32_t w[80];
    for (int i = 0; i < 16; ++i)
        w[i] = ((uint32_t)block[4 * i] << 24) | ((uint32_t)block[4 * i + 1] << 16) |
               ((uint32_t)block[4 * i + 2] << 8) | (uint32_t)block[4 * i + 3];
    for (int i = 16; i < 80; ++i) w[i] = rol(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
    uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
    for (int i = 0; i < 80; ++i) {
        uint32_t f, k;
        if (i < 20) {
            f = (b & c) | (~b & d);
            k = 0x5A827999u;
        } else if (i < 40) {
            f = b ^ c ^ d;
            k = 0x6ED9EBA1u;
        } else if (i < 60) {
            f = (b & c) | (b & d) | (c & d);
            k = 0x8F1BBCDCu;
        } else {
            f = b ^ c ^ d;
            k = 0xCA62C1D6u;
        }
        const uint32_t t = rol(a, 5) + f + e + k + w[i];
        e = d;
        d = c;
        c = rol(b, 30);
        b = a;
        a = t;
    }
    h[0] += a;
    h[1] += b;
    h[2] += c;
    h[3] += d;
    h[4] += e;
}

void knet_sha1_init(KNetSha1* s) {
    static const uint32_t initial[5] = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u, 0xC3D2E1F0u};
    memcpy(s->h, initial, sizeof initial);
    s->length = 0;
    s->used = 0;
}

static KNetMdBlock md(KNetSha1* s) {
    const KNetMdBlock m = {s->h, s->block, &s->used, &s->length, compress};
    return m;
}

void knet_sha1_update(KNetSha1* s, const void* data, size_t size) {
    const KNetMdBlock m = md(s);
    knet_md_update(&m, data, size);
}

void knet_sha1_final(KNetSha1* s, uint8_t out[KNET_SHA1_BYTES]) {
    const KNetMdBlock m = md(s);
    knet_md_final(&m, 5, out);
}

void knet_sha1(const void* data, size_t size, uint8_t out[KNET_SHA1_BYTES]) {
    KNetSha1 s;
    knet_sha1_init(&s);
    if (data) knet_sha1_update(&s, data, size);
    knet_sha1_final(&s, out);
}
