/* Shared by the account module's files; the tests read the pure parts. */
#ifndef TOVA_NET_ACCOUNT_INTERNAL_H
#define TOVA_NET_ACCOUNT_INTERNAL_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The secret file's line "player_id secret": the first 167 bytes, cut at
 * the first CR or LF, split at the first blank. 1 with both filled (cut to
 * their sizes), 0 when there is no blank. */
int knet_account_parse_secret_line(const char* data, size_t size, char* player_id, size_t id_size, char* secret,
                                   size_t secret_size);
/* A text for a request body: control characters dropped, a backslash
 * before quotes and backslashes, at most limit characters written. */
void knet_account_body_text(const char* text, size_t limit, char* out, size_t size);
/* The proof for a nonce: HMAC-SHA256 keyed by the hex SHA-256 of the
 * secret, as 64 hex digits. */
void knet_account_proof(const char* secret, const char* nonce, char out[65]);
/* Host and port of a lobby URL for the account requests. */
void knet_account_endpoint(const char* url, char* host, size_t host_size, int* port);
/* POSTs body to path: the status, or -1 resolution, -2 connection, -3 send,
 * -4 short answer; the answer's body copied into response (cut). */
int knet_account_http_post(const char* host, int port, const char* path, const char* body, char* response,
                           size_t response_size);

#ifdef __cplusplus
}
#endif

#endif
