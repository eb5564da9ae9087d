/* The block buffering and padding that SHA-1 and SHA-256 share: 64-byte
 * blocks, a 0x80 byte, zeros and the bit length as a big-endian 64-bit tail,
 * the state words written big-endian. Internal to the digest library. */
#ifndef TOVA_NET_DIGEST_MD_BLOCK_H
#define TOVA_NET_DIGEST_MD_BLOCK_H

#include <stddef.h>
#include <stdint.h>

typedef void (*KNetMdCompress)(uint32_t* h, const uint8_t* block);

typedef struct KNetMdBlock {
    uint32_t* h;
    uint8_t* block; /* 64 bytes */
    size_t* used;
    uint64_t* length;
    KNetMdCompress compress;
} KNetMdBlock;

void knet_md_update(const KNetMdBlock* m, const void* data, size_t size);
void knet_md_final(const KNetMdBlock* m, int words, uint8_t* out);

#endif
