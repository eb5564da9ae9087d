#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "net/session/session_internal.h"

uint64_t knet_sess_now(const KNetSession* s) {
    return s->hooks.now_ms ? s->hooks.now_ms(s->hooks.context) : knet_os_monotonic_ms();
}

bool knet_sess_transport_started(const KNetSession* s) { return s->transport.kind != KNET_TRANSPORT_NONE; }

void knet_sess_send(KNetSession* s, const uint8_t* data, int length) {
    if (length > 0 && length <= KNET_MAX_DATAGRAM) knet_transport_send(&s->transport, data, (size_t)length);
}

bool knet_sess_seat_active(const KNetSession* s, int seat) {
    if (seat < 0 || seat >= KNET_SEATS) return false;
    if (s->cfg.seat_mask == 0) return seat < s->cfg.seat_count;
    return (s->cfg.seat_mask >> seat) & 1u;
}

bool knet_sess_other_active(const KNetSession* s, int seat) {
    return knet_sess_seat_active(s, seat) && seat != s->cfg.local_seat;
}

KNetSession* knet_session_create(const KNetSessionConfig* config, const KNetSessionHooks* hooks) {
    if (!config || !hooks || !hooks->local_input || !hooks->remote_inputs) return NULL;
    if (config->seat_count < 2 || config->seat_count > 8 || config->local_seat > config->seat_count) return NULL;
    bool spectator = config->local_seat == config->seat_count;
    if (spectator && config->spectator_slot != 0 && config->spectator_slot < config->seat_count) return NULL;
    KNetSession* s = (KNetSession*)calloc(1, sizeof *s);
    if (!s) return NULL;
    s->cfg = *config;
    s->hooks = *hooks;
    s->state = ST_CONNECTING;
    s->delay = config->input_delay;
    s->wire_slot = config->spectator_slot ? config->spectator_slot : config->local_seat;
    s->observer = spectator;
    s->host = !spectator && config->local_seat == 0;
    for (int i = 0; i < KNET_SEATS; ++i) s->recv_progress[i] = 0xFFFFFFFFu;
    s->fixed_peer = -1;
    s->last_take_from = -1;
    s->taken = -1;
    s->created = knet_os_monotonic_ms();
    knet_transport_init(&s->transport);
    for (int r = 0; r <= KNET_SEATS; ++r) knet_ring_clear(s->rings[r]);
    return s;
}

void knet_session_destroy(KNetSession* s) {
    if (!s) return;
    knet_sess_xfer_free(s);
    knet_transport_shutdown(&s->transport);
    knet_sess_ice_release(s);
    free(s);
}

int knet_session_start_lan(KNetSession* s, const char* bind_endpoint, const char* peer_endpoint) {
    if (!s || knet_transport_start_lan(&s->transport, bind_endpoint, peer_endpoint) != 0) return -1;
    knet_transport_hub_expect_session(&s->transport, s->cfg.session_word);
    knet_transport_expect_match(&s->transport, s->cfg.match_word);
    s->state = ST_HANDSHAKE;
    return 0;
}

int knet_session_start_lan_hub(KNetSession* s, const char* bind_endpoint) {
    if (!s || knet_transport_start_lan_hub(&s->transport, bind_endpoint) != 0) return -1;
    knet_transport_hub_expect_session(&s->transport, s->cfg.session_word);
    knet_transport_expect_match(&s->transport, s->cfg.match_word);
    /* The match's seats; without a seat mask also the one spectator slot. */
    uint32_t seats = s->cfg.seat_mask == 0 && s->cfg.seat_count < KNET_SEATS ? 1u << s->cfg.seat_count : 0;
    for (int i = 1; i < KNET_SEATS; ++i)
        if (knet_sess_seat_active(s, i)) seats |= 1u << i;
    knet_transport_hub_expect_seats(&s->transport, seats);
    s->state = ST_HANDSHAKE;
    return 0;
}

int knet_session_local_port(const KNetSession* s) { return s ? knet_transport_local_port(&s->transport) : 0; }

bool knet_session_wait_recv(KNetSession* s, int ms) {
    if (!s) return false;
    if (s->transport.kind == KNET_TRANSPORT_UDP && knet_os_socket_valid(s->transport.socket))
        return knet_os_poll_recv(s->transport.socket, ms) == 1;
    if (ms > 0) knet_os_sleep_micros((uint32_t)ms * 1000u);
    return false;
}

