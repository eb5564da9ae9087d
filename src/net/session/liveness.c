/*
 * Decides whether peers are still there, for the session as a whole and per seat, and gathers the
 * statistics snapshot. An explicit departure (bye, gone_mask) counts at once; otherwise the time
 * since the last receive stamp (last_rx, seat_rx) is held against the caller's limit. A stamp of 0
 * means nothing was heard yet and leads to a much longer grace. Touching the peers is the one
 * operation here that writes to the session, and it renews the stamps that the queries read.
 */
#include <string.h>

#include "net/session/session_internal.h"

/* Grace for a peer never heard while handshaking or running. */
static bool never_heard_expired(const KNetSession* s, uint32_t ms) {
    if (s->state != ST_HANDSHAKE && s->state != ST_RUNNING) return false;
    /* Widened before multiplying, since a 32-bit product would wrap for ms above 71582788. The
       floor takes over below 1500: 1000 gives 60000, raised to 90000, while 2000 gives 120000. */
    uint64_t grace = (uint64_t)ms * 60u;
    if (grace < 90000u) grace = 90000u;
    uint64_t now = knet_os_monotonic_ms();
    return now > s->created && now - s->created > grace;
}

bool knet_session_peer_disconnected(const KNetSession* s, uint32_t ms) {
    if (!s) return false;
    /* Tested ahead of ms, so a limit of 0 still reports a session that received a bye. */
    if (s->bye) return true;
    if (ms == 0) return false;
    if (s->last_rx) {
        uint64_t now = knet_os_monotonic_ms();
        return now >= s->last_rx && now - s->last_rx >= ms;
    }
    return never_heard_expired(s, ms);
}

bool knet_session_peer_slot_disconnected(const KNetSession* s, int seat, uint32_t ms) {
    if (!s || !knet_sess_other_active(s, seat)) return false;
    if (s->gone_mask & (1u << seat)) return true;
    if (ms == 0) return false;
    if (s->seat_rx[seat]) {
        uint64_t now = knet_sess_now(s);
        /* A stamp ahead of now would turn the unsigned difference into a huge age, so it is ruled
           out first. With a stamp of 10000 and ms 3000, the seat counts as lost from 13000 on. */
        return now >= s->seat_rx[seat] && now - s->seat_rx[seat] >= ms;
    }
    return never_heard_expired(s, ms);
}

uint32_t knet_session_disconnected_peers(const KNetSession* s, uint32_t ms) {
    uint32_t mask = 0;
    for (int i = 0; s && i < KNET_SEATS; ++i) {
        if (knet_session_peer_slot_disconnected(s, i, ms)) mask |= 1u << i;
    }
    return mask;
}

bool knet_session_peer_gone(const KNetSession* s, int seat) {
    return s && knet_sess_other_active(s, seat) && (s->gone_mask & (1u << seat));
}

uint32_t knet_session_peer_gone_mask(const KNetSession* s) { return s ? s->gone_mask : 0; }

int64_t knet_session_peer_rx_age_ms(const KNetSession* s, int seat) {
    if (!s || seat < 0 || seat >= KNET_SEATS || seat == s->cfg.local_seat || !s->seat_rx[seat]) return -1;
    uint64_t now = knet_sess_now(s);
    return now > s->seat_rx[seat] ? (int64_t)(now - s->seat_rx[seat]) : 0;
}

void knet_session_touch_peer_liveness(KNetSession* s) {
    if (!s) return;
    uint64_t now = knet_sess_now(s);
    /* 0 is the mark for never heard, so a clock reading of 0 is stored as 1. */
    if (!now) now = 1;
    for (int i = 0; i < KNET_SEATS; ++i) {
        /* A seat silent since the start gets a stamp too, which moves it from the long grace to
           the plain ms limit. Gone seats keep their old stamp. */
        if (knet_sess_other_active(s, i) && !(s->gone_mask & (1u << i))) s->seat_rx[i] = now;
    }
    if (!s->bye) s->last_rx = now;
}

