/* The stamp datagrams shared by the hub's probes and the round-trip probe. */
#include <stdio.h>
#include <string.h>

#include "knet_ice_stamp.h"

/* Writes, sends and reads the short text datagrams that time a round trip: a magic of seven
   characters, a type letter, a decimal stamp, a space and a decimal hold. A 'P' carries the
   sender's clock, and the 'Q' that answers it returns the same stamp with the time the probe
   waited, so the two clocks need not agree. Numbers are read within the datagram's length, as it
   has no closing zero. */
static int read_decimal(const char* s, size_t n, size_t* at, uint64_t* out) {
    size_t i = *at;
    uint64_t v = 0;
    if (i >= n || s[i] < '0' || s[i] > '9') return 0;
    while (i < n && s[i] >= '0' && s[i] <= '9') {
        const uint64_t d = (uint64_t)(s[i] - '0');
        v = v > (UINT64_MAX - d) / 10 ? UINT64_MAX : v * 10 + d; /* saturates: no wrap to a plausible stamp */
        i++;
    }
    *at = i;
    *out = v;
    return 1;
}

/* Only the magic and a type byte are required; a missing or unreadable number stays 0 and the
   result is still 1. */
int knet_ice_stamp_parse(const char* magic, const void* data, size_t length, KNetIceStamp* out) {
    if (!magic || !data || !out || length <= 7 || memcmp(data, magic, 7) != 0) return 0;
    const char* s = (const char*)data;
    const size_t n = length < KNET_ICE_STAMP_READ ? length : KNET_ICE_STAMP_READ;
    memset(out, 0, sizeof *out);
    out->type = s[7];
    size_t at = 8;
    uint64_t v = 0;
    if (read_decimal(s, n, &at, &v)) out->stamp = v;
    if (at < n && s[at] == ' ') {
        at++;
        if (read_decimal(s, n, &at, &v)) out->hold = v > UINT32_MAX ? UINT32_MAX : (uint32_t)v;
    }
    return 1;
}

int knet_ice_stamp_send(KNetIceAgent* agent, const char* magic, char type, uint64_t stamp, uint32_t hold) {
    char text[64];
    const int n = snprintf(text, sizeof text, "%s%c%llu %u", magic, type, (unsigned long long)stamp, (unsigned)hold);
    if (n <= 0 || (size_t)n >= sizeof text) return -1;
    return knet_ice_agent_send(agent, text, (size_t)n);
}

/* A stamp of 1000 with hold 15 arriving at 1060 gives 60 - 15 = 45; a hold of 60 or more gives 0.
   A stamp later than the arrival, or older than the limit, gives -1, which knet_ice_stamp_serve
   discards. */
int64_t knet_ice_stamp_sample(const KNetIceStamp* r, uint64_t arrival_ms) {
    if (!r || arrival_ms < r->stamp || arrival_ms - r->stamp > KNET_ICE_STAMP_LIMIT) return -1;
    const uint64_t elapsed = arrival_ms - r->stamp;
    return r->hold < elapsed ? (int64_t)(elapsed - r->hold) : 0;
}

void knet_ice_stamp_serve(KNetIceAgent* agent, const char* magic, uint64_t now,
                          void (*on_sample)(void* context, int64_t sample_ms), void* context) {
    uint8_t buf[KNET_ICE_STAMP_READ];
    size_t n = 0;
    uint64_t arrival = 0;
    while (knet_ice_agent_recv_at(agent, buf, sizeof buf, &n, &arrival) == 0) {
        KNetIceStamp st;
        /* A datagram with another magic is already off the agent's queue and is lost, so no other
           reader should share this agent. */
        if (!knet_ice_stamp_parse(magic, buf, n, &st)) continue;
        if (st.type == 'P') {
            /* A datagram can arrive after now was taken; its hold is then 0 instead of a wrapped
               difference. */
            const uint64_t hold = now > arrival ? now - arrival : 0;
            knet_ice_stamp_send(agent, magic, 'Q', st.stamp, hold > UINT32_MAX ? UINT32_MAX : (uint32_t)hold);
        } else if (st.type == 'Q') {
            const int64_t sample = knet_ice_stamp_sample(&st, arrival);
            if (sample >= 0 && on_sample) on_sample(context, sample);
        }
    }
}
