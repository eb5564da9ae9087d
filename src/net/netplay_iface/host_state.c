/* Configuration, life cycle, the pump and the last-error text of the host
 * interface. */
#include <stdio.h>
#include <string.h>

#include "net/lan_lobby/knet_lan_lobby_file.h"
#include "net/netplay_iface/lan_two_seat.h"
#include "net/netplay_iface/room_mods.h"

/* Keeps the one process-wide record of the netplay host, g_nph, which the methods of all three
   files read and change without any locking. Init stores the configuration, clears the LAN part
   and hands the game's identity to the online hooks. From then on nph_module_pump does the
   recurring work in a fixed order: account, online lobby, mods, desync report, then the LAN steps.
   Leave, disconnect and shutdown undo this in growing steps, each building on the one before. The
   small getters supply defaults, so that callers get usable text and numbers from a sparse
   configuration. */
NphState g_nph = {.input_delay = 6, .rollback = 1, .lobby_max_slots = 2, .r4 = {.gate_ready = -1}};

/* Cuts the text to fit and terminates it: with size 8, "abcdefghij" becomes "abcdefg". A null text
   gives an empty string. The copy uses memcpy, so text and out must not overlap. */
void nph_copy(char* out, size_t size, const char* text) {
    if (!out || size == 0) return;
    if (!text) text = "";
    size_t n = strnlen(text, size - 1);
    memcpy(out, text, n);
    out[n] = '\0';
}

int nph_clamp(int value, int lo, int hi) { return value < lo ? lo : value > hi ? hi : value; }

/* Zero and negative values turn prediction off, 1 is raised to 2, 2 to 16 pass unchanged, and 20
   becomes 16. */
int nph_map_prediction(int frames) {
    if (frames < 1) return 0;
    if (frames == 1) return 2;
    return frames > 16 ? 16 : frames;
}

const char* nph_game(void) {
    const char* name = g_nph.cfg.game_name;
    return name && *name ? name : "Game";
}

const char* nph_version(void) {
    const char* version = g_nph.cfg.game_version;
    return version && *version ? version : "0.0.0";
}

/* The fallback counts only when max_slots is below 1. With max_slots 0 and fallback 4 the limit is
   4; with max_slots 1 the fallback is ignored and the limit is 2; 12 is cut to 8. */
int nph_seat_limit(void) {
    int limit = g_nph.cfg.max_slots >= 1 ? g_nph.cfg.max_slots : g_nph.cfg.fallback_max_slots;
    return limit <= 1 ? 2 : limit > 8 ? 8 : limit;
}

int nph_variant_known(int id) {
    /* Without a variant table only id 0 is accepted, so a game without variants passes init with
       default_variant left at 0. */
    if (!g_nph.cfg.variants || g_nph.cfg.variant_count <= 0) return id == 0;
    for (int i = 0; i < g_nph.cfg.variant_count; ++i)
        if (g_nph.cfg.variants[i].id == id) return 1;
    return 0;
}

/* The online display name wins, then the locally stored name, then the configuration's loader,
   then the fallback. The loader's answer lives in a static buffer that a later call may overwrite,
   so copy the result rather than keep the pointer. */
const char* nph_local_name(const char* fallback) {
    static char kept[64];
    const char* shown = NPH_ON0(display_name, "");
    if (shown && *shown) return shown;
    if (g_nph.local_name[0]) return g_nph.local_name;
    memset(kept, 0, sizeof kept);
    if (g_nph.cfg.load_player_name && g_nph.cfg.load_player_name(g_nph.cfg.context, kept, sizeof kept)) {
        /* The loader may fill the whole buffer without a terminator, so the name is cut to 63
           characters here. */
        kept[sizeof kept - 1] = '\0';
        if (kept[0]) return kept;
    }
    return fallback;
}

int nph_in_lan_room(void) { return g_nph.hosting_lan || g_nph.joined_lan; }

void nph_set_error(const char* code) { nph_copy(g_nph.runtime_error, sizeof g_nph.runtime_error, code); }

/* A colon in second place counts as a drive letter, so "C:rooms" is absolute as well. The test of
   path[0] keeps an empty string from being read past its end. */