bool knet_session_is_running(const KNetSession* s) { return s && s->state == ST_RUNNING; }
int knet_session_local_slot(const KNetSession* s) { return s ? s->cfg.local_seat : -1; }
bool knet_session_is_observer(const KNetSession* s) { return s && s->observer; }

int knet_session_send_bye(KNetSession* s) { return knet_session_send_bye_reason(s, KNET_BYE_UNSAID); }

void knet_session_set_bye_word(KNetSession* s, uint32_t word) {
    if (!s) return;
    s->bye_word = word;
    s->bye_word_set = 1;
}

int knet_session_send_bye_reason(KNetSession* s, int reason) {
    if (!s || !knet_sess_transport_started(s)) return -1;
    uint8_t b[32];
    int n = s->bye_word_set ? knet_proto_encode_bye_word(b, sizeof b, s->cfg.session_word, s->cfg.match_word,
                                                         s->wire_slot, (uint8_t)reason, s->bye_word)
                            : knet_proto_encode_bye(b, sizeof b, s->cfg.session_word, s->cfg.match_word, s->wire_slot);
    for (int i = 0; i < 3; ++i) knet_sess_send(s, b, n);
    return 0;
}

int knet_session_peer_bye_reason(const KNetSession* s, int seat) {
    if (!s || seat < 0 || seat >= KNET_SEATS || !(s->gone_mask & (1u << seat))) return KNET_BYE_UNSAID;
    return s->bye_reasons[seat];
}

const char* knet_session_bye_reason_text(int reason) {
    switch (reason) {
    case KNET_BYE_QUIT: return "quit";
    case KNET_BYE_FAILED: return "the match failed there";
    case KNET_BYE_REFUSED: return "refused the start";
    case KNET_BYE_SAVED: return "saved and left";
    case KNET_BYE_NO_RESUME: return "cannot resume the paired file";
    default: return "";
    }
}

/* A BYE counts only from an address the transport bound to a seat (never a
 * guest a learning transport has not fixed yet) and, once the match gave
 * its word, only carrying that word. */
static bool bye_accepted(const KNetSession* s, const KNetMsg* m) {
    if (m->slot == s->wire_slot || !knet_sess_other_active(s, m->slot)) return false;
    if (!s->transport.hub && !s->transport.has_peer) return false;
    return !s->bye_word_set || (m->bye_has_word && m->bye_word == s->bye_word);
}

/* A HELLO counts as sent only once a peer took it: a host that learns its
 * guests has nobody to send to at first. It always has room for the cookie,
 * so the host's challenge is never longer than what asked for it. */
static void send_hello(KNetSession* s, uint64_t now) {
    uint8_t b[32];
    int n = knet_proto_encode_hello_cookie(b, sizeof b, s->cfg.session_word, s->cfg.match_word, s->wire_slot,
                                           s->cfg.seat_count, s->delay, s->hello_cookie);
    if (n > 0 && knet_transport_send(&s->transport, b, (size_t)n) > 0) s->last_hello = now ? now : 1;
}

/* START follows a HELLO so a guest learns the host's delay before it runs. */
static void send_start(KNetSession* s) {
    send_hello(s, knet_sess_now(s));
    uint8_t b[32];
    int n = knet_proto_encode_start(b, sizeof b, s->cfg.session_word, s->cfg.match_word, 0);
    knet_sess_send(s, b, n);
}

static void enter_running(KNetSession* s, uint32_t tick) {
    s->state = ST_RUNNING;
    s->admitted = tick;
    knet_sess_prime_neutral(s, s->delay);
    knet_sess_send_bundle(s, false);
}

static bool all_ready(const KNetSession* s) {
    for (int i = 0; i < KNET_SEATS; ++i) {
        if (knet_sess_seat_active(s, i) && !s->ready[i]) return false;
    }
    return true;
}

