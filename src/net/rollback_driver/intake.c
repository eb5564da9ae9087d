/* Taking in the rollback control messages: follow, defer, yield or refuse a
 * BEGIN, NACKs and their ring, and the early buffers. */
#include <string.h>

#include "net/rollback_driver/rbd_internal.h"

void rbd_send_nack(KNetRbDriver* d, uint32_t epoch, uint32_t mismatch, uint32_t load, uint32_t frontier,
                   int32_t slot) {
  RbdNack* n = &d->nacks[d->nack_count++ % RBD_NACKS];
  n->epoch = epoch;
  n->mismatch = mismatch;
  n->load = load;
  n->frontier = frontier;
  n->slot = slot < 0 ? 0u : (uint32_t)slot;
  KNetSession* s = rbd_session(d);
  if (s) knet_session_send_rb_sync(s, epoch, mismatch, load, frontier, (uint8_t)n->slot, SYNC_NACK, 0);
}

bool rbd_of_interest(const KNetRbDriver* d, uint32_t epoch) {
  if (d->deferred && d->df_epoch == epoch) return true;
  uint32_t i = epoch & 7u, q = epoch >> 3;
  return !d->has_newest[i] || q > d->newest_seq[i];
}

static bool seen_begin(const KNetRbDriver* d, uint32_t epoch) {
  uint32_t n = d->seen_count < RBD_SEEN ? d->seen_count : RBD_SEEN;
  for (uint32_t i = 0; i < n; ++i)
    if (d->seen[i] == epoch) return true;
  return false;
}

static void defer_drop_nack(KNetRbDriver* d) {
  rbd_send_nack(d, d->df_epoch, d->df_mismatch, d->df_load, knet_rb_resolved_through(d->core), (int32_t)d->df_slot);
  d->deferred = false;
}

static void take_begin(KNetRbDriver* d, uint32_t E, uint32_t M, uint32_t L, uint32_t T, uint8_t slot, uint8_t flags) {
  uint32_t S = d->sim, rt = knet_rb_resolved_through(d->core);
  if (d->observer) {
    d->observer_ignored++;
    if (!(flags & BEGIN_TIP_EXTEND))
      rbd_say(d, "RB observer ignores episode epoch=%u (seat %d) \xe2\x80\x94 lockstep, nothing to correct", E,
              (int)(E & 7u));
    return;
  }
  if (flags & BEGIN_TIP_EXTEND) {
    /* A resend of an extension we already took: following it again would
       reseal a span we hold, and declining it would abort the episode. */
    if (d->stage != ST_IDLE && d->ep.epoch_id == E && (T > M ? T : M) <= d->ep.target_tick) return;
    if ((d->stage == ST_VERIFYING || d->stage == ST_TIPHOLD) && d->ep.epoch_id == E) {
      /* To the target the BEGIN names, not its corrected tick: when an earlier
         extension of the peer was lost, its target lies past that tick. */
      if (!rbd_tip_extend(d, T > M ? T : M, slot, false)) rbd_abort(d, 0, "cannot follow peer tip-extend");
    } else if (d->deferred && d->df_epoch == E) {
      if (d->df_target < T) {
        rbd_say(d, "RB follow deferred epoch=%u tip-extended %u\xe2\x86\x92%u while we wait for load=%u", E,
                d->df_target, T, d->df_load);
        d->df_target = T;
      }
    } else {
      rbd_say(d, "RB tip-extend declined epoch=%u target=%u \xe2\x80\x94 we are %s%s", E, T, rbd_stage_name(d->stage),
              d->stage != ST_IDLE && d->ep.epoch_id == E ? "" : " on another epoch");
      rbd_send_nack(d, E, M, L, rt, slot);
    }
    return;
  }
  if (seen_begin(d, E)) {
    rbd_answer_left(d, E);
    KNetSession* s = rbd_session(d);
    uint32_t n = d->nack_count < RBD_NACKS ? d->nack_count : RBD_NACKS;
    for (uint32_t i = 0; s && i < n; ++i) {
      const RbdNack* k = &d->nacks[i];
      if (k->epoch == E) knet_session_send_rb_sync(s, k->epoch, k->mismatch, k->load, k->frontier, (uint8_t)k->slot,
                                                   SYNC_NACK, 0);
    }
    return;
  }
  d->seen[d->seen_count++ % RBD_SEEN] = E;
  uint32_t i = E & 7u, q = E >> 3;
  if (!d->has_newest[i] || q > d->newest_seq[i]) {
    d->newest_seq[i] = q;
    d->has_newest[i] = true;
  } else if (q < d->newest_seq[i]) {
    rbd_say(d, "RB follow refused epoch=%u \xe2\x80\x94 it arrived after a newer BEGIN from seat %u; NACK at frontier=%u",
            E, i, rt);
    rbd_send_nack(d, E, M, L, rt, slot);
    return;
  }
  if (d->stage != ST_IDLE) {
    uint32_t C = d->ep.epoch_id, c = C & 7u;
    if (i < c) {
      if (!d->locally_initiated)
        rbd_say(d, "RB follow switched epoch=%u \xe2\x86\x92 epoch=%u \xe2\x80\x94 the lower seat's episode wins, and "
                   "seat %d will yield to it too", C, E, (int)c);
      d->end_reason = "yielded to a peer BEGIN";
      if (d->mid_replay) rbd_abort(d, 0, "yielded to a peer BEGIN");
      else rbd_clear(d);
    } else if (!d->locally_initiated && i == c && (C >> 3) < q) {
      rbd_say(d, "RB follow released epoch=%u in %s \xe2\x80\x94 seat %d has opened epoch=%u, so it is over there", C,
              rbd_stage_name(d->stage), (int)c, E);
      d->end_reason = "its initiator opened the next episode";
      if (d->mid_replay) rbd_abort(d, 0, "its initiator opened the next episode");
      else rbd_clear(d);
    } else {
      rbd_say(d, "RB follow refused epoch=%u \xe2\x80\x94 busy in %s (ours epoch=%u); NACK at frontier=%u", E,
              rbd_stage_name(d->stage), C, rt);
      rbd_send_nack(d, E, M, L, rt, slot);
      return;
    }
  }
  if (d->deferred) {
    uint32_t D = d->df_epoch, dd = D & 7u;
    if (D == E) return;
    if (dd <= i && (dd != i || q <= (D >> 3))) {
      rbd_say(d, "RB follow refused epoch=%u \xe2\x80\x94 busy waiting to follow epoch=%u (its seat is lower); NACK at "
                 "frontier=%u", E, D, rt);
      rbd_send_nack(d, E, M, L, rt, slot);
      return;
    }
    rbd_say(d, "RB follow refused epoch=%u span=%u..%u \xe2\x80\x94 superseded by epoch=%u before we reached its load "
               "tick; NACK at frontier=%u", D, d->df_load, d->df_target, E, rt);
    defer_drop_nack(d);
  }
  if (S < L && M != 0 && d->stage == ST_IDLE) {
    d->deferred = true;
    d->df_epoch = E;
    d->df_mismatch = M;
    d->df_load = L;
    d->df_target = T;
    d->df_slot = slot;
    d->df_flags = flags;
    d->df_since = rbd_now(d);
    d->follows_waited++;
    rbd_say(d, "RB follow deferred epoch=%u span=%u..%u \xe2\x80\x94 our sim=%u has not reached the load tick; following "
               "when it does", E, L, T, S);
    return;
  }
  rbd_open_follower(d, M, slot, L, T, E, flags);
}

