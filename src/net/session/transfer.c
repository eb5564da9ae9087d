/*
 * Carries large state blobs between seats in small datagrams that may be lost or reordered. The
 * sender announces a blob with a tag, size and checksum, then streams chunks inside a window that
 * starts at the lowest offset acknowledged by its receivers. Each receiver gathers chunks in a
 * buffer of the announced size, acknowledges the gapless prefix and checks the checksum once
 * everything is there. Resends happen in knet_sess_drive_sender, so it has to be called repeatedly
 * while a transfer runs. A completed blob stays in the session until the caller takes it and then
 * finishes it, which frees the buffer.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "net/session/session_internal.h"

/* Rounds up, so KNET_CHUNK_MAX + 1 bytes make two chunks. The sum cannot overflow because sizes
   are capped at KNET_STATE_MAX. */
static uint32_t chunk_count(uint32_t size) { return (size + KNET_CHUNK_MAX - 1) / KNET_CHUNK_MAX; }

/* A completed transfer still counts until it is released, and that blocks a new
   knet_session_state_begin. */
bool knet_sess_xfer_active(const KNetSession* s) {
    if (s->out.active) return true;
    for (int i = 0; i < KNET_SEATS; ++i) {
        if (s->in[i].active) return true;
    }
    return false;
}

bool knet_sess_xfer_all_complete(const KNetSession* s) {
    if (s->out.active && !s->out.complete) return false;
    for (int i = 0; i < KNET_SEATS; ++i) {
        if (s->in[i].active && !s->in[i].complete) return false;
    }
    return true;
}

/* Recomputes the flag rather than clearing it, since another transfer or a probe may still need it
   when one transfer ends. */
void knet_sess_update_busy(KNetSession* s) {
    s->busy = knet_sess_xfer_active(s) || knet_sess_probe_keeps_busy(s);
}

/* Ends the life of any pointer to this buffer handed out by the take functions. Clearing the
   struct leaves a null buffer, so a second release does nothing. The busy flag is left to the
   caller. */
static void release_out(KNetSession* s) {
    free(s->out.buffer);
    memset(&s->out, 0, sizeof s->out);
    if (s->taken == 8) s->taken = -1;
}

static void release_in(KNetSession* s, int seat) {
    XferIn* in = &s->in[seat];
    /* Has to run before the memset wipes complete. If the last acknowledgement was lost, the
       sender keeps resending, and this mark is what lets on_begin and on_chunk answer with the
       full size. */
    if (in->active && in->complete) s->last_in[seat].finished = 1;
    free(in->buffer);
    memset(in, 0, sizeof *in);
    if (s->taken == seat) s->taken = -1;
}

void knet_sess_xfer_free(KNetSession* s) {
    release_out(s);
    for (int i = 0; i < KNET_SEATS; ++i) release_in(s, i);
}

static bool from_fixed_peer(const KNetSession* s, int sender) {
    return s->fixed_peer < 0 || s->fixed_peer == sender;
}

/* The count is cumulative, so a lost acknowledgement is made good by the next one. A count of 0
   answers a new begin or reports a failed checksum. */
static void send_ack(KNetSession* s, uint32_t tag, uint32_t count) {
    uint8_t b[32];
    int n = knet_proto_encode_state_ack(b, sizeof b, s->cfg.session_word, s->cfg.match_word, s->wire_slot, tag,
                                        count);
    knet_sess_send(s, b, n);
}

static void send_begin(KNetSession* s, uint64_t now) {
    uint8_t b[32];
    int n = knet_proto_encode_state_begin(b, sizeof b, s->cfg.session_word, s->cfg.match_word, s->wire_slot,
                                          s->out.kind, s->out.detail, s->out.tag, s->out.size, s->out.checksum);
    knet_sess_send(s, b, n);
    s->out.last_begin = now ? now : 1;
}

static uint32_t clamp_u32(uint32_t v, uint32_t low, uint32_t high) { return v < low ? low : v > high ? high : v; }

/* Over ICE the window shrinks on a loss, grows as acknowledgements come,
 * and what it reached carries to the next transfer. */
