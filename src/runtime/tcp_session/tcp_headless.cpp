#include "runtime/tcp_session/tcp_headless.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "diagnostics/debug_server/tcp_debug_server.h"
#include "gba/bus/gba_bus.h"
#include "gba/ppu/gba_ppu.h"
#include "host/touch/touch_commands.h"
#include "platform/knet_os.h"
#include "platform/private_file.h"
#include "runtime/files/rovezo_atomic_file.h"
#include "runtime/arm/cpu_helpers.h"
#include "runtime/arm/exceptions.h"
#include "runtime/bridge/bus_bridge.h"
#include "runtime/bridge/device_tick.h"
#include "runtime/diagnostics/runtime_trace.h"
#include "runtime/tcp_session/tcp_guest_control.h"

namespace oxbow {

std::string make_session_token() {
    unsigned char bytes[16];
    if (knet_os_random_bytes(bytes, sizeof bytes) != 0) throw std::runtime_error("no random source for the debug token");
    static constexpr char kHex[] = "0123456789abcdef";
    std::string token;
    for (const unsigned char b : bytes) {
        token.push_back(kHex[b >> 4]);
        token.push_back(kHex[b & 15]);
    }
    return token;
}

bool publish_session_token(const std::string& folder, std::string* token) {
    *token = make_session_token();
    const std::string file = folder + "/" + kTokenFileName;
    if (!rovezo_atomic_file_store_private(file.c_str(), token->data(), token->size())) {
        std::fprintf(stderr, "[oxbow:runtime] cannot write the debug token file %s: %s\n", file.c_str(),
                     std::strerror(errno));
        return false;
    }
    std::printf("tcp_debug_token=%s file=%s\n", token->c_str(), file.c_str());
    std::fflush(stdout);
    return true;
}

bool mod_cheats_reply(const std::string& line, std::string& reply) {
    if (line.find("\"mod_cheats\"") == std::string::npos) return false;
    reply = "{\"ok\":true,\"active\":false,\"frames_applied\":0,\"cheats\":[]}";
    return true;
}

bool session_pre_dispatch(const std::string& line, std::string& reply) {
    return touch_tcp_command(line, reply) || mod_cheats_reply(line, reply);
}

bool debug_token_required() {
    const char* v = std::getenv("OXBOW_TCP_TOKEN");
    return !(v && std::strcmp(v, "0") == 0);
}

bool run_tcp_headless(const TcpHeadlessSession& s) {
    gba::GbaPpu& ppu = *s.ppu;
    TcpGuestControl::Machine machine;
    machine.slice = s.slice;
    machine.stopped = s.stopped;
    machine.arm_thread = s.arm_thread;
    machine.frame = [&ppu] { return ppu.frame_counter; };
    machine.vblank_starts = [] { return g_runtime_vblank_starts; };
    TcpGuestControl control(machine, [&ppu] {
        return TcpGuestControl::Snapshot{g_cpu.R[15], g_cpu.cpsr, ppu.frame_counter, g_runtime_vblank_starts};
    });

    static const std::uint64_t kZero = 0;
    debug::TcpDebugServer::Context ctx;
    ctx.cpu = &g_cpu;
    ctx.bus = s.bus;
    ctx.ppu = s.ppu;
    ctx.step = [&control] { return control.step(); };
    ctx.step_inst = [&s] {
        s.slice();
        return true;
    };
    const auto parked_call = [&control](const auto& call) {
        return [&control, call](const std::string& path, std::string& error) {
            if (!control.park()) {
                error = debug::kNotParked;
                return false;
            }
            return call(path, &error);
        };
    };
    ctx.savestate_save = parked_call(s.save_state);
    ctx.savestate_load = parked_call(s.load_state);
    ctx.fp_save = [](const std::string& path) { return runtime_fp_save_file(path.c_str()); };
    ctx.irq_entries = &g_runtime_irq_entries;
    ctx.swi_entries = &kZero;
    ctx.halt_steps = s.halt_steps;
    ctx.vblank_irqs_raised = &kZero;
    ctx.steps = &control.slices;
    ctx.cycles_elapsed = &g_runtime_cycles;
    ctx.last_step_cycles = s.last_step_cycles;
    ctx.sync_frames = &control.sync_frames;
    ctx.misses_query = s.misses;
    ctx.runtime_trace = [](RuntimeTraceRecord* out, std::uint32_t n) { return runtime_trace_copy_recent(out, n); };
    ctx.resume = [&control] { control.resume(); };
    ctx.pause = [&control] { control.pause(); };
    ctx.run_status = [&control] { return control.run_status(); };
    ctx.pre_dispatch = session_pre_dispatch;
    ctx.parked = [&control] { return control.parked(); };
    ctx.file_root = s.folder;
    if (s.require_token && !publish_session_token(s.folder, &ctx.token)) return false;
    if (!s.require_token) std::printf("tcp_debug_token=off\n");
    std::fflush(stdout);

    control.start();
    debug::TcpDebugServer server;
    const bool ok = server.run(s.port, ctx);
    control.quit();
    if (s.require_token) std::remove((s.folder + "/" + kTokenFileName).c_str());
    return ok;
}

}  // namespace oxbow
