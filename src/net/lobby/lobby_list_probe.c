/* The list latency probes: a short-lived ICE round-trip agent to the host of
 * each listed room (32 entries, at most 4 running), and the host's answering
 * agents (8), signalled through the lobby as "probe_signal". Cleared
 * whenever the client is not connected. */
#include <stdio.h>
#include <string.h>

#include "knet_ice_rtt.h"
#include "net/lobby/lobby_internal.h"
#include "net/stun/knet_stun.h"

/* Measures the round trip to listed rooms and answers the same measurement for clients probing the
   room hosted here. A list reply queues rooms in g_probes, lobby_list_probe_pump starts and
   finishes their agents, and lobby_on_probe_signal hands incoming signals to the agent they belong
   to. The pump must be called repeatedly, since starts, timeouts and results are handled there.
   Both sides tag signals with a generation from 1 to 255, so a signal from an earlier run does not
   reach a newer agent. */
#define PROBES 32
#define ANSWERS 8
#define RUNNING_MAX 4
#define RUN_MS 6000u
/* Counted from the start of the last run and compared with >, so a room probed at 10000 can queue
   again from 13000 on. */
#define RERUN_MS 2999u
#define ANSWER_MS 15000u

enum { P_NEW = 0, P_WAITING = 1, P_RUNNING = 2, P_FINISHED = 3 };

/* A slot is in use while armed is 1. Its address is the agent's callback context, so a slot must
   stay in place while its agent is open. */
typedef struct ListProbe {
    char lobby_id[40];
    int armed, state, generation, rtt_ms, ever_run;
    uint64_t started_ms;
    KNetIceRtt* agent;
} ListProbe;

/* Keyed by the prober's player id; generation is the number the prober sent, echoed in the
   answers. */
typedef struct AnswerProbe {
    char prober[40];
    int active, generation;
    uint64_t started_ms;
    KNetIceRtt* agent;
} AnswerProbe;

static ListProbe g_probes[PROBES];
static AnswerProbe g_answers[ANSWERS];
/* g_armed lets one list reply queue probes. g_unsupported blocks new ones until the next clear. */
static int g_armed, g_unsupported, g_generation;

void lobby_list_probes_arm(void) { g_armed = 1; }

static void probe_clear(ListProbe* p) {
    /* The agent is closed first because the memset wipes the only pointer to it. */
    knet_ice_rtt_close(&p->agent);
    memset(p, 0, sizeof *p);
    /* Zero would pass for a measured time in lobby_list_probe_rtt, so unmeasured is -1. */
    p->rtt_ms = -1;
}

static void answer_clear(AnswerProbe* a) {
    knet_ice_rtt_close(&a->agent);
    memset(a, 0, sizeof *a);
}

void lobby_list_probes_clear(void) {
    for (int i = 0; i < PROBES; i++) probe_clear(&g_probes[i]);
    for (int i = 0; i < ANSWERS; i++) answer_clear(&g_answers[i]);
    /* g_generation is left running, so signals still under way from before the clear do not match
       the next probes. */
    g_armed = g_unsupported = 0;
}

static int can_run_ice(void) { return lobby_hub_installed(); }

static void send_probe_signal(const char* lobby_id, const char* to, const KNetIceSignal* s, int generation) {
    /* lobby_on_probe_signal accepts just these three types, so other kinds are not sent. */
    if (s->kind != 1 && s->kind != 3 && s->kind != 5) return;
    char lobby[88], addressee[88], body[4096], msg[4400];
    lobby_escape(lobby, sizeof lobby, lobby_id);
    lobby_escape(addressee, sizeof addressee, to);
    lobby_escape(body, sizeof body, s->text);
    if (lobby_format(msg, sizeof msg,
                     "{\"op\":\"probe_signal\",\"lobby_id\":\"%s\",\"to_player_id\":\"%s\",\"type\":%u,\"flag\":%d,"
                     "\"text\":\"%s\"}",
                     lobby, addressee, (unsigned)s->kind, generation, body) < 0)
        return;
    lobby_send_flush(msg);
}

static void list_probe_emit(const KNetIceSignal* s, void* context) {
    const ListProbe* p = context;
    /* Tests armed and not P_RUNNING, because the state is set only after open_agent returns and a
       signal may be emitted before that. */
    if (!lobby_is_connected() || !p->armed) return;
    send_probe_signal(p->lobby_id, "", s, p->generation);
}

static void list_answer_emit(const KNetIceSignal* s, void* context) {
    const AnswerProbe* a = context;
    if (!lobby_is_connected() || !a->active) return;
    send_probe_signal(g_lobby.join.lobby_id, a->prober, s, a->generation);
}

