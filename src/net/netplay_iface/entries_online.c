/* The entries that only the lobby client and the accounts answer: members,
 * readiness, seats, spectators, chat, players, mods, accounts, automatch and
 * the connection path. LAN rooms answer as their rows say. */
#include <string.h>

#include "net/netplay_iface/lan_two_seat.h"
#include "net/netplay_iface/room_mods.h"

/* The size comes from the pointer's type, so out must be a pointer to the full record, not a void
   pointer. */
#define ZERO(out) memset((out), 0, sizeof *(out))
/* A row filler: the record cleared first, and again when nothing was
 * there, so a refused row leaves no stale bytes. */
#define FILL_ROW(out, index, call)          \
    do {                                    \
        if (!(out)) return 0;               \
        ZERO(out);                          \
        if ((index) < 0 || !(call)) {       \
            ZERO(out);                      \
            return 0;                       \
        }                                   \
    } while (0)

/* A LAN room has two seats, so its count is fixed at 2 whether or not the second is taken. */
int cb_member_count(void* ctx) {
    (void)ctx;
    /* The sync comes before the room test so that the test reads the state it leaves behind. */
    nph_sync_lan_joiner();
    if (nph_in_lan_room()) return 2;
    return NPH_ON0(member_count, 0);
}

int cb_member_get(void* ctx, int index, RovezoLauncherCNetplayMember* out) {
    (void)ctx;
    nph_sync_lan_joiner();
    if (nph_in_lan_room()) return out ? nph_lan_member_get(index, out) : 0;
    /* FILL_ROW returns 0 from this function itself when the row is refused, so the line below is
       reached only with a filled record. A negative index is stopped before the client is called. */
    FILL_ROW(out, index, NPH_ON(member_get, 0, index, out));
    return 1;
}

int cb_move_member(void* ctx, int from, int to) {
    (void)ctx;
    return nph_in_lan_room() ? nph_lan_move_member(from, to) : NPH_ON(move, -1, from, to);
}
/* In a LAN room the local player counts as ready from the start, which is why cb_set_ready has
   nothing to change there and returns 0. */
int cb_local_ready(void* ctx) { (void)ctx; return nph_in_lan_room() ? 1 : NPH_ON0(local_ready, 0); }
int cb_all_ready(void* ctx) {
    (void)ctx;
    nph_sync_lan_joiner();
    /* Unlike the local flag, this is worked out by the LAN code and can be 0 in a LAN room. */
    return nph_in_lan_room() ? nph_lan_all_ready() : NPH_ON0(all_ready, 0);
}
int cb_set_ready(void* ctx, int ready) { (void)ctx; return nph_in_lan_room() ? 0 : NPH_ON(set_ready, -1, ready); }
int cb_kick_member(void* ctx, int seat) { (void)ctx; return nph_in_lan_room() ? nph_lan_kick(seat) : NPH_ON(kick, -1, seat); }
int cb_seat_move_self(void* ctx, int to) {
    (void)ctx;
    return nph_in_lan_room() ? nph_lan_move_self(to) : NPH_ON(seat_move_self, -1, to);
}
int cb_seat_swap_request(void* ctx, int seat) {
    (void)ctx;
    return nph_in_lan_room() ? nph_lan_swap_request(seat) : NPH_ON(seat_swap_request, -1, seat);
}

int cb_seat_swap_incoming(void* ctx, char* name, int size, int* seat) {
    (void)ctx;
    /* Both outputs get their "no request" values first, so a caller that ignores the result reads
       an empty name and seat -1 rather than leftovers. */
    if (name && size > 0) name[0] = '\0';
    if (seat) *seat = -1;
    if (nph_in_lan_room()) return nph_lan_swap_incoming(name, size, seat);
    return NPH_ON(seat_swap_incoming, 0, name, size, seat);
}

int cb_seat_swap_respond(void* ctx, int accept) {
    (void)ctx;
    return nph_in_lan_room() ? nph_lan_swap_respond(accept) : NPH_ON(seat_swap_respond, -1, accept);
}
/* The LAN side keeps this state in g_nph and it is read directly, whereas the other swap entries
   go through LAN functions. */
int cb_seat_swap_outgoing(void* ctx) { (void)ctx; return nph_in_lan_room() ? g_nph.swap_outgoing : NPH_ON0(seat_swap_outgoing, 0); }
int cb_seat_swap_clear(void* ctx) { (void)ctx; return nph_in_lan_room() ? nph_lan_swap_clear() : NPH_ON0(seat_swap_clear, 0); }

/* The sense is turned round here: allowed 1 becomes blocked 0. There is no room test, so the gate
   reaches the client in a LAN room too. */
void cb_local_launch_gate_set(void* ctx, int allowed) { (void)ctx; NPH_DO(set_launch_blocked, allowed ? 0 : 1); }

/* Reads the player's stored preference. What the current room permits comes from
   cb_lobby_allow_spectators, which is 0 in a LAN room. */
int cb_allow_spectators_get(void* ctx) { (void)ctx; return NPH_ON0(allow_spectators_pref, 0); }

