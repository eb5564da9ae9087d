/* TCP sockets of the network code: the router requests, the lobby's
 * WebSocket and the account requests. */
#define _GNU_SOURCE
#include "platform/knet_os.h"

#include <errno.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

static int fd_of(knet_socket_t s) { return (int)s; }

knet_socket_t knet_os_socket_create_stream(int family) {
    if (family != AF_INET && family != AF_INET6) return KNET_INVALID_SOCKET;
    knet_os_startup();
    int fd = socket(family, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    return fd < 0 ? KNET_INVALID_SOCKET : (knet_socket_t)fd;
}

int knet_os_connect(knet_socket_t s, const struct sockaddr* addr, size_t length) {
    if (!knet_os_socket_valid(s) || !addr || length == 0) return -1;
    int r;
    do {
        r = connect(fd_of(s), addr, (socklen_t)length);
    } while (r != 0 && errno == EINTR);
    if (r == 0) return 0;
    return (errno == EINPROGRESS || errno == EALREADY) ? 1 : -1;
}

int knet_os_connect_finish(knet_socket_t s, int timeout_ms) {
    if (!knet_os_socket_valid(s)) return -1;
    int r = knet_os_poll_send(s, timeout_ms);
    if (r <= 0) return r;
    /* writable or in error: the pending error tells which */
    int err = 0;
    socklen_t len = sizeof err;
    if (getsockopt(fd_of(s), SOL_SOCKET, SO_ERROR, &err, &len) != 0) return -1;
    if (err != 0) {
        errno = err;
        return -1;
    }
    return 1;
}

int knet_os_send(knet_socket_t s, const void* data, size_t length, int* would_block) {
    if (would_block) *would_block = 0;
    if (!knet_os_socket_valid(s) || (!data && length)) return -1;
    ssize_t n;
    do {
        n = send(fd_of(s), data, length, MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        if (would_block && (errno == EAGAIN || errno == EWOULDBLOCK)) *would_block = 1;
        return -1;
    }
    return n > 2147483647 ? 2147483647 : (int)n;
}

int knet_os_recv(knet_socket_t s, void* buf, size_t size, int* would_block) {
    if (would_block) *would_block = 0;
    if (!knet_os_socket_valid(s) || !buf) return -1;
    if (size > 2147483647u) size = 2147483647u;
    ssize_t n;
    do {
        n = recv(fd_of(s), buf, size, 0);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        if (would_block && (errno == EAGAIN || errno == EWOULDBLOCK)) *would_block = 1;
        return -1;
    }
    return (int)n;
}

static int set_time(knet_socket_t s, int opt, int ms) {
    struct timeval tv = {(time_t)(ms / 1000), (suseconds_t)(ms % 1000) * 1000};
    return setsockopt(fd_of(s), SOL_SOCKET, opt, &tv, sizeof tv) == 0 ? 0 : -1;
}

int knet_os_setsockopt_timeouts(knet_socket_t s, int recv_ms, int send_ms) {
    if (!knet_os_socket_valid(s) || recv_ms < 0 || send_ms < 0) return -1;
    return set_time(s, SO_RCVTIMEO, recv_ms) == 0 && set_time(s, SO_SNDTIMEO, send_ms) == 0 ? 0 : -1;
}
