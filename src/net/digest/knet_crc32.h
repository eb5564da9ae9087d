/* Reflected CRC-32 (ISO-HDLC, polynomial 0xEDB88320, as zlib computes it). */
#ifndef TOVA_NET_KNET_CRC32_H
#define TOVA_NET_KNET_CRC32_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Continues crc (the value returned for the bytes before; 0 to start) over
 * the next bytes. A null buffer leaves crc unchanged. */
uint32_t knet_crc32_update(uint32_t crc, const void* data, size_t size);
uint32_t knet_crc32(const void* data, size_t size);

#ifdef __cplusplus
}
#endif

#endif
