#include <string.h>

#include "net/session/session_internal.h"

enum { CONFIRM_OK = 0, CONFIRM_MISSING = 1, CONFIRM_DISAGREE = 2 };
/* Admission re-sends confirmations at every try, 60 or more times a second.
 * The pump steps in only once tries have stopped for longer than a few
 * ticks, and then re-sends each at a pace that mends a loss without flooding
 * the hub (which relays every datagram to every other seat). */
enum { KNET_IDLE_CONFIRM_MS = 100, KNET_IDLE_RESEND_MS = 50 };

static const KNetInputSample* cring_of(const KNetSession* s, int seat) {
    return seat == s->cfg.local_seat ? s->rings[0] : s->rings[1 + seat];
}

static KNetInputSample neutral(uint32_t tick) {
    KNetInputSample n;
    memset(&n, 0, sizeof n);
    n.tick = tick;
    n.present = 1;
    return n;
}

static bool local_has(const KNetSession* s, uint32_t tick) {
    KNetInputSample tmp;
    return knet_ring_get(s->rings[0], tick, &tmp);
}

static void store_local(KNetSession* s, const KNetInputSample* smp) {
    knet_ring_store(s->rings[0], smp);
    if (!s->last_local_valid || (int32_t)(smp->tick - s->last_local) > 0) {
        s->last_local = smp->tick;
        s->last_local_valid = 1;
    }
}

void knet_sess_prime_neutral(KNetSession* s, uint32_t count) {
    for (uint32_t t = 0; t < count; ++t) {
        if (!local_has(s, t)) {
            KNetInputSample n = neutral(t);
            store_local(s, &n);
        }
    }
}

static void take_sample(KNetSession* s, uint32_t hook_tick, KNetInputSample* out) {
    memset(out, 0, sizeof *out);
    s->hooks.local_input(hook_tick, out, s->hooks.context);
    out->present = 1;
    out->spare = 0;
    if (out->length > KNET_SAMPLE_PAYLOAD) out->length = KNET_SAMPLE_PAYLOAD;
}

/* The local sample for admitted tick A lands at A + delay. When the delay
 * has grown, the ticks between the last sample and A + delay would have no
 * sample at all; they take the same one, as the local tip does. */
static void sample_local(KNetSession* s, uint32_t a) {
    uint32_t target = a + s->delay;
    if (local_has(s, target)) return;
    KNetInputSample smp;
    take_sample(s, a, &smp);
    uint32_t from = target;
    if (s->last_local_valid && (int32_t)(target - s->last_local) > 1 && target - s->last_local <= KNET_SLOTS)
        from = s->last_local + 1;
    if ((int32_t)(from - a) <= 0) from = a + 1 <= target ? a + 1 : target;
    for (uint32_t t = from; (int32_t)(t - target) <= 0; ++t) {
        if (local_has(s, t)) continue;
        smp.tick = t;
        store_local(s, &smp);
    }
}

static bool seat_sample(const KNetSession* s, int seat, uint32_t tick, KNetInputSample* out) {
    if (!knet_sess_seat_active(s, seat)) {
        *out = neutral(tick);
        return true;
    }
    return knet_ring_get(cring_of(s, seat), tick, out);
}

static uint32_t row_digest(const KNetSession* s, uint32_t tick, const KNetInputSample* row) {
    uint8_t buf[4 + KNET_SEATS * (2 + KNET_SAMPLE_PAYLOAD)];
    size_t n = 0;
    knet_put32(buf, tick);
    n = 4;
    for (int i = 0; i < s->cfg.seat_count; ++i) {
        uint16_t len = row[i].length > KNET_SAMPLE_PAYLOAD ? KNET_SAMPLE_PAYLOAD : row[i].length;
        knet_put16(buf + n, len);
        memcpy(buf + n + 2, row[i].payload, len);
        n += 2u + len;
    }
    return knet_proto_checksum(buf, n);
}

