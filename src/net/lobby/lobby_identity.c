/* Identity, configuration, preferences, server-wide lists and requests,
 * TURN credentials and the JSON wrappers. */
#include <ctype.h>
#include <stdio.h>
#include <string.h>

#include "net/chat_filter/knet_chat_filter.h"
#include "net/lobby/lobby_internal.h"

/* Stores how this client presents itself and gives callers the server-wide lists, chat, latency
   figures and TURN credentials. Setters write into g_lobby or g_lobby_mod, where later messages
   pick the values up; getters return pointers into that state or copy one entry after an index
   check. Requests are queued or flushed and return at once, and their answers show up later in the
   same shared state. The JSON wrappers at the end stand apart: they parse a text, copy one value
   out and free the document. */
void knet_lobby_configure(const KNetLobbyConfig* c) {
    if (!c) return;
    lobby_copy(g_lobby_mod.platform, sizeof g_lobby_mod.platform, c->platform && *c->platform ? c->platform : "unknown");
    /* Zero or less counts as unset and gives 4; 1 is raised to 2, 12 is lowered to 8, and values
       from 2 to 8 pass unchanged. */
    g_lobby_mod.seat_limit = c->seat_limit < 1 ? 4 : c->seat_limit == 1 ? 2 : c->seat_limit > 8 ? 8 : c->seat_limit;
    g_lobby_mod.min_seats = c->min_seats < 2 ? 2 : c->min_seats;
    /* Copied before the identity is set, because knet_lobby_set_game_identity reads the prefix. */
    lobby_copy(g_lobby_mod.env_prefix, sizeof g_lobby_mod.env_prefix, c->env_prefix);
    if (c->game_name && *c->game_name)
        knet_lobby_set_game_identity(c->game_name, c->game_version);
    else if (c->game_version && *c->game_version)
        knet_lobby_set_game_identity(g_lobby.game_name, c->game_version);
}

void knet_lobby_set_game_identity(const char* game_name, const char* game_version) {
    const char* forced = lobby_env(KNET_LOBBY_GAME_VERSION_ENV, "GAME_VERSION");
    char name[64];
    /* Goes through a local buffer because knet_lobby_configure may pass g_lobby.game_name itself,
       which would make source and destination the same memory. */
    lobby_copy(name, sizeof name, game_name);
    lobby_copy(g_lobby.game_name, sizeof g_lobby.game_name, name);
    const char* given = game_version && *game_version ? game_version : "dev";
    /* A version from the environment wins over the caller's, which then appears only in the log
       line. */
    if (forced) {
        lobby_copy(g_lobby.game_version, sizeof g_lobby.game_version, forced);
        const int prefixed = g_lobby_mod.env_prefix[0] != 0;
        lobby_log("knet_lobby: game_version FORCED to \"%s\" by KNET_LOBBY_GAME_VERSION%s%s%s (this build is really "
                  "\"%s\"). Testing override -- both peers must be the same build.\n",
                  forced, prefixed ? " / " : "", prefixed ? g_lobby_mod.env_prefix : "", prefixed ? "GAME_VERSION" : "",
                  given);
    } else {
        lobby_copy(g_lobby.game_version, sizeof g_lobby.game_version, given);
    }
}

const char* knet_lobby_game_version(void) { return g_lobby.game_version[0] ? g_lobby.game_version : "dev"; }

/* Returns 0 when the version is forced by the environment or contains a plus sign: "1.4+test" is
   not strict, "1.4" is. */
int knet_lobby_version_filter_strict(void) {
    if (lobby_env(KNET_LOBBY_GAME_VERSION_ENV, "GAME_VERSION")) return 0;
    return strchr(g_lobby.game_version, '+') == NULL;
}

void knet_lobby_set_display_name(const char* name) {
    if (!name) return;
    char old[64];
    lobby_copy(old, sizeof old, g_lobby.display_name);
    lobby_copy(g_lobby.display_name, sizeof g_lobby.display_name, name);
    /* Both names are compared in their stored form, so setting the same name again queues no new
       hello. */
    if (lobby_is_connected() && strcmp(old, g_lobby.display_name) != 0) queue_hello();
}

const char* knet_lobby_display_name(void) { return g_lobby.display_name; }
const char* knet_lobby_player_id(void) { return g_lobby.player_id; }
int knet_lobby_ready(void) { return lobby_handshake_done() && g_lobby.player_id[0]; }

