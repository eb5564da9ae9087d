/* Shared between the hub's files, and the backend seam of the tests. */
#ifndef TOVA_NET_HOST_ICE_HOST_ICE_INTERNAL_H
#define TOVA_NET_HOST_ICE_HOST_ICE_INTERNAL_H

#include "ice_internal.h"
#include "knet_host_ice.h"

#ifdef __cplusplus
extern "C" {
#endif

#define KNET_HOST_ICE_PROBE_MS 1000
#define KNET_HOST_ICE_REPORT_MS 45000
#define KNET_HOST_ICE_STALL_MS 25000
#define KNET_HOST_ICE_RETRY_MS 20000
#define KNET_HOST_ICE_HOLD_MS 30000

/* The ICE library the hub's agents are made on; null: libnice. */
void knet_host_ice_set_backend(KNetHostIce* hub, const KNetIceLib* lib);
struct KNetIceRtt;
struct KNetIceXfer;
int knet_ice_rtt_open_with(const KNetIceLib* lib, struct KNetIceRtt** out, const KNetIceConfig* config,
                           KNetIceEmitFn emit, void* context);
int knet_ice_xfer_open_with(const KNetIceLib* lib, struct KNetIceXfer** out, const KNetIceConfig* config,
                            KNetIceEmitFn emit, void* context);

int hi_build_agent(KNetHostIce* hub, KNetHostIcePeer* peer, int offerer);
void hi_clear_entry(KNetHostIcePeer* peer);
/* The active entry of a player id; null for none or an empty id. */
KNetHostIcePeer* hi_find_active(const KNetHostIce* hub, const char* player_id);
void hi_apply_signal(KNetHostIce* hub, KNetHostIcePeer* peer, const KNetIceSignal* signal);
void hi_service_entry(KNetHostIce* hub, KNetHostIcePeer* peer, uint64_t now);

#ifdef __cplusplus
}
#endif

#endif
