/* Two-seat LAN and Direct IP rooms: create, join, publishing to the file
 * and the beacon, the start, and dropping a guest. */
#include <stdio.h>
#include <string.h>

#include "net/lan_lobby/knet_lan_lobby_file.h"
#include "net/netplay_iface/lan_two_seat.h"
#include "net/netplay_iface/room_mods.h"

/* Runs the two-seat room from both sides. The host fills g_nph.lan_room, writes it to the lobby
   file for guests on this machine and opens a direct listener for remote ones; the pump then
   announces it by beacon. A guest tries the direct way first and the file second. The flags
   hosting_lan, joined_lan and joined_direct record the outcome, and leaving depends on them. After
   a change to lan_room, nph_publish_lan_room must run for the guest and the file to learn of it. */
static void port_of(const char* endpoint, char* out, size_t size) {
    const char* colon = endpoint ? strrchr(endpoint, ':') : NULL;
    nph_copy(out, size, colon && colon[1] ? colon + 1 : "7777");
}

int nph_lan_open_direct_host(void) {
    char port[16], bind[64];
    port_of(g_nph.lan_room.host_endpoint, port, sizeof port);
    /* Listens on all interfaces, since host_endpoint may name just one local address. */
    snprintf(bind, sizeof bind, "0.0.0.0:%s", port);
    return knet_lan_direct_host_open(&g_nph.direct_host, bind, &g_nph.lan_room);
}

void nph_lan_notify(void) {
    if (!g_nph.direct_host) return;
    knet_lan_direct_host_notify_room(g_nph.direct_host, &g_nph.lan_room);
    knet_lan_direct_host_notify_caps(g_nph.direct_host, &g_nph.lan_room);
}

int nph_lan_write_file(void) { return knet_lan_lobby_publish(nph_lan_path(), &g_nph.lan_room) == 0; }

/* Only the file write decides the result; a guest notice has no say in it. */
int nph_publish_lan_room(void) {
    nph_lan_notify();
    return nph_lan_write_file();
}

/* "0.0.0.0:port" names no machine another can reach: the first listed
 * local address stands in for it. */
static void host_endpoint_of(const char* bind, char* out, size_t size) {
    nph_copy(out, size, bind);
    if (strncmp(bind, "0.0.0.0:", 8) != 0) return;
    KNetIpv4Address local[NPH_LOCAL_ADDRESSES];
    int n = knet_ipv4_enumerate(local, NPH_LOCAL_ADDRESSES);
    if (n > 0 && local[0].address[0]) snprintf(out, size, "%s:%s", local[0].address, bind + 8);
}

