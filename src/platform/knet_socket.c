/* BSD sockets behind the handle-style interface of the network code. */
#define _GNU_SOURCE
#include "platform/knet_os.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

static int fd_of(knet_socket_t s) { return (int)s; }

/* Nothing to start on this platform; kept so callers need no special case. */
int knet_os_startup(void) { return 0; }

int knet_os_socket_valid(knet_socket_t s) { return s != KNET_INVALID_SOCKET; }

knet_socket_t knet_os_socket_create_dgram(void) {
    knet_os_startup();
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    return fd < 0 ? KNET_INVALID_SOCKET : (knet_socket_t)fd;
}

void knet_os_socket_destroy(knet_socket_t* s) {
    if (!s) return;
    if (knet_os_socket_valid(*s)) close(fd_of(*s));
    *s = KNET_INVALID_SOCKET;
}

static int set_int(knet_socket_t s, int level, int opt, int v) {
    return setsockopt(fd_of(s), level, opt, &v, sizeof v) == 0 ? 0 : -1;
}

int knet_os_setsockopt_broadcast(knet_socket_t s, int flag) { return set_int(s, SOL_SOCKET, SO_BROADCAST, flag ? 1 : 0); }
int knet_os_setsockopt_recvbuf(knet_socket_t s, int bytes) { return set_int(s, SOL_SOCKET, SO_RCVBUF, bytes); }

int knet_os_bind(knet_socket_t s, const struct sockaddr_in* addr) {
    if (!addr || !knet_os_socket_valid(s)) return -1;
    return bind(fd_of(s), (const struct sockaddr*)addr, sizeof *addr) == 0 ? 0 : -1;
}

int knet_os_set_nonblocking(knet_socket_t s) {
    if (!knet_os_socket_valid(s)) return -1;
    int fl = fcntl(fd_of(s), F_GETFL, 0);
    if (fl < 0) return -1;
    return fcntl(fd_of(s), F_SETFL, fl | O_NONBLOCK) == 0 ? 0 : -1;
}

/* MSG_TRUNC reports the full length, so a datagram longer than the buffer
 * fails instead of arriving cut. */
int knet_os_recvfrom(knet_socket_t s, void* buf, size_t size, struct sockaddr_in* from, int* would_block) {
    if (would_block) *would_block = 0;
    if (!knet_os_socket_valid(s) || !buf) return -1;
    struct sockaddr_in tmp;
    socklen_t alen = sizeof tmp;
    ssize_t n = recvfrom(fd_of(s), buf, size, MSG_TRUNC, (struct sockaddr*)&tmp, &alen);
    if (n < 0) {
        if (would_block && (errno == EAGAIN || errno == EWOULDBLOCK)) *would_block = 1;
        return -1;
    }
    if ((size_t)n > size) {
        errno = EMSGSIZE;
        return -1;
    }
    if (from) *from = tmp;
    return (int)n;
}

int knet_os_sendto(knet_socket_t s, const void* data, size_t length, const struct sockaddr_in* to) {
    if (!knet_os_socket_valid(s) || !data || !to) return -1;
    ssize_t n = sendto(fd_of(s), data, length, MSG_NOSIGNAL, (const struct sockaddr*)to, sizeof *to);
    return n < 0 ? -1 : (int)n;
}

/* -1 failed wait, 0 time ran out, else the reported events. */
static int poll_one(knet_socket_t s, short events, int timeout_ms) {
    if (!knet_os_socket_valid(s)) return -1;
    struct pollfd p = {fd_of(s), events, 0};
    int r;
    do {
        r = poll(&p, 1, timeout_ms < 0 ? 0 : timeout_ms);
    } while (r < 0 && errno == EINTR);
    if (r < 0) return -1;
    return r == 0 ? 0 : p.revents;
}

int knet_os_poll_recv(knet_socket_t s, int timeout_ms) {
    int r = poll_one(s, POLLIN, timeout_ms);
    if (r <= 0) return r;
    return (r & (POLLIN | POLLERR | POLLHUP)) ? 1 : 0;
}

int knet_os_poll_send(knet_socket_t s, int timeout_ms) {
    int r = poll_one(s, POLLOUT, timeout_ms);
    if (r <= 0) return r;
    return (r & (POLLOUT | POLLERR | POLLHUP)) ? 1 : 0;
}

int knet_os_last_error(void) { return errno; }

int knet_os_setsockopt_reuseaddr(knet_socket_t s, int flag) { return set_int(s, SOL_SOCKET, SO_REUSEADDR, flag ? 1 : 0); }

int knet_os_setsockopt_multicast_ttl(knet_socket_t s, int ttl) {
    if (ttl < 0 || ttl > 255) return -1;
    unsigned char v = (unsigned char)ttl;
    return setsockopt(fd_of(s), IPPROTO_IP, IP_MULTICAST_TTL, &v, sizeof v) == 0 ? 0 : -1;
}

int knet_os_setsockopt_multicast_if(knet_socket_t s, struct in_addr iface) {
    return setsockopt(fd_of(s), IPPROTO_IP, IP_MULTICAST_IF, &iface, sizeof iface) == 0 ? 0 : -1;
}

int knet_os_setsockopt_multicast_loop(knet_socket_t s, int flag) {
    unsigned char v = flag ? 1 : 0;
    return setsockopt(fd_of(s), IPPROTO_IP, IP_MULTICAST_LOOP, &v, sizeof v) == 0 ? 0 : -1;
}

int knet_os_local_address(knet_socket_t s, struct sockaddr_in* out) {
    if (!out || !knet_os_socket_valid(s)) return -1;
    socklen_t len = sizeof *out;
    if (getsockname(fd_of(s), (struct sockaddr*)out, &len) != 0 || out->sin_family != AF_INET) return -1;
    return 0;
}

int knet_os_local_address_towards(const struct sockaddr_in* dst, struct in_addr* out) {
    if (!dst || !out) return -1;
    knet_socket_t s = knet_os_socket_create_dgram();
    if (!knet_os_socket_valid(s)) return -1;
    struct sockaddr_in local;
    int rc = -1;
    if (connect(fd_of(s), (const struct sockaddr*)dst, sizeof *dst) == 0 && knet_os_local_address(s, &local) == 0) {
        *out = local.sin_addr;
        rc = 0;
    }
    knet_os_socket_destroy(&s);
    return rc;
}
