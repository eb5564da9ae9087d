/* The server's messages: each read whole by the strict JSON parser, its op
 * looked up at the top level, and handed to its handler. A text that is
 * not one JSON object within 4,092 bytes is ignored like an unknown op. */
#include <stdio.h>
#include <string.h>

#include "net/chat_filter/knet_chat_filter.h"
#include "net/lobby/lobby_internal.h"

/* Turns each text from the server into changes of g_lobby, which the rest of the lobby code reads.
   Once welcome has given the player id, the client answers with its hello, a list request and a
   request for TURN credentials. Room messages then run from created or joined, through
   lobby_update, to launch or one of the messages that end the room. Handlers run inside
   knet_lobby_handle_message and read a parsed document that is freed when they return, so they
   copy out what they keep. */
#define LOBBY_MAX_INCOMING 4092

static void on_welcome(const KNetJsonValue* m) {
    /* Cleared first, so a welcome without an id cannot leave an older one in place. */
    g_lobby.player_id[0] = '\0';
    lobby_get_str(m, "player_id", g_lobby.player_id, sizeof g_lobby.player_id);
    /* The hello goes before the list and credentials requests, so the server knows the player and
       the game by the time it reads them. */
    queue_hello();
    lobby_log("knet_lobby: hello as \"%s\" for game \"%s\"\n", g_lobby.display_name,
              g_lobby.game_name[0] ? g_lobby.game_name : "(none)");
    queue_list_request();
    if (lobby_is_connected()) {
        lobby_send_flush("{\"op\":\"get_turn_credentials\"}");
        /* Marks a request as open until on_turn_credentials clears it, whether the answer is good
           or bad. */
        g_lobby.turn_requested = 1;
    }
}

static void on_turn_credentials(const KNetJsonValue* m) {
    KNetLobbyTurnCredentials* t = &g_lobby.turn;
    /* The old credentials go before the answer is judged, so after a refusal none are left to use
       and turn_fetched_at is 0. */
    memset(t, 0, sizeof *t);
    g_lobby.turn_fetched_at = 0;
    g_lobby.turn_requested = 0;
    if (!lobby_get_bool(m, "ok", 0)) {
        char error[64] = "";
        lobby_get_str(m, "error", error, sizeof error);
        lobby_log("knet_lobby: turn_credentials failed (%s) — ICE will be STUN-only unless the engine's TURN override "
                  "is set\n",
                  error[0] ? error : "unknown");
        return;
    }
    lobby_get_str(m, "stun_host", t->stun_host, sizeof t->stun_host);
    lobby_get_str(m, "turn_host", t->turn_host, sizeof t->turn_host);
    lobby_get_str(m, "username", t->username, sizeof t->username);
    lobby_get_str(m, "password", t->password, sizeof t->password);
    /* 3478 is the standard port for both STUN and TURN. The lifetime falls back to 86400 seconds,
       one day. */
    t->stun_port = lobby_get_int(m, "stun_port", 3478);
    t->turn_port = lobby_get_int(m, "turn_port", 3478);
    t->ttl_secs = lobby_get_int(m, "ttl_secs", 86400);
    /* TURN needs the host, the user name and the password together; lacking one, valid stays 0.
       The STUN fields read above are kept either way. */
    if (t->turn_host[0] && t->username[0] && t->password[0]) {
        t->valid = 1;
        /* Wall time, because ttl_secs is counted in seconds from when the credentials were
           fetched. */
        g_lobby.turn_fetched_at = lobby_wall_secs();
        lobby_log("knet_lobby: turn_credentials ok stun=%s:%d turn=%s:%d user=%s ttl=%us\n",
                  t->stun_host[0] ? t->stun_host : "(none)", t->stun_port, t->turn_host, t->turn_port, t->username,
                  (unsigned)t->ttl_secs);
    } else {
        lobby_log("knet_lobby: turn_credentials ok but incomplete fields\n");
    }
}

/* Each list replaces the one before: both counts restart at 0 and entries are written from the
   front. Entries that are filtered out take no place, so the limits apply to what is kept, not to
   what the server sent. */
