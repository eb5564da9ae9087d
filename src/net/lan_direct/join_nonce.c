#include "net/lan_direct/knet_lan_join_nonce.h"

#include <string.h>

#include "platform/knet_os.h"

int knet_lan_nonce_key_draw(uint8_t key[KNET_SHA256_BYTES]) {
    return knet_os_random_bytes(key, KNET_SHA256_BYTES) == 0 ? 0 : -1;
}

static void slot_mac(const uint8_t key[KNET_SHA256_BYTES], const struct sockaddr_in* from, uint64_t slot,
                     uint8_t mac[KNET_SHA256_BYTES]) {
    /* address and port in network order, then the slot little-endian */
    uint8_t data[14];
    memcpy(data, &from->sin_addr.s_addr, 4);
    memcpy(data + 4, &from->sin_port, 2);
    for (int i = 0; i < 8; ++i) data[6 + i] = (uint8_t)(slot >> (8 * i));
    knet_hmac_sha256(key, KNET_SHA256_BYTES, data, sizeof data, mac);
}

static void slot_nonce_hex(const uint8_t key[KNET_SHA256_BYTES], const struct sockaddr_in* from, uint64_t slot,
                           char out[2 * KNET_LAN_NONCE_BYTES + 1]) {
    uint8_t mac[KNET_SHA256_BYTES];
    slot_mac(key, from, slot, mac);
    static const char digits[] = "0123456789abcdef";
    for (int i = 0; i < KNET_LAN_NONCE_BYTES; ++i) {
        out[2 * i] = digits[mac[i] >> 4];
        out[2 * i + 1] = digits[mac[i] & 15];
    }
    out[2 * KNET_LAN_NONCE_BYTES] = 0;
}

void knet_lan_join_nonce_hex(const uint8_t key[KNET_SHA256_BYTES], const struct sockaddr_in* from, uint64_t now_ms,
                             char out_hex[2 * KNET_LAN_NONCE_BYTES + 1]) {
    slot_nonce_hex(key, from, now_ms / KNET_LAN_NONCE_SLOT_MS, out_hex);
}

int knet_lan_join_nonce_check(const uint8_t key[KNET_SHA256_BYTES], const struct sockaddr_in* from, uint64_t now_ms,
                              const char* nonce_hex) {
    const size_t n = 2 * KNET_LAN_NONCE_BYTES;
    if (!key || !from || !nonce_hex || strlen(nonce_hex) != n) return 0;
    const uint64_t slot = now_ms / KNET_LAN_NONCE_SLOT_MS;
    int match = 0;
    for (uint64_t back = 0; back < 2 && back <= slot; ++back) {
        char want[2 * KNET_LAN_NONCE_BYTES + 1];
        slot_nonce_hex(key, from, slot - back, want);
        match |= knet_digest_equal((const uint8_t*)want, (const uint8_t*)nonce_hex, n);
    }
    return match;
}

void knet_lan_join_nonce_bytes(const uint8_t key[KNET_SHA256_BYTES], const struct sockaddr_in* from, uint64_t now_ms,
                               uint8_t* out, size_t count) {
    uint8_t mac[KNET_SHA256_BYTES];
    slot_mac(key, from, now_ms / KNET_LAN_NONCE_SLOT_MS, mac);
    memcpy(out, mac, count < sizeof mac ? count : sizeof mac);
}

int knet_lan_join_nonce_bytes_check(const uint8_t key[KNET_SHA256_BYTES], const struct sockaddr_in* from,
                                    uint64_t now_ms, const uint8_t* given, size_t count) {
    if (!key || !from || !given || count == 0 || count > KNET_SHA256_BYTES) return 0;
    const uint64_t slot = now_ms / KNET_LAN_NONCE_SLOT_MS;
    int match = 0;
    for (uint64_t back = 0; back < 2 && back <= slot; ++back) {
        uint8_t want[KNET_SHA256_BYTES];
        slot_mac(key, from, slot - back, want);
        match |= knet_digest_equal(want, given, count);
    }
    return match;
}