/* Starts from the full size and drops to the slowest receiver, so an empty receiver mask reads as
   complete. */
static uint32_t out_low(const KNetSession* s) {
    uint32_t low = s->out.size;
    for (int i = 0; i < KNET_SEATS; ++i) {
        if ((s->out.receivers >> i) & 1u && s->out.acked[i] < low) low = s->out.acked[i];
    }
    return low;
}

void knet_session_get_stats(const KNetSession* s, KNetSessionStats* o) {
    if (!o) return;
    memset(o, 0, sizeof *o);
    if (!s) return;
    uint64_t now = knet_sess_now(s);
    o->admitted_tick = s->admitted;
    o->delay = s->delay;
    o->local_seat = s->cfg.local_seat;
    o->seat_count = s->cfg.seat_count;
    o->running = s->state == ST_RUNNING;
    o->bye_received = (uint32_t)s->bye;
    o->silence_ms = s->last_rx && now > s->last_rx ? (int64_t)(now - s->last_rx) : 0;
    bool others = false;
    for (int i = 0; i < KNET_SEATS; ++i) {
        if (!knet_sess_other_active(s, i)) continue;
        others = true;
        /* The ring index is the seat number plus one. */
        uint32_t tip = knet_ring_highest_valid(s->rings[1 + i]);
        if (tip > o->remote_tip) o->remote_tip = tip;
    }
    o->remote_lead = others ? (int32_t)(o->remote_tip - s->admitted) : 0;
    o->stall_reason = s->stall_reason;
    o->consecutive_stalls = s->consecutive_stalls;
    o->admitted_count = s->admitted_count;
    o->stall_episodes = s->stall_episodes;
    o->stall_ms = s->stall_ms;
    o->longest_stall_ms = s->longest_stall_ms;
    o->desync = s->desync.flag;
    o->desync_tick = s->desync.tick;
    o->local_digest = s->desync.local;
    o->remote_digest = s->desync.remote;
    knet_sess_ice_stats(s, o);
    o->transfer_busy = (uint32_t)knet_session_state_busy(s);
    int first_in = -1;
    for (int i = 0; i < KNET_SEATS; ++i) {
        if (s->in[i].active) {
            o->inbound_senders |= 1u << i;
            if (first_in < 0) first_in = i;
        }
    }
    if (s->out.active) {
        o->transfer_kind = s->out.kind;
        o->transfer_outgoing = 1;
        o->transfer_size = s->out.size;
        o->transfer_progress = out_low(s);
    } else if (first_in >= 0) {
        o->transfer_kind = s->in[first_in].kind;
        o->transfer_size = s->in[first_in].size;
        o->transfer_progress = s->in[first_in].received;
    } else if (s->probe.active) {
        o->transfer_kind = s->probe.kind;
    }
    o->datagrams_received = s->datagrams_rx;
    o->bundles_sent = s->bundles_sent;
    /* Gated on active so that a mask left from an ended transfer does not show. */
    o->receivers = s->out.active ? s->out.receivers : 0;
    for (int i = 0; s->out.active && i < KNET_SEATS; ++i) {
        if ((s->out.receivers >> i) & 1u && s->out.acked[i] >= s->out.size) o->receivers_done++;
    }
    if (s->probe.active && s->probe.host_side) {
        o->probe_targets = s->probe.targets;
        o->probe_replies = s->probe.answered;
    }
    o->gone_mask = s->gone_mask;
    for (int i = 0; i < KNET_SEATS; ++i) {
        /* Replaces the 0 from the memset, which would read as heard just now. */
        o->receive_age_ms[i] = -1;
        if (i == s->cfg.local_seat || i >= s->cfg.seat_count || !s->seat_rx[i]) continue;
        o->receive_age_ms[i] = now > s->seat_rx[i] ? (int64_t)(now - s->seat_rx[i]) : 0;
    }
}
