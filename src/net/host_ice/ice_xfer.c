/* The blob transfer: its life, the receive side and the sending window. */
#include <stdlib.h>
#include <string.h>

#include "host_ice_internal.h"
#include "knet_ice_xfer.h"

/* Moves whole blobs both ways over one ICE agent, in chunks with cumulative acknowledgements and
   resends. knet_ice_xfer_pump drives it: once connected, it reads the waiting datagrams and then
   sends from the blob at the head of the queue. Blobs go one at a time and in order, so the
   receiver needs one buffer and takes only the chunk that starts where it stopped. Finished blobs
   wait for knet_ice_xfer_take_blob. A failure is final: the pump does nothing more and no blob can
   be queued. */
typedef struct XferSend {
    uint8_t* data;
    uint64_t length;
    uint32_t blob_id;
    /* Bytes below acked are confirmed, those from acked up to next are sent but open, and acked <=
       next holds throughout. */
    uint64_t acked;
    uint64_t next;
    uint64_t last_send_ms;
    int sent_empty; /* an empty blob's one chunk went out */
} XferSend;

struct KNetIceXfer {
    KNetIceAgent* agent;
    KNetIceEmitFn emit_fn;
    void* emit_ctx;
    uint64_t opened_at;
    int failed;
    char failure[96];
    uint32_t last_blob_id;
    XferSend send_queue[KNET_ICE_XFER_QUEUE];
    int queued;
    /* received counts the bytes present without a gap from the start, so it is also the one offset
       accepted next. */
    struct {
        uint8_t* data;
        uint64_t total;
        uint64_t received;
        uint32_t blob_id;
        int active;
    } recv;
    /* the last blob received whole: its late chunks (the final
     * acknowledgement was lost) are answered with its whole length */
    int have_last_done;
    uint32_t last_done_id;
    uint64_t last_done_total;
    /* Oldest first; the buffers belong to the transfer until they are taken or it closes. */
    struct {
        uint8_t* data;
        uint64_t length;
    } done[KNET_ICE_XFER_DONE];
    int done_count;
    /* Held against the total a peer announces, before any memory is allocated for it. */
    uint64_t limit;
};

static void bridge(const KNetIceSignal* s, void* context) {
    KNetIceXfer* x = context;
    if (x->emit_fn) x->emit_fn(s, x->emit_ctx);
}

int knet_ice_xfer_open_with(const KNetIceLib* lib, KNetIceXfer** out, const KNetIceConfig* config, KNetIceEmitFn emit,
                            void* context) {
    if (!out || !config) return -1;
    *out = NULL;
    KNetIceXfer* x = calloc(1, sizeof *x);
    if (!x) return -1;
    x->emit_fn = emit;
    x->emit_ctx = context;
    x->limit = KNET_ICE_XFER_DEFAULT_LIMIT;
    x->opened_at = knet_ice_now_ms();
    x->agent = knet_ice_agent_create_with(lib, config, bridge, x);
    if (!x->agent || knet_ice_agent_start_gathering(x->agent) != 0) {
        knet_ice_agent_destroy(x->agent);
        free(x);
        return -1;
    }
    *out = x;
    return 0;
}

int knet_ice_xfer_open(KNetIceXfer** out, const KNetIceConfig* config, KNetIceEmitFn emit, void* context) {
    return knet_ice_xfer_open_with(&knet_ice_nice_lib, out, config, emit, context);
}

/* Also frees blobs still queued, half received or finished but not taken. The agent goes before x
   because x is the context of its emitter. */
void knet_ice_xfer_close(KNetIceXfer** xfer) {
    if (!xfer || !*xfer) return;
    KNetIceXfer* x = *xfer;
    *xfer = NULL;
    knet_ice_agent_destroy(x->agent);
    for (int i = 0; i < x->queued; i++) free(x->send_queue[i].data);
    for (int i = 0; i < x->done_count; i++) free(x->done[i].data);
    free(x->recv.data);
    free(x);
}

void knet_ice_xfer_set_limit(KNetIceXfer* x, uint64_t max_total) {
    if (x) x->limit = max_total;
}

void knet_ice_xfer_push_signal(KNetIceXfer* x, const KNetIceSignal* s) {
    if (x) knet_ice_agent_push_signal(x->agent, s);
}

/* The first failure keeps its text. */
static void fail(KNetIceXfer* x, const char* reason) {
    if (x->failed) return;
    x->failed = 1;
    knet_ice_copy_text(x->failure, sizeof x->failure, reason && reason[0] ? reason : "transfer failed");
}

/* Sends the stored text, so after an earlier failure the peer gets that first reason and not this
   one. Failures raised inside the pump go through fail alone and send nothing. */
void knet_ice_xfer_fail(KNetIceXfer* x, const char* reason) {
    if (!x) return;
    fail(x, reason);
    uint8_t d[9 + KNET_ICE_XFER_REASON_MAX];
    const size_t n = knet_ice_xfer_write_fail(d, x->failure);
    knet_ice_agent_send(x->agent, d, n);
}

/* Takes over data in every case: a refusal frees it at once, otherwise it is freed when
   acknowledged whole or on close. It must come from malloc, and the caller must not use it again
   even after -1. */
