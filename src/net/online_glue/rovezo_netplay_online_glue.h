/* The host interface's online half: the seam table filled over the lobby
 * client and the accounts, the launch fill of an online room, the sentence
 * about the host's connection path, and the unattended lobby self-test. */
#ifndef TOVA_NET_ROVEZO_NETPLAY_ONLINE_GLUE_H
#define TOVA_NET_ROVEZO_NETPLAY_ONLINE_GLUE_H
#include <stdint.h>
#include "net/host_ice/knet_host_ice.h"
#include "net/host_relay/knet_host_relay.h"
#include "net/lobby/knet_lobby.h"
#include "net/netplay_iface/rovezo_netplay_online.h"
#ifdef __cplusplus
extern "C" {
#endif

/* The table over the lobby client and the accounts. */
const RovezoNetplayOnline* rovezo_netplay_online_lobby(void);
/* Installs it, and the host ICE hub into the lobby client when this build
 * has ICE. */
void rovezo_netplay_online_install(void);

/* The connection-path sentence from a hub status and a relay status (either
 * may be null); is_host and the room's members count the relay's guests.
 * 1 when a sentence was written. */
typedef struct RovezoNetplayPathMember {
    int32_t spectator;
    int32_t host;
    int32_t direct; /* reported the path "direct" with a confirmation */
} RovezoNetplayPathMember;
int rovezo_netplay_path_sentence(const KNetHostIceStatus* ice, const KNetHostRelayStatus* relay, int is_host,
                                 const char* host_endpoint, const RovezoNetplayPathMember* members, int count,
                                 char* out, int size);

/* One side of an online match without a user; 0 once a launch description
 * was filled, else the stage's negative code. */
int rovezo_netplay_host_auto_launch(const char* role, const char* player_name, const char* room_name,
                                    int timeout_ms, RovezoLauncherCNetplayLaunch* out);
/* The self-test's clock and sleep (null: the real ones); tests drive them. */
void rovezo_netplay_auto_launch_set_clock(uint64_t (*now_ms)(void), void (*sleep_ms)(unsigned ms));
#ifdef __cplusplus
}
#endif
#endif
