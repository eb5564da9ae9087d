/* The hub's life and its per-pump update: mode, departed and new peers,
 * replay of held signals, service of each agent, expiry of held signals. */
#include <stdlib.h>
#include <string.h>

#include "host_ice_internal.h"
#include "net/stun/knet_stun.h"

/* Keeps a table of peer entries in step with the request given to each update. An update takes the
   time, settles the mode, copies the settings, clears entries whose peer left, builds agents for
   newcomers, services the entries and last expires held signals. Settings come before building
   because hi_build_agent reads the STUN and bind values from the hub. What an agent emits returns
   through emit and leaves by the request's send_signal callback. */
int knet_host_ice_available(void) { return 1; }

KNetHostIce* knet_host_ice_create(void) { return calloc(1, sizeof(KNetHostIce)); }

/* The agent must go before the memset, which wipes the entry's pointer to it.
   knet_host_ice_take_completed nulls that pointer first, so the agent it hands over survives this
   call. */
void hi_clear_entry(KNetHostIcePeer* p) {
    if (p->agent) knet_ice_agent_destroy(p->agent);
    memset(p, 0, sizeof *p);
}

static void reset_peers(KNetHostIce* h) {
    for (int i = 0; i < KNET_HOST_ICE_PEERS; i++) hi_clear_entry(&h->peers[i]);
    knet_sig_hold_clear(&h->held);
}

void knet_host_ice_destroy(KNetHostIce** hub) {
    if (!hub || !*hub) return;
    reset_peers(*hub);
    free(*hub);
    *hub = NULL;
}

/* Stores the pointer, not a copy, so the library table must stay valid while the hub can build
   agents. Agents already built are untouched. */
void knet_host_ice_set_backend(KNetHostIce* hub, const KNetIceLib* lib) {
    if (hub) hub->backend = lib;
}

void knet_host_ice_destroy_agent(KNetIceAgent* agent) { knet_ice_agent_destroy(agent); }

/* The hub's emitter: descriptions, candidates and gathering-done go out as
 * lobby signals once the generation is known. */
static void emit(const KNetIceSignal* s, void* context) {
    KNetHostIcePeer* p = context;
    KNetHostIce* h = p->hub;
    /* On the host the generation is 0 until a guest's description arrives, so anything emitted
       before that ends here unsent. */
    if (!s || !h || p->generation <= 0 || !h->send_signal) return;
    if (s->kind != KNET_ICE_SIGNAL_LOCAL_DESCRIPTION && s->kind != KNET_ICE_SIGNAL_LOCAL_CANDIDATE &&
        s->kind != KNET_ICE_SIGNAL_GATHERING_DONE)
        return;
    h->send_signal(p->player_id, (int)s->kind + 130, p->generation, s->text, h->context);
}

/* Replaces the agent but leaves id, seat and generation alone; a caller that wants the new agent's
   first signals sent must set the generation beforehand. Returns -1 with p->agent null on failure. */
int hi_build_agent(KNetHostIce* h, KNetHostIcePeer* p, int offerer) {
    if (p->agent) knet_ice_agent_destroy(p->agent);
    p->agent = NULL;
    KNetIceConfig c;
    memset(&c, 0, sizeof c);
    c.offerer = offerer ? 1 : 0;
    /* A host given as an empty string differs from none given: c.stun_host then stays null from
       the memset and the build's default is not used. */
    if (!h->stun_given) {
        c.stun_host = knet_stun_default_host(); /* a build setting, empty: none */
        c.stun_port = KNET_HOST_ICE_DEFAULT_STUN_PORT;
    } else if (h->stun_host[0]) {
        c.stun_host = h->stun_host;
        c.stun_port = h->stun_port ? h->stun_port : KNET_ICE_DEFAULT_PORT;
    }
    if (h->bind_address[0]) c.bind_address = h->bind_address;
    const KNetIceLib* lib = h->backend ? (const KNetIceLib*)h->backend : &knet_ice_nice_lib;
    /* the entry's timers restart before gathering can emit */
    p->built_at = h->now;
    p->path[0] = '\0';
    /* A zero retry_at marks the next failure as new for handle_failure, and a zero next_probe lets
       the first probe go as soon as the agent completes. */
    p->next_report = p->retry_at = p->next_probe = 0;
    p->rtt_ms = -1;
    /* The entry itself is the emitter's context, so it must not move within the table while it has
       an agent. */
    p->agent = knet_ice_agent_create_with(lib, &c, emit, p);
    if (!p->agent) return -1;
    if (knet_ice_agent_start_gathering(p->agent) != 0) {
        knet_ice_agent_destroy(p->agent);
        p->agent = NULL;
        return -1;
    }
    return 0;
}

/* Id and seat must both match, so a peer that changed seat counts as gone and gets a new entry in
   the same update. Ids that differ only after KNET_HOST_ICE_ID - 1 characters count as equal. */
static int request_has(const KNetHostIceRequest* r, const KNetHostIcePeer* p) {
    for (int i = 0; i < r->peer_count; i++) {
        const KNetHostIceMember* m = &r->peers[i];
        if (m->player_id && strncmp(m->player_id, p->player_id, KNET_HOST_ICE_ID - 1) == 0 && m->seat == p->seat)
            return 1;
    }
    return 0;
}