static void ice_window_loss(KNetSession* s) {
    XferOut* o = &s->out;
    /* Each loss adds 20 ms up to 180 and halves the other two. A half below the threshold drops
       straight to the floor: 32768 becomes 16384, and the next loss gives 8192. Chunks go 16, 8, 4
       in the same way. */
    o->timeout_ms = o->timeout_ms + 20 > 180 ? 180 : o->timeout_ms + 20;
    o->window_bytes = o->window_bytes / 2 < 16384 ? 8192 : o->window_bytes / 2;
    o->chunks_per_pass = o->chunks_per_pass / 2 < 8 ? 4 : o->chunks_per_pass / 2;
    s->learned_bytes = o->window_bytes;
    s->learned_chunks = o->chunks_per_pass;
}

/* One step per advance of the slowest receiver: 8 KiB and two chunks more, 5 ms less, for example
   80 to 75 ms. The timeout is tested before subtracting and settles at 40. */
static void ice_window_grow(XferOut* o) {
    o->window_bytes = o->window_bytes + 8192 > 262144 ? 262144 : o->window_bytes + 8192;
    o->chunks_per_pass = o->chunks_per_pass + 2 > 64 ? 64 : o->chunks_per_pass + 2;
    o->timeout_ms = o->timeout_ms < 45 ? 40 : o->timeout_ms - 5;
}

static void complete_out(KNetSession* s) {
    XferOut* o = &s->out;
    o->complete = 1;
    if (!knet_sess_over_ice(s)) return;
    /* Success can raise the learned values but not lower them; lowering is left to
       ice_window_loss. */
    if (o->window_bytes > s->learned_bytes) s->learned_bytes = o->window_bytes;
    if (o->chunks_per_pass > s->learned_chunks) s->learned_chunks = o->chunks_per_pass;
}

/* The slowest receiver's count: with 5000 and 1200 acknowledged it is 1200. With no receivers left
   it returns the full size, which callers treat as complete. */
static uint32_t out_low(const KNetSession* s) {
    uint32_t low = s->out.size;
    for (int i = 0; i < KNET_SEATS; ++i) {
        if ((s->out.receivers >> i) & 1u && s->out.acked[i] < low) low = s->out.acked[i];
    }
    return low;
}

int knet_session_state_begin(KNetSession* s, uint8_t kind, uint8_t detail, const void* data, uint32_t size) {
    if (!s || !data || size == 0 || size > KNET_STATE_MAX || s->state != ST_RUNNING) return -1;
    if (knet_sess_xfer_active(s) || s->observer) return -1;
    /* Kind 5 travels towards the host and the other kinds away from it; on_begin applies the same
       split on the receiving side. */
    if (s->host ? kind == 5 : kind != 5) return -1;
    if (kind > 4 && kind != 5 && kind != 6) return -1;
    uint32_t receivers = knet_sess_default_receivers(s, kind);
    if (!receivers) return -1;
    /* Starting a transfer drops the current probe. This happens before the allocation, so the
       failure path has to recompute the busy flag. */
    memset(&s->probe, 0, sizeof s->probe);
    release_out(s);
    uint8_t* copy = (uint8_t*)malloc(size);
    if (!copy) {
        knet_sess_update_busy(s);
        return -1;
    }
    /* The session keeps its own copy because resends read it long after this call has returned. */
    memcpy(copy, data, size);
    uint64_t now = knet_sess_now(s);
    XferOut* o = &s->out;
    o->active = 1;
    o->kind = kind;
    o->detail = detail;
    o->receivers = receivers;
    if (++s->xfer_counter == 0) s->xfer_counter = 1;
    /* The host uses the bare counter. Other seats set bit 30, put seat - 1 above bit 24 and keep
       24 counter bits: seat 3 with counter 5 gives 0x42000005. tag_older relies on this layout. */
    o->tag = s->host ? s->xfer_counter
                     : (1u << 30) | ((uint32_t)(s->cfg.local_seat - 1) << 24) | (s->xfer_counter & 0xFFFFFFu);
    o->size = size;
    o->buffer = copy;
    o->checksum = knet_proto_checksum(copy, size);
    o->start_time = now;
    if (knet_sess_over_ice(s)) {
        /* over ICE the window starts from what the last transfer learned */
        o->window_bytes = clamp_u32(s->learned_bytes, 32768, 262144);
        o->chunks_per_pass = clamp_u32(s->learned_chunks, 16, 64);
        o->timeout_ms = 80;
    } else {
        o->window_bytes = 262144;
        o->chunks_per_pass = 128;
        o->timeout_ms = 40;
    }
    s->busy = 1;
    /* Chunks follow in the same call without waiting for a reply. Those that overtake the begin
       are ignored by the receiver and sent again after the timeout. */
    send_begin(s, now);
    knet_sess_drive_sender(s);
    return 0;
}

