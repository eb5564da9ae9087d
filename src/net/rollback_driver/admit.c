/* One poll, live admission with invented rows, the correction ring and its
 * scan, and the live half of finish_frame. */
#include <string.h>

#include "net/rollback_driver/rbd_internal.h"

static const char k_victim[] = "This peer ran that tick on input its owner never sent; unless the guest ignored that "
                               "input, the peers now differ.";

void rbd_decode(KNetRbDriver* d, int seat, uint32_t tick, const KNetInputSample* s, KNetRbFrame* row) {
  memset(row, 0, sizeof *row);
  row->tick = tick;
  row->present = 1;
  d->host.decode_sample(d->host.context, seat, s, row);
  row->tick = tick;
  row->invented = 0;
  row->present = 1;
}

static uint32_t slot_of(uint32_t tick) { return tick % RBD_CORR_SLOTS; }

static bool corr_pending(const KNetRbDriver* d, uint32_t tick) {
  uint32_t i = slot_of(tick);
  return d->corr_seat[i] >= 0 && d->corr_tick[i] == tick;
}

void rbd_corr_put(KNetRbDriver* d, uint32_t tick, int seat, bool repair) {
  uint32_t i = slot_of(tick);
  d->corr_seat[i] = (int8_t)seat;
  d->corr_tick[i] = tick;
  d->corr_repair[i] = repair;
}

void rbd_corr_clear_range(KNetRbDriver* d, uint32_t from, uint32_t to, bool repair) {
  for (uint32_t t = from; t <= to; ++t) {
    if (corr_pending(d, t) && d->corr_repair[slot_of(t)] == repair) d->corr_seat[slot_of(t)] = -1;
    if (t == UINT32_MAX) break;
  }
}

int rbd_first_pending(const KNetRbDriver* d, uint32_t* tick, int* seat) {
  uint32_t from = d->sim > RBD_HISTORY ? d->sim - RBD_HISTORY : 0;
  for (uint32_t t = from; t < d->sim; ++t) {
    if (corr_pending(d, t)) {
      if (tick) *tick = t;
      if (seat) *seat = d->corr_seat[slot_of(t)];
      return 1;
    }
  }
  return 0;
}

static void lost(KNetRbDriver* d, uint32_t tick, int seat) {
  d->corr_seat[slot_of(tick)] = -1;
  rbd_stop_desync(d, tick, "lost correction", 0, 0);
  (void)seat;
}

