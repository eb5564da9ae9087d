/* The lobby's WebSocket client (RFC 6455 over plain TCP, "ws://" only):
 * the URL split, the opening handshake, client text frames with a transmit
 * buffer and its back-pressure counters, and the server frames parsed into
 * whole text messages. One thread: the lobby client's. */
#ifndef TOVA_NET_KNET_WEBSOCKET_H
#define TOVA_NET_KNET_WEBSOCKET_H

#include <stddef.h>
#include <stdint.h>

#include "net/http/knet_http_response.h"
#include "platform/knet_os.h"

#ifdef __cplusplus
extern "C" {
#endif

#define KNET_WS_DEFAULT_PORT 8765
/* The largest text either side carries (a 16-bit length). */
#define KNET_WS_MAX_TEXT 65535
#define KNET_WS_DEFAULT_CAP 262144
/* A whole server frame: the 4-byte header and the largest payload. */
#define KNET_WS_RX_BYTES (4 + KNET_WS_MAX_TEXT)
#define KNET_WS_HEADER_BYTES 4096

typedef struct KNetWsTxBuffer {
    uint8_t* data;
    size_t end;        /* bytes of encoded frames held */
    size_t sent;       /* bytes handed to the socket */
    size_t frame_done; /* end of the last frame sent whole */
    size_t capacity;
    size_t cap_limit; /* cap on unsent bytes; 0 means KNET_WS_DEFAULT_CAP */
    uint64_t frames_queued;
    uint64_t would_blocks;
    uint64_t mid_frame_stalls;
    size_t peak_backlog;
} KNetWsTxBuffer;

/* Server bytes not yet consumed, and the text message being reassembled
 * from fragments. Fixed arrays: receiving allocates nothing. */
typedef struct KNetWsRx {
    uint8_t buf[KNET_WS_RX_BYTES];
    size_t len;
    char message[KNET_WS_MAX_TEXT + 1];
    size_t message_len;
    int fragment_opcode; /* 1 or 2 while a fragmented message is open, else 0 */
} KNetWsRx;

/* A whole text message, NUL-terminated (length without the NUL). */
typedef void (*KNetWsMessageFn)(void* context, const char* text, size_t length);

/* Encodes text as one final text frame; its length, or -1 (missing text or
 * area, text over 65,535 bytes, area too small). */
int knet_ws_frame_text(const char* text, int masked, uint8_t* out, size_t capacity);
/* The same for any opcode and payload (control frames: at most 125 bytes). */
int knet_ws_frame(int opcode, const void* payload, size_t length, int masked, uint8_t* out, size_t capacity);

/* 0; -1 missing or too long; -2 the backlog would pass the cap (the buffer
 * unchanged); -3 the array cannot grow. */
int knet_ws_tx_queue_text(KNetWsTxBuffer* tx, const char* text, int masked);
int knet_ws_tx_queue_frame(KNetWsTxBuffer* tx, int opcode, const void* payload, size_t length, int masked);
/* 0 all sent (the buffer emptied); the unsent count on would-block; -1 on
 * another error or a send that took nothing. */
int knet_ws_tx_flush(KNetWsTxBuffer* tx, knet_socket_t socket);
size_t knet_ws_tx_pending(const KNetWsTxBuffer* tx);
/* Frees the array and zeroes everything but cap_limit. */
void knet_ws_tx_free(KNetWsTxBuffer* tx);
/* Encodes one frame and sends it whole on a blocking socket: 0 or -1. */
int knet_ws_write_text(knet_socket_t socket, const char* text, int masked);

/* The Sec-WebSocket-Accept value of key (28 characters and a NUL in out, at
 * least 29 bytes): 0, or -1 for a missing argument or an empty or too long
 * key. */
int knet_ws_accept_key(const char* key, char* out, size_t out_size);

/* Splits a lobby URL: "ws://" dropped, "wss://" refused (-1), host and port
 * before the first "/", split at the last ":" unless a "]" is there (port
 * 8765 when none), the path from the "/" on ("/" when none). 0 on success. */
int knet_ws_parse_url(const char* url, char* host, size_t host_size, int* port, char* path, size_t path_size);

enum {
    KNET_WS_RX_MORE = 0,    /* every whole frame handled; waiting for bytes */
    KNET_WS_RX_CLOSED = 1,  /* the server sent a close frame */
    KNET_WS_RX_ERROR = -1   /* a protocol error: close the connection */
};
/* Handles every whole frame held: texts (fragments joined) to fn, pings
 * answered with a masked pong queued in tx, pongs and binary messages
 * dropped. A protocol error gives KNET_WS_RX_ERROR and its reason. */
int knet_ws_rx_parse(KNetWsRx* rx, KNetWsTxBuffer* tx, KNetWsMessageFn fn, void* context, const char** error);

/* One connection: the lobby client keeps it in its state record. */
typedef struct KNetWsConn {
    knet_socket_t socket;
    int connected;
    int handshake_done;
    /* A connect under way: the name lookup, then the TCP connect to each
     * address in turn. */
    int pending;
    KNetResolveJob* lookup;
    KNetStreamAddress addrs[8];
    int addr_count, addr_next;
    char host[128];
    int port;
    char path[128];
    char url[256];
    char handshake_key[25];
    char header_buf[KNET_WS_HEADER_BYTES];
    KNetHttpResponse header;
    KNetWsRx rx;
    KNetWsTxBuffer tx;
} KNetWsConn;

/* Clears a record that was never connected (socket -1, all else zero). */
void knet_ws_init(KNetWsConn* c);
/* Closes any earlier connection, then connects to url and sends the upgrade
 * request; the socket is then non-blocking. 0; -1 "wss://" or a bad URL;
 * -2 host not resolved; -3 no address connects (or none resolved); -4 the
 * request could not be sent. */
int knet_ws_connect(KNetWsConn* c, const char* url);
/* The same without waiting: the name lookup and the TCP connect run while
 * the caller polls, and the upgrade request goes out once connected. 0 (the
 * connect is under way, `pending` set), or -1 for "wss://", a bad URL or a
 * lookup that could not start. */
int knet_ws_connect_start(KNetWsConn* c, const char* url);
/* Moves a connect under way on: 0 still under way, 1 connected with the
 * request sent, -1 failed (every address refused or the name unknown). */
int knet_ws_connect_step(KNetWsConn* c);
/* One receive of the handshake answer: 0 waiting, 1 accepted (frame bytes
 * that came with it are held for knet_ws_receive), -1 refused or failed. A
 * connect under way is moved on first. */
int knet_ws_handshake_step(KNetWsConn* c);
/* Parses what is held, then receives until the socket would block: 0 open,
 * -1 the connection ended (close frame, error, end of stream, protocol
 * error with one log line). */
int knet_ws_receive(KNetWsConn* c, KNetWsMessageFn fn, void* context);
/* Queues text masked and flushes: 0 all sent, a positive count waiting, or
 * the queue's or flush's negative code. */
int knet_ws_send_text(KNetWsConn* c, const char* text);
/* Closes the socket (no close frame), frees the buffer, clears the record. */
void knet_ws_close(KNetWsConn* c);

#ifdef __cplusplus
}
#endif

#endif