static void on_lobby_list(const KNetJsonValue* m) {
    g_lobby.online_count = 0;
    const KNetJsonValue* players = knet_json_get(m, "players");
    for (size_t i = 0; i < knet_json_array_size(players) && g_lobby.online_count < KNET_LOBBY_ONLINE_MAX; i++) {
        const KNetJsonValue* o = knet_json_array_at(players, i);
        if (knet_json_type(o) != KNET_JSON_OBJECT) continue;
        KNetLobbyOnlinePlayer p;
        memset(&p, 0, sizeof p);
        lobby_get_str(o, "display_name", p.display_name, sizeof p.display_name);
        lobby_get_str(o, "country", p.country, sizeof p.country);
        lobby_get_str(o, "lobby_id", p.lobby_id, sizeof p.lobby_id);
        lobby_get_str(o, "lobby_name", p.lobby_name, sizeof p.lobby_name);
        p.hosting = lobby_get_bool(o, "hosting", 0);
        lobby_get_str(o, "tag", p.tag, sizeof p.tag);
        lobby_get_str(o, "account", p.account, sizeof p.account);
        lobby_get_str(o, "game_name", p.game_name, sizeof p.game_name);
        if (!p.display_name[0]) continue;
        /* A player whose game is not given is kept, unlike a lobby below. With our game "abc", a
           player with no game_name is listed and a lobby with none is skipped. When our own game
           name is empty, neither list is filtered by game. */
        if (g_lobby.game_name[0] && p.game_name[0] && strcmp(p.game_name, g_lobby.game_name) != 0) continue;
        g_lobby.online[g_lobby.online_count++] = p;
    }
    g_lobby.row_count = 0;
    const int all_versions = lobby_all_versions();
    /* An unset version counts as "dev" on both sides, so a build without a version sees lobbies
       that name none. */
    const char* mine = g_lobby.game_version[0] ? g_lobby.game_version : "dev";
    const KNetJsonValue* lobbies = knet_json_get(m, "lobbies");
    for (size_t i = 0; i < knet_json_array_size(lobbies) && g_lobby.row_count < KNET_LOBBY_ROWS_MAX; i++) {
        const KNetJsonValue* o = knet_json_array_at(lobbies, i);
        if (knet_json_type(o) != KNET_JSON_OBJECT) continue;
        KNetLobbyRow r;
        memset(&r, 0, sizeof r);
        lobby_get_str(o, "lobby_id", r.lobby_id, sizeof r.lobby_id);
        lobby_get_str(o, "name", r.name, sizeof r.name);
        lobby_get_str(o, "game_name", r.game_name, sizeof r.game_name);
        lobby_get_str(o, "game_version", r.game_version, sizeof r.game_version);
        if (!r.game_version[0]) lobby_copy(r.game_version, sizeof r.game_version, "dev");
        if (g_lobby.game_name[0] && strcmp(r.game_name, g_lobby.game_name) != 0) continue;
        /* Versions have to match exactly unless lobby_all_versions allows the others: for a "1.2"
           build, "1.2.0" is a different version. */
        if (!all_versions && strcmp(r.game_version, mine) != 0) continue;
        r.player_count = lobby_get_int(o, "player_count", 0);
        r.max_slots = lobby_get_int(o, "max_slots", 2);
        r.has_password = lobby_get_bool(o, "has_password", 0);
        lobby_get_str(o, "host_country", r.host_country, sizeof r.host_country);
        r.allow_spectators = lobby_get_bool(o, "allow_spectators", 0);
        r.max_spectators = lobby_get_int(o, "max_spectators", 0);
        r.spectator_count = lobby_get_int(o, "spectator_count", 0);
        /* row_host_rtt runs parallel to rows and shares its index, so it is written before
           row_count moves on. -1 means the server gave no figure. */
        g_lobby.row_host_rtt[g_lobby.row_count] = lobby_get_int(o, "host_rtt_ms", -1);
        g_lobby.rows[g_lobby.row_count++] = r;
    }
    /* Comes last, when rows and row_count describe the new list in full. */
    lobby_list_probe_on_list();
}

/* Without manual ready, entering a room announces the player as ready at once. With it, "not
   ready" is sent and the player's choice is awaited; a wish left from an earlier room is dropped
   first. */
static void announce_ready_on_entry(void) {
    g_lobby_mod.want_ready = 0;
    send_set_ready(g_lobby_mod.manual_ready ? 0 : 1);
}

