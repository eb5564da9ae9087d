/* Preloaded into a program under test: every network socket it opens adds a
 * line to the file named by TOVA_SOCKET_LOG. Local sockets (the display's)
 * are not counted. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

typedef int (*socket_fn)(int, int, int);

int socket(int domain, int type, int protocol) {
    static socket_fn real;
    if (!real) {
        void* p = dlsym(RTLD_NEXT, "socket");
        memcpy(&real, &p, sizeof real);
    }
    const char* log = getenv("TOVA_SOCKET_LOG");
    if (log && (domain == AF_INET || domain == AF_INET6)) {
        const int fd = open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
        if (fd >= 0) {
            char line[64];
            const int n = snprintf(line, sizeof line, "%d %s\n", (int)getpid(), domain == AF_INET ? "inet" : "inet6");
            if (n > 0 && write(fd, line, (size_t)n) < 0) {
            }
            close(fd);
        }
    }
    return real(domain, type, protocol);
}
