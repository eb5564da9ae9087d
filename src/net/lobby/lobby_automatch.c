/* Automatch: the server's rulesets, one queue entry with its offer, and the
 * failures a player reads. The state outlives a disconnect; the server's
 * answers move it, never the requests alone (but for accept and decline). */
#include <stdio.h>
#include <string.h>

#include "net/lobby/lobby_internal.h"

/* Sends the player's automatch requests and answers the game's questions about the queue, all out
   of g_lobby_am, which the message handlers share. A queue request only marks itself outstanding;
   the server's "queued" then moves the state to QUEUED, and "found" stores the offer and the
   ticket that the accept must echo. Refusals, local or from the server, end in automatch_fail,
   while entering or leaving a room clears the entry. A probe_rtt_ms of -1 means that no latency
   has been measured yet. */
LobbyAutomatch g_lobby_am = {.probe_rtt_ms = -1, .probe_socket = KNET_INVALID_SOCKET};

/* Touches only the state and the error text, so a caller that ends a queue request clears
   queue_request_outstanding itself, as lobby_automatch_on_error does. */
void automatch_fail(const char* sentence) {
    g_lobby_am.state = KNET_AUTOMATCH_FAILED;
    lobby_copy(g_lobby_am.error, sizeof g_lobby_am.error, sentence && sentence[0] ? sentence : "automatch failed");
    lobby_log("knet_lobby: automatch failed: %s\n", g_lobby_am.error);
}

/* Keeps the error text, the rulesets, the measured latency and room_from_automatch. Clearing
   rtt_reported lets the next queue entry report the latency again. */
void automatch_reset_queue_state(void) {
    g_lobby_am.state = KNET_AUTOMATCH_IDLE;
    g_lobby_am.ticket_id[0] = '\0';
    g_lobby_am.queued_secs = 0;
    g_lobby_am.pool = 0;
    g_lobby_am.rtt_reported = 0;
    g_lobby_am.queue_request_outstanding = 0;
    memset(&g_lobby_am.offer, 0, sizeof g_lobby_am.offer);
}

int knet_lobby_automatch_request_rulesets(void) {
    if (!g_lobby.game_name[0]) return -1;
    /* A request still waiting for its answer counts as success and sends nothing; on_rulesets
       clears the flag, after which a refresh goes out again. */
    if (g_lobby_am.rulesets_requested) return 0;
    char game[136], text[192];
    lobby_escape(game, sizeof game, g_lobby.game_name);
    if (lobby_format(text, sizeof text, "{\"op\":\"automatch_rulesets\",\"game_name\":\"%s\"}", game) < 0) return -1;
    lobby_send_flush(text);
    g_lobby_am.rulesets_requested = 1;
    return 0;
}

/* An answer that lists no ruleset is known but not available, unlike having had no answer yet. */
int knet_lobby_automatch_available(void) { return g_lobby_am.rulesets_known && g_lobby_am.ruleset_count > 0; }
int knet_lobby_automatch_ruleset_count(void) { return g_lobby_am.ruleset_count; }

int knet_lobby_automatch_ruleset_get(int index, KNetLobbyRuleset* out) {
    if (!out || index < 0 || index >= g_lobby_am.ruleset_count) return 0;
    *out = g_lobby_am.rulesets[index];
    return 1;
}

/* The exemption list as JSON strings joined by commas; -1 past 767 bytes. */
static int exemptions_json(const char* list, char* out, size_t size) {
    size_t at = 0;
    out[0] = '\0';
    if (!list) return 0;
    /* Entries end at ';' or a newline. Empty ones and those over 159 bytes are skipped without
       failing the list: "a;;b" yields "a","b" with both in quotes. */
    for (const char* p = list; *p;) {
        const size_t n = strcspn(p, ";\n");
        if (n >= 1 && n <= 159) {
            char token[160], escaped[960];
            memcpy(token, p, n);
            token[n] = '\0';
            lobby_escape(escaped, sizeof escaped, token);
            const int w = snprintf(out + at, size - at, "%s\"%s\"", at ? "," : "", escaped);
            /* snprintf returns the length it wanted to write, so a cut entry shows here and fails
               the whole list instead of leaving broken JSON. */
            if (w < 0 || at + (size_t)w > 767 || at + (size_t)w >= size) return -1;
            at += (size_t)w;
        }
        p += n;
        if (*p) p++;
    }
    return 0;
}

