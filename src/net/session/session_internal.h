/* State of the peer session shared by its source files. */
#ifndef TOVA_NET_SESSION_SESSION_INTERNAL_H
#define TOVA_NET_SESSION_SESSION_INTERNAL_H

#include "net/session/knet_session.h"
#include "net/transport/knet_transport.h"

#define KNET_SEATS 8
#define KNET_SLOTS 128
#define KNET_STATE_MAX 8388608u
/* Sizes the arrival bitmap in XferIn: (7490 + 7) / 8 gives 937 bytes. A blob of KNET_STATE_MAX
   bytes fits as long as a chunk carries at least 1120 bytes, because 8388608 / 1120 rounds up to
   7490. Raising the state limit or shrinking the chunk means raising this too. */
#define KNET_CHUNKS_MAX 7490u
#define KNET_QUEUE_CAP 32
#define KNET_COMMIT_QUEUE_CAP 256

/* knet_session_state_begin refuses to start a transfer in any state but ST_RUNNING. */
enum { ST_CONNECTING = 0, ST_HANDSHAKE = 1, ST_PEER_HEARD = 2, ST_RUNNING = 3 };

/* The one outgoing blob, sent to all receivers from a single buffer and a single send position. It
   stays active after completion, until it is released, so the caller can still read the buffer. */
typedef struct XferOut {
    uint32_t active, complete;
    uint8_t kind, detail;
    uint32_t tag, size, checksum;
    uint8_t* buffer;
    uint32_t receivers;
    /* Bytes each seat holds without a gap from the start, capped at size. The lowest value among
       the receivers is the base of the send window. */
    uint32_t acked[KNET_SEATS];
    /* When the seat's count last moved or its timeout last fired; 0 means neither has happened
       yet, and start_time is used instead. */
    uint64_t progress_time[KNET_SEATS];
    /* Next byte to send, shared by all receivers. It jumps back when a receiver stalls, so seats
       that are further ahead may get some chunks twice. */
    uint32_t send_offset;
    uint64_t last_begin, last_log;
    uint32_t last_logged_ack;
    uint64_t start_time;
    /* Flow control: how far past the lowest acknowledged byte to send, how many chunks one pass
       may send, and how long a seat may stall before a resend. */
    uint32_t window_bytes, chunks_per_pass, timeout_ms;
} XferOut;

/* One incoming blob; the session keeps one of these per sending seat. */
typedef struct XferIn {
    uint32_t active, complete;
    uint8_t kind, detail;
    uint32_t tag, size, checksum;
    /* Length of the gapless prefix, not the sum of bytes that arrived. With chunks 0 and 2 present
       it covers chunk 0 alone. */
    uint32_t received;
    uint8_t* buffer;
    uint64_t last_ack, start_time;
    /* One bit per chunk, so chunks that come out of order are remembered until the gap before them
       closes. */
    uint8_t bitmap[(KNET_CHUNKS_MAX + 7) / 8];
} XferIn;

/* Describes the latest transfer accepted from a seat and outlives its XferIn, so that repeated
   begins and late chunks can still be answered once the buffer is gone. */
typedef struct LastXfer {
    uint32_t valid;
    uint32_t tag, size, checksum;
    uint8_t kind, detail;
    /* Set when a completed blob is released; from then on repeats are answered with the full size. */
    uint32_t finished;
    uint64_t last_full_ack;
} LastXfer;

typedef struct Probe {
    uint32_t active, host_side;
    /* Seat masks. On the host side the probe is settled when answered equals targets, so a seat
       that leaves has to be cleared from all three. */
    uint32_t targets, answered, accepting;
    uint32_t awaiting;
    uint8_t answer;
    uint8_t kind, detail;
    uint32_t size, value;
    uint64_t last_send;
    uint32_t resend_accept;
} Probe;

typedef struct AcceptedProbe {
    uint32_t valid;
    uint8_t kind, detail;
    uint32_t size, value;
} AcceptedProbe;

typedef struct SyncEntry {
    uint8_t sender;
    uint32_t epoch, mismatch_tick, load_tick, target_tick;
    uint8_t seat, kind, flags;
} SyncEntry;

typedef struct SealEntry {
    uint8_t sender;
    uint32_t epoch, load_tick, target_tick, first_row;
    uint8_t seat;
    /* The rows are stored inline, so this count must stay within KNET_SEAL_ROWS_MAX. */
    uint16_t row_count;
    uint8_t rows[KNET_SEAL_ROWS_MAX][10];
} SealEntry;

