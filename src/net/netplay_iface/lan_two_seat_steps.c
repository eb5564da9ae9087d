/* The two-seat LAN room's steps on every pump: chat, the Direct IP service
 * and pings, the joiner sync, and the re-listen and re-join of a rematch. */
#include <stdio.h>
#include <string.h>

#include "net/chat_filter/knet_chat_filter.h"
#include "net/lan_lobby/knet_lan_lobby_file.h"
#include "net/netplay_iface/lan_two_seat.h"

/* Keeps a two-seat room moving by polling, with progress held in g_nph between calls and no step
   waiting for an answer. Incoming chat goes into a fixed ring and swap messages become flags that
   the room's entries read. The host's pump republishes the room when it reports a change, while a
   joiner copies the host's state or leaves. For a rematch, nph_lan_prepare_rematch sets the reopen
   or rejoin flag, and the matching step retries or polls on later calls until it succeeds or gives
   up. */
void nph_lan_chat_add(const KNetLanChatLine* line) {
    if (!line->text[0]) return;
    /* A full ring gives up its oldest line: head moves on one and the count drops to 63, so the
       slot written next is the one just freed. */
    if (g_nph.lan_chat_count == NPH_CHAT_RING) {
        g_nph.lan_chat_head = (g_nph.lan_chat_head + 1) % NPH_CHAT_RING;
        --g_nph.lan_chat_count;
    }
    RovezoLauncherCNetplayChat* row = &g_nph.lan_chat[(g_nph.lan_chat_head + g_nph.lan_chat_count) % NPH_CHAT_RING];
    memset(row, 0, sizeof *row);
    nph_copy(row->name, sizeof row->name, line->sender_name);
    knet_chat_filter_copy(line->text, row->text, sizeof row->text);
    const char* me = nph_local_name("");
    /* Ownership is judged by name alone, and an empty name on either side never matches. */
    row->is_local = me[0] && line->sender_name[0] && strcmp(me, line->sender_name) == 0;
    row->sequence = ++g_nph.lan_chat_sequence;
    ++g_nph.lan_chat_count;
}

int nph_lan_chat_live(void) {
    if (g_nph.hosting_lan) return g_nph.direct_host != NULL;
    return g_nph.joined_direct && g_nph.direct_guest && !g_nph.direct_rejoin;
}

void nph_lan_chat_drain(void) {
    KNetLanChatLine line;
    if (g_nph.hosting_lan && g_nph.direct_host) {
        while (knet_lan_direct_host_take_chat(g_nph.direct_host, &line) == 1) nph_lan_chat_add(&line);
        /* The request becomes a flag that stays up until nph_lan_swap_respond clears it. */
        if (knet_lan_direct_host_take_swap_request(g_nph.direct_host)) g_nph.swap_incoming = 1;
    } else if (g_nph.joined_direct && g_nph.direct_guest) {
        while (knet_lan_direct_guest_take_chat(g_nph.direct_guest, &line) == 1) nph_lan_chat_add(&line);
        int accepted = 0;
        if (knet_lan_direct_guest_take_swap_result(g_nph.direct_guest, &accepted))
            g_nph.swap_outgoing = accepted ? 2 : -1;
    }
}

/* Pumps the host but only pings for the guest, whose messages are read in nph_sync_lan_joiner and
   nph_lan_launch_pending. */
void nph_direct_service(void) {
    static uint32_t host_pumps, guest_pumps;
    if (g_nph.hosting_lan && g_nph.direct_host) {
        /* A value still at -1 after the pump means no new measurement, so the last known round
           trip is kept. */
        int rtt = -1;
        if (knet_lan_direct_host_pump(g_nph.direct_host, &g_nph.lan_room, &rtt) != 0) nph_publish_lan_room();
        if (rtt >= 0) g_nph.lan_guest_rtt_ms = rtt;
        /* The first ping goes out on the 60th pump and then on every 60th, so its spacing in time
           follows the pump rate. */
        if (++host_pumps % 60 == 0) knet_lan_direct_host_ping(g_nph.direct_host);
    } else if (g_nph.joined_direct && g_nph.direct_guest && !g_nph.direct_rejoin) {
        if (++guest_pumps % 60 == 0) knet_lan_direct_guest_ping(g_nph.direct_guest);
    }
}

void nph_sync_lan_joiner(void) {
    nph_direct_reopen_step();
    nph_direct_rejoin_step();
    if (g_nph.joined_direct) {
        if (!g_nph.direct_guest || g_nph.direct_rejoin) return;
        int rtt = -1;
        int rc = knet_lan_direct_guest_pump(g_nph.direct_guest, &g_nph.lan_room, &rtt);
        /* The start is only noted here; nph_lan_launch_pending does the arming. */
        if (rc == 1) g_nph.lan_start_seen = 1;
        if (rc == 3 && rtt >= 0) g_nph.lan_guest_rtt_ms = rtt;
        if (rc == 2) nph_clear_lan_joiner();
    } else if (g_nph.joined_lan && !g_nph.lan_launch.valid) {
        KNetLanLobby file;
        const char* me = nph_local_name("");
        /* A same-machine joiner learns from the file that it has lost its seat: the file is
           unreadable, the guest name is empty, or it names someone else. With no local name set,
           the last test is skipped. */
        if (knet_lan_lobby_read(nph_lan_path(), nph_game(), nph_version(), &file) != 0 || !file.guest_name[0] ||
            (me[0] && strcmp(me, file.guest_name) != 0)) {
            nph_clear_lan_joiner();
            return;
        }
        g_nph.lan_room = file;
    }
}