static void corrections(KNetRbDriver* d) {
  uint32_t S = d->sim;
  /* While live play stands the tick gates are open; retries then go by time. */
  bool paced = !d->correction_stall || rbd_now(d) - d->stall_retry >= 100;
  if (d->stage == ST_IDLE && paced && !rbd_waiting_for(d, d->cooldown_end) && !rbd_waiting_for(d, d->retry_gate) &&
      d->drain == 0 && !d->deferred) {
    uint32_t T;
    int s;
    if (rbd_first_pending(d, &T, &s)) {
      d->stall_retry = rbd_now(d);
      uint32_t load;
      bool repair = d->corr_repair[slot_of(T)];
      if (rbd_snapshot_floor(d, T, &load)) {
        if (repair) {
          /* A repair is cut to 64 rows from its load, so its age does not
             lose it; the divergence stays until one commits. */
          rbd_say(d, "RB chain repair retried tick=%u seat=%d \xe2\x80\x94 the last repair did not commit", T, s);
          d->opening_repair = true;
          bool opened = rbd_open_initiator(d, T, s);
          d->opening_repair = false;
          if (!opened) d->retry_gate = S + 30;
        } else if (S - T <= RBD_SPAN_MAX) {
          rbd_say(d, "RB correction retried tick=%u slot=%d \xe2\x80\x94 the episode that should have applied it did "
                     "not commit", T, s);
          if (!rbd_open_initiator(d, T, s)) d->retry_gate = S + 30;
        } else {
          rbd_say(d, "RB correction LOST tick=%u slot=%d \xe2\x80\x94 replaying it now would re-run %u..%u, more than "
                     "the %u-row seal mask carries. %s", T, s, T, S - 1, RBD_SPAN_MAX, k_victim);
          lost(d, T, s);
        }
      } else {
        uint32_t oldest = 0;
        if (!d->host.snap_oldest(d->host.context, &oldest)) oldest = 0;
        rbd_say(d, "RB correction LOST tick=%u slot=%d \xe2\x80\x94 no snapshot reaches it any more (ring oldest=%u). %s",
                T, s, oldest, k_victim);
        lost(d, T, s);
      }
      return;
    }
  }
  KNetSession* sess = rbd_session(d);
  /* From the oldest tick the history holds, not from resolved-through: a
     commit or a peer's RB_RESOLVED raises it past rows this peer still has
     invented, and their corrections would be missed. */
  uint32_t F = S > RBD_HISTORY ? S - RBD_HISTORY : 0;
  for (uint32_t j = 0; j < d->seats; ++j) {
    if (j == d->local || F >= S) continue;
    for (uint32_t T = F; T < S; ++T) {
      KNetRbFrame had, real;
      if (!knet_ih_get(&d->history, (int)j, T, &had) || !had.invented) continue;
      KNetInputSample smp;
      if (!knet_session_peek_remote_input(sess, (int)j, knet_sched_wire_for_sim(T), &smp) || !smp.present) continue;
      rbd_decode(d, (int)j, T, &smp, &real);
      if (had.buttons == real.buttons && had.stick_x == real.stick_x && had.stick_y == real.stick_y) {
        knet_ih_promote(&d->history, (int)j, &real);
        continue;
      }
      KNetContractRow a, b;
      knet_ih_frame_to_contract(&had, &a);
      knet_ih_frame_to_contract(&real, &b);
      int verdict = knet_rb_decide_stick_replace(d->core, &a, &b, 1);
      knet_ih_promote(&d->history, (int)j, &real);
      if (verdict >= 2) continue;
      knet_sched_note_mispredict(T > S ? 0 : S - T);
      rbd_corr_put(d, T, (int)j, false);
      if (d->stage != ST_IDLE) {
        if (T >= d->ep.load_tick && T <= d->ep.target_tick) return;
        if (d->stage == ST_TIPHOLD && rbd_tip_extend(d, T, (int)j, true)) return;
        d->late_wire++;
        rbd_say(d, "RB late wire UNAPPLIED stage=%s tick=%u slot=%d sim=%u span=%u..%u pub=%04x wire=%04x (n=%u)",
                rbd_stage_name(d->stage), T, (int)j, S, d->ep.load_tick, d->ep.target_tick, had.buttons,
                real.buttons, d->late_wire);
        return;
      }
      uint32_t owed;
      int owed_seat;
      if (rbd_first_pending(d, &owed, &owed_seat) && owed < T) {
        /* The state at T is still built on the row owed at the older tick:
           an episode loaded here forks at its baseline. The older one's
           replay runs through T as well. */
        rbd_say(d, "RB correction tick=%u slot=%d waits \xe2\x80\x94 the one owed at tick=%u slot=%d opens first", T,
                (int)j, owed, owed_seat);
        return;
      }
      if (d->cooldown_end && rbd_waiting_for(d, d->cooldown_end))
        rbd_say(d, "RB correction deferred tick=%u slot=%d \xe2\x80\x94 cooldown until %u, re-opened after it", T,
                (int)j, d->cooldown_end);
      else if (d->deferred)
        rbd_say(d, "RB correction deferred tick=%u slot=%d \xe2\x80\x94 following epoch=%u first, re-opened after it",
                T, (int)j, d->df_epoch);
      else
        rbd_open_initiator(d, T, (int)j);
      return;
    }
  }
}

static bool invent_allowed(const KNetRbDriver* d) { return !rbd_no_invent((void*)(uintptr_t)d); }

