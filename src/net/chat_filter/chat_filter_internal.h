#ifndef TOVA_NET_CHAT_FILTER_INTERNAL_H
#define TOVA_NET_CHAT_FILTER_INTERNAL_H

#include <stdint.h>

extern const char knet_chat_filter_words[];

/* One code point to its folded form (capitals, accents, fullwidth forms,
 * digit and symbol substitutes to plain lower-case letters). */
uint32_t knet_chat_fold(uint32_t cp);
int knet_chat_is_boundary(uint32_t cp);
int knet_chat_is_filler(uint32_t cp);

/* Stands for a byte that starts no valid character: outside Unicode, so it
 * is never folded, never a letter of a word, always a boundary. */
#define KNET_CHAT_RAW_BYTE 0x80000000u

#endif
