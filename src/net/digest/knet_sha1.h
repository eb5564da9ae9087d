/* SHA-1 (FIPS 180-4): the WebSocket accept key and the cartridge identity. */
#ifndef TOVA_NET_KNET_SHA1_H
#define TOVA_NET_KNET_SHA1_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define KNET_SHA1_BYTES 20

typedef struct KNetSha1 {
    uint32_t h[5];
    uint64_t length;
    uint8_t block[64];
    size_t used;
} KNetSha1;

void knet_sha1_init(KNetSha1* s);
void knet_sha1_update(KNetSha1* s, const void* data, size_t size);
void knet_sha1_final(KNetSha1* s, uint8_t out[KNET_SHA1_BYTES]);
/* One buffer to its digest; a null buffer counts as empty. */
void knet_sha1(const void* data, size_t size, uint8_t out[KNET_SHA1_BYTES]);

#ifdef __cplusplus
}
#endif

#endif
