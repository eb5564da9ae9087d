/* The host's game port and the search for its public endpoint: UPnP, then
 * NAT-PMP, then STUN from the game port. Every router failure only moves
 * the search on. */
#include <arpa/inet.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "net/host_relay/hr_internal.h"
#include "net/stun/knet_stun.h"

/* Binds the game's UDP port and finds the address other players can reach it at, one non-blocking
   step per pump. Each start function sets up its stage with a step and deadline, and hands over to
   the next stage when setup fails; the step functions poll for answers and do the same on timeout.
   hr_port_finish ends the search from any stage. The game socket stays open throughout, because it
   sends the STUN requests and answers probes even after the search is done. Mappings accepted on
   the way are remembered, so knet_host_port_unmap_release can remove them. */
static void dotted(char* out, size_t size, uint32_t host_order) {
    snprintf(out, size, "%u.%u.%u.%u", host_order >> 24, (host_order >> 16) & 255u, (host_order >> 8) & 255u,
             host_order & 255u);
}

/* Run at each change of stage and at the end. It also frees the HTTP buffer, so anything needed
   from a response body must be copied out before. The game socket is deliberately not among those
   closed. */
static void close_router_sockets(KNetHostPort* p) {
    knet_os_socket_destroy(&p->ssdp_socket);
    knet_os_socket_destroy(&p->natpmp_socket);
    hr_http_free(&p->http);
}

void hr_port_finish(KNetHostPort* p, const char* endpoint, const char* method, const char* message) {
    hr_copy(p->status.public_endpoint, sizeof p->status.public_endpoint, endpoint);
    hr_copy(p->status.method, sizeof p->status.method, method);
    hr_copy(p->status.message, sizeof p->status.message, message);
    hr_copy(p->status.phase, sizeof p->status.phase, "done");
    p->status.done = 1;
    /* hr_port_step does nothing in this step, so the result stays as written here. */
    p->step = HR_STEP_FINISHED;
    close_router_sockets(p);
}

static void start_stun(KNetHostPort* p) {
    close_router_sockets(p);
    p->step = HR_STEP_STUN;
    hr_copy(p->status.phase, sizeof p->status.phase, "stun");
    p->stun_sends = 0;
    /* Due at once, so the first request leaves on the next step that runs. */
    p->stun_next_send = hr_now(&p->net);
    char host[128];
    uint16_t port = 0;
    /* STUN is the last stage, so a bad endpoint, a failed lookup or missing random bytes end the
       search with an empty endpoint. */
    if (knet_os_parse_hostport(p->stun_endpoint, host, sizeof host, &port) != 0 || port == 0 || !host[0] ||
        knet_os_resolve_sockaddr(host, port, &p->stun_server) != 0 ||
        knet_os_random_bytes(p->stun_transaction, sizeof p->stun_transaction) != 0)
        hr_port_finish(p, "", "", "Could not find a public address for this machine: the lobby server will relay the match.");
}

static void start_natpmp(KNetHostPort* p) {
    close_router_sockets(p);
    if (!p->use_router) {
        start_stun(p);
        return;
    }
    if (knet_hr_default_gateway(p->net.route_path, p->gateway, sizeof p->gateway) != 0 ||
        knet_os_resolve_sockaddr(p->gateway, p->net.natpmp_port, &p->gateway_addr) != 0) {
        start_stun(p);
        return;
    }
    p->natpmp_socket = knet_os_socket_create_dgram();
    struct sockaddr_in any;
    knet_os_resolve_sockaddr(NULL, 0, &any);
    /* In NAT-PMP, version 0 with opcode 0 asks the gateway for its public address; the port
       mapping is requested only after that answer. */
    const uint8_t request[2] = {0, 0};
    if (!knet_os_socket_valid(p->natpmp_socket) || knet_os_set_nonblocking(p->natpmp_socket) != 0 ||
        knet_os_bind(p->natpmp_socket, &any) != 0 ||
        knet_os_sendto(p->natpmp_socket, request, sizeof request, &p->gateway_addr) != 2) {
        start_stun(p);
        return;
    }
    hr_copy(p->status.phase, sizeof p->status.phase, "nat-pmp");
    p->step = HR_STEP_NATPMP_ADDRESS;
    /* The request is sent once, so a gateway that stays silent costs 800 ms before STUN takes
       over. */
    p->step_deadline = hr_now(&p->net) + 800;
}