static int path_is_absolute(const char* path) {
    return path[0] == '/' || path[0] == '\\' || (path[0] && path[1] == ':');
}

/* The relative path is resolved once per process: a later answer of the
 * resolver does not move the file the rooms already use. */
const char* nph_lan_path(void) {
    const char* path = g_nph.cfg.lan_lobby_path;
    if (!path || !*path) path = ROVEZO_NETPLAY_LAN_LOBBY_FILE;
    if (path_is_absolute(path)) return path;
    if (g_nph.lan_path_resolved) return g_nph.lan_path;
    if (g_nph.cfg.resolve_path) {
        char full[ROVEZO_NETPLAY_PATH_MAX];
        full[0] = '\0';
        /* An answer counts only if the resolver reports success and the text is non-empty and
           terminated within the buffer. Otherwise the unresolved path is returned and the next
           call asks again. The whole buffer is copied, so lan_path must hold at least
           ROVEZO_NETPLAY_PATH_MAX bytes. */
        if (g_nph.cfg.resolve_path(g_nph.cfg.context, path, full, sizeof full) && full[0] &&
            memchr(full, '\0', sizeof full)) {
            memcpy(g_nph.lan_path, full, sizeof full);
            g_nph.lan_path_resolved = 1;
            return g_nph.lan_path;
        }
    }
    return path;
}

/* The table is copied by value, so the caller's struct may go away, but whatever its members point
   to must stay valid. NULL removes all hooks. */
void rovezo_netplay_host_set_online(const RovezoNetplayOnline* online) {
    if (online)
        g_nph.online = *online;
    else
        memset(&g_nph.online, 0, sizeof g_nph.online);
}

/* 0 selects the two-seat callbacks in rovezo_netplay_host_callbacks, and 2 to 4 the room4 table. A
   value of 1 makes init fail. */
static int seats_supported(int seats) { return seats == 0 || (seats >= 2 && seats <= 4); }

/* Sends no farewell to a peer, unlike rovezo_netplay_host_leave. The resolved LAN path is left
   alone, which is what keeps it fixed across a second init. */
static void clear_lan_state(void) {
    g_nph.hosting_lan = g_nph.joined_lan = g_nph.joined_direct = 0;
    nph_close_lan_endpoints();
    g_nph.lan_chat_sequence = 0;
    memset(&g_nph.lan_room, 0, sizeof g_nph.lan_room);
    memset(&g_nph.lan_launch, 0, sizeof g_nph.lan_launch);
    g_nph.direct_peer[0] = g_nph.direct_password[0] = g_nph.direct_bind[0] = '\0';
    g_nph.direct_rejoin = g_nph.direct_reopen = 0;
    g_nph.lan_session_last = 0;
    g_nph.lan_start_seen = 0;
    g_nph.lan_guest_rtt_ms = -1;
    g_nph.lobby_url[0] = g_nph.resume_endpoint[0] = g_nph.runtime_error[0] = '\0';
    g_nph.external_ip[0] = '\0';
    g_nph.local_count = 0;
}

int rovezo_netplay_host_init(const RovezoNetplayHostConfig* config) {
    if (!config || !config->game_name || !config->game_name[0]) return -1;
    /* This is a shallow copy: nph_game and nph_version read the caller's strings later, so these
       must outlive the configuration. It has to come before the next check, because
       nph_variant_known looks in g_nph.cfg. */
    g_nph.cfg = *config;
    g_nph.cfg_set = 1;
    if (!seats_supported(config->lan_room_seats) || !nph_variant_known(config->default_variant)) return -1;
    g_nph.session_variant = config->default_variant;
    clear_lan_state();
    /* One listener attempt per configuration: a shutdown closed it, and a
     * later set-up must list other machines' rooms again. */
    if (!g_nph.beacon_listen) g_nph.beacon_listen_tried = 0;
    g_nph.rollback = 1;
    g_nph.prediction = 0;
    NPH_DO(set_relay_host_pref, 1);
    NPH_DO(set_relay_via_ice, 1);
    NPH_DO(configure, config->game_name, config->game_version, config->platform, nph_seat_limit(), 0,
           config->env_prefix);
    NPH_DO(set_caps_codec, config->caps_codec);
    if (config->disc_fp && config->disc_fp[0]) NPH_DO(set_disc_fp, config->disc_fp);
    nph_mods_reset();
    const RovezoNetplayModOps* mods = config->mods;
    if (mods && mods->export_mod && mods->install_mod) {
        fprintf(stderr, "netplay: mod transfer hooks installed (this build can send and receive mods)\n");
    } else {
        fprintf(stderr, "netplay: %s; this build cannot send or receive mods\n",
                mods ? "the mod runtime supplied no transfer hooks" : "built without mod support");
    }
    int limit = config->max_slots >= 1 ? config->max_slots : config->fallback_max_slots;
    if (limit > 2 && config->lan_room_seats == 0)
        fprintf(stderr, "netplay: %d-player rooms online; LAN / Direct IP rooms are two seats in this build\n",
                limit > 8 ? 8 : limit);
    g_nph.inited = 1;
    return 0;
}

