/* Digest checks: baseline and post comparisons, frame-commit probes, the
 * chain check, the drain and the stop on an unrepairable divergence. */
#include <string.h>

#include "net/rollback_driver/rbd_internal.h"

static const char* part_name(const char* n, const char* fallback) { return n ? n : fallback; }

static void start_lockstep(KNetRbDriver* d, const char* why) {
  if (!d->set.lockstep_ticks) return;
  uint32_t end = d->sim + d->set.lockstep_ticks;
  if (d->lockstep_end < end) {
    rbd_say(d, "RB lockstep for %u ticks (through %u) \xe2\x80\x94 %s", d->set.lockstep_ticks, end, why);
    d->lockstep_end = end;
  }
}

void rbd_stop_desync(KNetRbDriver* d, uint32_t tick, const char* partition, uint32_t local, uint32_t peer) {
  if (d->desync_stopped) return;
  d->desync_stopped = true;
  d->desync_tick = tick;
  d->desync_partition = partition;
  d->desync_local = local;
  d->desync_peer = peer;
  d->stall_tag = "desync";
  rbd_say(d, "RB DESYNC STOP tick=%u partition=%s local=%08x peer=%08x \xe2\x80\x94 the peers differ and this driver "
             "cannot repair it; no further tick is admitted", tick, partition ? partition : "?", local, peer);
}

/* The last fork read-out and the cap below the load of a baseline fork. */
static void note_baseline_fork(KNetRbDriver* d, uint32_t L, const KNetRbDigestParts* a, const KNetRbDigestParts* b) {
  d->fork_seen = true;
  d->fork_tick = L;
  d->fork_local = a->master;
  d->fork_peer = b->master;
  d->fork_partition = a->part0 != b->part0   ? part_name(d->cfg.part0_name, "part0")
                      : a->part1 != b->part1 ? part_name(d->cfg.part1_name, "part1")
                      : a->part2 != b->part2 ? part_name(d->cfg.part2_name, "part2")
                                             : "other";
  d->fork_count++;
  if (d->fork_cap == 0 || d->fork_cap > L) {
    d->fork_cap = L;
    rbd_say(d, "RB fork cap \xe2\x80\x94 next load must be < %u", L);
  }
}

void rbd_baseline_compare(KNetRbDriver* d) {
  if (!d->baseline_ready || !d->baselines_mask) return;
  uint32_t pending = d->baselines_mask;
  d->baselines_mask = 0;
  d->baselines_seen |= pending;
  int fork = -1;
  if (!d->set.force_fork) {
    for (int i = 0; i < 8 && fork < 0; ++i)
      if ((pending & (1u << i)) && d->peer_baseline[i].master != d->local_baseline.master) fork = i;
  } else {
    uint32_t c = d->forced_fork_counter + 1;
    for (int i = 0; i < 8 && fork < 0; ++i) {
      if (!(pending & (1u << i))) continue;
      if (c % d->set.force_fork == 0) {
        rbd_rbe(d, "rbe: forced fork verdict at load=%u (digests actually agree)", d->ep.load_tick);
        fork = i;
      } else if (d->peer_baseline[i].master != d->local_baseline.master) {
        fork = i;
      } else {
        ++c;
      }
    }
    d->forced_fork_counter = fork >= 0 ? c : c - 1;
  }
  if (fork < 0) return;
  const KNetRbDigestParts* a = &d->local_baseline;
  const KNetRbDigestParts* b = &d->peer_baseline[fork];
  uint32_t L = d->ep.load_tick;
  note_baseline_fork(d, L, a, b);
  rbd_say(d, "RB BASELINE FORK tick=%u partition=%s local=%08x peer=%08x", L, d->fork_partition, a->master, b->master);
  start_lockstep(d, "baseline fork");
  /* The first repair fork only moves the load below the cap; a second means
     no older state agrees either. */
  bool stop = d->repair_episode && ++d->repair_forks >= 2;
  rbd_abort(d, 1, "baseline digest fork");
  if (stop) rbd_stop_desync(d, L, d->fork_partition, d->fork_local, d->fork_peer);
}

/* A peer's baseline of the episode that just ended. When it differs, that
   peer forked at this load and aborted: a new episode must load below it
   here too, or the next one opens at the same load and forks again. */
