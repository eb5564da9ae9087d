/* Episodes: opening as initiator or follower, sealing, the baseline load,
 * inline and incremental replay, verifying, commit, tip-hold, tip-extend,
 * aborts and resends, the snapshot floor and the core's row callback. */
#include <stdio.h>
#include <string.h>

#include "net/rollback_driver/rbd_internal.h"

static void filter(KNetRbDriver* d, int seat, KNetRbFrame* row) {
  if (d->host.row_filter) d->host.row_filter(d->host.context, seat, row);
}

/* The local seat's row of a tick, from the history or the published input. */
bool rbd_peek_local(KNetRbDriver* d, uint32_t tick, KNetRbFrame* row) {
  if (knet_ih_get(&d->history, (int)d->local, tick, row)) {
    filter(d, (int)d->local, row);
    return true;
  }
  KNetInputSample smp;
  if (!knet_session_peek_input(rbd_session(d), (int)d->local, knet_sched_wire_for_sim(tick), &smp) || !smp.present)
    return false;
  rbd_decode(d, (int)d->local, tick, &smp, row);
  rbd_say(d, "RB local row sealed from published input tick=%u (our tip=%u) slot=%d buttons=%04x", tick,
          d->sim ? d->sim - 1 : 0, (int)d->local, row->buttons);
  knet_ih_put(&d->history, (int)d->local, row);
  filter(d, (int)d->local, row);
  return true;
}

static bool local_rows_cover(KNetRbDriver* d, uint32_t from, uint32_t to, uint32_t* missing) {
  if (d->observer || to < from) return true;
  for (uint32_t t = from; t <= to; ++t) {
    KNetRbFrame r;
    if (!rbd_peek_local(d, t, &r)) {
      *missing = t;
      return false;
    }
  }
  return true;
}

bool rbd_get_input_row(void* ctx, uint32_t seat, uint32_t tick, KNetRbFrame* out) {
  KNetRbDriver* d = ctx;
  if (!out || seat >= d->seats) return false;
  if (seat == d->local || !d->cfg.active_seat_mask || (d->cfg.active_seat_mask & (1u << seat))) {
    if (knet_ih_get(&d->history, (int)seat, tick, out)) {
      filter(d, (int)seat, out);
      return true;
    }
    return seat == d->local && rbd_peek_local(d, tick, out);
  }
  KNetInputSample empty;
  memset(&empty, 0, sizeof empty);
  empty.tick = knet_sched_wire_for_sim(tick);
  empty.present = 1;
  rbd_decode(d, (int)seat, tick, &empty, out);
  filter(d, (int)seat, out);
  return true;
}

bool rbd_snapshot_floor(KNetRbDriver* d, uint32_t tick, uint32_t* load) {
  uint32_t oldest;
  if (!d->host.snap_oldest(d->host.context, &oldest)) return false;
  if (d->fork_cap) {
    if (oldest < d->fork_cap) {
      if (tick > d->fork_cap - 1) tick = d->fork_cap - 1;
    } else {
      rbd_say(d, "RB fork cap %u aged out (oldest snap %u) \xe2\x80\x94 lifted", d->fork_cap, oldest);
      d->fork_cap = 0;
    }
  }
  if (tick < oldest) return false;
  for (uint32_t t = tick;; --t) {
    if (d->host.snap_has(d->host.context, t)) {
      *load = t;
      return true;
    }
    if (t == oldest) break;
  }
  return false;
}

static void send_seal_rows(KNetRbDriver* d) {
  KNetSession* s = rbd_session(d);
  if (!s || !d->core || d->local >= d->seats) return;
  uint32_t L = d->ep.load_tick, T = d->ep.target_tick;
  uint32_t rows = T >= L ? T - L + 1 : 0, first = 0;
  while (first < rows) {
    KNetRbFrame chunk[KNET_SEAL_ROWS_MAX];
    uint32_t n = 0, want = rows - first < KNET_SEAL_ROWS_MAX ? rows - first : KNET_SEAL_ROWS_MAX;
    if (!knet_rb_export_seal_rows_chunk(d->core, d->local, first, want, chunk, &n) || n == 0) break;
    knet_session_send_rb_seal_rows(s, d->ep.epoch_id, L, T, (uint8_t)d->local, first, chunk, (int)n);
    first += n;
  }
  d->last_seal_send = rbd_now(d);
}