/* Nothing new is sampled while live play stands, so the session would never
   send its last bundle again; a lost one would leave the peers' last rows
   invented. */
static void resend_tip(KNetRbDriver* d, KNetSession* s) {
  uint32_t now = rbd_now(d);
  if (now - d->hold_resend >= 50) {
    d->hold_resend = now;
    knet_session_prepare_local_tip(s, d->sim);
  }
}

static int admit_live(KNetRbDriver* d) {
  KNetSession* s = rbd_session(d);
  uint32_t S = d->sim;
  KNetSessionStats st;
  memset(&st, 0, sizeof st);
  knet_session_get_stats(s, &st);
  bool multi = d->peer_set & (d->peer_set - 1);
  if (multi) {
    bool any = false;
    uint32_t low = 0;
    for (uint32_t j = 0; j < 8; ++j) {
      uint32_t tip;
      if (!(d->peer_set & (1u << j)) || !knet_session_remote_tip(s, (int)j, &tip)) continue;
      if (!any || tip < low) low = tip;
      any = true;
    }
    if (any) {
      st.remote_tip = low;
      st.remote_lead = (int32_t)(low - st.admitted_tick);
    }
  }
  knet_sched_sync_delay_from_session();
  if (d->prepared_tip != S) {
    knet_session_prepare_local_tip(s, S);
    d->prepared_tip = S;
  }
  uint32_t W = knet_sched_wire_for_sim(S);
  if (knet_sched_pre_admit(S, W, &st)) {
    d->stall_tag = knet_sched_admit_stall_tag();
    return 0;
  }
  bool invented = false;
  for (uint32_t j = 0; j < d->seats; ++j) {
    KNetRbFrame row;
    KNetInputSample smp;
    if (j == d->local) {
      if (knet_session_peek_input(s, (int)j, W, &smp) && smp.present) {
        rbd_decode(d, (int)j, S, &smp, &row);
        if (d->host.sample_seen) d->host.sample_seen(d->host.context, (int)j, S, &smp);
      } else {
        memset(&row, 0, sizeof row);
        d->host.neutral_row(d->host.context, (int)j, &row);
      }
      row.tick = S;
      row.invented = 0;
      row.present = 1;
    } else {
      /* Once per simulated tick: a tick polled again while the scheduler
         holds it back is not counted again. */
      if (d->set.force_mispredict && d->boot_done && d->drain == 0 && d->forced_last[j] != S + 1) {
        d->forced_last[j] = S + 1;
        if (++d->forced_count % d->set.force_mispredict == 0) {
          d->forced_seat = (int32_t)j;
          rbd_rbe(d, "rbe: forced late row slot=%d sim=%u (invent + corrupt)", (int)j, S);
        }
      }
      bool miss = true;
      if (d->forced_seat == (int32_t)j && !invent_allowed(d)) {
        rbd_rbe(d, "rbe: injected mispredict cancelled slot=%d sim=%u \xe2\x80\x94 lockstep forbids invent", (int)j, S);
        d->forced_seat = -1;
      }
      if (d->forced_seat != (int32_t)j && knet_session_peek_remote_input(s, (int)j, W, &smp) && smp.present) {
        rbd_decode(d, (int)j, S, &smp, &row);
        if (d->host.sample_seen) d->host.sample_seen(d->host.context, (int)j, S, &smp);
        knet_sched_note_remote_hit();
        miss = false;
      }
      if (miss) {
        KNetSessionStats c = st;
        uint32_t tip;
        if (multi && knet_session_remote_tip(s, (int)j, &tip)) {
          c.remote_tip = tip;
          c.remote_lead = (int32_t)(tip - st.admitted_tick);
        }
        const char* tag = NULL;
        if (knet_sched_on_remote_miss((int)j, S, W, &c, d->set.prediction, &tag)) {
          if (d->forced_seat == (int32_t)j) {
            size_t n = tag ? strlen(tag) : 0;
            if (n < 6 || strcmp(tag + n - 6, "_grace") != 0) {
              rbd_rbe(d, "rbe: injected mispredict cancelled slot=%d sim=%u \xe2\x80\x94 scheduler stalled (%s)",
                      (int)j, S, tag ? tag : "");
              d->forced_seat = -1;
            }
          }
          d->stall_tag = tag ? tag : "remote_miss";
          return 0;
        }
        if (!knet_ih_invent_hold_last(&d->history, (int)j, S, &row)) return 0;
        if (d->forced_seat == (int32_t)j) {
          d->forced_seat = -1;
          row.buttons ^= d->cfg.mispredict_mask ? d->cfg.mispredict_mask : 0x0040;
        }
        if (d->host.row_filter) d->host.row_filter(d->host.context, (int)j, &row);
        invented = true;
      }
    }
    knet_ih_put(&d->history, (int)j, &row);
    d->rows[j] = row;
  }
  knet_sched_post_admit(invented);
  knet_sched_clear_admit_stall();
  d->stall_tag = NULL;
  if (d->set.snap_interval < 2 || S % d->set.snap_interval == 0) d->host.snap_save(d->host.context, S);
  d->host.publish(d->host.context, S, d->rows, (int)d->seats, 0);
  d->admit_kind = ADMIT_LIVE;
  return 1;
}

