/* The millisecond clock of the ICE services: the agents' arrival stamps and
 * every timer built over them read it, so a test drives them all at once. */
#include <stdatomic.h>

#include "knet_ice.h"
#include "platform/knet_os.h"

typedef struct IceClock {
    KNetIceClockFn fn;
    void* context;
} IceClock;

static _Atomic(IceClock*) g_clock;
static IceClock g_slots[2];
static atomic_int g_slot;

void knet_ice_set_clock(KNetIceClockFn fn, void* context) {
    if (!fn) {
        atomic_store(&g_clock, NULL);
        return;
    }
    /* two slots so a reader on the library's thread never sees half a pair */
    int s = atomic_fetch_add(&g_slot, 1) & 1;
    g_slots[s].fn = fn;
    g_slots[s].context = context;
    atomic_store(&g_clock, &g_slots[s]);
}

uint64_t knet_ice_now_ms(void) {
    IceClock* c = atomic_load(&g_clock);
    return c ? c->fn(c->context) : knet_os_monotonic_ms();
}
