/* Reading the server's messages: typed fields of one object through the
 * strict JSON front door, package lists and the match caps. */
#include <string.h>

#include "net/lobby/lobby_internal.h"

/* A missing key empties out, but a value of another kind does not, so out must hold terminated
   text before the call. That is why callers zero their structs and words first. */
void lobby_get_str(const KNetJsonValue* o, const char* key, char* out, size_t size) {
    const KNetJsonValue* v = knet_json_get(o, key);
    if (!v) {
        if (size) out[0] = '\0';
        return;
    }
    /* A value of another kind keeps the text it had. */
    if (knet_json_type(v) != KNET_JSON_STRING) return;
    knet_json_string(v, out, size);
}

/* The parser is asked for the 32-bit range, so the cast below loses nothing; whatever it rejects
   becomes the fallback. */
int lobby_get_int(const KNetJsonValue* o, const char* key, int fallback) {
    int64_t n = 0;
    if (knet_json_int(knet_json_get(o, key), INT32_MIN, INT32_MAX, &n) != 0) return fallback;
    return (int)n;
}

int lobby_get_bool(const KNetJsonValue* o, const char* key, int fallback) {
    int b = 0;
    if (knet_json_bool(knet_json_get(o, key), &b) != 0) return fallback;
    return b;
}

/* The length of v written compactly (strings counted without their escapes),
 * stopping once it passes limit: a row's size as the server sent it. */
static size_t json_size(const KNetJsonValue* v, size_t limit) {
    /* One static buffer serves all calls, so this must not run on two threads at once. Recursion
       is fine, since each string is measured before the next is read. */
    static char probe[KNET_WS_MAX_TEXT + 1];
    switch (knet_json_type(v)) {
    /* Null, booleans and numbers count as fixed sizes whatever their text, so the total is an
       estimate, good enough for a limit. */
    case KNET_JSON_NULL: return 4;
    case KNET_JSON_BOOL: return 5;
    case KNET_JSON_NUMBER: return 8;
    case KNET_JSON_STRING:
        knet_json_string(v, probe, sizeof probe);
        return strlen(probe) + 2;
    case KNET_JSON_ARRAY: {
        size_t total = 2;
        const size_t n = knet_json_array_size(v);
        /* Each element adds one for its comma. ["ab",true] counts 2 + (4 + 1) + (5 + 1) = 13. The
           loop ends once the limit is passed, so a larger total only means too big. */
        for (size_t i = 0; i < n && total <= limit; i++) total += json_size(knet_json_array_at(v, i), limit) + 1;
        return total;
    }
    case KNET_JSON_OBJECT: return lobby_json_object_size(v, limit);
    /* An unknown kind counts as over the limit, so the size tests of the callers reject it. */
    default: return limit + 1;
    }
}

size_t lobby_json_object_size(const KNetJsonValue* o, size_t limit) {
    if (knet_json_type(o) != KNET_JSON_OBJECT) return json_size(o, limit);
    /* The front door has no member walk; count the keys this client reads
     * plus whatever array or object the row carries. */
    static const char* const keys[] = {"slot", "player_id", "display_name", "ready", "country", "path",
                                       "path_fresh", "mod_offer", "pkgs", "id", "ver", "n", "f", "nf",
                                       "mods", "mod_plan", "mod_set", "mod_cosmetic_allow", NULL};
    size_t total = 2;
    /* A key outside the table adds nothing to the total. */
    for (int i = 0; keys[i] && total <= limit; i++) {
        const KNetJsonValue* v = knet_json_get(o, keys[i]);
        if (!v) continue;
        /* Two quotes, a colon and a comma for each key. {"id":"ab"} counts 2 + (2 + 4) + 4 = 12. */
        total += strlen(keys[i]) + 4;
        total += knet_json_type(v) == KNET_JSON_OBJECT ? lobby_json_object_size(v, limit) : json_size(v, limit);
    }
    return total;
}

/* Fills out with the usable entries and returns how many. A bad row is skipped, not an error, and
   out stays packed because count moves only when an entry is accepted. */
