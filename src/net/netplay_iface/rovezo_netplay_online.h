/* What the host interface asks of the lobby client and the accounts, as one
 * table. A null entry answers as a lobby never reached: no rows, no room, no
 * launch, signed out, preferences kept. The lobby client's glue installs a
 * filled table; until then the module runs on the empty one. */
#ifndef TOVA_NET_ROVEZO_NETPLAY_ONLINE_H
#define TOVA_NET_ROVEZO_NETPLAY_ONLINE_H
#include <stdint.h>
#include "net/lobby/knet_lobby_caps.h"
#include "net/netplay_iface/rovezo_netplay_records.h"
#ifdef __cplusplus
extern "C" {
#endif
/* Gathers the calls the host interface makes on the accounts, the connection, the room, chat, mods
   and automatch into one struct of function pointers. No entry takes a context pointer, so whoever
   fills the table keeps its own state behind it. Lists are read as a count followed by a get with
   an index, which writes into the caller's record; text comes back as a pointer or in a buffer
   passed with its size. Re-announcing a mod offer, for one, reads is_host, local_is_spectator and
   local_ready and then calls set_ready. */
typedef struct RovezoNetplayOnline {
    /* accounts */
    int (*account_available)(void);
    int (*account_login_begin)(void);
    int (*account_state)(void);
    const char* (*account_handle)(void);
    const char* (*account_username)(void);
    const char* (*account_error)(void);
    int (*account_sign_out)(void);
    int (*account_set_handle)(const char* handle);
    void (*account_pump)(void);
    void (*account_init)(const char* url);
    void (*account_set_secret_path)(const char* path);
    /* connection and configuration */
    const char* (*default_url)(void);
    /* Both slot limits are plain ints with the maximum first, so swapped arguments would compile
       unnoticed. */
    void (*configure)(const char* game, const char* version, const char* platform, int max_slots, int min_slots,
                      const char* env_prefix);
    /* Passed untyped, so the compiler can't tell a wrong struct; RovezoNetplayCapsCodec is
       declared in the host header, which this one doesn't include. */
    void (*set_caps_codec)(const void* codec);
    void (*set_disc_fp)(const char* fingerprint);
    void (*set_game_identity)(const char* game, const char* version);
    /* A return from here doesn't prove a connection: the connecting entry covers the time while
       the name is looked up or the connection opened. */
    int (*connect)(const char* url);
    int (*connected)(void);
    int (*ready)(void);
    void (*disconnect)(void);
    void (*pump)(void);
    void (*set_display_name)(const char* name);
    const char* (*display_name)(void);
    int (*relay_host_pref)(void);
    void (*set_relay_host_pref)(int flag);
    int (*relay_via_ice)(void);
    void (*set_relay_via_ice)(int flag);
    int (*host_ice_available)(void);
    int (*version_filter_strict)(void);
    /* rooms */
    int (*request_list)(void);
    int (*list_count)(void);
    int (*list_get)(int index, RovezoLauncherCNetplayLobby* out);
    /* Takes five texts in a row, which the compiler can't tell apart when they are swapped. */
    int (*create)(const char* name, const char* game, const char* version, const char* password, const char* bind,
                  const KNetLobbyMatchCaps* caps, int seats);
    int (*join)(const char* id, const char* password, const char* bind);
    void (*leave)(void);
    int (*in_lobby)(void);
    /* The room mods read a null entry as 0, which puts the player on the guest's side. */
    int (*is_host)(void);
    int (*join_seats)(void);
    const char* (*join_error)(void);
    void (*clear_join_error)(void);
    int (*member_count)(void);
    int (*member_get)(int index, RovezoLauncherCNetplayMember* out);
    int (*local_ready)(void);
    /* Must send even when the value hasn't changed: nph_mods_reannounce_step passes local_ready's
       answer straight back so that the request carries the changed mod offer. */
    int (*set_ready)(int ready);
    int (*all_ready)(void);
    int (*request_start)(const KNetLobbyMatchCaps* caps);
    int (*launch_pending)(void);
    void (*clear_launch_pending)(void);
    int (*fill_launch)(RovezoLauncherCNetplayLaunch* out);
    const KNetLobbyMatchCaps* (*match_caps)(void);
    int (*set_match_caps)(const KNetLobbyMatchCaps* caps);
    void (*set_launch_blocked)(int blocked);
    int (*move)(int from, int to);
    int (*seat_move_self)(int to);
    int (*kick)(int seat);
    int (*seat_swap_request)(int seat);
    int (*seat_swap_incoming)(char* name, int size, int* seat);
    int (*seat_swap_respond)(int accept);
    int (*seat_swap_outgoing)(void);
    int (*seat_swap_clear)(void);
    int (*allow_spectators_pref)(void);
    void (*set_allow_spectators)(int flag);
    int (*allow_spectators)(void);
    int (*max_spectators)(void);
    int (*spectator_count)(void);
    int (*local_is_spectator)(void);
    int (*spectator_slot)(int index);
    int (*relay_status)(char* out, int size);
    /* chat and players */
    int (*chat_send)(const char* text);
    int (*chat_count)(void);
    int (*chat_get)(int index, RovezoLauncherCNetplayChat* out);
    int (*online_count)(void);
    int (*online_get)(int index, RovezoLauncherCNetplayOnlinePlayer* out);
    int (*server_chat_send)(const char* text);
    int (*server_chat_count)(void);
    int (*server_chat_get)(int index, RovezoLauncherCNetplayChat* out);
    int (*name_rejected)(const char* name);
    int (*report_chat)(const char* const* ids, int count, const char* reason, const char* note);
    int (*set_blocks)(const char* accounts);
    int (*report_desync)(const KNetLobbyDesyncReport* report);
    /* mods */
    int (*need_mods_count)(void);
    /* rovezo_room_mods_need_row fills this record from a package, with the id as name when the
       package has none. */
    int (*need_mods_get)(int index, RovezoLauncherCNetplayNeedMod* out);
    void (*mod_cancel)(void);
    /* The room list's nph_mods_progress_one doesn't read this entry but the one of the same name
       in RovezoRoomModsLobby. */
    int (*mod_progress)(void);
    int (*mod_failed)(char* out, int size);
    int (*lobby_mods_count)(void);
    int (*lobby_mods_get)(int index, RovezoLauncherCNetplayRoomMod* out);
    int (*lobby_mods_missing)(void);
    /* nph_mods_download_all has this shape: 0 once packages are queued, -1 when none is missing or
       downloading isn't possible. */
    int (*lobby_mods_download)(void);
    int (*lobby_mods_can_download)(void);
    int (*lobby_mods_download_one)(int index);
    int (*lobby_mods_progress_one)(int index);
    /* automatch */
    int (*automatch_available)(void);
    int (*automatch_ruleset_count)(void);
    int (*automatch_ruleset_get)(int index, RovezoLauncherCNetplayRuleset* out);
    /* Takes a ruleset id as rovezo_room_mods_automatch_gate does, which answers 0 when the player
       may queue. */
    int (*automatch_queue)(const char* ruleset_id);
    int (*automatch_cancel)(void);
    int (*automatch_state)(void);
    int (*automatch_queued_secs)(void);
    int (*automatch_pool)(void);
    int (*automatch_found_get)(RovezoLauncherCNetplayAutomatchFound* out);
    int (*automatch_accept)(int accept);
    const char* (*automatch_error)(void);
    /* the public address by STUN; 0 when none was found */
    int (*external_ipv4)(char* out, int size);
    /* a connect still looking the name up or opening its connection */
    int (*connecting)(void);
    /* counts the connections made: a new value is a new connection */
    uint32_t (*connection_serial)(void);
} RovezoNetplayOnline;

/* Installs the table (copied); null puts back the empty one. */
void rovezo_netplay_host_set_online(const RovezoNetplayOnline* online);
#ifdef __cplusplus
}
#endif
#endif
