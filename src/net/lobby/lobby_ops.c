/* The room operations: create, join, leave, seats and swaps, chat,
 * readiness and the start gates, reports and signals, and the getters. */
#include <stdio.h>
#include <string.h>

#include "net/lobby/lobby_internal.h"

/* Room requests test the connection as well as the flag, since in_room is separate state and says
   nothing about the socket. */
static int in_room_connected(void) { return lobby_is_connected() && g_lobby.in_room; }
static int hosting(void) { return in_room_connected() && g_lobby.is_host; }

/* Takes the result of lobby_format as n, so a message that did not fit arrives as -1 and is
   refused here. The limit is inclusive, and any failure of the flush is folded into -1. */
static int send_built(const char* msg, int n, int limit) {
    if (n < 0 || n > limit) return -1;
    return lobby_send_flush(msg) == 0 ? 0 : -1;
}

/* Asks the server for a new room; 0 means the request was sent, not that the room exists.
   Identity, bind text and caps are stored in g_lobby before sending, so they stay changed when the
   send fails. */
int knet_lobby_create(const char* name, const char* game_name, const char* game_version, const char* password,
                      const char* host_bind, const KNetLobbyMatchCaps* caps, int seats) {
    if (!lobby_is_connected()) return -1;
    char game[64], version[32];
    if (game_name && *game_name) {
        /* The version falls back from the argument to the stored one to "dev". It is resolved into
           a local first, so the setter is not handed a pointer into the state it works on. */
        lobby_copy(version, sizeof version,
                   game_version && *game_version ? game_version : g_lobby.game_version[0] ? g_lobby.game_version : "dev");
        knet_lobby_set_game_identity(game_name, version);
        /* Read back from g_lobby so that the request carries the identity as stored, the same text
           queue_list_request filters by. */
        lobby_copy(game, sizeof game, g_lobby.game_name);
        lobby_copy(version, sizeof version, g_lobby.game_version);
    } else {
        /* Without a game name the stored identity is used but not changed; a version passed here
           applies to this request alone. */
        lobby_copy(game, sizeof game, g_lobby.game_name[0] ? g_lobby.game_name : "Game");
        lobby_copy(version, sizeof version,
                   game_version && *game_version ? game_version : g_lobby.game_version[0] ? g_lobby.game_version : "dev");
    }
    const char* bind = host_bind && *host_bind ? host_bind : "0.0.0.0:7777";
    lobby_copy(g_lobby.bind_text, sizeof g_lobby.bind_text, bind);
    g_lobby.join.error[0] = '\0';
    /* Stays empty when there are no valid caps or they do not serialise, and the request then goes
       out without the match_caps member. */
    char caps_json[4100] = "";
    if (caps && caps->valid) {
        g_lobby.caps = *caps;
        append_match_caps_json(caps_json, sizeof caps_json, caps, "create");
    }
    /* The upper limit is applied last and so wins. With a seat_limit of 8, 0 becomes 2 and 20
       becomes 8. */
    if (seats < 2) seats = 2;
    if (seats > g_lobby_mod.seat_limit) seats = g_lobby_mod.seat_limit;
    char e_name[264], e_game[136], e_version[72], e_pass[264], e_bind[136], e_display[136];
    lobby_escape(e_name, sizeof e_name, name && *name ? name : "Lobby");
    lobby_escape(e_game, sizeof e_game, game);
    lobby_escape(e_version, sizeof e_version, version);
    lobby_escape(e_pass, sizeof e_pass, password);
    lobby_escape(e_bind, sizeof e_bind, bind);
    lobby_escape(e_display, sizeof e_display, g_lobby.display_name[0] ? g_lobby.display_name : "Host");
    char msg[5200];
    const int n = lobby_format(msg, sizeof msg,
                               "{\"op\":\"create\",\"name\":\"%s\",\"game_name\":\"%s\",\"game_version\":\"%s\","
                               "\"password\":\"%s\",\"max_slots\":%d,\"allow_spectators\":%s,\"host_bind\":\"%s\","
                               "\"display_name\":\"%s\"%s}",
                               e_name, e_game, e_version, e_pass, seats,
                               g_lobby_mod.allow_spectators_pref ? "true" : "false", e_bind, e_display, caps_json);
    /* Full text fields together with the largest caps can pass 5,119 characters; such a request is
       refused, not sent. */
    return send_built(msg, n, 5119);
}

