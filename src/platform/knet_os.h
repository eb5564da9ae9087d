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
int knet_os_setsockopt_recvbuf(knet_socket_t s, int bytes);
int knet_os_bind(knet_socket_t s, const struct sockaddr_in* addr);
int knet_os_set_nonblocking(knet_socket_t s);
int knet_os_recvfrom(knet_socket_t s, void* buf, size_t size, struct sockaddr_in* from, int* would_block);
int knet_os_sendto(knet_socket_t s, const void* data, size_t length, const struct sockaddr_in* to);
int knet_os_poll_recv(knet_socket_t s, int timeout_ms);
int knet_os_last_error(void);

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

int knet_ipv4_enumerate(KNetIpv4Address* out, int capacity);
int knet_ipv4_normalize_candidates(const KNetIpv4Raw* raw, size_t raw_count, uint32_t preferred,
                                   KNetIpv4Address* out, int capacity);

#ifdef __cplusplus
}
#endif

#endif
