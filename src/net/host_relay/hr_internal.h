/* Records of the host relay service shared by its files. */
#ifndef TOVA_NET_HOST_RELAY_HR_INTERNAL_H
#define TOVA_NET_HOST_RELAY_HR_INTERNAL_H

#include "net/host_relay/knet_host_relay.h"
#include "net/http/knet_http_response.h"
#include "platform/knet_os.h"

/* Holds the state that the HTTP, port and relay code share between updates. KNetHostRelay points
   to one port search and one probe; the port search embeds a single HrHttp, so its router requests
   run one after another. Each record carries its own KNetHostRelayNetwork, which hr_now reads for
   the time. */
#define HR_RESPONSE_SIZE 65535

/* HR_IDLE is zero, the state a zeroed record starts in. HR_DONE and HR_FAILED are final until
   hr_http_start runs again. */
enum { HR_IDLE, HR_CONNECTING, HR_SENDING, HR_RECEIVING, HR_DONE, HR_FAILED };
/* Listed in the order of the search: four UPnP steps, two NAT-PMP steps, STUN, then the end. A
   failure moves to a later stage, never back. */
enum {
    HR_STEP_SSDP,
    HR_STEP_DESCRIPTION,
    HR_STEP_MAPPING,
    HR_STEP_EXTERNAL,
    HR_STEP_NATPMP_ADDRESS,
    HR_STEP_NATPMP_MAPPING,
    HR_STEP_STUN,
    HR_STEP_FINISHED
};

typedef struct HrHttp {
    int state;
    knet_socket_t socket;
    char request[3072];
    size_t request_length, sent;
    char* buffer; /* HR_RESPONSE_SIZE bytes, allocated once */
    KNetHttpResponse response;
    uint64_t deadline;
    int status;
} HrHttp;

/* Allocated zeroed, after which its four sockets, the one in http included, are marked invalid so
   they can be told apart from open ones. */
struct KNetHostPort {
    KNetHostRelayNetwork net;
    knet_socket_t game_socket, ssdp_socket, natpmp_socket;
    HrHttp http;
    int step;
    int use_router;
    uint64_t step_deadline;
    uint64_t stun_next_send;
    int stun_sends;
    /* Drawn once when the STUN stage starts and reused by each resend, so a late reply to an
       earlier request still matches. */
    uint8_t stun_transaction[12];
    struct sockaddr_in stun_server;
    char stun_endpoint[128];
    char location[512];
    char router_host[48]; /* the address the SSDP answer came from */
    char control_url[512];
    char service_type[96];
    char internal_client[48];
    char gateway[48];
    char external_address[48];
    struct sockaddr_in gateway_addr;
    /* Zero until a mapping is accepted; SOAP requests use the game port in that case. */
    uint16_t external_port;
    int natpmp_mapped;
    int upnp_mapped; /* AddPortMapping was accepted */
    KNetHostPortStatus status;
};

struct KNetHostProbe {
    KNetHostRelayNetwork net;
    knet_socket_t socket;
    struct sockaddr_in target;
    char probe_text[96];
    char ack_text[112];
    uint32_t probe_length, ack_length;
    int attempts;
    int sent;
    uint64_t next_send;
};

struct KNetHostRelay {
    KNetHostRelayNetwork net;
    KNetHostPort* port;
    KNetHostProbe* probe;
    uint64_t port_retry_at;
    uint64_t next_check;
    KNetHostRelayStatus status;
};

uint64_t hr_now(const KNetHostRelayNetwork* net);
void hr_copy(char* out, size_t size, const char* text);

/* HTTP: 0 started, -1 could not start. */
int hr_http_start(HrHttp* h, const KNetHostRelayNetwork* net, const char* url, const char* method,
                  const char* action, const char* body, int timeout_ms);
/* Moves the request on without waiting; the state. */
int hr_http_step(HrHttp* h, const KNetHostRelayNetwork* net);
void hr_http_close(HrHttp* h);
void hr_http_free(HrHttp* h);
/* The body of a finished answer. */
const char* hr_http_body(const HrHttp* h, size_t* length);

void hr_port_step(KNetHostPort* p);
void hr_port_drain(KNetHostPort* p);
/* An empty endpoint and method mean that no public address was found. */
void hr_port_finish(KNetHostPort* p, const char* endpoint, const char* method, const char* message);
/* DeletePortMapping body and request for the mapping made. */
int hr_port_start_soap(KNetHostPort* p, const char* action, int timeout_ms);

#endif
