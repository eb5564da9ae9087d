/* The room's members and seats, the endpoints a match binds and sends to,
 * the chat rings, and what leaving a room clears. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "net/lobby/lobby_internal.h"

/* Writes rows into g_lobby.members from first onward and returns the next free index, so a second
   call can append where this one stopped. A missing key, a value that isn't an array or a full
   table returns first unchanged. */
int parse_seat_array(const KNetJsonValue* msg, const char* key, int spectator, int first) {
    const KNetJsonValue* array = knet_json_get(msg, key);
    if (knet_json_type(array) != KNET_JSON_ARRAY || first > KNET_LOBBY_MEMBERS_MAX - 1) return first;
    int index = first;
    const size_t n = knet_json_array_size(array);
    for (size_t i = 0; i < n && index < KNET_LOBBY_MEMBERS_MAX; i++) {
        const KNetJsonValue* row = knet_json_array_at(array, i);
        /* A row that isn't an object uses up no index. With first 0, an object, a null and another
           object become members 0 and 1. */
        if (knet_json_type(row) != KNET_JSON_OBJECT) continue;
        KNetLobbyMember* m = &g_lobby.members[index];
        memset(m, 0, sizeof *m);
        m->seat = lobby_get_int(row, "slot", index);
        lobby_get_str(row, "player_id", m->player_id, sizeof m->player_id);
        lobby_get_str(row, "path", m->path, sizeof m->path);
        m->path_fresh = lobby_get_bool(row, "path_fresh", 0);
        /* The mod count lives outside the member record, so the memset above doesn't reach it.
           Without this reset, a row with no usable offer would inherit the mods of whoever held
           this index before. */
        g_lobby.member_mod_count[index] = 0;
        /* An oversized row loses just its mod set: the count stays 0 while name, readiness and
           country are still read below. The offer inside has a smaller bound of its own. */
        if (lobby_json_object_size(row, 4607) > 4607) {
            lobby_log("knet_lobby: slot %d row did not fit; treating its mod set as unknown\n", index);
        } else {
            const KNetJsonValue* offer = knet_json_get(row, "mod_offer");
            if (knet_json_type(offer) == KNET_JSON_OBJECT && lobby_json_object_size(offer, 4159) <= 4159)
                g_lobby.member_mod_count[index] =
                    lobby_read_pkgs(knet_json_get(offer, "pkgs"), g_lobby.member_mods[index], KNET_LOBBY_MOD_PLAN_MAX);
        }
        lobby_get_str(row, "display_name", m->display_name, sizeof m->display_name);
        m->ready = lobby_get_bool(row, "ready", 0);
        lobby_get_str(row, "country", m->country, sizeof m->country);
        m->spectator = spectator;
        /* The test for an empty local id matters: without it, a row lacking player_id would
           compare equal and be taken for the local player. */
        if (g_lobby.player_id[0] && strcmp(m->player_id, g_lobby.player_id) == 0) {
            g_lobby.local_ready = m->ready;
            g_lobby.join.local_slot = m->seat;
            g_lobby.join.local_spectator = spectator;
        }
        index++;
    }
    return index;
}

/* Rebuilds the member table from one message, players first and spectators behind them. Two player
   rows and one spectator row give next = 2, then a member_count of 3. */
int parse_slots_array(const KNetJsonValue* msg) {
    KNetLobbyJoinInfo* j = &g_lobby.join;
    g_lobby.member_count = 0;
    /* These flags are set again only if a row carries the local player's id, so they must be
       cleared before the rows are read. */
    g_lobby.local_ready = 0;
    j->local_spectator = 0;
    /* The current value serves as the default in these reads, so a field absent from the message
       keeps what an earlier one set. */
    j->allow_spectators = lobby_get_bool(msg, "allow_spectators", j->allow_spectators);
    j->max_spectators = lobby_get_int(msg, "max_spectators", j->max_spectators);
    j->spectator_count = lobby_get_int(msg, "spectator_count", j->spectator_count);
    j->spectator_relay_base = lobby_get_int(msg, "spectator_relay_base", j->spectator_relay_base);
    j->spectator_slot_base = lobby_get_int(msg, "spectator_slot_base", j->spectator_slot_base);
    if (j->spectator_slot_base < 1) j->spectator_slot_base = 64;
    const int next = parse_seat_array(msg, "slots", 0, 0);
    g_lobby.member_count = parse_seat_array(msg, "spectators", 1, next);
    return g_lobby.member_count;
}

/* Checks just the text after the last colon: digits alone, value 1 to 65535. The host part is not
   looked at. A port of "7777" passes; "", "0", "70000" and "77a" fail, as does a null endpoint. */
