/* The entries every room kind shares: lobby URL and connection, the player
 * name, the room list and its scope, local addresses, create and join, the
 * room settings with the caps a host publishes. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "net/lan_lobby/knet_lan_lobby_file.h"
#include "net/netplay_iface/lan_two_seat.h"
#include "net/netplay_iface/room_mods.h"

/* The LAN test comes first, so a client that still reports a lobby doesn't count while a LAN room
   is active. */
static int in_online_room(void) { return !nph_in_lan_room() && NPH_ON0(in_lobby, 0); }

/* Returns the client's own record, not a copy, or null unless it is marked valid. It doesn't check
   the room kind, so callers pair it with a room test of their own. */
static const KNetLobbyMatchCaps* room_caps(void) {
    const KNetLobbyMatchCaps* caps = NPH_ON0(match_caps, NULL);
    return caps && caps->valid ? caps : NULL;
}

static int online_host(void) { return in_online_room() && NPH_ON0(is_host, 0); }

/* Builds the complete caps record a host publishes: g_nph preferences first, then the game's
   fill_caps hook, then the relay flags and the mods. The order decides who wins, since a later
   step overwrites an earlier one. */
void nph_default_caps(const RovezoLauncherCSettings* settings, KNetLobbyMatchCaps* caps) {
    memset(caps, 0, sizeof *caps);
    caps->valid = 1;
    caps->rollback = g_nph.rollback ? 1 : 0;
    caps->session_variant = g_nph.session_variant;
    /* A stored delay of 0 becomes 2 and one of 35 becomes 20. */
    caps->input_delay = nph_clamp(g_nph.input_delay, 2, 20);
    caps->input_prediction = nph_map_prediction(g_nph.prediction);
    if (g_nph.cfg.fill_caps) {
        g_nph.cfg.fill_caps(g_nph.cfg.context, settings, caps);
        /* The hook may write values outside the range, so delay and prediction are limited a
           second time after it. */
        caps->input_delay = nph_clamp(caps->input_delay, 2, 20);
        caps->input_prediction = nph_map_prediction(caps->input_prediction);
    }
    /* The relay flags are filled after the hook, so whatever it puts in these four fields is
       replaced. */
    caps->force_turn = g_nph.force_turn ? 1 : 0;
    caps->force_input_relay = g_nph.force_input_relay ? 1 : 0;
    caps->relay_host = NPH_ON0(relay_host_pref, 0) ? 1 : 0;
    caps->relay_via_ice = NPH_ON0(relay_via_ice, 0) ? 1 : 0;
    nph_mods_publish(caps);
}

const char* cb_default_url(void* ctx) {
    (void)ctx;
    return g_nph.lobby_url[0] ? g_nph.lobby_url : NPH_ON0(default_url, "");
}

/* An empty or null URL brings back the client's default. The result is the length actually stored,
   which can be shorter than the input if the copy had to cut it. */
int cb_set_url(void* ctx, const char* url) {
    (void)ctx;
    if (!url || !*url) url = NPH_ON0(default_url, "");
    nph_copy(g_nph.lobby_url, sizeof g_nph.lobby_url, url);
    return (int)strlen(g_nph.lobby_url);
}

/* Needs a signed-in account, state 2. Otherwise it records login_required and returns -1 without
   calling the client's connect. */
int cb_connect(void* ctx) {
    if (NPH_ON0(account_state, 0) != 2) {
        nph_set_error("login_required");
        return -1;
    }
    /* Clears just the error this function sets itself; a different runtime error stays visible. */
    if (strcmp(g_nph.runtime_error, "login_required") == 0) g_nph.runtime_error[0] = '\0';
    /* The game and version are given before connecting, so the client has them when it starts, and
       once more after the call whatever rc says. */
    NPH_DO(set_game_identity, nph_game(), nph_version());
    int rc = NPH_ON(connect, -1, cb_default_url(ctx));
    NPH_DO(set_game_identity, nph_game(), nph_version());
    return rc;
}

int cb_connected(void* ctx) {
    (void)ctx;
    return NPH_ON0(connected, 0);
}

