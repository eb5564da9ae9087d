/* The peer session of one online match: transport, handshake, liveness,
 * delay-based input exchange, state transfers and probes, and the inbound
 * queues of rollback control messages. Never blocks, starts no thread. */
#ifndef TOVA_NET_SESSION_KNET_SESSION_H
#define TOVA_NET_SESSION_KNET_SESSION_H

#include <stdbool.h>
#include <stdint.h>

#include "net/input/knet_input.h"
#include "net/proto/knet_proto.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Callers hold only a pointer to this incomplete type, so they can neither allocate a session nor
   read its fields. Sources that include session_internal.h work on the fields directly. */
typedef struct KNetSession KNetSession;

typedef struct KNetSessionConfig {
    /* Seats are numbered from zero: with 4 here, the statistics give no receive age for seat 4 and
       up. */
    uint8_t seat_count;
    /* This seat is left out of the receive ages, which exist for the other seats only. */
    uint8_t local_seat;
    uint8_t spectator_slot;
    uint8_t input_delay;
    uint8_t input_redundancy;
    uint32_t match_word;
    uint32_t session_word;
    uint32_t seat_mask;
} KNetSessionConfig;

/* The context parameter of each hook lets one set of functions serve several sessions. */
typedef struct KNetSessionHooks {
    /* The sample is writable here and const in remote_inputs: this hook supplies one input for the
       tick, the other is handed a row of them with its seat count. */
    void (*local_input)(uint32_t tick, KNetInputSample* sample, void* context);
    void (*remote_inputs)(uint32_t tick, const KNetInputSample* samples, int seat_count, void* context);
    uint64_t (*now_ms)(void* context);
    void (*emit_signal)(const void* signal, void* context);
    void* context;
} KNetSessionHooks;

typedef struct KNetSessionProfile {
    uint32_t word[4];
} KNetSessionProfile;

/* Snapshot written by knet_session_get_stats, which clears the whole struct first. With a null
   session the zeros stay, so receive_age_ms then holds 0 in each entry instead of the -1 that
   marks a seat without an age. */
typedef struct KNetSessionStats {
    uint32_t admitted_tick;
    uint8_t delay;
    uint8_t local_seat;
    uint8_t seat_count;
    uint32_t running;
    uint32_t bye_received;
    /* Also 0 when nothing has been received yet, so 0 alone does not show that a peer was just
       heard. The per-seat ages below use -1 for that case. */
    int64_t silence_ms;
    /* Highest valid tick over the input rings of the other active seats, so it follows the peer
       that is furthest ahead, not the slowest. It is 0 when there is no such seat. */
    uint32_t remote_tip;
    /* remote_tip minus admitted_tick, read as signed: 120 against 117 gives 3, and 117 against 120
       gives -3. It is forced to 0 without other active seats, where the difference would be the
       negated admitted tick. */
    int32_t remote_lead;
    uint32_t stall_reason;
    uint32_t consecutive_stalls;
    uint32_t admitted_count;
    uint32_t stall_episodes;
    uint32_t stall_ms;
    uint32_t longest_stall_ms;
    uint32_t desync;
    uint32_t desync_tick;
    uint32_t local_digest;
    uint32_t remote_digest;
    uint32_t ice_state;
    char path[16];
    char local_address[96];
    char remote_address[96];
    uint32_t ice_recv_drops;
    uint32_t transfer_busy;
    /* Taken from the first that applies: an active outgoing transfer, the lowest seat with an
       active inbound one, then an active probe. A probe fills in the kind alone and leaves size
       and progress at 0. */
    uint8_t transfer_kind;
    /* Says which direction the kind, size and progress describe. A 0 may mean an inbound transfer,
       a probe or nothing at all; inbound_senders helps to tell them apart. */
    uint32_t transfer_outgoing;
    uint32_t transfer_size;
    /* For an outgoing transfer, the smallest acknowledged amount among its receivers: at size 1000
       with 1000 and 400 acknowledged, it reads 400. For an inbound one, the amount received so
       far. */
    uint32_t transfer_progress;
    uint32_t datagrams_received;
    uint32_t bundles_sent;
    /* A bit mask of seats, whereas receivers_done is a count. Seats 1 and 2 give 6 here, and both
       have everything when receivers_done reaches 2. The two fields are 0 while no outgoing
       transfer is active. */
    uint32_t receivers;
    uint32_t receivers_done;
    /* One bit per sending seat. Several can be set at once, yet the transfer fields above describe
       the lowest of them at most. */
    uint32_t inbound_senders;
    /* Filled, like probe_replies, only while a probe is active and its host_side flag is set.
       Otherwise both stay 0, even if transfer_kind shows the kind of a probe. */
    uint32_t probe_targets;
    uint32_t probe_replies;
    /* Bit i stands for seat i. No timeout is applied to this copy; knet_session_disconnected_peers
       is the query that also counts silent seats. */
    uint32_t gone_mask;
    /* Indexed by seat, with -1 for the local seat, a seat outside seat_count and a seat not heard
       from. One entry is written for each of KNET_SEATS, so that constant must not exceed 8 unless
       this array grows with it. */
    int64_t receive_age_ms[8];
} KNetSessionStats;

