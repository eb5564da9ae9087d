/* The room's signals (host pings, latency reports, hub and ICE signals)
 * and the launch message. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "net/lobby/lobby_internal.h"

/* Sorts incoming room signals by type number and turns the server's launch message into join data
   for the match. lobby_on_signal answers or records latency signals, passes mod-transfer and hub
   signals on, and leaves the rest in a fixed ring in g_lobby that drops its oldest entry when
   full. lobby_on_launch fills g_lobby.join and g_lobby.caps in steps that build on each other,
   then either builds the ICE hand-off or checks the endpoints. It sets launch_pending only once
   that has succeeded; a refusal leaves a short code in join.error. */
static void queue_signal(int type, int flag, const char* text) {
    if (g_lobby.sig_count == KNET_LOBBY_SIGNALS_MAX) {
        g_lobby.sig_head = (g_lobby.sig_head + 1) % KNET_LOBBY_SIGNALS_MAX;
        g_lobby.sig_count--;
    }
    LobbySignal* s = &g_lobby.signals[(g_lobby.sig_head + g_lobby.sig_count) % KNET_LOBBY_SIGNALS_MAX];
    s->type = type;
    s->flag = flag;
    lobby_copy(s->text, sizeof s->text, text);
    g_lobby.sig_count++;
}

static int parse_u64(const char* text, uint64_t* out) {
    if (!text[0]) return -1;
    uint64_t v = 0;
    for (const char* p = text; *p; p++) {
        /* Only digits are accepted, so a sign, a space or a decimal point refuses the whole text. */
        if (*p < '0' || *p > '9') return -1;
        const uint64_t d = (uint64_t)(*p - '0');
        /* Tested before multiplying, so v cannot wrap: 18446744073709551615 is accepted and
           18446744073709551616 is refused. */
        if (v > (UINT64_MAX - d) / 10) return -1;
        v = v * 10 + d;
    }
    *out = v;
    return 0;
}

static int hub_sig_is_ours(int type) {
    const KNetLobbyIceHubOps* ops = g_lobby_mod.hub_ops;
    if (ops && ops->sig_is_ours) return ops->sig_is_ours(type);
    /* Without the table's own test this range still counts as hub signals, so lobby_on_signal logs
       and refuses them instead of queueing them. */
    return type >= 131 && type <= 136;
}

static void on_host_rtt(const char* text) {
    uint64_t sent = 0;
    const uint64_t now = lobby_now_ms();
    /* The host echoes the text of signal 100 unchanged in 101, so the text is a send time to
       compare with this client's clock. A time later than now is dropped, because the unsigned
       subtraction would wrap. */
    if (parse_u64(text, &sent) != 0 || sent > now) return;
    uint64_t rtt = now - sent;
    /* Capped at the highest value that the handling of signal 102 accepts. */
    if (rtt > 60000u) rtt = 60000u;
    const int index = rtt_index_for_slot(member_slot_for_player(g_lobby.player_id));
    if (index >= 0) g_lobby.rtt[index] = (int32_t)rtt;
    char value[16];
    snprintf(value, sizeof value, "%d", (int)rtt);
    lobby_send_signal_now("", 102, 0, value);
}

void lobby_on_signal(const KNetJsonValue* m) {
    const int type = lobby_get_int(m, "type", 0);
    const int flag = lobby_get_int(m, "flag", 0);
    char text[2048] = "", from[40] = "";
    lobby_get_str(m, "text", text, sizeof text);
    lobby_get_str(m, "from_player_id", from, sizeof from);
    if (type == 100) {
        /* Addressed back to the guest that asked: with several guests an
         * unaddressed answer could not reach it. */
        if (g_lobby.is_host && from[0]) lobby_send_signal_now(from, 101, 0, text);
        return;
    }
    if (type == 101) {
        if (!g_lobby.is_host) on_host_rtt(text);
        return;
    }
    if (type == 102) {
        const int index = rtt_index_for_slot(member_slot_for_player(from));
        char* end = NULL;
        const long v = strtol(text, &end, 10);
        /* Counts only from a room member with a latency slot, and the whole text must be a number
           from 0 to 60000: "85" is stored, "85ms" is ignored. */
        if (member_index_for_player(from) >= 0 && index >= 0 && text[0] && *end == '\0' && v >= 0 && v <= 60000)
            g_lobby.rtt[index] = (int32_t)v;
        return;
    }
    if (type == 110 || type == 111 || (type >= 121 && type <= 126)) {
        lobby_mod_on_signal(type, flag, text, from);
        return;
    }
    if (hub_sig_is_ours(type)) {
        const KNetLobbyIceHubOps* ops = g_lobby_mod.hub_ops;
        /* The hub receives signals only from seated players; an empty or unknown sender and a
           spectator are refused. */
        if (from[0] && member_slot_for_player(from) >= 0 && g_lobby_mod.ice_hub && !member_is_spectator(from) && ops &&
            ops->push_signal)
            ops->push_signal(g_lobby_mod.ice_hub, from, member_slot_for_player(from), type, flag, text);
        else
            lobby_log("knet_lobby: host-ice signal from \"%s\" refused (not a seated player)\n", from);
        return;
    }
    /* These types are dropped when either end is a spectator. Between players they fall through to
       the queue, like any type not handled above. */
    if (type >= 1 && type <= 6) {
        if (member_is_spectator(g_lobby.player_id)) {
            lobby_log("knet_lobby: dropping ICE signal type=%d — this build is spectating and negotiates with nobody\n",
                      type);
            return;
        }
        if (member_is_spectator(from)) {
            lobby_log("knet_lobby: dropping ICE signal type=%d from a spectator — the gallery does not negotiate with "
                      "a player's agent\n",
                      type);
            return;
        }
    }
    queue_signal(type, flag, text);
}