static void send_begin(KNetRbDriver* d, uint32_t mismatch, uint32_t target, uint8_t flags) {
  /* Every BEGIN of a repair says so, resends and tip-extends too: its
     followers judge its forks as we do. */
  if (d->repair_episode) flags |= BEGIN_REPAIR;
  d->begin_mismatch = mismatch;
  d->begin_flags = flags;
  d->begin_ours = true;
  KNetSession* s = rbd_session(d);
  if (s)
    knet_session_send_rb_sync(s, d->ep.epoch_id, mismatch, d->ep.load_tick, target,
                              (uint8_t)(d->ep.corrected_seat < 0 ? 0 : d->ep.corrected_seat), SYNC_BEGIN, flags);
  d->last_begin_send = rbd_now(d);
}

static void take_early(KNetRbDriver* d) {
  uint32_t E = d->ep.epoch_id;
  for (uint32_t i = 0; i < 8; ++i) {
    uint32_t bit = 1u << i;
    if ((d->early_post_mask & bit) && d->early_post_epoch[i] == E) {
      d->early_post_mask &= ~bit;
      d->post_tick[i] = d->early_post_tick[i];
      d->post_digest[i] = d->early_post_digest[i];
      d->post_mask |= bit;
      if (d->post_tick[i] == d->ep.target_tick) d->answered |= bit;
      rbd_say(d, "RB POST epoch=%u taken from the early buffer", E);
    }
    if ((d->early_base_mask & bit) && d->early_base_epoch[i] == E && d->early_base_load[i] == d->ep.load_tick) {
      d->early_base_mask &= ~bit;
      d->peer_baseline[i] = d->early_base[i];
      d->baselines_mask |= bit;
      d->answered |= bit;
      rbd_say(d, "RB BASELINE epoch=%u taken from the early buffer", E);
    }
  }
  uint32_t taken = 0, kept = 0;
  for (uint32_t i = 0; i < d->chunk_count; ++i) {
    RbdChunk* c = &d->chunks[i];
    if (c->epoch == E) {
      if (knet_rb_apply_peer_seal_rows(d->core, E, c->load, c->target, c->seat, c->first, c->rows, c->count) &&
          c->target == d->ep.target_tick)
        d->answered |= 1u << c->seat;
      ++taken;
    } else if (rbd_of_interest(d, c->epoch) && (c->epoch & 7u) != d->local) {
      if (kept != i) d->chunks[kept] = *c;
      ++kept;
    }
  }
  d->chunk_count = kept;
  if (taken) rbd_say(d, "RB SEAL_ROWS epoch=%u: %u chunk(s) taken from the early buffer", E, taken);
  for (uint32_t i = 0; i < 8; ++i) {
    uint32_t bit = 1u << i;
    if ((d->early_post_mask & bit) && !rbd_of_interest(d, d->early_post_epoch[i])) d->early_post_mask &= ~bit;
    if ((d->early_base_mask & bit) && !rbd_of_interest(d, d->early_base_epoch[i])) d->early_base_mask &= ~bit;
  }
}

static bool open_common(KNetRbDriver* d, bool initiator, bool repair, const char* role) {
  uint32_t L = d->ep.load_tick, T = d->ep.target_tick;
  knet_rb_begin_episode(d->core, &d->ep);
  knet_rb_seal_inputs(d->core, L, T);
  if (!knet_rb_inputs_sealed(d->core)) {
    rbd_say(d, "RB %s refused epoch=%u span=%u..%u slot=%d \xe2\x80\x94 engine would not seal the span", role,
            d->ep.epoch_id, L, T, d->ep.corrected_seat);
    rbd_clear(d);
    return false;
  }
  uint32_t now = rbd_now(d);
  d->last_begin_send = now;
  d->answered = 0;
  d->locally_initiated = initiator;
  d->begin_ours = false;
  d->repair_episode = repair;
  d->tip_extends = 0;
  d->post_mask = d->commit_mask = d->baselines_mask = d->baselines_seen = 0;
  d->baseline_ready = false;
  d->end_reason = NULL;
  d->stage = ST_SEALING;
  d->stage_start = now;
  d->episode_number++;
  send_seal_rows(d);
  if (initiator) {
    d->opened_initiator++;
  } else {
    d->opened_follower++;
    take_early(d);
  }
  uint32_t S = d->sim;
  rbd_rbe(d, "rbe: RESIM episode #%u %s%s slot=%d mismatch=%u load=%u target=%u (rewind %u frames, replay %u) "
             "epoch=%u", d->episode_number, initiator ? "initiator" : "follower", repair ? " repair" : "",
          d->ep.corrected_seat, d->ep.mismatch_tick, L, T,
          L < S ? S - L : 0, T >= L ? T - L + 1 : 0, d->ep.epoch_id);
  return true;
}

