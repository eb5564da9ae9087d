/* The seam table over the lobby client and the accounts: the rows turned
 * into the table's records, the rest passed straight through. */
#include <stdio.h>
#include <string.h>

#include "net/account/knet_account.h"
#include "net/netplay_iface/netplay_internal.h"
#include "net/netplay_iface/room_mods.h"
#include "net/online_glue/online_glue_internal.h"
#include "net/stun/knet_stun.h"

/* Takes the limit from sizeof dst, so dst has to be a char array member; given a pointer, the
   limit would be the size of the pointer and not of the text behind it. */
#define CUT(dst, src) nph_copy((dst), sizeof(dst), (src))

/* Fills one row of the room list. A refused index returns 0 before the first write, so the
   caller's record keeps what it held. */
static int lobby_list_get(int index, RovezoLauncherCNetplayLobby* out) {
    KNetLobbyRow row;
    if (!knet_lobby_list_get(index, &row)) return 0;
    CUT(out->id, row.lobby_id);
    CUT(out->name, row.name);
    CUT(out->game, row.game_name);
    CUT(out->version, row.game_version);
    out->players = row.player_count;
    out->seats = row.max_slots;
    out->has_password = row.has_password ? 1 : 0;
    CUT(out->host_country, row.host_country);
    out->allow_spectators = row.allow_spectators;
    out->max_spectators = row.max_spectators;
    out->spectator_count = row.spectator_count;
    /* The client reports through this flag whether the latency was really measured; it starts at
       0, so a call that leaves it alone counts as not measured. */
    int measured = 0;
    out->latency_ms = knet_lobby_list_latency_ms(index, &measured);
    /* Reads latency_ms just stored above, so the order matters. A known but unmeasured 45 gives
       estimated 1, a measured 45 gives 0, and a negative latency gives 0 because there is no
       figure to qualify. */
    out->latency_estimated = out->latency_ms >= 0 && !measured;
    return 1;
}

/* Fills one row of the room's member list. The index picks the row here and in the mod readiness
   call, while the latency call takes the member's seat; the two numbers are not interchangeable. */
static int lobby_member_get(int index, RovezoLauncherCNetplayMember* out) {
    KNetLobbyMember m;
    /* Cleared first, so a field the client leaves unset reads as zero or as an empty string, which
       the player id test below relies on. */
    memset(&m, 0, sizeof m);
    if (!knet_lobby_member_get(index, &m)) return 0;
    out->seat = m.seat;
    CUT(out->name, m.display_name);
    out->ready = m.ready ? 1 : 0;
    out->spectator = m.spectator ? 1 : 0;
    CUT(out->country, m.country);
    out->is_host = knet_lobby_member_is_host(&m) ? 1 : 0;
    const char* self = knet_lobby_player_id();
    /* Both ids must be non-empty before they are compared; otherwise a member without an id would
       equal a local player who has none yet and be shown as the local one. */
    out->is_local = m.player_id[0] && self && *self && strcmp(m.player_id, self) == 0;
    out->latency_ms = knet_lobby_member_latency_ms(m.seat);
    /* The counts pass through locals that start at 0, so the record gets zeros when the call
       reports nothing. The file list is written straight into the record, bounded by its own size. */
    int mods = 0, files = 0;
    out->mods_reported = knet_lobby_member_mod_readiness(index, &mods, &files, out->missing_file_list,
                                                         sizeof out->missing_file_list);
    out->missing_mods = mods;
    out->missing_files = files;
    return 1;
}

/* The one conversion for room chat and server chat, so both lists hand out records filled in the
   same way. It assigns each field it covers and cannot fail; the index check is done by the
   callers. */
static void chat_row(const KNetLobbyChatLine* line, RovezoLauncherCNetplayChat* out) {
    CUT(out->name, line->from_name);
    CUT(out->message_id, line->mid);
    CUT(out->account, line->from_account);
    CUT(out->text, line->text);
    out->is_local = line->is_self ? 1 : 0;
    out->is_system = line->system ? 1 : 0;
    /* The cast keeps the low 32 bits of the client's sequence number. */
    out->sequence = (uint32_t)line->seq;
}

static int lobby_chat_get(int index, RovezoLauncherCNetplayChat* out) {
    KNetLobbyChatLine line;
    if (!knet_lobby_chat_get(index, &line)) return 0;
    chat_row(&line, out);
    return 1;
}

static int lobby_server_chat_get(int index, RovezoLauncherCNetplayChat* out) {
    KNetLobbyChatLine line;
    if (!knet_lobby_server_chat_get(index, &line)) return 0;
    chat_row(&line, out);
    return 1;
}