static void handshake_send(KNetSession* s, uint64_t now) {
    /* Also while the peer is heard: the host goes there on its guest's first
     * HELLO, often before it could send its own. */
    if ((s->state == ST_HANDSHAKE || s->state == ST_PEER_HEARD) && (s->last_hello == 0 || now - s->last_hello > 99))
        send_hello(s, now);
    if (s->state != ST_HANDSHAKE && s->state != ST_PEER_HEARD) return;
    if (s->last_ready == 0 || now - s->last_ready > 99) {
        uint8_t b[32];
        int n = knet_proto_encode_ready(b, sizeof b, s->cfg.session_word, s->cfg.match_word, s->wire_slot);
        knet_sess_send(s, b, n);
        s->last_ready = now ? now : 1;
        if (!s->observer) s->ready[s->cfg.local_seat] = 1;
    }
    if (s->host && !s->start_sent && all_ready(s)) {
        send_start(s);
        s->start_sent = 1;
        enter_running(s, 0);
    }
}

/* The host's cookie for this address comes in its HELLO (the hub forwards
 * the other guests' HELLOs, whose cookies are theirs); a new one is echoed
 * at once. */
static void take_cookie(KNetSession* s, const KNetMsg* m) {
    const uint8_t answerer = s->cfg.seat_count == 2 && !s->observer ? (uint8_t)(1 - s->cfg.local_seat) : 0;
    if (s->transport.hub || s->transport.learn_peer || !m->hello_has_cookie || m->slot != answerer) return;
    static const uint8_t none[KNET_HELLO_COOKIE_BYTES] = {0};
    if (!memcmp(m->hello_cookie, none, sizeof none) || !memcmp(m->hello_cookie, s->hello_cookie, sizeof none)) return;
    memcpy(s->hello_cookie, m->hello_cookie, sizeof s->hello_cookie);
    if (s->state == ST_HANDSHAKE || s->state == ST_PEER_HEARD) s->last_hello = 0;
}

static void on_hello(KNetSession* s, const KNetMsg* m) {
    static int mismatch_logged = 0;
    if (m->seat_count != s->cfg.seat_count) return;
    if (m->wire_version != KNET_WIRE_VERSION) {
        if (!s->version_mismatch) {
            s->version_mismatch = m->wire_version ? m->wire_version : 255;
            fprintf(stderr,
                    "brinewell: peer slot %u speaks wire version %u, this build %u — not linking (update both to "
                    "the same build)\n",
                    m->slot, m->wire_version, KNET_WIRE_VERSION);
        }
        return;
    }
    take_cookie(s, m);
    if (s->state == ST_HANDSHAKE) s->state = ST_PEER_HEARD;
    if (s->host || m->slot != 0) return;
    uint8_t d = m->delay;
    if (d < 2 || d > 20 || d == s->delay) return;
    if (s->state != ST_RUNNING) {
        s->delay = d;
        s->cfg.input_delay = d;
        knet_sess_prime_neutral(s, d);
    } else if (s->admitted == 0) {
        s->delay = d;
        s->cfg.input_delay = d;
        knet_sess_prime_neutral(s, d);
    } else if (!mismatch_logged) {
        mismatch_logged = 1;
        fprintf(stderr, "brinewell: HELLO delay mismatch local=%u peer=%u after RUNNING — not adopting\n", s->delay,
                d);
    }
}

static void dispatch(KNetSession* s, const KNetMsg* m) {
    switch (m->type) {
    case KNET_MSG_HELLO: on_hello(s, m); break;
    case KNET_MSG_READY:
        /* A build of another wire version is refused by its HELLO; its READY
           and START must not link it either. */
        if (s->version_mismatch && s->state != ST_RUNNING) break;
        if (m->slot < s->cfg.seat_count) s->ready[m->slot] = 1;
        if (s->host && s->start_sent && s->state == ST_RUNNING && knet_sess_other_active(s, m->slot)) send_start(s);
        break;
    case KNET_MSG_START:
        if (s->state != ST_RUNNING && !s->version_mismatch) enter_running(s, m->start_tick);
        break;
    case KNET_MSG_BYE:
        /* Only a player of the match can end it. */
        if (bye_accepted(s, m)) {
            /* the first goodbye's reason stands; the repeats change nothing */
            if (!(s->gone_mask & (1u << m->slot))) s->bye_reasons[m->slot] = m->bye_reason;
            s->bye = 1;
            s->gone_mask |= 1u << m->slot;
        }
        break;
    case KNET_MSG_INPUT: knet_sess_on_input(s, m); break;
    case KNET_MSG_DELAY_SYNC: knet_sess_on_delay_sync(s, m); break;
    case KNET_MSG_INPUT_CONFIRM: knet_sess_on_confirm(s, m); break;
    case KNET_MSG_STATE_BEGIN:
    case KNET_MSG_STATE_CHUNK:
    case KNET_MSG_STATE_ACK: knet_sess_on_state_msg(s, m); break;
    case KNET_MSG_STATE_PROBE:
    case KNET_MSG_STATE_PROBE_REPLY:
    case KNET_MSG_STATE_PROBE_DONE: knet_sess_on_probe_msg(s, m); break;
    case KNET_MSG_RB_SYNC:
        if (m->rb_kind == 7 || m->rb_kind == 8) knet_sess_on_profile(s, m);
        else knet_sess_on_control(s, m);
        break;
    default: knet_sess_on_control(s, m); break;
    }
}