/* Success is 0, so a value used directly as a condition is true for the refusals. Compare with
   KNET_ADMIT_OK instead. */
enum {
    KNET_ADMIT_OK = 0,
    KNET_ADMIT_NOT_RUNNING = 1,
    KNET_ADMIT_STATE_XFER = 2,
    KNET_ADMIT_SIM_MISMATCH = 3,
    KNET_ADMIT_DESYNC = 4,
    KNET_ADMIT_WAIT_LOCAL_INPUT = 5,
    KNET_ADMIT_WAIT_REMOTE_INPUT = 6,
    KNET_ADMIT_WAIT_CONFIRM = 7
};

/* setup, transports and pump */
KNetSession* knet_session_create(const KNetSessionConfig* config, const KNetSessionHooks* hooks);
void knet_session_destroy(KNetSession* s);
int knet_session_start_lan(KNetSession* s, const char* bind_endpoint, const char* peer_endpoint);
int knet_session_start_lan_hub(KNetSession* s, const char* bind_endpoint);
/* ICE transports (session_ice.c). The session owns every agent it starts
 * or adopts and destroys it with itself. */
struct KNetIceConfig;
struct KNetIceAgent;
/* Ties one agent to one seat. The adopt call takes an array of these, with its length in count, so
   several links are handed over together. */
typedef struct KNetSessionIceSeat {
    int32_t seat;
    struct KNetIceAgent* agent;
} KNetSessionIceSeat;
int knet_session_start_ice(KNetSession* s, const struct KNetIceConfig* config);
int knet_session_start_ice_hub(KNetSession* s, const struct KNetIceConfig* config, uint32_t seat_flags);
int knet_session_start_ice_hub_adopt(KNetSession* s, const KNetSessionIceSeat* seats, int count);
int knet_session_adopt_ice_agent(KNetSession* s, struct KNetIceAgent* agent);
void knet_session_push_signal(KNetSession* s, const void* signal);
int knet_session_push_signal_from(KNetSession* s, int seat, const void* signal);
bool knet_session_wait_recv(KNetSession* s, int ms);
void knet_session_pump(KNetSession* s);
bool knet_session_is_running(const KNetSession* s);
int knet_session_ice_state(const KNetSession* s);
int knet_session_local_slot(const KNetSession* s);
bool knet_session_is_observer(const KNetSession* s);
int knet_session_send_bye(KNetSession* s);

/* Why a seat leaves, carried in its BYE. */
enum {
    /* As a seat's reported reason, 0 covers both a seat that is still present and one that left
       without giving any. Ask knet_session_peer_gone to tell the two apart. */
    KNET_BYE_UNSAID = 0,
    KNET_BYE_QUIT = 1,
    KNET_BYE_FAILED = 2,
    KNET_BYE_REFUSED = 3,
    KNET_BYE_SAVED = 4,
    KNET_BYE_NO_RESUME = 5
};
/* The match's word: BYEs then carry it, and a BYE without it is ignored. */
void knet_session_set_bye_word(KNetSession* s, uint32_t word);
/* BYE with a reason, three times; -1 without a started transport. */
int knet_session_send_bye_reason(KNetSession* s, int reason);
/* The reason a seat that left gave (KNET_BYE_UNSAID when none or not gone). */
int knet_session_peer_bye_reason(const KNetSession* s, int seat);
/* Short text for a reason ("quit", "the match failed", ...); "" for none. */
const char* knet_session_bye_reason_text(int reason);
/* Port of the session's bound socket (0 without one). */
int knet_session_local_port(const KNetSession* s);

