/* Signals that arrive before their peer's agent exists: 8 players, 24
 * signals each, kept in arrival order until replayed, dropped or expired. */
#ifndef TOVA_NET_HOST_ICE_KNET_SIG_HOLD_H
#define TOVA_NET_HOST_ICE_KNET_SIG_HOLD_H

#include <stdint.h>

#include "knet_ice.h"

#ifdef __cplusplus
extern "C" {
#endif

#define KNET_SIG_HOLD_PLAYERS 8
#define KNET_SIG_HOLD_PER_PLAYER 24
#define KNET_SIG_HOLD_ID 64

typedef struct KNetHeldSignal {
    KNetIceSignal signal;
    int32_t seat; /* -1 when the sender has none */
} KNetHeldSignal;

typedef struct KNetSigHoldSlot {
    char player_id[KNET_SIG_HOLD_ID];
    KNetHeldSignal* entries; /* KNET_SIG_HOLD_PER_PLAYER, allocated on first use */
    int32_t count;
    uint64_t first_held_ms;
} KNetSigHoldSlot;

typedef struct KNetSigHold {
    KNetSigHoldSlot slots[KNET_SIG_HOLD_PLAYERS];
    uint32_t overflow;
} KNetSigHold;

int knet_sig_hold_push(KNetSigHold* hold, const char* player_id, int seat, const KNetIceSignal* signal,
                       uint64_t now_ms);
int knet_sig_hold_count(const KNetSigHold* hold, const char* player_id);
const KNetHeldSignal* knet_sig_hold_get(const KNetSigHold* hold, const char* player_id, int index);
void knet_sig_hold_drop(KNetSigHold* hold, const char* player_id);
void knet_sig_hold_clear(KNetSigHold* hold);
void knet_sig_hold_expire(KNetSigHold* hold, uint64_t now_ms, uint64_t max_age_ms);

#ifdef __cplusplus
}
#endif

#endif