bool rbd_open_initiator(KNetRbDriver* d, uint32_t M, int seat) {
  uint32_t S = d->sim;
  if (!d->core || d->stage != ST_IDLE || rbd_waiting_for(d, d->cooldown_end)) return false;
  if (d->drain) {
    d->drain_refused++;
    rbd_say(d, "RB drain: correction not opened mismatch=%u slot=%d \xe2\x80\x94 draining, so no new episode opens "
               "(%u so far)", M, seat, d->drain_refused);
    return false;
  }
  if (M == 0) return false;
  uint32_t L;
  if (!rbd_snapshot_floor(d, M, &L)) {
    uint32_t oldest = 0;
    if (!d->host.snap_oldest(d->host.context, &oldest)) oldest = 0;
    rbd_say(d, "RB episode refused at mismatch=%u \xe2\x80\x94 no snapshot in reach (ring oldest=%u, confirmed "
               "through=%u, fork_cap=%u)", M, oldest, knet_rb_resolved_through(d->core), d->fork_cap);
    knet_sched_note_mispredict(S - M);
    return false;
  }
  uint32_t P = S ? S - 1 : 0;
  uint32_t T = knet_rb_suggest_target(d->core, M, P);
  if (T > P) T = P;
  if (T < M) T = M;
  /* A repair needs only to reach past the diverged tick: the live path runs
     the rest again from the rows it holds. */
  if (d->opening_repair && L <= T && T - L > RBD_SPAN_MAX - 1 && M - L <= RBD_SPAN_MAX - 1) T = L + RBD_SPAN_MAX - 1;
  if (L <= T && T - L > RBD_SPAN_MAX - 1) {
    rbd_say(d, "RB episode refused \xe2\x80\x94 span %u..%u exceeds the 64-row seal mask (fork_cap=%u)", L, T,
            d->fork_cap);
    /* The cap ages out only as the tick moves on. Standing still, a load
       below it never reaches the tip, the correction stays owed and every
       peer episode is refused for it: lift the cap so the next try opens. */
    if (d->fork_cap && rbd_tick_stands(d)) {
      rbd_say(d, "RB fork cap %u lifted \xe2\x80\x94 the tick stands at %u and no load below it reaches the tip",
              d->fork_cap, S);
      d->fork_cap = 0;
    }
    return false;
  }
  d->own_counter++;
  memset(&d->ep, 0, sizeof d->ep);
  d->ep.epoch_id = d->own_counter << 3 | (d->local & 7u);
  d->ep.mismatch_tick = M;
  d->ep.load_tick = L;
  d->ep.target_tick = T;
  d->ep.corrected_seat = seat;
  d->ep.initiator = 1;
  d->ep.corr_flags =
      knet_rb_is_light_tip_candidate_ex(L, T, knet_rb_resolved_through(d->core), knet_rb_get_light_tip_max_depth(d->core))
          ? 1
          : 0;
  if (!open_common(d, true, d->opening_repair, "episode")) return false;
  send_begin(d, M, T, d->ep.corr_flags & BEGIN_LIGHT_TIP);
  return true;
}

