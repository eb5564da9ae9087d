#include "runtime/selfheal_bridge/bridge_dumps.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "gba/bus/gba_bus.h"
#include "runtime/arm/runtime_trace.h"
#include "runtime/bridge/bus_bridge.h"
#include "platform/private_file.h"

namespace oxbow {

namespace {

bool write_whole(const std::string& path, const void* data, std::size_t size) {
    return private_file_write(path.c_str(), data, size) == 0;
}

std::string env_text(const char* name) {
    const char* v = std::getenv(name);
    return std::string(v ? v : "");
}

bool s_ewram_taken = false;
bool s_iwram_taken = false;

}  // namespace

void bridge_dump_work_ram_at_miss(std::uint32_t pc) {
    const gba::GbaBus* bus = active_bus();
    if (!bus) return;
    const bool ewram = pc >= 0x02000000u && pc <= 0x0203FFFFu;
    const bool iwram = pc >= 0x03000000u && pc <= 0x03007FFFu;
    if (ewram && !s_ewram_taken) {
        // Read once: misses in work RAM can be frequent, and the path stays put.
        static const std::string path = env_text("OXBOW_MISS_EWRAM_DUMP");
        if (path.empty() || !write_whole(path, bus->ewram.data(), bus->ewram.size())) return;
        s_ewram_taken = true;
        std::fprintf(stderr, "runtime_arm: captured live EWRAM at RAM dispatch miss pc=0x%08X path=\"%s\"\n", pc,
                     path.c_str());
    } else if (iwram && !s_iwram_taken) {
        static const std::string path = env_text("OXBOW_MISS_IWRAM_DUMP");
        if (path.empty() || !write_whole(path, bus->iwram.data(), bus->iwram.size())) return;
        s_iwram_taken = true;
        std::fprintf(stderr, "runtime_arm: captured live IWRAM at RAM dispatch miss pc=0x%08X path=\"%s\"\n", pc,
                     path.c_str());
    }
}

void bridge_dump_ring_at_entry() {
    // Read once: bridge entries are frequent, and the path stays put.
    static const std::string path = env_text("OXBOW_BRIDGE_ENTRY_FP");
    if (path.empty()) return;
    const std::uint32_t n = runtime_fp_save_file(path.c_str());
    std::fprintf(stderr, "runtime_arm: bridge entry — instruction ring dumped to %s (%u records)\n", path.c_str(), n);
}

void bridge_dump_ring_before_abort() {
    // Once per process: a guest that stays away keeps running past the cap.
    static bool dumped = false;
    const char* path = std::getenv("OXBOW_BRIDGE_ABORT_FP");
    if (dumped || !path || !path[0]) return;
    dumped = true;
    const std::uint32_t n = runtime_fp_save_file(path);
    std::fprintf(stderr, "runtime_arm: bridge runaway — instruction ring dumped to %s (%u records)\n", path, n);
}

}  // namespace oxbow