/* liveness and statistics */
bool knet_session_peer_disconnected(const KNetSession* s, uint32_t ms);
/* False for a seat that is not an active other seat, so false does not prove that someone is
   connected there. An ms of 0 switches the timeout off and leaves only the test for a seat that is
   gone. */
bool knet_session_peer_slot_disconnected(const KNetSession* s, int seat, uint32_t ms);
/* Bit i is set when the per-seat query above is true for seat i with the same ms. With seats 1 and
   3 lost the result is 10. */
uint32_t knet_session_disconnected_peers(const KNetSession* s, uint32_t ms);
bool knet_session_peer_gone(const KNetSession* s, int seat);
uint32_t knet_session_peer_gone_mask(const KNetSession* s);
/* Returns -1 when there is no age: null session, local seat, seat out of range or nothing received
   yet. Test for a negative value before comparing with a limit, since -1 would otherwise pass for
   a freshly heard seat. */
int64_t knet_session_peer_rx_age_ms(const KNetSession* s, int seat);
/* Restarts the silence timeouts as if each remaining peer had just been heard, for example after a
   long local pause. It does not bring back a seat that has left. */
void knet_session_touch_peer_liveness(KNetSession* s);
void knet_session_get_stats(const KNetSession* s, KNetSessionStats* out);
int knet_session_peer_wire_version_mismatch(const KNetSession* s);
/* Round trip to the slowest other seat, measured from the acks of the
 * regular input traffic; 0 before the first sample. */
uint32_t knet_session_rtt_ms(const KNetSession* s);

/* profile negotiation */
int knet_session_profiles_begin(KNetSession* s, uint32_t set_word, const KNetSessionProfile* offer);
int knet_session_profiles_status(const KNetSession* s, uint32_t* chosen, uint32_t* digest);
bool knet_session_profiles_peer(const KNetSession* s, int seat, KNetSessionProfile* out);

/* input exchange */
int knet_session_try_admit(KNetSession* s, uint32_t tick);
void knet_session_advance(KNetSession* s);
void knet_session_set_sim_tick(KNetSession* s, uint32_t tick);
uint32_t knet_session_sim_tick(const KNetSession* s);
uint8_t knet_session_committed_delay(const KNetSession* s);
int knet_session_request_delay_change(KNetSession* s, int delay);
int knet_session_prepare_local_tip(KNetSession* s, uint32_t tick);
void knet_session_prime_delay_inputs(KNetSession* s, const uint8_t* payload, int length);
bool knet_session_peek_input(const KNetSession* s, int seat, uint32_t tick, KNetInputSample* out);
bool knet_session_peek_remote_input(const KNetSession* s, int seat, uint32_t tick, KNetInputSample* out);
bool knet_session_remote_tip(const KNetSession* s, int seat, uint32_t* out);
int64_t knet_session_remote_arrival_age_ms(const KNetSession* s, int seat, uint32_t tick);
void knet_session_clear_remote_inputs(KNetSession* s);
void knet_session_hard_resync(KNetSession* s);
void knet_session_set_input_send_suppress(KNetSession* s, int flag);
int knet_session_input_desync(const KNetSession* s, uint32_t* tick, uint32_t* local, uint32_t* remote);
const char* knet_admit_stall_name(uint32_t reason);

/* state transfer and probes */
int knet_session_state_begin(KNetSession* s, uint8_t kind, uint8_t detail, const void* data, uint32_t size);
uint32_t knet_session_state_pending_receivers(const KNetSession* s);
int knet_session_state_progress(const KNetSession* s, int seat, uint32_t* acked, uint32_t* size);
int knet_session_state_drop_peer(KNetSession* s, int seat);
/* The caller supplies no storage here: buffer receives an address. knet_session_take_modset, by
   contrast, takes a destination array with its capacity. */
int knet_session_state_take_ready_from(KNetSession* s, int* sender, uint8_t* kind, uint8_t* detail,
                                       const uint8_t** buffer, uint32_t* size);
