/* One Binding request, sent again at 250 and 750 ms, waited for at most
 * the time limit. Blocks its caller. */
#include <stdio.h>
#include <string.h>

#include "net/stun/knet_stun.h"
#include "platform/knet_os.h"

#ifndef TOVA_DEFAULT_STUN_HOST
#define TOVA_DEFAULT_STUN_HOST ""
#endif

const char* knet_stun_default_host(void) { return TOVA_DEFAULT_STUN_HOST; }

void knet_external_ipv4_config_init(KNetExternalIpv4Config* config) {
    if (!config) return;
    config->stun_host = knet_stun_default_host();
    config->stun_port = KNET_STUN_DEFAULT_PORT;
    config->timeout_ms = 750;
}

static int same_endpoint(const struct sockaddr_in* a, const struct sockaddr_in* b) {
    return a->sin_addr.s_addr == b->sin_addr.s_addr && a->sin_port == b->sin_port;
}

/* The exchange on a bound socket. */
static int exchange(knet_socket_t s, const struct sockaddr_in* server, const uint8_t request[20], int limit,
                    uint32_t* address, uint16_t* port) {
    const uint64_t start = knet_os_monotonic_ms();
    uint64_t interval = 250;
    int malformed = 0;
    uint8_t buf[2048];
    for (;;) {
        uint64_t now = knet_os_monotonic_ms();
        if (now - start >= (uint64_t)limit) break;
        if (knet_os_sendto(s, request, 20, server) != 20) return -3;
        const uint64_t end = start + (uint64_t)limit;
        uint64_t wait_until = now + interval < end ? now + interval : end;
        for (;;) {
            now = knet_os_monotonic_ms();
            const int r = now < wait_until ? knet_os_poll_recv(s, (int)(wait_until - now)) : 0;
            if (r < 0) return -3;
            int would_block = 0, n = 0;
            struct sockaddr_in from;
            if (r > 0) {
                n = knet_os_recvfrom(s, buf, sizeof buf, &from, &would_block);
                if (n < 0 && !would_block) return -3;
            }
            if (r == 0 || would_block) {
                interval = interval * 2 >= (uint64_t)limit ? (uint64_t)limit : interval * 2;
                break;
            }
            if (!same_endpoint(&from, server)) continue;
            const int p = knet_stun_parse_binding_response_ex(buf, (size_t)n, request + 8, address, port);
            if (p == 0) return 0;
            if (p < 0) malformed = 1;
            now = knet_os_monotonic_ms();
            wait_until = now + interval < end ? now + interval : end;
        }
    }
    return malformed ? -5 : -4;
}

static int discover(const KNetExternalIpv4Config* config, const char* bind_endpoint, uint32_t* address,
                    uint16_t* port) {
    KNetExternalIpv4Config c;
    knet_external_ipv4_config_init(&c);
    if (config) c = *config;
    const char* host = c.stun_host && c.stun_host[0] ? c.stun_host : knet_stun_default_host();
    const uint16_t server_port = c.stun_port ? c.stun_port : KNET_STUN_DEFAULT_PORT;
    const int limit = c.timeout_ms < 1 ? 750 : c.timeout_ms > 1000 ? 1000 : c.timeout_ms;
    struct sockaddr_in server;
    /* no server named anywhere: nothing to ask, and no lookup of an empty name */
    if (!host[0] || knet_os_resolve_sockaddr(host, server_port, &server) != 0) return -2;
    uint8_t transaction[12], request[20];
    if (knet_os_random_bytes(transaction, sizeof transaction) != 0) return -6;
    knet_stun_binding_request(request, transaction);
    knet_socket_t s = knet_os_socket_create_dgram();
    if (!knet_os_socket_valid(s)) return -3;
    knet_os_setsockopt_reuseaddr(s, 1);
    knet_os_set_nonblocking(s);
    struct sockaddr_in local;
    int rc = 0;
    if (bind_endpoint) {
        char bind_host[256];
        uint16_t bind_port = 0;
        if (knet_os_parse_hostport(bind_endpoint, bind_host, sizeof bind_host, &bind_port) != 0 || bind_port == 0)
            rc = -1;
        else if (knet_os_resolve_sockaddr(bind_host, bind_port, &local) != 0)
            rc = -2;
    } else {
        knet_os_resolve_sockaddr(NULL, 0, &local);
    }
    if (rc == 0 && knet_os_bind(s, &local) != 0) rc = -7;
    if (rc == 0) rc = exchange(s, &server, request, limit, address, port);
    knet_os_socket_destroy(&s);
    return rc;
}

int knet_external_ipv4_discover(const KNetExternalIpv4Config* config, char* out, size_t size) {
    if (!out || size == 0) return -1;
    out[0] = 0;
    uint32_t a = 0;
    uint16_t p = 0;
    const int rc = discover(config, NULL, &a, &p);
    if (rc != 0) return rc;
    const int n = snprintf(out, size, "%u.%u.%u.%u", a >> 24, (a >> 16) & 255u, (a >> 8) & 255u, a & 255u);
    if (n < 0 || (size_t)n >= size) {
        out[0] = 0;
        return -1;
    }
    return 0;
}

int knet_external_udp_endpoint_discover(const KNetExternalIpv4Config* config, const char* bind_endpoint, char* out,
                                        size_t size) {
    if (!out || size == 0) return -1;
    out[0] = 0;
    if (!bind_endpoint) return -1;
    uint32_t a = 0;
    uint16_t p = 0;
    const int rc = discover(config, bind_endpoint, &a, &p);
    if (rc != 0) return rc;
    const int n = snprintf(out, size, "%u.%u.%u.%u:%u", a >> 24, (a >> 16) & 255u, (a >> 8) & 255u, a & 255u, p);
    if (n < 0 || (size_t)n >= size) {
        out[0] = 0;
        return -1;
    }
    return 0;
}
