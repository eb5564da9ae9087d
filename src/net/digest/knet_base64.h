/* Base64 (RFC 4648, standard alphabet, with padding). */
#ifndef TOVA_NET_KNET_BASE64_H
#define TOVA_NET_KNET_BASE64_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Characters the encoding of size bytes takes, without the NUL. */
#define KNET_BASE64_LENGTH(size) ((((size) + 2) / 3) * 4)

/* Writes the text and a NUL; its length, or -1 when out_size is too small. */
int knet_base64_encode(const void* data, size_t size, char* out, size_t out_size);

/* Decodes padded text; the byte count, or -1 for text that is not canonical
 * Base64 or does not fit out_size. */
int knet_base64_decode(const char* text, size_t length, uint8_t* out, size_t out_size);

#ifdef __cplusplus
}
#endif

#endif