/* Fills in STUN only. The TURN fields stay zero, so a probe is given no relay to fall back on. */
static int open_agent(KNetIceRtt** out, int offerer, KNetIceEmitFn emit, void* context) {
    KNetIceConfig c;
    memset(&c, 0, sizeof c);
    const KNetLobbyTurnCredentials* t = &g_lobby.turn;
    if (lobby_turn_valid(t, g_lobby.turn_fetched_at)) {
        c.stun_host = t->stun_host;
        c.stun_port = (uint16_t)(t->stun_port > 0 ? t->stun_port : 3478);
    } else {
        c.stun_host = knet_stun_default_host(); /* a build setting, empty: none */
        c.stun_port = KNET_STUN_DEFAULT_PORT;
    }
    c.offerer = (uint8_t)(offerer != 0);
    return knet_ice_rtt_open(out, &c, emit, context);
}

void lobby_list_probe_on_list(void) {
    const int armed = g_armed;
    /* The permission is used up here, even if the checks below stop this list from queuing
       anything. */
    g_armed = 0;
    for (int i = 0; i < PROBES; i++) {
        ListProbe* p = &g_probes[i];
        if (!p->armed) continue;
        int listed = 0;
        for (int r = 0; r < g_lobby.row_count && !listed; r++) listed = strcmp(g_lobby.rows[r].lobby_id, p->lobby_id) == 0;
        /* Rooms that left the list lose their slot on every reply, armed or not, which also ends a
           run in progress. */
        if (!listed) probe_clear(p);
    }
    if (!armed || g_unsupported || !can_run_ice()) return;
    const uint64_t now = lobby_now_ms();
    for (int r = 0; r < g_lobby.row_count; r++) {
        const KNetLobbyRow* row = &g_lobby.rows[r];
        if (row->has_password || !row->lobby_id[0]) continue;
        if (g_lobby.in_room && strcmp(row->lobby_id, g_lobby.join.lobby_id) == 0) continue;
        ListProbe* p = NULL;
        for (int i = 0; i < PROBES && !p; i++)
            if (g_probes[i].armed && strcmp(g_probes[i].lobby_id, row->lobby_id) == 0) p = &g_probes[i];
        for (int i = 0; i < PROBES && !p; i++)
            if (!g_probes[i].armed) {
                p = &g_probes[i];
                probe_clear(p);
                p->armed = 1;
                lobby_copy(p->lobby_id, sizeof p->lobby_id, row->lobby_id);
            }
        /* All slots are taken, so the remaining rows are not looked at for this list. */
        if (!p) return;
        if (p->state != P_WAITING && p->state != P_RUNNING && (!p->ever_run || now - p->started_ms > RERUN_MS))
            p->state = P_WAITING;
    }
}

/* Reads the result before closing the agent that holds it. A run without samples keeps the rtt_ms
   of an earlier run, or -1 if there was none. */
static void finish(ListProbe* p) {
    if (p->agent && knet_ice_rtt_samples(p->agent) > 0) p->rtt_ms = knet_ice_rtt_ms(p->agent);
    knet_ice_rtt_close(&p->agent);
    p->state = P_FINISHED;
}

void lobby_list_probe_pump(void) {
    const uint64_t now = lobby_now_ms();
    int running = 0;
    for (int i = 0; i < PROBES; i++) {
        ListProbe* p = &g_probes[i];
        if (!p->armed || p->state != P_RUNNING) continue;
        knet_ice_rtt_pump(p->agent);
        /* Ends at the fourth sample, after 6 seconds or at agent state 5. A timed-out run with two
           samples still yields a time. */
        if (knet_ice_rtt_samples(p->agent) > 3 || now - p->started_ms > RUN_MS || knet_ice_rtt_state(p->agent) == 5)
            finish(p);
        else
            running++;
    }
    /* Runs after the loop above, so places freed in this pump are filled at once. */
    for (int i = 0; i < PROBES && running < RUNNING_MAX; i++) {
        ListProbe* p = &g_probes[i];
        if (!p->armed || p->state != P_WAITING) continue;
        p->started_ms = now;
        p->ever_run = 1;
        /* Cycles through 1 to 255: 0 gives 1, 254 gives 255, and 255 gives 1 again. Zero is never
           produced, and the receiver rejects it. */
        g_generation = g_generation % 255 + 1;
        p->generation = g_generation;
        if (open_agent(&p->agent, 1, list_probe_emit, p) != 0) {
            /* started_ms and ever_run are already set, so a failed open waits out RERUN_MS like a
               finished run. */
            p->state = P_FINISHED;
            continue;
        }
        p->state = P_RUNNING;
        running++;
    }
    for (int i = 0; i < ANSWERS; i++) {
        AnswerProbe* a = &g_answers[i];
        if (!a->active) continue;
        if (now - a->started_ms <= ANSWER_MS && g_lobby.in_room && g_lobby.is_host && !g_lobby.launch_pending)
            knet_ice_rtt_pump(a->agent);
        else
            answer_clear(a);
    }
}

static AnswerProbe* answer_for(const char* prober) {
    for (int i = 0; i < ANSWERS; i++)
        if (g_answers[i].active && strcmp(g_answers[i].prober, prober) == 0) return &g_answers[i];
    return NULL;
}

/* prober must not point into the slot itself, since answer_clear wipes it before the copy. If the
   open fails the slot is free again, and the caller has to check active. */
