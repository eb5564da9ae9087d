/* The stamp datagrams of the ICE probes ("KNETHP1" between hub peers,
 * "KNETIR2" for the round-trip probe): magic, 'P' or 'Q', a decimal stamp,
 * a space and a decimal hold time, in ASCII without a NUL. */
#ifndef TOVA_NET_HOST_ICE_KNET_ICE_STAMP_H
#define TOVA_NET_HOST_ICE_KNET_ICE_STAMP_H

#include <stddef.h>
#include <stdint.h>

#include "knet_ice.h"

#ifdef __cplusplus
extern "C" {
#endif

#define KNET_ICE_STAMP_HUB "KNETHP1"
#define KNET_ICE_STAMP_RTT "KNETIR2"
#define KNET_ICE_STAMP_READ 63 /* bytes of a datagram that are read */
#define KNET_ICE_STAMP_LIMIT 59999 /* a reply older than this is ignored */

typedef struct KNetIceStamp {
    char type; /* 'P' or 'Q' (any other byte: not answered, not counted) */
    uint64_t stamp;
    uint32_t hold;
} KNetIceStamp;

/* 1 when data (length bytes) is a stamp message of magic (7 bytes). */
int knet_ice_stamp_parse(const char* magic, const void* data, size_t length, KNetIceStamp* out);
/* Sends one stamp message over the agent; the send's result. */
int knet_ice_stamp_send(KNetIceAgent* agent, const char* magic, char type, uint64_t stamp, uint32_t hold);
/* The round trip of a reply that arrived at arrival_ms, or -1 when it is
 * outside [stamp, stamp + 59,999]. */
int64_t knet_ice_stamp_sample(const KNetIceStamp* reply, uint64_t arrival_ms);
/* Reads every queued datagram of the agent: probes of magic are answered
 * with their hold time, each valid reply's round trip goes to on_sample,
 * everything else is discarded. */
void knet_ice_stamp_serve(KNetIceAgent* agent, const char* magic, uint64_t now,
                          void (*on_sample)(void* context, int64_t sample_ms), void* context);

#ifdef __cplusplus
}
#endif

#endif