int cb_connecting(void* ctx) {
    (void)ctx;
    /* A connection that isn't ready yet still counts as connecting, so this and cb_connected can
       both be 1 at once. */
    return NPH_ON0(connecting, 0) || (NPH_ON0(connected, 0) && !NPH_ON0(ready, 0));
}

void cb_pump(void* ctx) {
    (void)ctx;
    nph_module_pump();
}

void cb_set_player_name(void* ctx, const char* name) {
    (void)ctx;
    /* An empty name clears the local one and shows "Player" to others. It returns before
       store_player_name, so the saved name isn't overwritten. */
    if (!name || !*name) {
        g_nph.local_name[0] = '\0';
        NPH_DO(set_display_name, "Player");
        return;
    }
    /* Cutting once to 63 characters gives the client, the local copy and the store hook the same
       starting text. */
    char cut[64];
    nph_copy(cut, sizeof cut, name);
    nph_copy(g_nph.local_name, sizeof g_nph.local_name, cut);
    NPH_DO(set_display_name, cut);
    if (g_nph.cfg.store_player_name) g_nph.cfg.store_player_name(g_nph.cfg.context, cut);
}

const char* cb_player_name(void* ctx) {
    (void)ctx;
    const char* shown = NPH_ON0(display_name, "");
    return nph_local_name(shown ? shown : "");
}

int cb_request_list(void* ctx) {
    (void)ctx;
    /* The client's result is dropped, so the caller gets 0 even if the request wasn't made. */
    NPH_ON0(request_list, 0);
    return 0;
}

/* Reads the environment once and keeps the answer for the life of the process. The second variable
   is consulted only if the first is unset or empty, so a first value of "0" turns logging off for
   good. The test looks at the first character alone: "1" is on, "0" and "01" are off. */
static int list_debug_on(void) {
    static int read, on;
    if (!read) {
        read = 1;
        const char* v = getenv("ROVEZO_NETPLAY_LIST_DEBUG");
        if (!v || !*v) v = getenv("MARROW_LOBBY_LIST_DEBUG");
        on = v && *v && *v != '0';
    }
    return on;
}

static void list_debug(int servers, int file_row, int beacons) {
    static int logged, last_scope, last_servers, last_file, last_beacons;
    if (!list_debug_on()) return;
    /* Prints only when the scope or one of the counts has changed, since the list can be counted
       over and over. The logged flag lets the first line through even when the values are 0 like
       the fresh statics. */
    if (logged && last_scope == g_nph.list_scope && last_servers == servers && last_file == file_row &&
        last_beacons == beacons)
        return;
    logged = 1;
    last_scope = g_nph.list_scope, last_servers = servers, last_file = file_row, last_beacons = beacons;
    /* Indexed by list_scope, which must stay within 0 to 2; cb_list_scope_set maps other values to
       0. */
    static const char* scopes[] = {"ANY", "LAN", "ONLINE"};
    fprintf(stderr,
            "[lobby-list] scope=%s server_rows=%d local_registry=%d lan_beacons=%d version=\"%s\" strict=%d\n",
            scopes[g_nph.list_scope], servers, file_row, beacons, nph_version(), NPH_ON0(version_filter_strict, 0));
}

/* The list: server rows, then the same-machine file row, then the beacon
 * rows; scope 1 keeps the LAN rows, scope 2 the server rows. */
int cb_list_count(void* ctx) {
    (void)ctx;
    /* A scratch row: nph_fill_lan_row has to write somewhere, and its result is used here as a
       count of 0 or 1. */
    RovezoLauncherCNetplayLobby row;
    const int servers = NPH_ON0(list_count, 0);
    const int file_row = nph_fill_lan_row(&row);
    const int beacons = nph_beacon_row_count();
    list_debug(servers, file_row, beacons);
    int count = 0;
    /* With 3 server rows, a file row and 2 beacons, scope 0 gives 6, scope 1 gives 3 and scope 2
       gives 3. */
    if (g_nph.list_scope != 1) count += servers;
    if (g_nph.list_scope != 2) count += file_row + beacons;
    return count;
}

