/* The default table's entries and the steps the four-seat copy shares with
 * them. */
#ifndef TOVA_NET_NETPLAY_ENTRIES_H
#define TOVA_NET_NETPLAY_ENTRIES_H
#include "net/netplay_iface/netplay_internal.h"
#ifdef __cplusplus
extern "C" {
#endif
/* Declares the functions that fill the launcher's callback table, nearly all taking an opaque ctx
   first, along with nph_ steps called directly. The entries work on the one process-wide g_nph, so
   they belong on the main thread and two tables would share the same room. For a two-seat LAN room
   the matching nph_lan_ functions hold the answers, and the notes below describe those. */
const char* cb_default_url(void* ctx);
int cb_set_url(void* ctx, const char* url);
int cb_connect(void* ctx);
int cb_connected(void* ctx);
int cb_connecting(void* ctx);
void cb_pump(void* ctx);
void cb_set_player_name(void* ctx, const char* name);
const char* cb_player_name(void* ctx);
int cb_request_list(void* ctx);
int cb_list_count(void* ctx);
int cb_list_get(void* ctx, int index, RovezoLauncherCNetplayLobby* out);
int cb_list_scope_set(void* ctx, int scope);
int cb_local_address_get(void* ctx, int index, RovezoLauncherCNetplayAddress* out);
int cb_local_ip(void* ctx, char* out, int size);
int cb_external_ip(void* ctx, char* out, int size);
int cb_create(void* ctx, const char* name, char* bind, int bind_size, const char* password,
              const RovezoLauncherCSettings* settings, int lan, int seats);
/* Has no ctx, unlike cb_join, so it cannot stand in the table under the same signature. */
int cb_join_online(const char* id, const char* password, const char* bind);
int cb_join(void* ctx, const char* id, const char* password, const char* bind);
int cb_leave(void* ctx);
int cb_in_lobby(void* ctx);
int cb_is_host(void* ctx);
int cb_lobby_max_slots(void* ctx);
int cb_create_max_slots(void* ctx, int lan);
int cb_create_default_rollback(void* ctx, int players);
int cb_input_delay_get(void* ctx);
/* A two-seat host's room takes the value clamped to 2 through 20, so a preference of 1 plays as 2.
   A guest's call leaves the room's delay alone. */
int cb_input_delay_set(void* ctx, int frames);
int cb_input_prediction_get(void* ctx);
int cb_input_prediction_set(void* ctx, int frames);
int cb_rollback_get(void* ctx);
int cb_rollback_set(void* ctx, int flag);
int cb_force_turn_get(void* ctx);
int cb_force_input_relay_get(void* ctx);
int cb_force_turn_set(void* ctx, int flag);
int cb_force_input_relay_set(void* ctx, int flag);
int cb_relay_host_get(void* ctx);
int cb_relay_host_set(void* ctx, int flag);
int cb_relay_via_ice_get(void* ctx);
int cb_relay_via_ice_set(void* ctx, int flag);
int cb_session_variant_count(void* ctx);
const char* cb_session_variant_label(void* ctx, int index, int* id);
int cb_session_variant_get(void* ctx);
/* The two-seat setter stores the id as given and refuses anyone but the host; an unknown id is
   turned down later, in cb_fill_launch. */
int cb_session_variant_set(void* ctx, int id);
int cb_push_match_caps(void* ctx);
int cb_request_start(void* ctx, const RovezoLauncherCSettings* settings);
/* More than a query in a two-seat room: polling it advances a pending reopen or re-join, pumps the
   guest and arms the launch, so a start goes unnoticed if it is not called repeatedly. */
int cb_launch_pending(void* ctx);
void cb_clear_launch_pending(void* ctx);
const char* cb_last_error(void* ctx);
void cb_clear_last_error(void* ctx);
int cb_member_count(void* ctx);
/* The two-seat index is a role and not a seat: 0 is the host, 1 the guest. Use the record's seat
   field for the position. */
int cb_member_get(void* ctx, int index, RovezoLauncherCNetplayMember* out);
int cb_move_member(void* ctx, int from, int to);
int cb_local_ready(void* ctx);
/* The two-seat room has no ready state of its own; a seated guest is all it takes. */
int cb_all_ready(void* ctx);
int cb_set_ready(void* ctx, int ready);
/* Takes a seat and not a member index. A two-seat host can name only the seat opposite its own,
   and only while a guest sits there. */
int cb_kick_member(void* ctx, int seat);
int cb_seat_move_self(void* ctx, int to);
/* For a two-seat host this completes within the call; for a guest, success means only that the
   request was sent. */
int cb_seat_swap_request(void* ctx, int seat);
/* The two-seat answer leaves the request pending, so it can be asked repeatedly until
   cb_seat_swap_respond settles it. Name and seat may each be null there. */
int cb_seat_swap_incoming(void* ctx, char* name, int size, int* seat);
int cb_seat_swap_respond(void* ctx, int accept);
/* The state kept for a two-seat swap is 0 for none, 1 for waiting, 2 for accepted and -1 for
   declined. */
int cb_seat_swap_outgoing(void* ctx);
int cb_seat_swap_clear(void* ctx);
void cb_local_launch_gate_set(void* ctx, int allowed);
int cb_allow_spectators_get(void* ctx);
int cb_allow_spectators_set(void* ctx, int flag);
int cb_lobby_allow_spectators(void* ctx);
int cb_lobby_max_spectators(void* ctx);
int cb_lobby_spectator_count(void* ctx);
int cb_local_is_spectator(void* ctx);
int cb_spectator_slot(void* ctx, int index);
/* Two-seat chat travels only over Direct IP, so a joiner that follows the lobby file gets -1, as
   does a guest in the middle of a re-join. */
int cb_chat_send(void* ctx, const char* text);
int cb_chat_count(void* ctx);
/* Indexes shift once the two-seat ring holds 64 lines, since each new line pushes out the oldest;
   the record's sequence number keeps identifying a line. */
int cb_chat_get(void* ctx, int index, RovezoLauncherCNetplayChat* out);
int cb_online_count(void* ctx);
int cb_online_get(void* ctx, int index, RovezoLauncherCNetplayOnlinePlayer* out);
int cb_server_chat_send(void* ctx, const char* text);
int cb_server_chat_count(void* ctx);
int cb_server_chat_get(void* ctx, int index, RovezoLauncherCNetplayChat* out);
int cb_name_rejected(void* ctx, const char* name);
int cb_need_mods_count(void* ctx);
int cb_need_mods_get(void* ctx, int index, RovezoLauncherCNetplayNeedMod* out);
int cb_need_mods_can_transfer(void* ctx);
void cb_mod_xfer_cancel(void* ctx);
int cb_mod_xfer_progress(void* ctx);
int cb_mod_xfer_failed(void* ctx, char* out, int size);
int cb_lobby_mods_count(void* ctx);
int cb_lobby_mods_get(void* ctx, int index, RovezoLauncherCNetplayRoomMod* out);
int cb_lobby_mods_missing(void* ctx);
int cb_lobby_mods_download(void* ctx);
int cb_lobby_mods_can_download(void* ctx);
int cb_lobby_mods_download_one(void* ctx, int index);
int cb_lobby_mods_progress_one(void* ctx, int index);
int cb_account_available(void* ctx);
int cb_account_login_begin(void* ctx);
int cb_account_state(void* ctx);
const char* cb_account_handle(void* ctx);
const char* cb_account_username(void* ctx);
const char* cb_account_error(void* ctx);
int cb_account_sign_out(void* ctx);
int cb_account_set_handle(void* ctx, const char* handle);
int cb_chat_report(void* ctx, const char* const* ids, int count, const char* reason, const char* note);
int cb_set_blocks(void* ctx, const char* accounts);
int cb_automatch_available(void* ctx);
int cb_automatch_ruleset_count(void* ctx);
int cb_automatch_ruleset_get(void* ctx, int index, RovezoLauncherCNetplayRuleset* out);
int cb_automatch_queue(void* ctx, const char* id);
int cb_automatch_cancel(void* ctx);
int cb_automatch_state(void* ctx);
int cb_automatch_queued_secs(void* ctx);
int cb_automatch_pool(void* ctx);
int cb_automatch_found_get(void* ctx, RovezoLauncherCNetplayAutomatchFound* out);
int cb_automatch_accept(void* ctx, int accept);
const char* cb_automatch_error(void* ctx);
int cb_relay_status(void* ctx, char* out, int size);
/* A 0 can mean not yet as well as failed: an armed LAN launch stays armed while its mods are not
   ready. */
int cb_fill_launch(void* ctx, RovezoLauncherCNetplayLaunch* out);
/* 1 when the text after "lan:" or "lr4:" is host:port with a real port. */
int nph_id_endpoint_valid(const char* endpoint);
int nph_lan_start(void);
int nph_room4_index(RovezoLauncherCNetplayLobby* out);
void nph_room4_publish(void);
void nph_room4_service(void);
int nph_room4_reopen_step(void);
int nph_room4_create(const char* name, const char* endpoint, const char* password,
                     const RovezoLauncherCSettings* settings, int seats);
int nph_room4_join(const char* endpoint, const char* password, const char* bind);
void nph_room4_gate(int allowed);
/* Shares cb_fill_launch's signature, so a four-seat table can carry it in the same place. */
int room4_fill_launch(void* ctx, RovezoLauncherCNetplayLaunch* out);
#ifdef __cplusplus
}
#endif
#endif
