/* The guest's probe of the host's announced endpoint. Only an answer from
 * that endpoint counts: anyone else who learns the nonce gets nothing. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "net/host_relay/hr_internal.h"

/* Sends a nonce-bearing datagram to one endpoint and waits for the matching answer without
   blocking. Opening resolves the target, binds a socket and builds both texts once, so each resend
   carries the same nonce and an answer to an earlier send still counts. Pumping first empties the
   socket, then decides on a resend. Opening closes the caller's old probe before anything else, so
   *probe is null if it then fails. */
int knet_host_probe_open(KNetHostProbe** probe, const char* host_endpoint, int attempts) {
    if (!probe) return -1;
    knet_host_probe_close(probe);
    char host[256];
    uint16_t port = 0;
    struct sockaddr_in target, any;
    if (!host_endpoint || knet_os_parse_hostport(host_endpoint, host, sizeof host, &port) != 0 || port == 0 ||
        knet_os_resolve_sockaddr(host, port, &target) != 0)
        return -1;
    uint32_t nonce;
    if (knet_os_random_bytes(&nonce, sizeof nonce) != 0) return -1;
    KNetHostProbe* p = (KNetHostProbe*)calloc(1, sizeof *p);
    if (!p) return -1;
    knet_host_relay_network_defaults(&p->net);
    p->socket = knet_os_socket_create_dgram();
    knet_os_resolve_sockaddr(NULL, 0, &any);
    if (!knet_os_socket_valid(p->socket) || knet_os_set_nonblocking(p->socket) != 0 ||
        knet_os_bind(p->socket, &any) != 0) {
        knet_os_socket_destroy(&p->socket);
        free(p);
        return -1;
    }
    p->target = target;
    p->probe_length = (uint32_t)snprintf(p->probe_text, sizeof p->probe_text, "%s%u", KNET_HOST_RELAY_PROBE_PREFIX,
                                         (unsigned)nonce);
    p->ack_length =
        (uint32_t)snprintf(p->ack_text, sizeof p->ack_text, "%s%u", KNET_HOST_RELAY_ACK_PREFIX, (unsigned)nonce);
    p->attempts = attempts < 1 ? 6 : attempts;
    *probe = p;
    return 0;
}

int knet_host_probe_pump(KNetHostProbe* p) {
    if (!p) return -1;
    char d[256];
    for (;;) {
        struct sockaddr_in from;
        int wb = 0;
        const int n = knet_os_recvfrom(p->socket, d, sizeof d, &from, &wb);
        if (n < 0 && wb) break;
        if (n < 0) continue;
        if (from.sin_addr.s_addr != p->target.sin_addr.s_addr || from.sin_port != p->target.sin_port) continue;
        /* The length must match too: with nonce 12, an answer carrying 123 would pass the byte
           comparison alone. */
        if ((uint32_t)n == p->ack_length && memcmp(d, p->ack_text, p->ack_length) == 0) return 1;
    }
    const uint64_t now = hr_now(&p->net);
    if (p->sent > 0 && now < p->next_send) return 0;
    /* Tested after the wait, so the last send also gets its 400 ms: with six attempts and prompt
       pumping, sends fall at 0, 400 and so on up to 2000 ms, and -1 comes at 2400 ms. */
    if (p->sent >= p->attempts) return -1;
    knet_os_sendto(p->socket, p->probe_text, p->probe_length, &p->target);
    ++p->sent;
    p->next_send = now + 400;
    return 0;
}

void knet_host_probe_close(KNetHostProbe** probe) {
    if (!probe || !*probe) return;
    knet_os_socket_destroy(&(*probe)->socket);
    free(*probe);
    *probe = NULL;
}