int endpoint_port_valid(const char* endpoint) {
    const char* colon = endpoint ? strrchr(endpoint, ':') : NULL;
    if (!colon || !colon[1]) return 0;
    long port = 0;
    for (const char* p = colon + 1; *p; p++) {
        if (*p < '0' || *p > '9') return 0;
        port = port * 10 + (*p - '0');
        /* Testing inside the loop stops a long run of digits before port can overflow. */
        if (port > 65535) return 0;
    }
    return port >= 1;
}

/* Host and guest sharing one valid endpoint means both are pointed at a relay, unless that
   endpoint is the one this side bound itself. */
static int relay_by_equal_endpoints(void) {
    const KNetLobbyJoinInfo* j = &g_lobby.join;
    if (!endpoint_port_valid(j->host_endpoint) || !endpoint_port_valid(j->guest_endpoint)) return 0;
    if (strcmp(j->host_endpoint, j->guest_endpoint) != 0) return 0;
    return !g_lobby.bind_text[0] || strcmp(g_lobby.bind_text, j->host_endpoint) != 0;
}

/* named_ice wins even over a forced relay. The caps flag counts only while caps.valid is set. */
int using_server_input_relay(void) {
    if (g_lobby.named_ice) return 0;
    if (g_lobby.caps.valid && g_lobby.caps.force_input_relay) return 1;
    return relay_by_equal_endpoints();
}

/* Works out the local bind and the peer address from the join data, trying relay first, then ICE
   relay, then the direct host or guest case. Both fields are emptied first, so an empty
   peer_endpoint afterwards means no peer address was chosen. */
void fill_peer_bind_from_join(void) {
    KNetLobbyJoinInfo* j = &g_lobby.join;
    j->bind_endpoint[0] = '\0';
    j->peer_endpoint[0] = '\0';
    int relay = 0;
    /* host_transport rules out the server relay here, a condition using_server_input_relay doesn't
       have. */
    if (!j->host_transport && !g_lobby.named_ice)
        relay = (g_lobby.caps.valid && g_lobby.caps.force_input_relay) || relay_by_equal_endpoints();
    if (relay) {
        lobby_copy(j->bind_endpoint, sizeof j->bind_endpoint, "0.0.0.0:0");
        if (!j->ice_relay) lobby_copy(j->peer_endpoint, sizeof j->peer_endpoint, j->host_endpoint);
        return;
    }
    if (j->ice_relay) {
        lobby_copy(j->bind_endpoint, sizeof j->bind_endpoint, "0.0.0.0:0");
        return;
    }
    if (g_lobby.is_host) {
        const char* colon = strrchr(g_lobby.bind_text, ':');
        /* A bind_text with no colon, or with nothing after it, is used whole as the port. Both
           "name:7777" and "7777" yield port 7777. */
        const char* port = colon && colon[1] ? colon + 1 : g_lobby.bind_text;
        snprintf(j->bind_endpoint, sizeof j->bind_endpoint, "0.0.0.0:%.50s", port);
        /* The host's peer stays empty until the guest endpoint carries a usable port. */
        if (!j->host_transport && endpoint_port_valid(j->guest_endpoint))
            lobby_copy(j->peer_endpoint, sizeof j->peer_endpoint, j->guest_endpoint);
    } else {
        lobby_copy(j->bind_endpoint, sizeof j->bind_endpoint, g_lobby.bind_text);
        lobby_copy(j->peer_endpoint, sizeof j->peer_endpoint, j->host_endpoint);
    }
}

/* Returns the index in members, or -1. Empty ids are refused because a row without player_id is
   stored with an empty one. */
int member_index_for_player(const char* player_id) {
    if (!player_id || !*player_id) return -1;
    for (int i = 0; i < g_lobby.member_count; i++)
        if (strcmp(g_lobby.members[i].player_id, player_id) == 0) return i;
    return -1;
}

/* Gives the seat from the row, which can differ from the member's index in the table. */
int member_slot_for_player(const char* player_id) {
    const int i = member_index_for_player(player_id);
    return i < 0 ? -1 : g_lobby.members[i].seat;
}

int member_is_spectator(const char* player_id) {
    const int i = member_index_for_player(player_id);
    return i >= 0 && g_lobby.members[i].spectator;
}

/* Packs seats into indexes 0 to 11: player seats 0 to 7 keep their number and four spectator seats
   follow. With base 64, seat 66 gives 8 + 66 - 64 = 10, and seat 68 gives -1. */
int rtt_index_for_slot(int seat) {
    if (seat >= 0 && seat <= 7) return seat;
    const int base = g_lobby.join.spectator_slot_base < 1 ? 64 : g_lobby.join.spectator_slot_base;
    if (seat >= base && seat < base + 4) return 8 + seat - base;
    return -1;
}