/* Walks the rows in the order cb_list_count adds them up, and the two must stay in step or an
   index would name the wrong row. Index 4 with 3 servers and a file row becomes 1, then 0, the
   first beacon. */
int cb_list_get(void* ctx, int index, RovezoLauncherCNetplayLobby* out) {
    (void)ctx;
    if (!out) return 0;
    memset(out, 0, sizeof *out);
    if (index < 0) return 0;
    if (g_nph.list_scope != 1) {
        int servers = NPH_ON0(list_count, 0);
        if (index < servers) {
            if (!NPH_ON(list_get, 0, index, out)) {
                /* The client may have written part of the row before refusing it, so it is cleared
                   again. */
                memset(out, 0, sizeof *out);
                return 0;
            }
            return 1;
        }
        index -= servers;
    }
    if (g_nph.list_scope == 2) return 0;
    /* Whether the file row exists is learned by filling it into out. Index 0 keeps it; a higher
       index steps past it to the beacons. */
    if (nph_fill_lan_row(out)) {
        if (index == 0) return 1;
        --index;
    }
    return nph_fill_beacon_row(index, out);
}

int cb_list_scope_set(void* ctx, int scope) {
    (void)ctx;
    g_nph.list_scope = scope == 1 || scope == 2 ? scope : 0;
    return 0;
}

static void list_local_addresses(void) {
    int n = knet_ipv4_enumerate(g_nph.local, NPH_LOCAL_ADDRESSES);
    /* A negative result counts as no addresses, and the upper limit keeps later reads inside
       g_nph.local. */
    g_nph.local_count = n < 0 ? 0 : n > NPH_LOCAL_ADDRESSES ? NPH_LOCAL_ADDRESSES : n;
}

int cb_local_address_get(void* ctx, int index, RovezoLauncherCNetplayAddress* out) {
    (void)ctx;
    if (!out) return 0;
    memset(out, 0, sizeof *out);
    /* Only index 0 lists the addresses afresh. A caller should walk upward from 0, so that the
       later indexes read the same snapshot. */
    if (index == 0) list_local_addresses();
    if (index < 0 || index >= g_nph.local_count) return 0;
    nph_copy(out->address, sizeof out->address, g_nph.local[index].address);
    nph_copy(out->interface_name, sizeof out->interface_name, g_nph.local[index].name);
    return 1;
}

int cb_local_ip(void* ctx, char* out, int size) {
    (void)ctx;
    if (!out || size <= 0) return 0;
    out[0] = '\0';
    /* Refreshes the shared snapshot too, so calling this in the middle of a walk through
       cb_local_address_get can change the rows still to come. */
    list_local_addresses();
    if (g_nph.local_count < 1) return 0;
    nph_copy(out, (size_t)size, g_nph.local[0].address);
    return out[0] != '\0';
}

/* Asks the client until an address is found, then answers from g_nph.external_ip. A failure writes
   "Unavailable" and returns 0 but isn't remembered, so the next call asks again. */
int cb_external_ip(void* ctx, char* out, int size) {
    (void)ctx;
    if (!out || size <= 0) return 0;
    if (!g_nph.external_ip[0]) {
        /* Sixteen bytes hold the longest dotted IPv4 text, 15 characters, and its terminator. */
        char found[16] = {0};
        if (!NPH_ON(external_ipv4, 0, found, (int)sizeof found) || !found[0]) {
            nph_copy(out, (size_t)size, "Unavailable");
            return 0;
        }
        nph_copy(g_nph.external_ip, sizeof g_nph.external_ip, found);
    }
    nph_copy(out, (size_t)size, g_nph.external_ip);
    return out[0] != '\0';
}

/* Seats asked for: at least 2, at most the seat limit. */
static int asked_seats(int seats) {
    /* With a limit of 8, asking for 1 gives 2, 5 gives 5 and 12 gives 8. */
    if (seats < 2) return 2;
    int limit = nph_seat_limit();
    return seats > limit ? limit : seats;
}

/* Opens a LAN or an online room. For an online room, bind is both input and output: an empty one
   is filled with the default endpoint, so it must be a writable buffer of bind_size bytes. */