static void tell_convergence(KNetRbDriver* d) {
  uint32_t low = 0;
  bool any = false;
  for (uint32_t i = 0; i < 8; ++i) {
    if (!(d->peer_set & (1u << i))) continue;
    uint32_t r = knet_hc_resolved_through(&d->hc[i]);
    if (!any || r < low) low = r;
    any = true;
  }
  knet_rb_set_peer_convergence(d->core, any ? low : 0);
}

int knet_rb_driver_poll_admit(KNetRbDriver* d) {
  if (!d || !d->started || !rbd_session(d)) return 0;
  KNetSession* s = rbd_session(d);
  if (d->stage == ST_REPLAYING) return rbd_replay_step(d);
  if (!knet_session_is_running(s)) {
    if (d->drain == 1) {
      rbd_intake(d);
      if (d->drain == 1) rbd_drain_pump(d, false);
    }
    return 0;
  }
  rbd_intake(d);
  if ((d->stage == ST_IDLE || d->stage == ST_TIPHOLD) && d->peer_set) rbd_probes(d);
  if (d->stage == ST_IDLE && d->deferred) rbd_deferred_follow(d);
  if (d->modset) rbd_modset_step(d);
  rbd_send_identity(d);
  corrections(d);
  rbd_stage_work(d);
  bool one = d->peer_set && !(d->peer_set & (d->peer_set - 1));
  bool alive = !(one && knet_session_peer_disconnected(s, 0));
  if (d->drain == 1) rbd_drain_pump(d, alive);
  rbd_chain_check(d);
  /* Also here: at a hold no frame finishes, and the last commits still count. */
  if (d->stage == ST_IDLE) tell_convergence(d);
  if (d->stage == ST_REPLAYING) return rbd_replay_step(d);
  if (d->stage == ST_SEALING || d->stage == ST_VERIFYING) {
    d->stall_tag = "episode";
    return 0;
  }
  if (d->desync_stopped) {
    d->stall_tag = "desync";
    return 0;
  }
  if (d->refusal) {
    d->stall_tag = "refused";
    return 0;
  }
  if (d->hold_set && d->sim >= d->hold_tick) {
    if (!d->hold_logged) rbd_say(d, "RB hold reached at %u", d->hold_tick);
    d->hold_logged = true;
    d->stall_tag = "session_hold";
    resend_tip(d, s);
    return 0;
  }
  /* A correction that waits (its episodes refused or aborted while play
     goes on) must still fit the 64-row seal mask when it opens: live play
     stops at that edge instead of losing it. A waiting repair stops it at the
     same edge: it would age out of the snapshot ring and the history, and the
     corrections that wait behind it would outgrow the mask. */
  uint32_t ct;
  int cs;
  if (rbd_first_pending(d, &ct, &cs) && d->sim - ct >= RBD_SPAN_MAX) {
    if (!d->correction_stall && d->corr_repair[slot_of(ct)])
      rbd_say(d, "RB live play held at sim=%u \xe2\x80\x94 the repair of tick=%u seat=%d has not committed; "
                 "further on it would age out", d->sim, ct, cs);
    else if (!d->correction_stall)
      rbd_say(d, "RB live play held at sim=%u \xe2\x80\x94 the correction of tick=%u slot=%d would no longer fit the "
                 "%u-row seal mask", d->sim, ct, cs, RBD_SPAN_MAX);
    d->correction_stall = true;
    d->stall_tag = "correction";
    resend_tip(d, s);
    return 0;
  }
  d->correction_stall = false;
  return admit_live(d);
}