/* What "created" and "joined" share. */
static void enter_room(const KNetJsonValue* m, const char* text, int host) {
    KNetLobbyJoinInfo* j = &g_lobby.join;
    /* Room chat starts empty in each room, while server_chat goes on across rooms. */
    memset(&g_lobby.room_chat, 0, sizeof g_lobby.room_chat);
    lobby_handoff_destroy(0);
    lobby_reset_rtt();
    g_lobby.in_room = 1;
    g_lobby.is_host = host;
    j->valid = 1;
    g_lobby.all_ready = g_lobby.launch_pending = 0;
    /* A due time of 0 has already passed, so a guest pings at its next pump. */
    g_lobby.next_host_ping_ms = 0;
    lobby_get_str(m, "lobby_id", j->lobby_id, sizeof j->lobby_id);
    j->session_id = lobby_get_int(m, "session_id", 1);
    /* If the server leaves them out, a host gets slot 0 in a room of one and a guest gets slot 1
       in a room of two. */
    j->local_slot = lobby_get_int(m, "local_slot", host ? 0 : 1);
    lobby_get_str(m, "host_endpoint", j->host_endpoint, sizeof j->host_endpoint);
    lobby_get_str(m, "guest_endpoint", j->guest_endpoint, sizeof j->guest_endpoint);
    lobby_get_str(m, "host_player_id", g_lobby.host_player_id, sizeof g_lobby.host_player_id);
    /* The creator of a room is its host, so its own id fills in for a missing one. */
    if (host && !g_lobby.host_player_id[0])
        lobby_copy(g_lobby.host_player_id, sizeof g_lobby.host_player_id, g_lobby.player_id);
    j->player_count = lobby_get_int(m, "player_count", host ? 1 : 2);
    j->max_slots = lobby_get_int(m, "max_slots", 2);
    j->error[0] = '\0';
    j->host_spectates = 0;
    /* Takes the raw text beside the parsed message because the caps codec's hook reads the whole
       text. This is why text is passed down from dispatch. */
    ingest_match_caps_from_json(m, text);
    fill_peer_bind_from_join();
    parse_slots_array(m);
    /* A created message may carry no slots. The host then puts itself in as the single member, so
       the room does not look empty before the first lobby_update. */
    if (host && g_lobby.member_count == 0) {
        KNetLobbyMember* me = &g_lobby.members[0];
        memset(me, 0, sizeof *me);
        lobby_copy(me->player_id, sizeof me->player_id, g_lobby.player_id);
        lobby_copy(me->display_name, sizeof me->display_name, g_lobby.display_name);
        g_lobby.member_count = 1;
        g_lobby.local_ready = 0;
    }
    /* Sent at the end, once the join data, caps and members of the new room are in place. */
    announce_ready_on_entry();
}

/* Refreshes the room while in it. Counts and the session id fall back to their present values, so
   a message that omits them changes nothing there; all_ready falls back to 0 and has to be stated
   each time. */
static void on_lobby_update(const KNetJsonValue* m, const char* text) {
    KNetLobbyJoinInfo* j = &g_lobby.join;
    lobby_get_str(m, "host_endpoint", j->host_endpoint, sizeof j->host_endpoint);
    lobby_get_str(m, "guest_endpoint", j->guest_endpoint, sizeof j->guest_endpoint);
    lobby_get_str(m, "host_player_id", g_lobby.host_player_id, sizeof g_lobby.host_player_id);
    j->player_count = lobby_get_int(m, "player_count", j->player_count);
    j->max_slots = lobby_get_int(m, "max_slots", j->max_slots);
    j->session_id = lobby_get_int(m, "session_id", j->session_id);
    g_lobby.all_ready = lobby_get_bool(m, "all_ready", 0);
    ingest_match_caps_from_json(m, text);
    fill_peer_bind_from_join();
    parse_slots_array(m);
    /* Finds this player's own seat, skipping spectator rows. An empty path there means the server
       holds no path for the player, and the relay is told so. The check for an empty player_id
       keeps it from matching a row without an id. */
    for (int i = 0; i < g_lobby.member_count; i++) {
        const KNetLobbyMember* me = &g_lobby.members[i];
        if (me->spectator || !g_lobby.player_id[0] || strcmp(me->player_id, g_lobby.player_id) != 0) continue;
        if (!me->path[0] && g_lobby_mod.host_relay) knet_host_relay_path_cleared(g_lobby_mod.host_relay);
        break;
    }
    /* Announces ready again when an update leaves this player not ready. With manual_ready 1 and
       want_ready 0 nothing is sent; with want_ready 1 it is. Spectators and a blocked launch hold
       it back in either mode. */
    if (g_lobby.in_room && !g_lobby.local_ready && !j->local_spectator && !g_lobby_mod.launch_blocked &&
        (!g_lobby_mod.manual_ready || g_lobby_mod.want_ready))
        send_set_ready(1);
}

