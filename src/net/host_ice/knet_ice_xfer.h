/* The blob transfer: whole buffers over one agent as "KNETXF1" chunks of
 * up to 1,024 bytes, a 16 KiB window, cumulative acknowledgements and
 * go-back-N after 200 ms of silence. */
#ifndef TOVA_NET_HOST_ICE_KNET_ICE_XFER_H
#define TOVA_NET_HOST_ICE_KNET_ICE_XFER_H

#include <stddef.h>
#include <stdint.h>

#include "knet_ice.h"

#ifdef __cplusplus
extern "C" {
#endif

#define KNET_ICE_XFER_CHUNK 1024
#define KNET_ICE_XFER_WINDOW 16384
#define KNET_ICE_XFER_RESEND_MS 200
#define KNET_ICE_XFER_QUEUE 16
#define KNET_ICE_XFER_DONE 4
#define KNET_ICE_XFER_CONNECT_MS 25000
#define KNET_ICE_XFER_DEFAULT_LIMIT (256ull << 20)

typedef struct KNetIceXfer KNetIceXfer;

int knet_ice_xfer_open(KNetIceXfer** out, const KNetIceConfig* config, KNetIceEmitFn emit, void* context);
void knet_ice_xfer_close(KNetIceXfer** xfer);
void knet_ice_xfer_push_signal(KNetIceXfer* xfer, const KNetIceSignal* signal);
void knet_ice_xfer_pump(KNetIceXfer* xfer);
/* Takes the buffer (malloc'd) in every case: queued, or freed when refused. */
int knet_ice_xfer_queue_blob(KNetIceXfer* xfer, void* data, uint64_t length);
int knet_ice_xfer_send_idle(const KNetIceXfer* xfer);
int knet_ice_xfer_take_blob(KNetIceXfer* xfer, void** data, uint64_t* length);
int knet_ice_xfer_progress(const KNetIceXfer* xfer);
int knet_ice_xfer_failed(const KNetIceXfer* xfer, char* out, size_t size);
int knet_ice_xfer_state(const KNetIceXfer* xfer);
void knet_ice_xfer_path(KNetIceXfer* xfer, char* out, size_t size);
void knet_ice_xfer_fail(KNetIceXfer* xfer, const char* reason);
/* The largest blob taken from the peer; larger announced totals fail the
 * transfer with "package too large" before anything is allocated. */
void knet_ice_xfer_set_limit(KNetIceXfer* xfer, uint64_t max_total);

/* The wire: one datagram's fields, read within its length. */
enum { KNET_ICE_XFER_DATA = 1, KNET_ICE_XFER_ACK = 2, KNET_ICE_XFER_FAIL = 3 };
#define KNET_ICE_XFER_HEADER 30
#define KNET_ICE_XFER_REASON_MAX 80

typedef struct KNetIceXferWire {
    int type;
    uint32_t blob_id;
    uint64_t total;  /* data: the blob's length; ack: bytes received in order */
    uint64_t offset; /* data only */
    uint16_t chunk_length;
    const uint8_t* chunk; /* points into the datagram */
    char reason[KNET_ICE_XFER_REASON_MAX + 1]; /* failure; empty when absent */
} KNetIceXferWire;

/* 1 when the datagram is a well-formed transfer datagram, else 0. */
int knet_ice_xfer_parse(const uint8_t* data, size_t length, KNetIceXferWire* out);
/* The datagram's length in out (at least 30 + chunk bytes / 20 / 9 + 80). */
size_t knet_ice_xfer_write_data(uint8_t* out, uint32_t blob_id, uint64_t total, uint64_t offset, const uint8_t* chunk,
                                uint16_t chunk_length);
size_t knet_ice_xfer_write_ack(uint8_t* out, uint32_t blob_id, uint64_t received);
size_t knet_ice_xfer_write_fail(uint8_t* out, const char* reason);

#ifdef __cplusplus
}
#endif

#endif