/* The row of a tick, every seat filled; false when an active seat is missing. */
static bool gather_row(const KNetSession* s, uint32_t tick, KNetInputSample* row) {
    for (int i = 0; i < s->cfg.seat_count; ++i) {
        if (!seat_sample(s, i, tick, &row[i])) return false;
    }
    return true;
}

static void set_desync(KNetSession* s, uint32_t tick, uint32_t local, uint32_t remote) {
    if (s->desync.flag) return;
    s->desync.flag = 1;
    s->desync.tick = tick;
    s->desync.local = local;
    s->desync.remote = remote;
}

static void send_confirm(KNetSession* s, uint32_t tick, uint32_t digest) {
    uint8_t b[32];
    int n = knet_proto_encode_input_confirm(b, sizeof b, s->cfg.session_word, s->cfg.match_word, s->wire_slot,
                                            s->epoch, tick, digest);
    knet_sess_send(s, b, n);
}

static int local_confirm(KNetSession* s, uint32_t tick) {
    KNetInputSample row[KNET_SEATS];
    if (!gather_row(s, tick, row)) return CONFIRM_MISSING;
    uint32_t digest = row_digest(s, tick, row);
    unsigned slot = tick % KNET_SLOTS;
    s->lconf[slot].tick = tick;
    s->lconf[slot].digest = digest;
    s->lconf[slot].valid = 1;
    int result = CONFIRM_OK;
    for (int i = 0; i < KNET_SEATS; ++i) {
        if (!knet_sess_other_active(s, i)) continue;
        if (s->rconf[slot][i].valid && s->rconf[slot][i].tick == tick && s->rconf[slot][i].digest != digest) {
            set_desync(s, tick, digest, s->rconf[slot][i].digest);
            result = CONFIRM_DISAGREE;
            break;
        }
    }
    /* Sent on a disagreement too, so the other side stops with desync
     * rather than waiting for a confirm that would never come. */
    uint64_t now = knet_sess_now(s);
    if (s->lconf[slot].sent == 0 || now - s->lconf[slot].sent >= 4) {
        send_confirm(s, tick, digest);
        s->lconf[slot].sent = now ? now : 1;
    }
    return result;
}

/* First tick whose confirmation is still re-sent while admitting tick a. */
static uint32_t confirm_window_start(const KNetSession* s, uint32_t a) {
    uint32_t w = (uint32_t)s->delay + s->cfg.input_redundancy + 8u;
    if (w < 16) w = 16;
    if (w > 64) w = 64;
    return a <= w ? 0 : a - w;
}

static void refresh_confirms(KNetSession* s, uint32_t a) {
    uint32_t from = confirm_window_start(s, a);
    uint64_t now = knet_sess_now(s);
    s->confirms_refreshed = now ? now : 1;
    for (uint32_t t = from; t <= a + s->delay; ++t) {
        unsigned slot = t % KNET_SLOTS;
        if (s->lconf[slot].valid && s->lconf[slot].tick == t) {
            if (now - s->lconf[slot].sent >= 4) {
                send_confirm(s, t, s->lconf[slot].digest);
                s->lconf[slot].sent = now ? now : 1;
            }
        } else {
            local_confirm(s, t);
        }
    }
}

/* A seat that stopped admitting (at a checkpoint boundary) still owes the
 * confirmations of its last ticks: a peer whose copy was lost waits on them
 * and would never reach the boundary. */
void knet_sess_pump_confirms(KNetSession* s) {
    if (s->state != ST_RUNNING) return;
    uint64_t now = knet_sess_now(s);
    if (now - s->confirms_refreshed < KNET_IDLE_CONFIRM_MS) return;
    for (uint32_t t = confirm_window_start(s, s->admitted); t < s->admitted; ++t) {
        unsigned slot = t % KNET_SLOTS;
        if (!s->lconf[slot].valid || s->lconf[slot].tick != t || now - s->lconf[slot].sent < KNET_IDLE_RESEND_MS)
            continue;
        send_confirm(s, t, s->lconf[slot].digest);
        s->lconf[slot].sent = now ? now : 1;
    }
}

