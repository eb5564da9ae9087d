#include "runtime/bios/bios_hle.h"

#include <cstdio>

#include "gba/bus/gba_bus.h"
#include "runtime/arm/cpu_helpers.h"
#include "runtime/arm/dispatch.h"
#include "runtime/arm/exceptions.h"
#include "runtime/bios/bios_services.h"
#include "runtime/bridge/bus_bridge.h"
#include "runtime/bridge/device_tick.h"

namespace gba {

namespace {

int g_mode = 0;
std::uint64_t g_reported = 0;

int dispatch_hook(std::uint32_t swi) { return bios_detail::dispatch(swi) ? 1 : 0; }
int dispatch_native_hook(std::uint32_t swi) { return bios_detail::dispatch_native(swi) ? 1 : 0; }
int dispatch_firmware_hook(std::uint32_t pc, std::uint32_t thumb) {
    return bios_detail::dispatch_firmware(pc, thumb) ? 1 : 0;
}

}  // namespace

namespace bios_detail {

bool dispatch(std::uint32_t swi) {
    std::int32_t cycles = -1;
    switch (swi) {
        case 0x06: cycles = do_div(static_cast<std::int32_t>(g_cpu.R[0]), static_cast<std::int32_t>(g_cpu.R[1])); break;
        case 0x07: cycles = do_div(static_cast<std::int32_t>(g_cpu.R[1]), static_cast<std::int32_t>(g_cpu.R[0])); break;
        case 0x08: cycles = do_sqrt(); break;
        case 0x09: cycles = do_arctan(); break;
        case 0x0A: cycles = do_arctan2(); break;
        case 0x0B: cycles = do_cpu_set(); break;
        case 0x0C: cycles = do_cpu_fast_set(); break;
        case 0x0D:
            g_cpu.R[0] = 0xBAAE187F;
            g_cpu.R[1] = 1;
            g_cpu.R[3] = 0x4000;
            cycles = 45;
            break;
        case 0x0E: cycles = do_bg_affine_set(); break;
        case 0x0F: cycles = do_obj_affine_set(); break;
        case 0x10: cycles = do_bit_unpack(); break;
        case 0x11: cycles = do_un_lz77(1); break;
        case 0x12: cycles = do_un_lz77(2); break;
        case 0x13: cycles = do_huff(); break;
        case 0x14: cycles = do_un_rl(1); break;
        case 0x15: cycles = do_un_rl(2); break;
        case 0x16: cycles = do_un_filter8(1); break;
        case 0x17: cycles = do_un_filter8(2); break;
        case 0x18: cycles = do_un_filter16(); break;
        case 0x19: cycles = do_sound_bias(); break;
        case 0x1F: cycles = do_midi_key2freq(); break;
        default: break;
    }
    if (cycles < 0) return false;
    runtime_tick(static_cast<std::uint32_t>(cycles));
    return true;
}

// What a sound driver call charges when it has nothing to do.
constexpr std::uint32_t kSoundDriverIdleCycles = 10;

bool dispatch_native(std::uint32_t swi) {
    bool handled;
    // Halt, IntrWait and VBlankIntrWait are served by the firmware model at
    // the SWI vector, so their miss here is expected.
    constexpr std::uint64_t kServedAtVector = (1u << 0x02) | (1u << 0x04) | (1u << 0x05);
    if (swi == 0x00) {
        runtime_tick(static_cast<std::uint32_t>(do_soft_reset()));
        handled = true;
    } else if (swi == 0x01) {
        runtime_tick(static_cast<std::uint32_t>(do_register_ram_reset()));
        handled = true;
    } else if ((swi >= 0x1A && swi <= 0x1E) || swi == 0x2A) {
        // The sound driver lives in the firmware image: without one it has
        // nothing to run, and its calls return as they do before the driver
        // is set up.
        if (!(g_reported & (std::uint64_t{1} << swi))) {
            g_reported |= std::uint64_t{1} << swi;
            std::fprintf(stderr,
                         "[oxbow:bios] sound driver call SWI 0x%02X needs the firmware image; without one it "
                         "does nothing\n",
                         swi);
        }
        runtime_tick(kSoundDriverIdleCycles);
        handled = true;
    } else {
        handled = dispatch(swi);
        if (!handled && swi <= 63 && !(kServedAtVector & (std::uint64_t{1} << swi)) &&
            !(g_reported & (std::uint64_t{1} << swi))) {
            g_reported |= std::uint64_t{1} << swi;
            std::fprintf(stderr, "[oxbow:bios] native BIOS service missing: SWI 0x%02X\n", swi);
        }
    }
    if (handled) {
        if (GbaBus* bus = oxbow::active_bus()) bus->bios_latch = bus->prefetch_word(0x188, false);
    }
    return handled;
}

}  // namespace bios_detail

void bios_hle_set_mode(int mode) {
    g_mode = mode;
    if (mode == 1)
        g_bios_hle_hook = dispatch_hook;
    else if (mode == 2)
        g_bios_hle_hook = dispatch_native_hook;
    else if (mode == 0)
        g_bios_hle_hook = nullptr;
}

int bios_hle_mode() { return g_mode; }

const char* bios_hle_mode_name(int mode) {
    switch (mode) {
        case 0: return "LLE (rovezoiled BIOS)";
        case 1: return "HLE (with LLE fallback)";
        case 2: return "HLE (no firmware image)";
        default: return "unknown";
    }
}

bool bios_native_math_enabled() { return false; }

void bios_hle_set_interrupts_enabled(bool enabled) {
    g_bios_hle_dispatch_hook = enabled ? dispatch_firmware_hook : nullptr;
}

void bios_hle_boot_skip(std::uint32_t entry) {
    for (int i = 0; i <= 12; ++i) g_cpu.R[i] = 0;
    g_cpu.R[13] = 0x03007F00;
    g_cpu.R[14] = 0;
    g_cpu.R[15] = entry;
    g_cpu.cpsr = 0x1F;
    g_cpu.r13_bank[0] = 0x03007F00;
    g_cpu.r13_bank[2] = 0x03007FA0;
    g_cpu.r13_bank[3] = 0x03007FE0;
    g_cpu.r14_bank[2] = 0;
    g_cpu.r14_bank[3] = 0;
    bus_write_u32(0x03007FFC, 0);
    bus_write_u16(0x04000134, 0x8000);
    bus_write_u8(0x04000300, 1);
    // The boot hands over in forced blank (a white screen until the game draws).
    bus_write_u16(0x04000000, 0x0080);
    // The firmware's boot leaves the BG2 and BG3 matrices at identity; bitmap
    // modes draw through BG2's matrix, so without this they show one pixel.
    for (std::uint32_t a : {0x04000020u, 0x04000026u, 0x04000030u, 0x04000036u}) bus_write_u16(a, 0x0100);
    if (GbaBus* bus = oxbow::active_bus(); bus && bus->native_bios)
        bus->bios_latch = bus->prefetch_word(0xDC, false);
}

NativeBootHooks bios_hle_native_boot(ArmCpuState& cpu, GbaBus& bus, std::uint32_t entry) {
    g_mode = kBiosHleNative;
    g_bios_hle_hook = dispatch_native_hook;
    g_bios_hle_dispatch_hook = dispatch_firmware_hook;
    cpu = ArmCpuState{};
    cpu.R[13] = 0x03007F00;
    cpu.R[15] = entry;
    cpu.cpsr = 0x1F;
    cpu.r13_bank[0] = 0x03007F00;
    cpu.r13_bank[2] = 0x03007FA0;
    cpu.r13_bank[3] = 0x03007FE0;
    bus.native_bios = true;
    bus.write32(0x03007FFC, 0);
    bus.write16(0x04000134, 0x8000);
    bus.write8(0x04000300, 1);
    bus.write16(0x04000000, 0x0080);
    for (std::uint32_t a : {0x04000020u, 0x04000026u, 0x04000030u, 0x04000036u}) bus.write16(a, 0x0100);
    bus.bios_latch = bus.prefetch_word(0xDC, false);
    return {g_bios_hle_hook, g_bios_hle_dispatch_hook};
}

}  // namespace gba