int cb_create(void* ctx, const char* name, char* bind, int bind_size, const char* password,
              const RovezoLauncherCSettings* settings, int lan, int seats) {
    (void)ctx;
    if (lan) return nph_lan_create(name, bind, bind_size, password, seats);
    KNetLobbyMatchCaps caps;
    nph_default_caps(settings, &caps);
    g_nph.lobby_max_slots = asked_seats(seats);
    /* Looks for the terminator within bind_size before bind is read as a string; a buffer without
       one is refused. */
    if (!bind || bind_size <= 0 || !memchr(bind, '\0', (size_t)bind_size)) return -1;
    if (!bind[0]) nph_copy(bind, (size_t)bind_size, "0.0.0.0:7777");
    /* The LAN side is shut down before the online room is created: endpoints closed, registry
       entry left, flags zeroed. Otherwise entries such as cb_is_host, which look at hosting_lan
       first, would go on answering for the old LAN room. */
    nph_close_lan_endpoints();
    knet_lan_lobby_leave(nph_lan_path(), 1);
    g_nph.hosting_lan = g_nph.joined_lan = g_nph.joined_direct = 0;
    g_nph.direct_rejoin = g_nph.direct_reopen = 0;
    memset(&g_nph.lan_launch, 0, sizeof g_nph.lan_launch);
    /* The caller's name comes first, then the game's default, then the fixed text, so the room
       name is not empty. */
    const char* room = name && *name ? name
                       : g_nph.cfg.default_room_name && *g_nph.cfg.default_room_name ? g_nph.cfg.default_room_name
                                                                                       : "Netplay Lobby";
    return NPH_ON(create, -1, room, nph_game(), nph_version(), password ? password : "", bind, &caps,
                  g_nph.lobby_max_slots);
}

int nph_id_endpoint_valid(const char* endpoint) {
    char host[64];
    uint16_t port = 0;
    /* Under 64 characters in total means the host part is sure to fit in host. */
    if (!endpoint || strlen(endpoint) >= 64) return 0;
    const char* colon = strrchr(endpoint, ':');
    if (!colon || colon == endpoint) return 0; /* an empty host would mean every interface */
    if (knet_os_parse_hostport(endpoint, host, sizeof host, &port) != 0) return 0;
    return port != 0 && host[0] != '\0';
}

int cb_join_online(const char* id, const char* password, const char* bind) {
    memset(&g_nph.lan_launch, 0, sizeof g_nph.lan_launch);
    /* The LAN flags go before the attempt, so they stay cleared even if the join fails. */
    g_nph.hosting_lan = g_nph.joined_lan = g_nph.joined_direct = 0;
    return NPH_ON(join, -1, id, password ? password : "", bind ? bind : "");
}

/* The id picks the room kind. One starting with "lan:" carries an endpoint from its fifth
   character on, which must have a host and a nonzero port; other ids go to the lobby client
   unchanged. */
int cb_join(void* ctx, const char* id, const char* password, const char* bind) {
    (void)ctx;
    if (!id) return -1;
    if (strncmp(id, "lan:", 4) == 0) {
        if (!nph_id_endpoint_valid(id + 4)) return -1;
        return nph_lan_join(id + 4, password, bind);
    }
    return cb_join_online(id, password, bind);
}

int cb_leave(void* ctx) {
    (void)ctx;
    return rovezo_netplay_host_leave();
}

int cb_in_lobby(void* ctx) {
    (void)ctx;
    nph_sync_lan_joiner();
    return nph_in_lan_room() ? 1 : NPH_ON0(in_lobby, 0);
}

int cb_is_host(void* ctx) {
    (void)ctx;
    /* A LAN host is recognised by hosting_lan; someone in a LAN room without that flag is the
       joiner and gets 0. */
    return g_nph.hosting_lan ? 1 : nph_in_lan_room() ? 0 : NPH_ON0(is_host, 0);
}