int cb_allow_spectators_set(void* ctx, int flag) {
    (void)ctx;
    /* A LAN room has no spectators, so the change is refused and the preference stays as it was. */
    if (nph_in_lan_room()) return -1;
    NPH_DO(set_allow_spectators, flag ? 1 : 0);
    return 0;
}

int cb_lobby_allow_spectators(void* ctx) { (void)ctx; return nph_in_lan_room() ? 0 : NPH_ON0(allow_spectators, 0); }
int cb_lobby_max_spectators(void* ctx) { (void)ctx; return nph_in_lan_room() ? 0 : NPH_ON0(max_spectators, 0); }
int cb_lobby_spectator_count(void* ctx) { (void)ctx; return nph_in_lan_room() ? 0 : NPH_ON0(spectator_count, 0); }
int cb_local_is_spectator(void* ctx) { (void)ctx; return nph_in_lan_room() ? 0 : NPH_ON0(local_is_spectator, 0); }

/* -1 stands for no such seat, since 0 is a valid player seat. */
int cb_spectator_slot(void* ctx, int index) {
    (void)ctx;
    return nph_in_lan_room() ? -1 : NPH_ON(spectator_slot, -1, index);
}

int cb_chat_send(void* ctx, const char* text) {
    (void)ctx;
    return nph_in_lan_room() ? nph_lan_chat_send(text) : NPH_ON(chat_send, -1, text);
}

int cb_chat_count(void* ctx) { (void)ctx; return nph_in_lan_room() ? nph_lan_chat_count() : NPH_ON0(chat_count, 0); }

/* Shared by room chat and server chat. It takes the client's function pointer itself, so a client
   without that entry gives a cleared record and 0. */
static int fill_chat(int (*get)(int, RovezoLauncherCNetplayChat*), int index, RovezoLauncherCNetplayChat* out) {
    FILL_ROW(out, index, get && get(index, out));
    return 1;
}

int cb_chat_get(void* ctx, int index, RovezoLauncherCNetplayChat* out) {
    (void)ctx;
    /* The LAN getter bypasses FILL_ROW, so the null test on out has to be made here. */
    if (nph_in_lan_room()) return out ? nph_lan_chat_get(index, out) : 0;
    return fill_chat(g_nph.online.chat_get, index, out);
}

/* The count is reported only while connected; otherwise the list reads as empty. */
int cb_online_count(void* ctx) { (void)ctx; return NPH_ON0(connected, 0) ? NPH_ON0(online_count, 0) : 0; }

int cb_online_get(void* ctx, int index, RovezoLauncherCNetplayOnlinePlayer* out) {
    (void)ctx;
    FILL_ROW(out, index, NPH_ON(online_get, 0, index, out));
    return 1;
}

/* Server chat needs a live connection and is closed to players in a LAN room. cb_chat_send, by
   contrast, routes LAN text to the other LAN player. */
int cb_server_chat_send(void* ctx, const char* text) {
    (void)ctx;
    if (nph_in_lan_room() || !NPH_ON0(connected, 0)) return -1;
    return NPH_ON(server_chat_send, -1, text);
}

int cb_server_chat_count(void* ctx) { (void)ctx; return nph_in_lan_room() ? 0 : NPH_ON0(server_chat_count, 0); }

int cb_server_chat_get(void* ctx, int index, RovezoLauncherCNetplayChat* out) {
    (void)ctx;
    return fill_chat(g_nph.online.server_chat_get, index, out);
}

int cb_name_rejected(void* ctx, const char* name) {
    (void)ctx;
    /* An empty name is reported as not rejected without asking the client. */
    if (!name || !*name) return 0;
    return NPH_ON(name_rejected, 0, name) ? 1 : 0;
}

int cb_need_mods_count(void* ctx) { (void)ctx; return NPH_ON0(need_mods_count, 0); }

int cb_need_mods_get(void* ctx, int index, RovezoLauncherCNetplayNeedMod* out) {
    (void)ctx;
    FILL_ROW(out, index, NPH_ON(need_mods_get, 0, index, out));
    return 1;
}

/* The answer is 0 whatever cb_need_mods_count reports, so a caller that tests this first won't
   offer the transfer. */
int cb_need_mods_can_transfer(void* ctx) { (void)ctx; return 0; }
void cb_mod_xfer_cancel(void* ctx) { (void)ctx; NPH_DO0(mod_cancel); }
int cb_mod_xfer_progress(void* ctx) { (void)ctx; return NPH_ON0(mod_progress, 0); }

int cb_mod_xfer_failed(void* ctx, char* out, int size) {
    (void)ctx;
    /* Emptied first, so out holds a terminated string even if the client writes nothing. */
    if (out && size > 0) out[0] = '\0';
    return NPH_ON(mod_failed, 0, out, size);
}

/* This and the six entries below go to the room mods code without a room test, so any difference
   between LAN and online rooms is handled there. */