void rbd_deferred_follow(KNetRbDriver* d) {
  uint32_t now = rbd_now(d);
  if (d->sim >= d->df_load) {
    d->deferred = false;
    rbd_say(d, "RB follow resumed epoch=%u after %u ms \xe2\x80\x94 our sim=%u reached load=%u", d->df_epoch,
            now - d->df_since, d->sim, d->df_load);
    rbd_open_follower(d, d->df_mismatch, (int)d->df_slot, d->df_load, d->df_target, d->df_epoch, d->df_flags);
  } else if (now - d->df_since > d->set.episode_timeout_ms / 2) {
    uint32_t rt = knet_rb_resolved_through(d->core);
    rbd_say(d, "RB follow refused epoch=%u span=%u..%u \xe2\x80\x94 no snapshot at load tick: our sim=%u did not reach "
               "it within %u ms; NACK at frontier=%u", d->df_epoch, d->df_load, d->df_target, d->sim,
            now - d->df_since, rt);
    defer_drop_nack(d);
  }
}

static void take_sync(KNetRbDriver* d, int sender, uint32_t E, uint32_t M, uint32_t L, uint32_t T, uint8_t slot,
                      uint8_t kind, uint8_t flags) {
  uint32_t bit = rbd_sender_bit(d, sender);
  bool current = d->stage != ST_IDLE && d->ep.epoch_id == E;
  switch (kind) {
    case SYNC_NACK:
      if (!bit) return;
      if (current) {
        knet_rb_demote_resolved_through(d->core, T);
        rbd_abort(d, 0, "peer NACK");
      }
      return;
    case SYNC_BEGIN:
      if (!bit) return;
      take_begin(d, E, M, L, T, slot, flags);
      return;
    case SYNC_ABORT:
      if (!bit) return;
      if (d->deferred && d->df_epoch == E) {
        rbd_say(d, "RB follow refused epoch=%u span=%u..%u \xe2\x80\x94 its initiator aborted it (class %u) before we "
                   "reached its load tick", E, d->df_load, d->df_target, M);
        d->deferred = false;
      } else if (current) {
        rbd_say(d, "RB episode dropped by peer epoch=%u load=%u target=%u class=%u (peer aborted)", E, d->ep.load_tick,
                d->ep.target_tick, M);
        /* A peer that judged our repair's replay and aborted it: twice, and
           no replay of ours brings the peers together. Its baseline, if it
           comes late, tells of the same verdict and is not counted again. */
        bool judged = M && d->stage == ST_VERIFYING && d->repair_episode && d->locally_initiated;
        uint32_t R = d->ep.mismatch_tick;
        d->end_reason = "peer aborted";
        if (d->mid_replay) {
          rbd_abort(d, 0, "peer aborted");
        } else {
          rbd_clear(d);
        }
        d->cooldown_end = M ? d->sim + 30 : d->sim;
        if (judged) {
          d->ended_repair = false;
          if (++d->repair_forks >= 2) rbd_stop_desync(d, R, "repair refused", 0, 0);
        }
      }
      return;
    case SYNC_COMMIT:
      // Not answered: peers that all left would answer each other's
      // answers. A peer still in tip-hold resends its POST, which is.
      if (d->stage == ST_TIPHOLD && d->ep.epoch_id == E && bit) {
        d->commit_mask |= bit;
        if ((d->commit_mask & d->peer_set) == d->peer_set) {
          d->end_reason = "every peer committed";
          rbd_clear(d);
        }
      }
      return;
    case SYNC_IDENTITY:
      rbd_take_identity(d, bit, sender, M, L, T);
      return;
    case SYNC_QUIESCE:
      rbd_take_marker(d, bit, sender, L, M);
      return;
    case SYNC_PROBE:
      rbd_answer_probe(d, M, slot, bit);
      return;
    default:
      return;
  }
}

