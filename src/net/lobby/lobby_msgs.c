/* The requests the client writes: compact objects from fixed templates,
 * texts escaped into bounded fields. */
#include <stdio.h>
#include <string.h>

#include "net/account/knet_account.h"
#include "net/lobby/lobby_internal.h"

/* Returns 0 for a null out or a zero field. Otherwise out is terminated before the escape runs,
   and a null text is written as an empty string, so callers pass optional strings straight in. */
int lobby_escape(char* out, size_t field, const char* text) {
    if (!out || field == 0) return 0;
    out[0] = '\0';
    return (int)knet_json_escape(text ? text : "", out, field);
}

/* Formats into out and returns the length, or -1 when the text does not fit. A failed call leaves
   an empty string, not half a JSON object, so a cut message cannot be sent by mistake. */
int lobby_format(char* out, size_t size, const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    const int n = vsnprintf(out, size, format, ap);
    va_end(ap);
    /* vsnprintf returns the length it wanted to write, without the terminator. A result equal to
       size is therefore already a cut text: 10 characters need a size of 11. */
    if (n < 0 || (size_t)n >= size) {
        if (size) out[0] = '\0';
        return -1;
    }
    return n;
}

/* An array of package entries (no key): its length, or -1 when it does not fit. */
int lobby_pkgs_json(char* out, size_t size, const KNetLobbyModPkg* pkgs, int count) {
    size_t at = 0;
    /* The shortest result is "[]" with its terminator, which takes three bytes. */
    if (size < 3) return -1;
    out[at++] = '[';
    int written = 0;
    for (int i = 0; i < count && i < KNET_LOBBY_MOD_PLAN_MAX; i++) {
        const KNetLobbyModPkg* p = &pkgs[i];
        /* Entries without an id or a version are left out; lobby_read_pkgs drops the same kind on
           the way in. The comma below therefore depends on written and not on i, or a skipped
           first entry would leave a leading comma. */
        if (!p->id[0] || !p->ver[0]) continue;
        char id[96], ver[32], n[64], f[192], nf[192];
        lobby_escape(id, sizeof id, p->id);
        lobby_escape(ver, sizeof ver, p->ver);
        lobby_escape(n, sizeof n, p->name);
        lobby_escape(f, sizeof f, p->files);
        lobby_escape(nf, sizeof nf, p->missing_files);
        /* The "nf" key appears only when there is text for it: with an empty nf the last three
           strings are all empty and the object closes right after "f". */
        const int w = lobby_format(out + at, size - at, "%s{\"id\":\"%s\",\"ver\":\"%s\",\"n\":\"%s\",\"f\":\"%s\"%s%s%s}",
                                   written ? "," : "", id, ver, n, f, nf[0] ? ",\"nf\":\"" : "", nf,
                                   nf[0] ? "\"" : "");
        /* On failure out still holds the entries written so far, without the closing bracket, so a
           caller must not use it after -1. */
        if (w < 0) return -1;
        at += (size_t)w;
        written++;
    }
    /* Room for the bracket and the terminator. With size 3 and no entries, at is 1 and 1 + 2 just
       fits, giving "[]" and a return of 2. */
    if (at + 2 > size) return -1;
    out[at++] = ']';
    out[at] = '\0';
    return (int)at;
}

/* Writes the member with its leading comma, so callers can place it directly before the closing
   brace of a request. On failure it returns -1 and leaves out empty, which is why callers can
   ignore the result and still send valid JSON. The op argument only names the request in the log. */
