/* One lobby connection: connect, the opening handshake through the HTTP
 * answer reader, receiving and sending. */
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>

#include "net/digest/knet_base64.h"
#include "net/websocket/knet_websocket.h"

void knet_ws_init(KNetWsConn* c) {
    if (!c) return;
    memset(c, 0, sizeof *c);
    c->socket = KNET_INVALID_SOCKET;
}

/* Needs a record that went through knet_ws_init, since it reads the lookup, socket and buffer
   fields. The buffer must be freed before the reset, which would otherwise lose its pointer. */
void knet_ws_close(KNetWsConn* c) {
    if (!c) return;
    knet_os_resolve_free(c->lookup);
    c->lookup = NULL;
    if (knet_os_socket_valid(c->socket)) knet_os_socket_destroy(&c->socket);
    /* The reset zeroes the whole record, so the backlog cap is carried over by hand; otherwise a
       reconnect would fall back to the default cap. */
    const size_t cap_limit = c->tx.cap_limit;
    knet_ws_tx_free(&c->tx);
    knet_ws_init(c);
    c->tx.cap_limit = cap_limit;
}

static int send_upgrade(KNetWsConn* c);

/* Tries up to eight addresses in order with blocking connects and keeps the first that succeeds. A
   lookup that yields no address ends in -3, like one whose addresses all refuse. */
static int connect_any(KNetWsConn* c) {
    KNetStreamAddress addrs[8];
    const int n = knet_os_resolve_stream(c->host, (uint16_t)c->port, AF_INET, addrs, 8);
    if (n < 0) return -2;
    for (int i = 0; i < n; ++i) {
        knet_socket_t s = knet_os_socket_create_stream(addrs[i].family);
        if (!knet_os_socket_valid(s)) continue;
        if (knet_os_connect(s, (const struct sockaddr*)&addrs[i].addr, addrs[i].length) == 0) {
            c->socket = s;
            return 0;
        }
        knet_os_socket_destroy(&s);
    }
    return -3;
}

static int keep_url(KNetWsConn* c, const char* url) {
    /* The caller may pass the record's own url: copied before the reset. */
    char text[1024];
    snprintf(text, sizeof text, "%s", url);
    knet_ws_close(c);
    if (knet_ws_parse_url(text, c->host, sizeof c->host, &c->port, c->path, sizeof c->path) != 0) {
        /* Clears whatever host, port or path the failed split had already written. */
        knet_ws_close(c);
        return -1;
    }
    /* Only this kept copy is cut to 255 characters; host and path were split from the longer text. */
    const size_t keep = strnlen(text, sizeof c->url - 1);
    memcpy(c->url, text, keep);
    c->url[keep] = '\0';
    return 0;
}

int knet_ws_connect(KNetWsConn* c, const char* url) {
    if (!c || !url) return -1;
    if (keep_url(c, url) != 0) return -1;
    const int r = connect_any(c);
    if (r != 0) {
        knet_ws_close(c);
        return r;
    }
    /* On failure send_upgrade has already closed the record, so its code is passed straight on. */
    return send_upgrade(c);
}

int knet_ws_connect_start(KNetWsConn* c, const char* url) {
    if (!c || !url) return -1;
    if (keep_url(c, url) != 0) return -1;
    c->lookup = knet_os_resolve_start(c->host, (uint16_t)c->port);
    if (!c->lookup) {
        knet_ws_close(c);
        return -1;
    }
    /* Set only once a lookup exists, because knet_ws_connect_step takes a pending record without a
       lookup to be already connecting on its socket. */
    c->pending = 1;
    return 0;
}

/* The next address's connect begun; -1 when none is left. */
static int next_address(KNetWsConn* c) {
    /* Drops the socket of the address that just failed; on the first call there is none. */
    if (knet_os_socket_valid(c->socket)) knet_os_socket_destroy(&c->socket);
    while (c->addr_next < c->addr_count) {
        /* The index advances before anything can fail, so each address gets a single try. */
        const KNetStreamAddress* a = &c->addrs[c->addr_next++];
        knet_socket_t s = knet_os_socket_create_stream(a->family);
        if (!knet_os_socket_valid(s)) continue;
        /* Non-blocking has to be set before the connect, or the connect would hold up the polling
           caller. A connect still in progress is accepted here, and knet_os_connect_finish reports
           its outcome later. */
        if (knet_os_set_nonblocking(s) == 0 && knet_os_connect(s, (const struct sockaddr*)&a->addr, a->length) >= 0) {
            c->socket = s;
            return 0;
        }
        knet_os_socket_destroy(&s);
    }
    return -1;
}

int knet_ws_connect_step(KNetWsConn* c) {
    /* With no connect under way, repeated calls just report whether the record is connected. */
    if (!c || !c->pending) return c && c->connected ? 1 : -1;
    if (c->lookup) {
        const int n = knet_os_resolve_poll(c->lookup, c->addrs, 8);
        if (n == 0) return 0;
        knet_os_resolve_free(c->lookup);
        c->lookup = NULL;
        c->addr_count = n > 0 ? n : 0;
        c->addr_next = 0;
        if (n < 0 || next_address(c) != 0) {
            knet_ws_close(c);
            return -1;
        }
    }
    /* A refused address leads directly to the next one in the same call. Each failure uses up an
       address, so the loop runs at most eight times. */
    for (;;) {
        const int r = knet_os_connect_finish(c->socket, 0);
        if (r == 0) return 0;
        if (r > 0) break;
        if (next_address(c) != 0) {
            knet_ws_close(c);
            return -1;
        }
    }
    c->pending = 0;
    return send_upgrade(c) == 0 ? 1 : -1;
}

/* Shared by the blocking and the polled connect. The 16 random bytes encode to 24 characters,
   which with the NUL exactly fill handshake_key; the key is kept because answer_accepted needs it
   to check the reply. */
