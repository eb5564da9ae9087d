/* ICE agents: a poll-driven wrapper with signalling records, a force-relay
 * mode with one restart, a locked receive ring that the agent thread fills,
 * and the kind of the selected candidate pair. */
#ifndef TOVA_NET_ICE_KNET_ICE_H
#define TOVA_NET_ICE_KNET_ICE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define KNET_ICE_SIGNAL_TEXT 2048
#define KNET_ICE_RECV_SLOTS 256
#define KNET_ICE_DATAGRAM_MAX 2048
#define KNET_ICE_CAND_SLOTS 32
#define KNET_ICE_CAND_LINE 280
#define KNET_ICE_DEFAULT_PORT 3478

enum {
    KNET_ICE_SIGNAL_LOCAL_DESCRIPTION = 1,
    KNET_ICE_SIGNAL_REMOTE_DESCRIPTION = 2,
    KNET_ICE_SIGNAL_LOCAL_CANDIDATE = 3,
    KNET_ICE_SIGNAL_REMOTE_CANDIDATE = 4,
    KNET_ICE_SIGNAL_GATHERING_DONE = 5,
    KNET_ICE_SIGNAL_ROLE = 6
};

enum {
    KNET_ICE_IDLE = 0,
    KNET_ICE_GATHERING = 1,
    KNET_ICE_CONNECTING = 2,
    KNET_ICE_CONNECTED = 3,
    KNET_ICE_COMPLETED = 4,
    KNET_ICE_FAILED = 5
};

typedef struct KNetIceConfig {
    const char* stun_host; /* null or empty: no STUN server */
    uint16_t stun_port;    /* 0: 3478 */
    const char* turn_host; /* null or empty: no TURN server */
    uint16_t turn_port;    /* 0: 3478 */
    const char* turn_user; /* TURN only when user and password are both set */
    const char* turn_password;
    const char* bind_address; /* null or empty: any */
    uint16_t local_port;      /* 0: any */
    uint8_t offerer;
    uint8_t force_relay;
} KNetIceConfig;

typedef struct KNetIceSignal {
    uint32_t kind;
    uint8_t flag;
    uint8_t marker; /* 255 on emitted messages */
    char text[KNET_ICE_SIGNAL_TEXT];
} KNetIceSignal;

typedef struct KNetIceAgent KNetIceAgent;
typedef void (*KNetIceEmitFn)(const KNetIceSignal* signal, void* context);

KNetIceAgent* knet_ice_agent_create(const KNetIceConfig* config, KNetIceEmitFn emit, void* context);
void knet_ice_agent_destroy(KNetIceAgent* agent);
int knet_ice_agent_start_gathering(KNetIceAgent* agent);
void knet_ice_agent_poll(KNetIceAgent* agent);
void knet_ice_agent_push_signal(KNetIceAgent* agent, const KNetIceSignal* signal);
void knet_ice_agent_set_emit(KNetIceAgent* agent, KNetIceEmitFn emit, void* context);
void knet_ice_agent_freeze(KNetIceAgent* agent);
int knet_ice_agent_is_frozen(const KNetIceAgent* agent);
int knet_ice_agent_state(const KNetIceAgent* agent);
int knet_ice_agent_send(KNetIceAgent* agent, const void* data, size_t length);
int knet_ice_agent_recv(KNetIceAgent* agent, void* buffer, size_t size, size_t* length);
int knet_ice_agent_recv_at(KNetIceAgent* agent, void* buffer, size_t size, size_t* length, uint64_t* arrival_ms);
uint32_t knet_ice_agent_recv_drops(KNetIceAgent* agent);
/* Path kind "relay", "srflx", "prflx", "host", or "unknown" with empty
 * addresses when nothing is selected. */
void knet_ice_agent_selected_info(KNetIceAgent* agent, char* kind, size_t kind_size, char* local, size_t local_size,
                                  char* remote, size_t remote_size);
int knet_ice_agent_has_turn(const KNetIceAgent* agent);
int knet_ice_agent_is_force_relay(const KNetIceAgent* agent);
int knet_ice_agent_relay_fallback_done(const KNetIceAgent* agent);
void knet_ice_agent_mark_relay_fallback_done(KNetIceAgent* agent);
int knet_ice_agent_remote_only_private(const KNetIceAgent* agent);
int knet_ice_agent_restart_force_relay(KNetIceAgent* agent);
const char* knet_ice_state_name(int state);

/* The one clock of the agents and the services over them (monotonic ms).
 * Null puts back the system's; tests drive it. */
typedef uint64_t (*KNetIceClockFn)(void* context);
void knet_ice_set_clock(KNetIceClockFn fn, void* context);
uint64_t knet_ice_now_ms(void);

/* The relay-only description filter: drops candidate lines without
 * " typ relay", ends every other line with one LF. -1 when the output and
 * its NUL do not fit in size (or size is above 4,096 and it would not fit
 * there). */
int knet_ice_filter_relay_description(const char* in, char* out, size_t size);
/* 1 public IPv4, 0 private IPv4, -1 no IPv4 fifth token. */
int knet_ice_candidate_address_class(const char* line);
/* "relay", "srflx", "prflx", "host" or null. */
const char* knet_ice_candidate_kind(const char* line);

#ifdef __cplusplus
}
#endif

#endif