void knet_sess_send_bundle(KNetSession* s, bool force) {
    if (s->observer || s->state != ST_RUNNING || s->suppress) return;
    if (s->busy && !force) return;
    uint64_t now = knet_sess_now(s);
    uint32_t newest = s->admitted + s->delay;
    uint32_t n = s->cfg.input_redundancy ? s->cfg.input_redundancy : 1;
    if (s->delay >= n) n = (uint32_t)s->delay + 1u;
    uint32_t oldest = newest + 1u >= n ? newest + 1u - n : 0;
    uint32_t floor = oldest;
    if (s->cfg.seat_count == 2) {
        if (s->two_seat_ack < newest) floor = s->two_seat_ack + 1u;
    } else {
        floor = 0xFFFFFFFFu;
        for (int i = 0; i < KNET_SEATS; ++i) {
            if (!knet_sess_other_active(s, i)) continue;
            if (!s->peer_ack_set[i] || s->peer_ack[i] == 0xFFFFFFFFu) {
                floor = 0;
                break;
            }
            if (s->peer_ack[i] + 1u < floor) floor = s->peer_ack[i] + 1u;
        }
        if (floor == 0xFFFFFFFFu) floor = oldest;
    }
    if (newest + 1u > 64u && floor < newest - 63u) floor = newest - 63u;
    if (floor < oldest) oldest = floor;
    /* Nothing new is due while the last bundle carried the newest sample we
     * hold. Between a tick's admission and its sampling that is the tick
     * before the newest, and the same bundle again at every pump would flood
     * the link. */
    uint32_t top = newest;
    KNetInputSample held;
    while (top > oldest && !knet_ring_get(s->rings[0], top, &held)) --top;
    if (s->bundle_sent && s->bundle_top == top && now - s->bundle_time <= 7) return;

    int next_seat = (s->cfg.local_seat + 1) % s->cfg.seat_count;
    uint32_t ack_tick = knet_ring_highest_valid(s->rings[1 + next_seat]);
    KNetInputSample rows[KNET_INPUT_MAX_ROWS];
    int count = 0;
    int sent = 0;
    uint32_t carried = 0;
    uint8_t b[KNET_MAX_DATAGRAM];
    for (uint32_t t = oldest;; ++t) {
        KNetInputSample smp;
        if (knet_ring_get(s->rings[0], t, &smp)) {
            rows[count++] = smp;
            carried = t;
        }
        bool last = t == newest;
        if (count == KNET_INPUT_MAX_ROWS || (last && count > 0)) {
            int len;
            if (s->cfg.seat_count >= 3)
                len = knet_proto_encode_input_acks(b, sizeof b, s->cfg.session_word, s->cfg.match_word,
                                                   s->wire_slot, s->epoch, ack_tick, rows, count, s->recv_progress,
                                                   s->cfg.seat_count);
            else
                len = knet_proto_encode_input(b, sizeof b, s->cfg.session_word, s->cfg.match_word, s->wire_slot,
                                              s->epoch, ack_tick, rows, count);
            if (len > 0) {
                knet_sess_send(s, b, len);
                s->bundles_sent++;
                sent++;
            }
            count = 0;
        }
        if (last) break;
    }
    /* Only a bundle that really carried the newest tick holds back the next
     * one; before the newest is sampled it is still missing from the wire. */
    if (sent && s->first_sent[carried % KNET_SLOTS].tick != carried) {
        s->first_sent[carried % KNET_SLOTS].tick = carried;
        s->first_sent[carried % KNET_SLOTS].time = now ? now : 1;
    }
    if (sent) {
        s->bundle_top = carried;
        s->bundle_time = now;
        s->bundle_sent = 1;
    }
}