int append_match_caps_json(char* out, size_t size, const KNetLobbyMatchCaps* c, const char* op) {
    char engine[1024] = "";
    char plan[3600];
    char set[512], cosmetic[512];
    char pred[32] = "", variant[32] = "", relay[48] = "";
    out[0] = '\0';
    int ok = 1;
    if (g_lobby_mod.codec.write) {
        char wide[2048];
        const int n = g_lobby_mod.codec.write(c, wide, sizeof wide, g_lobby_mod.codec.context);
        /* The codec writes into a buffer twice the size of engine, and both its reported length
           and the actual text must stay under 1,024. The text lands right after the rollback value
           and is followed by a comma, so when it is not empty it must start with a comma and not
           end with one. */
        if (n < 0 || n >= (int)sizeof engine || strlen(wide) >= sizeof engine) {
            lobby_log("knet_lobby: the engine's match caps keys did not fit; nothing was published\n");
            ok = 0;
        } else {
            lobby_copy(engine, sizeof engine, wide);
        }
    }
    if (ok && lobby_pkgs_json(plan, sizeof plan, c->mod_plan, c->mod_plan_count) < 0) ok = 0;
    int n = -1;
    if (ok) {
        lobby_escape(set, sizeof set, c->mod_set);
        lobby_escape(cosmetic, sizeof cosmetic, c->mod_cosmetic_allow);
        /* Prediction and variant are sent only when they differ from 0, the value
           parse_match_caps_object assumes for a missing key. Both fragments carry a leading comma. */
        if (c->input_prediction > 0) snprintf(pred, sizeof pred, ",\"input_prediction\":%d", c->input_prediction);
        if (c->session_variant != 0) snprintf(variant, sizeof variant, ",\"session_variant\":%d", c->session_variant);
        /* This fragment carries a trailing comma instead, because it sits between the comma after
           force_input_relay and the rollback key. The relay_via part follows the local preference
           and an installed hub, not the relay_via_ice field of c. */
        if (c->relay_host)
            snprintf(relay, sizeof relay, "\"relay\":\"host\",%s",
                     g_lobby_mod.relay_via_ice_pref && lobby_hub_installed() ? "\"relay_via\":\"ice\"," : "");
        /* The key and colon add 11 characters to a plan of at most 3,599, so this cannot be cut. */
        char plan_kv[3620];
        snprintf(plan_kv, sizeof plan_kv, "\"mod_plan\":%s", plan);
        char whole[8192];
        /* Built in a buffer larger than the limit, so that an oversized object can be measured and
           its length logged. */
        n = lobby_format(whole, sizeof whole,
                         ",\"match_caps\":{\"v\":1,\"input_delay\":%d%s%s,\"force_turn\":%s,\"force_input_relay\":%s,%s"
                         "\"rollback\":%s%s,%s,\"mod_set\":\"%s\",\"mod_cosmetic_allow\":\"%s\"}",
                         c->input_delay, pred, variant, c->force_turn ? "true" : "false",
                         c->force_input_relay ? "true" : "false", relay, c->rollback ? "true" : "false", engine,
                         plan_kv, set, cosmetic);
        /* 4,000 characters is the most that passes. The callers' 4,100-byte buffers hold that with
           room to spare; the next test covers a smaller out. */
        if (n >= 4001 || n < 0) {
            lobby_log("knet_lobby: match caps are %d bytes with %d mod(s); the lobby server discards anything over "
                      "4096, so nothing was published -- reduce the enabled mod set\n",
                      n < 0 ? (int)sizeof whole : n, c->mod_plan_count);
            n = -1;
        } else if ((size_t)n >= size) {
            n = -1;
        } else {
            memcpy(out, whole, (size_t)n + 1);
        }
    }
    if (n < 0) {
        out[0] = '\0';
        lobby_log("knet_lobby: match caps would not serialise for `%s` -- sending it without them\n", op);
    }
    return n;
}

/* ",\"mod_offer\":{...}" from the supplier: its length (0 with no supplier),
 * or -1 when the object is over 2,000 bytes. */
int lobby_mod_offer_json(char* out, size_t size) {
    out[0] = '\0';
    if (!g_lobby_mod.offer_fn) return 0;
    KNetLobbyModPkg pkgs[KNET_LOBBY_MOD_PLAN_MAX];
    /* Zeroed so that an entry the supplier counts but does not fill has an empty id, which
       lobby_pkgs_json skips. */
    memset(pkgs, 0, sizeof pkgs);
    int count = g_lobby_mod.offer_fn(pkgs, KNET_LOBBY_MOD_PLAN_MAX, g_lobby_mod.offer_context);
    /* The supplier's count is clamped at both ends before it is used as a loop bound. A count of 0
       still announces an empty list, unlike having no supplier, which adds no key. */
    if (count < 0) count = 0;
    if (count > KNET_LOBBY_MOD_PLAN_MAX) count = KNET_LOBBY_MOD_PLAN_MAX;
    char arr[4096];
    const int a = lobby_pkgs_json(arr, sizeof arr, pkgs, count);
    /* Ten bytes are allowed for the wrapper, so the longest array that passes is 1,990 bytes. With
       the key around it that is about 2,012, which fits the 2,100-byte buffers callers use. An
       array that overflowed arr is logged as 4,096. */
    const size_t object = a < 0 ? sizeof arr : (size_t)a + 10; /* {"pkgs":...} */
    if (a < 0 || object > 2000) {
        lobby_log("knet_lobby: the installed mod set is %zu bytes, over the lobby server's 2048-byte limit; it was "
                  "not announced\n",
                  object);
        return -1;
    }
    return lobby_format(out, size, ",\"mod_offer\":{\"pkgs\":%s}", arr);
}

