/* The LAN beacon: a room's host broadcasts a short ANNOUNCE text once a
 * second to 255.255.255.255 on UDP 48777; listeners keep the last 32 rooms
 * heard and list those heard within 5 seconds. Only private IPv4 endpoints
 * are announced or accepted. */
#ifndef TOVA_NET_KNET_LAN_BEACON_H
#define TOVA_NET_KNET_LAN_BEACON_H

#include <stddef.h>
#include <stdint.h>

#include <netinet/in.h>

#include "platform/knet_os.h"

#ifdef __cplusplus
extern "C" {
#endif

#define KNET_LAN_BEACON_TAG "KNETBC1"
#define KNET_LAN_BEACON_PORT 48777
#define KNET_LAN_BEACON_CACHE 32
#define KNET_LAN_BEACON_FRESH_MS 5000u
#define KNET_LAN_BEACON_PERIOD_MS 1000u
#define KNET_LAN_BEACON_MAX_TEXT 511

typedef struct KNetLanBeaconRoom {
    char id[40];
    char endpoint[64];
    char game[64];
    char version[32];
    char name[64];
    int32_t has_password;
    int32_t players;
    int32_t max_players;
    int32_t started;
    uint64_t heard_ms; /* cache entries only */
} KNetLanBeaconRoom;

typedef uint64_t (*KNetLanBeaconClock)(void* context);

typedef struct KNetLanBeacon {
    knet_socket_t socket;
    uint16_t port;
    int is_publisher;
    KNetLanBeaconRoom announced;
    uint64_t next_send_ms;
    KNetLanBeaconRoom cache[KNET_LAN_BEACON_CACHE];
    KNetLanBeaconClock clock;
    void* clock_context;
} KNetLanBeacon;

int knet_lan_beacon_publish_open(KNetLanBeacon** slot, int port);
int knet_lan_beacon_publish_set_room(KNetLanBeacon* publisher, const KNetLanBeaconRoom* room);
int knet_lan_beacon_publish_set(KNetLanBeacon* publisher, const char* id, const char* endpoint, const char* game);
int knet_lan_beacon_publish_tick(KNetLanBeacon* publisher);
int knet_lan_beacon_format_announce(const KNetLanBeaconRoom* room, char* buffer, size_t size);
int knet_lan_beacon_listen_open(KNetLanBeacon** slot, int port);
int knet_lan_beacon_listen_pump(KNetLanBeacon* listener);
int knet_lan_beacon_listen_inject(KNetLanBeacon* listener, const char* text, size_t length);
int knet_lan_beacon_count(const KNetLanBeacon* listener);
int knet_lan_beacon_get(const KNetLanBeacon* listener, int n, KNetLanBeaconRoom* out);
int knet_lan_beacon_lookup(const KNetLanBeacon* listener, const char* id, char* endpoint, size_t size);
void knet_lan_beacon_close(KNetLanBeacon** slot);

/* 1 when the text is exactly a.b.c.d:port in 10/8, 172.16/12 or 192.168/16. */
int knet_lan_beacon_private_endpoint(const char* text);
/* One received datagram, as the pump takes it: from (may be null) gives the
 * source address that replaces the announced one. 1 when it was cached. */
int knet_lan_beacon_listen_take(KNetLanBeacon* listener, const char* text, size_t length,
                                const struct sockaddr_in* from);
/* Milliseconds from this clock instead of the monotonic one (tests). */
void knet_lan_beacon_set_clock(KNetLanBeacon* beacon, KNetLanBeaconClock clock, void* context);

#ifdef __cplusplus
}
#endif

#endif
