/* Public IPv4 endpoint discovery with one STUN Binding request, and the
 * Binding response parser the host relay also uses on its game port. */
#ifndef TOVA_NET_STUN_KNET_STUN_H
#define TOVA_NET_STUN_KNET_STUN_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define KNET_STUN_DEFAULT_PORT 19302
#define KNET_STUN_REQUEST_SIZE 20

typedef struct KNetExternalIpv4Config {
    const char* stun_host; /* null or empty: the built-in public server */
    uint16_t stun_port;    /* 0: 19302 */
    int32_t timeout_ms;    /* below 1: 750; above 1,000: 1,000 */
} KNetExternalIpv4Config;

/* The built-in public STUN host; empty unless the build names one. */
const char* knet_stun_default_host(void);

void knet_external_ipv4_config_init(KNetExternalIpv4Config* config);
/* 0 and the public address as dotted text; -1 bad output or too small;
 * -2 no IPv4 for the server or bind host; -3 socket, send, receive or wait
 * failure; -4 no answer in time; -5 no answer in time and a malformed one
 * seen; -6 no random bytes; -7 bind failed. */
int knet_external_ipv4_discover(const KNetExternalIpv4Config* config, char* out, size_t size);
/* The same from the local bind endpoint host:port (port non-zero, else -1),
 * giving "address:port". */
int knet_external_udp_endpoint_discover(const KNetExternalIpv4Config* config, const char* bind_endpoint, char* out,
                                        size_t size);

/* The 20-byte Binding request with this transaction id. */
void knet_stun_binding_request(uint8_t out[KNET_STUN_REQUEST_SIZE], const uint8_t transaction[12]);
/* 0 and the mapped endpoint (host byte order); 1 an answer to another
 * transaction; -1 not an acceptable Binding success response. */
int knet_stun_parse_binding_response_ex(const void* data, size_t length, const uint8_t transaction[12],
                                        uint32_t* address, uint16_t* port);
int knet_stun_parse_binding_response(const void* data, size_t length, const uint8_t transaction[12],
                                     uint32_t* address);

#ifdef __cplusplus
}
#endif

#endif