/* Fills one row of the list of online players. Being in a room is judged by the lobby id and not
   by the room name, so a room with an empty name still counts. */
static int lobby_online_get(int index, RovezoLauncherCNetplayOnlinePlayer* out) {
    KNetLobbyOnlinePlayer p;
    if (!knet_lobby_online_get(index, &p)) return 0;
    CUT(out->name, p.display_name);
    CUT(out->account, p.account);
    CUT(out->country, p.country);
    CUT(out->room_name, p.lobby_name);
    out->in_room = p.lobby_id[0] != '\0';
    out->hosting = p.hosting ? 1 : 0;
    const char* self = knet_lobby_player_id();
    /* strnlen stops at the end of the array, so a tag that fills it without a terminator is still
       measured correctly. */
    const size_t tag = strnlen(p.tag, sizeof p.tag);
    /* The row carries only a tag, which is matched against the start of the local id: tag "ab12"
       matches the id "ab12cd34". The tag > 0 test is needed because strncmp over zero characters
       reports equality and would mark each untagged row as local. */
    out->is_local = tag > 0 && self && *self && strncmp(self, p.tag, tag) == 0;
    return 1;
}

static int lobby_ruleset_get(int index, RovezoLauncherCNetplayRuleset* out) {
    KNetLobbyRuleset r;
    if (!knet_lobby_automatch_ruleset_get(index, &r)) return 0;
    CUT(out->id, r.id);
    CUT(out->label, r.label);
    CUT(out->caps_summary, r.caps_summary);
    /* The seat count is fixed here and not read from the ruleset row, so each ruleset is presented
       as a match for two. */
    out->seats = 2;
    return 1;
}

/* Takes no index, since there is at most one found match to report; 0 means there is none and
   leaves the record untouched. */
static int lobby_found_get(RovezoLauncherCNetplayAutomatchFound* out) {
    KNetLobbyAutomatchFound f;
    if (!knet_lobby_automatch_found_get(&f)) return 0;
    CUT(out->opponent, f.opponent);
    CUT(out->country, f.opponent_country);
    CUT(out->ruleset_id, f.ruleset_id);
    /* An estimate below 1 is turned into -1, the value for unknown, so 0 is never shown as a real
       round trip: 0 becomes -1 and 35 stays 35. */
    out->est_rtt_ms = f.est_rtt_ms < 1 ? -1 : f.est_rtt_ms;
    out->accept_secs = f.seconds_left;
    return 1;
}

/* More than a query: while connected with no rulesets known, each call asks the server for them
   again before reading the availability. Polling this slot is therefore what gets the ruleset list
   loaded. */
static int lobby_automatch_available(void) {
    if (knet_lobby_connected() && knet_lobby_automatch_ruleset_count() == 0) knet_lobby_automatch_request_rulesets();
    return knet_lobby_automatch_available();
}

/* Returns 0 seats while the client has no join info, so callers need no null check of their own. */
static int lobby_join_seats(void) {
    const KNetLobbyJoinInfo* info = knet_lobby_join_info();
    return info ? info->max_slots : 0;
}

/* Hands out the client's own text without copying it, and still gives a string instead of null
   when there is no join info. */
static const char* lobby_join_error(void) {
    const KNetLobbyJoinInfo* info = knet_lobby_join_info();
    return info ? info->error : "";
}

/* The size is made 0 for a null buffer or a size that is not positive, because a plain cast would
   turn -1 into the largest size_t. The client is still asked in that case, so seat is passed on
   regardless. */
static int lobby_swap_incoming(char* name, int size, int* seat) {
    return knet_lobby_seat_swap_incoming(name, name && size > 0 ? (size_t)size : 0, seat);
}

/* The client's call gives no result, so this returns a constant 0 that carries no information
   about success. */
static int lobby_swap_clear(void) {
    knet_lobby_seat_swap_clear();
    return 0;
}

static int lobby_set_ready(int ready) { return knet_lobby_set_ready(ready); }
/* The slot returns nothing, so the client's result is dropped on purpose and a failed leave is not
   reported to the caller. */
static void lobby_leave(void) { (void)knet_lobby_leave(); }
static int lobby_request_list(void) { return knet_lobby_request_list(); }
static void lobby_clear_join_error(void) { knet_lobby_clear_last_error(); }

static void lobby_configure(const char* game, const char* version, const char* platform, int max_slots,
                            int min_slots, const char* env_prefix) {
    /* Filled by position, so the order must follow the fields of KNetLobbyConfig. Several
       neighbours share a type, and a swapped pair of strings or slot counts would compile without
       complaint. */
    KNetLobbyConfig c = {game, version, platform, max_slots, min_slots, env_prefix};
    knet_lobby_configure(&c);
}