int rovezo_netplay_host_inited(void) { return g_nph.inited; }

/* The listener stays open, so rooms on other machines are still listed after a room closes.
   Zeroing beacon_last makes the next publish step see a changed room and hand it to the newly
   opened beacon. */
void nph_close_lan_endpoints(void) {
    knet_lan_direct_host_close(&g_nph.direct_host);
    knet_lan_direct_guest_close(&g_nph.direct_guest);
    knet_lan_beacon_close(&g_nph.beacon_pub);
    memset(&g_nph.beacon_last, 0, sizeof g_nph.beacon_last);
    g_nph.swap_incoming = g_nph.swap_outgoing = 0;
    g_nph.lan_chat_head = g_nph.lan_chat_count = 0;
}

int rovezo_netplay_host_leave(void) {
    if (g_nph.r4.active) nph_room4_reset();
    if (g_nph.hosting_lan) {
        /* The guest must be told before the endpoints close, since the notice travels over the
           same handle. */
        if (g_nph.direct_host) knet_lan_direct_host_notify_close(g_nph.direct_host);
        nph_close_lan_endpoints();
        knet_lan_lobby_leave(nph_lan_path(), 1);
    } else if (g_nph.joined_direct) {
        if (g_nph.direct_guest) knet_lan_direct_guest_leave(g_nph.direct_guest);
        nph_close_lan_endpoints();
    } else if (g_nph.joined_lan) {
        knet_lan_lobby_leave(nph_lan_path(), 0);
    }
    g_nph.hosting_lan = g_nph.joined_lan = g_nph.joined_direct = 0;
    g_nph.direct_rejoin = g_nph.direct_reopen = 0;
    g_nph.direct_peer[0] = '\0';
    memset(&g_nph.lan_room, 0, sizeof g_nph.lan_room);
    memset(&g_nph.lan_launch, 0, sizeof g_nph.lan_launch);
    NPH_DO0(leave);
    return 0;
}

void rovezo_netplay_host_disconnect(void) {
    rovezo_netplay_host_leave();
    NPH_DO0(disconnect);
}

void rovezo_netplay_host_shutdown(void) {
    rovezo_netplay_host_leave();
    NPH_DO0(disconnect);
    knet_lan_beacon_close(&g_nph.beacon_listen);
    g_nph.inited = 0;
}

/* Counts an active r4 room as well, which nph_in_lan_room does not. */
int rovezo_netplay_host_in_lan(void) { return g_nph.hosting_lan || g_nph.joined_lan || g_nph.r4.active; }

const char* rovezo_netplay_host_resume_endpoint(void) { return g_nph.resume_endpoint; }

int rovezo_netplay_host_set_runtime_error(const char* text) {
    nph_set_error(text);
    return 0;
}

