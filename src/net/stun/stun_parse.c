/* STUN Binding request and success response (IPv4 only). */
#include <string.h>

#include "net/stun/knet_stun.h"

#define MAGIC 0x2112A442u

static uint32_t be16(const uint8_t* p) { return (uint32_t)p[0] << 8 | p[1]; }
static uint32_t be32(const uint8_t* p) { return be16(p) << 16 | be16(p + 2); }

void knet_stun_binding_request(uint8_t out[KNET_STUN_REQUEST_SIZE], const uint8_t transaction[12]) {
    static const uint8_t head[8] = {0x00, 0x01, 0x00, 0x00, 0x21, 0x12, 0xA4, 0x42};
    memcpy(out, head, sizeof head);
    memcpy(out + 8, transaction, 12);
}

/* An address attribute's value: 0 and the endpoint, -1 malformed. */
static int read_address(const uint8_t* v, uint32_t length, int xored, uint32_t* address, uint16_t* port) {
    if (length != 8 || v[0] != 0 || v[1] != 0x01) return -1;
    uint32_t p = be16(v + 2), a = be32(v + 4);
    if (xored) {
        p ^= MAGIC >> 16;
        a ^= MAGIC;
    }
    if (p == 0 || (a >> 24) == 0 || (a >> 24) >= 224) return -1;
    *address = a;
    *port = (uint16_t)p;
    return 0;
}

int knet_stun_parse_binding_response_ex(const void* data, size_t length, const uint8_t transaction[12],
                                        uint32_t* address, uint16_t* port) {
    const uint8_t* d = (const uint8_t*)data;
    if (!d || !transaction || !address || length < 20 || be16(d) != 0x0101 || be32(d + 4) != MAGIC) return -1;
    if (memcmp(d + 8, transaction, 12) != 0) return 1;
    const uint32_t body = be16(d + 2);
    if (body == 0 || body % 4 != 0 || body != length - 20) return -1;
    int have_plain = 0, have_xor = 0;
    uint32_t plain_a = 0, xor_a = 0;
    uint16_t plain_p = 0, xor_p = 0;
    size_t at = 20;
    while (at < length) {
        if (length - at < 4) return -1;
        const uint32_t type = be16(d + at), vlen = be16(d + at + 2);
        const size_t left = length - at - 4, padded = ((size_t)vlen + 3) & ~(size_t)3;
        if (vlen > left || padded > left) return -1;
        const uint8_t* v = d + at + 4;
        if (type == 0x0001) {
            if (read_address(v, vlen, 0, &plain_a, &plain_p) != 0) return -1;
            have_plain = 1;
        } else if (type == 0x0020) {
            if (read_address(v, vlen, 1, &xor_a, &xor_p) != 0) return -1;
            have_xor = 1;
        }
        at += 4 + padded;
    }
    if (!have_xor && !have_plain) return -1;
    *address = have_xor ? xor_a : plain_a;
    if (port) *port = have_xor ? xor_p : plain_p;
    return 0;
}

int knet_stun_parse_binding_response(const void* data, size_t length, const uint8_t transaction[12],
                                     uint32_t* address) {
    return knet_stun_parse_binding_response_ex(data, length, transaction, address, NULL);
}