/* A seat acked our tick t for the first time: one round-trip sample. */
static void sample_rtt(KNetSession* s, int seat, uint32_t t) {
    if (seat < 0 || seat >= KNET_SEATS || t == 0xFFFFFFFFu) return;
    if (s->first_sent[t % KNET_SLOTS].tick != t || s->first_sent[t % KNET_SLOTS].time == 0) return;
    uint64_t now = knet_sess_now(s);
    uint64_t then = s->first_sent[t % KNET_SLOTS].time;
    if (now < then || now - then > 5000) return;
    uint32_t sample = (uint32_t)(now - then);
    /* A tick acked only after a stall measures the stall, not the path:
     * such samples are left out unless they keep coming (a slower path). */
    if (s->rtt_ms[seat] && sample > 2u * s->rtt_ms[seat] + 100u && ++s->rtt_outliers[seat] < 8u) return;
    s->rtt_outliers[seat] = 0;
    s->rtt_ms[seat] = s->rtt_ms[seat] ? (7u * s->rtt_ms[seat] + sample + 4u) / 8u : (sample ? sample : 1u);
}

uint32_t knet_session_rtt_ms(const KNetSession* s) {
    uint32_t most = 0;
    for (int i = 0; s && i < KNET_SEATS; ++i)
        if (knet_sess_other_active(s, i) && s->rtt_ms[i] > most) most = s->rtt_ms[i];
    return most;
}

static void advance_progress(KNetSession* s, int seat) {
    for (int guard = 0; guard < KNET_SLOTS; ++guard) {
        uint32_t next = s->recv_progress[seat] + 1u;
        KNetInputSample tmp;
        if (!knet_ring_get(s->rings[1 + seat], next, &tmp)) break;
        s->recv_progress[seat] = next;
    }
}

void knet_sess_on_input(KNetSession* s, const KNetMsg* m) {
    if (m->epoch != s->epoch) return;
    int seat = m->slot;
    if (seat < s->cfg.seat_count && seat != s->cfg.local_seat) {
        KNetInputSample* ring = s->rings[1 + seat];
        uint32_t w = s->admitted, v = s->cfg.input_redundancy + 8u;
        uint64_t now = knet_sess_now(s);
        for (int r = 0; r < m->row_count; ++r) {
            uint32_t t = m->rows[r].tick;
            if (s->state == ST_RUNNING) {
                if (t > w + s->delay + v) continue;
                if (v < w && t < w - v) {
                    const KNetInputSample* slot = &ring[t % KNET_SLOTS];
                    if (slot->present && slot->tick >= t) continue;
                    if (w > 64 && t + 64u < w) continue;
                }
            }
            KNetInputSample tmp;
            if (knet_ring_get(ring, t, &tmp)) continue;
            KNetInputSample smp = m->rows[r];
            smp.present = 1;
            smp.spare = 0;
            knet_ring_store(ring, &smp);
            if (s->cfg.seat_count >= 3) advance_progress(s, seat);
            s->arrivals[seat][t % KNET_SLOTS].tick = t;
            s->arrivals[seat][t % KNET_SLOTS].time = now ? now : 1;
        }
    }
    if (s->cfg.seat_count == 2) {
        if (m->ack_tick > s->two_seat_ack) {
            s->two_seat_ack = m->ack_tick;
            sample_rtt(s, seat, m->ack_tick);
        }
    } else if (knet_sess_seat_active(s, seat) && seat < KNET_SEATS && m->ack_count == s->cfg.seat_count &&
               s->cfg.local_seat < KNET_SEATS) {
        uint32_t v = m->acks[s->cfg.local_seat];
        if (!s->peer_ack_set[seat] ||
            (v != 0xFFFFFFFFu && (s->peer_ack[seat] == 0xFFFFFFFFu || v > s->peer_ack[seat]))) {
            s->peer_ack[seat] = v;
            s->peer_ack_set[seat] = 1;
            sample_rtt(s, seat, v);
        }
    }
}

