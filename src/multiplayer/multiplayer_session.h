#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "gba/link/link_hub.h"
#include "gba/wireless/wireless_domain.h"
#include "state/simulation/simulation_archive.h"
#include "multiplayer/gba_instance.h"
#include "multiplayer/session_config.h"

namespace oxbow {

// Byte offsets of the parts of one session archive.
struct GbaSessionStateLayout {
    std::uint64_t first_console_begin = 0;
    std::uint64_t first_console_end = 0;
    std::uint64_t consoles_end = 0;
};

struct GbaSessionHashParts {
    std::uint32_t first_console = 0;
    std::uint32_t other_consoles = 0;
    std::uint32_t shared = 0;
    bool operator==(const GbaSessionHashParts&) const = default;
};

// Two to four consoles on one clock, joined by a link cable or wireless adapters. Every console's
// devices stand at the session clock whenever guest code runs.
class GbaMultiplayerSession {
public:
    static constexpr std::uint64_t kFrameCycles = 280896;

    explicit GbaMultiplayerSession(GbaSessionConfig config);
    ~GbaMultiplayerSession();
    GbaMultiplayerSession(const GbaMultiplayerSession&) = delete;
    GbaMultiplayerSession& operator=(const GbaMultiplayerSession&) = delete;

    void run_until(std::uint64_t target);
    // One 10-bit word per seat, a set bit is a pressed button.
    void run_frame(std::span<const std::uint16_t> buttons);

    GbaInstance& machine(std::uint32_t id);
    const GbaInstance& machine(std::uint32_t id) const;
    GbaInstance& input_machine(std::uint64_t seat);
    void discard_audio_output();
    gba::GbaLinkHub& cable();
    std::vector<std::uint8_t> link_state() const;

    void bind(GbaInstance& instance);
    void capture(GbaInstance& instance);

    // The "GBSS" archive.
    std::vector<std::uint8_t> save_state() const { return save_state(nullptr); }
    std::vector<std::uint8_t> save_state(GbaSessionStateLayout* layout) const;
    bool load_state(std::span<const std::uint8_t> bytes, std::string* error);
    static std::uint32_t state_digest(std::span<const std::uint8_t> bytes);
    std::uint32_t state_hash() const;
    static GbaSessionHashParts state_hash_parts(std::span<const std::uint8_t> bytes,
                                                const GbaSessionStateLayout& layout);
    GbaSessionHashParts state_hash_parts() const;

    const GbaSessionConfig& config() const noexcept { return config_; }
    std::uint64_t clock() const noexcept { return clock_; }
    std::size_t size() const noexcept { return instances_.size(); }
    GbaInstance& instance(std::size_t index) { return *instances_.at(index); }

    // Strict form: one guest instruction per console and pass, the reference
    // for the stretches the fast form lets a console run. Strict steps may
    // end by returning from dispatch instead of a thrown yield: the same
    // order at a tenth of the cost, for long comparisons. Each session's own.
    void set_scheduling(bool strict, bool return_yield) noexcept;
    bool strict() const noexcept { return strict_; }
    bool return_yield() const noexcept { return strict_return_; }
    // What sessions built from now on start with (one of them may change
    // its own afterwards); the return-yield form is off unless asked for.
    static void set_strict_scheduling(bool strict);
    static bool strict_scheduling();
    static void set_strict_return_yield(bool on);
    static bool strict_return_yield();

private:
    struct Profile;
    void run_passes(std::uint64_t target, Profile* profile);
    void dispatch_phase(std::uint64_t target, Profile* profile);
    std::uint64_t next_event(std::uint64_t target) const;
    std::uint64_t stretch_deadline(const GbaInstance& instance, std::uint64_t target) const;
    std::uint64_t foreign_serial_interrupt(const GbaInstance& instance) const;
    std::uint32_t stable_io(const GbaInstance& instance) const;
    void device_phase(std::uint32_t d, Profile* profile);
    bool wiring_intact(const GbaInstance& instance) const;
    // The link medium's record into this session's medium, then its clocks against the session's.
    void load_link_state(std::span<const std::uint8_t> record, std::string* error);
    static bool owns_session_bus(void* session, std::uint64_t bus);
    void write_console(gba::SimulationSaver& ar, const GbaInstance& instance) const;
    void write_manifest(gba::SimulationSaver& ar) const;
    void check_manifest(gba::SimulationLoader& ar) const;
    // The clock, every console and the link record after the manifest.
    void read_archive(gba::SimulationLoader& ar, std::string* error);
    void read_console(gba::SimulationLoader& ar, GbaInstance& instance);
    // The session a load validates into before it touches this one: built
    // once, its consoles given this one's cartridge set-up when it changed.
    GbaMultiplayerSession& load_scratch();

    // What a console's cartridge set-up was made from.
    struct CartridgeSetUp {
        const gba::GbaBios* bios = nullptr;
        bool native_bios = false;
        const std::uint8_t* rom = nullptr;
        std::uint64_t rom_size = 0;
        bool solar = false;
        bool shadow = false;
        bool operator==(const CartridgeSetUp&) const = default;
    };

    GbaSessionConfig config_;
    std::vector<std::unique_ptr<GbaInstance>> instances_;
    std::unique_ptr<gba::GbaLinkHub> link_hub_;
    std::unique_ptr<gba::GbaWirelessDomain> wireless_domain_;
    std::uint64_t clock_ = 0;
    std::uint32_t stalls_ = 0;
    bool strict_ = false;
    bool strict_return_ = false;
    std::unique_ptr<GbaMultiplayerSession> scratch_;
    std::vector<CartridgeSetUp> scratch_set_up_;
};

}  // namespace oxbow
