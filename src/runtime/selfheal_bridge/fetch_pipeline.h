// The CPU's fetch pipeline as the bridge and the forced steps keep it, and
// the window a run of steps reads plain cartridge code through.
#pragma once

#include <cstdint>

#include "gba/bus/gba_bus.h"
#include "runtime/bridge/bus_bridge.h"
#include "runtime/selfheal_bridge/bridge_steps.h"

namespace oxbow::bridge_detail {

inline __attribute__((always_inline)) std::uint32_t fetch_word(gba::GbaBus& bus, std::uint32_t pc, bool thumb) {
    bus.bios_readable = pc <= 0x3FFF;
    return thumb ? bus.fetch_code16(pc) : bus.fetch_code32(pc);
}

// The CPU's pipeline: when an instruction executes, the two after it have
// already been fetched, so a store over them does not change what runs.
// Plain cartridge code is read straight from the image through a window
// taken at each refill (every branch and every flush) and checked against
// the mapper's changes at each fetch.
class FetchPipeline {
public:
    inline __attribute__((always_inline)) std::uint32_t take(gba::GbaBus& bus, std::uint32_t pc, bool thumb) {
        if (!(set_ == std::uint8_t(thumb) && next_ == pc)) return refill(bus, pc, thumb);
        const std::uint32_t size = size_;  // the set's, as the refill left it
        const std::uint32_t word = word_[0];
        word_[0] = word_[1];
        // The next instruction is queued, and the one after it is fetched
        // now, before this one executes.
        next_ = pc + size;
        word_[1] = fetch(bus, pc + 2 * size, thumb);
        return word;
    }
    void flush() { set_ = kEmpty; }

