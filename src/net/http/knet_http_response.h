/* One HTTP/1.x answer, read in pieces into the caller's buffer: the status
 * from the first line, header fields by name, the body by Content-Length or
 * up to the end of the connection. Every read stays inside the bytes held. */
#ifndef TOVA_NET_HTTP_KNET_HTTP_RESPONSE_H
#define TOVA_NET_HTTP_KNET_HTTP_RESPONSE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum { KNET_HTTP_FAILED = -1, KNET_HTTP_MORE = 0, KNET_HTTP_COMPLETE = 1 };

typedef struct KNetHttpResponse {
    char* buf;                /* the caller's buffer */
    size_t capacity;
    size_t length;            /* bytes held */
    size_t header_length;     /* through the blank line; 0 until it was seen */
    uint64_t content_length;  /* valid when has_content_length */
    int has_content_length;
    int status;               /* 100..999; 0 until the header block was read */
    int state;                /* KNET_HTTP_MORE, KNET_HTTP_COMPLETE or KNET_HTTP_FAILED */
} KNetHttpResponse;

void knet_http_response_init(KNetHttpResponse* r, char* buf, size_t capacity);
/* Where the next bytes may be received, and how many fit (0 once the
 * answer is complete, failed or the buffer is full). */
char* knet_http_response_space(KNetHttpResponse* r, size_t* room);
/* n bytes were received into the space; the new state. */
int knet_http_response_received(KNetHttpResponse* r, size_t n);
/* Copies up to the room and takes them as received; the new state (a piece
 * longer than the room fills the buffer; the rest is not kept). */
int knet_http_response_feed(KNetHttpResponse* r, const void* data, size_t n);
/* The connection ended (closed, failed or timed out): an answer whose
 * header block was read is complete with the body held so far. */
int knet_http_response_end(KNetHttpResponse* r);

/* The value of the first field with that name (any case), without the
 * blanks around it: 1 and a pointer into the buffer, or 0. */
int knet_http_response_field(const KNetHttpResponse* r, const char* name, const char** value, size_t* length);
/* The same copied NUL-terminated and cut to fit; its full length, or -1. */
int knet_http_response_field_copy(const KNetHttpResponse* r, const char* name, char* out, size_t size);
/* The body held (at most Content-Length bytes); null before the header
 * block was read. */
const char* knet_http_response_body(const KNetHttpResponse* r, size_t* length);

#ifdef __cplusplus
}
#endif

#endif