int nph_lan_create(const char* name, char* bind, int bind_size, const char* password, int seats) {
    if (!bind || bind_size <= 0 || !memchr(bind, '\0', (size_t)bind_size)) return -1;
    /* The default is written into the caller's buffer, so the caller sees the address that was
       used. */
    if (!bind[0]) nph_copy(bind, (size_t)bind_size, "127.0.0.1:7777");
    int asked = seats < 2 ? 2 : seats > nph_seat_limit() ? nph_seat_limit() : seats;
    if (asked > 2) {
        fprintf(stderr,
                "netplay: LAN / Direct IP rooms are TWO seats in this build (brinewell lan_lobby / lan_direct carry "
                "one joiner); asked for %d, creating a two-seat room. Host online for more players.\n",
                asked);
        /* This is a notice and not a failure: creation goes on and can still return 0. With a seat
           limit of 4, a request for 6 is logged as 4 and yields two seats. */
        nph_set_error("lan_two_seats_only");
    }
    g_nph.lobby_max_slots = 2;
    nph_close_lan_endpoints();
    KNetLanLobby* room = &g_nph.lan_room;
    memset(room, 0, sizeof *room);
    const char* room_name = name && *name                                                   ? name
                            : g_nph.cfg.default_room_name && *g_nph.cfg.default_room_name ? g_nph.cfg.default_room_name
                                                                                            : "LAN Lobby";
    nph_copy(room->room_name, sizeof room->room_name, room_name);
    nph_copy(room->game, sizeof room->game, nph_game());
    nph_copy(room->version, sizeof room->version, nph_version());
    host_endpoint_of(bind, room->host_endpoint, sizeof room->host_endpoint);
    nph_copy(room->host_name, sizeof room->host_name, nph_local_name("Host"));
    nph_copy(room->password, sizeof room->password, password);
    room->host_seat = 0;
    room->session_variant = g_nph.session_variant;
    room->input_delay = nph_clamp(g_nph.input_delay, 2, 20);
    room->rollback = g_nph.rollback ? 1 : 0;
    room->prediction = nph_map_prediction(g_nph.prediction);
    nph_mods_fill_lan(room);
    /* No listener is open yet, so this only writes the file. A failed write ends the creation
       before hosting_lan is set, while a failed listen below is only logged, because guests on
       this machine can still join through the file. */
    if (!nph_publish_lan_room()) return -1;
    if (nph_lan_open_direct_host() != 0)
        fprintf(stderr,
                "rovezo_netplay: Direct IP listen failed on %s — same-machine file join still works; remote Join "
                "Direct will time out\n",
                room->host_endpoint);
    g_nph.hosting_lan = 1;
    g_nph.joined_lan = g_nph.joined_direct = 0;
    g_nph.direct_peer[0] = '\0';
    g_nph.direct_rejoin = g_nph.direct_reopen = 0;
    g_nph.lan_session_last = 0;
    memset(&g_nph.lan_launch, 0, sizeof g_nph.lan_launch);
    g_nph.lan_guest_rtt_ms = -1;
    nph_copy(g_nph.resume_endpoint, sizeof g_nph.resume_endpoint, room->host_endpoint);
    return 0;
}

int nph_lan_join(const char* endpoint, const char* password, const char* bind) {
    nph_close_lan_endpoints();
    g_nph.hosting_lan = g_nph.joined_lan = g_nph.joined_direct = 0;
    g_nph.direct_rejoin = g_nph.direct_reopen = 0;
    /* Emptied before endpoint is used, so endpoint must not point to direct_peer itself. */
    g_nph.direct_peer[0] = '\0';
    nph_copy(g_nph.direct_password, sizeof g_nph.direct_password, password);
    nph_copy(g_nph.direct_bind, sizeof g_nph.direct_bind, bind);
    const char* name = nph_local_name("Player");
    KNetLanLobby joined;
    memset(&joined, 0, sizeof joined);
    int rc = knet_lan_direct_guest_join(endpoint, nph_game(), nph_version(), g_nph.direct_password, name,
                                        g_nph.direct_bind[0] ? g_nph.direct_bind : NULL, 2500, &joined,
                                        &g_nph.direct_guest);
    if (rc == 0) {
        g_nph.lan_room = joined;
        /* Both flags are set: joined_lan marks any LAN guest, and joined_direct tells that the
           host is reached over the network and not through the file. */
        g_nph.joined_lan = g_nph.joined_direct = 1;
        nph_copy(g_nph.direct_peer, sizeof g_nph.direct_peer, endpoint);
        nph_copy(g_nph.resume_endpoint, sizeof g_nph.resume_endpoint, endpoint);
        return 0;
    }
    knet_lan_direct_guest_close(&g_nph.direct_guest);
    /* A refused password is final. Trying the file as well would hide the reason from the player. */
    if (rc == KNET_LAN_ERR_PASSWORD) return -2;
    rc = knet_lan_lobby_join(nph_lan_path(), nph_game(), nph_version(), g_nph.direct_password, name, &joined);
    if (rc == 0) {
        g_nph.lan_room = joined;
        g_nph.joined_lan = 1;
        nph_copy(g_nph.resume_endpoint, sizeof g_nph.resume_endpoint, joined.host_endpoint);
        nph_copy(g_nph.direct_peer, sizeof g_nph.direct_peer, endpoint && *endpoint ? endpoint : joined.host_endpoint);
        return 0;
    }
    /* Maps the file's codes to this method's own: -3 becomes -2, the same answer as a password
       refused directly, -1 becomes -3, and the rest become -1. */
    return rc == -3 ? -2 : rc == -1 ? -3 : -1;
}