bool rbd_open_follower(KNetRbDriver* d, uint32_t M, int seat, uint32_t L, uint32_t Tp, uint32_t E, uint32_t flags) {
  uint32_t S = d->sim;
  if (!d->core || d->stage != ST_IDLE) {
    rbd_say(d, "RB follow refused epoch=%u \xe2\x80\x94 busy in %s when the BEGIN reached rb_begin_episode", E,
            rbd_stage_name(d->stage));
    return false;
  }
  if (M == 0) {
    rbd_say(d, "RB follow refused epoch=%u \xe2\x80\x94 BEGIN carried no mismatch tick", E);
    return false;
  }
  uint32_t T = M > Tp ? M : Tp;
  uint32_t rt = knet_rb_resolved_through(d->core);
  if (!d->host.snap_has(d->host.context, L) && L == S && !d->in_resim && d->host.snap_save(d->host.context, L)) {
    d->follows_at_tip++;
    rbd_say(d, "RB follow at our live tip epoch=%u load=%u \xe2\x80\x94 the load snapshot is the live state; taken now",
            E, L);
  }
  if (!d->host.snap_has(d->host.context, L)) {
    uint32_t oldest = 0;
    if (!d->host.snap_oldest(d->host.context, &oldest)) oldest = 0;
    rbd_say(d, "RB follow refused epoch=%u span=%u..%u \xe2\x80\x94 no snapshot at load tick (ring oldest=%u, our "
               "sim=%u)", E, L, T, oldest, S);
    rbd_send_nack(d, E, M, L, rt, seat);
    return false;
  }
  uint32_t pt;
  int ps;
  if (rbd_first_pending(d, &pt, &ps) && pt < L) {
    uint32_t frontier = pt ? pt - 1 : 0;
    rbd_say(d, "RB follow refused epoch=%u span=%u..%u \xe2\x80\x94 we owe a correction at tick=%u slot=%d before it; "
               "NACK at frontier=%u", E, L, T, pt, ps, frontier);
    rbd_send_nack(d, E, M, L, frontier, seat);
    return false;
  }
  /* A state built on a row still predicted would fork at the baseline. */
  uint32_t from = S > RBD_HISTORY ? S - RBD_HISTORY : 0;
  for (uint32_t t = from; t < L; ++t) {
    for (uint32_t j = 0; j < d->seats; ++j) {
      KNetRbFrame r;
      if (j == d->local || !knet_ih_get(&d->history, (int)j, t, &r) || !r.invented) continue;
      uint32_t frontier = t ? t - 1 : 0;
      rbd_say(d, "RB follow refused epoch=%u span=%u..%u \xe2\x80\x94 our row of seat %d at tick=%u is still a "
                 "prediction; NACK at frontier=%u", E, L, T, (int)j, t, frontier);
      rbd_send_nack(d, E, M, L, frontier, seat);
      return false;
    }
  }
  uint32_t miss;
  if (!local_rows_cover(d, L, T, &miss)) {
    rbd_say(d, "RB follow refused epoch=%u span=%u..%u \xe2\x80\x94 no local row at tick=%u (our sim=%u); NACK at "
               "frontier=%u", E, L, T, miss, S, rt);
    rbd_send_nack(d, E, M, L, rt, seat);
    return false;
  }
  if (L <= T && T - L > RBD_SPAN_MAX - 1) {
    rbd_say(d, "RB episode refused \xe2\x80\x94 span %u..%u exceeds the 64-row seal mask (fork_cap=%u)", L, T,
            d->fork_cap);
    return false;
  }
  memset(&d->ep, 0, sizeof d->ep);
  d->ep.epoch_id = E;
  d->ep.mismatch_tick = M;
  d->ep.load_tick = L;
  d->ep.target_tick = T;
  d->ep.corrected_seat = seat;
  d->ep.from_peer = 1;
  d->ep.corr_flags = (uint8_t)(flags & BEGIN_LIGHT_TIP);
  /* A repair's follower stops on its forks as the initiator does: only it can
     tell its own POST fork from a time-out. A hostile peer that flags an
     ordinary episode gains nothing a wrong digest would not: this peer stops
     and asks for the state, and the match's repair budget (the third
     divergence within a minute fails the match) bounds how often. */
  return open_common(d, false, (flags & BEGIN_REPAIR) != 0, "follow");
}

void rbd_clear(KNetRbDriver* d) {
  if (d->stage == ST_VERIFYING) {
    uint32_t t;
    int seat;
    if (rbd_first_pending(d, &t, &seat) && d->corr_repair[t % RBD_CORR_SLOTS] && t >= d->ep.load_tick &&
        t <= d->ep.target_tick)
      rbd_say(d, "RB repair refused epoch=%u span=%u..%u after its replay \xe2\x80\x94 tick=%u seat=%d stays owed "
                 "until one commits (%s)", d->ep.epoch_id, d->ep.load_tick, d->ep.target_tick, t, seat,
              d->end_reason ? d->end_reason : "cleared");
  }
  if (d->stage == ST_TIPHOLD)
    rbd_say(d, "RB tip-hold ended epoch=%u held=%u ticks (runway %u) \xe2\x80\x94 %s", d->ep.epoch_id,
            d->sim > d->tiphold_start ? d->sim - d->tiphold_start : 0, d->set.tip_runway,
            d->end_reason ? d->end_reason : "cleared");
  d->ended_valid = d->baseline_ready;
  if (d->baseline_ready) {
    d->ended_repair = d->repair_episode;
    d->ended_epoch = d->ep.epoch_id;
    d->ended_load = d->ep.load_tick;
    d->ended_seat = d->ep.corrected_seat < 0 ? 0u : (uint32_t)d->ep.corrected_seat;
    d->ended_seen = d->baselines_seen;
    d->ended_baseline = d->local_baseline;
  }
  d->end_reason = NULL;
  d->stage = ST_IDLE;
  d->stage_start = rbd_now(d);
  d->locally_initiated = false;
  d->begin_ours = false;
  d->repair_episode = false;
  d->post_mask = d->commit_mask = 0;
  memset(&d->ep, 0, sizeof d->ep);
  d->baseline_ready = false;
  d->baselines_mask = d->baselines_seen = 0;
  d->rtt_probe = false;
  knet_rb_session_reset(d->core);
}

static uint32_t resend_interval(const KNetRbDriver* d) { return d->rtt > 50 ? d->rtt : 50; }

static void remember_left(KNetRbDriver* d, uint32_t epoch, uint8_t slot, uint8_t kind, uint32_t mismatch,
                          uint32_t load, uint32_t target) {
  d->left[d->left_count++ % RBD_LEFT] = (RbdLeft){epoch, mismatch, load, target, rbd_now(d), slot, kind};
}

