/* The chat word filter (offensive words masked with asterisks, after folding
 * capitals, accents, fullwidth forms and digit substitutes) and the JSON of
 * a chat report. One thread at a time: the filter works in module arrays. */
#ifndef TOVA_NET_KNET_CHAT_FILTER_H
#define TOVA_NET_KNET_CHAT_FILTER_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Masks listed words in the UTF-8 text in place (one "*" per character) and
 * returns the number of masked spans; 0 and the text unchanged when there is
 * nothing to mask, the filter is off, or the text has more than 1,024
 * characters. Bytes that are not valid UTF-8 separate words and stay as
 * they are. KNET_CHAT_FILTER starting with 0, f, F, n or N switches it off
 * (read once, on the first call). */
int knet_chat_filter_apply(char* text, size_t size);
/* Copies source (cut to size - 1 bytes) into dest and filters the copy. */
int knet_chat_filter_copy(const char* source, char* dest, size_t size);
int knet_chat_filter_enabled(void);
int knet_chat_filter_word_count(void);

/* The chat report: {"op":"chat_report","v":1,"reason":..,"note":..,"game":..,
 * "game_version":..,"platform":..,"server":..,"lobby":..,"scope":..,"mids":[..]}
 * with the first 16 non-empty ids. context holds game, game version,
 * platform, server, lobby and scope, or is null. Returns the length, or 0
 * when it cannot be built (see the source for the cases). */
int knet_chat_report_build(char* out, size_t size, const char* const* message_ids, int count, const char* reason,
                           const char* note, const char* const* context);

#ifdef __cplusplus
}
#endif

#endif