static void start_ssdp(KNetHostPort* p) {
    if (!p->use_router) {
        start_stun(p);
        return;
    }
    static const char* const targets[] = {"urn:schemas-upnp-org:device:InternetGatewayDevice:1",
                                          "urn:schemas-upnp-org:service:WANIPConnection:1"};
    struct sockaddr_in to;
    p->ssdp_socket = knet_os_socket_create_dgram();
    struct sockaddr_in any;
    knet_os_resolve_sockaddr(NULL, 0, &any);
    if (!knet_os_socket_valid(p->ssdp_socket) || knet_os_set_nonblocking(p->ssdp_socket) != 0 ||
        knet_os_bind(p->ssdp_socket, &any) != 0 ||
        knet_os_resolve_sockaddr(p->net.ssdp_address, p->net.ssdp_port, &to) != 0) {
        start_natpmp(p);
        return;
    }
    knet_os_setsockopt_multicast_ttl(p->ssdp_socket, 2);
    /* Keeps this machine's own searches from being looped back to it. */
    knet_os_setsockopt_multicast_loop(p->ssdp_socket, 0);
    /* A router may answer to either the device or the service type, and one usable answer is
       enough. */
    for (int i = 0; i < 2; ++i) {
        char search[256];
        const int n = snprintf(search, sizeof search,
                               "M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nMAN: \"ssdp:discover\"\r\nMX: "
                               "2\r\nST: %s\r\n\r\n",
                               targets[i]);
        knet_os_sendto(p->ssdp_socket, search, (size_t)n, &to);
    }
    hr_copy(p->status.phase, sizeof p->status.phase, "upnp");
    p->step = HR_STEP_SSDP;
    /* MX lets a device delay its answer by up to 2 seconds; 2500 ms leaves a margin beyond that. */
    p->step_deadline = hr_now(&p->net) + 2500;
}

/* A URL whose host is the router's address (dotted), so a stranger's answer
 * cannot aim this machine's requests elsewhere. */
static int names_router(const char* url, const char* router) {
    char host[128], path[512];
    uint16_t port;
    /* The hosts are compared as text, so a URL that gives the router by name is refused even if
       the name resolves to its address. */
    return knet_hr_http_split(url, host, sizeof host, &port, path, sizeof path) == 0 && strcmp(host, router) == 0;
}

static void step_ssdp(KNetHostPort* p) {
    char answer[2048];
    for (;;) {
        struct sockaddr_in from;
        int wb = 0;
        const int n = knet_os_recvfrom(p->ssdp_socket, answer, sizeof answer - 1, &from, &wb);
        if (n < 0 && wb) break;
        if (n < 0) continue; /* an overlong datagram: dropped */
        char location[512], router[48];
        inet_ntop(AF_INET, &from.sin_addr, router, sizeof router);
        /* An unusable answer does not end the stage; the loop goes on to the next datagram, and
           the first usable one wins. */
        if (knet_hr_ssdp_location(answer, (size_t)n, location, sizeof location) != 0 ||
            !names_router(location, router))
            continue;
        hr_copy(p->location, sizeof p->location, location);
        /* Kept because the control URL in the description must later pass the same check. */
        hr_copy(p->router_host, sizeof p->router_host, router);
        knet_os_socket_destroy(&p->ssdp_socket);
        if (hr_http_start(&p->http, &p->net, p->location, "GET", NULL, NULL, 4000) != 0) {
            start_natpmp(p);
            return;
        }
        p->step = HR_STEP_DESCRIPTION;
        /* Slightly longer than the request's own 4000 ms, so normally the request fails by itself
           first and this is the backstop. */
        p->step_deadline = hr_now(&p->net) + 4500;
        return;
    }
    /* Reached only once the queue is empty, so an answer that is already waiting beats an expired
       deadline. */
    if (hr_now(&p->net) >= p->step_deadline) start_natpmp(p);
}