/* Compares whole comma-separated entries by length and text, so "ab" doesn't match "abc". The name
   needs no terminator, which lets the caller pass a slice of a longer list. */
static int name_in_list(const char* list, const char* name, size_t len) {
    for (const char* p = list; *p;) {
        const char* comma = strchr(p, ',');
        const size_t n = comma ? (size_t)(comma - p) : strlen(p);
        if (n == len && strncmp(p, name, len) == 0) return 1;
        if (!comma) break;
        p = comma + 1;
    }
    return 0;
}

/* Counts planned files that the member's offer lists as missing, and writes them to out if given.
   For plan "m" with files "a,b,c" and missing "c,a", the count is 2 and out reads "m/a;m/c". The
   count doesn't depend on the room left in out. */
int member_files_missing_count(int index, char* out, size_t out_size) {
    if (out && out_size) out[0] = '\0';
    if (index < 0 || index > 11 || g_lobby.caps.mod_plan_count == 0) return 0;
    int count = 0;
    for (int i = 0; i < g_lobby.caps.mod_plan_count; i++) {
        const KNetLobbyModPkg* plan = &g_lobby.caps.mod_plan[i];
        const KNetLobbyModPkg* offer = NULL;
        /* The loop runs on after a match, so the last offer with this id is used. */
        for (int k = 0; k < g_lobby.member_mod_count[index]; k++)
            if (strcmp(g_lobby.member_mods[index][k].id, plan->id) == 0) offer = &g_lobby.member_mods[index][k];
        if (!offer || !offer->missing_files[0] || !plan->files[0]) continue;
        for (const char* p = plan->files; *p;) {
            const char* comma = strchr(p, ',');
            const size_t n = comma ? (size_t)(comma - p) : strlen(p);
            if (n && name_in_list(offer->missing_files, p, n)) {
                count++;
                if (out && out_size) {
                    const size_t used = strlen(out);
                    char entry[300];
                    const int w = lobby_format(entry, sizeof entry, "%s%s/%.*s", used ? ";" : "", plan->id, (int)n, p);
                    if (w > 0) lobby_copy(out + used, out_size - used, entry);
                }
            }
            if (!comma) break;
            p = comma + 1;
        }
    }
    return count;
}

/* Appends while there is room; once full, overwrites the oldest line at head and moves head on. In
   a full ring of 4 with head 1, the new line lands in slot 1 and head becomes 2. */
void lobby_chat_append(LobbyChatRing* ring, const KNetLobbyChatLine* line) {
    int slot;
    if (ring->count < KNET_LOBBY_CHAT_MAX) {
        slot = (ring->head + ring->count) % KNET_LOBBY_CHAT_MAX;
        ring->count++;
    } else {
        slot = ring->head;
        ring->head = (ring->head + 1) % KNET_LOBBY_CHAT_MAX;
    }
    ring->lines[slot] = *line;
    /* The number is set after the copy, replacing whatever the caller's line held. It keeps rising
       when old lines drop out, so new lines can be told apart even while count stays at its
       maximum. */
    ring->lines[slot].seq = ++ring->seq;
}

/* Out of the room: everything of the room goes, the caps' delay back to 6. */
void lobby_room_cleared(void) {
    /* This also zeroes the ring's seq, so the next room's first line is number 1. */
    memset(&g_lobby.room_chat, 0, sizeof g_lobby.room_chat);
    lobby_handoff_destroy(0);
    g_lobby.swap_incoming = 0;
    g_lobby.swap_outgoing = 0;
    g_lobby.swap_asker_id[0] = g_lobby.swap_asker_name[0] = '\0';
    g_lobby.in_room = g_lobby.is_host = 0;
    g_lobby.host_player_id[0] = '\0';
    g_lobby.member_count = 0;
    memset(g_lobby.member_mod_count, 0, sizeof g_lobby.member_mod_count);
    g_lobby.local_ready = g_lobby.all_ready = g_lobby.launch_pending = 0;
    g_lobby.room_gone_while_launching = 0;
    g_lobby.named_ice = 0;
    memset(&g_lobby.join, 0, sizeof g_lobby.join);
    /* The memset leaves the base at 0, so the default has to be written after it. The caps delay
       below depends on the same order. */
    g_lobby.join.spectator_slot_base = 64;
    memset(&g_lobby.caps, 0, sizeof g_lobby.caps);
    g_lobby.caps.input_delay = 6;
    lobby_reset_rtt();
    g_lobby.next_host_ping_ms = 0;
}