static void hold_chunk(KNetRbDriver* d, uint32_t E, uint32_t L, uint32_t T, uint32_t r, uint32_t f,
                       const KNetRbFrame* rows, uint32_t n) {
  if (d->chunk_count == RBD_EARLY_CHUNKS) {
    rbd_say(d, "RB SEAL_ROWS epoch=%u held early, but the buffer is full (%u chunks) \xe2\x80\x94 the oldest (epoch=%u) "
               "is dropped", E, RBD_EARLY_CHUNKS, d->chunks[0].epoch);
    memmove(&d->chunks[0], &d->chunks[1], sizeof d->chunks[0] * (RBD_EARLY_CHUNKS - 1));
    d->chunk_count--;
  }
  RbdChunk* c = &d->chunks[d->chunk_count++];
  c->epoch = E;
  c->load = L;
  c->target = T;
  c->first = f;
  c->seat = r;
  c->count = n > KNET_SEAL_ROWS_MAX ? KNET_SEAL_ROWS_MAX : n;
  memcpy(c->rows, rows, sizeof rows[0] * c->count);
}

static void take_seal_rows(KNetRbDriver* d, int sender, uint32_t E, uint32_t L, uint32_t T, uint32_t r, uint32_t f,
                           KNetRbFrame* rows, int n) {
  if (n <= 0) return;
  /* Each peer seals only its own seat's rows. */
  if ((int)r != sender || !rbd_sender_bit(d, sender)) return;
  for (int i = 0; i < n; ++i)
    if (d->host.row_filter) d->host.row_filter(d->host.context, (int)r, &rows[i]);
  if (d->stage != ST_IDLE && d->ep.epoch_id == E) {
    knet_rb_apply_peer_seal_rows(d->core, E, L, T, r, f, rows, (uint32_t)n);
    if (T == d->ep.target_tick) d->answered |= 1u << r;
    return;
  }
  rbd_answer_left(d, E);
  if ((E & 7u) == d->local || !rbd_of_interest(d, E)) return;
  hold_chunk(d, E, L, T, r, f, rows, (uint32_t)n);
}

static bool hold_early(const KNetRbDriver* d, uint32_t E) {
  bool current = d->stage != ST_IDLE && d->ep.epoch_id == E;
  return (E & 7u) != d->local && !current;
}