static void progress_line(KNetSession* s, uint32_t low, uint64_t now) {
    XferOut* o = &s->out;
    /* Logs when the lowest count has changed or half a second has passed. */
    if (low == o->last_logged_ack && now - o->last_log < 500) return;
    /* At least 1, because the rate below divides by it. 102400 bytes in 500 ms print as 200 KiB/s;
       the product is taken in 64 bits since 8388608 * 1000 does not fit in 32. */
    uint64_t elapsed = now > o->start_time ? now - o->start_time : 1;
    int receivers = 0, done = 0;
    for (int i = 0; i < KNET_SEATS; ++i) {
        if ((o->receivers >> i) & 1u) {
            receivers++;
            if (o->acked[i] >= o->size) done++;
        }
    }
    char extra[64] = "";
    if (receivers > 1) snprintf(extra, sizeof extra, " rcv_done=%d/%d mask=0x%02x", done, receivers, o->receivers);
    fprintf(stderr, "knet_state: xfer_id=%u op=%u %u/%u acked (%u KiB/s) cwnd=%u chunks=%u to=%ums%s%s\n", o->tag,
            o->kind, low, o->size, (unsigned)((uint64_t)low * 1000u / elapsed / 1024u), o->window_bytes,
            o->chunks_per_pass, o->timeout_ms, knet_sess_over_ice(s) ? " (ice)" : "", extra);
    o->last_logged_ack = low;
    o->last_log = now;
}

/* Runs one pass: repeat the begin if needed, check for completion, rewind for stalled seats, then
   send what the window allows. Completion comes before the timeouts so that a finished transfer is
   not resent. */
void knet_sess_drive_sender(KNetSession* s) {
    XferOut* o = &s->out;
    if (!o->active || o->complete || !o->buffer) return;
    uint64_t now = knet_sess_now(s);
    const bool ice = knet_sess_over_ice(s);
    for (int i = 0; i < KNET_SEATS; ++i) {
        /* One seat with nothing acknowledged is enough to repeat the begin, and one message serves
           all, hence the break. Seats that already know the tag just answer with their current
           count. */
        if ((o->receivers >> i) & 1u && o->acked[i] == 0) {
            if (now - o->last_begin >= (ice ? 80u : 40u)) send_begin(s, now);
            break;
        }
    }
    uint32_t low = out_low(s);
    if (low >= o->size) {
        complete_out(s);
        return;
    }
    bool lost = false;
    for (int i = 0; i < KNET_SEATS; ++i) {
        if (!((o->receivers >> i) & 1u) || o->acked[i] >= o->size) continue;
        uint64_t since = o->progress_time[i] ? o->progress_time[i] : o->start_time;
        if (now - since < o->timeout_ms) continue;
        /* Restarts the seat's timer even without a rewind, so the same stall is not counted again
           on the next pass. */
        o->progress_time[i] = now;
        /* Rewinds only if bytes past the seat's count were already sent. With several stalled
           seats the position ends at the lowest of them, and the window still shrinks once per
           pass. */
        if (o->acked[i] < o->send_offset) {
            o->send_offset = o->acked[i];
            lost = true;
        }
    }
    if (lost && ice) ice_window_loss(s);
    /* Acknowledgements may have overtaken a rewound position; skip what every receiver already
       has. */
    if (o->send_offset < low) o->send_offset = low;
    uint32_t limit = low + o->window_bytes < o->size ? low + o->window_bytes : o->size;
    uint8_t b[KNET_MAX_DATAGRAM];
    /* The chunk budget limits the burst of one pass even when the window is wide open. Positions
       must stay on chunk boundaries, which holds because receivers acknowledge whole chunks or the
       full size; on_chunk drops unaligned ones. */
    for (uint32_t sent = 0; o->send_offset < limit && sent < o->chunks_per_pass; ++sent) {
        uint32_t len = o->size - o->send_offset < KNET_CHUNK_MAX ? o->size - o->send_offset : KNET_CHUNK_MAX;
        int n = knet_proto_encode_state_chunk(b, sizeof b, s->cfg.session_word, s->cfg.match_word, s->wire_slot,
                                              o->tag, o->send_offset, o->buffer + o->send_offset, (int)len);
        knet_sess_send(s, b, n);
        o->send_offset += len;
    }
    progress_line(s, low, now);
}