static void answer_restart(AnswerProbe* a, const char* prober, int generation) {
    answer_clear(a);
    lobby_copy(a->prober, sizeof a->prober, prober);
    a->generation = generation;
    a->active = 1;
    a->started_ms = lobby_now_ms();
    if (open_agent(&a->agent, 0, list_answer_emit, a) != 0) answer_clear(a);
}

void lobby_on_probe_signal(const KNetJsonValue* m) {
    char lobby_id[40] = "", from[40] = "";
    lobby_get_str(m, "lobby_id", lobby_id, sizeof lobby_id);
    lobby_get_str(m, "from_player_id", from, sizeof from);
    const int flag = lobby_get_int(m, "flag", 0);
    const int type = lobby_get_int(m, "type", 0);
    if (!lobby_id[0] || !from[0] || flag < 1 || flag > 255) return;
    KNetIceSignal s;
    memset(&s, 0, sizeof s);
    /* The sender's local kinds 1 and 3 become 2 and 4 on the receiving side; 5 stays 5. */
    s.kind = type == 1 ? 2u : type == 3 ? 4u : type == 5 ? 5u : 0u;
    if (!s.kind) return;
    s.flag = (uint8_t)flag;
    s.marker = 0xFF;
    lobby_get_str(m, "text", s.text, sizeof s.text);
    if (g_lobby.in_room && g_lobby.is_host && strcmp(lobby_id, g_lobby.join.lobby_id) == 0) {
        if (g_lobby.launch_pending) return;
        AnswerProbe* a = answer_for(from);
        if (type == 1 && !a) {
            for (int i = 0; i < ANSWERS && !a; i++)
                if (!g_answers[i].active) a = &g_answers[i];
            /* With every slot busy, the answer that started earliest gives way to the new prober. */
            if (!a) {
                a = &g_answers[0];
                for (int i = 1; i < ANSWERS; i++)
                    if (g_answers[i].started_ms < a->started_ms) a = &g_answers[i];
            }
            /* Only type 1 opens an answer. Other types from an unknown prober are dropped, and a
               repeated type 1 with the same flag goes to the existing agent. */
            answer_restart(a, from, flag);
        } else if (type == 1 && a->generation != flag) {
            answer_restart(a, from, flag);
        }
        if (a && a->active && a->agent && a->generation == flag) knet_ice_rtt_push_signal(a->agent, &s);
        return;
    }
    for (int i = 0; i < PROBES; i++) {
        ListProbe* p = &g_probes[i];
        /* Matching the generation as well as the room drops late answers to a previous run. */
        if (p->armed && p->state == P_RUNNING && p->agent && p->generation == flag && strcmp(p->lobby_id, lobby_id) == 0)
            knet_ice_rtt_push_signal(p->agent, &s);
    }
}

void lobby_list_probes_unsupported(void) {
    g_unsupported = 1;
    /* Waiting probes are finished too, so the pump has nothing left to start. */
    for (int i = 0; i < PROBES; i++)
        if (g_probes[i].armed && (g_probes[i].state == P_WAITING || g_probes[i].state == P_RUNNING)) finish(&g_probes[i]);
}

/* The measured round trip of a listed room: -1 when none finished with one. */
int lobby_list_probe_rtt(const char* lobby_id) {
    for (int i = 0; i < PROBES; i++) {
        const ListProbe* p = &g_probes[i];
        /* During a rerun the state is not P_FINISHED, so the earlier time is not reported until
           that run ends. */
        if (p->armed && p->state == P_FINISHED && p->rtt_ms >= 0 && strcmp(p->lobby_id, lobby_id) == 0) return p->rtt_ms;
    }
    return -1;
}

int lobby_list_probe_counts(int* armed, int* running) {
    int a = 0, r = 0;
    for (int i = 0; i < PROBES; i++) {
        a += g_probes[i].armed;
        r += g_probes[i].armed && g_probes[i].state == P_RUNNING;
    }
    if (armed) *armed = a;
    if (running) *running = r;
    return g_unsupported;
}

int lobby_list_probe_get(const char* lobby_id, int* state, int* generation, uint64_t* started_ms) {
    for (int i = 0; i < PROBES; i++) {
        const ListProbe* p = &g_probes[i];
        /* The out values are written only on a match; after a return of 0 they are unchanged. */
        if (!p->armed || !lobby_id || strcmp(p->lobby_id, lobby_id) != 0) continue;
        if (state) *state = p->state;
        if (generation) *generation = p->generation;
        if (started_ms) *started_ms = p->started_ms;
        return 1;
    }
    return 0;
}

int lobby_list_answers_active(uint64_t* newest_started_ms) {
    int n = 0;
    uint64_t newest = 0;
    for (int i = 0; i < ANSWERS; i++) {
        if (!g_answers[i].active) continue;
        n++;
        if (g_answers[i].started_ms > newest) newest = g_answers[i].started_ms;
    }
    /* Zero when no answer is active. */
    if (newest_started_ms) *newest_started_ms = newest;
    return n;
}
