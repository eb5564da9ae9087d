// Construction, the scheduler and switching consoles in and out.
#include "multiplayer/multiplayer_session.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <stdexcept>

#include "runtime/arm/dispatch.h"
#include "runtime/bridge/bus_bridge.h"
#include "runtime/bridge/device_tick.h"

namespace oxbow {
namespace {

#ifdef TOVA_SESSION_STRICT
bool g_strict = true;
#else
bool g_strict = false;
#endif
bool g_strict_return = false;

// The shortest transfer another console can start on this one's port.
constexpr std::uint64_t kShortestLinkEvent = 64;

using Clock = std::chrono::steady_clock;

double ms(Clock::duration d) {
    return static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(d).count()) / 1e6;
}

bool profiling_requested() {
    static const bool on = std::getenv("GBA_SESSION_PROFILE") != nullptr;
    return on;
}

std::uint64_t g_profile_calls = 0;

// Cycles until the console's nearest device event.
std::uint32_t device_horizon(const GbaInstance& m) {
    return std::min({m.ppu.cycles_until_next_event(), m.bus.audio.cycles_until_next_shared_event(),
                     m.bus.io.cycles_until_next_timer_event(), m.bus.io.cycles_until_next_sio_event()});
}

// Restores the caller's runtime on every way out of run_until.
class OuterRuntime {
public:
    OuterRuntime() : bus_(active_bus()), ppu_(active_ppu()) {}
    void capture() {
        runtime_capture_arm_context(context_);
        if (context_.irq_nest_depth != 0) {
            throw std::logic_error("session execution from a legacy IRQ handler");
        }
        runtime_capture_timing_context(timing_);
        armed_ = true;
    }
    ~OuterRuntime() {
        if (!armed_) return;
        runtime_set_resumable_context(nullptr);
        g_session_interpreter_single_step = false;
        runtime_session_execution(false);
        runtime_restore_arm_context(context_);
        runtime_restore_timing_context(timing_);
        set_active_bus(bus_);
        set_active_ppu(ppu_);
    }

private:
    gba::GbaBus* bus_;
    gba::GbaPpu* ppu_;
    RuntimeArmContext context_;
    RuntimeTimingContext timing_{};
    bool armed_ = false;
};

}  // namespace

struct GbaMultiplayerSession::Profile {
    Clock::duration cpu{}, schedule{}, devices{}, binding{};
    std::uint64_t dispatches = 0, passes = 0;
    template <class F> void time(Clock::duration& into, F&& f) {
        const auto t0 = Clock::now();
        f();
        into += Clock::now() - t0;
    }
};

void GbaMultiplayerSession::set_scheduling(bool strict, bool return_yield) noexcept {
    strict_ = strict;
    strict_return_ = return_yield;
}
void GbaMultiplayerSession::set_strict_scheduling(bool strict) { g_strict = strict; }
bool GbaMultiplayerSession::strict_scheduling() { return g_strict; }
void GbaMultiplayerSession::set_strict_return_yield(bool on) { g_strict_return = on; }
bool GbaMultiplayerSession::strict_return_yield() { return g_strict_return; }

GbaMultiplayerSession::GbaMultiplayerSession(GbaSessionConfig config)
    : config_(std::move(config)), strict_(g_strict), strict_return_(g_strict_return) {
    std::string message;
    if (!validate_multiplayer_mvp(config_, &message)) throw std::invalid_argument(message);
    for (const GbaMachineDescriptor& d : config_.machines) instances_.push_back(std::make_unique<GbaInstance>(d));
    const GbaLinkGroup& group = config_.links.front();
    if (group.medium == 1) {
        wireless_domain_ = std::make_unique<gba::GbaWirelessDomain>(group.machine_ids.size());
    } else {
        link_hub_ = std::make_unique<gba::GbaLinkHub>(group.machine_ids.size());
    }
    try {
        for (std::size_t i = 0; i < group.machine_ids.size(); ++i) {
            GbaInstance& console = machine(group.machine_ids[i]);
            console.endpoint = wireless_domain_ ? wireless_domain_->endpoint(i) : link_hub_->endpoint(i);
            console.bus.io.set_serial_device(console.endpoint);
        }
    } catch (...) {
        wireless_domain_.reset();
        link_hub_.reset();
        throw;
    }
}

GbaMultiplayerSession::~GbaMultiplayerSession() {
    scratch_.reset();
    // Endpoints unplug from consoles that must still exist.
    wireless_domain_.reset();
    link_hub_.reset();
}

GbaInstance& GbaMultiplayerSession::machine(std::uint32_t id) {
    return const_cast<GbaInstance&>(static_cast<const GbaMultiplayerSession&>(*this).machine(id));
}

const GbaInstance& GbaMultiplayerSession::machine(std::uint32_t id) const {
    for (const auto& m : instances_) {
        if (m->id == id) return *m;
    }
    throw std::out_of_range("unknown GBA machine ID");
}

GbaInstance& GbaMultiplayerSession::input_machine(std::uint64_t seat) { return machine(config_.seats.at(seat)); }

