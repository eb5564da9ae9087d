/* The table through which a front end drives netplay: 125 pointer slots, a
 * context value first, then the entries in a fixed order shared with other
 * front ends. A null slot is not offered; callers test a slot first. */
#ifndef TOVA_NET_ROVEZO_NETPLAY_TABLE_H
#define TOVA_NET_ROVEZO_NETPLAY_TABLE_H
#include <stdint.h>
#include "net/netplay_iface/rovezo_netplay_records.h"
#ifdef __cplusplus
extern "C" {
#endif
/* Lets a front end run netplay through C function pointers, from the server connection and room
   list to seats, launch, mods, chat, account and automatch. The auto launch run shows the working
   order: set the name, connect, pump until a player id arrives, then create a room or list and
   join one. After that the host readies up and requests the start, and both sides poll
   launch_pending before they call fill_launch. Strings and rows come back through buffers the
   caller passes in or as const pointers. */
#define ROVEZO_NETPLAY_SLOTS 125
/* Left incomplete here, so code that sees only this header can pass a pointer to the settings but
   cannot read or size them. */
typedef struct RovezoLauncherCSettings RovezoLauncherCSettings;
/* A pointer-wide filler that holds a position in the table without offering anything there. */
typedef void* RovezoNetplayUnusedSlot;
/* The position of an entry is its contract. Dropping slot43 and slot44, for example, would move
   connecting from 45 to 43 and every later entry with it. */
typedef struct RovezoLauncherCNetplayCallbacks {
    void* context; /* 0 */
    const char* (*default_url)(void*);
    int (*set_url)(void*, const char* url);
    /* The auto launch run takes 0 as success here, as it does for create, join, set_ready and
       request_start, while the query entries such as connected answer nonzero for yes. */
    int (*connect)(void*);
    int (*connected)(void*);
    /* The auto launch run calls this on each turn of its wait loops, between sleeps of 10 ms. */
    void (*pump)(void*); /* 5 */
    void (*set_player_name)(void*, const char* name);
    const char* (*player_name)(void*);
    /* The auto launch run reads the rows right after this call and, if no row matches, asks again
       500 ms later. */
    int (*request_list)(void*);
    int (*list_count)(void*);
    /* Nonzero means the row was filled. A 0 covers that index alone, so find_room skips it and
       goes on. */
    int (*list_get)(void*, int index, RovezoLauncherCNetplayLobby* out); /* 10 */
    int (*local_ip)(void*, char* out, int size);
    int (*external_ip)(void*, char* out, int size);
    int (*create)(void*, const char* name, char* bind, int bind_size, const char* password,
                  const RovezoLauncherCSettings* settings, int lan, int seats);
    int (*join)(void*, const char* room_id, const char* password, const char* bind);
    int (*leave)(void*); /* 15 */
    int (*in_lobby)(void*);
    int (*is_host)(void*);
    int (*member_count)(void*);
    int (*member_get)(void*, int index, RovezoLauncherCNetplayMember* out);
    int (*move_member)(void*, int from_seat, int to_seat); /* 20 */
    int (*local_ready)(void*);
    int (*all_ready)(void*);
    int (*set_ready)(void*, int ready);
    int (*request_start)(void*, const RovezoLauncherCSettings* settings);
    int (*launch_pending)(void*); /* 25 */
    void (*clear_launch_pending)(void*);
    /* Nonzero means the record was filled, the reverse of connect's convention; the auto launch
       run reports 0 as an invalid launch. */
    int (*fill_launch)(void*, RovezoLauncherCNetplayLaunch* out);
    int (*local_address_get)(void*, int index, RovezoLauncherCNetplayAddress* out);
    int (*kick_member)(void*, int seat);
    /* The auto launch run accepts both a null slot and a null result, and prints an empty string
       for either. */
    const char* (*last_error)(void*); /* 30 */
    void (*clear_last_error)(void*);
    int (*input_delay_get)(void*);
    int (*input_delay_set)(void*, int frames);
    int (*force_input_relay_get)(void*);
    int (*force_input_relay_set)(void*, int flag); /* 35 */
    int (*lobby_max_slots)(void*);
    int (*force_turn_get)(void*);
    int (*force_turn_set)(void*, int flag);
    int (*rollback_get)(void*);
    int (*rollback_set)(void*, int flag); /* 40 */
    int (*input_prediction_get)(void*);
    int (*input_prediction_set)(void*, int frames);
    RovezoNetplayUnusedSlot slot43;
    RovezoNetplayUnusedSlot slot44;
    int (*connecting)(void*); /* 45 */
    int (*need_mods_count)(void*);
    int (*need_mods_get)(void*, int index, RovezoLauncherCNetplayNeedMod* out);
    int (*need_mods_can_transfer)(void*);
    RovezoNetplayUnusedSlot slot49;
    void (*mod_xfer_cancel)(void*); /* 50 */
    int (*mod_xfer_progress)(void*);
    int (*mod_xfer_failed)(void*, char* out, int size);
    RovezoNetplayUnusedSlot slot53;
    RovezoNetplayUnusedSlot slot54;
    RovezoNetplayUnusedSlot slot55; /* 55 */
    int (*push_match_caps)(void*);
    int (*lobby_mods_count)(void*);
    int (*lobby_mods_get)(void*, int index, RovezoLauncherCNetplayRoomMod* out);
    int (*lobby_mods_missing)(void*);
    int (*lobby_mods_download)(void*); /* 60 */
    int (*lobby_mods_can_download)(void*);
    int (*lobby_mods_download_one)(void*, int index);
    int (*lobby_mods_progress_one)(void*, int index);
    int (*seat_move_self)(void*, int to_seat);
    int (*seat_swap_request)(void*, int target_seat); /* 65 */
    int (*seat_swap_incoming)(void*, char* name, int size, int* seat);
    int (*seat_swap_respond)(void*, int accept);
    int (*seat_swap_outgoing)(void*);
    int (*seat_swap_clear)(void*);
    int (*allow_spectators_get)(void*); /* 70 */
    int (*allow_spectators_set)(void*, int flag);
    int (*lobby_allow_spectators)(void*);
    int (*lobby_max_spectators)(void*);
    int (*lobby_spectator_count)(void*);
    int (*local_is_spectator)(void*); /* 75 */
    int (*spectator_slot)(void*, int index);
    RovezoNetplayUnusedSlot slot77;
    RovezoNetplayUnusedSlot slot78;
    RovezoNetplayUnusedSlot slot79;
    int (*chat_send)(void*, const char* text); /* 80 */
    int (*chat_count)(void*);
    int (*chat_get)(void*, int index, RovezoLauncherCNetplayChat* out);
    int (*no_host_gallery)(void*); /* empty in the default table */
    int (*online_count)(void*);
    int (*online_get)(void*, int index, RovezoLauncherCNetplayOnlinePlayer* out); /* 85 */
    int (*server_chat_send)(void*, const char* text);
    int (*server_chat_count)(void*);
    int (*server_chat_get)(void*, int index, RovezoLauncherCNetplayChat* out);
    int (*name_rejected)(void*, const char* name);
    int (*account_available)(void*); /* 90 */
    int (*account_login_begin)(void*);
    int (*account_state)(void*);
    const char* (*account_handle)(void*);
    const char* (*account_username)(void*);
    const char* (*account_error)(void*); /* 95 */
    int (*account_sign_out)(void*);
    int (*account_set_handle)(void*, const char* handle);
    int (*chat_report)(void*, const char* const* message_ids, int count, const char* reason, const char* note);
    int (*set_blocks)(void*, const char* accounts);
    int (*list_scope_set)(void*, int scope); /* 100 */
    int (*automatch_available)(void*);
    int (*automatch_ruleset_count)(void*);
    int (*automatch_ruleset_get)(void*, int index, RovezoLauncherCNetplayRuleset* out);
    int (*automatch_queue)(void*, const char* ruleset_id);
    int (*automatch_cancel)(void*); /* 105 */
    int (*automatch_state)(void*);
    int (*automatch_queued_secs)(void*);
    int (*automatch_pool)(void*);
    int (*automatch_found_get)(void*, RovezoLauncherCNetplayAutomatchFound* out);
    int (*automatch_accept)(void*, int accept); /* 110 */
    const char* (*automatch_error)(void*);
    int (*session_variant_count)(void*);
    const char* (*session_variant_label)(void*, int index, int* id);
    int (*session_variant_get)(void*);
    int (*session_variant_set)(void*, int id); /* 115 */
    int (*create_max_slots)(void*, int lan);
    int (*create_default_rollback)(void*, int players);
    RovezoNetplayUnusedSlot slot118;
    int (*relay_host_get)(void*);
    int (*relay_host_set)(void*, int flag); /* 120 */
    /* Size counts the terminating zero. */
    int (*relay_status)(void*, char* out, int size);
    void (*local_launch_gate_set)(void*, int allowed);
    /* When this answers nonzero, the auto launch run holds back request_start until each guest
       link is complete with a measured round trip. A null slot counts as off. */
    int (*relay_via_ice_get)(void*);
    /* Index 124 is the last position, which with the context at 0 makes 125; an entry added after
       it needs a larger ROVEZO_NETPLAY_SLOTS. */
    int (*relay_via_ice_set)(void*, int flag); /* 124 */
} RovezoLauncherCNetplayCallbacks;
#ifdef __cplusplus
}
#endif
#endif