/* A null or empty ruleset_id takes the first ruleset of the server's list; a given one is sent
   without looking it up, and the server judges it. */
int knet_lobby_automatch_queue(const char* ruleset_id, int mods_enabled, const char* mod_exempt) {
    char id[48];
    if (!ruleset_id || !ruleset_id[0]) {
        if (!knet_lobby_automatch_available() || !lobby_is_connected() || !g_lobby_am.rulesets[0].id[0]) return -1;
        lobby_copy(id, sizeof id, g_lobby_am.rulesets[0].id);
    } else {
        if (!lobby_is_connected()) return -1;
        lobby_copy(id, sizeof id, ruleset_id);
    }
    /* Refused without automatch_fail, which would overwrite the running entry's state with FAILED. */
    if (g_lobby_am.state == KNET_AUTOMATCH_QUEUED || g_lobby_am.state == KNET_AUTOMATCH_FOUND) return -1;
    if (strlen(g_lobby_mod.disc_fp) != 64) {
        automatch_fail("this build cannot fingerprint its ROM, so it cannot queue");
        return -1;
    }
    char exempt[1024];
    if (exemptions_json(mod_exempt, exempt, sizeof exempt) != 0) {
        automatch_fail("too many mod exemptions to declare");
        return -1;
    }
    /* The reply can only arrive in a later automatch_probe_pump, so this request goes out without
       rtt_ms and the figure follows once the entry is queued. */
    if (g_lobby_am.probe_rtt_ms < 0) automatch_probe_send();
    char game[136], version[72], rid[100], rtt[24] = "", text[2048];
    lobby_escape(game, sizeof game, g_lobby.game_name);
    lobby_escape(version, sizeof version, g_lobby.game_version[0] ? g_lobby.game_version : "dev");
    lobby_escape(rid, sizeof rid, id);
    const int with_rtt = g_lobby_am.probe_rtt_ms >= 0;
    if (with_rtt) snprintf(rtt, sizeof rtt, ",\"rtt_ms\":%d", g_lobby_am.probe_rtt_ms);
    if (lobby_format(text, sizeof text,
                     "{\"op\":\"automatch_queue\",\"titles\":[{\"game_name\":\"%s\",\"game_version\":\"%s\","
                     "\"disc_fp\":\"%s\",\"ruleset_id\":\"%s\",\"max_slots\":%d}],\"mods_enabled\":%s,"
                     "\"mod_exempt\":[%s]%s%s}",
                     game, version, g_lobby_mod.disc_fp, rid, g_lobby_mod.min_seats, mods_enabled ? "true" : "false",
                     exempt, rtt, g_lobby_mod.relay_via_ice_pref && lobby_hub_installed() ? ",\"ice_relay\":true" : "") <
        0)
        return -1;
    /* Nothing below changes when the send fails, so the earlier error text stays. The state is
       left for on_queued to set. */
    if (lobby_send_flush(text) != 0) return -1;
    g_lobby_am.error[0] = '\0';
    g_lobby_am.queue_request_outstanding = 1;
    /* The figure travelled in the request itself, so on_queued must not send it a second time. */
    if (with_rtt) g_lobby_am.rtt_reported = 1;
    return 0;
}

int knet_lobby_automatch_cancel(void) {
    if (!lobby_is_connected()) return -1;
    lobby_send_flush("{\"op\":\"automatch_cancel\"}");
    return 0;
}

int knet_lobby_automatch_state(void) { return g_lobby_am.state; }
int knet_lobby_automatch_queued_secs(void) { return g_lobby_am.queued_secs; }
int knet_lobby_automatch_pool(void) { return g_lobby_am.pool; }
int knet_lobby_automatch_room(void) { return g_lobby_am.room_from_automatch; }
const char* knet_lobby_automatch_error(void) { return g_lobby_am.error; }
void knet_lobby_automatch_refuse_local(const char* sentence) { automatch_fail(sentence); }

