/* The order of gathering, the peer's signalling messages and the one
 * restart into relay-only mode. */
#include <stdio.h>
#include <string.h>

#include "ice_record.h"

int knet_ice_agent_start_gathering(KNetIceAgent* a) {
    if (!a || !a->ice) return -1;
    if (!a->offerer && !a->remote_description_set) {
        a->gather_pending = 1;
        return 0;
    }
    if (a->gather_started) return 0;
    if (a->lib->gather(a->ice) < 0) return -1;
    knet_ice_emit_local_description(a);
    return 0;
}

/* Drops the library agent and everything of its life, then makes a new one. */
static int rebuild(KNetIceAgent* a) {
    if (a->ice) a->lib->destroy(a->ice);
    a->ice = NULL;
    knet_ice_reset_for_rebuild(a);
    return knet_ice_make_lib_agent(a);
}

static void push_description(KNetIceAgent* a, const char* text) {
    if (a->frozen || !text[0]) return;
    if (a->remote_description_set) {
        if (a->has_turn && !atomic_load(&a->force_relay)) {
            atomic_store(&a->force_relay, 1);
            a->relay_fallback_done = 1;
            fputs("knet_ice: peer ICE restart — adopting force_relay\n", stderr);
        }
        if (rebuild(a) != 0) return;
    }
    if (!a->ice) return;
    char relay[4096];
    if (atomic_load(&a->force_relay) && knet_ice_filter_relay_description(text, relay, sizeof relay) == 0) text = relay;
    if (a->lib->set_remote_description(a->ice, text) != 0) {
        fputs("knet_ice: peer description refused by the ICE library\n", stderr);
        return;
    }
    a->remote_description_set = 1;
    if (a->gather_started || (a->offerer && !a->gather_pending)) return;
    if (a->lib->gather(a->ice) >= 0) knet_ice_emit_local_description(a);
}

static void push_candidate(KNetIceAgent* a, const char* line) {
    if (a->frozen || !a->ice || !line[0]) return;
    if (atomic_load(&a->force_relay) && !strstr(line, " typ relay")) return;
    a->remote_candidates++;
    if (knet_ice_candidate_address_class(line) == 1) a->public_remote_candidates++;
    if (a->lib->add_remote_candidate(a->ice, line) != 0) fprintf(stderr, "knet_ice: peer candidate refused: %.120s\n", line);
}

void knet_ice_agent_push_signal(KNetIceAgent* a, const KNetIceSignal* s) {
    if (!a || !s) return;
    /* a record from outside may lack its NUL */
    char text[KNET_ICE_SIGNAL_TEXT];
    knet_ice_copy_text(text, sizeof text, s->text);
    switch (s->kind) {
    case KNET_ICE_SIGNAL_REMOTE_DESCRIPTION:
        push_description(a, text);
        break;
    case KNET_ICE_SIGNAL_REMOTE_CANDIDATE:
        push_candidate(a, text);
        break;
    case KNET_ICE_SIGNAL_GATHERING_DONE:
        if (a->ice) a->lib->set_remote_gathering_done(a->ice);
        break;
    case KNET_ICE_SIGNAL_ROLE:
        a->offerer = s->flag != 0;
        if (a->offerer && a->gather_pending && a->ice && !a->gather_started && a->lib->gather(a->ice) >= 0)
            knet_ice_emit_local_description(a);
        break;
    default:
        fprintf(stderr, "knet_ice: signal of kind %u ignored\n", (unsigned)s->kind);
        break;
    }
}

int knet_ice_agent_restart_force_relay(KNetIceAgent* a) {
    if (!a || !a->has_turn || a->relay_fallback_done) return -1;
    atomic_store(&a->force_relay, 1);
    a->relay_fallback_done = 1;
    fputs("knet_ice: auto TURN fallback — restarting ICE with force_relay (STUN/host path failed or stalled)\n", stderr);
    a->frozen = 0;
    if (rebuild(a) != 0) return -1;
    if (!a->offerer) {
        a->gather_pending = 1;
        return 0;
    }
    if (a->lib->gather(a->ice) < 0) return -1;
    knet_ice_emit_local_description(a);
    return 0;
}
