/* The peer session over ICE: one agent (a guest), or one agent per guest
 * seat (the host's hub); their signals, the relay fallback of a stalled
 * single agent, and the ICE statistics. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "net/ice/knet_ice.h"
#include "net/session/session_internal.h"
#include "platform/knet_os.h"

static int recv_bridge(void* agent, void* buf, size_t size, size_t* length) {
    return knet_ice_agent_recv((KNetIceAgent*)agent, buf, size, length);
}

static int send_bridge(void* agent, const void* data, size_t length) {
    return knet_ice_agent_send((KNetIceAgent*)agent, data, length);
}

static void single_emit(const KNetIceSignal* signal, void* context) {
    KNetSession* s = (KNetSession*)context;
    if (s->hooks.emit_signal) s->hooks.emit_signal(signal, s->hooks.context);
}

/* A hub agent's signal goes out as a copy carrying its seat. */
static void hub_emit(const KNetIceSignal* signal, void* context) {
    const KNetSessIceEmit* e = (const KNetSessIceEmit*)context;
    KNetSession* s = e->s;
    const int seat = e->seat;
    if (!s->hooks.emit_signal) return;
    KNetIceSignal copy = *signal;
    copy.marker = (uint8_t)seat;
    s->hooks.emit_signal(&copy, s->hooks.context);
}

bool knet_sess_over_ice(const KNetSession* s) {
    return s->transport.kind == KNET_TRANSPORT_ICE || s->transport.kind == KNET_TRANSPORT_ICE_HUB;
}

static void release_hub(KNetSession* s) {
    for (int i = 0; i < KNET_SEATS; ++i) {
        knet_ice_agent_destroy(s->hub_agents[i]);
        s->hub_agents[i] = NULL;
    }
    s->hub_mask = 0;
}

void knet_sess_ice_release(KNetSession* s) {
    knet_ice_agent_destroy(s->ice);
    s->ice = NULL;
    release_hub(s);
}

static void ice_begun(KNetSession* s) {
    s->ice_start = knet_os_monotonic_ms();
    s->ice_connected = 0;
    s->state = ST_CONNECTING;
}

static void use_single(KNetSession* s, KNetIceAgent* agent) {
    knet_transport_shutdown(&s->transport);
    knet_transport_init(&s->transport);
    s->transport.kind = KNET_TRANSPORT_ICE;
    s->transport.send_fn = send_bridge;
    s->transport.recv_fn = recv_bridge;
    s->transport.context = agent;
}

int knet_session_start_ice(KNetSession* s, const KNetIceConfig* config) {
    if (!s || !config) return -1;
    KNetIceAgent* agent = knet_ice_agent_create(config, single_emit, s);
    if (!agent) return -1;
    knet_ice_agent_destroy(s->ice);
    s->ice = agent;
    use_single(s, agent);
    ice_begun(s);
    if (knet_ice_agent_start_gathering(agent) != 0) {
        knet_transport_shutdown(&s->transport);
        knet_ice_agent_destroy(agent);
        s->ice = NULL;
        return -1;
    }
    return 0;
}

static int start_hub_transport(KNetSession* s) {
    void* table[8] = {0};
    for (int i = 1; i < KNET_SEATS; ++i) table[i] = s->hub_agents[i];
    if (knet_transport_start_ice_hub(&s->transport, send_bridge, recv_bridge, table) != 0) return -1;
    knet_transport_hub_expect_session(&s->transport, s->cfg.session_word);
    /* as the LAN hub: a seat speaks only for this match */
    knet_transport_expect_match(&s->transport, s->cfg.match_word);
    return 0;
}

static void hub_emitter(KNetSession* s, int seat, KNetIceAgent* agent) {
    s->hub_emit[seat].s = s;
    s->hub_emit[seat].seat = seat;
    knet_ice_agent_set_emit(agent, hub_emit, &s->hub_emit[seat]);
}