static void read_chat_line(const KNetJsonValue* m, KNetLobbyChatLine* line) {
    /* Zeroed first, so a field the message lacks reads as empty and nothing from the stack reaches
       the chat log. */
    memset(line, 0, sizeof *line);
    lobby_get_str(m, "text", line->text, sizeof line->text);
    lobby_get_str(m, "from_player_id", line->from_player_id, sizeof line->from_player_id);
    lobby_get_str(m, "from_account", line->from_account, sizeof line->from_account);
    lobby_get_str(m, "from", line->from_name, sizeof line->from_name);
    lobby_get_str(m, "mid", line->mid, sizeof line->mid);
}

static void on_chat(const KNetJsonValue* m, int room) {
    KNetLobbyChatLine line;
    read_chat_line(m, &line);
    if (!line.text[0]) return;
    /* Just room chat can carry system lines; the same flag on a server_chat message is ignored,
       and the text is filtered as a player's. */
    const int system = room && lobby_get_bool(m, "system", 0);
    if (system) {
        line.system = 1;
        /* System lines skip the chat filter, have no message id and do not count as the player's
           own. */
        line.mid[0] = '\0';
    } else {
        knet_chat_filter_apply(line.text, sizeof line.text);
        /* The test for an empty player_id matters before the welcome: two empty ids would compare
           equal and mark a stranger's line as our own. */
        line.is_self = g_lobby.player_id[0] && strcmp(g_lobby.player_id, line.from_player_id) == 0;
    }
    lobby_chat_append(room ? &g_lobby.room_chat : &g_lobby.server_chat, &line);
}

/* A refusal to join, so the player ends up outside any room. The missing mods, the lobby and the
   host are kept, and join.error is set to "need_mods" for readers of the join state to tell this
   from other refusals. */
static void on_need_mods(const KNetJsonValue* m) {
    /* Holds at most KNET_LOBBY_MOD_PLAN_MAX packages, and the count it returns bounds the loop
       below. */
    g_lobby.need_mods_count = lobby_read_pkgs(knet_json_get(m, "mods"), g_lobby.need_mods, KNET_LOBBY_MOD_PLAN_MAX);
    g_lobby.need_mods_can_transfer = lobby_get_bool(m, "can_transfer", 0);
    lobby_get_str(m, "lobby_id", g_lobby.need_mods_lobby_id, sizeof g_lobby.need_mods_lobby_id);
    lobby_get_str(m, "host_player_id", g_lobby.need_mods_host_id, sizeof g_lobby.need_mods_host_id);
    lobby_copy(g_lobby.join.error, sizeof g_lobby.join.error, "need_mods");
    g_lobby.join.valid = 0;
    g_lobby.in_room = 0;
    lobby_log("knet_lobby: refused - this lobby needs %d mod(s) this build does not have (server can_transfer=%d)\n",
              g_lobby.need_mods_count, g_lobby.need_mods_can_transfer);
    for (int i = 0; i < g_lobby.need_mods_count; i++) {
        const KNetLobbyModPkg* p = &g_lobby.need_mods[i];
        lobby_log("knet_lobby:   missing %s@%s%s%s\n", p->id, p->ver, p->name[0] ? " - " : "", p->name);
    }
    if (g_lobby.need_mods_count == 0)
        lobby_log("knet_lobby:   the server named none, which means it read a plan it could not parse -- check the "
                  "host's build\n");
}

static void on_error(const KNetJsonValue* m) {
    char detail[32] = "";
    lobby_get_str(m, "detail", detail, sizeof detail);
    /* An error about probe_signal means the server does not take probes. It is handled before
       join.error is touched, so a background probe does not show up as a failed join. */
    if (strcmp(detail, "probe_signal") == 0) {
        lobby_list_probes_unsupported();
        return;
    }
    /* Cleared first, so an error without a code does not repeat the previous one. */
    g_lobby.join.error[0] = '\0';
    lobby_get_str(m, "code", g_lobby.join.error, sizeof g_lobby.join.error);
    /* Automatch may claim the error, with the server's retry delay or 0 if none is given. The join
       state is then left as it is. */
    if (lobby_automatch_on_error(g_lobby.join.error, lobby_get_int(m, "retry_secs", 0))) return;
    /* Inside a room an error refuses a single request and the membership stands; outside, it means
       the join did not succeed. */
    if (!g_lobby.in_room) g_lobby.join.valid = 0;
}