int hr_port_start_soap(KNetHostPort* p, const char* action, int timeout_ms) {
    char port_text[8], soap_action[160], body[2048];
    /* Before a mapping exists external_port is 0 and the game port is used: with game port 7000,
       the internal and external port are both sent as 7000. */
    snprintf(port_text, sizeof port_text, "%u", (unsigned)(p->external_port ? p->external_port : p->status.game_port));
    int n = -1;
    if (strcmp(action, "AddPortMapping") == 0) {
        const char* names[] = {"NewRemoteHost",   "NewExternalPort", "NewProtocol", "NewInternalPort",
                               "NewInternalClient", "NewEnabled",    "NewPortMappingDescription",
                               "NewLeaseDuration"};
        /* Paired with names by position, and the count passed below must match both arrays. The
           lease of 7200 seconds makes the router drop the mapping after two hours if it is not
           removed earlier. */
        const char* values[] = {"", port_text, "UDP", port_text, p->internal_client, "1", "Tarvo netplay host", "7200"};
        n = knet_hr_soap_body(action, p->service_type, names, values, 8, body, sizeof body);
    } else if (strcmp(action, "DeletePortMapping") == 0) {
        const char* names[] = {"NewRemoteHost", "NewExternalPort", "NewProtocol"};
        const char* values[] = {"", port_text, "UDP"};
        n = knet_hr_soap_body(action, p->service_type, names, values, 3, body, 1024);
    } else {
        /* Used for actions without arguments, such as GetExternalIPAddress. */
        n = knet_hr_soap_body(action, p->service_type, NULL, NULL, 0, body, 1024);
    }
    if (n < 0) return -1;
    /* SOAPAction must name the service type and the action joined by '#', with the same type as in
       the body. */
    snprintf(soap_action, sizeof soap_action, "%s#%s", p->service_type, action);
    return hr_http_start(&p->http, &p->net, p->control_url, "POST", soap_action, body, timeout_ms);
}

/* Steps 1 to 3: the request in flight; 1 done with status 200, 0 under way,
 * -1 failed (the search has moved on to NAT-PMP). */
static int http_result(KNetHostPort* p) {
    const int s = hr_http_step(&p->http, &p->net);
    if (s == HR_DONE && p->http.status == 200) return 1;
    /* A complete answer with another status, such as a 500 carrying a SOAP fault, counts as a
       failure too. Once -1 is returned the step has changed and the buffer is gone, so callers
       must return at once. */
    if (s == HR_DONE || s == HR_FAILED || hr_now(&p->net) >= p->step_deadline) {
        start_natpmp(p);
        return -1;
    }
    return 0;
}

static void step_description(KNetHostPort* p) {
    if (http_result(p) != 1) return;
    size_t n;
    const char* xml = hr_http_body(&p->http, &n);
    struct sockaddr_in to;
    struct in_addr local;
    char host[128], path[512];
    uint16_t port;
    /* The control URL may be relative to the description's location, which is why that is passed
       in. The result has to name the router that answered the search. */
    if (knet_hr_igd_control_url(xml, n, p->location, p->control_url, sizeof p->control_url, p->service_type,
                                sizeof p->service_type) != 0 ||
        !names_router(p->control_url, p->router_host) ||
        knet_hr_http_split(p->control_url, host, sizeof host, &port, path, sizeof path) != 0 ||
        knet_os_resolve_sockaddr(host, 9, &to) != 0 || knet_os_local_address_towards(&to, &local) != 0) {
        start_natpmp(p);
        return;
    }
    /* The router needs the address this machine has on the router's side, which becomes
       NewInternalClient in the mapping. */
    inet_ntop(AF_INET, &local, p->internal_client, sizeof p->internal_client);
    /* Reuses the HTTP record and its buffer, so xml must not be read from here on. */
    if (hr_port_start_soap(p, "AddPortMapping", 4000) != 0) {
        start_natpmp(p);
        return;
    }
    p->step = HR_STEP_MAPPING;
    p->step_deadline = hr_now(&p->net) + 4500;
}

static void step_mapping(KNetHostPort* p) {
    if (http_result(p) != 1) return;
    p->external_port = p->status.game_port;
    /* Recorded before the address is known, so the mapping can still be removed if a later step
       fails and the search moves on. */
    p->upnp_mapped = 1;
    /* The mapping answer does not tell the public address, so a second request asks for it. */
    if (hr_port_start_soap(p, "GetExternalIPAddress", 4000) != 0) {
        start_natpmp(p);
        return;
    }
    p->step = HR_STEP_EXTERNAL;
    p->step_deadline = hr_now(&p->net) + 4500;
}