static void on_ack(KNetSession* s, const KNetMsg* m) {
    XferOut* o = &s->out;
    int seat = m->slot;
    /* The tag check discards late acknowledgements of an earlier transfer. */
    if (!o->active || o->tag != m->tag || seat >= KNET_SEATS || !((o->receivers >> seat) & 1u)) return;
    uint32_t count = m->received < o->size ? m->received : o->size;
    if (count == 0 && o->acked[seat] > 0 && o->acked[seat] < o->size) {
        /* The receiver threw away a blob whose checksum failed: start it over. */
        o->acked[seat] = 0;
        o->send_offset = 0;
        o->progress_time[seat] = knet_sess_now(s);
    } else if (count > o->acked[seat]) {
        /* Measured before the update, so the window grows only when the slowest receiver moves.
           With counts 3000 and 8000, raising the second to 9000 changes nothing. */
        const uint32_t low = out_low(s);
        o->acked[seat] = count;
        o->progress_time[seat] = knet_sess_now(s);
        if (knet_sess_over_ice(s) && out_low(s) > low) ice_window_grow(o);
    }
    if (out_low(s) >= o->size) complete_out(s);
}

/* Compares counters that wrap: a difference in the upper half of the range means older. If both
   tags have bit 30 the range is 24 bits, which also masks off the seat. Counter 4 after 5 gives
   0xFFFFFF, older; 5 after 0xFFFFFE gives 7, newer. Equal counters are not older. */
static bool tag_older(uint32_t tag, uint32_t last) {
    uint32_t range = ((tag & last) >> 30) & 1u ? (1u << 24) : (1u << 30);
    return ((tag - last) & (range - 1u)) >= range / 2u;
}

static void on_begin(KNetSession* s, const KNetMsg* m) {
    int seat = m->slot;
    if (seat == s->wire_slot || seat >= KNET_SEATS) return;
    if (m->xfer_kind == 5 ? !s->host : s->host) return;
    /* The size limit also keeps chunk indexes inside the fixed bitmap. */
    if (m->size < 1 || m->size > KNET_STATE_MAX || m->tag == 0) return;
    LastXfer* last = &s->last_in[seat];
    /* A begin is repeated until the sender sees progress, so a known one is answered with the
       current count and must not restart the transfer. The same tag with a different description
       falls through and replaces the old transfer. */
    if (last->valid && last->tag == m->tag) {
        if (last->size == m->size && last->checksum == m->checksum && last->kind == m->xfer_kind &&
            last->detail == m->detail) {
            if (last->finished) send_ack(s, m->tag, m->size);
            else if (s->in[seat].active && s->in[seat].tag == m->tag) send_ack(s, m->tag, s->in[seat].received);
            return;
        }
    } else if (last->valid && tag_older(m->tag, last->tag)) {
        return;
    }
    /* Off the host any accepted begin ends the probe. The host keeps it unless this seat is its
       sole target, since other seats may still answer. */
    if (!s->host || (s->probe.active && s->probe.targets == (1u << seat))) memset(&s->probe, 0, sizeof s->probe);
    /* An incoming blob displaces an outgoing one meant for this seat alone; one with more
       receivers goes on. */
    if (s->out.active && s->out.receivers == (1u << seat)) release_out(s);
    /* Cleared by hand because release_in would mark a completed predecessor as finished in
       last_in. */
    free(s->in[seat].buffer);
    memset(&s->in[seat], 0, sizeof s->in[seat]);
    if (s->taken == seat) s->taken = -1;
    uint8_t* buf = (uint8_t*)calloc(1, m->size);
    if (!buf) {
        knet_sess_update_busy(s);
        return;
    }
    uint64_t now = knet_sess_now(s);
    XferIn* in = &s->in[seat];
    in->active = 1;
    in->kind = m->xfer_kind;
    in->detail = m->detail;
    in->tag = m->tag;
    in->size = m->size;
    in->checksum = m->checksum;
    in->buffer = buf;
    in->start_time = now;
    /* Recorded after the allocation has succeeded. Had it been stored earlier, a repeat of this
       begin after a failed allocation would be taken for a duplicate and ignored. */
    last->valid = 1;
    last->tag = m->tag;
    last->size = m->size;
    last->checksum = m->checksum;
    last->kind = m->xfer_kind;
    last->detail = m->detail;
    last->finished = 0;
    s->busy = 1;
    send_ack(s, m->tag, 0);
    in->last_ack = now ? now : 1;
}

