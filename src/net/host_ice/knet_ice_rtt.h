/* The round-trip probe: one agent to a lobby member, "KNETIR2" stamps every
 * 250 ms, the smallest round trip kept; with TURN, one restart in
 * force-relay mode when it has not connected 3,500 ms after the open. */
#ifndef TOVA_NET_HOST_ICE_KNET_ICE_RTT_H
#define TOVA_NET_HOST_ICE_KNET_ICE_RTT_H

#include <stddef.h>

#include "knet_ice.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct KNetIceRtt KNetIceRtt;

int knet_ice_rtt_open(KNetIceRtt** out, const KNetIceConfig* config, KNetIceEmitFn emit, void* context);
void knet_ice_rtt_close(KNetIceRtt** probe);
void knet_ice_rtt_push_signal(KNetIceRtt* probe, const KNetIceSignal* signal);
void knet_ice_rtt_pump(KNetIceRtt* probe);
int knet_ice_rtt_state(const KNetIceRtt* probe);
int knet_ice_rtt_ms(const KNetIceRtt* probe);
int knet_ice_rtt_samples(const KNetIceRtt* probe);
void knet_ice_rtt_selected_path(const KNetIceRtt* probe, char* out, size_t size);

#ifdef __cplusplus
}
#endif

#endif
