/* The game record a launcher front end fills for its menus. Only the
 * netplay fields are declared so far; the launcher model adds the rest. */
#ifndef TOVA_FRONTEND_LAUNCHER_GAME_INFO_H
#define TOVA_FRONTEND_LAUNCHER_GAME_INFO_H
#include <stdint.h>
#include "net/netplay_iface/rovezo_netplay_table.h"
#ifdef __cplusplus
extern "C" {
#endif
typedef struct RovezoLauncherCGameInfo {
    int32_t netplay_available;
    RovezoLauncherCNetplayCallbacks* netplay;
    const char* const* netplay_views;
    int32_t netplay_view_count;
} RovezoLauncherCGameInfo;
#ifdef __cplusplus
}
#endif
#endif
