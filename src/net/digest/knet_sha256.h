/* SHA-256 and HMAC-SHA256 of the netcode (the Direct IP join challenge, the
 * account proof). */
#ifndef TOVA_NET_KNET_SHA256_H
#define TOVA_NET_KNET_SHA256_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define KNET_SHA256_BYTES 32

typedef struct KNetSha256 {
    uint32_t h[8];
    uint64_t length;
    uint8_t block[64];
    size_t used;
} KNetSha256;

void knet_sha256_init(KNetSha256* s);
void knet_sha256_update(KNetSha256* s, const void* data, size_t size);
void knet_sha256_final(KNetSha256* s, uint8_t out[KNET_SHA256_BYTES]);
void knet_sha256(const void* data, size_t size, uint8_t out[KNET_SHA256_BYTES]);

void knet_hmac_sha256(const void* key, size_t key_size, const void* data, size_t size,
                      uint8_t out[KNET_SHA256_BYTES]);

/* HMAC-SHA256 keyed by the text key over the text message, written as 64
 * lower-case hex digits and a NUL. A null key or message counts as empty. */
void hmac_sha256_hex(const char* key, const char* message, char out[2 * KNET_SHA256_BYTES + 1]);

/* size bytes as 2 * size lower-case hex digits and a NUL. */
void knet_digest_hex(const uint8_t* bytes, size_t size, char* out);

/* 1 when the two buffers are equal; the time taken does not depend on where
 * they differ. */
int knet_digest_equal(const uint8_t* a, const uint8_t* b, size_t size);

#ifdef __cplusplus
}
#endif

#endif