void rovezo_netplay_host_prepare_rematch(void) {
    NphRoom4* r4 = &g_nph.r4;
    /* An active r4 room takes this branch alone and returns, so the lobby file, the ready flag and
       the pending launch below are untouched. */
    if (r4->active) {
        knet_lan_room_close(&r4->peer);
        memset(&r4->launch, 0, sizeof r4->launch);
        r4->reopen = 1;
        /* The deadline is absolute on the monotonic clock, 30 seconds ahead: at 100000 ms it
           becomes 130000. */
        r4->reopen_deadline = knet_os_monotonic_ms() + 30000u;
        r4->reopen_next = 0;
        g_nph.runtime_error[0] = '\0';
        r4->last.launch_id = 0;
        r4->last.ready_mask = 0;
        r4->last.started = 0;
        r4->published = 0;
        /* -1 is the same value g_nph starts with, so the gate begins again as in a new room. */
        r4->gate_ready = -1;
        r4->gate_configuration = 0;
        r4->start_configuration = 0;
        r4->start_deadline = 0;
        r4->chat_head = r4->chat_count = 0;
        r4->chat_sequence = 0;
        return;
    }
    g_nph.lan_start_seen = 0;
    if (nph_in_lan_room()) {
        g_nph.lan_room.started = 0;
        /* The flag is cleared in the file as well as in memory, since other processes on this
           machine learn the room's state from the file. */
        knet_lan_lobby_set_started(nph_lan_path(), 0);
    }
    nph_lan_prepare_rematch();
    NPH_DO(set_ready, g_nph.cfg.ready_after_rematch ? 1 : 0);
    NPH_DO0(clear_launch_pending);
    memset(&g_nph.lan_launch, 0, sizeof g_nph.lan_launch);
}

/* The rematch is prepared even when record is null or flag is 0. The endpoint handed out points
   into g_nph, so its text changes when another room is created or joined. */
void rovezo_netplay_host_begin_soft_return(RovezoNetplaySoftReturn* record, int flag) {
    rovezo_netplay_host_prepare_rematch();
    if (record && flag) {
        record->return_to_room = 1;
        if (g_nph.resume_endpoint[0]) record->endpoint = g_nph.resume_endpoint;
    }
}

void rovezo_netplay_account_sync(const char* url, int (*resolve_path)(void*, const char*, char*, uint64_t),
                                 void* context) {
    /* The pump calls this every time, so an empty URL or the one already in use must return
       without starting the account again. */
    if (!url || !*url || (g_nph.account_url_set && strcmp(url, g_nph.account_url) == 0)) return;
    /* The secret path is asked for only before the first URL, and is set before account_init runs.
       A later change of URL keeps the path. */
    if (!g_nph.account_url_set && resolve_path) {
        char secret[512];
        secret[0] = '\0';
        if (resolve_path(context, "netplay_secret", secret, sizeof secret) && memchr(secret, '\0', sizeof secret))
            NPH_DO(account_set_secret_path, secret);
    }
    nph_copy(g_nph.account_url, sizeof g_nph.account_url, url);
    g_nph.account_url_set = 1;
    NPH_DO(account_init, url);
}

/* At most one report per lobby connection; a disconnect or a new
 * connection (also one made between two pumps) re-arms it. */
static void desync_step(void) {
    const uint32_t serial = NPH_ON0(connection_serial, 0u);
    if (!NPH_ON0(connected, 0) || serial != g_nph.desync_serial) {
        g_nph.desync_reported = 0;
        g_nph.desync_serial = serial;
    }
    if (!NPH_ON0(connected, 0)) return;
    if (g_nph.desync_reported || !g_nph.cfg.desync_info) return;
    uint32_t tick = 0, local = 0, peer = 0;
    char partition[96] = "";
    /* A zero answer means there is nothing to report yet, and the next pump asks again. */
    if (!g_nph.cfg.desync_info(g_nph.cfg.context, &tick, partition, (int)sizeof partition, &local, &peer)) return;
    partition[sizeof partition - 1] = '\0';
    char exempt[512] = "";
    const RovezoNetplayModOps* mods = g_nph.cfg.mods;
    if (mods && mods->mod_exempt) {
        mods->mod_exempt(mods->context, exempt, (int)sizeof exempt);
        exempt[sizeof exempt - 1] = '\0';
        /* The list arrives with one entry per line and goes out on a single line: "a\nb\n" becomes
           "a;b;" and then, without the last separator, "a;b". */
        for (char* p = exempt; *p; ++p)
            if (*p == '\n') *p = ';';
        size_t n = strlen(exempt);
        if (n && exempt[n - 1] == ';') exempt[n - 1] = '\0';
    }
    KNetLobbyDesyncReport report = {tick, partition[0] ? partition : "?", local, peer, NPH_ON0(is_host, 0), exempt};
    /* Set before sending, so a report that fails is not repeated on the same connection. The
       report points at buffers on this stack frame, which end with the call. */
    g_nph.desync_reported = 1;
    if (NPH_ON(report_desync, -1, &report) == 0)
        fprintf(stderr,
                "netplay: reported a state fork at tick %u (%s), local %08x vs peer %08x -- this records that the two "
                "peers DIFFERED, not who was wrong\n",
                tick, report.partition, local, peer);
}

