/* A TCP listener on the loopback address only, with the few calls a line
 * server needs. Handles are plain ints; -1 is "none". */
#ifndef TOVA_PLATFORM_LOOPBACK_LISTENER_H
#define TOVA_PLATFORM_LOOPBACK_LISTENER_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
    LOOPBACK_OK = 0,
    LOOPBACK_SOCKET_FAILED = 1,
    LOOPBACK_BIND_FAILED = 2,
    LOOPBACK_LISTEN_FAILED = 3
};

/* Listens on 127.0.0.1:port with address reuse and the given backlog.
 * Returns the handle, or -1 with the failing stage in *stage. */
int loopback_listen(int port, int backlog, int* stage);
/* Listens on [::1]:port beside it; -1 when the host has no IPv6 loopback or
 * the port is taken there (the IPv4 listener still serves). */
int loopback_listen6(int port, int backlog);
/* Blocks for the next connection on either listener (-1 for none); -1 when
 * accepting failed or both listeners were shut down. */
int loopback_accept(int listener, int listener6);
/* Up to `cap` bytes; 0 at the peer's end, below 0 on an error. */
long loopback_recv(int fd, void* buf, size_t cap);
/* Waits up to timeout_ms for bytes (or the peer's end) on fd: 1 readable,
 * 0 timed out, -1 on an error. */
int loopback_wait_readable(int fd, int timeout_ms);
/* Sends every byte; 0 when all went, -1 on the first failure. */
int loopback_send_all(int fd, const void* data, size_t size);
/* Wakes a thread blocked on the socket (both directions). */
void loopback_shutdown(int fd);
void loopback_close(int fd);

#ifdef __cplusplus
}
#endif

#endif