static void on_chunk(KNetSession* s, const KNetMsg* m) {
    int seat = m->slot;
    if (seat >= KNET_SEATS || seat == s->wire_slot) return;
    XferIn* in = &s->in[seat];
    uint64_t now = knet_sess_now(s);
    if (!in->active || in->tag != m->tag) {
        LastXfer* last = &s->last_in[seat];
        /* The blob is already released but the sender is still sending, so its last
           acknowledgement was probably lost. Repeat it, at most once per 20 ms. */
        if (last->valid && last->tag == m->tag && last->finished && now - last->last_full_ack >= 20) {
            send_ack(s, m->tag, last->size);
            last->last_full_ack = now ? now : 1;
        }
        return;
    }
    /* Only whole, aligned chunks: anything else could mark a chunk that never arrived. */
    if (m->offset % KNET_CHUNK_MAX != 0 || m->offset >= in->size) return;
    /* Every chunk is full except the last: KNET_CHUNK_MAX + 10 bytes need a full chunk and one of
       10. */
    uint32_t expect = in->size - m->offset < KNET_CHUNK_MAX ? in->size - m->offset : KNET_CHUNK_MAX;
    if (m->chunk_length != expect) return;
    memcpy(in->buffer + m->offset, m->chunk, m->chunk_length);
    uint32_t idx = m->offset / KNET_CHUNK_MAX;
    /* Chunk 10 is bit 2 of byte 1. Setting it twice for a duplicate does no harm. */
    in->bitmap[idx / 8] |= (uint8_t)(1u << (idx % 8));
    uint32_t total = chunk_count(in->size);
    /* Extends the prefix over chunks that came early. With 0 and 2 present, the arrival of 1 moves
       received past all three. */
    for (uint32_t i = in->received / KNET_CHUNK_MAX; i < total && (in->bitmap[i / 8] >> (i % 8)) & 1u; ++i) {
        uint32_t end = (i + 1) * KNET_CHUNK_MAX;
        in->received = end < in->size ? end : in->size;
    }
    bool all = in->received == in->size;
    if (all && !in->complete) {
        if (knet_proto_checksum(in->buffer, in->size) == in->checksum) {
            in->complete = 1;
        } else {
            /* Forget every chunk so the resent ones are taken again. */
            in->received = 0;
            memset(in->bitmap, 0, sizeof in->bitmap);
        }
        /* Sent at once, either the full size or, after a bad checksum, 0, which makes on_ack start
           the seat over. */
        send_ack(s, in->tag, in->received);
        in->last_ack = now ? now : 1;
        return;
    }
    /* While data streams in, acknowledgements are spaced more than 3 ms apart. Chunks of a
       completed blob are answered each time so the sender learns it can stop. */
    if (all || now - in->last_ack > 3) {
        send_ack(s, in->tag, in->received);
        in->last_ack = now ? now : 1;
    }
}

void knet_sess_on_state_msg(KNetSession* s, const KNetMsg* m) {
    if (!from_fixed_peer(s, m->slot)) return;
    switch (m->type) {
    case KNET_MSG_STATE_BEGIN: on_begin(s, m); break;
    case KNET_MSG_STATE_CHUNK: on_chunk(s, m); break;
    case KNET_MSG_STATE_ACK: on_ack(s, m); break;
    default: break;
    }
}

uint32_t knet_session_state_pending_receivers(const KNetSession* s) {
    if (!s || !s->out.active) return 0;
    uint32_t mask = 0;
    for (int i = 0; i < KNET_SEATS; ++i) {
        if ((s->out.receivers >> i) & 1u && s->out.acked[i] < s->out.size) mask |= 1u << i;
    }
    return mask;
}

/* Returns 0 and leaves both outputs untouched when the seat is not a receiver of the active
   transfer. */
int knet_session_state_progress(const KNetSession* s, int seat, uint32_t* acked, uint32_t* size) {
    if (!s || !s->out.active || seat < 0 || seat >= KNET_SEATS || !((s->out.receivers >> seat) & 1u)) return 0;
    if (acked) *acked = s->out.acked[seat];
    if (size) *size = s->out.size;
    return 1;
}