void knet_rb_driver_finish_frame(KNetRbDriver* d) {
  if (!d || !d->started) return;
  uint32_t kind = d->admit_kind;
  d->admit_kind = ADMIT_NONE;
  if (kind == ADMIT_REPLAY) {
    rbd_replay_finished_tick(d);
    return;
  }
  if (d->in_resim) return;
  uint32_t S = d->sim;
  uint32_t D = d->host.digest_master(d->host.context);
  if (S == 0 && d->set.force_boot_fork) {
    D ^= RBD_BOOT_FORK_MASK;
    rbd_rbe(d, "rbe: forced boot fork \xe2\x80\x94 publishing %08x for tick 0", D);
  }
  rbd_publish_digest(d, S, D);
  d->sim = S + 1;
  KNetSession* s = rbd_session(d);
  if (s) knet_session_set_sim_tick(s, d->sim);
  uint32_t S1 = d->sim;
  if (S1 > 129 && corr_pending(d, S1 - 129)) {
    uint32_t T = S1 - 129;
    int seat = d->corr_seat[slot_of(T)];
    rbd_say(d, "RB correction LOST tick=%u slot=%d \xe2\x80\x94 it aged out of the input history before any episode "
               "could replay it. %s", T, seat, k_victim);
    lost(d, T, seat);
  }
  if (d->lockstep_end && S1 >= d->lockstep_end) {
    rbd_say(d, "RB lockstep released at %u \xe2\x80\x94 predicting again", S1);
    d->lockstep_end = 0;
  }
  rbd_send_identity(d);
  for (uint32_t i = 0; i < 8; ++i)
    if (d->peer_set & (1u << i)) knet_hc_heal_stale_gap(&d->hc[i]);
  rbd_chain_check(d);
  tell_convergence(d);
}

bool knet_rb_driver_hold_settled(const KNetRbDriver* d) {
  if (!d || !d->started || !d->hold_set || d->sim < d->hold_tick || d->stage != ST_IDLE) return false;
  /* A correction still owed (its row already promoted, its episode not yet
     run) leaves something to correct. */
  if (rbd_first_pending(d, NULL, NULL)) return false;
  uint32_t from = d->sim > RBD_HISTORY ? d->sim - RBD_HISTORY : 0;
  for (uint32_t j = 0; j < d->seats; ++j) {
    if (j == d->local || !(d->peer_set & (1u << j))) continue;
    for (uint32_t t = from; t < d->sim; ++t) {
      KNetRbFrame r;
      if (knet_ih_get(&d->history, (int)j, t, &r) && r.invented) return false;
    }
  }
  return true;
}

void knet_rb_driver_set_hold(KNetRbDriver* d, uint32_t tick) {
  if (!d) return;
  d->hold_set = true;
  d->hold_tick = tick;
  d->hold_logged = false;
  rbd_say(d, "RB hold set at %u (sim %u)", tick, d->sim);
}

void knet_rb_driver_clear_hold(KNetRbDriver* d) {
  if (!d || !d->hold_set) return;
  d->hold_set = false;
  rbd_say(d, "RB hold released at %u", d->sim);
}