static void step_external(KNetHostPort* p) {
    if (http_result(p) != 1) return;
    size_t n;
    const char* xml = hr_http_body(&p->http, &n);
    char address[48];
    struct in_addr parsed;
    if (knet_hr_xml_text(xml, n, "NewExternalIPAddress", address, sizeof address) != 0 || !address[0] ||
        strcmp(address, "0.0.0.0") == 0 || inet_pton(AF_INET, address, &parsed) != 1) {
        start_natpmp(p);
        return;
    }
    char endpoint[64], message[200];
    snprintf(endpoint, sizeof endpoint, "%s:%u", address, (unsigned)p->status.game_port);
    snprintf(message, sizeof message, "Your router forwards UDP port %u (UPnP).", (unsigned)p->status.game_port);
    hr_port_finish(p, endpoint, "upnp", message);
}

static int from_gateway(const KNetHostPort* p, const struct sockaddr_in* from) {
    /* Both sides are in network byte order, so they compare without conversion. */
    return from->sin_addr.s_addr == p->gateway_addr.sin_addr.s_addr && from->sin_port == p->gateway_addr.sin_port;
}

/* Serves both NAT-PMP steps. After the address answer the loop keeps reading, so a mapping answer
   that is already queued is handled in the same call. */
static void step_natpmp(KNetHostPort* p) {
    uint8_t answer[64];
    for (;;) {
        struct sockaddr_in from;
        int wb = 0;
        const int n = knet_os_recvfrom(p->natpmp_socket, answer, sizeof answer, &from, &wb);
        if (n < 0 && wb) break;
        if (n < 0 || !from_gateway(p, &from)) continue;
        if (p->step == HR_STEP_NATPMP_ADDRESS) {
            uint32_t a;
            if (knet_hr_natpmp_parse_address(answer, (size_t)n, &a) != 0) continue;
            dotted(p->external_address, sizeof p->external_address, a);
            uint8_t request[12];
            /* Asks for the same port outside as inside, for two hours; the outside port is only a
               suggestion to the gateway. */
            knet_hr_natpmp_mapping_request(request, p->status.game_port, p->status.game_port, 7200);
            if (knet_os_sendto(p->natpmp_socket, request, sizeof request, &p->gateway_addr) != 12) {
                start_stun(p);
                return;
            }
            p->step = HR_STEP_NATPMP_MAPPING;
            p->step_deadline = hr_now(&p->net) + 800;
            continue;
        }
        uint16_t mapped = 0;
        /* A refused mapping or port 0 leaves nothing to advertise, so the search goes on to STUN
           at once instead of waiting for the deadline. */
        if (knet_hr_natpmp_parse_mapping(answer, (size_t)n, &mapped) != 0 || mapped == 0) {
            start_stun(p);
            return;
        }
        p->natpmp_mapped = 1;
        /* The gateway may choose another port: if 7000 was asked for and 7005 granted, the
           endpoint must carry 7005. */
        p->external_port = mapped;
        char endpoint[64], message[200];
        snprintf(endpoint, sizeof endpoint, "%s:%u", p->external_address, (unsigned)mapped);
        snprintf(message, sizeof message, "Your router forwards UDP port %u (NAT-PMP).", (unsigned)mapped);
        hr_port_finish(p, endpoint, "nat-pmp", message);
        return;
    }
    if (hr_now(&p->net) >= p->step_deadline) start_stun(p);
}

/* Only sends and gives up; the replies are read by hr_port_drain. Requests leave at about 0, 500
   and 1000 ms, and without a reply the search ends at about 1500 ms. */
static void step_stun(KNetHostPort* p) {
    const uint64_t now = hr_now(&p->net);
    if (now < p->stun_next_send) return;
    if (p->stun_sends >= 3) {
        hr_port_finish(p, "", "", "Could not find a public address for this machine: the lobby server will relay the match.");
        return;
    }
    uint8_t request[KNET_STUN_REQUEST_SIZE];
    knet_stun_binding_request(request, p->stun_transaction);
    /* Sent from the game socket because a NAT assigns the public port per local port; another
       socket would learn an endpoint that does not lead to the game. */
    knet_os_sendto(p->game_socket, request, sizeof request, &p->stun_server);
    ++p->stun_sends;
    p->stun_next_send = now + 500;
}