int knet_session_start_ice_hub(KNetSession* s, const KNetIceConfig* config, uint32_t seat_flags) {
    if (!s || !config || seat_flags == 0 || (seat_flags & ~0xFEu)) return -1;
    KNetIceAgent* made[KNET_SEATS] = {0};
    for (int i = 1; i < KNET_SEATS; ++i) {
        if (!(seat_flags >> i & 1u)) continue;
        made[i] = knet_ice_agent_create(config, NULL, NULL);
        if (!made[i]) {
            for (int k = 1; k < KNET_SEATS; ++k) knet_ice_agent_destroy(made[k]);
            return -1;
        }
    }
    knet_sess_ice_release(s);
    for (int i = 1; i < KNET_SEATS; ++i) {
        s->hub_agents[i] = made[i];
        if (made[i]) hub_emitter(s, i, made[i]);
    }
    s->hub_mask = seat_flags;
    int failed = start_hub_transport(s);
    for (int i = 1; i < KNET_SEATS && !failed; ++i)
        if (made[i] && knet_ice_agent_start_gathering(made[i]) != 0) failed = 1;
    if (failed) {
        knet_transport_shutdown(&s->transport);
        release_hub(s);
        return -1;
    }
    ice_begun(s);
    return 0;
}

int knet_session_start_ice_hub_adopt(KNetSession* s, const KNetSessionIceSeat* seats, int count) {
    if (!s || !seats || count < 1 || count > 7) return -1;
    uint32_t mask = 0;
    for (int i = 0; i < count; ++i) {
        const int seat = seats[i].seat;
        if (seat < 1 || seat > 7 || (mask >> seat & 1u) || !seats[i].agent ||
            knet_ice_agent_state(seats[i].agent) != KNET_ICE_COMPLETED)
            return -1;
        mask |= 1u << seat;
    }
    knet_sess_ice_release(s);
    for (int i = 0; i < count; ++i) s->hub_agents[seats[i].seat] = seats[i].agent;
    if (start_hub_transport(s) != 0) {
        /* the caller keeps the agents */
        memset(s->hub_agents, 0, sizeof s->hub_agents);
        return -1;
    }
    s->hub_mask = mask;
    for (int i = 0; i < count; ++i) {
        hub_emitter(s, seats[i].seat, seats[i].agent);
        knet_ice_agent_freeze(seats[i].agent);
    }
    ice_begun(s);
    s->last_rx = 0;
    return 0;
}

int knet_session_adopt_ice_agent(KNetSession* s, KNetIceAgent* agent) {
    if (!s || !agent || knet_ice_agent_state(agent) != KNET_ICE_COMPLETED) return -1;
    knet_sess_ice_release(s);
    s->ice = agent;
    knet_ice_agent_set_emit(agent, single_emit, s);
    knet_ice_agent_freeze(agent);
    use_single(s, agent);
    ice_begun(s);
    s->last_rx = 0;
    return 0;
}

void knet_session_push_signal(KNetSession* s, const void* signal) {
    if (s && s->ice && signal) knet_ice_agent_push_signal(s->ice, (const KNetIceSignal*)signal);
}

int knet_session_push_signal_from(KNetSession* s, int seat, const void* signal) {
    if (!s || !signal || seat < 1 || seat > 7 || !s->hub_agents[seat]) return -1;
    knet_ice_agent_push_signal(s->hub_agents[seat], (const KNetIceSignal*)signal);
    return 0;
}

/* A setting in [low, high], else its default. */
static uint64_t env_ms(const char* name, uint64_t low, uint64_t high, uint64_t fallback) {
    const char* v = getenv(name);
    if (!v || !*v) return fallback;
    char* end = NULL;
    unsigned long long n = strtoull(v, &end, 10);
    if (end == v || *end || n < low || n > high) return fallback;
    return n;
}

static bool fallback_disabled(void) {
    const char* v = getenv("KNET_ICE_NO_RELAY_FALLBACK");
    return v && v[0] && v[0] != '0';
}

static void relay_fallback_check(KNetSession* s) {
    KNetIceAgent* a = s->ice;
    if (knet_ice_agent_relay_fallback_done(a) || knet_ice_agent_is_force_relay(a) || !knet_ice_agent_has_turn(a) ||
        fallback_disabled())
        return;
    const uint64_t stall = env_ms("KNET_ICE_RELAY_FALLBACK_MS", 2000, 60000, 5000);
    const uint64_t priv = env_ms("KNET_ICE_RELAY_PRIVATE_MS", 1000, 30000, 2500);
    const uint64_t dead = env_ms("KNET_ICE_RELAY_DEAD_MS", 2000, 30000, 6000);
    const uint64_t early = priv < stall ? priv : stall;
    const uint64_t now = knet_os_monotonic_ms();
    const int st = knet_ice_agent_state(a);
    const int only_private = knet_ice_agent_remote_only_private(a);
    bool go = st == KNET_ICE_FAILED;
    if ((st == KNET_ICE_CONNECTED || st == KNET_ICE_COMPLETED) && s->last_rx == 0 && s->ice_connected &&
        now - s->ice_connected >= dead) {
        char kind[16];
        knet_ice_agent_selected_info(a, kind, sizeof kind, NULL, 0, NULL, 0);
        go = kind[0] && strcmp(kind, "unknown") != 0 && strcmp(kind, "relay") != 0;
    }
    if (st == KNET_ICE_GATHERING || st == KNET_ICE_CONNECTING) {
        const uint64_t elapsed = s->ice_start && s->ice_start <= now ? now - s->ice_start : 0;
        go = (only_private && elapsed >= early) || elapsed >= stall;
    }
    if (!go) return;
    if (only_private)
        fprintf(stderr,
                "knet_ice: TURN fallback with RFC1918-only remotes so far — restarting force_relay so both sides can "
                "gather typ relay (early=%llums stall=%llums)\n",
                (unsigned long long)early, (unsigned long long)stall);
    else
        fprintf(stderr, "knet_ice: TURN fallback after host/STUN stall (%llums) — restarting force_relay\n",
                (unsigned long long)stall);
    if (knet_ice_agent_restart_force_relay(a) != 0) return;
    use_single(s, a);
    ice_begun(s);
}

