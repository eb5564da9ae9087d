/* The table's answers inside a two-seat LAN room: members, settings, seats,
 * kick, chat and the launch. */
#include <stdio.h>
#include <string.h>

#include "net/lan_lobby/knet_lan_lobby_file.h"
#include "net/netplay_iface/lan_two_seat.h"
#include "net/netplay_iface/room_mods.h"

/* Answers each room query from g_nph.lan_room, whose guest_name doubles as the occupancy flag: an
   empty name means an empty seat. The host changes that record, then shares it through the lobby
   file and, when one is open, the Direct IP host. A guest sends requests over its connection and
   takes what the pumps copy back. Launch polling closes the loop by arming g_nph.lan_launch once a
   start is seen on whichever route this player uses. */
static KNetLanLobby* room(void) { return &g_nph.lan_room; }
static int guest_seated(void) { return room()->guest_name[0] != '\0'; }
/* Any stored value other than 1 counts as seat 0, so 1 - host_seat() is always the other valid
   seat. */
static int host_seat(void) { return room()->host_seat == 1 ? 1 : 0; }

/* Index 0 is the host and index 1 the guest, whatever seats they hold: with host_seat 1, index 0
   reports seat 1 and index 1 reports seat 0. Index 1 still returns 1 with nobody there, as an
   unready member with an empty name. A latency of -1 means not measured. */
int nph_lan_member_get(int index, RovezoLauncherCNetplayMember* out) {
    memset(out, 0, sizeof *out);
    out->latency_ms = -1;
    if (index == 0) {
        out->seat = host_seat();
        out->ready = out->is_host = 1;
        out->is_local = g_nph.hosting_lan;
        nph_copy(out->name, sizeof out->name, room()->host_name);
        return 1;
    }
    if (index != 1) {
        memset(out, 0, sizeof *out);
        return 0;
    }
    out->seat = 1 - host_seat();
    out->ready = guest_seated();
    out->is_local = g_nph.joined_lan;
    nph_copy(out->name, sizeof out->name, room()->guest_name);
    if (guest_seated() && g_nph.lan_guest_rtt_ms >= 0) out->latency_ms = g_nph.lan_guest_rtt_ms;
    return 1;
}

int nph_lan_all_ready(void) { return guest_seated(); }

int nph_lan_swap_seats(const char* reason) {
    int old = host_seat();
    fprintf(stderr, "netplay: LAN seat swap (%s): host_slot %d -> %d\n", reason, old, 1 - old);
    /* A room left started would be armed by the host's next launch poll, so a seat change
       withdraws the start. */
    room()->started = 0;
    room()->host_seat = 1 - old;
    nph_lan_notify();
    return nph_lan_write_file() ? 0 : -1;
}

int nph_lan_move_member(int from, int to) {
    /* With two seats, 0 to 1 and 1 to 0 are the same exchange, so one swap serves both directions. */
    if (!g_nph.hosting_lan || from < 0 || from > 1 || to < 0 || to > 1 || from == to) return -1;
    return nph_lan_swap_seats("host move_member");
}

int nph_lan_move_self(int to) {
    /* Moving alone needs an empty target seat; with a guest there the host goes through
       nph_lan_swap_request. */
    if (!g_nph.hosting_lan || to != 1 - host_seat() || guest_seated()) return -1;
    return nph_lan_swap_seats("host move_self");
}

/* The host swaps at once and records 2, accepted. A guest can only ask: it records 1, and
   nph_lan_chat_drain later turns that into 2 or -1. */
int nph_lan_swap_request(int target) {
    if (g_nph.hosting_lan) {
        if (target != 1 - host_seat() || !guest_seated()) return -1;
        if (nph_lan_swap_seats("host swap_request") != 0) return -1;
        g_nph.swap_outgoing = 2;
        return 0;
    }
    /* A state of 1 means an answer is still due, so a second request is not sent. */
    if (g_nph.joined_direct && g_nph.direct_guest && target == host_seat() && g_nph.swap_outgoing != 1) {
        knet_lan_direct_guest_send_swap_request(g_nph.direct_guest);
        g_nph.swap_outgoing = 1;
        return 0;
    }
    return -1;
}

int nph_lan_swap_incoming(char* name, int size, int* seat) {
    if (!g_nph.hosting_lan || !g_nph.swap_incoming) return 0;
    if (name && size > 0) nph_copy(name, (size_t)size, guest_seated() ? room()->guest_name : "Player");
    /* The asking guest sits opposite the host, so that seat is worked out and not stored with the
       request. */
    if (seat) *seat = 1 - host_seat();
    return 1;
}

int nph_lan_swap_respond(int accept) {
    if (!g_nph.hosting_lan || !g_nph.swap_incoming) return -1;
    g_nph.swap_incoming = 0;
    /* The tests run left to right, so a refusal or a guest who has already gone never reaches the
       swap. The return value of 0 says the request was answered, not that it was accepted. */
    int accepted = accept && guest_seated() && nph_lan_swap_seats("host accepted") == 0;
    if (g_nph.direct_host) knet_lan_direct_host_send_swap_result(g_nph.direct_host, accepted);
    return 0;
}