static int bind_has_port(const char* bind) {
    const char* colon = bind ? strrchr(bind, ':') : NULL;
    return colon && colon[1] && endpoint_port_valid(bind);
}

/* Asks to enter a room, with the local mod offer attached. Too large an offer or message returns
   -1 with a code in join.error; a missing connection or id returns -1 and leaves that error as it
   was. */
int knet_lobby_join(const char* lobby_id, const char* password, const char* guest_bind) {
    if (!lobby_is_connected() || !lobby_id) return -1;
    char bind[64];
    if (bind_has_port(guest_bind)) {
        lobby_copy(bind, sizeof bind, guest_bind);
    } else {
        /* A bind without a usable port is replaced as a whole, address included, by all interfaces
           and a port found from 7778 on. If the search gives nothing positive, 7778 itself is
           used. */
        const int port = knet_udp_find_free_port(7778, 32);
        snprintf(bind, sizeof bind, "0.0.0.0:%d", port > 0 ? port : 7778);
    }
    lobby_copy(g_lobby.bind_text, sizeof g_lobby.bind_text, bind);
    g_lobby.join.error[0] = '\0';
    char offer[2100];
    /* The join stops here instead of entering without an offer. */
    if (lobby_mod_offer_json(offer, sizeof offer) < 0) {
        lobby_copy(g_lobby.join.error, sizeof g_lobby.join.error, "mod_offer_too_large");
        return -1;
    }
    char e_id[88], e_pass[264], e_bind[136], e_display[136], e_game[136], e_version[72];
    lobby_escape(e_id, sizeof e_id, lobby_id);
    lobby_escape(e_pass, sizeof e_pass, password);
    lobby_escape(e_bind, sizeof e_bind, bind);
    lobby_escape(e_display, sizeof e_display, g_lobby.display_name[0] ? g_lobby.display_name : "Guest");
    lobby_escape(e_game, sizeof e_game, g_lobby.game_name);
    lobby_escape(e_version, sizeof e_version, knet_lobby_game_version());
    char msg[6000];
    const int n = lobby_format(msg, sizeof msg,
                               "{\"op\":\"join\",\"lobby_id\":\"%s\",\"password\":\"%s\",\"guest_bind\":\"%s\","
                               "\"display_name\":\"%s\",\"game_name\":\"%s\",\"game_version\":\"%s\"%s}",
                               e_id, e_pass, e_bind, e_display, e_game, e_version, offer);
    if (n < 0 || n > 5887) {
        lobby_copy(g_lobby.join.error, sizeof g_lobby.join.error, "join_too_large");
        return -1;
    }
    return lobby_send_flush(msg) == 0 ? 0 : -1;
}

/* The server is told only while connected, but the local room state is cleared either way, so
   leaving also works after the connection is lost and the result is always 0. */
int knet_lobby_leave(void) {
    lobby_handoff_destroy(1);
    if (g_lobby_mod.host_relay) knet_host_relay_leave(g_lobby_mod.host_relay);
    if (lobby_is_connected()) lobby_send_flush("{\"op\":\"leave\"}");
    lobby_room_cleared();
    return 0;
}

/* Spectator seats start at the base the server gave, or at 64 when it is missing or below 1. */
int knet_lobby_spectator_slot_base(void) {
    return g_lobby.join.spectator_slot_base < 1 ? 64 : g_lobby.join.spectator_slot_base;
}

static int is_spectator_slot(int seat) {
    const int base = knet_lobby_spectator_slot_base();
    return seat >= base && seat < base + 4;
}

/* Player seats are 0 to 11, spectator seats the four from the base. With the default base, 11 and
   67 are valid while 12 and 68 are not. */
