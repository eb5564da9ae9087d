/* The round-trip probe. */
#include <stdlib.h>
#include <string.h>

#include "host_ice_internal.h"
#include "knet_ice_rtt.h"
#include "knet_ice_stamp.h"

/* Measures the round trip to a peer over an ICE agent of its own. After opening, the caller
   carries signals both ways, through its emit callback and knet_ice_rtt_push_signal, and calls
   knet_ice_rtt_pump repeatedly. Each pump polls the agent, may restart it once on relay, and
   measures while the link is up. The side opened as offerer sends the probes and the other answers
   them, so both must keep pumping. */
#define RTT_PROBE_MS 250
#define RTT_RELAY_AFTER_MS 3500

struct KNetIceRtt {
    KNetIceAgent* agent;
    KNetIceEmitFn emit_fn;
    void* emit_ctx;
    int prober;
    /* The smallest sample since opening or since the relay restart; -1 while there is none. */
    int rtt_ms;
    int samples;
    uint64_t next_probe;
    uint64_t started_at;
    int relay_restarted;
    char path[16];
};

/* The agent's signals pass to the caller unchanged. */
static void bridge(const KNetIceSignal* s, void* context) {
    KNetIceRtt* r = context;
    if (r->emit_fn) r->emit_fn(s, r->emit_ctx);
}

int knet_ice_rtt_open_with(const KNetIceLib* lib, KNetIceRtt** out, const KNetIceConfig* config, KNetIceEmitFn emit,
                           void* context) {
    if (!out || !config) return -1;
    *out = NULL;
    KNetIceRtt* r = calloc(1, sizeof *r);
    if (!r) return -1;
    r->emit_fn = emit;
    r->emit_ctx = context;
    r->prober = config->offerer ? 1 : 0;
    r->rtt_ms = -1;
    /* The fields are filled before the agent exists because bridge can be called once gathering
       starts, before the caller has its probe pointer. */
    r->started_at = knet_ice_now_ms();
    knet_ice_copy_text(r->path, sizeof r->path, "pending");
    r->agent = knet_ice_agent_create_with(lib, config, bridge, r);
    if (!r->agent || knet_ice_agent_start_gathering(r->agent) != 0) {
        knet_ice_agent_destroy(r->agent);
        free(r);
        return -1;
    }
    *out = r;
    return 0;
}

int knet_ice_rtt_open(KNetIceRtt** out, const KNetIceConfig* config, KNetIceEmitFn emit, void* context) {
    return knet_ice_rtt_open_with(&knet_ice_nice_lib, out, config, emit, context);
}

void knet_ice_rtt_close(KNetIceRtt** probe) {
    if (!probe || !*probe) return;
    knet_ice_agent_destroy((*probe)->agent);
    free(*probe);
    *probe = NULL;
}

void knet_ice_rtt_push_signal(KNetIceRtt* r, const KNetIceSignal* s) {
    if (r) knet_ice_agent_push_signal(r->agent, s);
}

static int is_up(int state) { return state == KNET_ICE_CONNECTED || state == KNET_ICE_COMPLETED; }

/* The minimum leaves out delays from queues and slow pumps: samples of 48, 41 and 60 give 41, with
   samples at 3. */
static void keep_minimum(void* context, int64_t sample) {
    KNetIceRtt* r = context;
    r->samples++;
    if (r->rtt_ms < 0 || sample < r->rtt_ms) r->rtt_ms = (int)sample;
}

static void measure(KNetIceRtt* r, uint64_t now) {
    knet_ice_agent_selected_info(r->agent, r->path, sizeof r->path, NULL, 0, NULL, 0);
    knet_ice_stamp_serve(r->agent, KNET_ICE_STAMP_RTT, now, keep_minimum, r);
    if (r->prober && now >= r->next_probe) {
        /* The stamp reads the clock anew, since the time spent serving datagrams since now would
           otherwise count as round trip. */
        knet_ice_stamp_send(r->agent, KNET_ICE_STAMP_RTT, 'P', knet_ice_now_ms(), 0);
        r->next_probe = now + RTT_PROBE_MS;
    }
}

void knet_ice_rtt_pump(KNetIceRtt* r) {
    if (!r || !r->agent) return;
    const uint64_t now = knet_ice_now_ms();
    knet_ice_agent_poll(r->agent);
    int state = knet_ice_agent_state(r->agent);
    /* The relay fallback is for an agent that has a TURN server, is not on relay only already and
       has not connected. */
    if (!r->relay_restarted && !knet_ice_agent_is_force_relay(r->agent) && knet_ice_agent_has_turn(r->agent) &&
        !is_up(state)) {
        if (state == KNET_ICE_FAILED) {
            knet_ice_copy_text(r->path, sizeof r->path, "failed");
            return;
        }
        /* An agent started at 10000 is left to try direct paths until 13500; the first pump from
           then on restarts it. */
        if (now < r->started_at + RTT_RELAY_AFTER_MS) return;
        /* Set before the attempt, so a restart that fails is not tried again on every pump. */
        r->relay_restarted = 1;
        if (knet_ice_agent_restart_force_relay(r->agent) == 0) {
            /* The wait and the samples belong to the replaced attempt, so both begin again. */
            r->started_at = now;
            r->rtt_ms = -1;
            r->samples = 0;
            knet_ice_copy_text(r->path, sizeof r->path, "pending");
        }
        /* The state read earlier is from before the restart and must not decide the branch below. */
        knet_ice_agent_poll(r->agent);
        state = knet_ice_agent_state(r->agent);
    }
    if (is_up(state)) measure(r, now);
    else if (state == KNET_ICE_FAILED) knet_ice_copy_text(r->path, sizeof r->path, "failed");
}

int knet_ice_rtt_state(const KNetIceRtt* r) { return r && r->agent ? knet_ice_agent_state(r->agent) : 0; }
int knet_ice_rtt_ms(const KNetIceRtt* r) { return r ? r->rtt_ms : -1; }
int knet_ice_rtt_samples(const KNetIceRtt* r) { return r ? r->samples : 0; }

void knet_ice_rtt_selected_path(const KNetIceRtt* r, char* out, size_t size) {
    knet_ice_copy_text(out, size, !r ? "none" : r->path[0] ? r->path : "pending");
}