int lobby_read_pkgs(const KNetJsonValue* array, KNetLobbyModPkg* out, int capacity) {
    int count = 0;
    const size_t n = knet_json_array_size(array);
    for (size_t i = 0; i < n && count < capacity && count < KNET_LOBBY_MOD_PLAN_MAX; i++) {
        const KNetJsonValue* e = knet_json_array_at(array, i);
        if (knet_json_type(e) != KNET_JSON_OBJECT || lobby_json_object_size(e, 1023) > 1023) continue;
        KNetLobbyModPkg p;
        /* Needed because lobby_get_str keeps the old text when a value is not a string: with "n":5
           the name must end up empty, not undefined. */
        memset(&p, 0, sizeof p);
        lobby_get_str(e, "id", p.id, sizeof p.id);
        lobby_get_str(e, "ver", p.ver, sizeof p.ver);
        if (!p.id[0] || !p.ver[0]) continue;
        lobby_get_str(e, "n", p.name, sizeof p.name);
        lobby_get_str(e, "f", p.files, sizeof p.files);
        lobby_get_str(e, "nf", p.missing_files, sizeof p.missing_files);
        out[count++] = p;
    }
    return count;
}

/* Replaces all of c, giving each missing or unusable field its default. The raw message text is
   passed along only for the codec. */
void parse_match_caps_object(const KNetJsonValue* o, KNetLobbyMatchCaps* c, const char* message) {
    memset(c, 0, sizeof *c);
    c->mod_plan_count = lobby_read_pkgs(knet_json_get(o, "mod_plan"), c->mod_plan, KNET_LOBBY_MOD_PLAN_MAX);
    lobby_get_str(o, "mod_set", c->mod_set, sizeof c->mod_set);
    lobby_get_str(o, "mod_cosmetic_allow", c->mod_cosmetic_allow, sizeof c->mod_cosmetic_allow);
    int d = lobby_get_int(o, "input_delay", 6);
    /* Clamped to 2 through 20: 0 becomes 2, 25 becomes 20, and a missing key gives 6. */
    c->input_delay = d < 2 ? 2 : d > 20 ? 20 : d;
    int p = lobby_get_int(o, "input_prediction", 0);
    /* The result is 0 for off or 2 through 16. A value of 1 is raised to 2, a negative one becomes
       0 and 40 becomes 16. */
    c->input_prediction = p < 0 ? 0 : p == 1 ? 2 : p > 16 ? 16 : p;
    c->session_variant = lobby_get_int(o, "session_variant", 0);
    c->force_turn = lobby_get_bool(o, "force_turn", 0);
    c->force_input_relay = lobby_get_bool(o, "force_input_relay", 0);
    char word[16] = "";
    lobby_get_str(o, "relay", word, sizeof word);
    c->relay_host = strcmp(word, "host") == 0;
    /* Reset so that a relay_via that is not a string is compared as empty text, not as the
       previous word. */
    word[0] = '\0';
    lobby_get_str(o, "relay_via", word, sizeof word);
    c->relay_via_ice = strcmp(word, "ice") == 0;
    /* The one flag here that is on when the key is missing. */
    c->rollback = lobby_get_bool(o, "rollback", 1);
    /* The codec runs after the common fields, so it sees them filled in, and before valid is set,
       so readers of valid get the engine's fields too. */
    if (g_lobby_mod.codec.read) g_lobby_mod.codec.read(message, c, g_lobby_mod.codec.context);
    c->valid = 1;
}

/* When the member is not an object or measures over 4,607, the caps held before stay in force
   instead of being cleared. */
void ingest_match_caps_from_json(const KNetJsonValue* msg, const char* message) {
    const KNetJsonValue* o = knet_json_get(msg, "match_caps");
    if (knet_json_type(o) != KNET_JSON_OBJECT || lobby_json_object_size(o, 4607) > 4607) return;
    parse_match_caps_object(o, &g_lobby.caps, message);
}