void hr_port_drain(KNetHostPort* p) {
    uint8_t d[1500];
    /* The sizes include the literal's terminating NUL, which is not part of the datagram. */
    const size_t prefix = sizeof KNET_HOST_RELAY_PROBE_PREFIX - 1, ack = sizeof KNET_HOST_RELAY_ACK_PREFIX - 1;
    for (;;) {
        struct sockaddr_in from;
        int wb = 0;
        const int n = knet_os_recvfrom(p->game_socket, d, sizeof d, &from, &wb);
        if (n < 0 && wb) break;
        if (n < 0) continue;
        /* Probes are answered at every step, also after the search is done. At least one byte must
           follow the prefix. */
        if ((size_t)n > prefix && memcmp(d, KNET_HOST_RELAY_PROBE_PREFIX, prefix) == 0) {
            if (n > 251) continue;
            uint8_t answer[256];
            memcpy(answer, KNET_HOST_RELAY_ACK_PREFIX, ack);
            /* Everything after the prefix is echoed, so the sender can tell which probe was
               answered. */
            memcpy(answer + ack, d + prefix, (size_t)n - prefix);
            if (knet_os_sendto(p->game_socket, answer, ack + (size_t)n - prefix, &from) > 0)
                ++p->status.probes_answered;
            continue;
        }
        /* What is neither a probe nor a reply from the STUN server during its step is read and
           discarded, so other traffic on the game port is lost while this runs. */
        if (p->step != HR_STEP_STUN || from.sin_addr.s_addr != p->stun_server.sin_addr.s_addr ||
            from.sin_port != p->stun_server.sin_port)
            continue;
        uint32_t a;
        uint16_t port = 0;
        if (knet_stun_parse_binding_response_ex(d, (size_t)n, p->stun_transaction, &a, &port) != 0 || port == 0)
            continue;
        char endpoint[64], message[200];
        snprintf(endpoint, sizeof endpoint, "%u.%u.%u.%u:%u", a >> 24, (a >> 16) & 255u, (a >> 8) & 255u, a & 255u,
                 (unsigned)port);
        snprintf(message, sizeof message,
                 "No UPnP or NAT-PMP router answered. Players reach you only if UDP port %u is forwarded to this "
                 "machine; otherwise the lobby server relays the match.",
                 (unsigned)p->status.game_port);
        /* The step is now HR_STEP_FINISHED, so a second STUN reply in the queue is ignored while
           the loop goes on answering probes. */
        hr_port_finish(p, endpoint, "stun", message);
    }
}

void hr_port_step(KNetHostPort* p) {
    switch (p->step) {
        case HR_STEP_SSDP: step_ssdp(p); break;
        case HR_STEP_DESCRIPTION: step_description(p); break;
        case HR_STEP_MAPPING: step_mapping(p); break;
        case HR_STEP_EXTERNAL: step_external(p); break;
        case HR_STEP_NATPMP_ADDRESS:
        case HR_STEP_NATPMP_MAPPING: step_natpmp(p); break;
        case HR_STEP_STUN: step_stun(p); break;
        default: break;
    }
}

static int bind_game(KNetHostPort* p, uint16_t port) {
    knet_socket_t s = knet_os_socket_create_dgram();
    struct sockaddr_in a;
    knet_os_resolve_sockaddr(NULL, port, &a);
    /* The port's record is changed only after all three succeed, so a failed attempt leaves
       nothing behind and the next port can be tried. */
    if (!knet_os_socket_valid(s) || knet_os_bind(s, &a) != 0 || knet_os_set_nonblocking(s) != 0) {
        knet_os_socket_destroy(&s);
        return -1;
    }
    p->game_socket = s;
    p->status.game_port = port;
    return 0;
}

/* Returns 0 once the port is bound and the search has begun, -1 without a relay or memory, and -2
   when no port could be bound. The outcome of the search is read later through the status. */