int cb_lobby_mods_count(void* ctx) { (void)ctx; return nph_mods_count(); }
int cb_lobby_mods_get(void* ctx, int index, RovezoLauncherCNetplayRoomMod* out) { (void)ctx; return nph_mods_get(index, out); }
int cb_lobby_mods_missing(void* ctx) { (void)ctx; return nph_mods_missing(); }
int cb_lobby_mods_download(void* ctx) { (void)ctx; return nph_mods_download_all(); }
int cb_lobby_mods_can_download(void* ctx) { (void)ctx; return nph_mods_can_download(); }
int cb_lobby_mods_download_one(void* ctx, int index) { (void)ctx; return nph_mods_download_one(index); }
int cb_lobby_mods_progress_one(void* ctx, int index) { (void)ctx; return nph_mods_progress_one(index); }

int cb_account_available(void* ctx) { (void)ctx; return NPH_ON0(account_available, 0); }
/* Falls back to -1, a failure to begin, while the two queries beside it fall back to 0. */
int cb_account_login_begin(void* ctx) { (void)ctx; return NPH_ON0(account_login_begin, -1); }
/* cb_connect goes ahead only when this state is 2. */
int cb_account_state(void* ctx) { (void)ctx; return NPH_ON0(account_state, 0); }

/* The "" passed to NPH_ON0 doesn't cover a client function that itself returns null. This does, so
   the callers below can treat the result as a string. */
static const char* text_or_empty(const char* text) { return text ? text : ""; }

const char* cb_account_handle(void* ctx) { (void)ctx; return text_or_empty(NPH_ON0(account_handle, "")); }
const char* cb_account_username(void* ctx) { (void)ctx; return text_or_empty(NPH_ON0(account_username, "")); }
const char* cb_account_error(void* ctx) { (void)ctx; return text_or_empty(NPH_ON0(account_error, "")); }
int cb_account_sign_out(void* ctx) { (void)ctx; return NPH_ON0(account_sign_out, 0); }
int cb_account_set_handle(void* ctx, const char* handle) { (void)ctx; return NPH_ON(account_set_handle, -1, handle); }

int cb_chat_report(void* ctx, const char* const* ids, int count, const char* reason, const char* note) {
    (void)ctx;
    return NPH_ON(report_chat, -1, ids, count, reason, note);
}

int cb_set_blocks(void* ctx, const char* accounts) { (void)ctx; return NPH_ON(set_blocks, -1, accounts); }

int cb_automatch_available(void* ctx) { (void)ctx; return NPH_ON0(automatch_available, 0); }
int cb_automatch_ruleset_count(void* ctx) { (void)ctx; return NPH_ON0(automatch_ruleset_count, 0); }

int cb_automatch_ruleset_get(void* ctx, int index, RovezoLauncherCNetplayRuleset* out) {
    (void)ctx;
    FILL_ROW(out, index, NPH_ON(automatch_ruleset_get, 0, index, out));
    /* Set after the fill, so it replaces whatever seat count the client wrote: a ruleset is shown
       with two seats. */
    out->seats = 2;
    return 1;
}

/* Success is exactly 0. Other results, positive ones included, are folded into -1. */
int cb_automatch_queue(void* ctx, const char* id) { (void)ctx; return NPH_ON(automatch_queue, -1, id) == 0 ? 0 : -1; }
int cb_automatch_cancel(void* ctx) { (void)ctx; return NPH_ON0(automatch_cancel, 0); }
int cb_automatch_state(void* ctx) { (void)ctx; return NPH_ON0(automatch_state, 0); }
int cb_automatch_queued_secs(void* ctx) { (void)ctx; return NPH_ON0(automatch_queued_secs, 0); }
int cb_automatch_pool(void* ctx) { (void)ctx; return NPH_ON0(automatch_pool, 0); }

int cb_automatch_found_get(void* ctx, RovezoLauncherCNetplayAutomatchFound* out) {
    (void)ctx;
    /* There is a single found match and no index. The constant 0 just satisfies the macro's range
       test, leaving out and the client's answer to decide. */
    FILL_ROW(out, 0, NPH_ON(automatch_found_get, 0, out));
    return 1;
}

int cb_automatch_accept(void* ctx, int accept) { (void)ctx; return NPH_ON(automatch_accept, -1, accept); }
const char* cb_automatch_error(void* ctx) { (void)ctx; return text_or_empty(NPH_ON0(automatch_error, "")); }

/* Describes the path of an online room. In a LAN room or outside a room it returns 0 and leaves an
   empty string in out. */
int cb_relay_status(void* ctx, char* out, int size) {
    (void)ctx;
    /* size must be at least 1, because both out[0] and out[size - 1] are written below. */
    if (!out || size <= 0) return 0;
    out[0] = '\0';
    if (nph_in_lan_room() || !NPH_ON0(in_lobby, 0)) return 0;
    int rc = NPH_ON(relay_status, 0, out, size);
    /* Ends the text even if the client used the whole buffer. With size 16 this is out[15], so at
       most 15 characters survive. */
    out[size - 1] = '\0';
    return rc;
}