typedef struct BaselineEntry {
    uint8_t sender;
    uint32_t epoch, load_tick, master, part0, part1, part2;
} BaselineEntry;

typedef struct PostEntry {
    uint8_t sender;
    uint32_t epoch, target_tick, digest, extra;
    uint8_t flag;
} PostEntry;

typedef struct CommitEntry {
    uint8_t sender;
    uint32_t tick, digest;
} CommitEntry;

typedef struct ResolvedEntry {
    uint8_t sender;
    uint32_t tick;
} ResolvedEntry;

typedef struct SioEntry {
    uint8_t a;
    uint32_t b;
    uint16_t c, d;
} SioEntry;

/* A fixed-capacity FIFO of entries of one size. */
typedef struct Queue {
    /* Neither the entry array nor its capacity is kept here; the code that uses a queue has to
       pair it with the right ones. */
    uint32_t head, count;
} Queue;

/* The emitter context of one hub agent. */
typedef struct KNetSessIceEmit {
    /* Borrowed back pointer: hub_emit lives inside a session, so the session must not be moved
       while these are in use. */
    struct KNetSession* s;
    int seat;
} KNetSessIceEmit;

struct KNetSession {
    KNetSessionConfig cfg;
    KNetSessionHooks hooks;
    KNetTransport transport;
    uint32_t state;

    /* role */
    int host, observer;
    uint8_t wire_slot;

    /* handshake */
    uint8_t ready[KNET_SEATS];
    int start_sent;
    uint64_t last_hello, last_ready;

    /* input rings: 0 local, 1 + s seat s */
    KNetInputSample rings[1 + KNET_SEATS][KNET_SLOTS];

    /* input exchange */
    uint8_t delay;
    struct {
        uint32_t active;
        uint8_t delay;
        uint32_t apply_tick;
        uint64_t last_send;
    } pending;
    uint32_t admitted;
    uint32_t two_seat_ack;
    /* round trip from the regular input traffic: when each local tick first
     * went out, and per seat a smoothed time until that seat acked it */
    struct {
        /* A session can run for more ticks than there are slots, so each entry names the tick its
           time belongs to. */
        uint32_t tick;
        uint64_t time;
    } first_sent[KNET_SLOTS];
    uint32_t rtt_ms[KNET_SEATS];
    uint32_t rtt_outliers[KNET_SEATS];
    uint32_t recv_progress[KNET_SEATS];
    uint32_t peer_ack[KNET_SEATS];
    uint8_t peer_ack_set[KNET_SEATS];
    uint64_t bundle_time;
    uint32_t bundle_top;
    uint32_t bundle_sent;
    struct {
        uint32_t tick, digest;
        uint8_t valid;
        uint64_t sent;
    } lconf[KNET_SLOTS];
    uint64_t confirms_refreshed; /* last time admission re-sent confirmations */
    /* Indexed by slot first and seat second, the reverse of arrivals further down. */
    struct {
        uint32_t tick, digest;
        uint8_t valid;
    } rconf[KNET_SLOTS][KNET_SEATS];
    struct {
        uint32_t flag, tick, local, remote;
    } desync;
    uint16_t epoch;
    uint32_t suppress;
    uint32_t last_local; /* newest local tick stored */
    /* Kept apart from last_local because 0 is a possible tick number and cannot stand for "none". */
    int last_local_valid;
    uint32_t stall_reason, consecutive_stalls, admitted_count, stall_episodes;
    uint64_t stall_start;
    uint32_t stall_ms, longest_stall_ms;
    struct {
        uint32_t tick;
        uint64_t time;
    } arrivals[KNET_SEATS][KNET_SLOTS];

    /* liveness and counters */
    uint64_t last_rx, created;
    int bye;
    uint64_t seat_rx[KNET_SEATS];
    uint32_t gone_mask;
    uint8_t bye_reasons[KNET_SEATS];
    uint32_t bye_word;
    int bye_word_set;
    uint32_t datagrams_rx, bundles_sent;
    uint8_t version_mismatch;
    /* The cookie the host handed this address; echoed in every HELLO. */
    uint8_t hello_cookie[KNET_HELLO_COOKIE_BYTES];

    /* profile negotiation */
    struct {
        int begun, failed;
        uint32_t set_word;
        uint32_t expected, received, agreed, acked;
        int chosen_valid;
        uint32_t chosen, digest;
        KNetSessionProfile offers[KNET_SEATS];
        uint64_t last_send;
        int send_now;
    } prof;

