// The command table in matching order: the first command whose quoted name
// the line holds is run.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "diagnostics/debug_server/request_text.h"
#include "diagnostics/debug_server/ring_readers.h"
#include "diagnostics/debug_server/session_path.h"
#include "diagnostics/debug_server/tcp_debug_server.h"
#include "gba/audio_shadow/mp2k_detect.h"
#include "gba/bus/gba_bus.h"
#include "gba/ppu/gba_ppu.h"
#include "runtime/bridge/bus_bridge.h"
#include "runtime/diagnostics/runtime_trace.h"

namespace oxbow::debug {

namespace {

using Context = TcpDebugServer::Context;

struct Request {
    const Context& ctx;
    std::string_view line;
    std::string& reply;
    bool& quit;
};

std::uint64_t read_counter(const std::uint64_t* p) { return p ? *p : 0; }

std::uint64_t frame_number(const Context& c) {
    if (c.sync_frames) return *c.sync_frames;
    return c.ppu ? c.ppu->frame_counter : 0;
}

std::uint32_t program_counter(const Context& c) { return c.cpu ? c.cpu->R[15] : 0; }

bool has(std::string_view line, std::string_view quoted_name) { return line.find(quoted_name) != std::string_view::npos; }

// State commands need the guest parked when it runs on its own thread.
bool refuse_unless_parked(const Request& r) {
    if (r.ctx.parked && !r.ctx.parked()) {
        emit_error(r.reply, kNotParked);
        return true;
    }
    return false;
}

bool refuse_without_bus(const Request& r, const char* message = "bus unavailable") {
    if (!r.ctx.bus) {
        emit_error(r.reply, message);
        return true;
    }
    return false;
}

void reply_ping(const Request& r) { r.reply = "{\"ok\":true,\"who\":\"oxbow_native\"}"; }

void run_frames(const Request& r) {
    if (!r.ctx.step) return emit_error(r.reply, "step callback not wired");
    std::uint64_t n = 0;
    if (!extract_uint(r.line, "\"n\"", n)) return emit_error(r.reply, "missing n");
    if (n > 1000000) return emit_error(r.reply, "n too large");
    std::uint64_t keys = 0;
    if (extract_uint(r.line, "\"keyinput\"", keys)) {
        if (refuse_without_bus(r)) return;
        if (refuse_unless_parked(r)) return;
        r.ctx.bus->io.set_keyinput(static_cast<std::uint16_t>(keys & 0x3FF));
    }
    std::uint64_t done = 0;
    while (done < n && r.ctx.step()) ++done;
    append_format(r.reply, "{\"ok\":%s,\"frames\":%llu,\"frame\":%llu}", done == n ? "true" : "false",
                  static_cast<unsigned long long>(done), static_cast<unsigned long long>(frame_number(r.ctx)));
}

void frame_query(const Request& r) {
    if (refuse_unless_parked(r)) return;
    append_format(r.reply, "{\"ok\":true,\"%s\":%llu}", "frame",
                  static_cast<unsigned long long>(frame_number(r.ctx)));
}

void append_registers(std::string& reply, const ArmCpuState& cpu, int count) {
    for (int i = 0; i < count; ++i) append_format(reply, ",\"r%d\":%u", i, cpu.R[i]);
    append_format(reply, ",\"cpsr\":%u", cpu.cpsr);
}

void step_inst(const Request& r) {
    if (!r.ctx.step_inst) return emit_error(r.reply, "step_inst callback not wired");
    if (refuse_unless_parked(r)) return;
    const bool ok = r.ctx.step_inst();
    append_format(r.reply, "{\"ok\":%s,\"pc\":%u,\"frame\":%llu,\"cycles\":%u,\"cycles_elapsed\":%llu",
                  ok ? "true" : "false", program_counter(r.ctx),
                  static_cast<unsigned long long>(frame_number(r.ctx)),
                  r.ctx.last_step_cycles ? *r.ctx.last_step_cycles : 0u,
                  static_cast<unsigned long long>(read_counter(r.ctx.cycles_elapsed)));
    if (r.ctx.cpu) append_registers(r.reply, *r.ctx.cpu, 15);
    r.reply.push_back('}');
}

void step(const Request& r) {
    if (!r.ctx.step) return emit_error(r.reply, "step callback not wired");
    const bool ok = r.ctx.step();
    append_format(r.reply, "{\"ok\":%s,\"frame\":%llu}", ok ? "true" : "false",
                  static_cast<unsigned long long>(frame_number(r.ctx)));
}

void resume(const Request& r) {
    if (r.ctx.resume) r.ctx.resume();
    r.reply = "{\"ok\":true,\"run\":\"running\"}";
}

void pause(const Request& r) {
    if (r.ctx.pause) r.ctx.pause();
    r.reply = r.ctx.run_status ? r.ctx.run_status() : "{\"ok\":true,\"run\":\"paused\"}";
}

void run_status(const Request& r) {
    r.reply = r.ctx.run_status ? r.ctx.run_status() : "{\"ok\":false,\"error\":\"no run_status\"}";
}

void read_region(const Request& r, const std::uint8_t* memory, std::uint64_t size, std::uint32_t base) {
    std::uint64_t addr = 0, len = 0;
    if (!extract_uint(r.line, "\"addr\"", addr) || !extract_uint(r.line, "\"len\"", len))
        return emit_error(r.reply, "missing addr/len");
    const std::uint64_t offset = addr >= base ? addr - base : addr;
    if (offset > size || len > size - offset) return emit_error(r.reply, "out of range");
    append_format(r.reply, "{\"ok\":true,\"base\":%u,\"len\":%llu,\"data\":",
                  static_cast<std::uint32_t>(base + offset), static_cast<unsigned long long>(len));
    json_emit_hex(r.reply, memory + offset, static_cast<std::size_t>(len));
    r.reply.push_back('}');
}

template <std::size_t N>
void read_ram(const Request& r, std::array<std::uint8_t, N> gba::GbaBus::*member, std::uint32_t base) {
    if (refuse_without_bus(r) || refuse_unless_parked(r)) return;
    read_region(r, (r.ctx.bus->*member).data(), N, base);
}

void read_rom(const Request& r) {
    if (!r.ctx.bus || !r.ctx.bus->rom || r.ctx.bus->rom_size == 0) return emit_error(r.reply, "ROM unavailable");
    read_region(r, r.ctx.bus->rom, r.ctx.bus->rom_size, 0x08000000u);
}

void read_io(const Request& r) {
    if (refuse_without_bus(r) || refuse_unless_parked(r)) return;
    std::uint64_t addr = 0, len = 0;
    if (!extract_uint(r.line, "\"addr\"", addr) || !extract_uint(r.line, "\"len\"", len))
        return emit_error(r.reply, "missing addr/len");
    const std::uint64_t offset = addr >= 0x04000000u ? addr - 0x04000000u : addr;
    if (offset > 1024 || len > 1024 - offset) return emit_error(r.reply, "out of range");
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(len));
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = r.ctx.bus->io.read8(static_cast<std::uint32_t>(offset + i));
    append_format(r.reply, "{\"ok\":true,\"base\":%u,\"len\":%llu,\"data\":",
                  static_cast<std::uint32_t>(0x04000000u + offset), static_cast<unsigned long long>(len));
    json_emit_hex(r.reply, bytes.data(), bytes.size());
    r.reply.push_back('}');
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

void write_mem(const Request& r) {
    if (refuse_without_bus(r)) return;
    std::uint64_t addr = 0;
    std::string hex;
    if (!extract_uint(r.line, "\"addr\"", addr) || !extract_string(r.line, "\"hex\"", hex) || hex.empty() ||
        hex.size() % 2 != 0)
        return emit_error(r.reply, "missing addr/hex");
    if (refuse_unless_parked(r)) return;
    gba::GbaBus& bus = *r.ctx.bus;
    struct Region {
        std::uint64_t base;
        std::uint8_t* data;
        std::uint64_t size;
    };
    const Region regions[] = {{0x02000000u, bus.ewram.data(), bus.ewram.size()},
                              {0x03000000u, bus.iwram.data(), bus.iwram.size()},
                              {0x05000000u, bus.palette.data(), bus.palette.size()},
                              {0x06000000u, bus.vram.data(), bus.vram.size()},
                              {0x07000000u, bus.oam.data(), bus.oam.size()}};
    const std::uint64_t n = hex.size() / 2;
    const Region* target = nullptr;
    for (const Region& g : regions)
        // Without wrap-around: addr + n may not fit in 64 bits.
        if (addr >= g.base && addr - g.base <= g.size && n <= g.size - (addr - g.base)) {
            target = &g;
            break;
        }
    if (!target) return emit_error(r.reply, "address range is not RAM/palette/VRAM/OAM");
    std::uint8_t* out = target->data + (addr - target->base);
    for (std::uint64_t i = 0; i < n; ++i) {
        // Each pair reads like strtoul: digits up to the first non-digit.
        const int hi = hex_digit(hex[2 * i]);
        const int lo = hex_digit(hex[2 * i + 1]);
        int v = 0;
        if (hi >= 0) v = lo >= 0 ? hi * 16 + lo : hi;
        out[i] = static_cast<std::uint8_t>(v);
    }
    append_format(r.reply, "{\"ok\":true,\"addr\":%llu,\"len\":%zu}", static_cast<unsigned long long>(addr),
                  static_cast<std::size_t>(n));
}

void set_keyinput(const Request& r) {
    if (refuse_without_bus(r)) return;
    std::uint64_t value = 0;
    if (!extract_uint(r.line, "\"value\"", value)) return emit_error(r.reply, "missing value");
    if (refuse_unless_parked(r)) return;
    r.ctx.bus->io.set_keyinput(static_cast<std::uint16_t>(value & 0x3FF));
    r.reply = "{\"ok\":true}";
}

void set_break_pc(const Request& r) {
    std::uint64_t value = 0;
    if (!extract_uint(r.line, "\"value\"", value)) return emit_error(r.reply, "missing value");
    if (refuse_unless_parked(r)) return;
    g_runtime_break_pc = static_cast<std::uint32_t>(value);
    r.reply = "{\"ok\":true}";
}

void symbol(const Request& r) {
    std::uint64_t addr = 0;
    if (!extract_uint(r.line, "\"addr\"", addr)) return emit_error(r.reply, "missing addr");
    // No symbol table is registered in this build.
    append_format(r.reply, "{\"ok\":true,\"addr\":%llu,\"name\":null,\"offset\":0,\"data_name\":null,\"data_offset\":0}",
                  static_cast<unsigned long long>(addr));
}

void ppu_state(const Request& r) {
    if (!r.ctx.bus || !r.ctx.ppu) return emit_error(r.reply, "ppu unavailable");
    if (refuse_unless_parked(r)) return;
    gba::GbaIo& io = r.ctx.bus->io;
    r.reply = "{\"ok\":true";
    const auto field = [&](const char* name, std::uint64_t v) {
        append_format(r.reply, ",\"%s\":%llu", name, static_cast<unsigned long long>(v));
    };
    const auto h = [&](std::uint32_t off) -> std::uint64_t { return io.read16(off); };
    const auto w = [&](std::uint32_t off) -> std::uint64_t { return h(off) + 65536u * h(off + 2); };
    field("frame", r.ctx.ppu->frame_counter);
    field("dispcnt", h(0x00));
    field("dispstat", h(0x04));
    field("vcount", h(0x06));
    char name[16];
    for (unsigned i = 0; i < 4; ++i) {
        std::snprintf(name, sizeof name, "bg%ucnt", i);
        field(name, h(0x08 + 2 * i));
        std::snprintf(name, sizeof name, "bg%uhofs", i);
        field(name, h(0x10 + 4 * i));
        std::snprintf(name, sizeof name, "bg%uvofs", i);
        field(name, h(0x12 + 4 * i));
    }
    for (unsigned bg = 2; bg <= 3; ++bg) {
        const std::uint32_t at = bg == 2 ? 0x20 : 0x30;
        static constexpr const char* kAffine[] = {"pa", "pb", "pc", "pd"};
        for (unsigned k = 0; k < 4; ++k) {
            std::snprintf(name, sizeof name, "bg%u%s", bg, kAffine[k]);
            field(name, h(at + 2 * k));
        }
        std::snprintf(name, sizeof name, "bg%ux", bg);
        field(name, w(at + 8));
        std::snprintf(name, sizeof name, "bg%uy", bg);
        field(name, w(at + 12));
    }
    static constexpr std::pair<const char*, std::uint32_t> kRest[] = {
        {"win0h", 0x40},  {"win1h", 0x42},  {"win0v", 0x44},    {"win1v", 0x46}, {"winin", 0x48},
        {"winout", 0x4A}, {"mosaic", 0x4C}, {"bldcnt", 0x50}, {"bldalpha", 0x52}, {"bldy", 0x54}};
    for (const auto& [n, off] : kRest) field(n, h(off));
    r.reply.push_back('}');
}

void screenshot(const Request& r) {
    if (!r.ctx.bus || !r.ctx.ppu) return emit_error(r.reply, "ppu unavailable");
    if (refuse_unless_parked(r)) return;
    const bool presentation = has(r.line, "\"presentation_screenshot\"");
    const gba::GbaPpu& ppu = *r.ctx.ppu;
    const std::uint32_t w = ppu.view_width(), h = ppu.view_height();
    const std::uint8_t* pixels = ppu.rasterization_enabled() ? ppu.latched_framebuffer() : nullptr;
    std::vector<std::uint8_t> blank;
    if (!pixels) {
        blank.assign(static_cast<std::size_t>(w) * h * 3, 0);
        pixels = blank.data();
    }
    append_format(r.reply, "{\"ok\":true,\"w\":%u,\"h\":%u", w, h);
    if (presentation) r.reply += ",\"scale\":1,\"affine_lines\":0,\"samples\":0";
    r.reply += ",\"data\":";
    json_emit_hex(r.reply, pixels, static_cast<std::size_t>(w) * h * 3);
    r.reply.push_back('}');
}

constexpr std::uint64_t kFnvStart = 0x14650FB0739D0383ull;
constexpr std::uint64_t kFnvPrime = 0x100000001B3ull;

std::uint64_t fnv(std::uint64_t h, const std::uint8_t* p, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) h = (h ^ p[i]) * kFnvPrime;
    return h;
}

void state_hash(const Request& r) {
    if (refuse_without_bus(r) || refuse_unless_parked(r)) return;
    const gba::GbaBus& bus = *r.ctx.bus;
    const std::uint64_t parts[5] = {fnv(kFnvStart, bus.iwram.data(), bus.iwram.size()),
                                    fnv(kFnvStart, bus.ewram.data(), bus.ewram.size()),
                                    fnv(kFnvStart, bus.vram.data(), bus.vram.size()),
                                    fnv(kFnvStart, bus.palette.data(), bus.palette.size()),
                                    fnv(kFnvStart, bus.oam.data(), bus.oam.size())};
    const std::uint64_t cycles = g_runtime_cycles;
    std::uint8_t bytes[48];
    for (int k = 0; k < 6; ++k) {
        const std::uint64_t v = k < 5 ? parts[k] : cycles;
        for (int b = 0; b < 8; ++b) bytes[k * 8 + b] = static_cast<std::uint8_t>(v >> (8 * b));
    }
    const std::uint64_t all = fnv(kFnvStart, bytes, sizeof bytes);
    append_format(r.reply,
                  "{\"ok\":true,\"cycles\":%llu,\"iwram\":\"%016llx\",\"ewram\":\"%016llx\",\"vram\":\"%016llx\","
                  "\"pal\":\"%016llx\",\"oam\":\"%016llx\",\"hash\":\"%016llx\"}",
                  static_cast<unsigned long long>(cycles), static_cast<unsigned long long>(parts[0]),
                  static_cast<unsigned long long>(parts[1]), static_cast<unsigned long long>(parts[2]),
                  static_cast<unsigned long long>(parts[3]), static_cast<unsigned long long>(parts[4]),
                  static_cast<unsigned long long>(all));
}

void registers(const Request& r) {
    if (!r.ctx.cpu) return emit_error(r.reply, "cpu unavailable");
    if (refuse_unless_parked(r)) return;
    r.reply = "{\"ok\":true";
    append_registers(r.reply, *r.ctx.cpu, 16);
    r.reply.push_back('}');
}

void counters(const Request& r) {
    if (refuse_unless_parked(r)) return;
    const Context& c = r.ctx;
    append_format(r.reply,
                  "{\"ok\":true,\"steps\":%llu,\"irq_entries\":%llu,\"swi_entries\":%llu,\"halt_steps\":%llu,"
                  "\"vblank_irqs_raised\":%llu,\"cycles_elapsed\":%llu,\"last_step_cycles\":%u,\"sync_frames\":%llu}",
                  static_cast<unsigned long long>(read_counter(c.steps)),
                  static_cast<unsigned long long>(read_counter(c.irq_entries)),
                  static_cast<unsigned long long>(read_counter(c.swi_entries)),
                  static_cast<unsigned long long>(read_counter(c.halt_steps)),
                  static_cast<unsigned long long>(read_counter(c.vblank_irqs_raised)),
                  static_cast<unsigned long long>(read_counter(c.cycles_elapsed)),
                  c.last_step_cycles ? *c.last_step_cycles : 0u, static_cast<unsigned long long>(read_counter(c.sync_frames)));
}

void misses(const Request& r) {
    if (!r.ctx.misses_query) return emit_error(r.reply, "misses_query callback not wired");
    // The miss tables belong to the guest thread.
    if (refuse_unless_parked(r)) return;
    r.reply = r.ctx.misses_query();
}

// The path of a file request, inside the session folder; false: replied.
bool request_path(const Request& r, std::string& path) {
    std::string given;
    if (!extract_string(r.line, "\"path\"", given) || given.empty()) {
        emit_error(r.reply, "missing path");
        return false;
    }
    std::string why;
    if (!confine_session_path(r.ctx.file_root, given, &path, &why)) {
        emit_error(r.reply, why);
        return false;
    }
    return true;
}

void savestate_save(const Request& r) {
    if (!r.ctx.savestate_save) return emit_error(r.reply, "savestate_save callback not wired");
    std::string path;
    if (!request_path(r, path)) return;
    std::string error;
    if (!r.ctx.savestate_save(path, error)) return emit_error(r.reply, error.empty() ? "savestate_save failed" : error);
    r.reply = "{\"ok\":true,\"saved\":\"";
    json_escape_append(r.reply, path);
    r.reply += "\"}";
}

void savestate_load(const Request& r) {
    if (!r.ctx.savestate_load) return emit_error(r.reply, "savestate_load callback not wired");
    std::string path;
    if (!request_path(r, path)) return;
    std::string error;
    if (!r.ctx.savestate_load(path, error)) return emit_error(r.reply, error.empty() ? "savestate_load failed" : error);
    append_format(r.reply, "{\"ok\":true,\"pc\":%u,\"frame\":%llu}", program_counter(r.ctx),
                  static_cast<unsigned long long>(frame_number(r.ctx)));
}

void fp_save(const Request& r) {
    if (!r.ctx.fp_save) return emit_error(r.reply, "fp_save callback not wired (insn fingerprinting unavailable)");
    if (refuse_unless_parked(r)) return;
    std::string path;
    if (!request_path(r, path)) return;
    append_format(r.reply, "{\"ok\":true,\"count\":%u}", r.ctx.fp_save(path));
}

void quit(const Request& r) {
    if (r.ctx.quit) r.ctx.quit();
    r.reply = "{\"ok\":true,\"bye\":true}";
    r.quit = true;
}

// Readers of the sound unit and the runtime's rings that this build does
// not serve yet.
// The cartridge's banked ROM window.
void matrix_state(const Request& r) {
    const gba::GbaMatrixMemory& m = r.ctx.bus->matrix;
    append_format(r.reply,
                  "{\"ok\":true,\"active\":%s,\"command\":%u,\"physical\":%u,\"virtual\":%u,\"size\":%u,\"commands\":%u,"
                  "\"mappings\":[",
                  m.enabled ? "true" : "false", m.cmd, m.src, m.dst, m.size, m.map_count);
    for (int i = 0; i < gba::GbaMatrixMemory::kPageCount; ++i) append_format(r.reply, "%s%u", i ? "," : "", m.pages[i]);
    r.reply += "]}";
}

void m4a_dump(const Request& r) { gba::mp2k_dump_live(*r.ctx.bus, r.reply); }

// The cartridge image does not change while the guest runs.
void m4a_detect(const Request& r) {
    if (refuse_without_bus(r)) return;
    const gba::GbaBus& bus = *r.ctx.bus;
    const std::vector<gba::Mp2kSig> sigs = gba::mp2k_detect(bus.rom, bus.rom ? bus.rom_size : 0);
    r.reply = "{\"ok\":true,\"sigs\":[";
    for (std::size_t i = 0; i < sigs.size(); ++i)
        append_format(r.reply, "%s{\"sound_main_off\":%llu,\"sound_main_ram\":%u}", i ? "," : "",
                      static_cast<unsigned long long>(sigs[i].sound_main_off), sigs[i].sound_main_ram);
    r.reply += "]}";
}

// The rings are written by the guest thread: read only while it is parked.
template <void (*Read)(const Request&)>
void ring_reader(const Request& r) {
    if (refuse_unless_parked(r)) return;
    Read(r);
}

template <void (*Read)(const Request&)>
void bus_reader(const Request& r) {
    if (refuse_without_bus(r) || refuse_unless_parked(r)) return;
    Read(r);
}

struct Command {
    std::string_view names[2];
    void (*run)(const Request&);
};

// Rows after "step_inst", in matching order.
const Command kCommands[] = {
    {{"\"step\"", "\"step_to_vblank\""}, step},
    {{"\"continue\"", "\"resume\""}, resume},
    {{"\"pause\""}, pause},
    {{"\"run_status\""}, run_status},
    {{"\"read_oam\""}, [](const Request& r) { read_ram(r, &gba::GbaBus::oam, 0x07000000u); }},
    {{"\"read_pal\""}, [](const Request& r) { read_ram(r, &gba::GbaBus::palette, 0x05000000u); }},
    {{"\"read_vram\""}, [](const Request& r) { read_ram(r, &gba::GbaBus::vram, 0x06000000u); }},
    {{"\"read_iwram\""}, [](const Request& r) { read_ram(r, &gba::GbaBus::iwram, 0x03000000u); }},
    {{"\"read_rom\""}, read_rom},
    {{"\"write_mem\""}, write_mem},
    {{"\"read_ewram\""}, [](const Request& r) { read_ram(r, &gba::GbaBus::ewram, 0x02000000u); }},
    {{"\"read_io\""}, read_io},
    {{"\"matrix_state\""}, bus_reader<matrix_state>},
    {{"\"m4a_dump\""}, bus_reader<m4a_dump>},
    {{"\"m4a_detect\""}, m4a_detect},
    {{"\"set_keyinput\""}, set_keyinput},
    {{"\"set_break_pc\""}, set_break_pc},
    {{"\"symbol\""}, symbol},
    {{"\"ppu_state\""}, ppu_state},
    {{"\"presentation_screenshot\"", "\"screenshot\""}, screenshot},
    {{"\"audio_samples\""}, bus_reader<[](const Request& r) { cmd_audio_samples(r.ctx, r.line, r.reply); }>},
    {{"\"audio_cap\""}, bus_reader<[](const Request& r) { cmd_audio_cap(r.ctx, r.line, r.reply); }>},
    {{"\"audio_state\""}, bus_reader<[](const Request& r) { cmd_audio_state(r.ctx, r.reply); }>},
    {{"\"audio_trace\""}, bus_reader<[](const Request& r) { cmd_audio_trace(r.ctx, r.line, r.reply); }>},
    {{"\"runtime_trace\""}, ring_reader<[](const Request& r) { cmd_runtime_trace(r.ctx, r.line, r.reply); }>},
    {{"\"cyc_anchor\""}, ring_reader<[](const Request& r) { cmd_cyc_anchor(r.line, r.reply); }>},
    {{"\"irq_cap\""}, ring_reader<[](const Request& r) { cmd_irq_cap(r.line, r.reply); }>},
    {{"\"mmio_cap\""}, ring_reader<[](const Request& r) { cmd_mmio_cap(r.line, r.reply); }>},
    {{"\"state_hash\""}, state_hash},
    {{"\"registers\""}, registers},
    {{"\"counters\""}, counters},
    {{"\"misses\""}, misses},
    {{"\"savestate_save\""}, savestate_save},
    {{"\"fp_save\""}, fp_save},
    {{"\"savestate_load\""}, savestate_load},
    {{"\"quit\""}, quit},
};

}  // namespace

void dispatch(const Context& context, std::string_view line, std::string& reply, bool& quit_flag) {
    reply.clear();
    if (context.pre_dispatch && context.pre_dispatch(std::string(line), reply)) return;
    const Request r{context, line, reply, quit_flag};
    if (line == "ping" || has(line, "\"ping\"")) return reply_ping(r);
    if (has(line, "\"run_frames\"")) return run_frames(r);
    if (has(line, "\"frame\"") && !has(line, "\"emu_")) return frame_query(r);
    if (has(line, "\"step_inst\"")) return step_inst(r);
    for (const Command& c : kCommands)
        for (const std::string_view name : c.names)
            if (!name.empty() && has(line, name)) return c.run(r);
    emit_error(reply, "unknown command");
}

}  // namespace oxbow::debug