int knet_lobby_automatch_found_get(KNetLobbyAutomatchFound* out) {
    if (!out || g_lobby_am.state != KNET_AUTOMATCH_FOUND) return 0;
    *out = g_lobby_am.offer;
    const uint64_t now = lobby_now_ms();
    /* A passed deadline gives 0 instead of wrapping the unsigned difference. The offer stays FOUND
       even then, until a server message or the player's answer moves it. */
    const uint64_t left = g_lobby_am.offer_deadline_ms > now ? g_lobby_am.offer_deadline_ms - now : 0;
    /* Rounds up, so the countdown shows 0 only once the time is gone: 14001 ms left reads 15, 1 ms
       reads 1. */
    out->seconds_left = (int32_t)((left + 999u) / 1000u);
    return 1;
}

int knet_lobby_automatch_accept(int accept) {
    if (!lobby_is_connected() || g_lobby_am.state != KNET_AUTOMATCH_FOUND) return -1;
    char ticket[84], text[160];
    lobby_escape(ticket, sizeof ticket, g_lobby_am.ticket_id);
    lobby_format(text, sizeof text, "{\"op\":\"automatch_accept\",\"ticket_id\":\"%s\",\"accept\":%s}", ticket,
                 accept ? "true" : "false");
    lobby_send_flush(text);
    /* Leaving FOUND at once makes a second answer to the same offer fail the check above. The
       decline's reset wipes the ticket, so it has to follow the building of the message. */
    if (accept) g_lobby_am.state = KNET_AUTOMATCH_ACCEPTED;
    else automatch_reset_queue_state();
    return 0;
}

void lobby_automatch_on_room_entered(void) {
    /* Has to be read before the reset, which puts the state back to IDLE. */
    const int from_offer = g_lobby_am.state == KNET_AUTOMATCH_FOUND || g_lobby_am.state == KNET_AUTOMATCH_ACCEPTED;
    automatch_reset_queue_state();
    if (from_offer) g_lobby_am.room_from_automatch = 1;
}

void lobby_automatch_on_room_left(void) {
    automatch_reset_queue_state();
    g_lobby_am.room_from_automatch = 0;
}

/* Server codes with a fixed sentence. "cooldown" is handled apart because its sentence carries the
   seconds to wait. */
static const struct {
    const char* code;
    const char* sentence;
} k_codes[] = {
    {"need_account", "Sign in to use automatch"},
    {"automatch_off", "This server has no automatch queues"},
    {"already_queued", "This account is already in a queue"},
    {"already_in_lobby", "Leave the room first"},
    {"unknown_ruleset", "That queue type is gone -- refresh"},
    {"need_disc_fp", "The server needs a ROM fingerprint this build did not send"},
    {"version_not_pooled", "This release is not the one this queue pools"},
    {"mods_not_pooled", "Turn off sim-affecting mods to queue"},
    {"slots_not_pooled", "Automatch is two-player only"},
    {"queue_full", "The queue is full -- try again shortly"},
};

/* 1 when the code failed the automatch (the caller then skips the rest of
 * its "error" handling). */
int lobby_automatch_on_error(const char* code, int retry_secs) {
    /* Without an unanswered queue request or a live entry the error belongs to something else, and
       0 leaves it to the caller. */
    const int s = g_lobby_am.state;
    if (!g_lobby_am.queue_request_outstanding && s != KNET_AUTOMATCH_QUEUED && s != KNET_AUTOMATCH_FOUND &&
        s != KNET_AUTOMATCH_ACCEPTED)
        return 0;
    char sentence[160] = "";
    if (strcmp(code, "cooldown") == 0) {
        if (retry_secs > 0) snprintf(sentence, sizeof sentence, "%d Second Cooldown For Declining", retry_secs);
        else lobby_copy(sentence, sizeof sentence, "Cooldown For Declining");
    }
    /* Skipped when the cooldown branch already filled the sentence, and stops at the first match. */
    for (size_t i = 0; !sentence[0] && i < sizeof k_codes / sizeof k_codes[0]; i++)
        if (strcmp(code, k_codes[i].code) == 0) lobby_copy(sentence, sizeof sentence, k_codes[i].sentence);
    /* An unknown code leaves the entry and the outstanding flag as they were. */
    if (!sentence[0]) return 0;
    g_lobby_am.queue_request_outstanding = 0;
    automatch_fail(sentence);
    return 1;
}