void rbd_late_baseline(KNetRbDriver* d, uint32_t bit, const KNetRbDigestParts* p) {
  d->ended_seen |= bit;
  const KNetRbDigestParts* a = &d->ended_baseline;
  if (p->master == a->master) return;
  uint32_t L = d->ended_load;
  note_baseline_fork(d, L, a, p);
  rbd_say(d, "RB BASELINE FORK tick=%u partition=%s local=%08x peer=%08x (arrived after epoch=%u ended)", L,
          d->fork_partition, a->master, p->master, d->ended_epoch);
  if (d->ended_repair && ++d->repair_forks >= 2) {
    /* A peer still in that episode must not wait for our POST. */
    rbd_say(d, "RB abort epoch=%u load=%u class=1 \xe2\x80\x94 its baseline forked again after it ended", d->ended_epoch,
            L);
    KNetSession* s = rbd_session(d);
    if (s) knet_session_send_rb_sync(s, d->ended_epoch, 1, d->sim, 0, (uint8_t)d->ended_seat, SYNC_ABORT, 0);
    rbd_stop_desync(d, L, d->fork_partition, a->master, p->master);
  }
}

void rbd_post_fork(KNetRbDriver* d, uint32_t peer_digest) {
  d->fork_seen = true;
  d->fork_tick = d->ep.target_tick;
  d->fork_local = d->local_post;
  d->fork_peer = peer_digest;
  d->fork_partition = "post";
  d->fork_count++;
  rbd_say(d, "RB POST FORK tick=%u local=%08x peer=%08x", d->ep.target_tick, d->local_post, peer_digest);
  knet_rb_on_post_diverge(d->core);
  start_lockstep(d, "post fork");
  bool stop = d->repair_episode;
  uint32_t T = d->ep.target_tick;
  rbd_abort(d, 1, "post digest fork");
  if (stop) rbd_stop_desync(d, T, "post", d->fork_local, d->fork_peer);
}

/* Probes also with one peer: a lost frame commit must be asked for again. */
void rbd_probes(KNetRbDriver* d) {
  uint32_t now = rbd_now(d);
  if (now - d->last_probe <= 49) return;
  KNetSession* s = rbd_session(d);
  bool sent = false;
  for (uint32_t k = 0; k < 8; ++k) {
    if (!(d->peer_set & (1u << k))) continue;
    const KNetHashConfirm* hc = &d->hc[k];
    uint32_t W = hc->confirmed ? knet_hc_resolved_through(hc) + 1 : 0, x;
    if (W < d->sim && knet_hc_local_digest(hc, W, &x) && !knet_hc_peer_digest(hc, W, &x)) {
      knet_session_send_rb_sync(s, 0, W, 0, 0, (uint8_t)k, SYNC_PROBE, 0);
      sent = true;
    }
  }
  if (sent) d->last_probe = now;
}

void rbd_answer_probe(KNetRbDriver* d, uint32_t tick, uint32_t seat, uint32_t bit) {
  if (seat != d->local || !bit || tick >= d->sim || !d->peer_set) return;
  uint32_t k = tick % RBD_HISTORY;
  if (d->own_valid[k] && d->own_tick[k] == tick)
    knet_session_send_rb_frame_commit(rbd_session(d), tick, d->own_digest[k]);
}

bool rbd_hash_confirm_through(void* ctx, uint32_t tick) {
  const KNetRbDriver* d = ctx;
  if (!d->peer_set) return false;
  for (uint32_t i = 0; i < 8; ++i)
    if ((d->peer_set & (1u << i)) && !knet_hc_confirm_through(&d->hc[i], tick)) return false;
  return true;
}

void rbd_chain_check(KNetRbDriver* d) {
  if (d->stage != ST_IDLE || !d->core || d->desync_stopped) return;
  uint32_t P = 0;
  bool pending = rbd_first_pending(d, &P, NULL) != 0;
  uint32_t settle = 2 * d->rtt + 250;
  if (settle < 300) settle = 300;
  uint32_t now = rbd_now(d);
  for (uint32_t k = 0; k < 8; ++k) {
    if (!(d->peer_set & (1u << k))) continue;
    uint32_t tick, local, peer;
    if (!knet_hc_peek_mismatch(&d->hc[k], &tick, &local, &peer) || (pending && P <= tick)) {
      d->watching[k] = false;
      continue;
    }
    if (!d->watching[k] || d->watch_tick[k] != tick) {
      d->watching[k] = true;
      d->watch_tick[k] = tick;
      d->watch_since[k] = now;
      continue;
    }
    if (now - d->watch_since[k] < settle) continue;
    /* With one peer too: a divergence left running never heals. */
    d->opening_repair = true;
    bool opened = rbd_open_initiator(d, tick, (int)k);
    d->opening_repair = false;
    if (opened) {
      rbd_say(d, "RB chain repair tick=%u local=%08x peer=%08x seat=%d after %ums", tick, local, peer, (int)k,
              now - d->watch_since[k]);
      rbd_corr_put(d, tick, (int)k, true);
      d->watching[k] = false;
      return;
    }
    d->watch_since[k] = now;
  }
}

