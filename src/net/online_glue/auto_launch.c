/* The unattended lobby run: one side of a two-seat online match driven
 * through the callback table alone, from connect to a filled launch. */
#include <stdio.h>
#include <string.h>
#include <time.h>

#include "net/account/knet_account.h"
#include "net/netplay_iface/netplay_internal.h"
#include "net/online_glue/online_glue_internal.h"

static uint64_t real_now(void) { return knet_os_monotonic_ms(); }
static void real_sleep(unsigned ms) {
    struct timespec t = {(time_t)(ms / 1000u), (long)(ms % 1000u) * 1000000L};
    nanosleep(&t, NULL);
}

static uint64_t (*g_now)(void) = real_now;
static void (*g_sleep)(unsigned) = real_sleep;

void rovezo_netplay_auto_launch_set_clock(uint64_t (*now_ms)(void), void (*sleep_ms)(unsigned ms)) {
    g_now = now_ms ? now_ms : real_now;
    g_sleep = sleep_ms ? sleep_ms : real_sleep;
}

typedef struct Run {
    const char* role;
    RovezoLauncherCNetplayCallbacks* t;
} Run;

static int stage(const Run* r, const char* name, int code) {
    const char* error = r->t->last_error ? r->t->last_error(NULL) : "";
    fprintf(stderr, "[netplay selftest] role=%s stage=%s members=%d ready=%d in_lobby=%d error=%s\n", r->role, name,
            knet_lobby_member_count(), knet_lobby_all_ready(), knet_lobby_in_lobby(), error ? error : "");
    return code;
}

static int connected(const Run* r) { return r->t->connected && r->t->connected(NULL); }
static void pump(const Run* r) { r->t->pump(NULL); }

/* The first row naming the room for this game; its id, or empty. */
static int find_room(const Run* r, const char* room, char* id, size_t size) {
    const int count = r->t->list_count(NULL);
    for (int i = 0; i < count; ++i) {
        RovezoLauncherCNetplayLobby row;
        if (!r->t->list_get(NULL, i, &row)) continue;
        if (strcmp(row.name, room) == 0 && strcmp(row.game, nph_game()) == 0) {
            nph_copy(id, size, row.id);
            return 1;
        }
    }
    return 0;
}

/* A room whose match runs over the host's ICE hub launches only with every
 * link completed at both ends (the lobby refuses it otherwise): the host
 * waits for them. A guest answers the hub's probes only once its own agent
 * completed, so a measured round trip shows its end too. */
static int guests_to_link(void) {
    int n = 0;
    for (int i = 0; i < knet_lobby_member_count(); ++i) {
        KNetLobbyMember m;
        if (knet_lobby_member_get(i, &m) && !m.spectator && !knet_lobby_member_is_host(&m)) ++n;
    }
    return n;
}

static int links_up(const Run* r) {
    if (!r->t->relay_via_ice_get || !r->t->relay_via_ice_get(NULL)) return 1;
    KNetHostIceStatus s;
    /* A guest whose agent failed has no row at all: count the rows too. */
    const int need = guests_to_link();
    if (!knet_lobby_host_ice_status(&s) || s.mode != KNET_HOST_ICE_HOST || s.peer_count < (need < 1 ? 1 : need))
        return 0;
    for (int i = 0; i < s.peer_count && i < KNET_HOST_ICE_PEERS; ++i)
        if (s.peers[i].ice_state != KNET_ICE_COMPLETED || knet_lobby_host_ice_rtt_ms(s.peers[i].seat) < 0) return 0;
    return 1;
}

static int launch(const Run* r, RovezoLauncherCNetplayLaunch* out) {
    if (!r->t->fill_launch(NULL, out)) return stage(r, "invalid_launch", -11);
    fprintf(stderr, "[netplay selftest] role=%s stage=launch slot=%d session=%u bind=%s peer=%s\n", r->role,
            out->seat, out->session_id, out->bind_endpoint, out->peer_endpoint);
    return 0;
}

static int run_room(const Run* r, int host, const char* room, uint64_t deadline, const RovezoLauncherCSettings* s,
                    RovezoLauncherCNetplayLaunch* out) {
    int joined = 0, ready_sent = 0, start_sent = 0;
    uint64_t next_list = 0;
    for (;;) {
        if (r->t->launch_pending(NULL)) return launch(r, out);
        pump(r);
        if (!connected(r)) return stage(r, "lobby_disconnected", -6);
        if (!host && !joined && g_now() >= next_list) {
            next_list = g_now() + 500;
            r->t->request_list(NULL);
            char id[40];
            if (find_room(r, room, id, sizeof id)) {
                if (r->t->join(NULL, id, "", "") != 0) return stage(r, "join_failed", -7);
                joined = 1;
                stage(r, "join_sent", 0);
            }
        }
        if (host && !ready_sent && r->t->in_lobby(NULL) && r->t->member_count(NULL) > 1) {
            if (r->t->set_ready(NULL, 1) != 0) return stage(r, "ready_failed", -8);
            ready_sent = 1;
            stage(r, "ready_sent", 0);
        }
        if (host && ready_sent && !start_sent && r->t->all_ready(NULL) && links_up(r)) {
            if (r->t->request_start(NULL, s) != 0) return stage(r, "start_failed", -9);
            start_sent = 1;
            stage(r, "start_sent", 0);
        }
        if (g_now() >= deadline) return stage(r, "launch_timeout", -10);
        g_sleep(10);
    }
}

int rovezo_netplay_host_auto_launch(const char* role, const char* player_name, const char* room_name,
                                    int timeout_ms, RovezoLauncherCNetplayLaunch* out) {
    RovezoLauncherCNetplayCallbacks* t = rovezo_netplay_host_callbacks();
    if (!t || !rovezo_netplay_host_inited() || !role || !room_name || !*room_name || !out) return -1;
    const int host = strcmp(role, "host") == 0;
    if (!host && strcmp(role, "guest") != 0) return -1;
    const Run r = {host ? "host" : "guest", t};
    const uint64_t start = g_now();
    memset(out, 0, sizeof *out);
    /* the launcher's settings record is opaque here: an all-zero buffer */
    uint64_t settings_buffer[64];
    memset(settings_buffer, 0, sizeof settings_buffer);
    const RovezoLauncherCSettings* settings = (const RovezoLauncherCSettings*)(void*)settings_buffer;
    t->set_player_name(NULL, player_name && *player_name ? player_name : host ? "HostTest" : "GuestTest");
    pump(&r);
    const uint64_t deadline = start + (uint64_t)(timeout_ms < 1000 ? 60000 : timeout_ms);
    while (knet_account_state() == KNET_ACCOUNT_BUSY && g_now() < deadline) {
        g_sleep(10);
        pump(&r);
    }
    if (t->connect(NULL) != 0) return stage(&r, "connect_failed", -2);
    for (;;) {
        const char* id = knet_lobby_player_id();
        if (id && *id) break;
        pump(&r);
        /* a name lookup or TCP connect under way is not a drop */
        if (!connected(&r) && !knet_lobby_connecting()) return stage(&r, "handshake_disconnected", -3);
        if (g_now() >= deadline) return stage(&r, "welcome_timeout", -4);
        g_sleep(10);
    }
    stage(&r, "connected", 0);
    if (host) {
        char bind[64] = "0.0.0.0:7777";
        if (t->create(NULL, room_name, bind, (int)sizeof bind, "", settings, 0, 2) != 0)
            return stage(&r, "create_failed", -5);
    }
    return run_room(&r, host, room_name, deadline, settings, out);
}