void knet_lobby_set_disc_fp(const char* text) {
    /* Cleared first, so null, a length other than 64 or a character that is not a hex digit leaves
       the fingerprint empty instead of keeping the previous one. Accepted text is stored in lower
       case. */
    g_lobby_mod.disc_fp[0] = '\0';
    if (!text || strlen(text) != 64) return;
    for (int i = 0; i < 64; i++)
        if (!isxdigit((unsigned char)text[i])) return;
    for (int i = 0; i < 64; i++) g_lobby_mod.disc_fp[i] = (char)tolower((unsigned char)text[i]);
    g_lobby_mod.disc_fp[64] = '\0';
    lobby_log("knet_lobby: rom fingerprint %.16s... (disc_fp)\n", g_lobby_mod.disc_fp);
}

const char* knet_lobby_disc_fp(void) { return g_lobby_mod.disc_fp; }

/* The struct is copied, so the caller need not keep its own; null removes the codec. */
void knet_lobby_set_caps_codec(const KNetLobbyCapsCodec* codec) {
    if (codec)
        g_lobby_mod.codec = *codec;
    else
        memset(&g_lobby_mod.codec, 0, sizeof g_lobby_mod.codec);
}

/* The context is stored as a bare pointer, so it must stay valid for as long as the supplier can
   be called. */
void knet_lobby_set_mod_offer_supplier(KNetLobbyModOfferFn fn, void* context) {
    g_lobby_mod.offer_fn = fn;
    g_lobby_mod.offer_context = context;
}

void knet_lobby_set_relay_host_pref(int on) { g_lobby_mod.relay_host_pref = on != 0; }
int knet_lobby_relay_host_pref(void) { return g_lobby_mod.relay_host_pref; }
void knet_lobby_set_relay_via_ice(int on) { g_lobby_mod.relay_via_ice_pref = on != 0; }
int knet_lobby_relay_via_ice(void) { return g_lobby_mod.relay_via_ice_pref; }
void knet_lobby_set_allow_spectators(int on) { g_lobby_mod.allow_spectators_pref = on != 0; }
int knet_lobby_allow_spectators_pref(void) { return g_lobby_mod.allow_spectators_pref; }

int knet_lobby_host_relay_status(KNetHostRelayStatus* out) {
    if (!out) return 0;
    /* Zeroed first, so without a relay the role stays 0 and the function returns 0. */
    memset(out, 0, sizeof *out);
    if (g_lobby_mod.host_relay) knet_host_relay_status(g_lobby_mod.host_relay, out);
    return out->role != 0;
}

void knet_lobby_host_relay_release_port(void) {
    if (g_lobby_mod.host_relay) knet_host_relay_release_port(g_lobby_mod.host_relay);
}

int knet_lobby_set_blocks(const char* accounts) {
    if (!lobby_is_connected()) return -1;
    /* Account ids come from the server; escaped like every other text. */
    char array[10600] = "";
    size_t used = 0;
    /* Null is treated as an empty list, which still sends a message with an empty array. */
    const char* p = accounts ? accounts : "";
    for (;;) {
        const char* semi = strchr(p, ';');
        const size_t n = semi ? (size_t)(semi - p) : strlen(p);
        /* Empty entries and those over 39 bytes are skipped, so ";a;;b" yields just a and b. The
           upper bound also leaves room for the terminator in piece. */
        if (n >= 1 && n <= 39) {
            char piece[40], escaped[240];
            memcpy(piece, p, n);
            piece[n] = '\0';
            lobby_escape(escaped, sizeof escaped, piece);
            /* Two quotes, plus a comma from the second entry on: "ab" costs 4 bytes as the first
               entry and 5 later. */
            const size_t add = strlen(escaped) + 2 + (used ? 1 : 0);
            /* An entry that does not fit is left out whole, which keeps the JSON well formed. The
               loop goes on, so a shorter one further along may still be added. */
            if (used + add + 8 <= 10495) {
                snprintf(array + used, sizeof array - used, "%s\"%s\"", used ? "," : "", escaped);
                used += add;
            }
        }
        if (!semi) break;
        p = semi + 1;
    }
    char msg[10700];
    if (lobby_format(msg, sizeof msg, "{\"op\":\"set_blocks\",\"accounts\":[%s]}", array) < 0) return -1;
    return lobby_send_flush(msg) == 0 ? 0 : -1;
}

