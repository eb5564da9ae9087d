// The "GBSS" session archive: save, all-or-nothing load, and the digests.
#include <bit>
#include <cstring>
#include <stdexcept>

#include "multiplayer/multiplayer_session.h"
#include "state/simulation/execution_state.h"
#include "state/simulation/simulation_state_codec.h"

namespace oxbow {
namespace {

constexpr std::uint32_t kVersion = 2;
constexpr std::uint32_t kDeviceRecordBound = 4u << 20;
constexpr std::uint32_t kLinkStateBound = 1u << 20;
// How far a console's CPU can stand past the session clock: one instruction
// (an interrupt entry and a sixteen-register LDM on the slowest memory) and
// the stall of the longest transfers all four DMA channels make at once,
// every 32-bit unit read and written on 16-bit memory at the slowest waits.
constexpr std::uint64_t kLongestInstruction = 1024;
constexpr std::uint64_t kLongestDmaStall = (3 * 0x4000 + 0x10000) * 2 * 18 + 4 * 2;
constexpr std::uint64_t kLongestLead = kLongestInstruction + kLongestDmaStall;

[[noreturn]] void identity() { throw std::invalid_argument("simulation state identity mismatch"); }

// Reads one value and compares it with what the live session holds.
template <class T> void expect(gba::SimulationLoader& ar, T live) {
    T stored{};
    ar.value(stored);
    if (stored != live) identity();
}

void put_count(gba::SimulationSaver& ar, std::size_t n) {
    const auto v = static_cast<std::uint32_t>(n);
    ar.value(v);
}

std::uint32_t fnv1a(std::span<const std::uint8_t> bytes, std::uint32_t h = 0x811C9DC5u) {
    for (std::uint8_t b : bytes) {
        h ^= b;
        h *= 0x01000193u;
    }
    return h;
}

std::uint64_t rotl(std::uint64_t x, int r) { return (x << r) | (x >> (64 - r)); }

// One load, not eight: the digest runs over the whole archive every tick.
std::uint64_t le64(const std::uint8_t* p) {
    std::uint64_t v = 0;
    std::memcpy(&v, p, sizeof v);
    if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
    return v;
}

}  // namespace

void GbaMultiplayerSession::write_manifest(gba::SimulationSaver& ar) const {
    ar.region(std::span<const std::uint8_t, 4>(reinterpret_cast<const std::uint8_t*>("GBSS"), 4));
    ar.value(kVersion);
    put_count(ar, config_.machines.size());
    for (const GbaMachineDescriptor& m : config_.machines) {
        ar.value(m.id);
        ar.text_identity(m.program_identity);
        ar.text_identity(m.cartridge_identity);
        ar.value(m.boot_source);
    }
    put_count(ar, config_.seats.size());
    for (std::uint32_t s : config_.seats) ar.value(s);
    put_count(ar, config_.links.size());
    for (const GbaLinkGroup& g : config_.links) {
        ar.value(g.medium);
        put_count(ar, g.machine_ids.size());
        for (std::uint32_t id : g.machine_ids) ar.value(id);
    }
}

void GbaMultiplayerSession::write_console(gba::SimulationSaver& ar, const GbaInstance& m) const {
    execution_state(ar, m.context);
    ar.value(m.timing.runtime_cycles);
    ar.value(m.timing.vblank_starts);
    const std::size_t at = ar.output.size();
    put_count(ar, 0);
    try {
        gba::append_device_state(ar, m.bus, m.ppu);
        if (ar.output.size() - at - 4 > kDeviceRecordBound) {
            throw std::invalid_argument("state section exceeds bound");
        }
    } catch (...) {
        ar.output.resize(at);
        throw;
    }
    const auto d = static_cast<std::uint32_t>(ar.output.size() - at - 4);
    for (int i = 0; i < 4; ++i) ar.output[at + i] = static_cast<std::uint8_t>(d >> (8 * i));
}

std::vector<std::uint8_t> GbaMultiplayerSession::save_state(GbaSessionStateLayout* layout) const {
    if (runtime_has_resumable_context()) throw std::logic_error("snapshot inside native dispatch");
    gba::SimulationSaver ar;
    write_manifest(ar);
    ar.value(clock_);
    GbaSessionStateLayout at;
    at.first_console_begin = ar.output.size();
    for (std::size_t i = 0; i < instances_.size(); ++i) {
        write_console(ar, *instances_[i]);
        if (i == 0) at.first_console_end = ar.output.size();
    }
    at.consoles_end = ar.output.size();
    const std::vector<std::uint8_t> link = link_state();
    ar.vector(link, kLinkStateBound);
    if (layout != nullptr) *layout = at;
    return std::move(ar.output);
}

void GbaMultiplayerSession::check_manifest(gba::SimulationLoader& ar) const {
    if (ar.input.size() < 4) throw std::invalid_argument("truncated simulation state");
    if (std::memcmp(ar.input.data(), "GBSS", 4) != 0) identity();
    ar.cursor = 4;
    expect<std::uint32_t>(ar, kVersion);
    expect<std::uint32_t>(ar, static_cast<std::uint32_t>(config_.machines.size()));
    for (const GbaMachineDescriptor& m : config_.machines) {
        expect<std::uint32_t>(ar, m.id);
        ar.text_identity(m.program_identity);
        ar.text_identity(m.cartridge_identity);
        expect<std::uint8_t>(ar, m.boot_source);
    }
    expect<std::uint32_t>(ar, static_cast<std::uint32_t>(config_.seats.size()));
    for (std::uint32_t s : config_.seats) expect<std::uint32_t>(ar, s);
    expect<std::uint32_t>(ar, static_cast<std::uint32_t>(config_.links.size()));
    for (const GbaLinkGroup& g : config_.links) {
        expect<std::uint8_t>(ar, g.medium);
        expect<std::uint32_t>(ar, static_cast<std::uint32_t>(g.machine_ids.size()));
        for (std::uint32_t id : g.machine_ids) expect<std::uint32_t>(ar, id);
    }
}

void GbaMultiplayerSession::read_console(gba::SimulationLoader& ar, GbaInstance& m) {
    m.context.clear_machine_state();
    execution_state(ar, m.context);
    m.timing = RuntimeTimingContext{};
    ar.value(m.timing.runtime_cycles);
    ar.value(m.timing.vblank_starts);
    const std::span<const std::uint8_t> record = ar.view(kDeviceRecordBound);
    const bool rasterized = m.ppu.rasterization_enabled();
    if (!gba::load_device_state(m.bus, m.ppu, record, ar.check_only)) {
        throw std::invalid_argument("invalid GBA device state");
    }
    m.ppu.set_rasterization_enabled(rasterized);
    // A halted console may be behind; none runs more than an instruction and
    // its transfers past the clock.
    const std::uint64_t cycles = m.timing.runtime_cycles;
    if (!m.bus.io.halted && cycles < clock_) throw std::invalid_argument("CPU is behind session timeline");
    if (cycles > clock_ && cycles - clock_ > kLongestLead)
        throw std::invalid_argument("CPU is ahead of session timeline");
}

void GbaMultiplayerSession::read_archive(gba::SimulationLoader& ar, std::string* error) {
    ar.value(clock_);
    for (auto& m : instances_) read_console(ar, *m);
    const std::span<const std::uint8_t> link = ar.view(kLinkStateBound);
    if (ar.remaining() != 0) throw std::invalid_argument("invalid session link state");
    load_link_state(link, error);
    stalls_ = 0;
}

GbaMultiplayerSession& GbaMultiplayerSession::load_scratch() {
    if (!scratch_) {
        scratch_ = std::make_unique<GbaMultiplayerSession>(config_);
        scratch_set_up_.assign(instances_.size(), CartridgeSetUp{});
    }
    for (std::size_t i = 0; i < instances_.size(); ++i) {
        const gba::GbaBus& live = instances_[i]->bus;
        const CartridgeSetUp now{live.bios, live.native_bios, live.rom, live.rom_size, live.solar.enabled,
                                 live.audio.shadow_enabled()};
        if (now == scratch_set_up_[i]) continue;
        GbaInstance& next = *scratch_->instances_[i];
        next.bus.bios = now.bios;
        next.bus.native_bios = now.native_bios;
        if (now.rom != nullptr) {
            next.configure_cartridge(now.rom, now.rom_size, now.solar);
            next.configure_sound_shadow(now.shadow);
        }
        scratch_set_up_[i] = now;
    }
    return *scratch_;
}

bool GbaMultiplayerSession::load_state(std::span<const std::uint8_t> bytes, std::string* error) {
    if (runtime_has_resumable_context()) {
        if (error != nullptr) *error = "snapshot load inside native dispatch";
        return false;
    }
    gba::SimulationLoader ar(bytes);
    try {
        check_manifest(ar);
        // Every check runs on the scratch; the memories are only measured.
        const std::uint64_t consoles = ar.cursor;
        ar.check_only = true;
        load_scratch().read_archive(ar, error);
        ar.cursor = consoles;
        ar.check_only = false;
    } catch (const std::exception& e) {
        if (error != nullptr) *error = e.what();
        return false;
    }
    // The same bytes on the same cartridge set-up pass again, so this
    // replaces the live state without a failure half-way.
    read_archive(ar, error);
    for (auto& m : instances_) {
        if (m->ppu.observer != nullptr) m->ppu.observer->restored();
    }
    return true;
}

std::uint32_t GbaMultiplayerSession::state_digest(std::span<const std::uint8_t> bytes) {
    std::uint64_t a = 0xC2B2AE3D27D4EB4Full, b = 0x165667B19E3779F9ull, c = 0xD6E8FEB86659FD93ull,
                  d = 0x9E3779B97F4A7C15ull;
    const std::size_t n = bytes.size();
    const std::uint8_t* p = bytes.data();
    std::size_t i = 0;
    for (; i + 32 <= n; i += 32) {
        a = rotl((a ^ le64(p + i)) * 0x9E3779B97F4A7C15ull, 29);
        b = rotl((b ^ le64(p + i + 8)) * 0xC2B2AE3D27D4EB4Full, 29);
        c = rotl((c ^ le64(p + i + 16)) * 0x165667B19E3779F9ull, 29);
        d = rotl((d ^ le64(p + i + 24)) * 0xD6E8FEB86659FD93ull, 29);
    }
    for (; i < n; ++i) a = rotl((a ^ p[i]) * 0xC2B2AE3D27D4EB4Full, 11);
    std::uint64_t h = a ^ rotl(b, 17) ^ rotl(c, 31) ^ rotl(d, 47) ^ (static_cast<std::uint64_t>(n) * 0x9E3779B97F4A7C15ull);
    h ^= h >> 33;
    h *= 0xC2B2AE3D27D4EB4Full;
    h ^= h >> 29;
    h *= 0x165667B19E3779F9ull;
    return static_cast<std::uint32_t>(h >> 32) ^ static_cast<std::uint32_t>(h);
}

std::uint32_t GbaMultiplayerSession::state_hash() const { return state_digest(save_state()); }

GbaSessionHashParts GbaMultiplayerSession::state_hash_parts(std::span<const std::uint8_t> bytes,
                                                            const GbaSessionStateLayout& l) {
    if (l.first_console_begin == 0 || l.first_console_begin >= l.first_console_end ||
        l.first_console_end > l.consoles_end || l.consoles_end > bytes.size()) {
        throw std::invalid_argument("invalid session digest ranges");
    }
    GbaSessionHashParts parts;
    parts.first_console = fnv1a(bytes.subspan(l.first_console_begin, l.first_console_end - l.first_console_begin));
    parts.other_consoles = fnv1a(bytes.subspan(l.first_console_end, l.consoles_end - l.first_console_end));
    parts.shared = fnv1a(bytes.subspan(l.consoles_end), fnv1a(bytes.first(l.first_console_begin)));
    return parts;
}

GbaSessionHashParts GbaMultiplayerSession::state_hash_parts() const {
    gba::SimulationSaver first, others, shared;
    write_console(first, *instances_.front());
    for (std::size_t i = 1; i < instances_.size(); ++i) write_console(others, *instances_[i]);
    write_manifest(shared);
    shared.value(clock_);
    const std::vector<std::uint8_t> link = link_state();
    shared.vector(link, kLinkStateBound);
    GbaSessionHashParts parts;
    parts.first_console = fnv1a(first.output);
    parts.other_consoles = fnv1a(others.output);
    parts.shared = fnv1a(shared.output);
    return parts;
}

}  // namespace oxbow