int knet_ice_xfer_queue_blob(KNetIceXfer* x, void* data, uint64_t length) {
    if (!x || x->failed || (!data && length) || x->queued >= KNET_ICE_XFER_QUEUE) {
        free(data);
        return -1;
    }
    XferSend* e = &x->send_queue[x->queued++];
    memset(e, 0, sizeof *e);
    e->data = data;
    e->length = length;
    e->blob_id = ++x->last_blob_id;
    return 0;
}

static void send_ack(KNetIceXfer* x, uint32_t id, uint64_t received) {
    uint8_t d[20];
    knet_ice_xfer_write_ack(d, id, received);
    knet_ice_agent_send(x->agent, d, sizeof d);
}

static void on_ack(KNetIceXfer* x, const KNetIceXferWire* w) {
    /* In an acknowledgement w->total is the number of bytes the peer has from the blob's start. */
    if (x->queued == 0) return;
    XferSend* e = &x->send_queue[0];
    /* stale, or past what was ever sent: changes nothing */
    if (w->blob_id != e->blob_id || w->total < e->acked || w->total > e->length) return;
    /* An acknowledgement of 0 bytes passes the checks above for an empty blob, so it counts only
       once the chunk has gone out. */
    if (e->length == 0 && !e->sent_empty) return;
    e->acked = w->total;
    /* Keeps next from falling behind, so send_window does not send bytes already confirmed. */
    if (e->next < e->acked) e->next = e->acked;
    if (e->acked < e->length) return;
    free(e->data);
    /* Moves the next blob to the head, where send_window and on_ack look; for the last one this
       moves zero bytes. */
    memmove(&x->send_queue[0], &x->send_queue[1], (size_t)(x->queued - 1) * sizeof x->send_queue[0]);
    x->queued--;
}

static void complete(KNetIceXfer* x) {
    if (x->done_count < KNET_ICE_XFER_DONE) {
        x->done[x->done_count].data = x->recv.data;
        x->done[x->done_count].length = x->recv.total;
        x->done_count++;
    } else {
        free(x->recv.data);
    }
    x->have_last_done = 1;
    x->last_done_id = x->recv.blob_id;
    x->last_done_total = x->recv.total;
    /* The buffer has been handed on or freed, so the pointer must not stay for on_data or close to
       free again. */
    x->recv.data = NULL;
    x->recv.active = 0;
}

static void on_data(KNetIceXfer* x, const KNetIceXferWire* w) {
    /* The shift refuses totals of 2^63 and more, even if the limit was set that high. */
    if (w->total >> 63 || w->total > x->limit) {
        fail(x, "package too large");
        return;
    }
    if (x->recv.active) {
        /* One blob at a time: the sender starts the next only after this one
         * is acknowledged whole, so another id here is not honest traffic and
         * must not cost a fresh allocation each time. */
        if (w->blob_id != x->recv.blob_id || w->total != x->recv.total) return;
    } else if (x->have_last_done && w->blob_id == x->last_done_id && w->total == x->last_done_total) {
        send_ack(x, w->blob_id, w->total);
        return;
    } else {
        free(x->recv.data); /* null: nothing is in flight */
        memset(&x->recv, 0, sizeof x->recv);
        /* An empty blob gets one byte, because malloc(0) may return null and would look like lack
           of memory. */
        x->recv.data = malloc(w->total ? (size_t)w->total : 1);
        if (!x->recv.data) {
            fail(x, "out of memory");
            return;
        }
        x->recv.active = 1;
        x->recv.blob_id = w->blob_id;
        x->recv.total = w->total;
    }
    /* A chunk that repeats or leaves a gap is not stored but still answered: with 2400 bytes
       received, one at offset 3600 is dropped and the answer says 2400. The sender goes back to
       that point after its resend pause. */
    if (w->offset == x->recv.received) {
        /* Compares with the room left instead of adding, so the check cannot overflow; received
           never exceeds total. */
        if (w->chunk_length > x->recv.total - x->recv.received) {
            fail(x, "chunk overrun");
            return;
        }
        if (w->chunk_length) memcpy(x->recv.data + x->recv.received, w->chunk, w->chunk_length);
        x->recv.received += w->chunk_length;
    }
    send_ack(x, x->recv.blob_id, x->recv.received);
    /* An empty blob is complete on its first chunk, at 0 of 0. */
    if (x->recv.received == x->recv.total) complete(x);
}

static void receive(KNetIceXfer* x) {
    uint8_t buf[KNET_ICE_DATAGRAM_MAX];
    size_t n = 0;
    while (!x->failed && knet_ice_agent_recv(x->agent, buf, sizeof buf, &n) == 0) {
        KNetIceXferWire w;
        if (!knet_ice_xfer_parse(buf, n, &w)) continue;
        /* After this the loop ends, leaving later datagrams unread. */
        if (w.type == KNET_ICE_XFER_FAIL) fail(x, w.reason[0] ? w.reason : "peer failed");
        else if (w.type == KNET_ICE_XFER_ACK) on_ack(x, &w);
        else on_data(x, &w);
    }
}