int knet_lobby_seat_valid(int seat) { return (seat >= 0 && seat <= 11) || is_spectator_slot(seat); }

/* The format may take one or two integers; printf ignores an argument the format does not use, so
   one-seat requests pass 0 for b. */
static int send_seat_op(const char* format, int a, int b) {
    char msg[96];
    /* msg is filled while the arguments are evaluated, before send_built reads it. */
    return send_built(msg, lobby_format(msg, sizeof msg, format, a, b), (int)sizeof msg);
}

int knet_lobby_kick(int seat) {
    if (!hosting() || !knet_lobby_seat_valid(seat)) return -1;
    return send_seat_op("{\"op\":\"kick\",\"slot\":%d}", seat, 0);
}

/* Only the host may move others, and a move onto the same seat is refused locally. Whether the
   target is taken is not checked here. */
int knet_lobby_move(int from_seat, int to_seat) {
    if (!hosting() || !knet_lobby_seat_valid(from_seat) || !knet_lobby_seat_valid(to_seat)) return -1;
    if (from_seat == to_seat) return -1;
    return send_seat_op("{\"op\":\"move\",\"from_slot\":%d,\"to_slot\":%d}", from_seat, to_seat);
}

int knet_lobby_seat_move_self(int to_seat) {
    if (!in_room_connected() || !knet_lobby_seat_valid(to_seat)) return -1;
    return send_seat_op("{\"op\":\"seat_move\",\"to_slot\":%d}", to_seat, 0);
}

/* One request at a time: swap_outgoing is 1 while an answer is awaited. It is set only after the
   send succeeds, so a failed request can be tried again. */
int knet_lobby_seat_swap_request(int target_seat) {
    if (!in_room_connected() || !knet_lobby_seat_valid(target_seat) || g_lobby.swap_outgoing == 1) return -1;
    if (send_seat_op("{\"op\":\"seat_swap_request\",\"target_slot\":%d}", target_seat, 0) != 0) return -1;
    g_lobby.swap_outgoing = 1;
    return 0;
}

/* Peeks at the waiting request without consuming it, so it can be called every frame;
   knet_lobby_seat_swap_respond is what takes it down. With none waiting the outputs are left
   alone. */
int knet_lobby_seat_swap_incoming(char* name, size_t name_size, int* from_seat) {
    if (!g_lobby.swap_incoming) return 0;
    lobby_copy(name, name_size, g_lobby.swap_asker_name);
    if (from_seat) *from_seat = g_lobby.swap_asker_from;
    return 1;
}

int knet_lobby_seat_swap_respond(int accept) {
    if (!g_lobby.swap_incoming) return -1;
    /* Cleared before the connection test, so a request is answered at most once and one left over
       from a lost room is dropped. */
    g_lobby.swap_incoming = 0;
    if (!in_room_connected()) return -1;
    char asker[88], msg[160];
    lobby_escape(asker, sizeof asker, g_lobby.swap_asker_id);
    const int n = lobby_format(msg, sizeof msg, "{\"op\":\"seat_swap_answer\",\"accept\":%s,\"asker_player_id\":\"%s\"}",
                               accept ? "true" : "false", asker);
    return send_built(msg, n, (int)sizeof msg);
}

int knet_lobby_seat_swap_outgoing(void) { return g_lobby.swap_outgoing; }
/* Discards a finished result only. A request still waiting, value 1, is kept, or a second one
   could be sent on top of it. */
void knet_lobby_seat_swap_clear(void) {
    if (g_lobby.swap_outgoing != 1) g_lobby.swap_outgoing = 0;
}

int knet_lobby_in_lobby(void) { return g_lobby.in_room; }
int knet_lobby_is_host(void) { return g_lobby.is_host; }
const char* knet_lobby_host_player_id(void) { return g_lobby.host_player_id; }
/* This and the caps getter return pointers into g_lobby, not copies, so what the caller sees
   changes with later messages. */
const KNetLobbyJoinInfo* knet_lobby_join_info(void) { return &g_lobby.join; }
const KNetLobbyMatchCaps* knet_lobby_match_caps(void) { return &g_lobby.caps; }