void knet_sess_on_confirm(KNetSession* s, const KNetMsg* m) {
    if (m->epoch != s->epoch || m->slot >= s->cfg.seat_count) return;
    unsigned slot = m->tick % KNET_SLOTS;
    s->rconf[slot][m->slot].tick = m->tick;
    s->rconf[slot][m->slot].digest = m->digest;
    s->rconf[slot][m->slot].valid = 1;
    if (s->lconf[slot].valid && s->lconf[slot].tick == m->tick && s->lconf[slot].digest != m->digest)
        set_desync(s, m->tick, s->lconf[slot].digest, m->digest);
}

static void refuse_stats(KNetSession* s, uint32_t reason) {
    uint64_t now = knet_sess_now(s);
    s->stall_reason = reason;
    if (s->consecutive_stalls == 0) s->stall_episodes++;
    s->consecutive_stalls++;
    if (!s->stall_start) s->stall_start = now ? now : 1;
    s->stall_ms = now > s->stall_start ? (uint32_t)(now - s->stall_start) : 0;
    if (s->stall_ms > s->longest_stall_ms) s->longest_stall_ms = s->stall_ms;
}

static int refuse(KNetSession* s, uint32_t reason, bool bundle) {
    if (bundle) knet_sess_send_bundle(s, false);
    refuse_stats(s, reason);
    return 0;
}

int knet_session_try_admit(KNetSession* s, uint32_t a) {
    if (!s) return 0;
    if (s->state != ST_RUNNING || knet_sess_profiles_block(s)) return refuse(s, KNET_ADMIT_NOT_RUNNING, false);
    if (s->busy && (knet_sess_xfer_active(s) || s->probe.active)) return refuse(s, KNET_ADMIT_STATE_XFER, false);
    if (a != s->admitted) return refuse(s, KNET_ADMIT_SIM_MISMATCH, false);
    if (s->desync.flag) return refuse(s, KNET_ADMIT_DESYNC, false);
    if (!s->observer) {
        sample_local(s, a);
        knet_sess_send_bundle(s, false);
    }
    refresh_confirms(s, a);
    KNetInputSample mine;
    if (!s->observer && !knet_ring_get(s->rings[0], a, &mine) && s->delay != 0)
        return refuse(s, KNET_ADMIT_WAIT_LOCAL_INPUT, true);
    for (int i = 0; i < KNET_SEATS; ++i) {
        KNetInputSample tmp;
        if (knet_sess_other_active(s, i) && !knet_ring_get(s->rings[1 + i], a, &tmp))
            return refuse(s, KNET_ADMIT_WAIT_REMOTE_INPUT, true);
    }
    KNetInputSample row[KNET_SEATS];
    if (!gather_row(s, a, row)) return refuse(s, KNET_ADMIT_WAIT_CONFIRM, false);
    uint32_t digest = row_digest(s, a, row);
    int c = local_confirm(s, a);
    if (c == CONFIRM_DISAGREE || s->desync.flag) return refuse(s, KNET_ADMIT_DESYNC, false);
    if (c == CONFIRM_MISSING) return refuse(s, KNET_ADMIT_WAIT_CONFIRM, false);
    unsigned slot = a % KNET_SLOTS;
    if (s->lconf[slot].digest != digest) {
        set_desync(s, a, s->lconf[slot].digest, digest);
        return refuse(s, KNET_ADMIT_DESYNC, false);
    }
    for (int i = 0; i < KNET_SEATS; ++i) {
        if (!knet_sess_other_active(s, i)) continue;
        if (!s->rconf[slot][i].valid || s->rconf[slot][i].tick != a || s->rconf[slot][i].digest != digest) {
            local_confirm(s, a);
            return refuse(s, KNET_ADMIT_WAIT_CONFIRM, true);
        }
    }
    s->hooks.remote_inputs(a, row, s->cfg.seat_count, s->hooks.context);
    uint64_t now = knet_sess_now(s);
    if (s->stall_start) {
        s->stall_ms = now > s->stall_start ? (uint32_t)(now - s->stall_start) : 0;
        if (s->stall_ms > s->longest_stall_ms) s->longest_stall_ms = s->stall_ms;
    } else {
        s->stall_ms = 0;
    }
    s->stall_start = 0;
    s->admitted_count++;
    s->stall_reason = 0;
    s->consecutive_stalls = 0;
    return 1;
}