void knet_sess_ice_pump(KNetSession* s) {
    if (s->hub_mask) {
        bool all = true;
        for (int i = 1; i < KNET_SEATS; ++i) {
            KNetIceAgent* a = s->hub_agents[i];
            if (!a) continue;
            knet_ice_agent_poll(a);
            if (knet_ice_agent_state(a) == KNET_ICE_COMPLETED)
                knet_ice_agent_freeze(a);
            else
                all = false;
        }
        if (s->state == ST_CONNECTING && all) {
            s->state = ST_HANDSHAKE;
            if (!s->ice_connected) s->ice_connected = knet_os_monotonic_ms();
        }
    }
    if (!s->ice) return;
    if (s->state != ST_RUNNING) relay_fallback_check(s);
    knet_ice_agent_poll(s->ice);
    const int st = knet_ice_agent_state(s->ice);
    if ((st == KNET_ICE_CONNECTED || st == KNET_ICE_COMPLETED) && !s->ice_connected)
        s->ice_connected = knet_os_monotonic_ms();
    if (st == KNET_ICE_COMPLETED && (!knet_ice_agent_has_turn(s->ice) || s->last_rx))
        knet_ice_agent_freeze(s->ice);
    if (s->state == ST_CONNECTING && st == KNET_ICE_COMPLETED) s->state = ST_HANDSHAKE;
}

static int hub_state(const KNetSession* s) {
    int low = KNET_ICE_COMPLETED;
    for (int i = 1; i < KNET_SEATS; ++i) {
        if (!s->hub_agents[i]) continue;
        const int st = knet_ice_agent_state(s->hub_agents[i]);
        if (st == KNET_ICE_FAILED) return KNET_ICE_FAILED;
        if (st < low) low = st;
    }
    return low;
}

int knet_session_ice_state(const KNetSession* s) {
    if (!s) return 0;
    if (s->ice) return knet_ice_agent_state(s->ice);
    return s->hub_mask ? hub_state(s) : 0;
}

void knet_sess_ice_stats(const KNetSession* s, KNetSessionStats* o) {
    o->ice_recv_drops = 0;
    o->local_address[0] = o->remote_address[0] = '\0';
    if (s->hub_mask) {
        o->ice_state = (uint32_t)hub_state(s);
        for (int i = 1; i < KNET_SEATS; ++i) o->ice_recv_drops += knet_ice_agent_recv_drops(s->hub_agents[i]);
        strcpy(o->path, o->ice_state == KNET_ICE_COMPLETED ? "hub" : o->ice_state == KNET_ICE_FAILED ? "failed" : "pending");
        return;
    }
    if (!s->ice) {
        o->ice_state = 0;
        strcpy(o->path, "lan");
        return;
    }
    const int st = knet_ice_agent_state(s->ice);
    o->ice_state = (uint32_t)st;
    o->ice_recv_drops = knet_ice_agent_recv_drops(s->ice);
    knet_ice_agent_selected_info(s->ice, o->path, sizeof o->path, o->local_address, sizeof o->local_address,
                                 o->remote_address, sizeof o->remote_address);
    if (st == KNET_ICE_FAILED)
        strcpy(o->path, "failed");
    else if (st != KNET_ICE_CONNECTED && st != KNET_ICE_COMPLETED && (!o->path[0] || !strcmp(o->path, "unknown")))
        strcpy(o->path, "pending");
}