    /* state transfer and probes */
    XferOut out;
    XferIn in[KNET_SEATS];
    LastXfer last_in[KNET_SEATS];
    int32_t taken; /* -1 none, 8 outgoing, 0..7 incoming */
    /* Covers active transfers, including completed ones not yet released, and probes that keep the
       session busy. Recompute it with knet_sess_update_busy after a release. */
    uint32_t busy;
    /* Source of transfer tags; it skips 0 on wraparound because receivers reject tag 0. */
    uint32_t xfer_counter;
    /* Window and chunk budget carried from one ICE transfer to the next. */
    uint32_t learned_bytes, learned_chunks;
    /* The one seat whose state messages are accepted, or a negative value to accept them from
       every seat. */
    int32_t fixed_peer;
    Probe probe;
    AcceptedProbe accepted_probe;
    uint8_t own_answer;

    /* rollback control queues */
    Queue q_sync, q_seal, q_base, q_post, q_commit, q_resolved, q_sio;
    SyncEntry sync[KNET_QUEUE_CAP];
    SealEntry seal[KNET_QUEUE_CAP];
    BaselineEntry base[KNET_QUEUE_CAP];
    PostEntry post[KNET_QUEUE_CAP];
    CommitEntry commit[KNET_COMMIT_QUEUE_CAP];
    ResolvedEntry resolved[KNET_QUEUE_CAP];
    SioEntry sio[KNET_QUEUE_CAP];
    int32_t last_take_from;
    uint32_t ctrl_dropped;
    char modset_text[KNET_MODSET_TEXT_MAX];
    int modset_new;
    uint8_t modset_status[KNET_SEATS];
    char modset_ack_text[KNET_SEATS][KNET_MODSET_ACK_TEXT_MAX];
    uint32_t modset_ack_mask;

    /* ICE transports */
    struct KNetIceAgent* ice;
    struct KNetIceAgent* hub_agents[KNET_SEATS];
    KNetSessIceEmit hub_emit[KNET_SEATS];
    uint32_t hub_mask;
    uint64_t ice_start, ice_connected;
};

/* session.c */
uint64_t knet_sess_now(const KNetSession* s);
void knet_sess_send(KNetSession* s, const uint8_t* data, int length);
bool knet_sess_seat_active(const KNetSession* s, int seat);
bool knet_sess_other_active(const KNetSession* s, int seat);
void knet_sess_receive(KNetSession* s);
bool knet_sess_transport_started(const KNetSession* s);

/* input.c */
void knet_sess_prime_neutral(KNetSession* s, uint32_t count);
void knet_sess_send_bundle(KNetSession* s, bool force);
void knet_sess_on_input(KNetSession* s, const KNetMsg* m);
void knet_sess_on_delay_sync(KNetSession* s, const KNetMsg* m);
void knet_sess_on_confirm(KNetSession* s, const KNetMsg* m);
void knet_sess_pump_delay_sync(KNetSession* s);
void knet_sess_pump_confirms(KNetSession* s);
void knet_sess_input_reset(KNetSession* s);

/* session_ice.c */
void knet_sess_ice_pump(KNetSession* s);
void knet_sess_ice_release(KNetSession* s);
void knet_sess_ice_stats(const KNetSession* s, KNetSessionStats* o);
bool knet_sess_over_ice(const KNetSession* s);

/* profile.c */
void knet_sess_profiles_pump(KNetSession* s);
void knet_sess_on_profile(KNetSession* s, const KNetMsg* m);
bool knet_sess_profiles_block(const KNetSession* s);

/* transfer.c */
bool knet_sess_xfer_active(const KNetSession* s);
/* Also true when no transfer exists at all, so pair it with knet_sess_xfer_active to learn whether
   one has finished. */
bool knet_sess_xfer_all_complete(const KNetSession* s);
void knet_sess_drive_sender(KNetSession* s);
void knet_sess_on_state_msg(KNetSession* s, const KNetMsg* m);
void knet_sess_update_busy(KNetSession* s);
void knet_sess_xfer_free(KNetSession* s);

/* probe.c */
void knet_sess_drive_probe(KNetSession* s);
void knet_sess_on_probe_msg(KNetSession* s, const KNetMsg* m);
bool knet_sess_probe_keeps_busy(const KNetSession* s);
/* Returns a seat mask; 0 makes knet_session_state_begin fail. */
uint32_t knet_sess_default_receivers(const KNetSession* s, uint8_t kind);

/* control.c */
void knet_sess_on_control(KNetSession* s, const KNetMsg* m);
void knet_sess_control_reset(KNetSession* s);

#endif
