#define _GNU_SOURCE
#include "platform/loopback_listener.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

int loopback_listen(int port, int backlog, int* stage) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        *stage = LOOPBACK_SOCKET_FAILED;
        return -1;
    }
    int one = 1;
    (void)setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    struct sockaddr_in addr;
    addr.sin_family = AF_INET;
    addr.sin_port = htons((unsigned short)port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (size_t i = 0; i < sizeof addr.sin_zero; ++i) addr.sin_zero[i] = 0;
    if (bind(fd, (struct sockaddr*)&addr, sizeof addr) != 0) {
        close(fd);
        *stage = LOOPBACK_BIND_FAILED;
        return -1;
    }
    if (listen(fd, backlog) != 0) {
        close(fd);
        *stage = LOOPBACK_LISTEN_FAILED;
        return -1;
    }
    *stage = LOOPBACK_OK;
    return fd;
}

int loopback_listen6(int port, int backlog) {
    int fd = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    int one = 1;
    (void)setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    (void)setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
    struct sockaddr_in6 addr;
    memset(&addr, 0, sizeof addr);
    addr.sin6_family = AF_INET6;
    addr.sin6_port = htons((unsigned short)port);
    addr.sin6_addr = in6addr_loopback;
    if (bind(fd, (struct sockaddr*)&addr, sizeof addr) != 0 || listen(fd, backlog) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

int loopback_accept(int listener, int listener6) {
    struct pollfd fds[2];
    nfds_t n = 0;
    if (listener >= 0) fds[n++] = (struct pollfd){.fd = listener, .events = POLLIN};
    if (listener6 >= 0) fds[n++] = (struct pollfd){.fd = listener6, .events = POLLIN};
    if (n == 0) return -1;
    for (;;) {
        if (poll(fds, n, -1) < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        for (nfds_t i = 0; i < n; ++i) {
            if (fds[i].revents == 0) continue;
            // A listener that was shut down reports hang-up or an error.
            if (fds[i].revents & (POLLHUP | POLLERR | POLLNVAL)) return -1;
            int fd = accept4(fds[i].fd, NULL, NULL, SOCK_CLOEXEC);
            if (fd >= 0) return fd;
            if (errno != EINTR && errno != EAGAIN && errno != ECONNABORTED) return -1;
        }
    }
}

long loopback_recv(int fd, void* buf, size_t cap) {
    for (;;) {
        ssize_t n = recv(fd, buf, cap, 0);
        if (n >= 0 || errno != EINTR) return (long)n;
    }
}

int loopback_wait_readable(int fd, int timeout_ms) {
    struct pollfd p = {.fd = fd, .events = POLLIN};
    for (;;) {
        int n = poll(&p, 1, timeout_ms < 0 ? 0 : timeout_ms);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        return n > 0 ? 1 : 0;
    }
}

int loopback_send_all(int fd, const void* data, size_t size) {
    const char* p = (const char*)data;
    while (size > 0) {
        ssize_t n = send(fd, p, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return -1;
        p += n;
        size -= (size_t)n;
    }
    return 0;
}

void loopback_shutdown(int fd) {
    if (fd >= 0) (void)shutdown(fd, SHUT_RDWR);
}

void loopback_close(int fd) {
    if (fd >= 0) (void)close(fd);
}
