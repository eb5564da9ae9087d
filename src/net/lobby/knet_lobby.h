/* The lobby client: one process-wide connection to the lobby server over a
 * WebSocket, its JSON requests, the picture of rooms, members, chat and
 * settings the server's messages paint, and the hand-off of the connected
 * ICE agents at launch. One thread: the caller's, which also pumps it. */
#ifndef TOVA_NET_KNET_LOBBY_H
#define TOVA_NET_KNET_LOBBY_H

#include <stddef.h>
#include <stdint.h>

#include "knet_host_ice.h"
#include "net/host_relay/knet_host_relay.h"
#include "net/lobby/knet_lobby_caps.h"

#ifdef __cplusplus
extern "C" {
#endif

#define KNET_LOBBY_URL_ENV "KNET_LOBBY_URL"
/* A connect that has not reached the server by then gives up. */
#define KNET_LOBBY_CONNECT_MS 10000u
#define KNET_LOBBY_GAME_VERSION_ENV "KNET_LOBBY_GAME_VERSION"
#define KNET_LOBBY_MAX_SEND 12287
#define KNET_LOBBY_PENDING_MAX 8
#define KNET_LOBBY_ROWS_MAX 32
#define KNET_LOBBY_ONLINE_MAX 64
#define KNET_LOBBY_MEMBERS_MAX 12
#define KNET_LOBBY_CHAT_MAX 64
#define KNET_LOBBY_SIGNALS_MAX 32
#define KNET_LOBBY_HANDOFF_MS 60000u


typedef struct KNetLobbyRow {
    char lobby_id[40];
    char name[64];
    char game_name[64];
    char game_version[32];
    int32_t player_count;
    int32_t max_slots;
    int32_t has_password;
    char host_country[4];
    int32_t allow_spectators;
    int32_t max_spectators;
    int32_t spectator_count;
} KNetLobbyRow;

typedef struct KNetLobbyOnlinePlayer {
    char display_name[64];
    char country[4];
    char lobby_id[40];
    char lobby_name[64];
    int32_t hosting;
    char tag[12];
    char account[40];
    char game_name[64];
} KNetLobbyOnlinePlayer;

typedef struct KNetLobbyMember {
    int32_t seat;
    char player_id[40];
    char display_name[64];
    int32_t ready;
    int32_t spectator;
    char country[4];
    char path[8];
    int32_t path_fresh;
} KNetLobbyMember;

typedef struct KNetLobbyJoinInfo {
    int32_t valid;
    char lobby_id[40];
    int32_t session_id;
    int32_t local_slot;
    char host_endpoint[64];
    char guest_endpoint[64];
    char bind_endpoint[64];
    char peer_endpoint[64];
    int32_t player_count;
    int32_t max_slots;
    int32_t local_spectator;
    int32_t allow_spectators;
    int32_t max_spectators;
    int32_t spectator_count;
    int32_t spectator_slot_base;
    int32_t spectator_relay_base;
    int32_t server_input_relay;
    int32_t host_transport;
    int32_t ice_relay;
    int32_t host_spectates;
    char error[64];
} KNetLobbyJoinInfo;

typedef struct KNetLobbyChatLine {
    char from_player_id[40];
    char from_account[40];
    char from_name[64];
    char text[256];
    char mid[40];
    int32_t is_self;
    int32_t system;
    int32_t seq;
} KNetLobbyChatLine;

typedef struct KNetLobbyTurnCredentials {
    int32_t valid;
    char stun_host[128];
    int32_t stun_port;
    char turn_host[128];
    int32_t turn_port;
    char username[192];
    char password[128];
    int32_t ttl_secs;
} KNetLobbyTurnCredentials;

typedef struct KNetLobbyConfig {
    const char* game_name;
    const char* game_version;
    const char* platform;
    int seat_limit;
    int min_seats;
    const char* env_prefix;
} KNetLobbyConfig;

/* The engine's own keys of the match caps: write appends ",\"k\":v..." text
 * (its length, or -1) and read takes them back from the whole message. */
typedef struct KNetLobbyCapsCodec {
    int (*write)(const KNetLobbyMatchCaps* caps, char* out, size_t size, void* context);
    void (*read)(const char* message, KNetLobbyMatchCaps* caps, void* context);
    void* context;
} KNetLobbyCapsCodec;

/* Fills out with the installed mods (at most capacity); their count. */
typedef int (*KNetLobbyModOfferFn)(KNetLobbyModPkg* out, int capacity, void* context);

typedef struct KNetIceHubSeat {
    int32_t seat;
    char peer_id[40];
    KNetIceAgent* agent;
} KNetIceHubSeat;

typedef struct KNetLobbyIceHandoff {
    int pending;
    int is_host;
    int seat_count;
    KNetIceHubSeat seats[8];
    KNetIceAgent* guest_agent;
    uint64_t built_at;
    char error[200];
} KNetLobbyIceHandoff;

/* What the pump asks of the host's ICE hub each round. */
typedef struct KNetLobbyIceHubRequest {
    int enabled;
    int is_host;
    int local_seat;
    int peer_count;
    char peer_ids[8][40];
    int peer_seats[8];
    const char* stun_host; /* null: none */
    int stun_port;
    int (*send_signal)(const char* peer_id, int type, int flag, const char* text, void* context);
    int (*send_json)(const char* text, void* context);
    void* context;
} KNetLobbyIceHubRequest;

/* The host ICE hub as the lobby drives it. Without one installed the build
 * has no ICE: no hub, no hand-off, the UDP host relay instead. */
typedef struct KNetLobbyIceHubOps {
    void* (*create)(void);
    void (*destroy)(void* hub);
    void (*update)(void* hub, const KNetLobbyIceHubRequest* request);
    int (*sig_is_ours)(int type);
    void (*push_signal)(void* hub, const char* from_player_id, int from_seat, int type, int flag, const char* text);
    KNetIceAgent* (*take_completed)(void* hub, const char* peer_id);
    void (*destroy_agent)(KNetIceAgent* agent);
    int (*rtt_ms)(void* hub, int seat); /* -1 unknown */
    void (*status)(void* hub, KNetHostIceStatus* out);
} KNetLobbyIceHubOps;

/* The host ICE hub of this program behind the interface above. */
const KNetLobbyIceHubOps* knet_lobby_host_ice_ops(void);

/* The clocks of the client: monotonic milliseconds and calendar seconds.
 * Null functions put back the system's. */
typedef uint64_t (*KNetLobbyClockFn)(void* context);
void knet_lobby_set_clock(KNetLobbyClockFn monotonic_ms, KNetLobbyClockFn wall_secs, void* context);
void knet_lobby_set_ice_hub(const KNetLobbyIceHubOps* ops); /* null: no ICE */

/* Connection. */
int knet_lobby_connect(const char* url);
void knet_lobby_disconnect(void);
int knet_lobby_connected(void);
/* 1 while a connect started by knet_lobby_connect is still looking the
 * name up or opening its TCP connection. */
int knet_lobby_connecting(void);
/* Counts the connections knet_lobby_connect started: a new value is a new
 * connection even when no pump saw the old one drop. */
uint32_t knet_lobby_connection_serial(void);
const char* knet_lobby_url(void);
const char* knet_lobby_default_url(void);
void knet_lobby_pump(void);
/* The text of the last refusal of connect (names the variable to set). */
const char* knet_lobby_connect_error(void);

/* Identity and configuration. */
void knet_lobby_configure(const KNetLobbyConfig* config);
void knet_lobby_set_game_identity(const char* game_name, const char* game_version);
const char* knet_lobby_game_version(void);
int knet_lobby_version_filter_strict(void);
void knet_lobby_set_display_name(const char* name);
const char* knet_lobby_display_name(void);
const char* knet_lobby_player_id(void);
int knet_lobby_ready(void);
void knet_lobby_set_disc_fp(const char* text);
const char* knet_lobby_disc_fp(void);
void knet_lobby_set_caps_codec(const KNetLobbyCapsCodec* codec);
void knet_lobby_set_mod_offer_supplier(KNetLobbyModOfferFn fn, void* context);

/* Preferences and host reachability. */
void knet_lobby_set_relay_host_pref(int on);
int knet_lobby_relay_host_pref(void);
void knet_lobby_set_relay_via_ice(int on);
int knet_lobby_relay_via_ice(void);
void knet_lobby_set_allow_spectators(int on);
int knet_lobby_allow_spectators_pref(void);
int knet_lobby_host_relay_status(KNetHostRelayStatus* out);
void knet_lobby_host_relay_release_port(void);

/* Server-wide. */
int knet_lobby_set_blocks(const char* accounts);
int knet_lobby_online_count(void);
int knet_lobby_online_get(int index, KNetLobbyOnlinePlayer* out);
int knet_lobby_send_server_chat(const char* text);
int knet_lobby_server_chat_count(void);
int knet_lobby_server_chat_get(int index, KNetLobbyChatLine* out);
int knet_lobby_report_chat(const char* const* mids, int count, const char* reason, const char* note);
int knet_lobby_request_list(void);
int knet_lobby_list_count(void);
int knet_lobby_list_get(int index, KNetLobbyRow* out);
int knet_lobby_list_latency_ms(int index, int* measured);
int knet_lobby_list_latency_estimate_ms(int index);
int knet_lobby_server_rtt_ms(void);

/* Rooms and seats. */
int knet_lobby_create(const char* name, const char* game_name, const char* game_version, const char* password,
                      const char* host_bind, const KNetLobbyMatchCaps* caps, int seats);
int knet_lobby_join(const char* lobby_id, const char* password, const char* guest_bind);
int knet_lobby_leave(void);
int knet_lobby_kick(int seat);
int knet_lobby_move(int from_seat, int to_seat);
int knet_lobby_seat_valid(int seat);
int knet_lobby_seat_move_self(int to_seat);
int knet_lobby_seat_swap_request(int target_seat);
int knet_lobby_seat_swap_incoming(char* name, size_t name_size, int* from_seat);
int knet_lobby_seat_swap_respond(int accept);
int knet_lobby_seat_swap_outgoing(void);
void knet_lobby_seat_swap_clear(void);
int knet_lobby_in_lobby(void);
int knet_lobby_is_host(void);
const char* knet_lobby_host_player_id(void);
const KNetLobbyJoinInfo* knet_lobby_join_info(void);
const KNetLobbyMatchCaps* knet_lobby_match_caps(void);
int knet_lobby_set_match_caps(const KNetLobbyMatchCaps* caps);
int knet_lobby_allow_spectators(void);
int knet_lobby_max_spectators(void);
int knet_lobby_spectator_count(void);
int knet_lobby_local_is_spectator(void);
int knet_lobby_spectator_slot_base(void);
int knet_lobby_spectator_slot(int index);
int knet_lobby_local_wire_slot(void);
int knet_lobby_member_count(void);
int knet_lobby_member_get(int index, KNetLobbyMember* out);
int knet_lobby_member_is_host(const KNetLobbyMember* member);
int knet_lobby_member_latency_ms(int seat);
int knet_lobby_send_chat(const char* text);
int knet_lobby_chat_count(void);
int knet_lobby_chat_get(int index, KNetLobbyChatLine* out);
void knet_lobby_chat_clear(void);
int knet_lobby_need_mods_count(void);
const KNetLobbyModPkg* knet_lobby_need_mods_get(int index);
int knet_lobby_need_mods_can_transfer(void);

/* Readiness, start and reports. */
int knet_lobby_local_ready(void);
int knet_lobby_all_ready(void);
int knet_lobby_set_ready(int ready);
void knet_lobby_set_launch_blocked(int blocked);
void knet_lobby_set_manual_ready(int manual);
int knet_lobby_match_blocked_by_unready(char* name, size_t name_size);
int knet_lobby_match_blocked_by_mods(char* name, size_t name_size, char* mod, size_t mod_size);
int knet_lobby_local_missing_mods(void);
int knet_lobby_match_blocked_by_files(char* name, size_t name_size, char* file, size_t file_size);
int knet_lobby_member_mod_readiness(int index, int* missing_mods, int* missing_files, char* files,
                                    size_t files_size);
int knet_lobby_request_start(const KNetLobbyMatchCaps* caps);
int knet_lobby_launch_pending(void);
void knet_lobby_clear_launch_pending(void);
void knet_lobby_clear_last_error(void);
int knet_lobby_report_desync(const KNetLobbyDesyncReport* report);

/* Launch hand-off. */
int knet_lobby_try_fill_launch(KNetLobbyJoinInfo* out);
int knet_lobby_ice_take_hub(KNetIceHubSeat* out, int capacity);
KNetIceAgent* knet_lobby_ice_take_guest_agent(void);
const char* knet_lobby_ice_launch_error(void);
void knet_lobby_ice_discard(void);
/* 0 without out; else the hub's status (zeroed without a hub), and 1 when
 * its mode is set. */
int knet_lobby_host_ice_status(KNetHostIceStatus* out);
/* The hub's round trip to a seat over ICE; -1 until a probe came back. */
int knet_lobby_host_ice_rtt_ms(int seat);

/* Signals and TURN credentials. */
/* Automatch: the server's queue types, one queue entry, its offer. */
#define KNET_LOBBY_RULESETS_MAX 8
#define KNET_LOBBY_PROBE_TIMEOUT_MS 2000u

typedef struct KNetLobbyRuleset {
    char id[48];
    char label[64];
    char caps_summary[96];
    KNetLobbyMatchCaps match_caps;
    char game_version[32];
} KNetLobbyRuleset;

typedef struct KNetLobbyAutomatchFound {
    char opponent[64];
    char opponent_country[8];
    char ruleset_id[48];
    char label[64];
    int32_t est_rtt_ms;
    int32_t seconds_left;
} KNetLobbyAutomatchFound;

enum {
    KNET_AUTOMATCH_IDLE = 0,
    KNET_AUTOMATCH_QUEUED = 1,
    KNET_AUTOMATCH_FOUND = 2,
    KNET_AUTOMATCH_ACCEPTED = 3,
    KNET_AUTOMATCH_FAILED = 4
};

int knet_lobby_automatch_request_rulesets(void);
int knet_lobby_automatch_available(void);
int knet_lobby_automatch_ruleset_count(void);
int knet_lobby_automatch_ruleset_get(int index, KNetLobbyRuleset* out);
int knet_lobby_automatch_queue(const char* ruleset_id, int mods_enabled, const char* mod_exempt);
int knet_lobby_automatch_cancel(void);
int knet_lobby_automatch_state(void);
int knet_lobby_automatch_queued_secs(void);
int knet_lobby_automatch_pool(void);
int knet_lobby_automatch_found_get(KNetLobbyAutomatchFound* out);
int knet_lobby_automatch_accept(int accept);
int knet_lobby_automatch_room(void);
void knet_lobby_automatch_refuse_local(const char* sentence);
const char* knet_lobby_automatch_error(void);

/* Mod transfer: one mod from the room's host to a guest over a direct ICE
 * link, through hooks of a mod runtime (this product installs none).
 * Exported bytes come from malloc: once handed to the link they are the
 * link's and end with free(); free_export releases only bytes never handed. */
#define KNET_LOBBY_MOD_RELAY_CAP 5242880u
typedef int (*KNetLobbyModExportFn)(const char* id, const char* version, void** data, uint32_t* length,
                                    char* sha256_hex, size_t sha_size, char* error, size_t error_size, void* context);
typedef void (*KNetLobbyModFreeFn)(void* data);
typedef int (*KNetLobbyModInstallFn)(const void* data, uint32_t length, const char* sha256_hex, char* id,
                                     size_t id_size, char* version, size_t version_size, char* error,
                                     size_t error_size, void* context);
int knet_lobby_mod_request(const char* id, const char* version);
void knet_lobby_mod_cancel(void);
int knet_lobby_mod_progress(void);
int knet_lobby_mod_failed(char* out, size_t size);
const char* knet_lobby_mod_in_flight(void);
void knet_lobby_set_mod_transfer_hooks(KNetLobbyModExportFn export_mod, KNetLobbyModFreeFn free_export,
                                       KNetLobbyModInstallFn install_mod, void* context);
void knet_lobby_mod_xfer_pump(void);
int knet_lobby_mod_relay_size_allows(const char* path, uint64_t bytes, const char* mod, char* out, size_t size);

int knet_lobby_send_signal_to(const char* to_player_id, int type, int flag, const char* text);
int knet_lobby_send_signal(int type, int flag, const char* text);
int knet_lobby_poll_signal(int* type, int* flag, char* text, size_t text_size);
int knet_lobby_request_turn_credentials(void);
const KNetLobbyTurnCredentials* knet_lobby_turn_credentials(void);

/* JSON of one server message read through the strict parser. */
int knet_lobby_json_get_int(const char* json, const char* key, int fallback);
int knet_lobby_json_get_bool(const char* json, const char* key, int fallback);
int knet_lobby_json_get_str(const char* json, const char* key, char* out, size_t size);
size_t knet_lobby_json_escape(const char* text, char* out, size_t size);

/* One server message as the pump hands it over (tests feed it directly). */
void knet_lobby_handle_message(const char* text, size_t length);

#ifdef __cplusplus
}
#endif

#endif
