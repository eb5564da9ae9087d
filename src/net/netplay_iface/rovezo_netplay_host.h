/* The netplay host interface: the one module through which the menus drive
 * all of netplay. The front end configures it once, takes the callback
 * table, and pumps it every frame. Main thread only. */
#ifndef TOVA_NET_ROVEZO_NETPLAY_HOST_H
#define TOVA_NET_ROVEZO_NETPLAY_HOST_H
#include <stdint.h>
#include "net/lobby/knet_lobby_caps.h"
#include "net/netplay_iface/rovezo_netplay_table.h"
#ifdef __cplusplus
extern "C" {
#endif
#define ROVEZO_NETPLAY_LAN_LOBBY_FILE "netplay_lan_lobby.txt"
#define ROVEZO_NETPLAY_PATH_MAX 1024

typedef struct RovezoNetplaySessionVariant {
    int32_t id;
    const char* label;
} RovezoNetplaySessionVariant;

/* The caller's encoding of match caps for the lobby (none in this product). */
typedef struct RovezoNetplayCapsCodec {
    int (*write)(void* context, const KNetLobbyMatchCaps* caps, char* out, int size);
    int (*read)(void* context, const char* text, KNetLobbyMatchCaps* caps);
    void* context;
} RovezoNetplayCapsCodec;

/* The mod runtime's table; every entry may be null. This product passes none. */
typedef struct RovezoNetplayModOps {
    int (*list_plan)(void* context, KNetLobbyModPkg* rows, int capacity);
    int (*list_offers)(void* context, KNetLobbyModPkg* rows, int capacity);
    int (*mod_set)(void* context, char* out, int size);
    void (*set_cosmetic_allow)(void* context, const char* text);
    int (*check_mod_set)(void* context, const char* mod_set, char* reason, int size);
    int (*apply_mod_set)(void* context, const char* mod_set, char* reason, int size);
    int (*installed)(void* context, const char* id, const char* version, char* name, int size);
    int (*unapproved)(void* context, char* out, int size);
    int (*mod_exempt)(void* context, char* out, int size);
    int (*export_mod)(void* context, const char* id, const char* version, uint8_t** data, uint64_t* size);
    void (*free_export)(void* context, uint8_t* data);
    int (*install_mod)(void* context, const char* id, const char* version, const uint8_t* data, uint64_t size);
    void* context;
    void (*offer_files)(void* context, const KNetLobbyModPkg* row, char* out, int size);
} RovezoNetplayModOps;

typedef struct RovezoNetplayHostConfig {
    const char* game_name;
    const char* game_version;
    const char* disc_fp;
    const char* default_room_name;
    const char* lan_lobby_path;
    const char* platform;
    const char* env_prefix;
    int32_t fallback_max_slots;
    int32_t slots_are_seats;
    int32_t engine_mode;
    int (*resolve_path)(void* context, const char* name, char* out, uint64_t size);
    void (*store_player_name)(void* context, const char* name);
    int (*load_player_name)(void* context, char* out, int size);
    const RovezoNetplayCapsCodec* caps_codec;
    void (*fill_caps)(void* context, const RovezoLauncherCSettings* settings, KNetLobbyMatchCaps* caps);
    void (*fill_launch)(void* context, KNetLobbyMatchCaps* caps, RovezoLauncherCNetplayLaunch* launch);
    const RovezoNetplayModOps* mods;
    int (*automatch_check)(void* context, const char* ruleset_id, char* reason, int size);
    const char* mod_cosmetic_allow;
    int (*desync_info)(void* context, uint32_t* tick, char* partition, int partition_size, uint32_t* local_digest,
                       uint32_t* peer_digest);
    uint32_t auto_ready;
    uint32_t ready_after_rematch;
    void* context;
    const RovezoNetplaySessionVariant* variants;
    int32_t variant_count;
    int32_t default_variant;
    int32_t max_slots;
    int32_t rollback_below_players;
    int32_t lan_room_seats;
} RovezoNetplayHostConfig;

/* The caller's record of a soft return to the room after a match. */
typedef struct RovezoNetplaySoftReturn {
    int32_t return_to_room;
    const char* endpoint;
} RovezoNetplaySoftReturn;

int rovezo_netplay_host_init(const RovezoNetplayHostConfig* config);
RovezoLauncherCNetplayCallbacks* rovezo_netplay_host_callbacks(void);
int rovezo_netplay_host_leave(void);
void rovezo_netplay_host_disconnect(void);
void rovezo_netplay_host_shutdown(void);
int rovezo_netplay_host_in_lan(void);
void rovezo_netplay_host_prepare_rematch(void);
void rovezo_netplay_host_begin_soft_return(RovezoNetplaySoftReturn* record, int flag);
const char* rovezo_netplay_host_resume_endpoint(void);
int rovezo_netplay_host_set_runtime_error(const char* text);
void rovezo_netplay_account_sync(const char* url, int (*resolve_path)(void*, const char*, char*, uint64_t),
                                 void* context);
/* 1 while the module is configured (a shutdown clears it). */
int rovezo_netplay_host_inited(void);

/* The seat planner: the room's occupied seats to session slots. */
void rovezo_netplay_plan_session_slots(const int32_t* seats, int seat_count, int host_seat, int local_seat,
                                       int local_host_plays, RovezoNetplaySlotPlan* out);
#ifdef __cplusplus
}
#endif
#endif
