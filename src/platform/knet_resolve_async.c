/* Name lookups that do not hold up their caller: the resolver runs in the
 * C library's own thread and the caller polls. A numeric IPv4 host needs no
 * lookup and is ready at once. */
#define _GNU_SOURCE
#include "platform/knet_os.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>

struct KNetResolveJob {
    struct gaicb request;
    struct addrinfo hints;
    char host[256];
    char service[8];
    int numeric; /* ready at once: the address below */
    struct sockaddr_in address;
    KNetResolveJob* next_orphan;
};

/* Jobs given up while the resolver still held them; freed once it is done
 * with them. Touched by the owning thread only. */
static KNetResolveJob* g_orphans;

static void reap_orphans(void) {
    for (KNetResolveJob** at = &g_orphans; *at;) {
        KNetResolveJob* job = *at;
        if (gai_error(&job->request) == EAI_INPROGRESS) {
            at = &job->next_orphan;
            continue;
        }
        *at = job->next_orphan;
        if (job->request.ar_result) freeaddrinfo(job->request.ar_result);
        free(job);
    }
}

KNetResolveJob* knet_os_resolve_start(const char* host, uint16_t port) {
    reap_orphans();
    if (!host || !*host || strlen(host) >= sizeof ((KNetResolveJob*)0)->host) return NULL;
    KNetResolveJob* job = calloc(1, sizeof *job);
    if (!job) return NULL;
    if (inet_pton(AF_INET, host, &job->address.sin_addr) == 1) {
        job->numeric = 1;
        job->address.sin_family = AF_INET;
        job->address.sin_port = htons(port);
        return job;
    }
    knet_os_startup();
    memcpy(job->host, host, strlen(host) + 1);
    snprintf(job->service, sizeof job->service, "%u", (unsigned)port);
    job->hints.ai_family = AF_INET;
    job->hints.ai_socktype = SOCK_STREAM;
    job->hints.ai_protocol = IPPROTO_TCP;
    job->request.ar_name = job->host;
    job->request.ar_service = job->service;
    job->request.ar_request = &job->hints;
    struct gaicb* list[1] = {&job->request};
    if (getaddrinfo_a(GAI_NOWAIT, list, 1, NULL) != 0) {
        free(job);
        return NULL;
    }
    return job;
}

int knet_os_resolve_poll(KNetResolveJob* job, KNetStreamAddress* out, int capacity) {
    if (!job || !out || capacity <= 0) return -1;
    if (job->numeric) {
        memset(&out[0], 0, sizeof out[0]);
        memcpy(&out[0].addr, &job->address, sizeof job->address);
        out[0].length = sizeof job->address;
        out[0].family = AF_INET;
        return 1;
    }
    const int state = gai_error(&job->request);
    if (state == EAI_INPROGRESS) return 0;
    if (state != 0) return -1;
    int n = 0;
    for (const struct addrinfo* a = job->request.ar_result; a && n < capacity; a = a->ai_next) {
        if (a->ai_family != AF_INET || a->ai_addrlen > sizeof out[n].addr) continue;
        memset(&out[n], 0, sizeof out[n]);
        memcpy(&out[n].addr, a->ai_addr, a->ai_addrlen);
        out[n].length = (size_t)a->ai_addrlen;
        out[n].family = a->ai_family;
        ++n;
    }
    return n > 0 ? n : -1;
}

void knet_os_resolve_free(KNetResolveJob* job) {
    if (!job) return;
    if (!job->numeric && gai_error(&job->request) == EAI_INPROGRESS && gai_cancel(&job->request) != EAI_CANCELED) {
        job->next_orphan = g_orphans;
        g_orphans = job;
        return;
    }
    if (job->request.ar_result) freeaddrinfo(job->request.ar_result);
    free(job);
}
