/* Sockets, clock, sleep, random bytes, addresses and interface list of the
 * network code. IPv4 only. */
#ifndef TOVA_PLATFORM_KNET_OS_H
#define TOVA_PLATFORM_KNET_OS_H

#include <stddef.h>
#include <stdint.h>

#include <netinet/in.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint64_t knet_socket_t;
#define KNET_INVALID_SOCKET (~(knet_socket_t)0)

typedef struct KNetIpv4Address {
    char address[16];
    char name[128];
} KNetIpv4Address;

/* Raw interface record: address in host byte order and its name. */
typedef struct KNetIpv4Raw {
    uint32_t address;
    char name[128];
} KNetIpv4Raw;

int knet_os_startup(void);
int knet_os_socket_valid(knet_socket_t s);
knet_socket_t knet_os_socket_create_dgram(void);
void knet_os_socket_destroy(knet_socket_t* s);
int knet_os_setsockopt_broadcast(knet_socket_t s, int flag);
int knet_os_setsockopt_reuseaddr(knet_socket_t s, int flag);
int knet_os_setsockopt_recvbuf(knet_socket_t s, int bytes);
int knet_os_bind(knet_socket_t s, const struct sockaddr_in* addr);
int knet_os_set_nonblocking(knet_socket_t s);
int knet_os_recvfrom(knet_socket_t s, void* buf, size_t size, struct sockaddr_in* from, int* would_block);
int knet_os_sendto(knet_socket_t s, const void* data, size_t length, const struct sockaddr_in* to);
int knet_os_poll_recv(knet_socket_t s, int timeout_ms);
/* As knet_os_poll_recv, for room to send (or an error). */
int knet_os_poll_send(knet_socket_t s, int timeout_ms);
int knet_os_last_error(void);

/* Multicast sends (the SSDP search): hop limit, the interface the datagrams
 * leave by (IPv4 address in network order, INADDR_ANY for the system's
 * choice) and whether this host hears its own datagrams. */
int knet_os_setsockopt_multicast_ttl(knet_socket_t s, int ttl);
int knet_os_setsockopt_multicast_if(knet_socket_t s, struct in_addr iface);
int knet_os_setsockopt_multicast_loop(knet_socket_t s, int flag);

/* The local address and port a socket is bound to. */
int knet_os_local_address(knet_socket_t s, struct sockaddr_in* out);
/* The local IPv4 address (network order) the routing table would use
 * towards dst: a UDP connect, nothing sent. */
int knet_os_local_address_towards(const struct sockaddr_in* dst, struct in_addr* out);

/* Stream sockets (TCP). family is AF_INET or AF_INET6. */
knet_socket_t knet_os_socket_create_stream(int family);
/* Starts a connect. 0: connected (always so on a blocking socket when it
 * succeeds), 1: under way on a non-blocking socket (finish it with
 * knet_os_connect_finish), -1: failed. */
int knet_os_connect(knet_socket_t s, const struct sockaddr* addr, size_t length);
/* Waits up to timeout_ms (0: no wait) for a connect under way. 1: connected,
 * 0: still under way, -1: failed (the socket's pending error). */
int knet_os_connect_finish(knet_socket_t s, int timeout_ms);
/* Sends without ever raising SIGPIPE. The byte count (may be short), or -1;
 * would_block (may be null) is set when a non-blocking socket is full. */
int knet_os_send(knet_socket_t s, const void* data, size_t length, int* would_block);
/* The byte count, 0 when the peer closed the connection, or -1; would_block
 * (may be null) is set when a non-blocking socket has nothing yet. */
int knet_os_recv(knet_socket_t s, void* buf, size_t size, int* would_block);
/* Receive and send time-outs of a blocking socket; 0 means none. */
int knet_os_setsockopt_timeouts(knet_socket_t s, int recv_ms, int send_ms);

typedef struct KNetStreamAddress {
    struct sockaddr_storage addr;
    size_t length;
    int family;
} KNetStreamAddress;
/* The addresses of host for stream sockets, in the resolver's order, of
 * family AF_INET or AF_UNSPEC (any): their count (0 when there are none),
 * or -1 when resolution failed. */
int knet_os_resolve_stream(const char* host, uint16_t port, int family, KNetStreamAddress* out, int capacity);
/* A lookup of host's IPv4 stream addresses that runs beside the caller:
 * null when it could not start. Poll gives 0 while it runs, then the count
 * of addresses written, or -1 when the name did not resolve. Free cancels
 * a lookup still running. */
typedef struct KNetResolveJob KNetResolveJob;
KNetResolveJob* knet_os_resolve_start(const char* host, uint16_t port);
int knet_os_resolve_poll(KNetResolveJob* job, KNetStreamAddress* out, int capacity);
void knet_os_resolve_free(KNetResolveJob* job);

uint64_t knet_os_monotonic_ms(void);
uint64_t knet_os_wall_ms(void);
void knet_os_sleep_micros(uint32_t micros);
int knet_os_random_bytes(void* buf, size_t count);

int knet_os_parse_hostport(const char* text, char* host, size_t host_size, uint16_t* port);
int knet_os_resolve_sockaddr(const char* host, uint16_t port, struct sockaddr_in* out);
/* "a.b.c.d:port" of an IPv4 socket address ("?" when it does not fit). */
void knet_os_format_ipv4(const struct sockaddr_in* a, char* text, size_t size);
int knet_endpoint_set_port(char* text, size_t size, int port);
int knet_udp_find_free_port(int start, int span);
int knet_udp_port_available(int port);
/* The front end's port texts: the port after the last colon, 7777 when
 * there is none in 1..65535; and a guest's bind endpoint "0.0.0.0:%d" on
 * the first free port of 7778..7809. */
int launcher_endpoint_port(const char* text);
int launcher_udp_prepare_guest_bind(char* text, size_t size);

int knet_ipv4_enumerate(KNetIpv4Address* out, int capacity);
int knet_ipv4_normalize_candidates(const KNetIpv4Raw* raw, size_t raw_count, uint32_t preferred,
                                   KNetIpv4Address* out, int capacity);

#ifdef __cplusplus
}
#endif

#endif