/* The configuration's codec in the lobby client's shape. */
static const RovezoNetplayCapsCodec* g_codec;
/* Forwards to the installed codec with that codec's own context; the client's context argument is
   unused, as it is registered as NULL. Without a codec or a write function the result is 0, and
   nothing is put into out. */
static int codec_write(const KNetLobbyMatchCaps* caps, char* out, size_t size, void* context) {
    (void)context;
    return g_codec && g_codec->write ? g_codec->write(g_codec->context, caps, out, (int)size) : 0;
}
/* The reading half of the pair. Without a read function the caps stay as the client passed them,
   and the codec's result is discarded because this shape has no way to return it. */
static void codec_read(const char* message, KNetLobbyMatchCaps* caps, void* context) {
    (void)context;
    if (g_codec && g_codec->read) (void)g_codec->read(g_codec->context, message, caps);
}
/* The argument must point to a RovezoNetplayCapsCodec, since the cast cannot check it. Only the
   pointer is kept, so the codec has to outlive its use by the lobby client. The shape is static
   for the same reason: its address must stay valid after this returns. */
static void lobby_set_caps_codec(const void* codec) {
    static const KNetLobbyCapsCodec shape = {codec_write, codec_read, NULL};
    /* Stored before the registration, so the two hooks already find the new codec if the client
       calls them at once. A null codec unregisters the hooks. */
    g_codec = (const RovezoNetplayCapsCodec*)codec;
    knet_lobby_set_caps_codec(g_codec ? &shape : NULL);
}

/* The client's row goes straight into the room mods converter, and the converter's return value is
   this slot's answer. */
static int lobby_need_mods_get(int index, RovezoLauncherCNetplayNeedMod* out) {
    return rovezo_room_mods_need_row(knet_lobby_need_mods_get(index), out);
}

/* Unlike the swap query, an unusable buffer returns 0 here without asking the client, as the text
   is the only output. */
static int lobby_mod_failed(char* out, int size) {
    return out && size > 0 ? knet_lobby_mod_failed(out, (size_t)size) : 0;
}

static int lobby_relay_status(char* out, int size) { return og_relay_status(out, size); }

/* The public STUN query, given a little longer than its default. */
static int stun_external(char* out, int size) {
    KNetExternalIpv4Config c;
    knet_external_ipv4_config_init(&c);
    /* Set after the init call, which would otherwise overwrite it with the default. The value is
       in milliseconds. */
    c.timeout_ms = 900;
    /* Turns the client's "0 is success" into the table's "1 is success", and also demands a
       non-empty address. out is read only once the query has succeeded. */
    return knet_external_ipv4_discover(&c, out, (size_t)size) == 0 && out[0];
}

/* Client functions whose signature already fits a slot are entered directly; the wrappers above
   exist where types, sizes or results differ. Slots not named here would be null. The table is
   constant and lives as long as the program, so its address can be kept. */
