/* Server frames: unmasked, 7- or 16-bit lengths; texts reassembled from
 * fragments; pings answered; everything else RFC 6455 forbids ends the
 * connection. */
#include <string.h>

#include "net/websocket/knet_websocket.h"

enum { kContinuation = 0, kText = 1, kBinary = 2, kClose = 8, kPing = 9, kPong = 10 };

static int refuse(const char** error, const char* why) {
    if (error) *error = why;
    return KNET_WS_RX_ERROR;
}

int knet_ws_rx_parse(KNetWsRx* rx, KNetWsTxBuffer* tx, KNetWsMessageFn fn, void* context, const char** error) {
    if (error) *error = NULL;
    if (!rx) return refuse(error, "no receive state");
    while (rx->len >= 2) {
        const uint8_t b0 = rx->buf[0], b1 = rx->buf[1];
        const int fin = (b0 & 0x80) != 0;
        const int opcode = b0 & 0x0F;
        if (b1 & 0x80) return refuse(error, "masked server frame");
        if (b0 & 0x70) return refuse(error, "reserved bits set");
        size_t length = b1 & 0x7F;
        size_t header = 2;
        if (length == 127) return refuse(error, "64-bit frame length");
        if (opcode != kContinuation && opcode != kText && opcode != kBinary && opcode != kClose &&
            opcode != kPing && opcode != kPong)
            return refuse(error, "unknown opcode");
        if (opcode >= kClose && !fin) return refuse(error, "fragmented control frame");
        if (opcode >= kClose && length > 125) return refuse(error, "control frame over 125 bytes");
        if (opcode == kContinuation && !rx->fragment_opcode) return refuse(error, "continuation without a message");
        if ((opcode == kText || opcode == kBinary) && rx->fragment_opcode)
            return refuse(error, "new message inside a fragmented one");
        if (length == 126) {
            if (rx->len < 4) break;
            length = ((size_t)rx->buf[2] << 8) | rx->buf[3];
            header = 4;
        }
        if (rx->len < header + length) break;
        const uint8_t* payload = rx->buf + header;
        int deliver = 0;
        if (opcode <= kBinary) {
            const int kind = opcode == kContinuation ? rx->fragment_opcode : opcode;
            if (kind == kText) {
                if (rx->message_len + length > KNET_WS_MAX_TEXT) return refuse(error, "text over 65,535 bytes");
                memcpy(rx->message + rx->message_len, payload, length);
                rx->message_len += length;
            }
            if (fin) {
                deliver = kind == kText;
                rx->fragment_opcode = 0;
            } else {
                rx->fragment_opcode = kind;
            }
        } else if (opcode == kPing) {
            /* Standard servers drop a client that never answers. */
            if (!tx || knet_ws_tx_queue_frame(tx, kPong, payload, length, 1) != 0)
                return refuse(error, "pong could not be queued");
        }
        /* Consumed before delivery: the handler may close the connection. */
        memmove(rx->buf, rx->buf + header + length, rx->len - header - length);
        rx->len -= header + length;
        if (opcode == kClose) return KNET_WS_RX_CLOSED;
        if (deliver) {
            const size_t n = rx->message_len;
            rx->message[n] = '\0';
            rx->message_len = 0;
            if (fn) fn(context, rx->message, n);
        }
    }
    return KNET_WS_RX_MORE;
}