int knet_lobby_online_count(void) { return g_lobby.online_count; }
int knet_lobby_online_get(int index, KNetLobbyOnlinePlayer* out) {
    if (!out || index < 0 || index >= g_lobby.online_count) return 0;
    *out = g_lobby.online[index];
    return 1;
}

int knet_lobby_send_server_chat(const char* text) {
    if (!lobby_is_connected() || !text || !*text) return -1;
    char game[136], body[520], msg[800];
    lobby_escape(game, sizeof game, g_lobby.game_name);
    lobby_escape(body, sizeof body, text);
    if (lobby_format(msg, sizeof msg, "{\"op\":\"server_chat\",\"game_name\":\"%s\",\"text\":\"%s\"}", game, body) < 0)
        return -1;
    return lobby_send_flush(msg) == 0 ? 0 : -1;
}

/* Index 0 is the oldest line, counted from head with wrap-around: with head on the last slot,
   index 1 reads slot 0. */
static int ring_get(const LobbyChatRing* ring, int index, KNetLobbyChatLine* out) {
    if (!out || index < 0 || index >= ring->count) return 0;
    *out = ring->lines[(ring->head + index) % KNET_LOBBY_CHAT_MAX];
    return 1;
}

int knet_lobby_server_chat_count(void) { return g_lobby.server_chat.count; }
int knet_lobby_server_chat_get(int index, KNetLobbyChatLine* out) { return ring_get(&g_lobby.server_chat, index, out); }
int knet_lobby_chat_count(void) { return g_lobby.room_chat.count; }
int knet_lobby_chat_get(int index, KNetLobbyChatLine* out) { return ring_get(&g_lobby.room_chat, index, out); }
/* Only count and head are reset; the old lines stay in memory but ring_get refuses every index
   while count is 0. */
void knet_lobby_chat_clear(void) {
    g_lobby.room_chat.count = 0;
    g_lobby.room_chat.head = 0;
}

int knet_lobby_report_chat(const char* const* mids, int count, const char* reason, const char* note) {
    if (!lobby_is_connected()) return -1;
    /* The report builder receives these by position, so their order must not change. The lobby id
       is empty outside a room. */
    const char* context[6] = {g_lobby.game_name, knet_lobby_game_version(), g_lobby_mod.platform, knet_lobby_url(),
                              g_lobby.in_room ? g_lobby.join.lobby_id : "", g_lobby.in_room ? "lobby" : "server"};
    char msg[2048];
    if (knet_chat_report_build(msg, sizeof msg, mids, count, reason, note, context) <= 0) return -1;
    return lobby_send_flush(msg) == 0 ? 0 : -1;
}

/* Returns 0 whether or not the client is connected, so the result does not promise that a list
   will arrive. */
int knet_lobby_request_list(void) {
    lobby_list_probes_arm();
    queue_list_request();
    g_lobby.ping_wanted = 1;
    return 0;
}

int knet_lobby_list_count(void) { return g_lobby.row_count; }
int knet_lobby_list_get(int index, KNetLobbyRow* out) {
    if (!out || index < 0 || index >= g_lobby.row_count) return 0;
    *out = g_lobby.rows[index];
    return 1;
}

/* Age is checked only when a fetch time is known and the lifetime is not 0. Fetched at 1000 with a
   lifetime of 600, the credentials hold at 1599 and fail at 1600. A clock that now reads earlier
   than the fetch time also fails them, since their age is then unknown. */
int lobby_turn_valid(const KNetLobbyTurnCredentials* t, int64_t fetched_at) {
    if (!t->valid) return 0;
    if (fetched_at > 0 && t->ttl_secs != 0) {
        const int64_t now = lobby_wall_secs();
        if (now < fetched_at || now - fetched_at >= t->ttl_secs) return 0;
    }
    return 1;
}

int knet_lobby_request_turn_credentials(void) {
    if (!lobby_is_connected()) return -1;
    const KNetLobbyTurnCredentials* t = &g_lobby.turn;
    if (lobby_turn_valid(t, g_lobby.turn_fetched_at)) {
        const int64_t now = lobby_wall_secs();
        /* Credentials with more than 60 seconds left are reused. With a lifetime of 600, an age of
           539 returns here, while 540 asks for new ones. A lifetime of 0 does not pass this test,
           so a request is queued. */
        if (now >= g_lobby.turn_fetched_at && (now - g_lobby.turn_fetched_at) + 60 < t->ttl_secs) return 0;
    }
    queue_send("{\"op\":\"get_turn_credentials\"}");
    g_lobby.turn_requested = 1;
    return 0;
}

