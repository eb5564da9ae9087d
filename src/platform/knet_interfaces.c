/* The machine's IPv4 addresses, best first. */
#define _GNU_SOURCE
#include "platform/knet_os.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>

typedef struct Ranked {
    KNetIpv4Raw raw;
    int preferred;
    int klass;
} Ranked;

static int address_class(uint32_t a) {
    if ((a >> 24) == 10 || (a >> 20) == 0xAC1 || (a >> 16) == 0xC0A8) return 0;
    if ((a >> 22) == (100u << 2 | 1u)) return 1; /* 100.64.0.0/10 */
    if ((a >> 16) == 0xA9FE) return 3;
    if ((a >> 24) == 127) return 4;
    return 2;
}

static int compare_ranked(const void* pa, const void* pb) {
    const Ranked* a = (const Ranked*)pa;
    const Ranked* b = (const Ranked*)pb;
    if (a->preferred != b->preferred) return b->preferred - a->preferred;
    if (a->klass != b->klass) return a->klass - b->klass;
    if (a->raw.address != b->raw.address) return a->raw.address < b->raw.address ? -1 : 1;
    return strcmp(a->raw.name, b->raw.name);
}

int knet_ipv4_normalize_candidates(const KNetIpv4Raw* raw, size_t raw_count, uint32_t preferred,
                                   KNetIpv4Address* out, int capacity) {
    if ((!raw && raw_count > 0) || (!out && capacity > 0) || raw_count > 2147483647u) return -1;
    Ranked* list = raw_count ? (Ranked*)calloc(raw_count, sizeof *list) : NULL;
    if (raw_count && !list) return -1;
    size_t n = 0;
    for (size_t i = 0; i < raw_count; ++i) {
        uint32_t top = raw[i].address >> 24;
        if (top == 0 || top >= 224) continue;
        list[n].raw = raw[i];
        list[n].raw.name[sizeof list[n].raw.name - 1] = 0;
        list[n].preferred = preferred != 0 && raw[i].address == preferred;
        list[n].klass = address_class(raw[i].address);
        ++n;
    }
    if (n) qsort(list, n, sizeof *list, compare_ranked);
    int count = 0;
    for (size_t i = 0; i < n; ++i) {
        if (i > 0 && list[i].raw.address == list[i - 1].raw.address) continue;
        if (count < capacity) {
            uint32_t a = list[i].raw.address;
            snprintf(out[count].address, sizeof out[count].address, "%u.%u.%u.%u", a >> 24, (a >> 16) & 255u,
                     (a >> 8) & 255u, a & 255u);
            snprintf(out[count].name, sizeof out[count].name, "%s",
                     list[i].raw.name[0] ? list[i].raw.name : "Unnamed interface");
        }
        ++count;
    }
    free(list);
    return count;
}

/* The local address the routing table would use towards a public one. */
static uint32_t route_probe(void) {
    struct sockaddr_in dst;
    memset(&dst, 0, sizeof dst);
    dst.sin_family = AF_INET;
    dst.sin_port = htons(53);
    dst.sin_addr.s_addr = htonl(0x01010101u);
    struct in_addr local;
    return knet_os_local_address_towards(&dst, &local) == 0 ? ntohl(local.s_addr) : 0;
}

int knet_ipv4_enumerate(KNetIpv4Address* out, int capacity) {
    if (capacity > 0 && !out) return -1;
    struct ifaddrs* ifs = NULL;
    if (getifaddrs(&ifs) != 0) return -1;
    size_t cap = 16, n = 0;
    KNetIpv4Raw* raw = (KNetIpv4Raw*)malloc(cap * sizeof *raw);
    if (!raw) {
        freeifaddrs(ifs);
        return -1;
    }
    for (struct ifaddrs* i = ifs; i; i = i->ifa_next) {
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET || !(i->ifa_flags & IFF_UP)) continue;
        if (n == cap) {
            KNetIpv4Raw* grown = (KNetIpv4Raw*)realloc(raw, cap * 2 * sizeof *raw);
            if (!grown) {
                free(raw);
                freeifaddrs(ifs);
                return -1;
            }
            raw = grown;
            cap *= 2;
        }
        raw[n].address = ntohl(((struct sockaddr_in*)i->ifa_addr)->sin_addr.s_addr);
        snprintf(raw[n].name, sizeof raw[n].name, "%s", i->ifa_name ? i->ifa_name : "");
        ++n;
    }
    freeifaddrs(ifs);
    int rc = knet_ipv4_normalize_candidates(raw, n, route_probe(), out, capacity);
    free(raw);
    return rc;
}
