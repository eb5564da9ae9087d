/* The host interface's process-wide state and the steps its files share.
 * Main thread only; nothing here locks. */
#ifndef TOVA_NET_NETPLAY_INTERNAL_H
#define TOVA_NET_NETPLAY_INTERNAL_H
#include <stddef.h>
#include <stdint.h>
#include "net/lan_beacon/knet_lan_beacon.h"
#include "net/lan_direct/knet_lan_direct.h"
#include "net/lan_direct/knet_lan_lobby.h"
#include "net/lan_room/knet_lan_room.h"
#include "net/netplay_iface/rovezo_netplay_host.h"
#include "net/netplay_iface/rovezo_netplay_online.h"
#include "platform/knet_os.h"
#ifdef __cplusplus
extern "C" {
#endif

#define NPH_CHAT_RING 64
#define NPH_LOCAL_ADDRESSES 16

/* The four-seat room (the LAN glue runs its entries and service). */
typedef struct NphRoom4 {
    int active;
    int host;
    KNetLanRoom* peer;
    char endpoint[64];
    char bind[64];
    char password[64];
    KNetLanRoomState last;
    uint32_t published;
    KNetLanBeacon* beacon;
    int32_t gate_ready;
    uint32_t gate_configuration;
    uint32_t start_configuration;
    uint64_t start_deadline;
    RovezoLauncherCNetplayChat chat[NPH_CHAT_RING];
    int32_t chat_head, chat_count;
    uint32_t chat_sequence;
    int reopen;
    uint64_t reopen_deadline;
    uint64_t reopen_next;
    RovezoLauncherCNetplayLaunch launch;
} NphRoom4;

typedef struct NphState {
    RovezoNetplayHostConfig cfg;
    int cfg_set;
    int inited;
    int hosting_lan, joined_lan, joined_direct;
    int32_t input_delay, prediction, rollback, force_turn, force_input_relay;
    int32_t session_variant, lobby_max_slots, list_scope;
    char runtime_error[64];
    /* The name given last: LAN rooms need it with no lobby module. */
    char local_name[64];
    char lobby_url[256];
    char resume_endpoint[64];
    RovezoLauncherCNetplayLaunch lan_launch;
    /* two-seat LAN state */
    KNetLanLobby lan_room;
    KNetLanDirectHost* direct_host;
    KNetLanDirectGuest* direct_guest;
    KNetLanBeacon* beacon_pub;
    KNetLanBeaconRoom beacon_last;
    int swap_incoming, swap_outgoing;
    RovezoLauncherCNetplayChat lan_chat[NPH_CHAT_RING];
    int32_t lan_chat_head, lan_chat_count;
    uint32_t lan_chat_sequence;
    char direct_peer[64];
    char direct_password[64];
    char direct_bind[64];
    int direct_rejoin, direct_reopen;
    uint64_t direct_rejoin_deadline, direct_reopen_next;
    uint32_t lan_session_last;
    int lan_start_seen;
    int32_t lan_guest_rtt_ms;
    char external_ip[16];
    KNetIpv4Address local[NPH_LOCAL_ADDRESSES];
    int local_count;
    /* process-wide, kept across inits */
    KNetLanBeacon* beacon_listen;
    int beacon_listen_tried;
    int beacon_port;
    char lan_path[ROVEZO_NETPLAY_PATH_MAX];
    int lan_path_resolved;
    char account_url[256];
    int account_url_set;
    int desync_reported;
    uint32_t desync_serial; /* the connection the mark belongs to */
    uint32_t pump_count;
    uint32_t refusal_session;
    int refusal_logged;
    NphRoom4 r4;
    RovezoNetplayOnline online;
} NphState;

extern NphState g_nph;
extern RovezoLauncherCNetplayCallbacks g_callbacks;

/* "a" then "b" cut to the record: always terminated, never past size. */
void nph_copy(char* out, size_t size, const char* text);
int nph_clamp(int value, int lo, int hi);
/* The prediction preference's mapping: below 1 off, 1 → 2, at most 16. */
int nph_map_prediction(int frames);
/* The configured name, version ("Game", "0.0.0" when missing). */
const char* nph_game(void);
const char* nph_version(void);
int nph_seat_limit(void);
int nph_variant_known(int id);
/* The lobby's display name, else the kept player name, else fallback. */
const char* nph_local_name(const char* fallback);
int nph_in_lan_room(void);
void nph_set_error(const char* code);
const char* nph_lan_path(void);
/* Closes the Direct IP host and guest and the beacon publisher, forgets the
 * published row, the swap flags and the LAN chat. */
void nph_close_lan_endpoints(void);
void nph_default_caps(const RovezoLauncherCSettings* settings, KNetLobbyMatchCaps* caps);
/* Rows of the same-machine LAN lobby file and of the beacon listener. */
int nph_fill_lan_row(RovezoLauncherCNetplayLobby* out);
int nph_beacon_row_count(void);
int nph_fill_beacon_row(int n, RovezoLauncherCNetplayLobby* out);
/* An announced room: id = prefix + endpoint; the counts left 0. */
void nph_beacon_room_fill(KNetLanBeaconRoom* b, const char* prefix, const char* endpoint, const char* game,
                          const char* version, const char* name);
void nph_module_pump(void);
/* Launch descriptions. */
void nph_arm_lan_launch(void);
uint32_t nph_next_lan_session_id(void);
uint32_t nph_lan_session_seed(uint32_t tick_ms, uint32_t wall_seconds);
/* Four-seat room steps. */
int nph_room4_open(int report);
void nph_room4_unpublish(void);
void nph_room4_reset(void);
const KNetLanRoomState* nph_room4_state(void);
const char* nph_room_code_text(int code);
void nph_build_room4_table(RovezoLauncherCNetplayCallbacks* table);
/* The two-seat steps the LAN glue fills; each answers as a room that does
 * nothing until then. */
void nph_lan_chat_drain(void);
void nph_beacon_publish_step(void);
void nph_direct_service(void);
void nph_sync_lan_joiner(void);
int nph_lan_create(const char* name, char* bind, int bind_size, const char* password, int seats);
int nph_lan_join(const char* id, const char* password, const char* bind);
/* The online seam: a null entry answers as a lobby never reached. */
#define NPH_ON(fn, fallback, ...) (g_nph.online.fn ? g_nph.online.fn(__VA_ARGS__) : (fallback))
#define NPH_ON0(fn, fallback) (g_nph.online.fn ? g_nph.online.fn() : (fallback))
#define NPH_DO(fn, ...) do { if (g_nph.online.fn) g_nph.online.fn(__VA_ARGS__); } while (0)
#define NPH_DO0(fn) do { if (g_nph.online.fn) g_nph.online.fn(); } while (0)
/* Tests: the beacon listener's port (0: the standard one), the listener. */
void nph_test_set_beacon_port(int port);
KNetLanBeacon* nph_test_beacon_listener(void);
#ifdef __cplusplus
}
#endif
#endif