/* Host only. The local copy is replaced before sending, so the host's own start gates use the new
   plan at once, even if the send fails. */
int knet_lobby_set_match_caps(const KNetLobbyMatchCaps* caps) {
    if (!hosting() || !caps || !caps->valid) return -1;
    g_lobby.caps = *caps;
    char caps_json[4100], msg[4400];
    append_match_caps_json(caps_json, sizeof caps_json, caps, "set_match_caps");
    const int n = lobby_format(msg, sizeof msg, "{\"op\":\"set_match_caps\"%s}", caps_json);
    return send_built(msg, n, 4351);
}

int knet_lobby_allow_spectators(void) { return g_lobby.join.allow_spectators != 0; }
int knet_lobby_max_spectators(void) { return g_lobby.join.max_spectators; }
int knet_lobby_spectator_count(void) { return g_lobby.join.spectator_count; }
int knet_lobby_local_is_spectator(void) { return g_lobby.join.local_spectator != 0; }
int knet_lobby_spectator_slot(int index) {
    return index >= 0 && index <= 3 ? knet_lobby_spectator_slot_base() + index : -1;
}

/* Maps a spectator's seat to its relay slot by keeping the offset from the base. Seat 66 with base
   64 and relay base 12 gives 14. Players, a relay base of 0 or less, and an offset outside 0 to 3
   give -1. */
int knet_lobby_local_wire_slot(void) {
    const KNetLobbyJoinInfo* j = &g_lobby.join;
    if (!j->local_spectator || j->spectator_relay_base <= 0) return -1;
    const int offset = j->local_slot - knet_lobby_spectator_slot_base();
    return offset >= 0 && offset <= 3 ? j->spectator_relay_base + offset : -1;
}

int knet_lobby_member_count(void) { return g_lobby.member_count; }
int knet_lobby_member_get(int index, KNetLobbyMember* out) {
    if (!out || index < 0 || index >= g_lobby.member_count) return 0;
    *out = g_lobby.members[index];
    return 1;
}

/* The empty-id test matters: before a host is known both ids can be empty and would compare equal. */
int knet_lobby_member_is_host(const KNetLobbyMember* m) {
    return m && m->player_id[0] && strcmp(m->player_id, g_lobby.host_player_id) == 0;
}

/* Gives -1 unless the hub operations, their rtt function and a hub all exist, so callers can treat
   a negative value as no measurement. */
static int hub_rtt(int seat) {
    const KNetLobbyIceHubOps* ops = g_lobby_mod.hub_ops;
    if (!ops || !ops->rtt_ms || !g_lobby_mod.ice_hub) return -1;
    return ops->rtt_ms(g_lobby_mod.ice_hub, seat);
}

int knet_lobby_host_ice_rtt_ms(int seat) { return hub_rtt(seat); }

/* Sources are tried in order: -1 for an unknown seat or the local player's own, then a hub
   measurement, then the table in g_lobby. Changing the order would let a table entry hide a live
   hub reading. */
int knet_lobby_member_latency_ms(int seat) {
    const int index = rtt_index_for_slot(seat);
    if (index < 0) return -1;
    if (g_lobby.player_id[0] && g_lobby.member_count > 0 && seat == member_slot_for_player(g_lobby.player_id)) return -1;
    const int hub = hub_rtt(seat);
    if (hub >= 0) return hub;
    /* For the host's seat the value comes from the local player's own table entry, not from the
       host's. */
    if (g_lobby.host_player_id[0] && g_lobby.member_count > 0 && seat == member_slot_for_player(g_lobby.host_player_id)) {
        const int own = rtt_index_for_slot(member_slot_for_player(g_lobby.player_id));
        return own < 0 ? -1 : g_lobby.rtt[own];
    }
    return g_lobby.rtt[index];
}

