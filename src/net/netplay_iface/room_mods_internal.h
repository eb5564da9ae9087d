/* The room mods' state, shared by their files. Main thread only. */
#ifndef TOVA_NET_NETPLAY_ROOM_MODS_INTERNAL_H
#define TOVA_NET_NETPLAY_ROOM_MODS_INTERNAL_H
#include "net/netplay_iface/netplay_internal.h"
#include "net/netplay_iface/room_mods.h"
#ifdef __cplusplus
extern "C" {
#endif
typedef struct NphMods {
    RovezoRoomModsLobby lobby;
    /* the runtime-form set this host published last */
    char published[1024];
    /* the room's set this guest tried to adopt last */
    char adopted[512];
    int announced;
    uint32_t announce_pumps;
    char offer[NPH_MODS_OFFER_TEXT];
    int32_t dl_n, dl_next;
    char dl_id[NPH_MODS_QUEUE_MAX][96];
    char dl_ver[NPH_MODS_QUEUE_MAX][32];
} NphMods;
extern NphMods g_nph_mods;

const RovezoNetplayModOps* nph_mods_ops(void);
int nph_mods_online_room(void);
int nph_mods_online_host(void);
#ifdef __cplusplus
}
#endif
#endif