int knet_session_state_drop_peer(KNetSession* s, int seat) {
    if (!s || seat < 0 || seat >= KNET_SEATS) return 0;
    int changed = 0;
    uint32_t bit = 1u << seat;
    if (s->out.active && (s->out.receivers & bit)) {
        s->out.receivers &= ~bit;
        changed = 1;
        /* The seat that left may have been the one holding the transfer back, or the last receiver
           of all; either way the rest is now complete. */
        if (out_low(s) >= s->out.size) s->out.complete = 1;
    }
    if (s->probe.active && s->probe.host_side && (s->probe.targets & bit)) {
        s->probe.targets &= ~bit;
        s->probe.answered &= ~bit;
        s->probe.accepting &= ~bit;
        changed = 1;
    }
    return changed;
}

/* Offers the outgoing blob first, then the lowest seat with a completed one. The buffer is lent:
   it stays owned by the session and dies when the transfer is released or replaced. Nothing is
   consumed, so calling again before finishing returns a completed blob again. */
int knet_session_state_take_ready_from(KNetSession* s, int* sender, uint8_t* kind, uint8_t* detail,
                                       const uint8_t** buffer, uint32_t* size) {
    if (!s) return 0;
    const uint8_t* buf = NULL;
    int from = -1;
    if (s->out.active && s->out.complete) {
        /* Remembers the choice for knet_session_state_finish; 8 lies just past the seat numbers. */
        s->taken = 8;
        from = s->cfg.local_seat;
        buf = s->out.buffer;
        if (kind) *kind = s->out.kind;
        if (detail) *detail = s->out.detail;
        if (size) *size = s->out.size;
    } else {
        for (int i = 0; i < KNET_SEATS && from < 0; ++i) {
            if (!s->in[i].active || !s->in[i].complete) continue;
            s->taken = i;
            from = i;
            buf = s->in[i].buffer;
            if (kind) *kind = s->in[i].kind;
            if (detail) *detail = s->in[i].detail;
            if (size) *size = s->in[i].size;
        }
    }
    if (from < 0) return 0;
    if (sender) *sender = from;
    if (buffer) *buffer = buf;
    return 1;
}

int knet_session_state_take_ready(KNetSession* s, uint8_t* kind, uint8_t* detail, const uint8_t** buffer,
                                  uint32_t* size) {
    return knet_session_state_take_ready_from(s, NULL, kind, detail, buffer, size);
}

void knet_session_state_finish_from(KNetSession* s, int seat, int reset) {
    if (!s) return;
    if (seat == -1) {
        knet_sess_xfer_free(s);
    } else if (seat == s->cfg.local_seat && !s->observer) {
        release_out(s);
    } else if (seat >= 0 && seat < KNET_SEATS) {
        release_in(s, seat);
    }
    if (reset) knet_session_hard_resync(s);
    knet_sess_update_busy(s);
}

/* Finishes what was last taken, otherwise the first completed transfer in the order the take
   functions use. If there is neither, seat stays -1 and every transfer is released, including
   unfinished ones. */
void knet_session_state_finish(KNetSession* s, int reset) {
    if (!s) return;
    int seat = -1;
    if (s->taken == 8) seat = s->cfg.local_seat;
    else if (s->taken >= 0) seat = s->taken;
    else if (s->out.active && s->out.complete) seat = s->cfg.local_seat;
    else {
        for (int i = 0; i < KNET_SEATS && seat < 0; ++i) {
            if (s->in[i].active && s->in[i].complete) seat = i;
        }
    }
    knet_session_state_finish_from(s, seat, reset);
}

/* Includes completed blobs that have not been released yet. */
uint32_t knet_session_state_inbound_mask(const KNetSession* s) {
    uint32_t mask = 0;
    for (int i = 0; s && i < KNET_SEATS; ++i) {
        if (s->in[i].active) mask |= 1u << i;
    }
    return mask;
}

/* Unlike the busy flag, this turns 0 once all transfers are complete, even if they still wait to
   be taken, provided no probe is open. */
int knet_session_state_busy(const KNetSession* s) {
    if (!s) return 0;
    const Probe* p = &s->probe;
    if (p->active && p->host_side && p->answered != p->targets) return 1;
    if (p->active && !p->host_side && (p->awaiting || p->resend_accept)) return 1;
    return knet_sess_xfer_active(s) && !knet_sess_xfer_all_complete(s);
}

void knet_session_set_rb_peer_slot(KNetSession* s, int seat) {
    if (s) s->fixed_peer = seat < 0 ? -1 : seat;
}