void GbaMultiplayerSession::discard_audio_output() {
    for (auto& m : instances_) m->bus.audio.discard_pending_output();
}

gba::GbaLinkHub& GbaMultiplayerSession::cable() {
    if (!link_hub_) throw std::logic_error("wireless session has no cable");
    return *link_hub_;
}

std::vector<std::uint8_t> GbaMultiplayerSession::link_state() const {
    return wireless_domain_ ? wireless_domain_->save_state() : link_hub_->save_state();
}

void GbaMultiplayerSession::load_link_state(std::span<const std::uint8_t> record, std::string* error) {
    const bool loaded =
        wireless_domain_ ? wireless_domain_->load_state(record, error) : link_hub_->load_state(record, error);
    if (!loaded) throw std::invalid_argument("invalid session link state");
    const std::uint64_t ports = wireless_domain_ ? wireless_domain_->size() : link_hub_->port_count();
    for (std::uint64_t p = 0; p < ports; ++p) {
        const std::uint64_t cycle = wireless_domain_ ? wireless_domain_->cycle(p) : link_hub_->cycle(p);
        if (cycle != clock_) throw std::invalid_argument("link and session clocks differ");
    }
}

void GbaMultiplayerSession::bind(GbaInstance& m) {
    runtime_restore_arm_context(m.context);
    runtime_restore_timing_context(m.timing);
    runtime_set_resumable_context(&m.context);
    set_active_bus(&m.bus);
    set_active_ppu(&m.ppu);
}

void GbaMultiplayerSession::capture(GbaInstance& m) {
    runtime_capture_arm_context(m.context);
    runtime_capture_timing_context(m.timing);
}

bool GbaMultiplayerSession::wiring_intact(const GbaInstance& m) const {
    return m.bus.io.serial_device() == m.endpoint && m.bus.io.bus() == &m.bus;
}

bool GbaMultiplayerSession::owns_session_bus(void* session, std::uint64_t bus_address) {
    const auto* self = static_cast<const GbaMultiplayerSession*>(session);
    for (const auto& m : self->instances_) {
        if (reinterpret_cast<std::uint64_t>(&m->bus) == bus_address) {
            return active_ppu() == &m->ppu && self->wiring_intact(*m);
        }
    }
    return false;
}

void GbaMultiplayerSession::run_frame(std::span<const std::uint16_t> buttons) {
    if (buttons.size() != config_.seats.size()) {
        throw std::invalid_argument("input row does not cover every session seat");
    }
    if (clock_ > std::numeric_limits<std::uint64_t>::max() - kFrameCycles) {
        throw std::overflow_error("GBA session cycle overflow");
    }
    for (std::size_t i = 0; i < buttons.size(); ++i) {
        gba::GbaIo& io = machine(config_.seats[i]).bus.io;
        io.set_synthesized_keyinput(0x3FF);
        io.set_keyinput(static_cast<std::uint16_t>(~buttons[i] & 0x3FF));
    }
    run_until(clock_ + kFrameCycles);
}

void GbaMultiplayerSession::run_until(std::uint64_t target) {
    if (target < clock_) throw std::invalid_argument("session clock cannot run backwards");
    OuterRuntime outer;
    if (runtime_has_resumable_context()) throw std::logic_error("nested multiplayer session execution");
    outer.capture();
    runtime_session_execution(true);
    g_session_interpreter_single_step = true;
    runtime_session_private_memory_owner(this, target, owns_session_bus);

    const bool profiled = profiling_requested() && ++g_profile_calls % 60 == 0;
    if (!profiled) {
        run_passes(target, nullptr);
        return;
    }
    Profile profile;
    const auto t0 = Clock::now();
    run_passes(target, &profile);
    const double total = ms(Clock::now() - t0);
    std::fprintf(stderr,
                 "[session:profile] machines=%zu frame=%llu total_ms=%.3f cpu_ms=%.3f schedule_ms=%.3f "
                 "devices_ms=%.3f binding_ms=%.3f dispatches=%llu passes=%llu\n",
                 instances_.size(), static_cast<unsigned long long>(g_profile_calls), total, ms(profile.cpu),
                 ms(profile.schedule), ms(profile.devices), ms(profile.binding),
                 static_cast<unsigned long long>(profile.dispatches),
                 static_cast<unsigned long long>(profile.passes));
}

void GbaMultiplayerSession::run_passes(std::uint64_t target, Profile* profile) {
    while (clock_ < target) {
        if (profile) {
            profile->time(profile->cpu, [&] { dispatch_phase(target, profile); });
        } else {
            dispatch_phase(target, nullptr);
        }
        std::uint64_t e = 0;
        if (profile) {
            profile->time(profile->schedule, [&] { e = next_event(target); });
        } else {
            e = next_event(target);
        }
        if (e == clock_) {
            if (++stalls_ >= 1025) {
                stalls_ = 0;
                throw std::logic_error("GBA dispatch made no cycle progress");
            }
            continue;
        }
        if (e < clock_) throw std::logic_error("GBA session lost cycle debt");
        const auto d = static_cast<std::uint32_t>(e - clock_);
        if (profile) {
            profile->time(profile->devices, [&] { device_phase(d, profile); });
            ++profile->passes;
        } else {
            device_phase(d, nullptr);
        }
        clock_ = e;
        stalls_ = 0;
    }
}

