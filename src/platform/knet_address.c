/* Endpoint texts, name resolution and free-port search. */
#define _GNU_SOURCE
#include "platform/knet_os.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>

int knet_os_parse_hostport(const char* text, char* host, size_t host_size, uint16_t* port) {
    if (!text || !port) return -1;
    const char* colon = strrchr(text, ':');
    if (!colon) return -1;
    if (host) {
        size_t n = (size_t)(colon - text);
        if (n >= host_size) return -1;
        if (n == 0) {
            if (host_size < 8) return -1;
            strcpy(host, "0.0.0.0");
        } else {
            memcpy(host, text, n);
            host[n] = 0;
        }
    }
    const char* p = colon + 1;
    if (!*p) return -1;
    unsigned long v = 0;
    for (; *p; ++p) {
        if (*p < '0' || *p > '9') return -1;
        v = v * 10 + (unsigned long)(*p - '0');
        if (v > 65535) return -1;
    }
    *port = (uint16_t)v;
    return 0;
}

/* Every address of host for the socket type, in the resolver's order: the
 * count, or -1 when resolution failed. */
static int resolve_list(const char* host, uint16_t port, int family, int socktype, int protocol,
                        KNetStreamAddress* out, int capacity) {
    knet_os_startup();
    struct addrinfo hints, *res = NULL;
    memset(&hints, 0, sizeof hints);
    hints.ai_family = family;
    hints.ai_socktype = socktype;
    hints.ai_protocol = protocol;
    char ps[8];
    snprintf(ps, sizeof ps, "%u", (unsigned)port);
    if (getaddrinfo(host, ps, &hints, &res) != 0) return -1;
    int n = 0;
    for (struct addrinfo* a = res; a && n < capacity; a = a->ai_next) {
        if ((a->ai_family != AF_INET && a->ai_family != AF_INET6) || a->ai_addrlen > sizeof out[n].addr) continue;
        memset(&out[n], 0, sizeof out[n]);
        memcpy(&out[n].addr, a->ai_addr, a->ai_addrlen);
        out[n].length = (size_t)a->ai_addrlen;
        out[n].family = a->ai_family;
        ++n;
    }
    freeaddrinfo(res);
    return n;
}

int knet_os_resolve_sockaddr(const char* host, uint16_t port, struct sockaddr_in* out) {
    if (!out) return -1;
    memset(out, 0, sizeof *out);
    out->sin_family = AF_INET;
    out->sin_port = htons(port);
    if (!host || !*host || strcmp(host, "0.0.0.0") == 0) return 0;
    if (inet_pton(AF_INET, host, &out->sin_addr) == 1) return 0;
    KNetStreamAddress first;
    if (resolve_list(host, port, AF_INET, SOCK_DGRAM, IPPROTO_UDP, &first, 1) != 1) return -1;
    memcpy(&out->sin_addr, &((const struct sockaddr_in*)&first.addr)->sin_addr, sizeof out->sin_addr);
    return 0;
}

int knet_os_resolve_stream(const char* host, uint16_t port, int family, KNetStreamAddress* out, int capacity) {
    if (!host || !*host || !out || capacity <= 0) return -1;
    if (family != AF_INET && family != AF_UNSPEC) return -1;
    return resolve_list(host, port, family, SOCK_STREAM, IPPROTO_TCP, out, capacity);
}

int knet_endpoint_set_port(char* text, size_t size, int port) {
    if (!text || size < 4 || port < 1 || port > 65535) return -1;
    char host[256];
    uint16_t old;
    if (knet_os_parse_hostport(text, host, sizeof host, &old) == 0 && text[0] != ':') {
        /* parsed with a non-empty host part */
    } else if (!text[0] || text[0] == ':') {
        strcpy(host, "0.0.0.0");
    } else {
        const char* colon = strrchr(text, ':');
        size_t n = colon ? (size_t)(colon - text) : strlen(text);
        if (n > 63) n = 63;
        memcpy(host, text, n);
        host[n] = 0;
        if (!host[0]) strcpy(host, "0.0.0.0");
    }
    char out[300];
    int len = snprintf(out, sizeof out, "%s:%d", host, port);
    if (len < 0) return -1;
    size_t copy = (size_t)len < size ? (size_t)len : size - 1;
    memcpy(text, out, copy);
    text[copy] = 0;
    return (size_t)len < size ? 0 : -1;
}

static int try_bind(int port) {
    knet_socket_t s = knet_os_socket_create_dgram();
    if (!knet_os_socket_valid(s)) return -1;
    struct sockaddr_in a;
    knet_os_resolve_sockaddr(NULL, (uint16_t)port, &a);
    int ok = knet_os_bind(s, &a) == 0;
    knet_os_socket_destroy(&s);
    return ok ? 1 : 0;
}

int knet_udp_find_free_port(int start, int span) {
    if (start < 1 || start > 65535) start = 7777;
    if (span < 1) span = 32;
    for (int i = 0; i < span && start + i <= 65535; ++i) {
        if (try_bind(start + i) == 1) return start + i;
    }
    return -1;
}

int knet_udp_port_available(int port) {
    if (port < 1 || port > 65535) return 0;
    return try_bind(port) == 1;
}

int launcher_endpoint_port(const char* text) {
    const char* colon = text ? strrchr(text, ':') : NULL;
    if (!colon || !colon[1]) return 7777;
    long v = 0;
    for (const char* p = colon + 1; *p; ++p) {
        if (*p < '0' || *p > '9') return 7777;
        v = v * 10 + (*p - '0');
        if (v > 65535) return 7777;
    }
    return v >= 1 ? (int)v : 7777;
}

int launcher_udp_prepare_guest_bind(char* text, size_t size) {
    if (!text || size < 16) return -1;
    int port = knet_udp_find_free_port(7778, 32);
    if (port < 0) return -1;
    int n = snprintf(text, size, "0.0.0.0:%d", port);
    return n > 0 && (size_t)n < size ? 0 : -1;
}

void knet_os_format_ipv4(const struct sockaddr_in* a, char* text, size_t size) {
    if (!text || size == 0) return;
    char ip[INET_ADDRSTRLEN];
    if (!a || !inet_ntop(AF_INET, &a->sin_addr, ip, sizeof ip) ||
        snprintf(text, size, "%s:%u", ip, (unsigned)ntohs(a->sin_port)) >= (int)size)
        snprintf(text, size, "?");
}
