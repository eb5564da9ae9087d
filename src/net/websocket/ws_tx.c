/* The transmit buffer: frames encoded straight into one growing array,
 * sent frames dropped lazily when the next one is queued. */
#include <stdlib.h>
#include <string.h>

#include "net/websocket/knet_websocket.h"

int knet_ws_tx_queue_frame(KNetWsTxBuffer* tx, int opcode, const void* payload, size_t length, int masked) {
    if (!tx || (!payload && length) || length > KNET_WS_MAX_TEXT) return -1;
    const size_t cap = tx->cap_limit ? tx->cap_limit : KNET_WS_DEFAULT_CAP;
    if (tx->end - tx->sent + length + 8 > cap) return -2;
    if (tx->frame_done) {
        memmove(tx->data, tx->data + tx->frame_done, tx->end - tx->frame_done);
        tx->end -= tx->frame_done;
        tx->sent -= tx->frame_done;
        tx->frame_done = 0;
    }
    const size_t need = tx->end + length + 8;
    if (tx->capacity < need) {
        size_t grown = tx->capacity ? tx->capacity : (need <= 4096 ? 4096 : 8192);
        while (grown < need) grown *= 2;
        uint8_t* data = (uint8_t*)realloc(tx->data, grown);
        if (!data) return -3;
        tx->data = data;
        tx->capacity = grown;
    }
    const int n = knet_ws_frame(opcode, payload, length, masked, tx->data + tx->end, tx->capacity - tx->end);
    if (n < 0) return -1;
    tx->frames_queued++;
    tx->end += (size_t)n;
    if (tx->end - tx->sent > tx->peak_backlog) tx->peak_backlog = tx->end - tx->sent;
    return 0;
}

int knet_ws_tx_queue_text(KNetWsTxBuffer* tx, const char* text, int masked) {
    if (!tx || !text) return -1;
    return knet_ws_tx_queue_frame(tx, 1, text, strlen(text), masked);
}

/* The size of the frame starting at p, from its header. */
static size_t frame_size(const uint8_t* p) {
    const size_t code = p[1] & 0x7F;
    const size_t mask = (p[1] & 0x80) ? 4 : 0;
    if (code == 126) return 4 + mask + (((size_t)p[2] << 8) | p[3]);
    return 2 + mask + code;
}

int knet_ws_tx_flush(KNetWsTxBuffer* tx, knet_socket_t socket) {
    if (!tx) return -1;
    while (tx->sent < tx->end) {
        int would_block = 0;
        const int n = knet_os_send(socket, tx->data + tx->sent, tx->end - tx->sent, &would_block);
        if (n < 0 && would_block) {
            tx->would_blocks++;
            if (tx->sent != tx->frame_done) tx->mid_frame_stalls++;
            return (int)(tx->end - tx->sent);
        }
        if (n <= 0) return -1;
        tx->sent += (size_t)n;
        /* Headers are all held (up to end), so frames can be walked by them. */
        while (tx->frame_done < tx->sent) {
            const size_t size = frame_size(tx->data + tx->frame_done);
            if (tx->frame_done + size > tx->sent) break;
            tx->frame_done += size;
        }
    }
    tx->end = tx->sent = tx->frame_done = 0;
    return 0;
}

size_t knet_ws_tx_pending(const KNetWsTxBuffer* tx) { return tx ? tx->end - tx->sent : 0; }

void knet_ws_tx_free(KNetWsTxBuffer* tx) {
    if (!tx) return;
    const size_t cap_limit = tx->cap_limit;
    free(tx->data);
    memset(tx, 0, sizeof *tx);
    tx->cap_limit = cap_limit;
}

int knet_ws_write_text(knet_socket_t socket, const char* text, int masked) {
    if (!text) return -1;
    const size_t length = strlen(text);
    if (length > KNET_WS_MAX_TEXT) return -1;
    uint8_t local[2048];
    uint8_t* area = length + 8 > sizeof local ? (uint8_t*)malloc(length + 8) : local;
    if (!area) return -1;
    const int n = knet_ws_frame(1, text, length, masked, area, length + 8);
    int result = n < 0 ? -1 : 0;
    for (int at = 0; result == 0 && at < n;) {
        const int sent = knet_os_send(socket, area + at, (size_t)(n - at), NULL);
        if (sent <= 0)
            result = -1;
        else
            at += sent;
    }
    if (area != local) free(area);
    return result;
}
