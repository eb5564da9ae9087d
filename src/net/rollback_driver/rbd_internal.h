/* The driver's record and the helpers its files share. */
#ifndef TOVA_NET_RBD_INTERNAL_H
#define TOVA_NET_RBD_INTERNAL_H

#include "net/hash_confirm/knet_hash_confirm.h"
#include "net/rollback_core/knet_rb.h"
#include "net/rollback_driver/knet_rb_driver.h"
#include "net/scheduler/knet_sched.h"

#define RBD_SPAN_MAX 64u
#define RBD_HISTORY 128u
#define RBD_CORR_SLOTS 256u
#define RBD_NACKS 16u
#define RBD_SEEN 32u
#define RBD_EARLY_CHUNKS 16u
#define RBD_LEFT 4u
#define RBD_NONE 0xFFFFFFFFu
#define RBD_BOOT_FORK_MASK 0x5EED0B07u
#define RBD_MOD_MISMATCH_MASK 0x00D5E7A1u
#define RBD_TEXT 1024

enum { ST_IDLE = 0, ST_SEALING = 1, ST_REPLAYING = 2, ST_VERIFYING = 3, ST_TIPHOLD = 4 };
enum { ADMIT_NONE = 0, ADMIT_LIVE = 1, ADMIT_REPLAY = 2 };
enum { SYNC_NACK = 0, SYNC_BEGIN = 1, SYNC_ABORT = 2, SYNC_COMMIT = 3, SYNC_IDENTITY = 4, SYNC_QUIESCE = 5,
       SYNC_PROBE = 6 };
/* BEGIN flags */
enum { BEGIN_LIGHT_TIP = 1u, BEGIN_TIP_EXTEND = 2u, BEGIN_REPAIR = 4u };

typedef struct RbdNack {
  uint32_t epoch, mismatch, load, frontier, slot;
} RbdNack;

/* An episode this peer left with an ABORT or a COMMIT: that message again
   for a peer that still sends for the episode, as the first may be lost. */
typedef struct RbdLeft {
  uint32_t epoch, mismatch, load, target, sent_ms;
  uint8_t slot, kind;
} RbdLeft;

typedef struct RbdChunk {
  uint32_t epoch, load, target, first, seat, count;
  KNetRbFrame rows[KNET_SEAL_ROWS_MAX];
} RbdChunk;

typedef struct RbdSettings {
  int32_t prediction;
  uint32_t snap_interval;
  uint32_t episode_timeout_ms;
  uint32_t lockstep_ticks;
  bool lockstep_pinned;
  char lockstep_name[96];
  uint32_t force_fork;
  uint32_t force_mispredict;
  bool force_boot_fork;
  bool force_mod_mismatch;
  bool has_force_modset;
  char force_modset[RBD_TEXT];
  bool allow_boot_fork;
  char allow_boot_fork_name[96];
  bool allow_mod_mismatch;
  char allow_mod_mismatch_name[96];
  uint32_t tip_runway;
} RbdSettings;

struct KNetRbDriver {
  KNetRbDriverConfig cfg;
  KNetRbHost host;
  KNetRbCore* core;
  KNetInputHistory history;
  KNetHashConfirm hc[8];
  /* Our own digest of each recent tick as last sent. A commit resets the
     trackers past its target, but a peer that aborted that episode can still
     probe for those ticks. */
  uint32_t own_tick[RBD_HISTORY];
  uint32_t own_digest[RBD_HISTORY];
  bool own_valid[RBD_HISTORY];
  KNetRbFrame rows[8];
  bool started;
  uint32_t sim;
  uint32_t seats;
  uint32_t local;    /* valid after start */
  bool observer;
  uint32_t peer_set;
  int32_t delay_for_core;
  int32_t rollback_active;
  RbdSettings set;
  uint32_t prepared_tip; /* RBD_NONE when not yet */
  uint32_t admit_kind;
  const char* stall_tag;

  /* corrections */
  int8_t corr_seat[RBD_CORR_SLOTS]; /* -1 none */
  uint32_t corr_tick[RBD_CORR_SLOTS];
  bool corr_repair[RBD_CORR_SLOTS]; /* put by the chain check: a repair, not a lost input */
  bool correction_stall;            /* live play stands until the oldest correction opens */
  uint32_t stall_retry;
  uint32_t retry_gate;
  uint32_t forced_count;
  uint32_t forced_last[8]; /* simulated tick + 1 at which each seat was last counted */
  int32_t forced_seat; /* -1 none */

