#include "gba/audio_shadow/hook/m4a_shadow_hook.h"

#include "gba/bus/gba_bus.h"
#include "runtime/arm/dispatch.h"
#include "runtime/bridge/bus_bridge.h"
#include "runtime/bridge/device_tick.h"

extern "C" void m4a_shadow_tick_callback(std::uint32_t pc, std::uint32_t thumb) {
    gba::GbaBus* bus = oxbow::active_bus();
    if (bus == nullptr) return;
    // The engine's frame is placed by the sample events before it, which
    // the cycles not yet ticked may still hold.
    if (bus->audio.shadow_enabled()) oxbow::runtime_flush_pending_cycles();
    bus->audio.shadow_driver_tick(pc, thumb != 0);
}

namespace oxbow {

std::uint32_t install_m4a_shadow_hook(const gba::GbaAudio& audio) {
    const auto n = static_cast<std::uint32_t>(audio.shadow_hook_pcs(g_runtime_observed_pcs, 4));
    g_runtime_observed_pc_count = n;
    g_runtime_dispatch_observer = n != 0 ? &m4a_shadow_tick_callback : nullptr;
    return n;
}

}  // namespace oxbow