/* Picks one handler by exact op name. Automatch is asked after the room and chat ops but before
   "error" and the ops that end a room, so a message it claims goes no further. An op nobody knows
   falls through without effect. */
static void dispatch(const KNetJsonValue* m, const char* text) {
    char op[32] = "";
    lobby_get_str(m, "op", op, sizeof op);
    if (strcmp(op, "welcome") == 0) on_welcome(m);
    else if (strcmp(op, "turn_credentials") == 0) on_turn_credentials(m);
    else if (strcmp(op, "lobby_list") == 0) on_lobby_list(m);
    else if (strcmp(op, "created") == 0) enter_room(m, text, 1);
    else if (strcmp(op, "joined") == 0) {
        /* Automatch hears of the room before the room state is filled in. A created message does
           not tell it. */
        lobby_automatch_on_room_entered();
        enter_room(m, text, 0);
    }
    else if (strcmp(op, "lobby_update") == 0) on_lobby_update(m, text);
    else if (strcmp(op, "launch") == 0) lobby_on_launch(m, text);
    else if (strcmp(op, "seat_swap_ask") == 0) {
        g_lobby.swap_incoming = 1;
        lobby_get_str(m, "asker_player_id", g_lobby.swap_asker_id, sizeof g_lobby.swap_asker_id);
        lobby_get_str(m, "asker_name", g_lobby.swap_asker_name, sizeof g_lobby.swap_asker_name);
        /* -1 means the server did not say which slot the asker holds, as 0 is a real slot. */
        g_lobby.swap_asker_from = lobby_get_int(m, "from_slot", -1);
    } else if (strcmp(op, "seat_swap_result") == 0) {
        /* 2 stands for an accepted swap and -1 for a refused one; a missing answer counts as
           refused. */
        g_lobby.swap_outgoing = lobby_get_bool(m, "accept", 0) ? 2 : -1;
    } else if (strcmp(op, "server_chat") == 0) on_chat(m, 0);
    else if (strcmp(op, "chat") == 0) on_chat(m, 1);
    else if (strcmp(op, "probe_signal") == 0) lobby_on_probe_signal(m);
    else if (strcmp(op, "signal") == 0) lobby_on_signal(m);
    else if (strcmp(op, "need_mods") == 0) on_need_mods(m);
    else if (lobby_automatch_dispatch(op, m)) return;
    else if (strcmp(op, "error") == 0) on_error(m);
    else if (strcmp(op, "lobby_closed") == 0 || strcmp(op, "left") == 0 || strcmp(op, "kicked") == 0) {
        /* Told in both cases below, even when clearing the room is put off because a launch is
           pending. */
        lobby_automatch_on_room_left();
        /* The host leaves the room as its match starts, and a busy guest may
           read that in the same pump as the launch: the launch stands. */
        if (g_lobby.launch_pending) g_lobby.room_gone_while_launching = 1;
        else lobby_room_cleared();
    }
}

/* Text need not be terminated, as length decides where it ends. Both pointer and length are
   checked here, and a text that fails is dropped without a log line or an error to the caller. */
void knet_lobby_handle_message(const char* text, size_t length) {
    if (!text || length == 0 || length > LOBBY_MAX_INCOMING) return;
    KNetJson* doc = NULL;
    if (knet_json_parse(text, length, LOBBY_MAX_INCOMING, &doc, NULL, 0) != 0) return;
    const KNetJsonValue* root = knet_json_root(doc);
    if (knet_json_type(root) == KNET_JSON_OBJECT) {
        /* The hook of the caps codec reads the whole text: hand it a bounded copy. */
        char copy[LOBBY_MAX_INCOMING + 1];
        /* Fits because length was checked above: at the limit, 4092 bytes are copied and the
           terminator takes the last of 4093. */
        memcpy(copy, text, length);
        copy[length] = '\0';
        dispatch(root, copy);
    }
    /* Frees the values the handlers were reading, so no KNetJsonValue pointer may be kept past
       dispatch. */
    knet_json_free(&doc);
}