static void take_baseline(KNetRbDriver* d, int sender, uint32_t E, uint32_t L, const KNetRbDigestParts* p) {
  uint32_t bit = rbd_sender_bit(d, sender);
  if (bit) rbd_answer_left(d, E);
  /* A follower judges a repair's baselines also after it ended. */
  bool late_repair = d->ended_valid && d->ended_repair && d->ended_epoch == E &&
                      (d->stage == ST_IDLE || d->ep.epoch_id != E);
  if (hold_early(d, E) && !late_repair) {
    if (!rbd_of_interest(d, E) || !bit) return;
    uint32_t i = (uint32_t)sender;
    d->early_base_mask |= bit;
    d->early_base_epoch[i] = E;
    d->early_base_load[i] = L;
    d->early_base[i] = *p;
    rbd_say(d, "RB BASELINE epoch=%u arrived before its BEGIN \xe2\x80\x94 held for it", E);
    return;
  }
  if (d->stage == ST_IDLE || d->ep.epoch_id != E || L != d->ep.load_tick) {
    if (bit && d->ended_valid && d->ended_epoch == E && d->ended_load == L && !(d->ended_seen & bit))
      rbd_late_baseline(d, bit, p);
    return;
  }
  if (!bit) {
    rbd_say(d, "RB BASELINE from seat %d ignored \xe2\x80\x94 that seat takes no part in this match", sender);
    return;
  }
  d->peer_baseline[sender] = *p;
  /* Once extended, a baseline of the same load may predate the extension. */
  if (!d->tip_extends) d->answered |= bit;
  /* The episode committed (its POSTs agreed) and the peers may have moved on:
     a fork verdict on its load now would abort what they have taken. */
  if (d->stage == ST_TIPHOLD) {
    d->baselines_seen |= bit;
    return;
  }
  d->baselines_mask |= bit;
  rbd_baseline_compare(d);
}

static void take_post(KNetRbDriver* d, int sender, uint32_t E, uint32_t tick, uint32_t digest) {
  uint32_t bit = rbd_sender_bit(d, sender);
  if (bit) rbd_answer_left(d, E);
  if (hold_early(d, E)) {
    if (!rbd_of_interest(d, E) || !bit) return;
    uint32_t i = (uint32_t)sender;
    d->early_post_mask |= bit;
    d->early_post_epoch[i] = E;
    d->early_post_tick[i] = tick;
    d->early_post_digest[i] = digest;
    rbd_say(d, "RB POST epoch=%u arrived before its BEGIN \xe2\x80\x94 held for it", E);
    return;
  }
  if (d->stage == ST_IDLE || d->ep.epoch_id != E) return;
  if (!bit) {
    rbd_say(d, "RB POST from seat %d ignored \xe2\x80\x94 that seat takes no part in this match", sender);
    return;
  }
  if (d->stage == ST_VERIFYING && d->rtt_probe) {
    uint32_t sample = rbd_now(d) - d->rtt_probe_start;
    d->rtt_probe = false;
    if (sample <= 1000) d->rtt = d->rtt ? (3 * d->rtt + sample) / 4 : sample;
  }
  d->post_tick[sender] = tick;
  d->post_digest[sender] = digest;
  d->post_mask |= bit;
  /* A POST of an earlier target (resent in tip-hold) answers nothing: that
     peer has not taken our extension. */
  if (tick == d->ep.target_tick) d->answered |= bit;
}

void rbd_intake(KNetRbDriver* d) {
  KNetSession* s = rbd_session(d);
  if (!s) return;
  uint32_t E, M, L, T, tick, digest, extra;
  uint8_t slot, kind, flags, seat;
  while (knet_session_take_rb_sync(s, &E, &M, &L, &T, &slot, &kind, &flags))
    take_sync(d, knet_session_rb_last_take_from(s), E, M, L, T, slot, kind, flags);
  KNetRbFrame rows[KNET_SEAL_ROWS_MAX];
  int n;
  uint32_t first;
  while (knet_session_take_rb_seal_rows(s, &E, &L, &T, &seat, &first, rows, &n))
    take_seal_rows(d, knet_session_rb_last_take_from(s), E, L, T, seat, first, rows, n);
  KNetRbDigestParts p;
  while (knet_session_take_rb_baseline(s, &E, &L, &p.master, &p.part0, &p.part1, &p.part2))
    take_baseline(d, knet_session_rb_last_take_from(s), E, L, &p);
  while (knet_session_take_rb_post(s, &E, &tick, &digest, &extra, &flags))
    take_post(d, knet_session_rb_last_take_from(s), E, tick, digest);
  while (knet_session_take_rb_resolved(s, &tick))
    if (rbd_sender_bit(d, knet_session_rb_last_take_from(s))) knet_rb_set_peer_convergence(d->core, tick);
  while (knet_session_take_rb_frame_commit(s, &tick, &digest)) {
    int from = knet_session_rb_last_take_from(s);
    if (!rbd_sender_bit(d, from)) continue;
    knet_hc_note_peer(&d->hc[from], tick, digest);
    if (tick == 0) rbd_late_boot_digest(d, (uint32_t)from, digest);
  }
}