static int endpoint_ends_in_port(const char* endpoint) { return endpoint[0] && endpoint_port_valid(endpoint); }

void lobby_on_launch(const KNetJsonValue* m, const char* text) {
    KNetLobbyJoinInfo* j = &g_lobby.join;
    char relay_endpoint[64] = "", transport[16] = "", relay_via[12] = "";
    lobby_get_str(m, "host_endpoint", j->host_endpoint, sizeof j->host_endpoint);
    lobby_get_str(m, "guest_endpoint", j->guest_endpoint, sizeof j->guest_endpoint);
    lobby_get_str(m, "relay_endpoint", relay_endpoint, sizeof relay_endpoint);
    lobby_get_str(m, "transport", transport, sizeof transport);
    lobby_get_str(m, "relay_via", relay_via, sizeof relay_via);
    j->host_transport = strcmp(transport, "host") == 0;
    /* True only if an ICE transport is named and no relay endpoint came with it. */
    g_lobby.named_ice = (strcmp(transport, "ice") == 0 || strcmp(transport, "ice_p2p") == 0) && !relay_endpoint[0];
    if (g_lobby_mod.host_relay) knet_host_relay_release_port(g_lobby_mod.host_relay);
    /* Also needed when this launch does not use ICE, since lobby_handoff_build, which clears old
       agents itself, is not called then. */
    lobby_handoff_destroy(1);
    /* Current values are the fallbacks, so a field the message leaves out keeps what the join
       record held. host_spectates falls back to 0 instead. */
    j->player_count = lobby_get_int(m, "player_count", j->player_count);
    j->max_slots = lobby_get_int(m, "max_slots", j->max_slots);
    j->session_id = lobby_get_int(m, "session_id", j->session_id);
    j->host_spectates = lobby_get_bool(m, "host_spectates", 0);
    ingest_match_caps_from_json(m, text);
    const int via_ice = strcmp(relay_via, "ice") == 0;
    /* Has to follow the caps ingest, so that this launch's relay_via decides whatever the caps
       said. */
    g_lobby.caps.relay_via_ice = via_ice;
    j->ice_relay = 0;
    if (via_ice) {
        g_lobby.caps.valid = 1;
        if (j->host_transport) {
            if (lobby_hub_installed()) {
                j->ice_relay = 1;
            } else {
                /* ice_relay stays 0 here, so the launch goes on to the endpoint check below
                   instead of the hand-off. */
                g_lobby.caps.relay_via_ice = 0;
                lobby_log("knet_lobby: launch asks for ICE; this build has no ICE, using the UDP host relay\n");
            }
        }
    }
    lobby_log("knet_lobby: launch transport=%s players=%d host=%d ice=%d relay_endpoint=%d host_endpoint=%s\n",
              transport[0] ? transport : "-", j->player_count, g_lobby.is_host, j->ice_relay, relay_endpoint[0] != 0,
              j->host_endpoint[0] ? "set" : "empty");
    /* A usable relay endpoint replaces both addresses, so host and guest meet at the relay. */
    if (endpoint_ends_in_port(relay_endpoint)) {
        lobby_copy(j->host_endpoint, sizeof j->host_endpoint, relay_endpoint);
        lobby_copy(j->guest_endpoint, sizeof j->guest_endpoint, relay_endpoint);
        g_lobby.caps.valid = 1;
        g_lobby.caps.force_input_relay = 1;
    }
    /* Comes after the relay block because host transport takes precedence: if the message carries
       both, the forced relay flag is taken back. */
    if (j->host_transport) {
        j->server_input_relay = 0;
        g_lobby.caps.force_input_relay = 0;
    } else {
        j->server_input_relay = using_server_input_relay();
    }
    fill_peer_bind_from_join();
    /* Keep this before lobby_handoff_build, which walks the member list and its seats to take one
       agent per guest. */
    parse_slots_array(m);
    if (j->ice_relay) {
        /* The short code goes to join.error; the full sentence, such as which guest is missing,
           stays in the hand-off's error. */
        if (lobby_handoff_build() != 0) {
            lobby_copy(j->error, sizeof j->error, "ice_not_connected");
            g_lobby.launch_pending = 0;
            lobby_log("knet_lobby: launch refused - %s\n", g_lobby_mod.handoff.error);
            return;
        }
    } else {
        /* Everyone needs a host and a bind endpoint. A guest also needs a peer endpoint, unless
           its input goes through the server's relay. */
        const int can_go = j->host_endpoint[0] && j->bind_endpoint[0] &&
                           (g_lobby.is_host || j->peer_endpoint[0] || j->server_input_relay);
        if (!can_go) {
            lobby_copy(j->error, sizeof j->error, "missing_endpoints");
            g_lobby.launch_pending = 0;
            lobby_log("knet_lobby: launch refused - missing_endpoints (host %s, bind %s, peer %s)\n",
                      j->host_endpoint[0] ? "set" : "empty", j->bind_endpoint[0] ? "set" : "empty",
                      j->peer_endpoint[0] ? "set" : "empty");
            return;
        }
    }
    j->valid = 1;
    j->error[0] = '\0';
    g_lobby.launch_pending = 1;
}
