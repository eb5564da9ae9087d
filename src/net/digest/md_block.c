#include "net/digest/md_block.h"

#include <string.h>

void knet_md_update(const KNetMdBlock* m, const void* data, size_t size) {
    const uint8_t* p = (const uint8_t*)data;
    if (!p || size == 0) return;
    *m->length += (uint64_t)size;
    if (*m->used > 0) {
        size_t take = 64 - *m->used;
        if (take > size) take = size;
        memcpy(m->block + *m->used, p, take);
        *m->used += take;
        p += take;
        size -= take;
        if (*m->used < 64) return;
        m->compress(m->h, m->block);
        *m->used = 0;
    }
    /* Whole blocks straight from the caller's buffer: cartridges are megabytes. */
    for (; size >= 64; p += 64, size -= 64) m->compress(m->h, p);
    memcpy(m->block, p, size);
    *m->used = size;
}

void knet_md_final(const KNetMdBlock* m, int words, uint8_t* out) {
    const uint64_t bits = *m->length * 8;
    size_t used = *m->used;
    m->block[used++] = 0x80;
    if (used > 56) {
        memset(m->block + used, 0, 64 - used);
        m->compress(m->h, m->block);
        used = 0;
    }
    memset(m->block + used, 0, 56 - used);
    for (int i = 0; i < 8; ++i) m->block[56 + i] = (uint8_t)(bits >> (56 - 8 * i));
    m->compress(m->h, m->block);
    *m->used = 0;
    for (int i = 0; i < words; ++i) {
        out[4 * i] = (uint8_t)(m->h[i] >> 24);
        out[4 * i + 1] = (uint8_t)(m->h[i] >> 16);
        out[4 * i + 2] = (uint8_t)(m->h[i] >> 8);
        out[4 * i + 3] = (uint8_t)m->h[i];
    }
}