  /* episodes */
  uint32_t stage;
  KNetRbEpisode ep;
  bool locally_initiated;
  bool repair_episode; /* a chain-check repair: opened here, or its BEGIN said so */
  uint32_t repair_forks;
  bool opening_repair;
  uint32_t own_counter;
  uint32_t stage_start;
  uint32_t answered;
  uint32_t last_begin_send, begins_resent;
  uint32_t begin_mismatch; /* the last BEGIN sent, for its resends */
  bool begin_ours;         /* the BEGIN of the current target is ours to resend */
  uint8_t begin_flags;
  uint32_t last_post_send, posts_resent, seal_resent;
  uint32_t tip_extends;
  uint32_t tiphold_start;
  const char* end_reason;
  uint32_t live_tip;
  bool mid_replay;
  bool in_resim;
  uint32_t cursor;
  uint32_t replay_digest[RBD_SPAN_MAX];
  uint64_t replay_mask;
  int32_t missing_seat; /* -1 none, -2 run_tick failed */
  uint32_t missing_tick;
  uint64_t resim_ticks;
  uint32_t episode_number;
  uint32_t opened_initiator, opened_follower;
  uint32_t local_post;
  uint32_t last_seal_send;
  uint32_t post_mask, post_digest[8], post_tick[8];
  uint32_t commit_mask;
  bool rtt_probe;
  uint32_t rtt_probe_start;
  uint32_t cooldown_end;
  uint32_t late_wire;

  /* confirmation */
  KNetRbDigestParts local_baseline, peer_baseline[8];
  bool baseline_ready;
  uint32_t baselines_mask;
  uint32_t baselines_seen; /* peers whose baseline of this episode was compared */
  /* The last ended episode's own baseline: a peer's baseline that arrives
     after the episode ended (its ABORT overtook it) is still compared. */
  bool ended_valid, ended_repair;
  uint32_t ended_epoch, ended_load, ended_seen, ended_seat;
  KNetRbDigestParts ended_baseline;
  uint32_t forced_fork_counter;
  bool fork_seen;
  uint32_t fork_tick, fork_local, fork_peer;
  const char* fork_partition;
  uint32_t fork_count;
  uint32_t fork_cap;
  uint32_t lockstep_end;
  uint32_t rtt;
  uint32_t last_probe;
  uint32_t watch_tick[8], watch_since[8], watch_reported[8];
  bool watching[8];
  uint32_t drain;
  uint32_t drain_start, drain_at;
  const char* drain_reason;
  uint32_t markers, acked;
  uint32_t last_marker, all_marked;
  bool marker_sent;
  uint32_t drain_refused;
  bool hold_set, hold_logged;
  uint32_t hold_tick;
  uint32_t hold_resend;
  bool desync_stopped;
  uint32_t desync_tick, desync_local, desync_peer;
  const char* desync_partition;

  /* intake */
  uint32_t seen[RBD_SEEN], seen_count;
  uint32_t newest_seq[8];
  bool has_newest[8];
  RbdNack nacks[RBD_NACKS];
  uint32_t nack_count;
  RbdLeft left[RBD_LEFT];
  uint32_t left_count;
  bool deferred;
  uint32_t df_epoch, df_mismatch, df_load, df_target, df_slot, df_flags, df_since;
  uint32_t follows_waited, follows_at_tip, observer_ignored;
  uint32_t early_post_mask, early_post_epoch[8], early_post_tick[8], early_post_digest[8];
  uint32_t early_base_mask, early_base_epoch[8], early_base_load[8];
  KNetRbDigestParts early_base[8];
  RbdChunk chunks[RBD_EARLY_CHUNKS];
  uint32_t chunk_count;

  /* agreement */
  uint32_t build, content;
  uint32_t peer_build[8], peer_content[8];
  uint32_t ids_received;
  bool id_sent, peer_lacks_ours;
  uint32_t last_id_send;
  const char* modset;
  KNetRbModsetFn mod_check, mod_apply;
  bool mod_decided, mod_agreed, mod_sent, mod_wait_started;
  uint32_t mod_confirmed;
  uint32_t mod_wait_start;
  uint32_t boot_digest;
  bool boot_known;
  uint32_t peer_boot[8], boot_received;
  uint32_t boot_wait_start;
  bool boot_wait_logged, boot_done, boot_unverified;
  const char* refusal;
};

