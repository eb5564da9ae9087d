/* UTF-8 validation of paths and texts that arrive as bytes. */
#ifndef TOVA_PLATFORM_UTF8_H
#define TOVA_PLATFORM_UTF8_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* 1 when the bytes are well-formed UTF-8 (no overlongs, no surrogates,
   nothing above U+10FFFF), else 0. */
int platform_utf8_valid(const char* text, size_t length);

/* The character at p (at most avail bytes) into *cp: its length in bytes, or
   0 when no complete, well-formed character starts there. */
int platform_utf8_decode(const unsigned char* p, size_t avail, uint32_t* cp);
/* cp (at most U+10FFFF) as UTF-8 into out: its length in bytes. */
int platform_utf8_encode(uint32_t cp, unsigned char out[4]);

#ifdef __cplusplus
}
#endif

#endif