/* A peer still sends for an episode we left: our ABORT or COMMIT of it did
   not reach that peer, which would wait out its time-out. */
void rbd_answer_left(KNetRbDriver* d, uint32_t epoch) {
  if (d->stage != ST_IDLE && d->ep.epoch_id == epoch) return;
  uint32_t n = d->left_count < RBD_LEFT ? d->left_count : RBD_LEFT;
  for (uint32_t k = 0; k < n; ++k) {
    RbdLeft* e = &d->left[(d->left_count - 1 - k) % RBD_LEFT];  // newest first
    if (e->epoch != epoch) continue;
    uint32_t now = rbd_now(d);
    KNetSession* s = rbd_session(d);
    if (!s || now - e->sent_ms < resend_interval(d)) return;
    e->sent_ms = now;
    knet_session_send_rb_sync(s, epoch, e->mismatch, e->kind == SYNC_ABORT ? d->sim : e->load, e->target, e->slot,
                              e->kind, 0);
    return;
  }
}

void rbd_abort(KNetRbDriver* d, uint8_t klass, const char* reason) {
  uint32_t S = d->sim;
  rbd_say(d, "RB abort epoch=%u load=%u target=%u class=%u \xe2\x80\x94 %s", d->ep.epoch_id, d->ep.load_tick,
          d->ep.target_tick, klass, reason);
  KNetSession* s = rbd_session(d);
  if (s)
    knet_session_send_rb_sync(s, d->ep.epoch_id, klass, S, 0,
                              (uint8_t)(d->ep.corrected_seat < 0 ? 0 : d->ep.corrected_seat), SYNC_ABORT, 0);
  remember_left(d, d->ep.epoch_id, (uint8_t)(d->ep.corrected_seat < 0 ? 0 : d->ep.corrected_seat), SYNC_ABORT, klass,
                S, 0);
  if (d->mid_replay) {
    d->mid_replay = false;
    if (d->in_resim) {
      d->host.resim_end(d->host.context);
      d->in_resim = false;
    }
    if (d->host.snap_load(d->host.context, d->live_tip)) {
      rbd_say(d, "RB tip restored after the episode ended mid-replay (tick %u) \xe2\x80\x94 the baseline load is undone",
              d->live_tip);
    } else {
      rbd_say(d, "RB tip NOT restored \xe2\x80\x94 no snapshot at tick %u. The engine is on the load tick's state while "
                 "sim=%u, and this peer has diverged", d->live_tip, S);
      rbd_stop_desync(d, d->live_tip, "tip not restored", 0, 0);
    }
    d->sim = d->live_tip;
  }
  d->end_reason = "aborted";
  rbd_clear(d);
  d->cooldown_end = S + 30;
}

static void missing_row_abort(KNetRbDriver* d) {
  char reason[160];
  if (d->missing_seat == -2)
    snprintf(reason, sizeof reason, "host run_tick failed mid-replay at tick=%u (span %u..%u)", d->missing_tick,
             d->ep.load_tick, d->ep.target_tick);
  else
    snprintf(reason, sizeof reason, "sealed row missing mid-replay: slot=%d tick=%u (span %u..%u, seal_base=%u span_len=%u)",
             d->missing_seat, d->missing_tick, d->ep.load_tick, d->ep.target_tick, knet_rb_get_seal_base_tick(d->core),
             knet_rb_get_seal_span(d->core));
  if (d->in_resim) {
    d->host.resim_end(d->host.context);
    d->in_resim = false;
  }
  rbd_abort(d, 1, reason);
}

static bool build_rows(KNetRbDriver* d, uint32_t t) {
  for (uint32_t j = 0; j < d->seats; ++j) {
    KNetRbFrame r;
    if (!knet_rb_get_sealed_frame(d->core, j, t, &r)) {
      d->missing_seat = (int32_t)j;
      d->missing_tick = t;
      return false;
    }
    filter(d, (int)j, &r);
    d->rows[j] = r;
  }
  return true;
}

static void store_replay_digest(KNetRbDriver* d, uint32_t t) {
  uint32_t L = d->ep.load_tick;
  if (t >= L && t - L < RBD_SPAN_MAX) {
    d->replay_digest[t - L] = d->host.digest_master(d->host.context);
    d->replay_mask |= 1ull << (t - L);
  }
  d->resim_ticks++;
}

bool rbd_advance(void* ctx, uint32_t t) {
  KNetRbDriver* d = ctx;
  if (!build_rows(d, t)) return false;
  d->host.publish(d->host.context, t, d->rows, (int)d->seats, 1);
  if (!d->host.run_tick(d->host.context, t)) {
    d->missing_seat = -2;
    d->missing_tick = t;
    return false;
  }
  store_replay_digest(d, t);
  return true;
}

