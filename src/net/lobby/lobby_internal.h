/* The lobby client's one state record and the helpers its files share. */
#ifndef TOVA_NET_LOBBY_INTERNAL_H
#define TOVA_NET_LOBBY_INTERNAL_H

#include <stdarg.h>

#include "host/json/knet_json.h"
#include "platform/knet_os.h"
#include "net/lobby/knet_lobby.h"
#include "net/websocket/knet_websocket.h"

typedef struct LobbySignal {
    int type;
    int flag;
    char text[2048];
} LobbySignal;

typedef struct LobbyChatRing {
    KNetLobbyChatLine lines[KNET_LOBBY_CHAT_MAX];
    int head; /* index of the oldest line */
    int count;
    int seq;
} LobbyChatRing;

typedef struct LobbyState {
    KNetWsConn ws;
    uint64_t connect_deadline_ms; /* a connect under way gives up then */
    char player_id[40];
    char display_name[64];
    char game_name[64];
    char game_version[32];
    int pending_count;
    char pending[KNET_LOBBY_PENDING_MAX][KNET_LOBBY_MAX_SEND + 1];
    int send_failed;
    const char* send_failure;
    uint64_t next_host_ping_ms;

    KNetLobbyRow rows[KNET_LOBBY_ROWS_MAX];
    int32_t row_host_rtt[KNET_LOBBY_ROWS_MAX];
    int row_count;
    KNetLobbyOnlinePlayer online[KNET_LOBBY_ONLINE_MAX];
    int online_count;

    KNetLobbyMember members[KNET_LOBBY_MEMBERS_MAX];
    KNetLobbyModPkg member_mods[KNET_LOBBY_MEMBERS_MAX][KNET_LOBBY_MOD_PLAN_MAX];
    int member_mod_count[KNET_LOBBY_MEMBERS_MAX];
    int member_count;

    KNetLobbyJoinInfo join;
    KNetLobbyMatchCaps caps;
    int in_room, is_host, local_ready, all_ready, launch_pending;
    /* The room ended while its launch waited to be taken: cleared with it. */
    int room_gone_while_launching;
    int named_ice;
    char host_player_id[40];
    char bind_text[64];

    LobbyChatRing room_chat;
    LobbyChatRing server_chat;

    int swap_incoming;
    char swap_asker_id[40];
    char swap_asker_name[64];
    int swap_asker_from;
    int swap_outgoing;

    int32_t rtt[12];

    LobbySignal signals[KNET_LOBBY_SIGNALS_MAX];
    int sig_head, sig_count;

    KNetLobbyModPkg need_mods[KNET_LOBBY_MOD_PLAN_MAX];
    int need_mods_count;
    int need_mods_can_transfer;
    char need_mods_lobby_id[40];
    char need_mods_host_id[40];

    KNetLobbyTurnCredentials turn;
    int64_t turn_fetched_at;
    int turn_requested;

    int ping_wanted;
    int ping_outstanding;
    uint64_t ping_sent_ms;
    int32_t server_rtt_ms;
    int32_t server_rtt_reported; /* -1: report the next round trip */
} LobbyState;

/* Automatch state: module values that a disconnect leaves alone. */
typedef struct LobbyAutomatch {
    int rulesets_known, rulesets_requested, ruleset_count;
    KNetLobbyRuleset rulesets[KNET_LOBBY_RULESETS_MAX];
    int state;
    char ticket_id[40];
    int queued_secs, pool;
    char error[160];
    KNetLobbyAutomatchFound offer;
    uint64_t offer_deadline_ms;
    char probe_host[128];
    int probe_port;
    uint32_t probe_magic;
    int probe_type;
    int probe_rtt_ms; /* measured once per process */
    uint32_t probe_nonce;
    uint64_t probe_sent_ms;
    knet_socket_t probe_socket;
    struct sockaddr_in probe_to;
    int rtt_reported, queue_request_outstanding, room_from_automatch;
} LobbyAutomatch;

/* Module values that live outside the state (not cleared by a disconnect). */
typedef struct LobbyModule {
    int env_disagreement_reported;
    int relay_over_ice_notice;
    KNetHostRelay* host_relay;
    void* ice_hub;
    const KNetLobbyIceHubOps* hub_ops;
    KNetLobbyIceHandoff handoff;
    char env_prefix[24];
    char platform[16];
    int seat_limit;
    int min_seats;
    int relay_host_pref, relay_via_ice_pref, allow_spectators_pref;
    int want_ready, manual_ready, launch_blocked;
    char disc_fp[65];
    KNetLobbyCapsCodec codec;
    KNetLobbyModOfferFn offer_fn;
    void* offer_context;
    KNetLobbyClockFn mono_fn, wall_fn;
    void* clock_context;
    char connect_error[160];
    char default_url[256];
    uint32_t connection_serial;
} LobbyModule;

extern LobbyState g_lobby;
extern LobbyModule g_lobby_mod;
extern LobbyAutomatch g_lobby_am;