static void apply_pending(KNetSession* s) {
    if (s->pending.active && (int32_t)(s->admitted - s->pending.apply_tick) >= 0) {
        s->delay = s->pending.delay;
        s->cfg.input_delay = s->delay;
        s->pending.active = 0;
    }
}

void knet_session_advance(KNetSession* s) {
    if (!s) return;
    s->admitted++;
    apply_pending(s);
}

void knet_session_set_sim_tick(KNetSession* s, uint32_t tick) {
    if (!s) return;
    s->admitted = tick;
    apply_pending(s);
}

uint32_t knet_session_sim_tick(const KNetSession* s) { return s ? s->admitted : 0; }
uint8_t knet_session_committed_delay(const KNetSession* s) { return s ? s->delay : 0; }

static void send_delay_sync(KNetSession* s) {
    uint8_t b[32];
    int n = knet_proto_encode_delay_sync(b, sizeof b, s->cfg.session_word, s->cfg.match_word, s->pending.delay,
                                         s->pending.apply_tick);
    knet_sess_send(s, b, n);
    uint64_t now = knet_sess_now(s);
    s->pending.last_send = now ? now : 1;
}

int knet_session_request_delay_change(KNetSession* s, int d) {
    if (!s || s->state != ST_RUNNING) return 0;
    if (d < 2) d = 2;
    if (d > 20) d = 20;
    if (!s->pending.active && d == s->delay) return 0;
    if (s->pending.active && s->admitted < s->pending.apply_tick && d == s->pending.delay) {
        send_delay_sync(s);
        return 1;
    }
    s->pending.active = 1;
    s->pending.delay = (uint8_t)d;
    s->pending.apply_tick = s->admitted + 2u * s->delay + 8u;
    send_delay_sync(s);
    return 1;
}

void knet_sess_pump_delay_sync(KNetSession* s) {
    uint64_t now = knet_sess_now(s);
    if (now - s->pending.last_send >= 50) send_delay_sync(s);
}

void knet_sess_on_delay_sync(KNetSession* s, const KNetMsg* m) {
    /* Delays outside 2..20 would reach past the tick rings. */
    if (m->new_delay < 2 || m->new_delay > 20) return;
    if (s->state == ST_RUNNING && m->apply_tick > s->admitted) {
        s->pending.active = 1;
        s->pending.delay = m->new_delay;
        s->pending.apply_tick = m->apply_tick;
        return;
    }
    s->delay = m->new_delay;
    s->cfg.input_delay = s->delay;
    s->pending.active = 0;
}

int knet_session_prepare_local_tip(KNetSession* s, uint32_t a) {
    if (!s || s->state != ST_RUNNING || a != s->admitted) return 0;
    KNetInputSample smp;
    bool taken = false;
    for (uint32_t t = a; t <= a + s->delay; ++t) {
        if (local_has(s, t)) continue;
        if (!taken) {
            take_sample(s, a, &smp);
            taken = true;
        }
        smp.tick = t;
        store_local(s, &smp);
    }
    knet_sess_send_bundle(s, false);
    return 1;
}

void knet_session_prime_delay_inputs(KNetSession* s, const uint8_t* payload, int length) {
    if (!s || s->state != ST_RUNNING || !payload || length < 1 || length > KNET_SAMPLE_PAYLOAD) return;
    KNetInputSample smp;
    memset(&smp, 0, sizeof smp);
    smp.length = (uint16_t)length;
    memcpy(smp.payload, payload, (size_t)length);
    smp.present = 1;
    for (uint32_t t = s->admitted; t < s->admitted + s->delay; ++t) {
        smp.tick = t;
        store_local(s, &smp);
    }
    s->bundle_sent = 0;
    s->bundle_top = 0;
    s->bundle_time = 0;
    s->suppress = 0;
    knet_sess_send_bundle(s, true);
}