static void replay_held(KNetHostIce* h, KNetHostIcePeer* p) {
    const int n = knet_sig_hold_count(&h->held, p->player_id);
    /* The agent is tested on each round because a replayed description can rebuild it, and a
       failed rebuild leaves null. */
    for (int i = 0; i < n && p->agent; i++) {
        const KNetHeldSignal* e = knet_sig_hold_get(&h->held, p->player_id, i);
        if (e && e->seat == p->seat) hi_apply_signal(h, p, &e->signal);
    }
    knet_sig_hold_drop(&h->held, p->player_id);
}

static void add_peers(KNetHostIce* h, const KNetHostIceRequest* r) {
    const int n = r->peer_count < KNET_HOST_ICE_PEERS ? r->peer_count : KNET_HOST_ICE_PEERS;
    for (int i = 0; i < n; i++) {
        const KNetHostIceMember* m = &r->peers[i];
        if (!m->player_id || !m->player_id[0] || m->seat < 0 || hi_find_active(h, m->player_id)) continue;
        KNetHostIcePeer* p = NULL;
        for (int k = 0; k < KNET_HOST_ICE_PEERS && !p; k++)
            if (!h->peers[k].active) p = &h->peers[k];
        if (!p) return;
        memset(p, 0, sizeof *p);
        p->active = 1;
        p->hub = h;
        knet_ice_copy_text(p->player_id, sizeof p->player_id, m->player_id);
        p->seat = m->seat;
        p->own_seat = r->own_seat;
        /* The guest offers and starts at generation 1, so its signals can leave at once. The host
           starts at 0 and takes its number from the guest's description in hi_apply_signal. */
        p->generation = h->mode == KNET_HOST_ICE_GUEST ? 1 : 0;
        /* With the entry cleared, the next update tries this peer again; its held signals are not
           replayed or dropped here. */
        if (hi_build_agent(h, p, h->mode == KNET_HOST_ICE_GUEST) != 0) {
            hi_clear_entry(p);
            continue;
        }
        replay_held(h, p);
    }
}

/* The test switches are read when the hub turns on, not on every pump. */
static void read_environment(KNetHostIce* h) {
    const char* bind = getenv("KNET_HOST_ICE_BIND");
    knet_ice_copy_text(h->env_bind, sizeof h->env_bind, bind ? bind : "");
    const char* no_stun = getenv("KNET_HOST_ICE_NO_STUN");
    h->env_no_stun = no_stun && no_stun[0] == '1';
}

static void take_settings(KNetHostIce* h, const KNetHostIceRequest* r) {
    h->send_signal = r->send_signal;
    h->send_json = r->send_json;
    h->context = r->context;
    h->stun_given = r->stun_host != NULL;
    knet_ice_copy_text(h->stun_host, sizeof h->stun_host, r->stun_host ? r->stun_host : "");
    h->stun_port = r->stun_port;
    knet_ice_copy_text(h->bind_address, sizeof h->bind_address, r->bind_address ? r->bind_address : "");
    if (h->env_bind[0] && !h->bind_address[0]) knet_ice_copy_text(h->bind_address, sizeof h->bind_address, h->env_bind);
    /* Given but empty is the state in which hi_build_agent uses neither the request's server nor
       the default. */
    if (h->env_no_stun) {
        h->stun_given = 1;
        h->stun_host[0] = '\0';
    }
    h->host_player_id[0] = '\0';
    /* A guest takes the first member with a nonempty id as its host, and knet_host_ice_push_signal
       refuses signals from other ids. */
    if (h->mode == KNET_HOST_ICE_GUEST)
        for (int i = 0; i < r->peer_count; i++)
            if (r->peers[i].player_id && r->peers[i].player_id[0]) {
                knet_ice_copy_text(h->host_player_id, sizeof h->host_player_id, r->peers[i].player_id);
                break;
            }
}

void knet_host_ice_update(KNetHostIce* h, const KNetHostIceRequest* r) {
    if (!h) return;
    const uint64_t now = knet_ice_now_ms();
    h->now = now;
    /* This also drops the held signals. A request with a peers array but a peer_count of 0 keeps
       the hub on and just clears the entries. */
    if (!r || !r->enabled || !r->peers) {
        reset_peers(h);
        h->mode = KNET_HOST_ICE_OFF;
        return;
    }
    const int mode = r->is_host ? KNET_HOST_ICE_HOST : KNET_HOST_ICE_GUEST;
    /* Offerer role and first generation follow from the mode, so no entry can outlive a change of
       it. */
    if (mode != h->mode) {
        reset_peers(h);
        h->mode = mode;
        h->path[0] = '\0';
        read_environment(h);
    }
    take_settings(h, r);
    for (int i = 0; i < KNET_HOST_ICE_PEERS; i++) {
        KNetHostIcePeer* p = &h->peers[i];
        if (!p->active) continue;
        /* A guest's entry also ends when the guest's own seat changes, and add_peers then builds a
           fresh one below. */
        const int stays = request_has(r, p) && (mode != KNET_HOST_ICE_GUEST || r->own_seat == p->own_seat);
        if (!stays) hi_clear_entry(p);
    }
    add_peers(h, r);
    for (int i = 0; i < KNET_HOST_ICE_PEERS; i++)
        if (h->peers[i].active && h->peers[i].agent) hi_service_entry(h, &h->peers[i], now);
    /* Runs after add_peers, so a newcomer can still use signals that passed the age limit since
       the last pump. */
    knet_sig_hold_expire(&h->held, now, KNET_HOST_ICE_HOLD_MS);
}