int knet_session_state_take_ready(KNetSession* s, uint8_t* kind, uint8_t* detail, const uint8_t** buffer,
                                  uint32_t* size);
void knet_session_state_finish_from(KNetSession* s, int seat, int reset);
void knet_session_state_finish(KNetSession* s, int reset);
uint32_t knet_session_state_inbound_mask(const KNetSession* s);
int knet_session_state_busy(const KNetSession* s);
void knet_session_set_rb_peer_slot(KNetSession* s, int seat);
int knet_session_state_probe(KNetSession* s, uint8_t kind, uint8_t detail, uint32_t size, uint32_t value);
int knet_session_state_probe_replies(const KNetSession* s, uint32_t* targets, uint32_t* answered,
                                     uint32_t* accepting);
int knet_session_state_probe_take_reply(const KNetSession* s, int* all_accepted);
int knet_session_state_probe_take_reply_from(const KNetSession* s, int seat, int* accepted);
void knet_session_state_probe_finish(KNetSession* s);
int knet_session_state_probe_pending(const KNetSession* s, uint8_t* kind, uint8_t* detail, uint32_t* size,
                                     uint32_t* value);
int knet_session_state_probe_reply(KNetSession* s, int accept);

/* rollback control and side channels */
int knet_session_send_rb_sync(KNetSession* s, uint32_t epoch, uint32_t mismatch_tick, uint32_t load_tick,
                              uint32_t target_tick, uint8_t seat, uint8_t kind, uint8_t flags);
int knet_session_send_rb_seal_rows(KNetSession* s, uint32_t epoch, uint32_t load_tick, uint32_t target_tick,
                                   uint8_t seat, uint32_t first_row, const KNetRbFrame* rows, int row_count);
int knet_session_send_rb_baseline(KNetSession* s, uint32_t epoch, uint32_t load_tick, uint32_t master,
                                  uint32_t part0, uint32_t part1, uint32_t part2);
int knet_session_send_rb_post(KNetSession* s, uint32_t epoch, uint32_t target_tick, uint32_t digest,
                              uint32_t extra, int flag);
int knet_session_send_rb_frame_commit(KNetSession* s, uint32_t tick, uint32_t digest);
int knet_session_send_rb_resolved(KNetSession* s, uint32_t resolved_tick);
int knet_session_send_modset(KNetSession* s, const char* text);
int knet_session_send_modset_ack(KNetSession* s, uint8_t status, const char* text);
int knet_session_send_sio_multi_xfer(KNetSession* s, uint8_t a, uint32_t b, uint16_t c, uint16_t d);
int knet_session_take_rb_sync(KNetSession* s, uint32_t* epoch, uint32_t* mismatch_tick, uint32_t* load_tick,
                              uint32_t* target_tick, uint8_t* seat, uint8_t* kind, uint8_t* flags);
int knet_session_take_rb_seal_rows(KNetSession* s, uint32_t* epoch, uint32_t* load_tick, uint32_t* target_tick,
                                   uint8_t* seat, uint32_t* first_row, KNetRbFrame* rows, int* row_count);
int knet_session_take_rb_baseline(KNetSession* s, uint32_t* epoch, uint32_t* load_tick, uint32_t* master,
                                  uint32_t* part0, uint32_t* part1, uint32_t* part2);
int knet_session_take_rb_post(KNetSession* s, uint32_t* epoch, uint32_t* target_tick, uint32_t* digest,
                              uint32_t* extra, uint8_t* flag);
int knet_session_take_rb_frame_commit(KNetSession* s, uint32_t* tick, uint32_t* digest);
int knet_session_take_rb_resolved(KNetSession* s, uint32_t* resolved_tick);
int knet_session_poll_sio_multi_xfer(KNetSession* s, uint8_t* a, uint32_t* b, uint16_t* c, uint16_t* d);
int knet_session_take_modset(KNetSession* s, char* text, size_t capacity);
int knet_session_take_modset_ack(KNetSession* s, uint8_t* status, char* text, size_t capacity);
int knet_session_rb_last_take_from(const KNetSession* s);
uint32_t knet_session_rb_ctrl_dropped(const KNetSession* s);

#ifdef __cplusplus
}
#endif

#endif