static void send_window(KNetIceXfer* x, uint64_t now) {
    if (x->failed || x->queued == 0) return;
    XferSend* e = &x->send_queue[0];
    uint8_t d[KNET_ICE_XFER_HEADER + KNET_ICE_XFER_CHUNK];
    if (e->length == 0) {
        /* an empty blob is one empty chunk, resent until acknowledged */
        if (!e->sent_empty || now - e->last_send_ms >= KNET_ICE_XFER_RESEND_MS) {
            knet_ice_agent_send(x->agent, d, knet_ice_xfer_write_data(d, e->blob_id, 0, 0, NULL, 0));
            e->sent_empty = 1;
            e->last_send_ms = now;
        }
        return;
    }
    if (e->acked >= e->length) return;
    /* When nothing was sent for KNET_ICE_XFER_RESEND_MS and bytes are still open, sending starts
       again from the last confirmed byte. A blob not yet begun has next equal to acked, so its
       zero last_send_ms causes no step back. */
    if (e->next > e->acked + KNET_ICE_XFER_WINDOW ||
        (now - e->last_send_ms >= KNET_ICE_XFER_RESEND_MS && e->next > e->acked))
        e->next = e->acked;
    /* Once next reaches the end of the window, nothing more goes out until an acknowledgement
       moves acked or the resend pause ends. */
    while (e->next < e->length && e->next < e->acked + KNET_ICE_XFER_WINDOW) {
        const uint64_t left = e->length - e->next;
        /* The last chunk carries what is left. The cast needs KNET_ICE_XFER_CHUNK to fit in 16
           bits. */
        const uint16_t c = (uint16_t)(left < KNET_ICE_XFER_CHUNK ? left : KNET_ICE_XFER_CHUNK);
        /* The result is not looked at: a chunk that could not be sent counts as sent and comes
           back with the resend, like one lost on the way. */
        knet_ice_agent_send(x->agent, d, knet_ice_xfer_write_data(d, e->blob_id, e->length, e->next, e->data + e->next, c));
        e->last_send_ms = now;
        e->next += c;
    }
}

void knet_ice_xfer_pump(KNetIceXfer* x) {
    if (!x || !x->agent || x->failed) return;
    const uint64_t now = knet_ice_now_ms();
    knet_ice_agent_poll(x->agent);
    const int state = knet_ice_agent_state(x->agent);
    if (state == KNET_ICE_FAILED) {
        fail(x, "ICE failed");
        return;
    }
    if (state != KNET_ICE_CONNECTED && state != KNET_ICE_COMPLETED) {
        /* The time runs from opening, not from the last contact. */
        if (now >= x->opened_at && now - x->opened_at >= KNET_ICE_XFER_CONNECT_MS) fail(x, "ICE connect timed out");
        return;
    }
    /* Receiving comes first, so acknowledgements that just arrived open the window for this same
       pump. */
    receive(x);
    send_window(x, now);
}

/* on_ack removes a blob only when it is confirmed whole, so idle means all were delivered. A
   failed transfer keeps its queue, so a caller waiting for idle must check knet_ice_xfer_failed
   too. */
int knet_ice_xfer_send_idle(const KNetIceXfer* x) { return !x || x->queued == 0 ? 1 : 0; }

/* The caller owns the buffer from here and must free it. An empty blob comes with a length of 0
   and a pointer that is not null. */
int knet_ice_xfer_take_blob(KNetIceXfer* x, void** data, uint64_t* length) {
    if (!x || !data || !length || x->done_count == 0) return 0;
    *data = x->done[0].data;
    *length = x->done[0].length;
    memmove(&x->done[0], &x->done[1], (size_t)(x->done_count - 1) * sizeof x->done[0]);
    x->done_count--;
    return 1;
}

/* Receiving takes precedence over sending: 512 of 2048 bytes give 25. -2 means failed, and -1
   means nothing to report; a finished blob that waits with nothing else going on gives 0. */
int knet_ice_xfer_progress(const KNetIceXfer* x) {
    if (!x) return -1;
    if (x->failed) return -2;
    if (x->recv.active && x->recv.total > 0) return (int)(x->recv.received * 100 / x->recv.total);
    if (x->queued == 0) return x->done_count ? 0 : -1;
    const XferSend* e = &x->send_queue[0];
    return e->length ? (int)(e->acked * 100 / e->length) : 0;
}

int knet_ice_xfer_failed(const KNetIceXfer* x, char* out, size_t size) {
    if (!x || !x->failed) return 0;
    knet_ice_copy_text(out, size, x->failure);
    return 1;
}

int knet_ice_xfer_state(const KNetIceXfer* x) { return x && x->agent ? knet_ice_agent_state(x->agent) : 0; }

void knet_ice_xfer_path(KNetIceXfer* x, char* out, size_t size) {
    /* Starts empty so that a null transfer, or one without a selected path, reads as "unknown". */
    char kind[16] = "";
    if (x && x->agent) knet_ice_agent_selected_info(x->agent, kind, sizeof kind, NULL, 0, NULL, 0);
    knet_ice_copy_text(out, size, kind[0] ? kind : "unknown");
}