void nph_direct_reopen_step(void) {
    static int failure_logged;
    if (!g_nph.direct_reopen) return;
    /* The retry is dropped when there is nothing left to do: no longer hosting, already listening,
       or no endpoint to listen on. */
    if (!g_nph.hosting_lan || g_nph.direct_host || !g_nph.lan_room.host_endpoint[0]) {
        g_nph.direct_reopen = 0;
        return;
    }
    uint64_t now = knet_os_monotonic_ms();
    if (now < g_nph.direct_reopen_next) return;
    if (nph_lan_open_direct_host() != 0) {
        /* One message covers a whole run of failures; a success resets the flag so that a later
           run is reported again. */
        if (!failure_logged)
            fprintf(stderr, "rovezo_netplay: LAN rematch: Direct IP re-listen on %s failed (port still held?) -- retrying\n",
                    g_nph.lan_room.host_endpoint);
        failure_logged = 1;
        /* Attempts are spaced 500 ms apart: a failure at 10000 makes calls before 10500 return
           early. */
        g_nph.direct_reopen_next = now + 500u;
        return;
    }
    failure_logged = 0;
    g_nph.direct_reopen = 0;
    nph_publish_lan_room();
    fprintf(stderr, "rovezo_netplay: LAN rematch: listening on %s again; the guest's seat is open for it to re-join\n",
            g_nph.lan_room.host_endpoint);
}

void nph_direct_rejoin_step(void) {
    if (!g_nph.direct_rejoin) return;
    if (!g_nph.direct_guest) {
        g_nph.direct_rejoin = 0;
        return;
    }
    /* The poll fills a local copy, and g_nph.lan_room is replaced only when the host has taken the
       guest back. */
    KNetLanLobby room;
    memset(&room, 0, sizeof room);
    int rc = knet_lan_direct_guest_join_poll(g_nph.direct_guest, &room);
    if (rc == 1) {
        /* The deadline is looked at only while the poll says 1, still waiting, so an answer that
           comes in late is still honoured. */
        if (knet_os_monotonic_ms() < g_nph.direct_rejoin_deadline) return;
        fprintf(stderr,
                "rovezo_netplay: LAN rematch: the host at %s did not take the guest back within %u ms -- leaving "
                "the room\n",
                g_nph.direct_peer, 30000u);
        nph_set_error("lan_rejoin_timeout");
        nph_clear_lan_joiner();
        return;
    }
    /* An answer of either kind ends the re-join; clearing the flag lets the normal pump, pings and
       chat use the connection again. */
    g_nph.direct_rejoin = 0;
    if (rc == 0) {
        g_nph.lan_room = room;
        fprintf(stderr, "rovezo_netplay: LAN rematch: re-seated with the host at %s\n", g_nph.direct_peer);
        return;
    }
    fprintf(stderr, "rovezo_netplay: LAN rematch: the host at %s refused the guest back (rc=%d%s) -- leaving the room\n",
            g_nph.direct_peer, rc, rc == -2 ? ": its seat is taken" : "");
    nph_set_error("lan_rejoin_refused");
    nph_clear_lan_joiner();
}

/* The two-seat part of a rematch: the host listens again, a Direct IP
 * guest begins its re-join from the bind it had. */
void nph_lan_prepare_rematch(void) {
    if (g_nph.hosting_lan && !g_nph.direct_host && g_nph.lan_room.host_endpoint[0]) {
        /* The guest has to come back through a new join, so its old name must not keep the seat
           occupied. */
        g_nph.lan_room.guest_name[0] = '\0';
        g_nph.lan_guest_rtt_ms = -1;
        g_nph.direct_reopen = 1;
        /* A zero time lets the call just below try at once instead of waiting for the retry
           interval. */
        g_nph.direct_reopen_next = 0;
        nph_direct_reopen_step();
        /* A successful reopen has already published the room; after a failed one the file is still
           written, so it shows the emptied seat. */
        if (g_nph.direct_reopen) nph_lan_write_file();
    }
    if (!g_nph.joined_direct || g_nph.direct_guest || !g_nph.direct_peer[0]) return;
    const char* name = nph_local_name("Player");
    int rc = -1;
    /* The earlier bind is tried first; if it is unset or fails, the NULL bind below asks for an
       ephemeral port. */
    if (g_nph.direct_bind[0]) {
        rc = knet_lan_direct_guest_join_begin(g_nph.direct_peer, nph_game(), nph_version(), g_nph.direct_password,
                                              name, g_nph.direct_bind, &g_nph.direct_guest);
        if (rc != 0)
            fprintf(stderr, "rovezo_netplay: LAN rematch: bind %s unavailable (%d); re-joining from an ephemeral port\n",
                    g_nph.direct_bind, rc);
    }
    if (rc != 0)
        rc = knet_lan_direct_guest_join_begin(g_nph.direct_peer, nph_game(), nph_version(), g_nph.direct_password,
                                              name, NULL, &g_nph.direct_guest);
    if (rc != 0) {
        fprintf(stderr, "rovezo_netplay: LAN rematch: cannot open a socket to re-join %s (%d) -- leaving the room\n",
                g_nph.direct_peer, rc);
        nph_set_error("lan_rejoin_failed");
        nph_clear_lan_joiner();
        return;
    }
    g_nph.direct_rejoin = 1;
    /* nph_direct_rejoin_step measures its waiting against this time, 30 seconds from now. */
    g_nph.direct_rejoin_deadline = knet_os_monotonic_ms() + 30000u;
    fprintf(stderr, "rovezo_netplay: LAN rematch: re-joining the host at %s\n", g_nph.direct_peer);
}
