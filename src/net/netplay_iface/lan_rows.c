/* The LAN rows of the room list: the same-machine LAN lobby file's room and
 * the rooms the beacon listener heard. */
#include <stdio.h>
#include <string.h>

#include "net/lan_lobby/knet_lan_lobby_file.h"
#include "net/netplay_iface/netplay_entries.h"

/* Turns the rooms known on the local network into rows for the room list. One row comes from the
   lobby file, or from memory while this process hosts, since its own room is then at hand. The
   others come from the beacon listener, filtered so that a room found by both ways shows once.
   Counting and filling share beacon_walk, so row numbers match the count as long as the listener
   is not pumped in between. */
static int file_room(KNetLanLobby* room) {
    if (g_nph.hosting_lan) {
        *room = g_nph.lan_room;
        return 1;
    }
    return knet_lan_lobby_read(nph_lan_path(), nph_game(), nph_version(), room) == 0;
}

int nph_fill_lan_row(RovezoLauncherCNetplayLobby* out) {
    KNetLanLobby room;
    memset(out, 0, sizeof *out);
    if (!file_room(&room) || !room.host_endpoint[0]) return 0;
    snprintf(out->id, sizeof out->id, "lan:%.35s", room.host_endpoint);
    snprintf(out->name, sizeof out->name, "LAN - %.57s", room.room_name[0] ? room.room_name : "Lobby");
    nph_copy(out->game, sizeof out->game, room.game);
    nph_copy(out->version, sizeof out->version, room.version);
    out->seats = 2;
    out->players = room.guest_name[0] ? 2 : 1;
    out->has_password = room.password[0] ? 1 : 0;
    out->latency_ms = 0;
    return 1;
}

static int beacon_kept(const KNetLanBeaconRoom* r, const char* file_endpoint) {
    if (strcmp(r->game, nph_game()) != 0) return 0;
    /* A room that announces no version passes even the strict filter. */
    if (NPH_ON0(version_filter_strict, 0) && r->version[0] && strcmp(r->version, nph_version()) != 0) return 0;
    if (r->started) return 0;
    if (g_nph.hosting_lan && strcmp(r->endpoint, g_nph.lan_room.host_endpoint) == 0) return 0;
    if (file_endpoint[0] && strcmp(r->endpoint, file_endpoint) == 0) return 0;
    return 1;
}

/* The n-th kept beacon room, or -1 for the count. */
static int beacon_walk(int want, KNetLanBeaconRoom* found) {
    KNetLanBeacon* listener = g_nph.beacon_listen;
    if (!listener) return 0;
    char file_endpoint[64] = "";
    KNetLanLobby room;
    if (file_room(&room)) nph_copy(file_endpoint, sizeof file_endpoint, room.host_endpoint);
    int kept = 0;
    int count = knet_lan_beacon_count(listener);
    for (int i = 0; i < count; ++i) {
        KNetLanBeaconRoom r;
        if (knet_lan_beacon_get(listener, i, &r) != 1 || !beacon_kept(&r, file_endpoint)) continue;
        if (kept == want) {
            *found = r;
            return 1;
        }
        ++kept;
    }
    return want < 0 ? kept : 0;
}

int nph_beacon_row_count(void) {
    KNetLanBeaconRoom r;
    return beacon_walk(-1, &r);
}

int nph_fill_beacon_row(int n, RovezoLauncherCNetplayLobby* out) {
    KNetLanBeaconRoom r;
    memset(out, 0, sizeof *out);
    if (n < 0 || !beacon_walk(n, &r)) return 0;
    nph_copy(out->id, sizeof out->id, r.id);
    snprintf(out->name, sizeof out->name, "LAN - %.57s", r.name[0] ? r.name : r.endpoint);
    nph_copy(out->game, sizeof out->game, r.game);
    /* A room without a version is shown with our own. */
    nph_copy(out->version, sizeof out->version, r.version[0] ? r.version : nph_version());
    out->latency_ms = -1;
    /* Odd counts from the network are raised to a plausible minimum: 0 players shows as 1, and 1
       seat as 2. */
    out->players = r.players < 1 ? 1 : r.players;
    out->seats = r.max_players < 2 ? 2 : r.max_players;
    out->has_password = r.has_password ? 1 : 0;
    return 1;
}

void nph_beacon_room_fill(KNetLanBeaconRoom* b, const char* prefix, const char* endpoint, const char* game,
                          const char* version, const char* name) {
    /* The whole struct is zeroed, unused bytes included, because nph_beacon_publish_step compares
       rooms with memcmp. */
    memset(b, 0, sizeof *b);
    snprintf(b->id, sizeof b->id, "%s%.35s", prefix, endpoint);
    nph_copy(b->endpoint, sizeof b->endpoint, endpoint);
    nph_copy(b->game, sizeof b->game, game);
    nph_copy(b->version, sizeof b->version, version);
    nph_copy(b->name, sizeof b->name, name);
}