/* Seat a datagram speaks for: seat 0 for START and DELAY_SYNC, which only
 * the host sends, else its sender slot. */
static int claimed_seat(const KNetMsg* m) {
    return (m->type == KNET_MSG_START || m->type == KNET_MSG_DELAY_SYNC) ? 0 : m->slot;
}

/* The transport binds addresses: a pair transport hears only its peer and a
 * hub only pinned seats. A two-seat player's peer speaks only for the other
 * seat, and a host sends START and DELAY_SYNC but never takes them. */
static bool origin_ok(const KNetSession* s, const KNetMsg* m) {
    if (s->host && (m->type == KNET_MSG_START || m->type == KNET_MSG_DELAY_SYNC)) return false;
    if (s->cfg.seat_count == 2 && !s->observer && !s->transport.hub)
        return claimed_seat(m) == 1 - s->cfg.local_seat;
    return true;
}

/* One pass takes a budget of good datagrams; ones that do not decode or
 * belong to another match use a share of their own, so that a flood of them
 * neither ends the pass early nor holds it long. */
void knet_sess_receive(KNetSession* s) {
    int budget = knet_sess_xfer_active(s) ? 512 : 64;
    int refused = KNET_TRANSPORT_SKIP_SHARE;
    KNetMsg m;
    uint8_t buf[KNET_MAX_DATAGRAM];
    while (budget > 0 && refused > 0) {
        int n = knet_transport_recv(&s->transport, buf, sizeof buf);
        if (n <= 0) break;
        if (knet_proto_decode(buf, (size_t)n, s->cfg.session_word, &m) != 0 || m.match_word != s->cfg.match_word ||
            !origin_ok(s, &m)) {
            --refused;
            continue;
        }
        --budget;
        int seat = m.type == KNET_MSG_DELAY_SYNC ? -1 : claimed_seat(&m);
        if (m.type == KNET_MSG_BYE && !bye_accepted(s, &m)) continue;
        knet_transport_accept_pending_peer(&s->transport);
        uint64_t now = knet_sess_now(s);
        s->last_rx = now ? now : 1;
        if (seat >= 0 && seat < KNET_SEATS && seat != s->wire_slot) s->seat_rx[seat] = now ? now : 1;
        s->datagrams_rx++;
        if (knet_proto_is_rb_control(m.type) && m.epoch != s->epoch) continue;
        dispatch(s, &m);
    }
    knet_transport_end_pass(&s->transport);
}

void knet_session_pump(KNetSession* s) {
    if (!s || !knet_sess_transport_started(s)) return;
    knet_sess_ice_pump(s);
    knet_sess_receive(s);
    uint64_t now = knet_sess_now(s);
    handshake_send(s, now);
    knet_sess_profiles_pump(s);
    if (s->probe.active) knet_sess_drive_probe(s);
    if (knet_sess_xfer_active(s)) {
        for (int pass = 0; pass < 4; ++pass) {
            knet_sess_drive_sender(s);
            if (knet_sess_xfer_all_complete(s)) break;
            knet_sess_receive(s);
        }
    }
    now = knet_sess_now(s);
    if (s->state == ST_RUNNING && (s->suppress || s->busy) && now - s->last_hello > 249) send_hello(s, now);
    knet_sess_send_bundle(s, false);
    knet_sess_pump_confirms(s);
    if (s->state == ST_RUNNING && s->pending.active) knet_sess_pump_delay_sync(s);
}

int knet_session_peer_wire_version_mismatch(const KNetSession* s) {
    if (!s || !s->version_mismatch) return 0;
    return s->version_mismatch == 255 ? -1 : s->version_mismatch;
}