/* Drops only the LAN side, without the online leave that rovezo_netplay_host_leave performs. The
   leave message must go out before the endpoints close. */
void nph_clear_lan_joiner(void) {
    if (g_nph.direct_guest) knet_lan_direct_guest_leave(g_nph.direct_guest);
    nph_close_lan_endpoints();
    g_nph.joined_lan = g_nph.joined_direct = 0;
    g_nph.direct_rejoin = 0;
    g_nph.direct_peer[0] = '\0';
    memset(&g_nph.lan_room, 0, sizeof g_nph.lan_room);
    g_nph.lan_guest_rtt_ms = -1;
    memset(&g_nph.lan_launch, 0, sizeof g_nph.lan_launch);
}

int nph_lan_start(void) {
    KNetLanLobby* room = &g_nph.lan_room;
    if (!g_nph.hosting_lan) return -1;
    if (!room->guest_name[0]) {
        /* A same-machine guest writes itself into the file; take it first. */
        knet_lan_lobby_republish(nph_lan_path(), room);
        if (!room->guest_name[0]) return -1;
    }
    room->started = 1;
    room->session_id = nph_next_lan_session_id();
    /* Variant and delay are taken again from the current settings, as they may have changed since
       the room was created. They and the session id must be in place before publishing, so that
       the guest reads the values the launch uses. */
    room->session_variant = g_nph.session_variant;
    room->input_delay = nph_clamp(g_nph.input_delay, 2, 20);
    nph_publish_lan_room();
    nph_arm_lan_launch();
    return 0;
}

/* The text serves as a printf format and must take exactly one string, which is why a message
   without an argument still ends in %s and is given "". */
static void log_once(int* logged, const char* text, const char* arg) {
    if (*logged) return;
    *logged = 1;
    fprintf(stderr, text, arg);
}

void nph_beacon_publish_step(void) {
    static int open_logged, private_logged;
    const KNetLanLobby* room = &g_nph.lan_room;
    if (!g_nph.hosting_lan || !g_nph.direct_host || !room->host_endpoint[0]) return;
    /* Opened on first need. After a failure each pump tries again, but the message appears once. */
    if (!g_nph.beacon_pub && knet_lan_beacon_publish_open(&g_nph.beacon_pub, KNET_LAN_BEACON_PORT) != 0) {
        log_once(&open_logged,
                 "rovezo_netplay: LAN discovery beacon could not open a UDP socket; other machines will not list "
                 "this room (Join Direct still works)\n%s",
                 "");
        return;
    }
    KNetLanBeaconRoom b;
    nph_beacon_room_fill(&b, "lan:", room->host_endpoint, room->game, room->version, room->room_name);
    b.has_password = room->password[0] ? 1 : 0;
    b.players = room->guest_name[0] ? 2 : 1;
    b.max_players = 2;
    b.started = room->started ? 1 : 0;
    /* The room is handed over only when something in it changed, such as a guest arriving, while
       the tick below runs on each pump. */
    if (memcmp(&b, &g_nph.beacon_last, sizeof b) != 0) {
        g_nph.beacon_last = b;
        if (knet_lan_beacon_publish_set_room(g_nph.beacon_pub, &b) != 0) {
            log_once(&private_logged,
                     "rovezo_netplay: LAN room endpoint %s is not a private IPv4 address; not announcing it to the "
                     "LAN\n",
                     b.endpoint);
            return;
        }
        fprintf(stderr, "rovezo_netplay: announcing LAN room %s on UDP %d\n", b.endpoint, KNET_LAN_BEACON_PORT);
    }
    knet_lan_beacon_publish_tick(g_nph.beacon_pub);
}