static void beacon_listener_step(void) {
    if (!g_nph.beacon_listen && !g_nph.beacon_listen_tried) {
        /* Marked before the attempt, so a port that is taken costs one bind and one message
           instead of one per pump. Init and nph_test_set_beacon_port allow another try. */
        g_nph.beacon_listen_tried = 1;
        int port = g_nph.beacon_port > 0 ? g_nph.beacon_port : KNET_LAN_BEACON_PORT;
        if (knet_lan_beacon_listen_open(&g_nph.beacon_listen, port) != 0)
            fprintf(stderr,
                    "rovezo_netplay: LAN discovery listener could not bind UDP %d; rooms hosted on other machines "
                    "will not be listed (Join Direct still works)\n",
                    port);
    }
    if (g_nph.beacon_listen) knet_lan_beacon_listen_pump(g_nph.beacon_listen);
}

/* The steps in their order; the LAN glue fills 7, 9, 10 and 11. */
void nph_module_pump(void) {
    /* A lobby URL set at run time goes before the default one, and the account follows whichever
       is chosen. */
    const char* url = g_nph.lobby_url[0] ? g_nph.lobby_url : NPH_ON0(default_url, "");
    rovezo_netplay_account_sync(url, g_nph.cfg.resolve_path, g_nph.cfg.context);     /* 1 */
    NPH_DO0(account_pump);                                                           /* 2 */
    if (NPH_ON0(account_state, 0) == 2) {
        const char* handle = NPH_ON0(account_handle, "");
        const char* shown = NPH_ON0(display_name, "");
        /* The name is set only when it differs, so that a steady state does not set it again on
           each pump. */
        if (handle && *handle && strcmp(handle, shown ? shown : "") != 0) NPH_DO(set_display_name, handle);
    }
    NPH_DO0(pump);                                                                   /* 3 */
    nph_mods_download_step();                                                        /* 4 */
    nph_mods_host_watch_step();                                                      /* 5 */
    nph_mods_sync_step();
    desync_step();                                                                   /* 6 */
    nph_lan_chat_drain();                                                            /* 7 */
    beacon_listener_step();                                                          /* 8 */
    nph_beacon_publish_step();                                                       /* 9 */
    nph_direct_service();                                                            /* 10 */
    nph_sync_lan_joiner();                                                           /* 11 */
    /* Applies to guests of an online lobby only. As it is tested on each pump, a guest whose ready
       flag drops is set ready again on the next one. */
    if (g_nph.cfg.auto_ready && NPH_ON0(in_lobby, 0) && !NPH_ON0(is_host, 0) && !nph_in_lan_room() &&
        !NPH_ON0(local_ready, 0))
        NPH_DO(set_ready, 1);                                                        /* 12 */
    nph_mods_reannounce_step();                                                      /* 13 */
}

/* Gives NULL before a successful init and after shutdown. The room4 table is static and rebuilt on
   each call, so earlier pointers to it see the new contents. */
RovezoLauncherCNetplayCallbacks* rovezo_netplay_host_callbacks(void) {
    static RovezoLauncherCNetplayCallbacks room4_copy;
    if (!g_nph.inited) return NULL;
    if (g_nph.cfg.lan_room_seats == 0) return &g_callbacks;
    nph_build_room4_table(&room4_copy);
    return &room4_copy;
}

/* The next pump opens the listener again on this port; 0 or less means the standard one.
   Publishing does not use this setting. */
void nph_test_set_beacon_port(int port) {
    knet_lan_beacon_close(&g_nph.beacon_listen);
    g_nph.beacon_port = port;
    g_nph.beacon_listen_tried = 0;
}

KNetLanBeacon* nph_test_beacon_listener(void) { return g_nph.beacon_listen; }