int cb_lobby_max_slots(void* ctx) {
    (void)ctx;
    if (nph_in_lan_room()) return 2;
    if (!NPH_ON0(in_lobby, 0)) return 0;
    int seats = NPH_ON0(join_seats, 0);
    /* If the client gives no usable seat count, the number asked for in cb_create stands in,
       raised to 2 if it was never set. The seat limit is then applied to either source. */
    if (seats <= 1) seats = g_nph.lobby_max_slots < 2 ? 2 : g_nph.lobby_max_slots;
    int limit = nph_seat_limit();
    return seats > limit ? limit : seats;
}

/* Returns 0 when the game sets no maximum. Otherwise 1 becomes 2 and 12 becomes 8. */
int cb_create_max_slots(void* ctx, int lan) {
    (void)ctx;
    if (lan) return 2;
    if (g_nph.cfg.max_slots < 1) return 0;
    return nph_clamp(g_nph.cfg.max_slots, 2, 8);
}

/* -1 means the game has no opinion. With a threshold of 3, two players give 1 and three give 0. */
int cb_create_default_rollback(void* ctx, int players) {
    (void)ctx;
    if (g_nph.cfg.rollback_below_players < 1) return -1;
    return players < g_nph.cfg.rollback_below_players ? 1 : 0;
}

/* Sends a complete caps record with one field changed. The record is rebuilt from the preferences,
   and put runs last so the chosen value beats what fill_caps wrote. That hook receives null
   settings on this path. */
static int republish(void (*put)(KNetLobbyMatchCaps*, int), int value) {
    KNetLobbyMatchCaps caps;
    nph_default_caps(NULL, &caps);
    put(&caps, value);
    return NPH_ON(set_match_caps, -1, &caps);
}

/* These setters run after the limits in nph_default_caps and check nothing, so the caller must
   pass a value already clamped, mapped or reduced to 0 or 1. */
static void put_delay(KNetLobbyMatchCaps* c, int v) { c->input_delay = v; }
static void put_prediction(KNetLobbyMatchCaps* c, int v) { c->input_prediction = v; }
static void put_rollback(KNetLobbyMatchCaps* c, int v) { c->rollback = v; }
static void put_force_turn(KNetLobbyMatchCaps* c, int v) { c->force_turn = v; }
static void put_force_relay(KNetLobbyMatchCaps* c, int v) { c->force_input_relay = v; }
static void put_relay_host(KNetLobbyMatchCaps* c, int v) { c->relay_host = v; }
static void put_relay_via_ice(KNetLobbyMatchCaps* c, int v) { c->relay_via_ice = v; }
static void put_variant(KNetLobbyMatchCaps* c, int v) { c->session_variant = v; }

int cb_input_delay_get(void* ctx) {
    (void)ctx;
    const KNetLobbyMatchCaps* caps = room_caps();
    /* A LAN delay below 2 counts as not set, and the player's own preference is shown instead. */
    if (nph_in_lan_room() && g_nph.lan_room.input_delay >= 2) return nph_clamp(g_nph.lan_room.input_delay, 2, 20);
    return nph_clamp(caps && !nph_in_lan_room() ? caps->input_delay : g_nph.input_delay, 2, 20);
}

int cb_input_delay_set(void* ctx, int frames) {
    (void)ctx;
    /* Stored before the room is looked at, so the new delay is kept as a preference even when the
       result is -1. */
    g_nph.input_delay = nph_clamp(frames, 2, 20);
    if (online_host()) return republish(put_delay, g_nph.input_delay);
    if (nph_in_lan_room()) return nph_lan_delay_set();
    return -1;
}

int cb_input_prediction_get(void* ctx) {
    (void)ctx;
    const KNetLobbyMatchCaps* caps = room_caps();
    /* The value in force comes from the room: published caps online, lan_room in a LAN room. The
       own preference shows through when neither applies. */
    if (caps && in_online_room()) return nph_map_prediction(caps->input_prediction);
    if (nph_in_lan_room()) return nph_map_prediction(g_nph.lan_room.prediction);
    return nph_map_prediction(g_nph.prediction);
}