static const RovezoNetplayOnline k_table = {
    .account_available = knet_account_available,
    .account_login_begin = knet_account_login_begin,
    .account_state = knet_account_state,
    .account_handle = knet_account_handle,
    .account_username = knet_account_username,
    .account_error = knet_account_error,
    .account_sign_out = knet_account_sign_out,
    .account_set_handle = knet_account_set_handle,
    .account_pump = knet_account_pump,
    .account_init = knet_account_init,
    .account_set_secret_path = knet_account_set_secret_path,
    .default_url = knet_lobby_default_url,
    .configure = lobby_configure,
    .set_caps_codec = lobby_set_caps_codec,
    .set_disc_fp = knet_lobby_set_disc_fp,
    .set_game_identity = knet_lobby_set_game_identity,
    .connect = knet_lobby_connect,
    .connected = knet_lobby_connected,
    .connecting = knet_lobby_connecting,
    .connection_serial = knet_lobby_connection_serial,
    .ready = knet_lobby_ready,
    .disconnect = knet_lobby_disconnect,
    .pump = knet_lobby_pump,
    .set_display_name = knet_lobby_set_display_name,
    .display_name = knet_lobby_display_name,
    .relay_host_pref = knet_lobby_relay_host_pref,
    .set_relay_host_pref = knet_lobby_set_relay_host_pref,
    .relay_via_ice = knet_lobby_relay_via_ice,
    .set_relay_via_ice = knet_lobby_set_relay_via_ice,
    .host_ice_available = knet_host_ice_available,
    .version_filter_strict = knet_lobby_version_filter_strict,
    .request_list = lobby_request_list,
    .list_count = knet_lobby_list_count,
    .list_get = lobby_list_get,
    .create = knet_lobby_create,
    .join = knet_lobby_join,
    .leave = lobby_leave,
    .in_lobby = knet_lobby_in_lobby,
    .is_host = knet_lobby_is_host,
    .join_seats = lobby_join_seats,
    .join_error = lobby_join_error,
    .clear_join_error = lobby_clear_join_error,
    .member_count = knet_lobby_member_count,
    .member_get = lobby_member_get,
    .local_ready = knet_lobby_local_ready,
    .set_ready = lobby_set_ready,
    .all_ready = knet_lobby_all_ready,
    .request_start = knet_lobby_request_start,
    .launch_pending = knet_lobby_launch_pending,
    .clear_launch_pending = knet_lobby_clear_launch_pending,
    .fill_launch = og_fill_launch,
    .match_caps = knet_lobby_match_caps,
    .set_match_caps = knet_lobby_set_match_caps,
    .set_launch_blocked = knet_lobby_set_launch_blocked,
    .move = knet_lobby_move,
    .seat_move_self = knet_lobby_seat_move_self,
    .kick = knet_lobby_kick,
    .seat_swap_request = knet_lobby_seat_swap_request,
    .seat_swap_incoming = lobby_swap_incoming,
    .seat_swap_respond = knet_lobby_seat_swap_respond,
    .seat_swap_outgoing = knet_lobby_seat_swap_outgoing,
    .seat_swap_clear = lobby_swap_clear,
    .allow_spectators_pref = knet_lobby_allow_spectators_pref,
    .set_allow_spectators = knet_lobby_set_allow_spectators,
    .allow_spectators = knet_lobby_allow_spectators,
    .max_spectators = knet_lobby_max_spectators,
    .spectator_count = knet_lobby_spectator_count,
    .local_is_spectator = knet_lobby_local_is_spectator,
    .spectator_slot = knet_lobby_spectator_slot,
    .relay_status = lobby_relay_status,
    .chat_send = knet_lobby_send_chat,
    .chat_count = knet_lobby_chat_count,
    .chat_get = lobby_chat_get,
    .online_count = knet_lobby_online_count,
    .online_get = lobby_online_get,
    .server_chat_send = knet_lobby_send_server_chat,
    .server_chat_count = knet_lobby_server_chat_count,
    .server_chat_get = lobby_server_chat_get,
    .report_chat = knet_lobby_report_chat,
    .set_blocks = knet_lobby_set_blocks,
    .report_desync = knet_lobby_report_desync,
    .need_mods_count = knet_lobby_need_mods_count,
    .need_mods_get = lobby_need_mods_get,
    .mod_cancel = knet_lobby_mod_cancel,
    .mod_progress = knet_lobby_mod_progress,
    .mod_failed = lobby_mod_failed,
    .automatch_available = lobby_automatch_available,
    .automatch_ruleset_count = knet_lobby_automatch_ruleset_count,
    .automatch_ruleset_get = lobby_ruleset_get,
    .automatch_queue = og_automatch_queue,
    .automatch_cancel = knet_lobby_automatch_cancel,
    .automatch_state = knet_lobby_automatch_state,
    .automatch_queued_secs = knet_lobby_automatch_queued_secs,
    .automatch_pool = knet_lobby_automatch_pool,
    .automatch_found_get = lobby_found_get,
    .automatch_accept = knet_lobby_automatch_accept,
    .automatch_error = knet_lobby_automatch_error,
    .external_ipv4 = stun_external,
};

/* Gives access to the table without installing it; the install call below hands over the same
   address. */
const RovezoNetplayOnline* rovezo_netplay_online_lobby(void) { return &k_table; }

static void lobby_offer_supplier(int (*supplier)(KNetLobbyModPkg*, int, void*), void* context) {
    knet_lobby_set_mod_offer_supplier(supplier, context);
}

/* The smaller table used by the room mods code. Its mod_progress is the same client function as in
   the main table, so both views report the same progress. */
static const RovezoRoomModsLobby k_mods_lobby = {
    .mod_request = knet_lobby_mod_request,
    .mod_in_flight = knet_lobby_mod_in_flight,
    .mod_progress = knet_lobby_mod_progress,
    .host_player_id = knet_lobby_host_player_id,
    .set_offer_supplier = lobby_offer_supplier,
};

/* The ICE hub goes in first, so it is already in place when either table is handed out. Without
   ICE that step is skipped and both tables are installed all the same. */
void rovezo_netplay_online_install(void) {
    if (knet_host_ice_available()) knet_lobby_set_ice_hub(knet_lobby_host_ice_ops());
    rovezo_netplay_host_set_online(&k_table);
    rovezo_room_mods_set_lobby(&k_mods_lobby);
}
