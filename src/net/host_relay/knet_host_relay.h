/* The host relay service: on the host, the game UDP port opened early and
 * a public endpoint for it from a UPnP port mapping, a NAT-PMP mapping or a
 * STUN query from the port itself, announced to the lobby; on a guest, the
 * host probe and the path report. Non-blocking, one step per update. */
#ifndef TOVA_NET_HOST_RELAY_KNET_HOST_RELAY_H
#define TOVA_NET_HOST_RELAY_KNET_HOST_RELAY_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define KNET_HOST_RELAY_PROBE_PREFIX "TARVO_HOSTPROBE1 "
#define KNET_HOST_RELAY_ACK_PREFIX "TARVO_HOSTPROBE1_ACK "
#define KNET_HOST_RELAY_NO_ROUTER "KNET_HOST_RELAY_NO_ROUTER"
#define KNET_HOST_RELAY_ENDPOINT "KNET_HOST_RELAY_ENDPOINT"
#define KNET_HOST_RELAY_FIRST_PORT 7777
#define KNET_HOST_RELAY_LAST_PORT 7808
#define KNET_HOST_RELAY_UNMAP_MS 600

typedef struct KNetHostRelayRequest {
    int32_t wanted;
    int32_t is_host;
    uint16_t game_port;        /* 0: the first free of 7777..7808 */
    const char* host_endpoint; /* guest: the host's announced endpoint */
    const char* stun_endpoint; /* host:port; null: the built-in public server */
    int (*send_json)(const char* text, void* context);
    void* context;
} KNetHostRelayRequest;

typedef struct KNetHostPortStatus {
    int32_t done;
    char public_endpoint[64];
    char method[12]; /* "upnp", "nat-pmp", "stun", "env"; empty on failure */
    char phase[32];  /* "upnp", "nat-pmp", "stun", "done" */
    char message[200];
    uint16_t game_port;
    uint32_t probes_answered;
} KNetHostPortStatus;

typedef struct KNetHostRelayStatus {
    int32_t role; /* 0 idle, 1 host, 2 guest */
    KNetHostPortStatus port;
    char endpoint_sent[64];
    int32_t probing;
    char probe_target[64];
    char path[8]; /* "direct", "fail" or empty */
    int32_t path_reports;
} KNetHostRelayStatus;

typedef struct KNetHostPort KNetHostPort;
typedef struct KNetHostProbe KNetHostProbe;
typedef struct KNetHostRelay KNetHostRelay;

/* Where the service meets the network; knet_host_relay_create sets the
 * real ones, a test points them at its own small routers. */
typedef struct KNetHostRelayNetwork {
    uint64_t (*now_ms)(void* context); /* the one millisecond clock */
    void* clock_context;
    char ssdp_address[16];  /* 239.255.255.250 */
    uint16_t ssdp_port;     /* 1900 */
    uint16_t natpmp_port;   /* 5351 */
    char route_path[128];   /* /proc/net/route */
} KNetHostRelayNetwork;

KNetHostRelay* knet_host_relay_create(void);
void knet_host_relay_set_network(KNetHostRelay* relay, const KNetHostRelayNetwork* network);
void knet_host_relay_network_defaults(KNetHostRelayNetwork* network);
void knet_host_relay_update(KNetHostRelay* relay, const KNetHostRelayRequest* request);
void knet_host_relay_status(const KNetHostRelay* relay, KNetHostRelayStatus* out);
void knet_host_relay_path_cleared(KNetHostRelay* relay);
void knet_host_relay_release_port(KNetHostRelay* relay);
void knet_host_relay_leave(KNetHostRelay* relay);
void knet_host_relay_destroy(KNetHostRelay** relay);

/* 0; -1 null service or no memory; -2 no port could be bound. */
int knet_host_port_open(KNetHostRelay* relay, uint16_t game_port, const char* stun_endpoint, int use_router);
void knet_host_port_pump(KNetHostPort* port);
void knet_host_port_status(const KNetHostPort* port, KNetHostPortStatus* out);
void knet_host_port_release(KNetHostPort** port);
void knet_host_port_unmap_release(KNetHostRelay* relay);

/* 0 or -1; attempts below 1 are 6. */
int knet_host_probe_open(KNetHostProbe** probe, const char* host_endpoint, int attempts);
/* 1 answered, -1 every attempt used, 0 waiting. */
int knet_host_probe_pump(KNetHostProbe* probe);
void knet_host_probe_close(KNetHostProbe** probe);

/* Router exchanges, also used alone. Texts are bounded by their lengths;
 * outputs are NUL-terminated and cut to fit. */
int knet_hr_ssdp_location(const char* answer, size_t length, char* out, size_t size);
int knet_hr_xml_text(const char* xml, size_t length, const char* name, char* out, size_t size);
int knet_hr_igd_control_url(const char* xml, size_t length, const char* base_url, char* control, size_t control_size,
                            char* service, size_t service_size);
int knet_hr_absolute_url(const char* base, const char* ref, char* out, size_t size);
int knet_hr_soap_body(const char* action, const char* service, const char* const* names,
                      const char* const* values, int count, char* out, size_t size);
void knet_hr_natpmp_mapping_request(uint8_t out[12], uint16_t internal_port, uint16_t external_port,
                                    uint32_t lifetime);
int knet_hr_natpmp_parse_mapping(const void* data, size_t length, uint16_t* external_port);
int knet_hr_natpmp_parse_address(const void* data, size_t length, uint32_t* address);
/* The first default route's next hop, as the kernel's text table lists it
 * (hexadecimal, the address's network-order bytes read as a native word);
 * 0 and the address in network order, or -1. */
int knet_hr_gateway_from_route(const char* text, size_t length, uint32_t* gateway);
int knet_hr_default_gateway(const char* route_path, char* out, size_t size);
int knet_hr_http_split(const char* url, char* host, size_t host_size, uint16_t* port, char* path,
                       size_t path_size);

#ifdef __cplusplus
}
#endif

#endif