int cb_input_prediction_set(void* ctx, int frames) {
    (void)ctx;
    /* A LAN joiner is refused before the preference changes. An online guest also gets -1, but
       further down, after the new value has been stored for later rooms. */
    if (g_nph.joined_lan) return -1;
    g_nph.prediction = nph_map_prediction(frames);
    if (g_nph.hosting_lan) return nph_lan_caps_set();
    if (!in_online_room()) return 0;
    return NPH_ON0(is_host, 0) ? republish(put_prediction, g_nph.prediction) : -1;
}

int cb_rollback_get(void* ctx) {
    (void)ctx;
    const KNetLobbyMatchCaps* caps = room_caps();
    if (caps && in_online_room()) return caps->rollback ? 1 : 0;
    if (nph_in_lan_room()) return g_nph.lan_room.rollback ? 1 : 0;
    return g_nph.rollback ? 1 : 0;
}

int cb_rollback_set(void* ctx, int flag) {
    (void)ctx;
    /* Follows the same order as the prediction setter: LAN joiner refused, preference stored, then
       published by a host or kept quietly outside a room. */
    if (g_nph.joined_lan) return -1;
    g_nph.rollback = flag ? 1 : 0;
    if (g_nph.hosting_lan) return nph_lan_caps_set();
    if (!in_online_room()) return 0;
    return NPH_ON0(is_host, 0) ? republish(put_rollback, g_nph.rollback) : -1;
}

/* Valid caps win over the preference. The caller has to fetch the caps itself to read the flag,
   and passes 0 when there are none; that 0 is then ignored in favour of pref. */
static int relay_flag_get(int pref, int caps_flag) {
    if (nph_in_lan_room()) return 0;
    const KNetLobbyMatchCaps* caps = room_caps();
    return caps ? (caps_flag ? 1 : 0) : (pref ? 1 : 0);
}

int cb_force_turn_get(void* ctx) {
    (void)ctx;
    const KNetLobbyMatchCaps* caps = room_caps();
    return relay_flag_get(g_nph.force_turn, caps ? caps->force_turn : 0);
}

int cb_force_input_relay_get(void* ctx) {
    (void)ctx;
    const KNetLobbyMatchCaps* caps = room_caps();
    return relay_flag_get(g_nph.force_input_relay, caps ? caps->force_input_relay : 0);
}

int cb_force_turn_set(void* ctx, int flag) {
    (void)ctx;
    if (nph_in_lan_room()) return 0;
    /* Unlike rollback, this preference can be changed only by the host of an online room, and a
       refusal leaves it untouched. A LAN room returns 0 without storing anything. */
    if (!online_host()) return -1;
    g_nph.force_turn = flag ? 1 : 0;
    return republish(put_force_turn, g_nph.force_turn);
}

int cb_force_input_relay_set(void* ctx, int flag) {
    (void)ctx;
    if (nph_in_lan_room()) return 0;
    if (!online_host()) return -1;
    g_nph.force_input_relay = flag ? 1 : 0;
    return republish(put_force_relay, g_nph.force_input_relay);
}

int cb_relay_host_get(void* ctx) {
    (void)ctx;
    if (nph_in_lan_room()) return 0;
    const KNetLobbyMatchCaps* caps = room_caps();
    if (caps && in_online_room()) return caps->relay_host ? 1 : 0;
    return NPH_ON0(relay_host_pref, 0) ? 1 : 0;
}

int cb_relay_host_set(void* ctx, int flag) {
    (void)ctx;
    /* The client holds this preference, so it is updated in and out of rooms. Publishing follows
       only for an online host. */
    NPH_DO(set_relay_host_pref, flag ? 1 : 0);
    return online_host() ? republish(put_relay_host, flag ? 1 : 0) : 0;
}

int cb_relay_via_ice_get(void* ctx) {
    (void)ctx;
    if (nph_in_lan_room() || !NPH_ON0(host_ice_available, 0)) return 0;
    const KNetLobbyMatchCaps* caps = room_caps();
    /* In a room, relay_via_ice means something only together with relay_host: caps with 0 and 1
       read as 0. Outside a room the stored preference is returned by itself. */
    if (caps && in_online_room()) return caps->relay_host && caps->relay_via_ice ? 1 : 0;
    return NPH_ON0(relay_via_ice, 0) ? 1 : 0;
}