/* Sends readiness together with the current mod offer. An offer that is too large is dropped and
   readiness still goes out, whereas knet_lobby_join refuses in that case. */
int send_set_ready(int ready) {
    char offer[2100];
    if (lobby_mod_offer_json(offer, sizeof offer) < 0) {
        lobby_log("knet_lobby: could not announce the installed mod set (too large); the host will see this peer "
                  "as having none\n");
        offer[0] = '\0';
    }
    /* A blocked launch overrides the caller: true is sent as false until
       knet_lobby_set_launch_blocked lifts it. */
    if (g_lobby_mod.launch_blocked) ready = 0;
    char msg[4400];
    int n = lobby_format(msg, sizeof msg, "{\"op\":\"set_ready\",\"ready\":%s%s}", ready ? "true" : "false", offer);
    if (n < 0 || n >= 4352) lobby_format(msg, sizeof msg, "{\"op\":\"set_ready\",\"ready\":%s}", ready ? "true" : "false");
    return lobby_send_flush(msg);
}

/* A signal framed and sent now when open, else held until the handshake. */
int lobby_send_signal_now(const char* to, int type, int flag, const char* text) {
    char lobby[88], addressee[88], body[4096];
    lobby_escape(lobby, sizeof lobby, g_lobby.join.lobby_id);
    lobby_escape(addressee, sizeof addressee, to);
    lobby_escape(body, sizeof body, text);
    char msg[4400];
    if (lobby_format(msg, sizeof msg, "{\"op\":\"signal\",\"lobby_id\":\"%s\",\"to_player_id\":\"%s\",\"type\":%d,"
                                      "\"flag\":%d,\"text\":\"%s\"}",
                     lobby, addressee, type, flag, body) < 0)
        return -1;
    return queue_send(msg);
}

/* The session key is added only when the account has a session; a null token becomes empty text in
   lobby_escape. Full fields add up to under 2,400 characters, so the format result needs no check. */
void queue_hello(void) {
    char name[136], game[136], session[2048];
    lobby_escape(name, sizeof name, g_lobby.display_name);
    lobby_escape(game, sizeof game, g_lobby.game_name);
    const char* token = knet_account_session();
    lobby_escape(session, sizeof session, token);
    char msg[2600];
    if (session[0])
        lobby_format(msg, sizeof msg, "{\"op\":\"hello\",\"display_name\":\"%s\",\"game_name\":\"%s\",\"session\":\"%s\"}",
                     name, game, session);
    else
        lobby_format(msg, sizeof msg, "{\"op\":\"hello\",\"display_name\":\"%s\",\"game_name\":\"%s\"}", name, game);
    lobby_send_flush(msg);
}

/* Only the presence of the variable counts here, not its value. */
static int version_override(void) { return lobby_env(KNET_LOBBY_GAME_VERSION_ENV, "GAME_VERSION") != NULL; }

/* Tells whether the list should cover every version: with the override set, or when the version
   has a plus sign. "1.2+abc" lists all versions, "1.2" only its own, and an unset version counts
   as "dev", which is filtered. */
int lobby_all_versions(void) {
    const char* v = g_lobby.game_version[0] ? g_lobby.game_version : "dev";
    return version_override() || strchr(v, '+') != NULL;
}

void queue_list_request(void) {
    char game[136], version[72];
    lobby_escape(game, sizeof game, g_lobby.game_name);
    lobby_escape(version, sizeof version, g_lobby.game_version[0] ? g_lobby.game_version : "dev");
    char msg[300];
    if (lobby_all_versions()) {
        /* Without a game name the unfiltered request leaves the key out instead of sending an
           empty filter. */
        if (game[0])
            lobby_format(msg, sizeof msg, "{\"op\":\"list\",\"game_name\":\"%s\"}", game);
        else
            lobby_format(msg, sizeof msg, "{\"op\":\"list\"}");
    } else {
        lobby_format(msg, sizeof msg, "{\"op\":\"list\",\"game_name\":\"%s\",\"game_version\":\"%s\"}", game, version);
    }
    lobby_send_flush(msg);
}