/* drain */

static void send_marker(KNetRbDriver* d, uint32_t now) {
  KNetSession* s = rbd_session(d);
  uint32_t all = (d->markers & d->peer_set) == d->peer_set ? 1u : 0u;
  if (s) knet_session_send_rb_sync(s, 0, all, d->sim, 0, (uint8_t)d->local, SYNC_QUIESCE, 0);
  d->last_marker = now ? now : 1;
  d->marker_sent = true;
}

void rbd_drain_start(KNetRbDriver* d, const char* reason) {
  d->drain = 1;
  d->drain_start = rbd_now(d);
  d->drain_at = d->sim;
  d->drain_reason = reason;
  d->forced_seat = -1;
  rbd_say(d, "RB quiesce requested at sim=%u (%s) \xe2\x80\x94 stage=%s; no new episode or local tip-extend opens from "
             "here, open ones finish, peer BEGINs are still followed", d->sim, reason, rbd_stage_name(d->stage));
}

void knet_rb_driver_request_quiesce(KNetRbDriver* d) {
  if (!d || !d->started || d->drain) return;
  rbd_drain_start(d, "host request");
}

uint32_t knet_rb_driver_quiesce_state(const KNetRbDriver* d) { return d ? d->drain : 0; }

void rbd_take_marker(KNetRbDriver* d, uint32_t bit, int sender, uint32_t their_sim, uint32_t acked) {
  if (!bit) return;
  if (d->started && d->drain == 0) rbd_drain_start(d, "the peer is draining");
  if (!(d->markers & bit))
    rbd_say(d, "RB quiesce: seat %d will open no more episodes (its sim=%u, ours=%u)", sender, their_sim, d->sim);
  d->markers |= bit;
  if (acked) d->acked |= bit;
}

void rbd_drain_pump(KNetRbDriver* d, bool alive) {
  uint32_t now = rbd_now(d), elapsed = now - d->drain_start, set = d->peer_set;
  if (elapsed > 10000) {
    d->drain = 3;
    rbd_say(d, "RB quiesce TIMED OUT after %u ms at sim=%u \xe2\x80\x94 stage=%s, peer markers held %x of %x, "
               "acknowledged %x. The episode ledger is NOT guaranteed to balance: a peer vanished, predates the marker, "
               "or an episode never resolved.", elapsed, d->sim, rbd_stage_name(d->stage), set & d->markers, set,
            set & d->acked);
    return;
  }
  if (d->stage != ST_IDLE || d->deferred) return;
  if (alive) {
    if (!d->marker_sent || now - d->last_marker >= 50) send_marker(d, now);
    if ((d->markers & set) != set) return;
    if (!d->all_marked) d->all_marked = now ? now : 1;
    if ((d->acked & set) != set && now - d->all_marked < 500) return;
    send_marker(d, now);
  } else {
    if ((d->markers & set) != set) return;
    if (!d->all_marked) d->all_marked = now ? now : 1;
  }
  d->drain = 2;
  uint32_t owed = 0, from = d->sim > RBD_HISTORY ? d->sim - RBD_HISTORY : 0;
  for (uint32_t t = from; t < d->sim; ++t) {
    uint32_t i = t % RBD_CORR_SLOTS;
    if (d->corr_seat[i] >= 0 && d->corr_tick[i] == t) ++owed;
  }
  rbd_say(d, "RB quiesced at sim=%u after %u ms (requested at sim=%u: %s) \xe2\x80\x94 no episode open here and every "
             "peer has promised to open none. Opened here: %u as initiator, %u as follower; corrections not opened "
             "while draining: %u; still owed: %u; peers acknowledged %x of %x; follows that waited for their load "
             "tick: %u, that took it at our tip: %u; POSTs re-sent: %u, BEGINs re-sent: %u",
          d->sim, elapsed, d->drain_at, d->drain_reason, d->opened_initiator, d->opened_follower, d->drain_refused,
          owed, set & d->acked, set, d->follows_waited, d->follows_at_tip, d->posts_resent, d->begins_resent);
}