int knet_lobby_send_chat(const char* text) {
    if (!in_room_connected() || !text || !*text) return -1;
    char body[520], msg[560];
    lobby_escape(body, sizeof body, text);
    return send_built(msg, lobby_format(msg, sizeof msg, "{\"op\":\"chat\",\"text\":\"%s\"}", body), (int)sizeof msg);
}

int knet_lobby_need_mods_count(void) { return g_lobby.need_mods_count; }
const KNetLobbyModPkg* knet_lobby_need_mods_get(int index) {
    return index >= 0 && index < g_lobby.need_mods_count ? &g_lobby.need_mods[index] : NULL;
}
int knet_lobby_need_mods_can_transfer(void) { return g_lobby.need_mods_can_transfer; }

/* Sends to one member; a null id becomes the empty string, the same form knet_lobby_send_signal
   uses. */
int knet_lobby_send_signal_to(const char* to_player_id, int type, int flag, const char* text) {
    if (!in_room_connected()) return -1;
    return lobby_send_signal_now(to_player_id ? to_player_id : "", type, flag, text ? text : "");
}

int knet_lobby_send_signal(int type, int flag, const char* text) { return knet_lobby_send_signal_to("", type, flag, text); }

/* Takes the oldest signal from a ring buffer. Returns 0 with the outputs untouched when it is
   empty; type and flag may be null. */
int knet_lobby_poll_signal(int* type, int* flag, char* text, size_t text_size) {
    if (g_lobby.sig_count == 0) return 0;
    const LobbySignal* s = &g_lobby.signals[g_lobby.sig_head];
    if (type) *type = s->type;
    if (flag) *flag = s->flag;
    lobby_copy(text, text_size, s->text);
    /* The head wraps to 0 after the last element, and the count drops with it; the two must change
       together. */
    g_lobby.sig_head = (g_lobby.sig_head + 1) % KNET_LOBBY_SIGNALS_MAX;
    g_lobby.sig_count--;
    return 1;
}

/* Copies the join info once a launch is pending and its endpoints are known. It does not clear the
   flag, so it succeeds on each call until knet_lobby_clear_launch_pending. */
int knet_lobby_try_fill_launch(KNetLobbyJoinInfo* out) {
    const KNetLobbyJoinInfo* j = &g_lobby.join;
    if (!out || !g_lobby.launch_pending || !j->bind_endpoint[0]) return 0;
    /* Slot 0 needs only its own bind endpoint. Any other slot also needs a peer endpoint or an ICE
       relay to connect through, so 0 here means try again later. */
    if (j->local_slot != 0 && !j->peer_endpoint[0] && !j->ice_relay) return 0;
    *out = *j;
    return 1;
}

/* Needs a connection but not a room, so a report can still be sent after the room is gone. Digests
   are padded to eight hex digits: 0x1a2b goes out as 00001a2b. */
int knet_lobby_report_desync(const KNetLobbyDesyncReport* r) {
    if (!r || !lobby_is_connected()) return -1;
    char lobby[88], version[68], partition[96], fp[80], exempt[512], msg[1100];
    lobby_escape(lobby, sizeof lobby, g_lobby.join.lobby_id);
    lobby_escape(version, sizeof version, knet_lobby_game_version());
    lobby_escape(partition, sizeof partition, r->partition ? r->partition : "?");
    lobby_escape(fp, sizeof fp, g_lobby_mod.disc_fp);
    lobby_escape(exempt, sizeof exempt, r->mod_exempt ? r->mod_exempt : "");
    const int n = lobby_format(msg, sizeof msg,
                               "{\"op\":\"desync_report\",\"v\":1,\"lobby_id\":\"%s\",\"game_version\":\"%s\",\"tick\":%u,"
                               "\"partition\":\"%s\",\"mine\":\"%08x\",\"theirs\":\"%08x\",\"role\":\"%s\","
                               "\"disc_fp\":\"%s\",\"mod_exempt\":\"%s\"}",
                               lobby, version, (unsigned)r->tick, partition, (unsigned)r->local_digest,
                               (unsigned)r->peer_digest, r->host ? "host" : "guest", fp, exempt);
    return send_built(msg, n, 1023);
}