/* Expired credentials are wiped on reading, together with the request mark. The result is not null
   but points at the shared record, so callers must test its valid field and not rely on the
   contents after a later call. */
const KNetLobbyTurnCredentials* knet_lobby_turn_credentials(void) {
    if (g_lobby.turn.valid && !lobby_turn_valid(&g_lobby.turn, g_lobby.turn_fetched_at)) {
        memset(&g_lobby.turn, 0, sizeof g_lobby.turn);
        g_lobby.turn_fetched_at = 0;
        g_lobby.turn_requested = 0;
    }
    return &g_lobby.turn;
}

/* The old scanner's wrappers: one parse of the whole text, the key looked up
 * at the top level. */
static const KNetJsonValue* top_level(const char* json, const char* key, KNetJson** doc) {
    *doc = NULL;
    /* The document is handed back through doc because the returned value lives inside it; the
       caller reads the value first and frees the document afterwards. */
    if (!json || !key) return NULL;
    if (knet_json_parse(json, strlen(json), 0, doc, NULL, 0) != 0) return NULL;
    char cut[78];
    lobby_copy(cut, sizeof cut, key);
    return knet_json_get(knet_json_root(*doc), cut);
}

int knet_lobby_json_get_int(const char* json, const char* key, int fallback) {
    KNetJson* doc = NULL;
    const KNetJsonValue* v = top_level(json, key, &doc);
    int64_t n = 0;
    /* The number is copied into n before the document is freed. The 32-bit limits make the later
       cast to int lossless. */
    const int rc = knet_json_int(v, INT32_MIN, INT32_MAX, &n);
    knet_json_free(&doc);
    return rc == 0 ? (int)n : fallback;
}

int knet_lobby_json_get_bool(const char* json, const char* key, int fallback) {
    KNetJson* doc = NULL;
    const KNetJsonValue* v = top_level(json, key, &doc);
    int b = 0;
    const int rc = knet_json_bool(v, &b);
    knet_json_free(&doc);
    return rc == 0 ? b : fallback;
}

int knet_lobby_json_get_str(const char* json, const char* key, char* out, size_t size) {
    if (!out || size == 0) return -1;
    out[0] = '\0';
    if (!json || !key) return -1;
    KNetJson* doc = NULL;
    const KNetJsonValue* v = top_level(json, key, &doc);
    /* A value that is not a string counts as a failure, and out then stays empty from the reset
       above. Success is reported as 0, not as a length. */
    const int rc = knet_json_type(v) == KNET_JSON_STRING ? knet_json_string(v, out, size) : -1;
    knet_json_free(&doc);
    return rc < 0 ? -1 : 0;
}

size_t knet_lobby_json_escape(const char* text, char* out, size_t size) {
    if (!text || !out || size == 0) return 0;
    return knet_json_escape(text, out, size);
}

int knet_lobby_server_rtt_ms(void) { return lobby_is_connected() ? g_lobby.server_rtt_ms : -1; }

/* Adds the host's round trip to the server and this client's own: 40 and 25 give 65. If either is
   negative it is unknown, and so is the sum. */
int knet_lobby_list_latency_estimate_ms(int index) {
    if (!lobby_is_connected() || index < 0 || index >= g_lobby.row_count) return -1;
    const int host = g_lobby.row_host_rtt[index];
    const int own = g_lobby.server_rtt_ms;
    return host >= 0 && own >= 0 ? host + own : -1;
}

/* A finished probe's round trip, else the estimate. */
int knet_lobby_list_latency_ms(int index, int* measured) {
    if (measured) *measured = 0;
    if (index < 0 || index >= g_lobby.row_count) return -1;
    /* Looked up by lobby id instead of index, so a measurement follows its room when the rows
       change order. */
    const int rtt = lobby_list_probe_rtt(g_lobby.rows[index].lobby_id);
    if (rtt >= 0) {
        if (measured) *measured = 1;
        return rtt;
    }
    return knet_lobby_list_latency_estimate_ms(index);
}