    // A run of steps that read their words straight from the window: while
    // the window is fresh the image under it cannot change (only a store
    // past work RAM remaps it, and that ends the run), so the queue holds
    // the image's words and need not be kept word by word.
    struct Run {
        std::uintptr_t base;  // the host address of guest address 0 in the window's terms
        std::uint32_t end;    // pc below this (and not below the window's start, which a run never
                              // goes under without a new check): pc and the two after it read through
        std::uint32_t lo;     // the window's start
        // The word at pc as a window fetch reads it.
        template <bool Thumb>
        std::uint32_t word(std::uint32_t pc) const {
            const auto* at = reinterpret_cast<const std::uint8_t*>(base + pc);
            if constexpr (Thumb) {
                std::uint16_t half;
                __builtin_memcpy(&half, at, 2);
                return half;
            } else {
                std::uint32_t w;
                __builtin_memcpy(&w, at, 4);
                return w;
            }
        }
    };
    // Whether take(pc) would go on without a refill from words read
    // through a fresh window, with the run's bounds when it would.
    template <bool Thumb>
    bool run_at(std::uint32_t pc, Run& run) const {
        if (!(set_ == std::uint8_t(Thumb) && next_ == pc && window_.fresh())) return false;
        return runs_through<Thumb>(pc, run);
    }
    // What refill(pc) starts with, for a run that branched to pc in the
    // same set: the bus's window now, and whether pc and the two after it
    // read through it (with the run's new bounds when they do). Held: the
    // window is already the bus's window now (see RunWindow).
    template <bool Thumb>
    bool rewindow(const gba::GbaBus& bus, std::uint32_t pc, Run& run, bool held) {
        if (!held) window_ = bus.code_window();
        return runs_through<Thumb>(pc, run);
    }
    // rewindow(pc) with the window held, for the run that window gave:
    // the bounds stay, only pc is checked.
    static bool held_through(std::uint32_t pc, const Run& run) { return pc - run.lo < run.end - run.lo; }
    // Whether take(pc) would go on without a refill, with the two words it
    // has queued (pc's and the one after it).
    template <bool Thumb>
    bool queued_at(std::uint32_t pc, std::uint32_t& first, std::uint32_t& second) const {
        first = word_[0];
        second = word_[1];
        return set_ == std::uint8_t(Thumb) && next_ == pc;
    }
    // The queue a translated block left with: pc's word as the CPU fetched
    // it, then the next one's (fetched now where words is 1). The window is
    // left empty, so every fetch until the next refill reads the bus.
    void seed(gba::GbaBus& bus, std::uint32_t pc, bool thumb, std::uint32_t first, std::uint32_t second,
              std::uint32_t words) {
        window_ = gba::CodeWindow{};
        mask_ = thumb ? 0xFFFFu : 0xFFFFFFFFu;
        size_ = thumb ? 2 : 4;
        next_ = pc;
        word_[0] = first & mask_;
        word_[1] = words > 1 ? second & mask_ : fetch_word(bus, pc + size_, thumb);
        set_ = std::uint8_t(thumb);
    }
    // The queue a run kept word by word: pc and the two words queued for it.
    void requeue(std::uint32_t pc, std::uint32_t first, std::uint32_t second) {
        next_ = pc;
        word_[0] = first;
        word_[1] = second;
    }
    // The queue as take(pc) finds it after a run's steps went on to pc: pc
    // and the word after it, both inside the run's bounds.
    template <bool Thumb>
    void queue_at(std::uint32_t pc) {
        constexpr std::uint32_t kSize = Thumb ? 2 : 4;
        next_ = pc;
        word_[0] = window_.word(pc) & mask_;
        word_[1] = window_.word(pc + kSize) & mask_;
    }

private:
    static constexpr std::uint8_t kEmpty = 2;  // matches neither set
    template <bool Thumb>
    bool runs_through(std::uint32_t pc, Run& run) const {
        constexpr std::uint32_t kAhead = Thumb ? 4 : 8;
        if (window_.span <= kAhead) return false;
        const std::uint32_t limit = window_.span - kAhead;
        run = Run{reinterpret_cast<std::uintptr_t>(window_.host) - window_.lo, window_.lo + limit, window_.lo};
        return pc - window_.lo < limit;
    }
    // Fresh: the window was just taken for this bus, and no fetch moves
    // its mapper's view, so it needs no check.
    template <bool Fresh = false>
    inline __attribute__((always_inline)) std::uint32_t fetch(gba::GbaBus& bus, std::uint32_t addr, bool thumb) {
        // CodeWindow::word, with the offset the bounds check worked out.
        const std::uint32_t offset = addr - window_.lo;
        if (offset < window_.span && (Fresh || window_.fresh())) {
            bus.bios_readable = false;  // as fetch_word leaves it for cartridge space
            std::uint32_t v;
            __builtin_memcpy(&v, window_.host + offset, 4);
            return v & mask_;
        }
        return fetch_word(bus, addr, thumb);
    }
    __attribute__((noinline)) std::uint32_t refill(gba::GbaBus& bus, std::uint32_t pc, bool thumb) {
        window_ = bus.code_window();
        mask_ = thumb ? 0xFFFFu : 0xFFFFFFFFu;
        const std::uint32_t size = thumb ? 2 : 4;
        size_ = size;
        const std::uint32_t word = fetch<true>(bus, pc, thumb);
        word_[0] = fetch<true>(bus, pc + size, thumb);
        next_ = pc + size;
        word_[1] = fetch<true>(bus, pc + 2 * size, thumb);
        set_ = std::uint8_t(thumb);
        return word;
    }
    gba::CodeWindow window_;
    std::uint32_t mask_ = 0;  // the fetch width of the set the window is read for
    std::uint32_t size_ = 4;  // the instruction size of that set
    std::uint32_t next_ = 0;  // address of word_[0]; word_[1] follows it
    std::uint32_t word_[2] = {};
    std::uint8_t set_ = kEmpty;  // 0 ARM, 1 Thumb, kEmpty when flushed
};

// Whether a run's window is still what the bus would answer now: once the
// run took it at a branch, nothing code_window() reads (the image, the
// mapper, the read overrides, the view's generation) can move while the
// steps reach only work RAM and no access can call out of its fast path (no
// bus observer and no read override on the active machine). A step past work
// RAM ends the run, and so does anything else that calls out.
class RunWindow {
public:
    explicit RunWindow(const gba::GbaBus* bus)
        : quiet_(oxbow::g_active_bus_ptr == bus && !bus->observer && !g_runtime_bus_read_override) {}
    bool held() const { return held_; }
    // Nothing the run's own steps do calls out: the hook and overlay flags
    // can move only from another thread, unordered with any step.
    bool quiet() const { return quiet_; }
    // A branch took it (or found it held).
    void taken() { held_ = quiet_; }

private:
    bool quiet_;
    bool held_ = false;
};

// After a branch from pc. ARM code runs from the word: a target with bit 1
// set (a BX to it) fetches there. Into unmapped memory, the bus holds what
// pc's pipeline prefetched, which the CPU then runs there.
inline void after_branch(gba::GbaBus& bus, std::uint32_t pc, bool thumb) {
    if (!(g_cpu.cpsr & CPSR_T_BIT)) g_cpu.R[15] &= ~3u;
    if (__builtin_expect(!code_can_run(g_cpu.R[15]), 0) && code_can_run(pc)) {
        bus.access_pc = pc;
        bus.access_thumb = thumb;
    }
}

}  // namespace oxbow::bridge_detail