int knet_host_port_open(KNetHostRelay* relay, uint16_t game_port, const char* stun_endpoint, int use_router) {
    if (!relay) return -1;
    knet_os_startup();
    KNetHostPort* p = (KNetHostPort*)calloc(1, sizeof *p);
    if (!p) return -1;
    p->net = relay->net;
    p->game_socket = p->ssdp_socket = p->natpmp_socket = p->http.socket = KNET_INVALID_SOCKET;
    int bound = -1;
    /* A port that was asked for is tried alone; with 0, the range is walked upwards until one
       binds. */
    if (game_port) {
        bound = bind_game(p, game_port);
    } else {
        for (int port = KNET_HOST_RELAY_FIRST_PORT; port <= KNET_HOST_RELAY_LAST_PORT && bound != 0; ++port)
            bound = bind_game(p, (uint16_t)port);
    }
    if (bound != 0) {
        free(p);
        return -2;
    }
    const char* no_router = getenv(KNET_HOST_RELAY_NO_ROUTER);
    /* The variable turns the router stages off when its value begins with '1'; the search then
       starts at STUN. */
    p->use_router = use_router && !(no_router && no_router[0] == '1');
    if (stun_endpoint && stun_endpoint[0])
        hr_copy(p->stun_endpoint, sizeof p->stun_endpoint, stun_endpoint);
    else
        snprintf(p->stun_endpoint, sizeof p->stun_endpoint, "%.100s:%u", knet_stun_default_host(),
                 (unsigned)KNET_STUN_DEFAULT_PORT);
    snprintf(p->status.message, sizeof p->status.message, "Opening UDP port %u...", (unsigned)p->status.game_port);
    relay->port = p;
    /* A given endpoint is advertised as it stands and no search is made, yet the game socket is
       open and still answers probes. */
    const char* env = getenv(KNET_HOST_RELAY_ENDPOINT);
    if (env && env[0])
        hr_port_finish(p, env, "env", "Advertising KNET_HOST_RELAY_ENDPOINT (test override).");
    else
        start_ssdp(p);
    return 0;
}

void knet_host_port_pump(KNetHostPort* port) {
    if (!port) return;
    /* Draining first lets a STUN reply that is already queued count before step_stun can give up
       on the same pump. */
    hr_port_drain(port);
    hr_port_step(port);
}

void knet_host_port_status(const KNetHostPort* port, KNetHostPortStatus* out) {
    if (!out) return;
    if (port)
        *out = port->status;
    else
        memset(out, 0, sizeof *out);
}

/* Closes and frees without telling the router; the caller's pointer is cleared, so a repeated call
   does nothing. */
void knet_host_port_release(KNetHostPort** port) {
    if (!port || !*port) return;
    close_router_sockets(*port);
    knet_os_socket_destroy(&(*port)->game_socket);
    free(*port);
    *port = NULL;
}

void knet_host_port_unmap_release(KNetHostRelay* relay) {
    if (!relay || !relay->port) return;
    KNetHostPort* p = relay->port;
    /* a UPnP mapping is removed also when the search went on to NAT-PMP */
    p->external_port = p->status.game_port;
    /* The port was set back to the game port because NAT-PMP may have replaced it: a UPnP mapping
       made for 7000 must be deleted as 7000, not as the 7005 a gateway granted later. */
    if (p->upnp_mapped && p->control_url[0] &&
        hr_port_start_soap(p, "DeletePortMapping", KNET_HOST_RELAY_UNMAP_MS) == 0) {
        /* the one wait of the service: bounded in real time */
        const uint64_t start = knet_os_monotonic_ms();
        p->http.deadline = hr_now(&p->net) + KNET_HOST_RELAY_UNMAP_MS;
        /* The loop measures the operating system's clock, not hr_now, so it ends even if a
           supplied clock stands still. */
        while (knet_os_monotonic_ms() - start < KNET_HOST_RELAY_UNMAP_MS) {
            const int s = hr_http_step(&p->http, &p->net);
            if (s == HR_DONE || s == HR_FAILED) break;
            knet_os_sleep_micros(10 * 1000);
        }
    }
    if (p->natpmp_mapped && p->gateway[0]) {
        /* The search's own NAT-PMP socket was closed when it finished, so the removal needs a new
           one. */
        knet_socket_t s = knet_os_socket_create_dgram();
        uint8_t removal[12];
        /* In NAT-PMP a lifetime and external port of 0 delete the mapping of the internal port. It
           is sent once and no answer is awaited. */
        knet_hr_natpmp_mapping_request(removal, p->status.game_port, 0, 0);
        if (knet_os_socket_valid(s)) knet_os_sendto(s, removal, sizeof removal, &p->gateway_addr);
        knet_os_socket_destroy(&s);
    }
    /* Runs whether or not the removals worked; a mapping that remains lapses with its lease. */
    knet_host_port_release(&relay->port);
}