static void snap_if_due(KNetRbDriver* d, uint32_t t) {
  if (d->set.snap_interval < 2 || t % d->set.snap_interval == 0) d->host.snap_save(d->host.context, t);
}

static void enter_verifying(KNetRbDriver* d) {
  d->local_post = d->host.digest_master(d->host.context);
  knet_rb_set_phase(d->core, KNET_RB_PHASE_VERIFYING);
  KNetSession* s = rbd_session(d);
  if (s) knet_session_send_rb_post(s, d->ep.epoch_id, d->ep.target_tick, d->local_post, 0, 1);
  uint32_t now = rbd_now(d);
  d->rtt_probe = true;
  d->rtt_probe_start = d->last_post_send = now;
  d->stage = ST_VERIFYING;
  d->stage_start = now;
}

static void finish_replay(KNetRbDriver* d) {
  uint32_t L = d->ep.load_tick, T = d->ep.target_tick;
  d->mid_replay = false;
  for (uint32_t i = 0; i < RBD_SPAN_MAX; ++i)
    if (d->replay_mask & (1ull << i)) rbd_publish_digest(d, L + i, d->replay_digest[i]);
  d->replay_mask = 0;
  /* The replay ran on the owners' sealed rows; the history must say so, or
     the scan would find the old predictions again and owe corrections that
     no episode can ever clear. */
  for (uint32_t t = L; t <= T; ++t) {
    for (uint32_t j = 0; j < d->seats; ++j) {
      KNetRbFrame had, sealed;
      if (j == d->local || !knet_ih_get(&d->history, (int)j, t, &had) || !had.invented) continue;
      if (!knet_rb_seat_row_authoritative(d->core, j, t) || !knet_rb_get_sealed_frame(d->core, j, t, &sealed)) continue;
      sealed.tick = t;
      sealed.invented = 0;
      sealed.present = 1;
      knet_ih_promote(&d->history, (int)j, &sealed);
    }
  }
  /* A repair is owed until the peers agree on it: one refused after this
     replay still is. */
  if (T - L <= 127) rbd_corr_clear_range(d, L, T, false);
  if (d->in_resim) {
    d->host.resim_end(d->host.context);
    d->in_resim = false;
  }
  d->host.snap_drop_after(d->host.context, T);
  d->sim = T + 1;
  KNetSession* s = rbd_session(d);
  if (s) knet_session_set_sim_tick(s, d->sim);
  enter_verifying(d);
}

int rbd_replay_step(KNetRbDriver* d) {
  d->stall_tag = "replay";
  uint32_t t = d->cursor;
  snap_if_due(d, t);
  if (!build_rows(d, t)) {
    missing_row_abort(d);
    return 0;
  }
  d->host.publish(d->host.context, t, d->rows, (int)d->seats, 1);
  d->admit_kind = ADMIT_REPLAY;
  return 2;
}

void rbd_replay_finished_tick(KNetRbDriver* d) {
  if (d->stage != ST_REPLAYING) return;
  store_replay_digest(d, d->cursor);
  d->cursor++;
  if (d->cursor > d->ep.target_tick) finish_replay(d);
}

static void baseline_and_replay(KNetRbDriver* d) {
  uint32_t S = d->sim, L = d->ep.load_tick, T = d->ep.target_tick;
  knet_rb_set_phase(d->core, KNET_RB_PHASE_BASELINE);
  d->live_tip = S;
  if (!d->host.snap_save(d->host.context, S)) {
    rbd_abort(d, 3, "could not save the live tip before the baseline load");
    return;
  }
  if (!d->host.snap_load(d->host.context, L)) {
    rbd_abort(d, 3, "no snapshot at load tick");
    return;
  }
  d->mid_replay = true;
  d->replay_mask = 0;
  KNetSession* s = rbd_session(d);
  if (s) {
    d->host.digest_parts(d->host.context, &d->local_baseline);
    d->baseline_ready = true;
    knet_session_send_rb_baseline(s, d->ep.epoch_id, L, d->local_baseline.master, d->local_baseline.part0,
                                  d->local_baseline.part1, d->local_baseline.part2);
    rbd_baseline_compare(d);
  }
  if (d->stage != ST_SEALING) return;
  knet_rb_set_phase(d->core, KNET_RB_PHASE_REPLAYING);
  d->in_resim = true;
  d->host.resim_begin(d->host.context);
  if (d->cfg.replay_shape == 1) {
    d->cursor = L;
    d->stage = ST_REPLAYING;
    d->stage_start = rbd_now(d);
    return;
  }
  for (uint32_t t = L; t <= T; ++t) {
    snap_if_due(d, t);
    if (!rbd_advance(d, t)) {
      missing_row_abort(d);
      return;
    }
  }
  finish_replay(d);
}

