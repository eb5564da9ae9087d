/* The transfer's datagrams, little-endian, read within their length. */
#include <string.h>

#include "knet_ice_xfer.h"
#include "net/proto/knet_proto.h"

/* Reads and writes the three datagram types of the blob transfer, each starting with the seven
   magic bytes and a type byte. The parser checks lengths before it touches type-specific fields,
   and the writers use the same offsets, so a layout change must be made on both sides. */
static const char k_magic[7] = {'K', 'N', 'E', 'T', 'X', 'F', '1'};

int knet_ice_xfer_parse(const uint8_t* d, size_t n, KNetIceXferWire* w) {
    /* Nine bytes are the shortest valid message, a failure without a reason, so d[7] and d[8] are
       readable below. */
    if (!d || !w || n < 9 || memcmp(d, k_magic, 7) != 0) return 0;
    memset(w, 0, sizeof *w);
    w->type = d[7];
    if (w->type == KNET_ICE_XFER_DATA) {
        if (n < KNET_ICE_XFER_HEADER) return 0;
        w->chunk_length = knet_get16(d + 28);
        /* A full chunk of 1024 needs at least 1054 bytes; trailing bytes are tolerated. */
        if (w->chunk_length > KNET_ICE_XFER_CHUNK || n < (size_t)KNET_ICE_XFER_HEADER + w->chunk_length) return 0;
        w->blob_id = knet_get32(d + 8);
        w->total = knet_get64(d + 12);
        w->offset = knet_get64(d + 20);
        w->chunk = d + KNET_ICE_XFER_HEADER;
        return 1;
    }
    if (w->type == KNET_ICE_XFER_ACK) {
        if (n < 20) return 0;
        w->blob_id = knet_get32(d + 8);
        w->total = knet_get64(d + 12);
        return 1;
    }
    if (w->type == KNET_ICE_XFER_FAIL) {
        const size_t len = d[8];
        /* A reason that is too long or cut short leaves the text empty, but the datagram still
           counts as a failure. */
        if (len <= KNET_ICE_XFER_REASON_MAX && n >= 9 + len) {
            size_t k = 0;
            for (size_t i = 0; i < len && d[9 + i]; i++) w->reason[k++] = d[9 + i] < 0x20 || d[9 + i] == 0x7f ? '?' : (char)d[9 + i];
            w->reason[k] = '\0';
        }
        return 1;
    }
    return 0;
}

size_t knet_ice_xfer_write_data(uint8_t* out, uint32_t id, uint64_t total, uint64_t offset, const uint8_t* chunk,
                                uint16_t c) {
    memcpy(out, k_magic, 7);
    out[7] = KNET_ICE_XFER_DATA;
    knet_put32(out + 8, id);
    knet_put64(out + 12, total);
    knet_put64(out + 20, offset);
    knet_put16(out + 28, c);
    if (c) memcpy(out + KNET_ICE_XFER_HEADER, chunk, c);
    return KNET_ICE_XFER_HEADER + (size_t)c;
}

size_t knet_ice_xfer_write_ack(uint8_t* out, uint32_t id, uint64_t received) {
    memcpy(out, k_magic, 7);
    out[7] = KNET_ICE_XFER_ACK;
    knet_put32(out + 8, id);
    knet_put64(out + 12, received);
    return 20;
}

size_t knet_ice_xfer_write_fail(uint8_t* out, const char* reason) {
    /* The cap of 80 keeps the length within its single byte and the datagram within 89. */
    const size_t n = reason ? strnlen(reason, KNET_ICE_XFER_REASON_MAX) : 0;
    memcpy(out, k_magic, 7);
    out[7] = KNET_ICE_XFER_FAIL;
    out[8] = (uint8_t)n;
    if (n) memcpy(out + 9, reason, n);
    return 9 + n;
}