std::uint64_t GbaMultiplayerSession::stretch_deadline(const GbaInstance& self, std::uint64_t target) const {
    // Only the console's own devices can raise its interrupts or change
    // what its RAM-only instructions see.
    std::uint64_t deadline = std::min(target, clock_ + device_horizon(self));
    // Another console may start a transfer whose end interrupts this one.
    if ((self.bus.io.ie() & 0x0080) != 0) deadline = std::min(deadline, foreign_serial_interrupt(self));
    return deadline;
}

std::uint64_t GbaMultiplayerSession::foreign_serial_interrupt(const GbaInstance& self) const {
    constexpr std::uint64_t kNever = std::numeric_limits<std::uint64_t>::max();
    if (!link_hub_) return clock_ + kShortestLinkEvent;
    const std::vector<std::uint32_t>& ids = config_.links.front().machine_ids;
    const auto port = static_cast<std::uint64_t>(std::find(ids.begin(), ids.end(), self.id) - ids.begin());
    // Only port 0 starts transfers; one already in flight ends at a device event.
    if (port == 0 || port >= ids.size()) return kNever;
    const std::uint32_t shortest = link_hub_->shortest_interrupting_transfer(port);
    if (shortest == gba::GbaLinkHub::kNoInterrupt) return kNever;
    // The parent's next instruction, the earliest that can start one, runs
    // no earlier than where its clock stands now.
    return std::max(clock_, machine(ids.front()).timing.runtime_cycles) + shortest;
}

std::uint32_t GbaMultiplayerSession::stable_io(const GbaInstance& self) const {
    // A read hook or observer must see every read at its place in the order.
    if (self.bus.observer != nullptr || self.context.bus_read_override != nullptr || !wiring_intact(self)) return 0;
    // The picture processor changes these only at its events, keys only
    // between frames, IE and IME only by the console's own stores.
    std::uint32_t words = kStableIoVideo | kStableIoKeys | kStableIoMaster;
    // IF also rises when a transfer ends, which only the cable can bound.
    if (link_hub_) words |= kStableIoInterrupts;
    return words;
}

void GbaMultiplayerSession::dispatch_phase(std::uint64_t target, Profile* profile) {
    for (auto& owned : instances_) {
        GbaInstance& m = *owned;
        if (m.timing.runtime_cycles > clock_) continue;
        if (m.bus.io.halted) {
            if ((m.bus.io.ie() & m.bus.io.if_reg()) != 0) {
                m.bus.io.halted = 0;
                m.timing.runtime_cycles = clock_ + 4;
            }
            continue;
        }
        m.timing.runtime_cycles = clock_;
        const auto t0 = profile ? Clock::now() : Clock::time_point{};
        bind(m);
        if (profile) profile->binding += Clock::now() - t0;
        if (strict_) {
            runtime_session_begin_instruction();
            runtime_set_return_yield(strict_return_);
        } else {
            const std::uint64_t deadline = stretch_deadline(m, target);
            const std::uint32_t words = stable_io(m);
            const std::uint64_t until = (words & kStableIoInterrupts) != 0
                                            ? std::min(deadline, foreign_serial_interrupt(m))
                                            : deadline;
            runtime_session_begin_slice(deadline, words, until);
            runtime_set_return_yield(true);
        }
        if (profile) ++profile->dispatches;
        try {
            runtime_dispatch(g_cpu.R[15]);
        } catch (const RuntimeDispatchYield&) {
        } catch (...) {
            capture(m);
            throw;
        }
        const auto t1 = profile ? Clock::now() : Clock::time_point{};
        capture(m);
        if (profile) profile->binding += Clock::now() - t1;
        m.timing.runtime_cycles += m.bus.io.take_dma_steal();
    }
}

std::uint64_t GbaMultiplayerSession::next_event(std::uint64_t target) const {
    std::uint64_t e = target;
    for (const auto& m : instances_) {
        if (!m->bus.io.halted) e = std::min(e, m->timing.runtime_cycles);
        e = std::min(e, clock_ + device_horizon(*m));
    }
    return e;
}

void GbaMultiplayerSession::device_phase(std::uint32_t d, Profile* profile) {
    for (auto& owned : instances_) {
        GbaInstance& m = *owned;
        const bool light = wiring_intact(m) && m.context.bus_read_override == nullptr &&
                           runtime_session_tick_owned_devices(m.bus, m.ppu, m.timing, m.context.cpu.R[15], d);
        if (!light) {
            const auto t0 = profile ? Clock::now() : Clock::time_point{};
            bind(m);
            runtime_session_tick_devices(d);
            capture(m);
            if (profile) profile->binding += Clock::now() - t0;
        }
        // Device ticking moves the cartridge clock's emulated time itself.
        m.timing.runtime_cycles += m.bus.io.take_dma_steal();
    }
}

}  // namespace oxbow
