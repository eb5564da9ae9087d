#include "runtime/tools/headless_console.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include "gba/cart/gba_rom_header.h"
#include "runtime/arm/call_return_stack.h"
#include "runtime/arm/cpu_helpers.h"
#include "runtime/arm/dispatch.h"
#include "runtime/arm/exceptions.h"
#include "runtime/bios/bios_hle.h"
#include "runtime/bridge/bus_bridge.h"
#include "runtime/bridge/device_tick.h"
#include "runtime/bridge/idle_loop.h"
#include "runtime/bridge/yield.h"

namespace oxbow::tools {

HeadlessConsole::HeadlessConsole() : console_(std::make_unique<GbaInstance>(GbaMachineDescriptor{})) {}

HeadlessConsole::~HeadlessConsole() {
    if (oxbow::active_bus() == &bus()) {
        runtime_shutdown();
        oxbow::set_active_bus(nullptr);
        oxbow::set_active_ppu(nullptr);
    }
}

bool HeadlessConsole::boot_file(const std::string& path, std::string* error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        if (error) *error = "cannot open " + path;
        return false;
    }
    boot_bytes(std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
    return true;
}

void HeadlessConsole::boot_bytes(std::vector<std::uint8_t> rom) {
    // A second boot is a power cycle: registers, pending interrupts and
    // memory of the last cartridge must not reach the next one.
    if (booted_) {
        if (oxbow::active_bus() == &bus()) runtime_shutdown();
        console_ = std::make_unique<GbaInstance>(GbaMachineDescriptor{});
    }
    booted_ = true;
    rom_ = std::move(rom);
    gba::GbaBus& bus = console_->bus;
    bus.rom = rom_.data();
    bus.rom_size = rom_.size();
    bus.matrix.configure(rom_.data(), rom_.size());
    bus.native_bios = true;
    std::uint32_t tag = 0;
    switch (gba::detect_save_type(rom_.data(), rom_.size(), &tag, nullptr)) {
        case gba::SaveType::Sram: bus.save.configure_sram(32 * 1024); break;
        case gba::SaveType::Flash64K: bus.save.configure_flash(64 * 1024); break;
        case gba::SaveType::Flash128K: bus.save.configure_flash(128 * 1024); break;
        case gba::SaveType::Eeprom: bus.save.configure_eeprom(8 * 1024); break;
        default: break;
    }

    std::memset(&g_cpu, 0, sizeof g_cpu);
    runtime_reset_machine_counters();
    oxbow::set_active_bus(&bus);
    oxbow::set_active_ppu(&console_->ppu);
    runtime_init(&bus);
    runtime_select_native_program(nullptr);
    gba::bios_hle_set_mode(gba::kBiosHleNative);
    gba::bios_hle_set_interrupts_enabled(true);
    gba::bios_hle_boot_skip(0x08000000);
    runtime_resync_horizon();
}

bool HeadlessConsole::run_frames(std::uint64_t frames) {
    const std::uint64_t target = g_runtime_vblank_starts + frames;
    const std::uint64_t cycle_limit = g_runtime_cycles + (frames + 2) * 280896ull * 4;
    runtime_mark_present_stack_base();
    while (g_runtime_vblank_starts < target && !runtime_session_stopped()) {
        if (g_runtime_cycles > cycle_limit) {
            runtime_stop_session("tova-headless: no VBlank for %llu cycles at pc=0x%08X",
                                 static_cast<unsigned long long>(cycle_limit), g_cpu.R[15]);
            break;
        }
        if (console_->bus.io.halted) {
            oxbow::runtime_run_halted(280896);
            continue;
        }
        runtime_dispatch(g_cpu.R[15]);
    }
    return !runtime_session_stopped();
}

RgbImage HeadlessConsole::picture() const {
    RgbImage img;
    img.width = gba::kScreenWidth;
    img.height = gba::kScreenHeight;
    const std::uint8_t* fb = console_->ppu.latched_framebuffer();
    img.pixels.assign(fb, fb + gba::kScreenBytes);
    return img;
}

std::uint32_t HeadlessConsole::read32(std::uint32_t address) { return console_->bus.read32(address); }

std::string HeadlessConsole::state_text() const {
    char line[256];
    std::string out;
    for (int i = 0; i < 16; ++i) {
        std::snprintf(line, sizeof line, "r%-2d=0x%08X%s", i, g_cpu.R[i], (i % 4 == 3) ? "\n" : "  ");
        out += line;
    }
    std::snprintf(line, sizeof line,
                  "cpsr=0x%08X cycles=%llu frames=%llu irqs=%llu halted=%u call_depth=%u\n", g_cpu.cpsr,
                  static_cast<unsigned long long>(g_runtime_cycles),
                  static_cast<unsigned long long>(g_runtime_vblank_starts),
                  static_cast<unsigned long long>(g_runtime_irq_entries), console_->bus.io.halted,
                  runtime_call_stack_depth());
    out += line;
    if (runtime_session_stopped()) {
        out += "stopped: ";
        out += runtime_session_stop_message();
        out += "\n";
    }
    return out;
}

}  // namespace oxbow::tools
