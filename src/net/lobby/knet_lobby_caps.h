/* The match settings a room's host publishes, one mod package of its plan,
 * and the report of a state fork. The LAN rooms build these too, so they live apart from the lobby
 * client's connection. */
#ifndef TOVA_NET_KNET_LOBBY_CAPS_H
#define TOVA_NET_KNET_LOBBY_CAPS_H
#include <stdint.h>
#ifdef __cplusplus
extern "C" {
#endif
#define KNET_LOBBY_MOD_PLAN_MAX 16
typedef struct KNetLobbyModPkg {
    char id[96];
    char ver[32];
    char name[64];
    char files[192];
    char missing_files[192];
} KNetLobbyModPkg;
typedef struct KNetLobbyMatchCaps {
    int32_t valid;
    int32_t input_delay;
    int32_t input_prediction;
    int32_t force_turn;
    int32_t force_input_relay;
    int32_t relay_host;
    int32_t relay_via_ice;
    int32_t rollback;
    int32_t mod_plan_count;
    KNetLobbyModPkg mod_plan[KNET_LOBBY_MOD_PLAN_MAX];
    char mod_set[512];
    char mod_cosmetic_allow[512];
    int32_t session_variant;
} KNetLobbyMatchCaps;
/* A state fork the running match saw, as reported to the lobby. */
typedef struct KNetLobbyDesyncReport {
    uint32_t tick;
    const char* partition;
    uint32_t local_digest;
    uint32_t peer_digest;
    int32_t host;
    const char* mod_exempt;
} KNetLobbyDesyncReport;
#ifdef __cplusplus
}
#endif
#endif
