/* The host ICE hub: while a room waits, one agent per seated guest on the
 * host and one to the host on a guest, built early, probed for their round
 * trip, reported and restarted by the guest, and handed over at launch. */
#ifndef TOVA_NET_HOST_ICE_KNET_HOST_ICE_H
#define TOVA_NET_HOST_ICE_KNET_HOST_ICE_H

#include <stdint.h>

#include "knet_ice.h"
#include "knet_sig_hold.h"

#ifdef __cplusplus
extern "C" {
#endif

#define KNET_HOST_ICE_PEERS 8
#define KNET_HOST_ICE_ID 64

enum { KNET_HOST_ICE_OFF = 0, KNET_HOST_ICE_HOST = 1, KNET_HOST_ICE_GUEST = 2 };

typedef void (*KNetHostIceSendSignalFn)(const char* peer_player_id, int type, int flag, const char* text,
                                        void* context);
typedef int (*KNetHostIceSendJsonFn)(const char* text, void* context); /* 0: taken */

typedef struct KNetHostIce KNetHostIce;

typedef struct KNetHostIcePeer {
    int32_t active;
    KNetHostIce* hub;
    char player_id[KNET_HOST_ICE_ID];
    int32_t seat;
    int32_t own_seat;
    KNetIceAgent* agent;
    int32_t generation; /* 0 not yet known, else 1..255 */
    uint64_t built_at;
    char path[8];
    uint64_t next_report;
    uint64_t retry_at; /* 0: no failure handled yet */
    int32_t rtt_ms;    /* -1 while not measured */
    uint64_t next_probe;
} KNetHostIcePeer;

typedef struct KNetHostIceMember {
    const char* player_id;
    int32_t seat;
} KNetHostIceMember;

typedef struct KNetHostIceRequest {
    int32_t enabled;
    int32_t is_host;
    int32_t own_seat;
    const KNetHostIceMember* peers;
    int32_t peer_count;
    const char* stun_host; /* null: the lobby named none */
    uint16_t stun_port;
    const char* bind_address;
    KNetHostIceSendSignalFn send_signal;
    KNetHostIceSendJsonFn send_json;
    void* context;
} KNetHostIceRequest;

typedef struct KNetHostIceStatusRow {
    char player_id[KNET_HOST_ICE_ID];
    int32_t seat;
    int32_t ice_state;
    char path_kind[8];
    int32_t generation;
} KNetHostIceStatusRow;

typedef struct KNetHostIceStatus {
    int32_t mode;
    int32_t peer_count;
    int32_t connected_count;
    KNetHostIceStatusRow peers[KNET_HOST_ICE_PEERS];
    int32_t held_overflow;
    int32_t rejected_signals;
    int32_t path_reports;
    char path[8];
} KNetHostIceStatus;

struct KNetHostIce {
    int32_t mode;
    KNetHostIcePeer peers[KNET_HOST_ICE_PEERS];
    KNetSigHold held;
    KNetHostIceSendSignalFn send_signal;
    KNetHostIceSendJsonFn send_json;
    void* context;
    char stun_host[128];
    int32_t stun_given;
    uint16_t stun_port;
    char bind_address[64];
    char env_bind[64];   /* KNET_HOST_ICE_BIND, read when the hub turns on */
    int32_t env_no_stun; /* KNET_HOST_ICE_NO_STUN=1, read with it */
    char host_player_id[KNET_HOST_ICE_ID];
    int32_t rejected_signals;
    int32_t path_reports;
    char path[8];
    const void* backend; /* the ICE library table; null: libnice */
    uint64_t now;        /* the clock read once per update or push */
};

int knet_host_ice_available(void);
KNetHostIce* knet_host_ice_create(void);
void knet_host_ice_destroy(KNetHostIce** hub);
void knet_host_ice_update(KNetHostIce* hub, const KNetHostIceRequest* request);
int knet_host_ice_sig_is_ours(int type);
int knet_host_ice_push_signal(KNetHostIce* hub, const char* player_id, int seat, int type, int flag,
                              const char* text);
KNetIceAgent* knet_host_ice_take_completed(KNetHostIce* hub, const char* player_id);
void knet_host_ice_destroy_agent(KNetIceAgent* agent);
void knet_host_ice_status(const KNetHostIce* hub, KNetHostIceStatus* out);
int knet_host_ice_peer_rtt_ms(const KNetHostIce* hub, int seat);
int knet_host_ice_peer_completed(const KNetHostIce* hub, const char* player_id);
int knet_host_ice_held_count(const KNetHostIce* hub, const char* player_id);

/* Where the hub's agents come from when no lobby STUN server is named. */
#define KNET_HOST_ICE_DEFAULT_STUN_PORT 19302

#ifdef __cplusplus
}
#endif

#endif
