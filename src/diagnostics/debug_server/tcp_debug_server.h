// The loopback debug server: one request line in, one JSON reply line out,
// one client at a time. The run loop fills a Context through which the
// commands reach the machine.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "runtime/cpu/arm_cpu_state.h"
#include "runtime/diagnostics/runtime_trace.h"

namespace gba {
class GbaBus;
class GbaPpu;
}  // namespace gba

namespace oxbow::debug {

// The text every state command answers while the guest thread runs.
inline constexpr const char* kNotParked = "core not parked (running/wedged) \xE2\x80\x94 pause first";

class TcpDebugServer {
public:
    struct Context {
        const ArmCpuState* cpu = nullptr;
        gba::GbaBus* bus = nullptr;
        gba::GbaPpu* ppu = nullptr;
        std::function<bool()> step;
        std::function<bool()> step_inst;
        std::function<bool(const std::string& path, std::string& error)> savestate_save;
        std::function<bool(const std::string& path, std::string& error)> savestate_load;
        std::function<std::uint32_t(const std::string& path)> fp_save;
        const std::uint64_t* irq_entries = nullptr;
        const std::uint64_t* swi_entries = nullptr;
        const std::uint64_t* halt_steps = nullptr;
        const std::uint64_t* vblank_irqs_raised = nullptr;
        const std::uint64_t* steps = nullptr;
        const std::uint64_t* cycles_elapsed = nullptr;
        const std::uint32_t* last_step_cycles = nullptr;
        const std::uint64_t* sync_frames = nullptr;
        std::function<std::string()> misses_query;
        // Copies up to n of the most recent runtime trace records, oldest first.
        std::function<std::uint32_t(RuntimeTraceRecord* out, std::uint32_t n)> runtime_trace;
        std::function<std::string(const std::string& line)> forward;
        std::function<void()> quit;
        std::function<void()> resume;
        std::function<void()> pause;
        std::function<std::string()> run_status;
        std::function<bool(const std::string& line, std::string& reply)> pre_dispatch;
        // When set and false, commands that read or change machine state
        // are refused: the guest is running on its own thread.
        std::function<bool()> parked;
        // Folder that request paths are confined to; empty: paths refused.
        std::string file_root;
        // When not empty every request must carry "token":"<this>".
        std::string token;
    };

    TcpDebugServer() = default;
    TcpDebugServer(const TcpDebugServer&) = delete;
    TcpDebugServer& operator=(const TcpDebugServer&) = delete;

    // Serves 127.0.0.1:port until "quit" or stop(); false when it could not start.
    bool run(int port, const Context& context);
    // Any thread, any time, more than once.
    void stop();
    // Answers one line on the calling thread (no token check: the line
    // already passed the server that forwarded it).
    static std::string execute(const Context& context, std::string_view line);

    static constexpr std::size_t kMaxPending = 0x40000;
    static constexpr std::size_t kChunk = 4096;
    // A connection must bring its first whole line within this time: one
    // client is served at a time, so a silent one would lock the owner out.
    static constexpr int kFirstLineMs = 3000;
    // Before run; tests use a short one.
    void set_first_line_ms(int ms) { first_line_ms_ = ms; }

private:
    void serve(int client, const Context& context, bool& quit);
    void close_listeners();

    std::atomic<bool> stop_{false};
    std::atomic<int> listener_{-1};
    std::atomic<int> listener6_{-1};
    std::atomic<int> client_{-1};
    int first_line_ms_ = kFirstLineMs;
};

// One request: the reply (cleared first) and the quit flag (set by "quit").
void dispatch(const TcpDebugServer::Context& context, std::string_view line, std::string& reply, bool& quit);

// A first line that looks like a web request (a browser page talking to
// the port): never served.
bool looks_like_http(std::string_view line);
// Whether the line carries the token; constant time in the token's length.
bool token_matches(std::string_view line, std::string_view token);

}  // namespace oxbow::debug
