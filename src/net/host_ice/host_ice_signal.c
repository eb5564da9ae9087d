/* The lobby's signals into the hub, the hand-over and the read-outs. */
#include <string.h>

#include "host_ice_internal.h"

/* Checks incoming lobby signals and either applies them to the sender's agent or holds them, to be
   replayed through hi_apply_signal once the hub's update has made a fitting entry. The generation
   number decides whether a signal belongs to the agent now running. A completed agent can be taken
   out of the hub, which clears its entry; the status, round-trip and count functions only read. */
int knet_host_ice_sig_is_ours(int type) { return type >= 131 && type <= 136; }

KNetHostIcePeer* hi_find_active(const KNetHostIce* h, const char* id) {
    if (!h || !id || !id[0]) return NULL;
    for (int i = 0; i < KNET_HOST_ICE_PEERS; i++)
        if (h->peers[i].active && strncmp(h->peers[i].player_id, id, KNET_HOST_ICE_ID - 1) == 0)
            return (KNetHostIcePeer*)&h->peers[i];
    return NULL;
}

/* A description from a guest on the host may restart the host's agent;
 * everything else must carry the entry's generation. */
void hi_apply_signal(KNetHostIce* h, KNetHostIcePeer* p, const KNetIceSignal* s) {
    if (!p->agent) return;
    if (h->mode == KNET_HOST_ICE_HOST && s->kind == KNET_ICE_SIGNAL_REMOTE_DESCRIPTION) {
        const int flag = s->flag;
        /* Flag 0 names no generation, and the current number means a repeat of a description
           already applied. */
        if (flag == 0 || flag == p->generation) return;
        /* The first description goes to the agent built with the entry; a later one, say 2 after
           1, means the guest started over, so the host needs a new agent too. The test above is
           for a different number, not a greater one, because the guest's count goes from 255 back
           to 1. */
        if (p->generation > 0 && hi_build_agent(h, p, 0) != 0) return;
        /* Must precede the push: emit sends nothing at generation 0 and puts this number on what
           the agent answers. */
        p->generation = flag;
        knet_ice_agent_push_signal(p->agent, s);
        return;
    }
    if ((int)s->flag != p->generation || knet_ice_agent_is_frozen(p->agent)) return;
    knet_ice_agent_push_signal(p->agent, s);
}

static int refuse(KNetHostIce* h) {
    if (h) h->rejected_signals++;
    return -1;
}

/* Returns 0 when the signal was applied, held, or ignored by hi_apply_signal as stale. Refusals
   are counted in rejected_signals; a failed push into the hold returns -1 without that count. */
int knet_host_ice_push_signal(KNetHostIce* h, const char* id, int seat, int type, int flag, const char* text) {
    /* The flag is narrowed to 8 bits below, so 256 would turn into 0 if it got through. */
    if (!h || h->mode == KNET_HOST_ICE_OFF || !id || !id[0] || seat < 0 || type < 131 || type > 136 || flag < 0 ||
        flag > 255 || type == 132 || type == 134 || type == 136)
        return refuse(h);
    if (h->mode == KNET_HOST_ICE_GUEST && strncmp(id, h->host_player_id, KNET_HOST_ICE_ID - 1) != 0)
        return refuse(h);
    KNetIceSignal s;
    memset(&s, 0, sizeof s);
    s.kind = type == 131 ? KNET_ICE_SIGNAL_REMOTE_DESCRIPTION
             : type == 133 ? KNET_ICE_SIGNAL_REMOTE_CANDIDATE
                           : KNET_ICE_SIGNAL_GATHERING_DONE;
    s.flag = (uint8_t)flag;
    s.marker = 255;
    knet_ice_copy_text(s.text, sizeof s.text, text ? text : "");
    h->now = knet_ice_now_ms();
    KNetHostIcePeer* p = hi_find_active(h, id);
    /* A signal can arrive before the update that adds its peer or moves it to a new seat. It is
       held with its seat, and replay_held applies it only to an entry with that seat. */
    if (!p || !p->agent || p->seat != seat) return knet_sig_hold_push(&h->held, id, seat, &s, h->now) == 0 ? 0 : -1;
    hi_apply_signal(h, p, &s);
    return 0;
}

/* The caller owns the returned agent and ends it with knet_host_ice_destroy_agent. If the next
   request still lists the peer, the update builds a new agent for it. */
KNetIceAgent* knet_host_ice_take_completed(KNetHostIce* h, const char* id) {
    KNetHostIcePeer* p = hi_find_active(h, id);
    if (!p || !p->agent || knet_ice_agent_state(p->agent) != KNET_ICE_COMPLETED) return NULL;
    KNetIceAgent* a = p->agent;
    p->agent = NULL;
    /* The emitter's context is the entry wiped below, so it must be unset before the agent lives
       on elsewhere. */
    knet_ice_agent_set_emit(a, NULL, NULL);
    knet_ice_agent_freeze(a);
    hi_clear_entry(p);
    return a;
}

void knet_host_ice_status(const KNetHostIce* h, KNetHostIceStatus* out) {
    if (!out) return;
    memset(out, 0, sizeof *out);
    if (!h) return;
    out->mode = h->mode;
    for (int i = 0; i < KNET_HOST_ICE_PEERS; i++) {
        const KNetHostIcePeer* p = &h->peers[i];
        if (!p->active) continue;
        /* Rows are packed from 0, so a row's index is not the entry's slot in the hub. */
        KNetHostIceStatusRow* row = &out->peers[out->peer_count++];
        knet_ice_copy_text(row->player_id, sizeof row->player_id, p->player_id);
        row->seat = p->seat;
        row->ice_state = p->agent ? knet_ice_agent_state(p->agent) : 0;
        row->generation = p->generation;
        if (row->ice_state == KNET_ICE_COMPLETED) {
            char kind[16];
            knet_ice_agent_selected_info(p->agent, kind, sizeof kind, NULL, 0, NULL, 0);
            knet_ice_copy_text(row->path_kind, sizeof row->path_kind, kind);
            out->connected_count++;
        }
    }
    out->held_overflow = (int32_t)h->held.overflow;
    out->rejected_signals = h->rejected_signals;
    out->path_reports = h->path_reports;
    knet_ice_copy_text(out->path, sizeof out->path, h->path);
}

/* Also -1 while the seat's agent has no sample yet. */
int knet_host_ice_peer_rtt_ms(const KNetHostIce* h, int seat) {
    if (!h) return -1;
    for (int i = 0; i < KNET_HOST_ICE_PEERS; i++)
        if (h->peers[i].active && h->peers[i].agent && h->peers[i].seat == seat) return h->peers[i].rtt_ms;
    return -1;
}

int knet_host_ice_peer_completed(const KNetHostIce* h, const char* id) {
    const KNetHostIcePeer* p = hi_find_active(h, id);
    return p && p->agent && knet_ice_agent_state(p->agent) == KNET_ICE_COMPLETED ? 1 : 0;
}

int knet_host_ice_held_count(const KNetHostIce* h, const char* id) { return h ? knet_sig_hold_count(&h->held, id) : 0; }