int cb_relay_via_ice_set(void* ctx, int flag) {
    (void)ctx;
    NPH_DO(set_relay_via_ice, flag ? 1 : 0);
    return online_host() ? republish(put_relay_via_ice, flag ? 1 : 0) : 0;
}

int cb_session_variant_count(void* ctx) {
    (void)ctx;
    /* A missing table or a count below 1 gives 0, which makes cb_session_variant_label refuse
       every index. */
    return g_nph.cfg.variants && g_nph.cfg.variant_count > 0 ? g_nph.cfg.variant_count : 0;
}

/* Null means the index is out of range, while an entry without a label gives "", so a caller can
   loop until null. The id is written only for a valid index. */
const char* cb_session_variant_label(void* ctx, int index, int* id) {
    if (index < 0 || index >= cb_session_variant_count(ctx)) return NULL;
    if (id) *id = g_nph.cfg.variants[index].id;
    return g_nph.cfg.variants[index].label ? g_nph.cfg.variants[index].label : "";
}

int cb_session_variant_get(void* ctx) {
    (void)ctx;
    if (nph_in_lan_room()) return g_nph.lan_room.session_variant;
    const KNetLobbyMatchCaps* caps = room_caps();
    return caps && in_online_room() ? caps->session_variant : g_nph.session_variant;
}

/* Every refusal comes before session_variant is assigned, so a rejected change leaves the
   preference alone. Outside a room the id is just remembered for the next one. */
int cb_session_variant_set(void* ctx, int id) {
    (void)ctx;
    if (!nph_variant_known(id)) return -1;
    /* The variant is fixed for a LAN joiner, and for a LAN host once a launch is set up or the
       room has started. */
    if (g_nph.joined_lan || g_nph.lan_launch.valid || (g_nph.hosting_lan && g_nph.lan_room.started)) return -1;
    int online = in_online_room();
    if (online && !NPH_ON0(is_host, 0)) return -1;
    g_nph.session_variant = id;
    if (g_nph.hosting_lan) return nph_lan_variant_set(id);
    return online ? republish(put_variant, id) : 0;
}

int cb_push_match_caps(void* ctx) {
    (void)ctx;
    if (g_nph.hosting_lan) return nph_lan_push_caps();
    /* A guest or a player outside a room has nothing to publish, which counts as success. */
    if (!online_host()) return 0;
    KNetLobbyMatchCaps caps;
    nph_default_caps(NULL, &caps);
    return NPH_ON(set_match_caps, -1, &caps);
}

int cb_request_start(void* ctx, const RovezoLauncherCSettings* settings) {
    (void)ctx;
    KNetLobbyMatchCaps caps;
    /* The caps are built from the settings passed with the start, so the client gets current
       values rather than those last published. The LAN start takes no caps. */
    nph_default_caps(settings, &caps);
    if (g_nph.hosting_lan) return nph_lan_start();
    return NPH_ON(request_start, -1, &caps);
}

int cb_launch_pending(void* ctx) {
    (void)ctx;
    return nph_lan_launch_pending() || NPH_ON0(launch_pending, 0);
}

void cb_clear_launch_pending(void* ctx) {
    (void)ctx;
    /* Both sources are cleared because cb_launch_pending reports either one; a leftover in one
       would signal the same launch again. */
    memset(&g_nph.lan_launch, 0, sizeof g_nph.lan_launch);
    NPH_DO0(clear_launch_pending);
}

const char* cb_last_error(void* ctx) {
    (void)ctx;
    /* A runtime error hides the client's join error until it is cleared. */
    if (g_nph.runtime_error[0]) return g_nph.runtime_error;
    const char* joined = NPH_ON0(join_error, "");
    return joined ? joined : "";
}

void cb_clear_last_error(void* ctx) {
    (void)ctx;
    g_nph.runtime_error[0] = '\0';
    /* The join error goes too; otherwise clearing the runtime error would bring the hidden one
       into view. */
    NPH_DO0(clear_join_error);
}
