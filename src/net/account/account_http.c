/* One account request: a fresh connection, one POST, the answer read by the
 * HTTP answer reader until the server closes. */
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>

#include "net/account/account_internal.h"
#include "net/http/knet_http_response.h"
#include "platform/knet_os.h"

/* Sends one JSON POST over a fresh stream connection and hands back the HTTP status, or a negative
   code for the stage that failed. connect_any tries the resolved addresses in order and keeps the
   first that connects. knet_account_http_post formats the whole request in a fixed buffer, sends
   it, then feeds what it receives to the answer reader. Once a connection exists, its socket is
   destroyed on both the failing and the normal path, before the answer is judged. */
enum { kTimeoutMs = 5000, kAnswerBytes = 4096 };

static knet_socket_t connect_any(const char* host, int port, int* result) {
    /* A bracketed IPv6 literal is resolved without its brackets. */
    char name[192];
    size_t n = strlen(host);
    if (n >= 2 && host[0] == '[' && host[n - 1] == ']') {
        host += 1;
        n -= 2;
    }
    /* A name over 191 bytes is cut, so the terminator still fits. */
    if (n >= sizeof name) n = sizeof name - 1;
    memcpy(name, host, n);
    name[n] = '\0';
    KNetStreamAddress addrs[8];
    const int count = knet_os_resolve_stream(name, (uint16_t)port, AF_UNSPEC, addrs, 8);
    if (count <= 0) {
        *result = -1;
        return KNET_INVALID_SOCKET;
    }
    for (int i = 0; i < count; ++i) {
        knet_socket_t s = knet_os_socket_create_stream(addrs[i].family);
        /* A family the system cannot open is passed over, so an IPv4 address later in the list
           still gets its try. */
        if (!knet_os_socket_valid(s)) continue;
        /* The send time-out bounds the connect too. */
        if (knet_os_setsockopt_timeouts(s, kTimeoutMs, kTimeoutMs) == 0 &&
            knet_os_connect(s, (const struct sockaddr*)&addrs[i].addr, addrs[i].length) == 0)
            return s;
        knet_os_socket_destroy(&s);
    }
    *result = -2;
    return KNET_INVALID_SOCKET;
}

int knet_account_http_post(const char* host, int port, const char* path, const char* body, char* response,
                           size_t response_size) {
    /* Emptied ahead of the argument checks, so a failure at any later stage leaves the caller an
       empty text. */
    if (response && response_size) response[0] = '\0';
    if (!host || !*host || !path || !body) return -1;
    int result = 0;
    knet_socket_t s = connect_any(host, port, &result);
    if (!knet_os_socket_valid(s)) return result;
    char request[2048];
    const int len = snprintf(request, sizeof request,
                             "POST %s HTTP/1.1\r\nHost: %s:%d\r\nContent-Type: application/json\r\n"
                             "Content-Length: %zu\r\nConnection: close\r\n\r\n%s",
                             path, host, port, strlen(body), body);
    int sent = 0;
    /* snprintf returns the length it needed, so 2048 or more means a cut request: the loop is
       skipped and the result is -3. A partial send goes on from the first unsent byte. */
    while (len > 0 && (size_t)len < sizeof request && sent < len) {
        const int n = knet_os_send(s, request + sent, (size_t)(len - sent), NULL);
        if (n <= 0) break;
        sent += n;
    }
    if (len <= 0 || (size_t)len >= sizeof request || sent < len) {
        knet_os_socket_destroy(&s);
        return -3;
    }
    char answer[kAnswerBytes];
    KNetHttpResponse r;
    knet_http_response_init(&r, answer, sizeof answer - 1);
    size_t room = 0;
    char* space;
    while ((space = knet_http_response_space(&r, &room)) != NULL && room > 0) {
        const int n = knet_os_recv(s, space, room, NULL);
        /* A close, an error and a time-out all end the reading here; knet_http_response_end then
           decides whether what came is a complete answer. */
        if (n <= 0) break;
        if (knet_http_response_received(&r, (size_t)n) != KNET_HTTP_MORE) break;
    }
    knet_os_socket_destroy(&s);
    if (knet_http_response_end(&r) != KNET_HTTP_COMPLETE || r.length < 12) return -4;
    size_t body_len = 0;
    const char* answer_body = knet_http_response_body(&r, &body_len);
    if (response && response_size) {
        if (body_len > response_size - 1) body_len = response_size - 1;
        memcpy(response, answer_body, body_len);
        response[body_len] = '\0';
    }
    return r.status;
}