/* driver.c */
void rbd_say(KNetRbDriver* d, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void rbd_rbe(KNetRbDriver* d, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
KNetSession* rbd_session(const KNetRbDriver* d);
uint32_t rbd_now(KNetRbDriver* d);
const char* rbd_stage_name(uint32_t stage);
uint32_t rbd_sender_bit(const KNetRbDriver* d, int sender);
bool rbd_no_invent(void* ctx);
bool rbd_tick_stands(const KNetRbDriver* d);
bool rbd_waiting_for(const KNetRbDriver* d, uint32_t tick);
void rbd_publish_digest(KNetRbDriver* d, uint32_t tick, uint32_t digest);
bool rbd_peek_local(KNetRbDriver* d, uint32_t tick, KNetRbFrame* row);

/* admit.c */
int rbd_first_pending(const KNetRbDriver* d, uint32_t* tick, int* seat);
void rbd_corr_put(KNetRbDriver* d, uint32_t tick, int seat, bool repair);
void rbd_corr_clear_range(KNetRbDriver* d, uint32_t from, uint32_t to, bool repair);
void rbd_decode(KNetRbDriver* d, int seat, uint32_t tick, const KNetInputSample* s, KNetRbFrame* row);

/* episode.c */
bool rbd_open_initiator(KNetRbDriver* d, uint32_t mismatch, int seat);
bool rbd_open_follower(KNetRbDriver* d, uint32_t mismatch, int seat, uint32_t load, uint32_t target,
                       uint32_t epoch, uint32_t flags);
bool rbd_tip_extend(KNetRbDriver* d, uint32_t tick, int seat, bool local);
void rbd_abort(KNetRbDriver* d, uint8_t klass, const char* reason);
void rbd_clear(KNetRbDriver* d);
void rbd_answer_left(KNetRbDriver* d, uint32_t epoch);
bool rbd_snapshot_floor(KNetRbDriver* d, uint32_t tick, uint32_t* load);
void rbd_stage_work(KNetRbDriver* d);
int rbd_replay_step(KNetRbDriver* d);
void rbd_replay_finished_tick(KNetRbDriver* d);
bool rbd_get_input_row(void* ctx, uint32_t seat, uint32_t tick, KNetRbFrame* out);
bool rbd_advance(void* ctx, uint32_t tick);

/* intake.c */
void rbd_intake(KNetRbDriver* d);
void rbd_send_nack(KNetRbDriver* d, uint32_t epoch, uint32_t mismatch, uint32_t load, uint32_t frontier,
                   int32_t slot);
void rbd_deferred_follow(KNetRbDriver* d);
bool rbd_of_interest(const KNetRbDriver* d, uint32_t epoch);

/* confirm.c */
void rbd_baseline_compare(KNetRbDriver* d);
void rbd_post_fork(KNetRbDriver* d, uint32_t peer_digest);
void rbd_late_baseline(KNetRbDriver* d, uint32_t bit, const KNetRbDigestParts* p);
void rbd_probes(KNetRbDriver* d);
void rbd_answer_probe(KNetRbDriver* d, uint32_t tick, uint32_t seat, uint32_t bit);
void rbd_chain_check(KNetRbDriver* d);
void rbd_drain_start(KNetRbDriver* d, const char* reason);
void rbd_drain_pump(KNetRbDriver* d, bool alive);
void rbd_take_marker(KNetRbDriver* d, uint32_t bit, int sender, uint32_t their_sim, uint32_t acked);
bool rbd_hash_confirm_through(void* ctx, uint32_t tick);
void rbd_stop_desync(KNetRbDriver* d, uint32_t tick, const char* partition, uint32_t local, uint32_t peer);

/* agree.c */
void rbd_send_identity(KNetRbDriver* d);
void rbd_take_identity(KNetRbDriver* d, uint32_t bit, int sender, uint32_t build, uint32_t content,
                       uint32_t their_mask);
void rbd_modset_step(KNetRbDriver* d);
bool rbd_pre_admit_hold(void* ctx, uint32_t sim, uint32_t wire, const char** out);
void rbd_refuse(KNetRbDriver* d, const char* reason);
void rbd_late_boot_digest(KNetRbDriver* d, uint32_t seat, uint32_t digest);

#endif