static void resend_begin(KNetRbDriver* d, uint32_t now) {
  /* Whoever sent the BEGIN of the current target sends it again: a peer that
     extended our episode, or a follower that extended it itself; a lost
     extension would otherwise leave the peers verifying different targets. */
  if (!d->begin_ours || (d->peer_set & ~d->answered) == 0) return;
  if (now - d->last_begin_send < resend_interval(d)) return;
  d->begins_resent++;
  /* As last sent: a tip-extend goes again as a tip-extend, or a peer that
     lost it would take the resend for a duplicate and never extend. */
  send_begin(d, d->begin_mismatch, d->ep.target_tick, d->begin_flags);
}

/* Our seal rows again while a peer may still be sealing without them: each
   is sent once at the opening, and one lost chunk would otherwise time the
   whole episode out. */
static void resend_seal_rows(KNetRbDriver* d, uint32_t now) {
  if (now - d->last_seal_send < resend_interval(d)) return;
  if (d->stage == ST_VERIFYING && (d->post_mask & d->peer_set) == d->peer_set) return;
  d->seal_resent++;
  send_seal_rows(d);
}

static void resend_post(KNetRbDriver* d, uint32_t now) {
  if (now - d->last_post_send < resend_interval(d)) return;
  KNetSession* s = rbd_session(d);
  if (s) knet_session_send_rb_post(s, d->ep.epoch_id, d->ep.target_tick, d->local_post, 0, 1);
  /* Our baseline too, while a peer may still wait for it to judge a fork. */
  if (s && d->stage == ST_VERIFYING && d->baseline_ready)
    knet_session_send_rb_baseline(s, d->ep.epoch_id, d->ep.load_tick, d->local_baseline.master,
                                  d->local_baseline.part0, d->local_baseline.part1, d->local_baseline.part2);
  /* And our COMMIT in tip-hold: a peer that lost it holds until its watchdog. */
  if (s && d->stage == ST_TIPHOLD)
    knet_session_send_rb_sync(s, d->ep.epoch_id, d->ep.mismatch_tick, d->ep.load_tick, d->ep.target_tick,
                              (uint8_t)(d->ep.corrected_seat < 0 ? 0 : d->ep.corrected_seat), SYNC_COMMIT, 0);
  d->last_post_send = now;
  d->posts_resent++;
}

static void verify(KNetRbDriver* d, uint32_t now) {
  for (uint32_t i = 0; i < 8; ++i)
    if ((d->post_mask & (1u << i)) && d->post_tick[i] != d->ep.target_tick) d->post_mask &= ~(1u << i);
  bool waiting = false;
  if ((d->post_mask & d->peer_set) == d->peer_set) {
    for (uint32_t i = 0; i < 8; ++i) {
      if ((d->peer_set & (1u << i)) && d->post_digest[i] != d->local_post) {
        /* A POST can overtake its sender's BASELINE. Until that baseline is
           compared the fork may lie at the load (the cap moves the next
           load below it), so the verdict waits for it. */
        if (!(d->baselines_seen & (1u << i))) {
          waiting = true;
          break;
        }
        rbd_post_fork(d, d->post_digest[i]);
        return;
      }
    }
  }
  if (!waiting && (d->post_mask & d->peer_set) == d->peer_set) {
    uint32_t L = d->ep.load_tick, T = d->ep.target_tick;
    knet_rb_commit_promote_sealed(d->core);
    rbd_corr_clear_range(d, L, T, true);
    d->repair_forks = 0;
    if (d->fork_cap) {
      rbd_say(d, "RB fork cap lifted (episode %u committed through %u)", d->episode_number, T);
      d->fork_cap = 0;
    }
    for (int i = 0; i < 8; ++i) knet_hc_prime_after(&d->hc[i], T);
    knet_sched_note_episode_boundary();
    uint32_t epoch = d->ep.epoch_id;
    uint8_t seat = (uint8_t)(d->ep.corrected_seat < 0 ? 0 : d->ep.corrected_seat);
    uint32_t M = d->ep.mismatch_tick;
    if (knet_rb_enter_tip_hold(d->core)) {
      rbd_say(d, "RB committed epoch=%u span=%u..%u \xe2\x80\x94 tip-hold for %u ticks", epoch, L, T,
              d->set.tip_runway);
      d->commit_mask = 0;
      d->tiphold_start = d->sim;
      d->end_reason = NULL;
      d->stage = ST_TIPHOLD;
      d->stage_start = now;
    } else {
      rbd_say(d, "RB committed epoch=%u span=%u..%u \xe2\x80\x94 no tip-hold (the core refused it); cleared", epoch, L,
              T);
      knet_rb_on_post_match(d->core);
      rbd_clear(d);
    }
    KNetSession* s = rbd_session(d);
    remember_left(d, epoch, seat, SYNC_COMMIT, M, L, T);
    if (s) {
      knet_session_send_rb_sync(s, epoch, M, L, T, seat, SYNC_COMMIT, 0);
      knet_session_send_rb_resolved(s, knet_rb_resolved_through(d->core));
    }
    return;
  }
  if (now - d->stage_start > d->set.episode_timeout_ms) {
    rbd_abort(d, 1, "timed out waiting for peer POST");
    return;
  }
  resend_begin(d, now);
  resend_seal_rows(d, now);
  resend_post(d, now);
}