int nph_lan_swap_clear(void) {
    /* Only a finished result, 2 or -1, is wiped; a request still waiting keeps its 1. */
    if (g_nph.swap_outgoing != 1) g_nph.swap_outgoing = 0;
    return 1;
}

int nph_lan_kick(int seat) {
    if (!g_nph.hosting_lan || seat != 1 - host_seat() || seat >= 2 || !guest_seated()) return -1;
    if (g_nph.direct_host) knet_lan_direct_host_notify_kick(g_nph.direct_host);
    /* Emptying the name is what frees the seat, since guest_seated() looks at nothing else. */
    room()->guest_name[0] = '\0';
    room()->started = 0;
    nph_lan_notify();
    nph_lan_write_file();
    return 0;
}

int nph_lan_chat_send(const char* text) {
    if (!text) return -1;
    const char* me = nph_local_name("");
    if (g_nph.hosting_lan && g_nph.direct_host)
        return knet_lan_direct_host_send_chat(g_nph.direct_host, me, me[0] ? me : "Host", text) == 0 ? 0 : -1;
    if (g_nph.joined_direct && g_nph.direct_guest && !g_nph.direct_rejoin)
        return knet_lan_direct_guest_send_chat(g_nph.direct_guest, me, text) == 0 ? 0 : -1;
    return -1;
}

int nph_lan_chat_count(void) { return nph_lan_chat_live() ? g_nph.lan_chat_count : 0; }

int nph_lan_chat_get(int index, RovezoLauncherCNetplayChat* out) {
    memset(out, 0, sizeof *out);
    /* Index 0 is the oldest line kept. With head 3 and a full ring of 64, index 63 reads slot (3 +
       63) % 64 = 2. */
    if (!nph_lan_chat_live() || index < 0 || index >= g_nph.lan_chat_count) return 0;
    *out = g_nph.lan_chat[(g_nph.lan_chat_head + index) % NPH_CHAT_RING];
    return 1;
}

/* Settings setters; the preference is already stored by the caller. */
int nph_lan_delay_set(void) {
    /* Someone who is not hosting gets success here, because the stored preference is all there is
       to change. */
    if (!g_nph.hosting_lan) return 0;
    room()->input_delay = nph_clamp(g_nph.input_delay, 2, 20);
    nph_lan_notify();
    nph_lan_write_file();
    if (g_nph.direct_host && guest_seated()) knet_lan_direct_host_notify_caps(g_nph.direct_host, room());
    return 0;
}

int nph_lan_caps_set(void) {
    if (!g_nph.hosting_lan) return -1;
    room()->rollback = g_nph.rollback ? 1 : 0;
    room()->prediction = nph_map_prediction(g_nph.prediction);
    nph_mods_fill_lan(room());
    nph_publish_lan_room();
    if (g_nph.direct_host) knet_lan_direct_host_notify_caps(g_nph.direct_host, room());
    return 0;
}

int nph_lan_variant_set(int id) {
    if (!g_nph.hosting_lan) return -1;
    room()->session_variant = id;
    return nph_publish_lan_room() ? 0 : -1;
}

int nph_lan_push_caps(void) {
    if (!g_nph.hosting_lan) return 0;
    room()->rollback = g_nph.rollback ? 1 : 0;
    room()->prediction = nph_map_prediction(g_nph.prediction);
    nph_mods_fill_lan(room());
    int rc = nph_publish_lan_room() ? 0 : -1;
    /* With a Direct IP host open, the result of its send replaces that of the publish. */
    if (g_nph.direct_host) rc = knet_lan_direct_host_notify_caps(g_nph.direct_host, room());
    return rc;
}

int nph_lan_launch_pending(void) {
    nph_direct_reopen_step();
    nph_direct_rejoin_step();
    if (g_nph.joined_direct && g_nph.direct_guest) {
        if (g_nph.lan_launch.valid) return 1;
        int rtt = -1;
        /* While a re-join is under way nph_direct_rejoin_step polls this connection, so the normal
           pump stays off it. */
        int rc = g_nph.direct_rejoin ? 0 : knet_lan_direct_guest_pump(g_nph.direct_guest, &g_nph.lan_room, &rtt);
        if (rc == 3 && rtt >= 0) g_nph.lan_guest_rtt_ms = rtt;
        if (rc == 2) {
            nph_clear_lan_joiner();
            return 0;
        }
        /* nph_sync_lan_joiner pumps the same guest and may have consumed the start already;
           lan_start_seen carries it over to here. */
        if (rc == 1 || g_nph.lan_start_seen) nph_arm_lan_launch();
    } else if (g_nph.joined_lan && !g_nph.joined_direct && !g_nph.lan_launch.valid) {
        KNetLanLobby file;
        if (knet_lan_lobby_read(nph_lan_path(), nph_game(), nph_version(), &file) == 0 && file.started) {
            /* The whole record is taken over first because nph_arm_lan_launch builds the launch
               from g_nph.lan_room. */
            g_nph.lan_room = file;
            nph_arm_lan_launch();
        }
    } else if (g_nph.hosting_lan && !g_nph.lan_launch.valid && room()->started) {
        nph_arm_lan_launch();
    }
    return g_nph.lan_launch.valid;
}