uint64_t lobby_now_ms(void);
int64_t lobby_wall_secs(void);
void lobby_copy(char* dest, size_t size, const char* src);
void lobby_log(const char* format, ...);
const char* lobby_env(const char* name, const char* suffix);

/* Connection and sending. */
int queue_send(const char* text);
int ws_send(const char* text);
void flush_pending(void);
int lobby_send_flush(const char* text); /* queue_send, then flush when open */
int host_relay_send(const char* text, void* context);
int lobby_hub_installed(void);
int host_ice_send_signal(const char* peer_id, int type, int flag, const char* text, void* context);
void queue_hello(void);
void queue_list_request(void);
int lobby_is_connected(void);
int lobby_handshake_done(void);

/* Messages. */
int lobby_escape(char* out, size_t field, const char* text);
int lobby_format(char* out, size_t size, const char* format, ...);
int append_match_caps_json(char* out, size_t size, const KNetLobbyMatchCaps* caps, const char* op);
int lobby_mod_offer_json(char* out, size_t size);
int lobby_pkgs_json(char* out, size_t size, const KNetLobbyModPkg* pkgs, int count);
int send_set_ready(int ready);
int lobby_all_versions(void);
int lobby_send_signal_now(const char* to, int type, int flag, const char* text);

/* Reading messages. */
void lobby_get_str(const KNetJsonValue* o, const char* key, char* out, size_t size);
int lobby_get_int(const KNetJsonValue* o, const char* key, int fallback);
int lobby_get_bool(const KNetJsonValue* o, const char* key, int fallback);
int lobby_read_pkgs(const KNetJsonValue* array, KNetLobbyModPkg* out, int capacity);
size_t lobby_json_object_size(const KNetJsonValue* o, size_t limit);
void parse_match_caps_object(const KNetJsonValue* caps, KNetLobbyMatchCaps* out, const char* message);
void ingest_match_caps_from_json(const KNetJsonValue* msg, const char* message);
int parse_slots_array(const KNetJsonValue* msg);
int parse_seat_array(const KNetJsonValue* msg, const char* key, int spectator, int first);
void fill_peer_bind_from_join(void);
int using_server_input_relay(void);
int member_slot_for_player(const char* player_id);
int member_is_spectator(const char* player_id);
int member_index_for_player(const char* player_id);
int rtt_index_for_slot(int seat);
int member_files_missing_count(int index, char* out, size_t out_size);
int endpoint_port_valid(const char* endpoint);
void lobby_chat_append(LobbyChatRing* ring, const KNetLobbyChatLine* line);
void lobby_room_cleared(void);
void lobby_reset_rtt(void);

/* Dispatch of the server's ops. */
void lobby_on_signal(const KNetJsonValue* msg);
void lobby_on_launch(const KNetJsonValue* msg, const char* text);

/* Automatch, its UDP probe and the server round trip. */
void automatch_fail(const char* sentence);
void automatch_reset_queue_state(void);
int lobby_automatch_dispatch(const char* op, const KNetJsonValue* msg);
int lobby_automatch_on_error(const char* code, int retry_secs);
void lobby_automatch_on_room_entered(void);
void lobby_automatch_on_room_left(void);
void automatch_probe_send(void);
void automatch_probe_pump(void);
void automatch_probe_close(void);
void lobby_on_pong(void);
void lobby_send_rtt(int rtt_ms);

/* Mod transfer (signals 110, 111 and 121 to 126). */
void lobby_mod_on_signal(int type, int flag, const char* text, const char* from);
void lobby_mod_xfer_reset(void);
/* One blob the link received, over the named path; takes data. */
void lobby_mod_on_blob(void* data, uint64_t length, const char* path);
/* The ICE library of the transfer's links (tests); null: libnice. */
struct KNetIceLib;
void lobby_mod_set_link_lib(const struct KNetIceLib* lib);

/* List latency probes ("probe_signal"). */
void lobby_list_probes_arm(void);
void lobby_list_probes_clear(void);
void lobby_list_probe_on_list(void);
void lobby_list_probe_pump(void);
void lobby_on_probe_signal(const KNetJsonValue* msg);
void lobby_list_probes_unsupported(void);
int lobby_list_probe_rtt(const char* lobby_id);
/* Armed and running probe counts; 1 when the server refused the probes. */
int lobby_list_probe_counts(int* armed, int* running);
/* The probe of a listed room: 1 and its state (0 new .. 3 finished),
 * generation and start time, or 0 when none is armed for it. */
int lobby_list_probe_get(const char* lobby_id, int* state, int* generation, uint64_t* started_ms);
/* The host's answering probes: the active count, and the start time of the
 * most recent one. */
int lobby_list_answers_active(uint64_t* newest_started_ms);

/* ICE hand-off and hub seam. */
void lobby_handoff_destroy(int clear_error);
int lobby_handoff_build(void);
void lobby_hub_pump(void);
void lobby_hub_destroy(void);
int lobby_turn_valid(const KNetLobbyTurnCredentials* t, int64_t fetched_at);

#endif