bool knet_session_peek_input(const KNetSession* s, int seat, uint32_t tick, KNetInputSample* out) {
    if (!s || seat < 0 || seat >= s->cfg.seat_count) return false;
    return knet_ring_get(cring_of(s, seat), tick, out);
}

bool knet_session_peek_remote_input(const KNetSession* s, int seat, uint32_t tick, KNetInputSample* out) {
    if (!s || seat < 0 || seat >= s->cfg.seat_count || seat == s->cfg.local_seat) return false;
    if (!knet_sess_seat_active(s, seat)) {
        if (out) *out = neutral(tick);
        return true;
    }
    return out && knet_ring_get(s->rings[1 + seat], tick, out);
}

bool knet_session_remote_tip(const KNetSession* s, int seat, uint32_t* out) {
    if (!s || !knet_sess_other_active(s, seat)) return false;
    if (out) *out = knet_ring_highest_valid(s->rings[1 + seat]);
    return true;
}

int64_t knet_session_remote_arrival_age_ms(const KNetSession* s, int seat, uint32_t tick) {
    if (!s || seat < 0 || seat >= KNET_SEATS || seat == s->cfg.local_seat) return -1;
    const unsigned slot = tick % KNET_SLOTS;
    if (!s->arrivals[seat][slot].time || s->arrivals[seat][slot].tick != tick) return -1;
    uint64_t now = knet_sess_now(s);
    return now > s->arrivals[seat][slot].time ? (int64_t)(now - s->arrivals[seat][slot].time) : 0;
}

void knet_session_clear_remote_inputs(KNetSession* s) {
    if (!s) return;
    for (int i = 0; i < KNET_SEATS; ++i) {
        if (i != s->cfg.local_seat) knet_ring_clear(s->rings[1 + i]);
        s->recv_progress[i] = 0xFFFFFFFFu;
        s->peer_ack_set[i] = 0;
    }
    s->two_seat_ack = 0;
}

void knet_session_hard_resync(KNetSession* s) {
    if (!s) return;
    for (int r = 0; r <= KNET_SEATS; ++r) knet_ring_clear(s->rings[r]);
    for (int t = 0; t < KNET_SLOTS; ++t) {
        s->lconf[t].valid = 0;
        s->lconf[t].sent = 0;
        for (int i = 0; i < KNET_SEATS; ++i) s->rconf[t][i].valid = 0;
    }
    s->epoch++;
    for (int i = 0; i < KNET_SEATS; ++i) {
        s->recv_progress[i] = 0xFFFFFFFFu;
        s->peer_ack_set[i] = 0;
    }
    memset(&s->desync, 0, sizeof s->desync);
    s->bundle_sent = 0;
    s->admitted = 0;
    s->last_local_valid = 0;
    knet_sess_control_reset(s);
    s->suppress = 1;
    s->pending.active = 0;
}

void knet_session_set_input_send_suppress(KNetSession* s, int flag) {
    if (s) s->suppress = flag ? 1 : 0;
}

int knet_session_input_desync(const KNetSession* s, uint32_t* tick, uint32_t* local, uint32_t* remote) {
    if (!s || !s->desync.flag) return 0;
    if (tick) *tick = s->desync.tick;
    if (local) *local = s->desync.local;
    if (remote) *remote = s->desync.remote;
    return 1;
}

const char* knet_admit_stall_name(uint32_t reason) {
    static const char* const names[] = {"ok",         "not_running",      "state_xfer",        "sim_mismatch",
                                        "desync",     "wait_local_input", "wait_remote_input", "wait_confirm"};
    return reason < sizeof names / sizeof names[0] ? names[reason] : "unknown";
}