void rbd_stage_work(KNetRbDriver* d) {
  uint32_t now = rbd_now(d);
  switch (d->stage) {
    case ST_SEALING:
      if (knet_rb_all_peer_seal_rows_complete(d->core)) {
        baseline_and_replay(d);
      } else if (now - d->stage_start > d->set.episode_timeout_ms) {
        rbd_abort(d, 1, "timed out waiting for peer seal rows");
      } else {
        resend_begin(d, now);
        resend_seal_rows(d, now);
      }
      break;
    case ST_VERIFYING:
      verify(d, now);
      break;
    case ST_TIPHOLD:
      if (d->ep.target_tick + d->set.tip_runway < d->sim) {
        d->end_reason = "runway spent";
        rbd_clear(d);
      } else if (now - d->stage_start > d->set.episode_timeout_ms) {
        rbd_say(d, "RB tip-hold expired epoch=%u target=%u sim=%u \xe2\x80\x94 releasing", d->ep.epoch_id,
                d->ep.target_tick, d->sim);
        d->end_reason = "watchdog expired";
        rbd_clear(d);
      } else {
        resend_post(d, now);
      }
      break;
    default:
      break;
  }
}

bool rbd_tip_extend(KNetRbDriver* d, uint32_t t, int seat, bool local) {
  if (!d->core || (d->stage != ST_VERIFYING && d->stage != ST_TIPHOLD)) return false;
  uint32_t E = d->ep.epoch_id, L = d->ep.load_tick, T = d->ep.target_tick;
  if (local && d->drain) {
    rbd_say(d, "RB tip-extend refused epoch=%u tick=%u \xe2\x80\x94 draining, so no new work opens", E, t);
    return false;
  }
  if (d->tip_extends > 3) {
    rbd_say(d, "RB tip-extend refused epoch=%u tick=%u \xe2\x80\x94 %u already spent on this episode; let it commit so "
               "a fresh one covers it", E, t, d->tip_extends);
    return false;
  }
  if (!d->host.snap_has(d->host.context, L)) {
    rbd_say(d, "RB tip-extend refused epoch=%u \xe2\x80\x94 load snapshot %u has aged out of the ring", E, L);
    return false;
  }
  uint32_t N = t > T ? t : T, miss;
  if (!local_rows_cover(d, L, N, &miss)) {
    rbd_say(d, "RB tip-extend refused epoch=%u span=%u..%u \xe2\x80\x94 no local row at tick=%u", E, L, N, miss);
    return false;
  }
  if (!knet_rb_can_extend_target(d->core, N) || !knet_rb_extend_target(d->core, N)) return false;
  d->tip_extends++;
  rbd_say(d, "RB tip-extend epoch=%u %u\xe2\x86\x92%u tick=%u slot=%d (#%u, %s)", E, T, N, t, seat, d->tip_extends,
          local ? "local" : "from peer");
  uint32_t old_stage = d->stage;
  d->ep.target_tick = N;
  if (local) {
    d->ep.corrected_seat = seat;
    send_begin(d, t, N, BEGIN_TIP_EXTEND);
    d->end_reason = "tip-extend (local)";
  } else {
    d->begin_ours = false;
    d->end_reason = "tip-extend (from peer)";
  }
  d->commit_mask = 0;
  d->local_post = 0;
  d->post_mask = 0;
  d->baseline_ready = false;
  d->baselines_mask = d->baselines_seen = 0;
  knet_rb_set_phase(d->core, KNET_RB_PHASE_SEALING);
  d->answered = 0;
  send_seal_rows(d);
  if (old_stage == ST_TIPHOLD)
    rbd_say(d, "RB tip-hold ended epoch=%u held=%u ticks (runway %u) \xe2\x80\x94 %s", E,
            d->sim > d->tiphold_start ? d->sim - d->tiphold_start : 0, d->set.tip_runway, d->end_reason);
  d->stage = ST_SEALING;
  d->stage_start = rbd_now(d);
  return true;
}