static int send_upgrade(KNetWsConn* c) {
    uint8_t nonce[16];
    char request[512];
    int len = -1;
    if (knet_os_random_bytes(nonce, sizeof nonce) == 0 &&
        knet_base64_encode(nonce, sizeof nonce, c->handshake_key, sizeof c->handshake_key) == 24)
        len = snprintf(request, sizeof request,
                       "GET %s HTTP/1.1\r\nHost: %s:%d\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                       "Sec-WebSocket-Key: %s\r\nSec-WebSocket-Version: 13\r\n\r\n",
                       c->path, c->host, c->port, c->handshake_key);
    /* len is still -1 if the random bytes or the encoding failed, and snprintf returns the full
       length wanted, so a request over 511 characters is refused rather than sent cut. A partial
       send also counts as failure, as nothing keeps the remainder. */
    if (len <= 0 || (size_t)len >= sizeof request || knet_os_send(c->socket, request, (size_t)len, NULL) != len ||
        knet_os_set_nonblocking(c->socket) != 0) {
        knet_ws_close(c);
        return -4;
    }
    c->connected = 1;
    c->handshake_done = 0;
    /* At most 4,095 bytes of answer, as the header field says. */
    knet_http_response_init(&c->header, c->header_buf, sizeof c->header_buf - 1);
    return 0;
}

/* 101 in the status line and the accept value of our key. */
static int answer_accepted(const KNetWsConn* c) {
    if (c->header.status != 101) return 0;
    char expected[29], got[64];
    if (knet_ws_accept_key(c->handshake_key, expected, sizeof expected) != 0) return 0;
    /* The base64 of a 20-byte SHA-1 digest has 28 characters, so any other length means the field
       is absent or wrong. */
    if (knet_http_response_field_copy(&c->header, "Sec-WebSocket-Accept", got, sizeof got) != 28) return 0;
    return strcmp(got, expected) == 0;
}

/* Called repeatedly until it returns something other than 0. When the answer is refused or the
   receive fails, the record is not closed here; that is left to the caller. */
int knet_ws_handshake_step(KNetWsConn* c) {
    if (c && c->pending) {
        const int r = knet_ws_connect_step(c);
        if (r <= 0) return r;
    }
    if (!c || !c->connected) return -1;
    if (c->handshake_done) return 1;
    size_t room = 0;
    char* space = knet_http_response_space(&c->header, &room);
    if (!space || room == 0) return -1;
    int would_block = 0;
    const int n = knet_os_recv(c->socket, space, room, &would_block);
    if (n < 0 && would_block) return 0;
    if (n <= 0) return -1;
    if (knet_http_response_received(&c->header, (size_t)n) == KNET_HTTP_FAILED) return -1;
    /* The end of the header has not arrived yet, so the next call reads on. */
    if (!c->header.header_length) return 0;
    if (!answer_accepted(c)) return -1;
    c->handshake_done = 1;
    /* The server may send frames right behind its answer. With 200 bytes read and a 180-byte
       header, the last 20 move to the frame buffer, which is larger than the header buffer and so
       holds any remainder. */
    c->rx.len = c->header.length - c->header.header_length;
    memcpy(c->rx.buf, c->header_buf + c->header.header_length, c->rx.len);
    return 1;
}

/* Parses what is held: 0 open, -1 the connection must end. */
static int parse_held(KNetWsConn* c, KNetWsMessageFn fn, void* context) {
    const char* why = NULL;
    const int r = knet_ws_rx_parse(&c->rx, &c->tx, fn, context, &why);
    if (r == KNET_WS_RX_ERROR) {
        fprintf(stderr, "knet: lobby websocket protocol error (%s); closing the connection\n", why);
        return -1;
    }
    if (r == KNET_WS_RX_CLOSED) return -1;
    /* The handler may have closed the connection itself. */
    return knet_os_socket_valid(c->socket) && c->handshake_done ? 0 : -1;
}

int knet_ws_receive(KNetWsConn* c, KNetWsMessageFn fn, void* context) {
    if (!c || !c->handshake_done) return -1;
    /* Parsing comes before the first receive because the handshake may have left whole frames
       here, and the server may send nothing more for a while. */
    int ok = parse_held(c, fn, context) == 0;
    while (ok) {
        /* Still full after a parse means no frame could be completed. Receiving into zero room
           would also return 0 and look like the end of the stream. */
        if (c->rx.len == sizeof c->rx.buf) {
            ok = 0;
            break;
        }
        int would_block = 0;
        const int n = knet_os_recv(c->socket, c->rx.buf + c->rx.len, sizeof c->rx.buf - c->rx.len, &would_block);
        if (n < 0 && would_block) break;
        if (n <= 0) {
            ok = 0;
            break;
        }
        c->rx.len += (size_t)n;
        ok = parse_held(c, fn, context) == 0;
    }
    /* Pongs queued by the parse leave at once. */
    if (ok && knet_ws_tx_pending(&c->tx) > 0 && knet_ws_tx_flush(&c->tx, c->socket) < 0) ok = 0;
    /* Every failure meets here, including a handler that closed the connection itself; closing the
       cleared record again does no harm. */
    if (!ok) {
        knet_ws_close(c);
        return -1;
    }
    return 0;
}

int knet_ws_send_text(KNetWsConn* c, const char* text) {
    if (!c || !c->handshake_done) return -1;
    const int q = knet_ws_tx_queue_text(&c->tx, text, 1);
    if (q != 0) return q;
    /* A positive result means the text is queued, so sending it again would duplicate it. What is
       left goes out with the next send or the flush in knet_ws_receive. */
    return knet_ws_tx_flush(&c->tx, c->socket);
}
