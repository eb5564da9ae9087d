/* The join challenge's nonce, derived per joiner instead of stored: the first
 * 16 bytes of HMAC-SHA256, under a key drawn when the room opens, over the
 * joiner's address, port and the current 10-second slot. A proof counts
 * against this slot's nonce or the previous one's, so nothing is kept per
 * request and no stream of requests can replace a joiner's nonce. Shared by
 * Direct IP, the four-seat LAN rooms and the match transport's address
 * cookie (the binary form). */
#ifndef TOVA_NET_KNET_LAN_JOIN_NONCE_H
#define TOVA_NET_KNET_LAN_JOIN_NONCE_H

#include <stddef.h>
#include <stdint.h>

#include <netinet/in.h>

#include "net/digest/knet_sha256.h"

#ifdef __cplusplus
extern "C" {
#endif

#define KNET_LAN_NONCE_BYTES 16
#define KNET_LAN_NONCE_SLOT_MS 10000u

/* 0, or -1 when no random key could be drawn. */
int knet_lan_nonce_key_draw(uint8_t key[KNET_SHA256_BYTES]);

/* The nonce for a joiner at the slot holding now_ms, as lowercase hex. */
void knet_lan_join_nonce_hex(const uint8_t key[KNET_SHA256_BYTES], const struct sockaddr_in* from, uint64_t now_ms,
                             char out_hex[2 * KNET_LAN_NONCE_BYTES + 1]);

/* 1 when nonce_hex is this joiner's nonce of the current or the previous
 * slot (constant-time comparison), else 0. */
int knet_lan_join_nonce_check(const uint8_t key[KNET_SHA256_BYTES], const struct sockaddr_in* from, uint64_t now_ms,
                              const char* nonce_hex);

/* The same value as raw bytes (at most 32), and its check. */
void knet_lan_join_nonce_bytes(const uint8_t key[KNET_SHA256_BYTES], const struct sockaddr_in* from, uint64_t now_ms,
                               uint8_t* out, size_t count);
int knet_lan_join_nonce_bytes_check(const uint8_t key[KNET_SHA256_BYTES], const struct sockaddr_in* from,
                                    uint64_t now_ms, const uint8_t* given, size_t count);

#ifdef __cplusplus
}
#endif

#endif
