/* The fixed-size records the netplay table's fillers write. The caller owns
 * them; every filler zeroes the whole record before it writes a row. */
#ifndef TOVA_NET_ROVEZO_NETPLAY_RECORDS_H
#define TOVA_NET_ROVEZO_NETPLAY_RECORDS_H
#include <stdint.h>
#ifdef __cplusplus
extern "C" {
#endif
/* Plain C structs with inline character arrays and fixed-width integers, so a record holds no
   pointer to free and can be cleared with one memset. Most describe one row of a list that a
   caller reads by index through the netplay table. The launch record and the slot plan belong
   together: og_fill_launch asks the planner for a plan and copies its mask, seats and spare into
   the launch record. */
typedef struct RovezoLauncherCNetplayLobby {
    char id[40];
    char name[64];
    char game[64];
    char version[32];
    int32_t players;
    int32_t seats;
    int32_t has_password;
    int32_t latency_ms;
    int32_t reserved;
    char host_country[4];
    int32_t allow_spectators;
    int32_t max_spectators;
    int32_t spectator_count;
    int32_t latency_estimated;
} RovezoLauncherCNetplayLobby;
typedef struct RovezoLauncherCNetplayMember {
    int32_t seat;
    char name[64];
    char reserved[40];
    int32_t ready;
    int32_t is_host;
    int32_t latency_ms;
    int32_t is_local;
    int32_t reserved2[3];
    int32_t spectator;
    int32_t reserved3[3];
    char country[4];
    int32_t mods_reported;
    int32_t missing_mods;
    int32_t missing_files;
    char missing_file_list[256];
} RovezoLauncherCNetplayMember;
typedef struct RovezoLauncherCNetplayChat {
    char name[64];
    char message_id[40];
    char account[40];
    char text[256];
    int32_t is_local;
    int32_t is_system;
    uint32_t sequence;
} RovezoLauncherCNetplayChat;
typedef struct RovezoLauncherCNetplayOnlinePlayer {
    char name[64];
    char account[40];
    char country[4];
    char room_name[64];
    int32_t in_room;
    int32_t hosting;
    int32_t is_local;
} RovezoLauncherCNetplayOnlinePlayer;
typedef struct RovezoLauncherCNetplayNeedMod {
    char id[96];
    char version[32];
    char name[64];
    char reserved[8];
} RovezoLauncherCNetplayNeedMod;
typedef struct RovezoLauncherCNetplayRoomMod {
    char id[96];
    char version[32];
    char name[64];
    int32_t installed;
    char note[96];
    char reserved[8];
    char set_files[192];
    char plan_files[192];
} RovezoLauncherCNetplayRoomMod;
typedef struct RovezoLauncherCNetplayRuleset {
    char id[48];
    char label[64];
    char caps_summary[128];
    char probe[48];
    int32_t seats;
} RovezoLauncherCNetplayRuleset;
typedef struct RovezoLauncherCNetplayAutomatchFound {
    char opponent[64];
    char reserved[64];
    char country[4];
    char ruleset_id[64];
    int32_t est_rtt_ms;
    int32_t accept_secs;
} RovezoLauncherCNetplayAutomatchFound;
typedef struct RovezoLauncherCNetplayAddress {
    char address[64];
    char interface_name[64];
} RovezoLauncherCNetplayAddress;
/* The launch description: what every peer of a match agrees on. */
#define ROVEZO_NETPLAY_MAX_SLOTS 8
typedef struct RovezoLauncherCNetplayLaunch {
    /* Set to 1 by og_fill_launch once its early checks pass. Those early refusals leave the record
       untouched, so callers go by the return value first. */
    int32_t valid;
    /* Starts as the lobby seat; for a peer that plays, og_fill_launch replaces it with the planned
       session slot. */
    int32_t seat;
    int32_t engine_mode;
    char bind_endpoint[64];
    char peer_endpoint[64];
    uint32_t session_id;
    int32_t input_delay;
    int32_t prediction;
    /* Raised when needed, so that it is not below players after a fill. */
    int32_t seats;
    int32_t players;
    uint32_t slot_mask;
    int32_t relay;
    int32_t force_turn;
    int32_t rollback;
    int32_t reserved;
    int32_t spectator;
    /* Written only when spectator is 1, and then above zero; otherwise it stays 0. */
    int32_t spectator_slot;
    int32_t reserved2;
    int32_t host_spectates;
    int32_t has_slot_map;
    /* Copied whole from RovezoNetplaySlotPlan.slot_seat, so both arrays must keep the same length
       and element type. */
    int32_t slot_seats[ROVEZO_NETPLAY_MAX_SLOTS];
    int32_t spare_slot_seat;
    int32_t session_variant;
    int32_t host_carries;
    int32_t ice;
} RovezoLauncherCNetplayLaunch;
/* The seat planner's output. */
typedef struct RovezoNetplaySlotPlan {
    /* Negative when the local peer got no slot, which og_fill_launch refuses for a peer that
       plays. */
    int32_t local_slot;
    int32_t slot_count;
    uint32_t slot_mask;
    int32_t slot_seat[ROVEZO_NETPLAY_MAX_SLOTS];
    int32_t spare;
} RovezoNetplaySlotPlan;
#ifdef __cplusplus
}
#endif
#endif
