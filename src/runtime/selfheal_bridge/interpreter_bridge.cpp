#include "runtime/selfheal_bridge/interpreter_bridge.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "armv4t/arm_decode.h"
#include "armv4t/interpreter/arm_cpu_bridge.h"
#include "armv4t/interpreter/interpreter.h"
#include "armv4t/interpreter/interpreter_core.h"
#include "armv4t/thumb_decode.h"
#include "gba/bus/gba_bus.h"
#include "platform/host_stack_budget.h"
#include "platform/thread_object.h"
#include "runtime/arm/call_return_stack.h"
#include "runtime/arm/cpu_helpers.h"
#include "runtime/arm/dispatch.h"
#include "runtime/arm/exceptions.h"
#include "runtime/arm/runtime_trace.h"
#include "runtime/bridge/bus_bridge.h"
#include "runtime/bridge/device_tick.h"
#include "runtime/bridge/inline_fast_paths.h"
#include "runtime/bridge/plain_tick.h"
#include "runtime/bridge/work_ram_access.h"
#include "runtime/bridge/yield.h"
#include "runtime/contexts/session_slice.h"
#include "runtime/selfheal_bridge/bridge_dumps.h"
#include "runtime/selfheal_bridge/force_interp_work_ram.h"
#include "selfheal/miss_report/miss_path.h"
#include "selfheal/miss_report/miss_reports.h"
#include "selfheal/mod_hooks/gba_mod_hooks.h"
#include "selfheal/overlay/overlay_loader.h"

extern "C" {
std::uint64_t g_interp_insns = 0;
}

namespace oxbow {

// Work RAM inline; anything else through the bridge's C entries.
std::uint8_t ForceInterpBus::read8(std::uint32_t a) {
    std::uint32_t v;
    if (bus_read_work_ram<1>(a, v)) return static_cast<std::uint8_t>(v);
    note(a);
    return static_cast<std::uint8_t>(bus_read_u8(a));
}
std::uint16_t ForceInterpBus::read16(std::uint32_t a) {
    std::uint32_t v;
    if (bus_read_work_ram<2>(a, v)) return static_cast<std::uint16_t>(v);
    note(a);
    return static_cast<std::uint16_t>(bus_read_u16(a));
}
std::uint32_t ForceInterpBus::read32(std::uint32_t a) {
    std::uint32_t v;
    if (bus_read_work_ram<4>(a, v)) return v;
    note(a);
    return bus_read_u32(a);
}
void ForceInterpBus::write8(std::uint32_t a, std::uint8_t v) {
    if (bus_write_work_ram<1>(a, v)) return;
    note(a);
    bus_write_u8(a, v);
}
void ForceInterpBus::write16(std::uint32_t a, std::uint16_t v) {
    if (bus_write_work_ram<2>(a, v)) return;
    note(a);
    bus_write_u16(a, v);
}
void ForceInterpBus::write32(std::uint32_t a, std::uint32_t v) {
    if (bus_write_work_ram<4>(a, v)) return;
    note(a);
    bus_write_u32(a, v);
}
// The console bus's own timing, called directly so the interpreter's step
// inlines it.
inline __attribute__((always_inline)) int ForceInterpBus::access_cycles(std::uint32_t a, std::uint8_t w, bool s) const {
    return bus_->gba::GbaBus::access_cycles(a, w, s);
}
int ForceInterpBus::code_wait(std::uint32_t a, bool t, bool s) const { return bus_->gba::GbaBus::code_wait(a, t, s); }
static_assert(offsetof(RuntimeWaitTable, n16) == 0 && offsetof(RuntimeWaitTable, s16) == 16 &&
                  offsetof(RuntimeWaitTable, n32) == 32 && offsetof(RuntimeWaitTable, s32) == 48,
              "code_wait_index counts the wait arrays as one run of bytes");
int ForceInterpBus::code_wait_at(std::uint8_t index) const {
    // The table is four byte arrays back to back, read as its bytes.
    return index == armv4t::core::kNoCodeWait ? 0 : region_code_wait_at(index);
}
int ForceInterpBus::region_code_wait_at(std::uint8_t index) const {
    return reinterpret_cast<const unsigned char*>(bus_->waits)[index];
}
int ForceInterpBus::prefetch_stall(int c, std::uint32_t a, bool t) {
    return bus_->gba::GbaBus::prefetch_stall(c, a, t);
}

bool guest_code_can_run(std::uint32_t pc) { return gba::GbaBus::code_region(pc); }

}  // namespace oxbow

namespace {

// A call the bridge runs in place to a callee with nothing native: what a
// miss through dispatch leaves (the reports, the work-RAM dumps) and a build
// queued before the caller's.
bool queue_callee(std::uint32_t pc, bool thumb, std::uint64_t caller) {
    oxbow::bridge_dump_work_ram_at_miss(pc & ~1u);
    return oxbow::self_heal_handle_callee(pc, thumb, caller);
}

const char* set_name(std::uint32_t thumb) { return thumb ? "Thumb" : "ARM"; }

// guest_code_can_run for a pc known to be past the firmware.
inline bool runs_past_firmware(std::uint32_t pc) { return (pc >> 24) - 2u < 14u; }

inline __attribute__((always_inline)) std::uint32_t fetch_word(gba::GbaBus& bus, std::uint32_t pc, bool thumb) {
    bus.bios_readable = pc <= 0x3FFF;
    return thumb ? bus.fetch_code16(pc) : bus.fetch_code32(pc);
}

armv4t::Instr decode(std::uint32_t word, std::uint32_t pc, bool thumb) {
    if (thumb) return armv4t::ThumbDecoder::decode(static_cast<std::uint16_t>(word), pc);
    return armv4t::ArmDecoder::decode(word, pc);
}

bool is_call(const armv4t::Instr& in) {
    return in.op == armv4t::IrOp::Bl || in.op == armv4t::IrOp::Blx || in.op == armv4t::IrOp::BlLo;
}

// The runtime's CPU record as an interpreter state: an instruction that
// touches no bank steps on it in place, with nothing copied in or out.
struct RecordCpu {
    static constexpr std::uint32_t (&r)[16] = g_cpu.R;
    static constexpr std::uint32_t (&r13_bank)[6] = g_cpu.r13_bank;
    static constexpr std::uint32_t (&r14_bank)[6] = g_cpu.r14_bank;
    static constexpr std::uint32_t (&usr_r8_r12)[5] = g_cpu.usr_r8_r12;
    static std::uint32_t& status() { return g_cpu.cpsr; }
};

// An instruction decoded once, with what the steps ask of it every time.
struct Decoded {
    armv4t::Instr instr{};
    armv4t::core::StepPlan plan{};
    bool banks = false;  // armv4t::uses_banked_state
    bool call = false;
    bool reg_jump = false;  // a BX through a register other than LR
    // The step on the record, for an instruction that touches no bank; for
    // one that does (banks set), not_run_here.
    armv4t::core::StepFn<oxbow::ForceInterpBus, RecordCpu> step = nullptr;
};

// The step of an instruction that touches a bank: such a step runs through
// the interpreter's own state, so this one runs nothing. A window run calls
// it without asking first and, on its answer, leaves before that step.
armv4t::core::StepOut not_run_here(RecordCpu&, oxbow::ForceInterpBus&, const armv4t::Instr&,
                                   const armv4t::core::StepPlan&) {
    return {armv4t::StepResult::NotImplemented, 0};
}

// What the interpreter's state can hold of a status word: the record after
// a step reads as if it had been copied through that state.
inline void keep_status_bits() { g_cpu.cpsr &= armv4t::core::kPsrWordMask; }

// Decoded instructions by address. Decoding depends only on the word, its
// address and the instruction set, so an entry serves again only when all
// three match; the word itself is still fetched every time. Each set has
// its own table, so an entry's set is where it is; each table spans 8 KB
// of code (the ARM one by words, the Thumb one by halfwords).
class DecodeCache {
    static constexpr std::size_t kArmEntries = 2048, kThumbEntries = 4096;
    // Never looked up: every lookup is for a pc where code can run
    // (guest_code_can_run), which this is not.
    static constexpr std::uint32_t kEmpty = 0xFFFFFFFFu;
    // A whole number of cache lines: the index scales by a shift.
    struct alignas(64) Entry {
        std::uint32_t pc = kEmpty;
        std::uint32_t word = 0;
        Decoded d;
    };

public:
    inline __attribute__((always_inline)) const Decoded& get(std::uint32_t word, std::uint32_t pc, bool thumb) {
        return lookup(entries_.get(), word, pc, thumb);
    }

    // get() through the tables' address, held by a loop that looks up one
    // entry per step.
    class View {
    public:
        explicit View(DecodeCache& cache) : entries_(cache.entries_.get()) {}
        inline __attribute__((always_inline)) const Decoded& get(std::uint32_t word, std::uint32_t pc, bool thumb) const {
            return lookup(entries_, word, pc, thumb);
        }

    private:
        Entry* entries_;
    };

private:
    static inline __attribute__((always_inline)) const Decoded& lookup(Entry* entries, std::uint32_t word,
                                                                        std::uint32_t pc, bool thumb) {
        // The set's table at (pc >> 1) & (kThumbEntries - 1) or (pc >> 2) &
        // (kArmEntries - 1), the offset worked out in two steps.
        static_assert(sizeof(Entry) % 4 == 0);
        constexpr std::uint32_t kSize = sizeof(Entry);
        const std::uint32_t offset = thumb ? (pc * (kSize / 2)) & ((kThumbEntries - 1) * kSize)
                                           : (pc * (kSize / 4)) & ((kArmEntries - 1) * kSize);
        Entry& e = *reinterpret_cast<Entry*>(reinterpret_cast<char*>(entries + (thumb ? kArmEntries : 0)) + offset);
        if (__builtin_expect(!(e.pc == pc && e.word == word), 0)) fill(e, word, pc, thumb);
        return e.d;
    }
    static __attribute__((noinline)) void fill(Entry& e, std::uint32_t word, std::uint32_t pc, bool thumb) {
        e.d.instr = decode(word, pc, thumb);
        e.d.plan = armv4t::core::plan_of(e.d.instr);
        e.d.banks = armv4t::uses_banked_state(e.d.instr);
        e.d.call = is_call(e.d.instr);
        e.d.reg_jump = e.d.instr.op == armv4t::IrOp::Bx && e.d.instr.rm != 14;
        e.d.step = e.d.banks ? &not_run_here : armv4t::core::step_fn_of<oxbow::ForceInterpBus, RecordCpu>(e.d.instr);
        e.pc = pc;
        e.word = word;
    }
    // The ARM table, then the Thumb table.
    std::unique_ptr<Entry[]> entries_ = std::make_unique<Entry[]>(kArmEntries + kThumbEntries);
};
thread_local DecodeCache g_decoded;

// A BX through a register that calls: LR holds a live return address (the
// stop, the shadow stack's top, or the next instruction, as "mov lr, pc"
// leaves it) and the target is none of them, as through a veneer. Asked
// before the shadow stack lets go of a return there.
bool register_call(const Decoded& e, std::uint32_t to, std::uint32_t s, std::uint32_t stop,
                   const std::vector<std::uint32_t>& shadow) {
    if (!e.reg_jump) return false;
    const std::uint32_t lr = g_cpu.R[14] & ~1u;
    const std::uint32_t top = shadow.empty() ? 1u : shadow.back() & ~1u;
    return to != lr && to != stop && to != top && (lr == s || lr == stop || lr == top);
}

// Whether native code can take over at an address (a translated entry or an
// installed overlay), asked after every step that moves the pc. An answer
// is remembered with the takeover generation it was worked out under and
// holds while that is unchanged; one that reads live RAM (a template's
// bytes) or would first install finished overlays is always asked in full.
class TakeoverAnswers {
public:
    inline __attribute__((always_inline)) bool native_at(std::uint32_t pc, bool thumb) {
        pc &= ~1u;
        const std::uint64_t generation = g_runtime_takeover_generation;
        if (!oxbow::overlay_ready_pending()) {
            // Without a table row, a template or an overlay above the
            // firmware there is nothing to look up there.
            if (pc >= 0x4000 && none_above_firmware_ == generation) return false;
            const Slot& slot = slot_of(pc);
            if (slot.generation == generation && slot.tag == tag_of(pc, thumb)) return slot.native;
        }
        return ask(pc, thumb);
    }

    // native_at's first answer for an address past the firmware: true when
    // it answers false there without a lookup.
    inline __attribute__((always_inline)) bool none_past_firmware() const {
        return !oxbow::overlay_ready_pending() && none_above_now();
    }
    // none_past_firmware's second half: it changes only with the takeover
    // generation or an answer worked out in full.
    bool none_above_now() const { return none_above_firmware_ == g_runtime_takeover_generation; }

    // Whether native_at would answer false at pc without asking: no build
    // waits and an answer for pc holds. A line of steps goes on through a
    // branch there.
    inline __attribute__((always_inline)) bool settled_not_native(std::uint32_t pc, bool thumb) const {
        if (oxbow::overlay_ready_pending()) return false;
        const std::uint64_t generation = g_runtime_takeover_generation;
        if (pc >= 0x4000 && none_above_firmware_ == generation) return true;
        const Slot& slot = slots_[index_of(pc)];
        return slot.generation == generation && slot.tag == tag_of(pc, thumb) && !slot.native;
    }
    // Whether ask_for_loop would ask nothing at pc: asked under this
    // generation already, or a firmware address it never asks for.
    inline __attribute__((always_inline)) bool loop_asked(std::uint32_t pc, bool thumb) const {
        if (pc < 0x4000) return true;
        const Slot& asked = asked_[index_of(pc)];
        return asked.generation == g_runtime_takeover_generation && asked.tag == tag_of(pc, thumb);
    }

    // native_at for the target of a branch that went back (a loop's head)
    // when loop_head: with nothing native there, an overlay is asked for
    // once per takeover generation, so a loop the bridge entered in the
    // middle of a function still leaves it once one is built (at once from
    // a warm cache).
    inline __attribute__((always_inline)) bool native_at_target(std::uint32_t pc, bool thumb, bool loop_head) {
        if (native_at(pc, thumb)) return true;
        return loop_head && ask_for_loop(pc & ~1u, thumb);
    }

private:
    struct Slot {
        std::uint64_t generation = 0;  // 0: empty (the generation starts at 1)
        std::uint32_t tag = 0;
        bool native = false;
    };
    static constexpr std::uint32_t kSlots = 1024;
    static std::uint32_t tag_of(std::uint32_t pc, bool thumb) { return pc | (thumb ? 1u : 0u); }
    static std::uint32_t index_of(std::uint32_t pc) { return ((pc >> 1) ^ (pc >> 11)) & (kSlots - 1); }
    Slot& slot_of(std::uint32_t pc) { return slots_[index_of(pc)]; }
    __attribute__((noinline)) bool ask(std::uint32_t pc, bool thumb) {
        const bool native = runtime_has_static_entry(pc, thumb) || oxbow::self_heal_overlay_at(pc, thumb);
        // Read after the overlay question, which may have installed builds.
        const std::uint64_t generation = g_runtime_takeover_generation;
        if (runtime_static_entry_settled(pc))
            slot_of(pc) = Slot{generation, tag_of(pc, thumb), native};
        if (runtime_nothing_native_above_firmware() && oxbow::overlay_none_installed())
            none_above_firmware_ = generation;
        return native;
    }
    __attribute__((noinline)) bool ask_for_loop(std::uint32_t pc, bool thumb) {
        if (pc < 0x4000 || !oxbow::overlay_enabled()) return false;
        Slot& asked = asked_[index_of(pc)];
        const std::uint64_t generation = g_runtime_takeover_generation;
        if (asked.generation == generation && asked.tag == tag_of(pc, thumb)) return false;
        asked = Slot{generation, tag_of(pc, thumb), false};
        return oxbow::overlay_request_loop(pc, thumb) && ask(pc, thumb);
    }
    std::uint64_t none_above_firmware_ = 0;
    Slot slots_[kSlots];
    Slot asked_[kSlots];  // loop heads asked for under a generation
};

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

// Forced interpretation steps one instruction per call: its pipeline lives
// between calls, for one machine, and only while nothing ran in between
// (the clock is where the last step left it).
struct ForcedPipeline {
    FetchPipeline pipeline;
    const gba::GbaBus* bus = nullptr;
    std::uint64_t clock = 0;
    armv4t::CPUState state;  // scratch for banked steps: loaded whole from the guest's record
};
thread_local ForcedPipeline g_forced;

// The words a translated work-RAM block had fetched when it left at pc
// (runtime_native_ram_fetched): the bridge's next start goes on with them
// only on the same machine, at pc, with the clock where the block left it,
// inside the dispatch loop the block left to. A loop that ends first (an
// unwind, a stop) may hand over to a saved state, which has no such record.
struct FetchedWords {
    const gba::GbaBus* bus = nullptr;
    std::uint64_t clock = 0;
    std::uint64_t loop_exits = 0;
    std::uint32_t pc = 0, first = 0, second = 0, words = 0;
    bool thumb = false;
};
thread_local FetchedWords g_fetched;

// After a branch from pc. ARM code runs from the word: a target with bit 1
// set (a BX to it) fetches there. Into unmapped memory, the bus holds what
// pc's pipeline prefetched, which the CPU then runs there.
inline void after_branch(gba::GbaBus& bus, std::uint32_t pc, bool thumb) {
    if (!(g_cpu.cpsr & CPSR_T_BIT)) g_cpu.R[15] &= ~3u;
    if (__builtin_expect(!oxbow::guest_code_can_run(g_cpu.R[15]), 0) && oxbow::guest_code_can_run(pc)) {
        bus.access_pc = pc;
        bus.access_thumb = thumb;
    }
}

// A pc outside memory: the console fetches the open-bus word there and runs
// it (0). Only an interrupt taken with no handler stops the session (1).
int enter_unmapped(std::uint32_t pc, std::uint32_t thumb) {
    if (pc == 0 && g_irq_nest_depth != 0) {
        runtime_stop_session(
            "runtime_irq: IRQ taken with no handler installed (word at 0x03007FFC is 0); the "
            "guest jumped to 0x00000000");
        return 1;
    }
    if (gba::GbaBus* bus = oxbow::active_bus()) bus->enter_open_bus(pc, thumb != 0);
    return 0;
}

// Between two forced steps the loop knows whether the step's fronts would
// answer in place: the yield and tick checks read state that only a device
// event, an access outside work RAM, a status-word change or a stop can move.
struct ForcedCalm {
    // The yield check of the next step answers in place and its tick needs
    // only the budget checked.
    bool next = false;
    // The step that just ran kept all of the above (the loop's gate then
    // holds unchanged).
    bool kept = false;
    gba::GbaBus* bus = nullptr;  // the active machine while calm
    // Nothing ran since the kept step before (no gate, claim hook or
    // overlay install): the pipeline's machine and clock are still its own.
    bool direct = false;
};

// The tick after a step; true when it only moved the counters. After a
// calm, clean step only the budget can make it do more than count.
inline __attribute__((always_inline)) bool tick_after_step(std::uint32_t cycles, bool clean, const char* context) {
    if (clean ? g_event_budget > static_cast<std::int64_t>(cycles) : oxbow::runtime_tick_answers_in_place(cycles)) {
        oxbow::runtime_tick_counters(cycles);
        return true;
    }
    g_tick_ctx = context;
    oxbow::runtime_tick_due(cycles);
    g_tick_ctx = "gen";
    return false;
}

// What a forced step does once its instruction ran: the counters, the
// record, the tick, the pipeline and the calm state for the next step.
template <bool CalmIn>
inline __attribute__((always_inline)) int forced_after(const Decoded& entry, std::uint32_t p, bool t,
                                                       gba::GbaBus* bus, armv4t::StepResult status,
                                                       std::uint32_t cycles, std::uint32_t mode,
                                                       std::uint64_t irqs_before, ForcedPipeline& forced,
                                                       ForcedCalm& calm, const oxbow::ForceInterpBus& fbus) {
    constexpr bool calm_in = CalmIn;
    const armv4t::Instr& instr = entry.instr;
    const bool banks = entry.banks;
    armv4t::CPUState& st = forced.state;
    const auto store = [&] {
        if (banks) oxbow::store_interp_into_arm_cpu(st, g_cpu);
        else keep_status_bits();
    };
    if (status == armv4t::StepResult::Undefined) {
        runtime_undefined_instruction(p, t);
        return 1;
    }
    if (status == armv4t::StepResult::NotImplemented) {
        store();
        runtime_stop_session(
            "runtime_arm: FORCE-INTERP hit interpreter %s at pc=0x%08X. The reference interpreter "
            "cannot execute this op; add its lowering in src/armv4t/interpreter.",
            status == armv4t::StepResult::Undefined ? "Undefined" : "NotImplemented", p);
        return 1;
    }
    ++g_interp_insns;
    store();
    // Nothing the checks read moved unless the step left work RAM or changed
    // the status word's mode or mask bits (banked steps, the only ones that
    // return from an exception).
    const bool clean = calm_in && !banks && !fbus.left_work_ram();
    // True when nothing but the counters moved after the step (no service,
    // a tick in place).
    bool synced = false;
    if (status == armv4t::StepResult::SoftwareInterrupt) {
        g_cpu.R[15] = p + (t ? 2 : 4);
        runtime_swi(instr.swi_comment);  // read before the call: a nested step may reuse the entry
    } else {
        if (status == armv4t::StepResult::ExceptionReturn) runtime_note_interpreted_exception_return(mode);
        synced = tick_after_step(cycles, clean, "finterp");
    }
    // A quiet step (calm, clean, ticked in place) reached nothing that takes
    // an interrupt or halts the CPU; one of those that went on without
    // touching the status word (pc moved by one instruction, same set) is
    // sequential and keeps the pipeline without comparing.
    const bool quiet = synced && clean;
    if (!(quiet && status == armv4t::StepResult::Continue)) {
        const bool sequential = (synced && !banks && status == armv4t::StepResult::Continue) ||
                                ((g_cpu.R[15] & ~1u) == ((p + (t ? 2 : 4)) & ~1u) &&
                                 ((g_cpu.cpsr & CPSR_T_BIT) != 0) == t);
        if (!sequential || g_runtime_irq_entries != irqs_before || status == armv4t::StepResult::SoftwareInterrupt) {
            forced.pipeline.flush();
            after_branch(*bus, p, t);
        }
    }
    forced.bus = bus;
    forced.clock = g_runtime_cycles;
    bus->bios_readable = g_cpu.R[15] <= 0x3FFF;
    if (!quiet && bus->io.halted && g_cpu.R[15] <= 0x3FFF)
        bus->bios_latch = bus->prefetch_word(g_cpu.R[15], (g_cpu.cpsr & CPSR_T_BIT) != 0);
    if (synced) {
        if (clean) {
            // The clean tick left the budget above 0.
            calm.kept = g_cpu.R[15] > 0x3FFFu;
            calm.next = calm.kept;
        } else {
            calm.next = oxbow::runtime_run_fits_inline();
        }
        calm.bus = bus;
    }
    return 0;
}

// One forced step on the active machine: 0 when it ran, 1 when the guest
// yields or stops there.
// CalmIn is calm.next on entry: the loop runs a calm step as its own copy,
// with the checks a calm step skips folded away. fbus is the steps' bus,
// over calm.bus while calm.
template <bool CalmIn>
inline __attribute__((always_inline)) int forced_step(DecodeCache& decoded, ForcedPipeline& forced, ForcedCalm& calm,
                                                      oxbow::ForceInterpBus& fbus) {
    constexpr bool calm_in = CalmIn;
    calm.next = false;
    calm.kept = false;
    gba::GbaBus* bus = calm_in ? calm.bus : oxbow::active_bus();
    if (!bus) return 0;
    const bool hooked = gba_mod_function_hooks_active();
    if (hooked && gba_mod_function_entry(g_cpu.R[15], (g_cpu.cpsr & CPSR_T_BIT) ? 1u : 0u, &g_cpu)) return 0;
    if constexpr (!calm_in) {
        g_runtime_force_interp_step_active = 1;
        const int yield = oxbow::runtime_should_yield_inline();
        g_runtime_force_interp_step_active = 0;
        if (yield) return 1;
    }
    const std::uint32_t p = g_cpu.R[15];
    const bool t = (g_cpu.cpsr & CPSR_T_BIT) != 0;
    // Straight after a kept step: its pc, past the firmware, and its pipeline.
    const bool after_kept = calm_in && calm.direct && !hooked;
    if (!(after_kept ? runs_past_firmware(p) : oxbow::guest_code_can_run(p)) && enter_unmapped(p, t)) return 1;
    if (!after_kept && (forced.bus != bus || forced.clock != g_runtime_cycles)) forced.pipeline.flush();
    const Decoded& entry = decoded.get(forced.pipeline.take(*bus, p, t), p, t);
    const armv4t::Instr& instr = entry.instr;
    // Most instructions touch no bank: they step on the record itself. The
    // others go through the interpreter's own state and back.
    const bool banks = entry.banks;
    armv4t::CPUState& st = forced.state;
    const std::uint64_t irqs_before = g_runtime_irq_entries;
    if constexpr (calm_in) fbus.restart();
    else fbus = oxbow::ForceInterpBus(bus);
    std::uint32_t cycles = 1;
    armv4t::StepResult status;
    // Only a banked step returns from an exception: the mode it left is read
    // for that one.
    std::uint32_t mode = 0;
    if (banks) {
        mode = g_cpu.cpsr & 0x1F;
        oxbow::load_arm_cpu_into_interp(g_cpu, st);
        status = armv4t::core::step_on(st, fbus, instr, entry.plan, &cycles);
    } else {
        RecordCpu record;
        const armv4t::core::StepOut out = entry.step(record, fbus, instr, entry.plan);
        status = out.status;
        cycles = out.cycles;
    }
    return forced_after<CalmIn>(entry, p, t, bus, status, cycles, mode, irqs_before, forced, calm, fbus);
}

// Calm steps back to back straight after a kept step, while each one reads
// its word through the pipeline's fresh window (with the two after it),
// touches no bank, goes on to the next instruction or branches within its
// set past the firmware, stays in work RAM and fits the event budget. For
// such a step a forced step and the loop between steps come down to what
// is done here:
// - the pc stays past the firmware (inside the window while it runs), so the
//   step is kept, bios_readable stays false (every fetch and work-RAM read
//   stores false) and no halted-CPU latch is read;
// - the status word keeps its mode and mask bits (only banked steps write
//   them) and here its T bit, so it needs no masking;
// - the tick only moves the counters, and nothing the yield check, the
//   window or the gate reads can move;
// - the step's pc and counts are the pipeline's, the clock and the two
//   counters, written back before anything else can read them.
// Ends with one whole forced step at the first instruction that is not
// such a step, or with the rest of that step once it ran, and answers as
// that step does.
// The end of a run of calm forced steps before the step at the pc, with the
// pipeline as the run's last step left it: the clock and counts of its n
// steps, the overlay drain its last step's loop would make, then that step.
inline int forced_run_ends(std::uint64_t n, bool drain, std::uint64_t& slices, DecodeCache& decoded,
                           ForcedPipeline& forced, ForcedCalm& calm, oxbow::ForceInterpBus& fbus) {
    if (n != 0) forced.clock = g_runtime_cycles;
    g_interp_insns += n;
    slices += n;
    if (drain) {
        oxbow::overlay_detail::drain_ready_now();
        calm.direct = false;
    }
    return forced_step<true>(decoded, forced, calm, fbus);
}

// Moves a forced run's pc p on past a kept step that went on or branched
// in its set: true when a branch flushed the pipeline (it did not go to the
// next instruction, or an interrupt was entered).
template <bool Thumb>
inline bool forced_run_moves_on(bool went_on, std::uint32_t& p, std::uint64_t irqs_before) {
    constexpr std::uint32_t kSize = Thumb ? 2 : 4;
    if (went_on) {
        p += kSize;
        return false;
    }
    const std::uint32_t q = g_cpu.R[15];
    const bool sequential = q - p == kSize && g_runtime_irq_entries == irqs_before;
    p = q;
    return !sequential;
}

// Internal work RAM as fetch_code reads it for code: whether the word at
// addr lies whole in it, and the word (no device, latch or hook).
template <bool Thumb>
inline bool work_ram_code_at(std::uint32_t addr) {
    constexpr std::uint32_t kSize = Thumb ? 2 : 4;
    constexpr std::uint32_t kMask = 0x7FFF;  // GbaBus::kIwramMask
    return (addr >> 24) == 0x03 && (addr & kMask) + (kSize - 1) <= kMask;
}
template <bool Thumb>
inline std::uint32_t work_ram_code(const std::uint8_t* iwram, std::uint32_t addr) {
    std::uint32_t v = 0;
    __builtin_memcpy(&v, iwram + (addr & 0x7FFF), Thumb ? 2 : 4);  // host is little-endian
    return v;
}
// The first pc from an even start on, one instruction at a time, whose
// word two ahead is not whole in internal work RAM: an ahead word on its
// size's boundary stays whole up to the region's end; one off it (ARM, two
// bytes off) first straddles at the top of its 32 KB mirror.
template <bool Thumb>
inline std::uint32_t work_ram_code_end(std::uint32_t start) {
    constexpr std::uint32_t kSize = Thumb ? 2 : 4;
    const std::uint32_t ahead = start + 2 * kSize;
    if (!work_ram_code_at<Thumb>(ahead)) return start;
    const std::uint32_t off = ahead & (kSize - 1);
    if (off == 0) return 0x04000000u - 2 * kSize;
    return start + (0x8000u - kSize + off) - (ahead & 0x7FFF);
}

// The same in internal work RAM, where a store can reach the words the
// pipeline has queued: the queue is kept word by word in locals as take()
// keeps it (the word two ahead fetched before the step runs, through
// fetch_code's internal-work-RAM case), and written back before anything
// else can read it. A branch that flushes reads the target's two words
// there as the refill at its take would (nothing in between stores). The
// window that refill would take is never read for a queue in internal work
// RAM (its fetches fall outside any window, and a pc in the image takes a
// refill first), so it is left as it was.
template <bool Thumb>
__attribute__((noinline)) int forced_iwram_run(DecodeCache& decoded, ForcedPipeline& forced, ForcedCalm& calm,
                                               oxbow::ForceInterpBus& fbus, std::uint64_t& slices) {
    constexpr std::uint32_t kSize = Thumb ? 2 : 4;
    FetchPipeline& pipeline = forced.pipeline;
    std::uint32_t p = g_cpu.R[15];
    std::uint32_t first, second;
    if (!pipeline.queued_at<Thumb>(p, first, second)) return forced_step<true>(decoded, forced, calm, fbus);
    gba::GbaBus* const bus = calm.bus;
    const std::uint8_t* const iwram = bus->iwram.data();
    const DecodeCache::View cache(decoded);
    std::uint64_t n = 0;  // steps run here, each kept
    // As in forced_calm_run: the pipeline is flushed while p is still where
    // the last flushing branch went.
    std::uint32_t flushed_at = ~0u;
    bool drain = false;
    for (;;) {
        if (gba_mod_function_hooks_active()) break;
        const std::uint32_t ahead = p + 2 * kSize;
        if (!work_ram_code_at<Thumb>(ahead)) break;
        const Decoded& entry = cache.get(first, p, Thumb);
        if (entry.banks) break;
        // take(p): the next word moves up and the one after it is fetched.
        first = second;
        second = work_ram_code<Thumb>(iwram, ahead);
        const std::uint64_t irqs_before = g_runtime_irq_entries;
        fbus.restart();
        RecordCpu record;
        const auto [status, cycles] = entry.step(record, fbus, entry.instr, entry.plan);
        const bool went_on = status == armv4t::StepResult::Continue;
        if ((!went_on && (status != armv4t::StepResult::Branched || !runs_past_firmware(g_cpu.R[15]) ||
                          (g_cpu.R[15] & (Thumb ? 0u : 2u)) || ((g_cpu.cpsr & CPSR_T_BIT) != 0) != Thumb)) ||
            fbus.left_work_ram() || g_event_budget <= static_cast<std::int64_t>(cycles)) {
            g_interp_insns += n;
            slices += n;
            pipeline.requeue(p + kSize, first, second);  // as take(p) left it
            calm.next = false;
            calm.kept = false;
            return forced_after<true>(entry, p, Thumb, bus, status, cycles, 0, irqs_before, forced, calm, fbus);
        }
        oxbow::runtime_tick_counters(cycles);
        ++n;
        if (forced_run_moves_on<Thumb>(went_on, p, irqs_before)) {
            flushed_at = p;
            if (!work_ram_code_at<Thumb>(p) || !work_ram_code_at<Thumb>(p + kSize)) break;
            first = work_ram_code<Thumb>(iwram, p);
            second = work_ram_code<Thumb>(iwram, p + kSize);
        }
        if (oxbow::overlay_ready_pending()) {
            drain = true;
            break;
        }
    }
    // The pipeline as the last step here left it.
    if (p == flushed_at) pipeline.flush();
    else pipeline.requeue(p, first, second);
    return forced_run_ends(n, drain, slices, decoded, forced, calm, fbus);
}

template <bool Thumb>
__attribute__((noinline)) int forced_calm_run(DecodeCache& decoded, ForcedPipeline& forced, ForcedCalm& calm,
                                              oxbow::ForceInterpBus& fbus, std::uint64_t& slices) {
    constexpr std::uint32_t kSize = Thumb ? 2 : 4;
    FetchPipeline& pipeline = forced.pipeline;
    std::uint32_t p = g_cpu.R[15];
    if ((p >> 24) == 0x03) return forced_iwram_run<Thumb>(decoded, forced, calm, fbus, slices);
    FetchPipeline::Run run;
    if (!pipeline.run_at<Thumb>(p, run)) return forced_step<true>(decoded, forced, calm, fbus);
    gba::GbaBus* const bus = calm.bus;
    const DecodeCache::View cache(decoded);
    std::uint64_t n = 0;  // steps run here, each kept
    // The pc a branch that flushed the pipeline went to: while no step has
    // run since, the pipeline is flushed (the next take refills; the run
    // took the window that refill takes ahead, and nothing in between can
    // change it). Otherwise it holds the queue the steps here went on with.
    std::uint32_t flushed_at = ~0u;
    RunWindow window(bus);
    bool drain = false;
    int ended = -1;  // the answer of the step that ended the run, once it has
    // Quiet: the hook and overlay flags are read after each step that
    // branched (and the hook's before the first). Only another thread can
    // move them here, at no particular step, and a straight line ends at a
    // branch or at the run's end, where the next forced step reads both.
    // Quiet, the interrupt count is read once: a step that went on here
    // reached only work RAM, inline, and ticked only the counters, so none
    // entered an interrupt.
    const std::uint64_t irqs_at_start = g_runtime_irq_entries;
    const auto steps = [&](auto quiet_tag) __attribute__((always_inline)) {
        constexpr bool quiet = decltype(quiet_tag)::value;
        if (quiet && gba_mod_function_hooks_active()) return;
        for (;;) {
            if (!quiet && gba_mod_function_hooks_active()) break;
            if (p >= run.end) break;
            const Decoded& entry = cache.get(run.word<Thumb>(p), p, Thumb);
            // A banked entry's step runs nothing and answers as no kept step does.
            const std::uint64_t irqs_before = quiet ? irqs_at_start : g_runtime_irq_entries;
            fbus.restart();
            RecordCpu record;
            const auto [status, cycles] = entry.step(record, fbus, entry.instr, entry.plan);
            // A branch stays in the run when it is kept in the same set; the
            // pipeline is flushed unless it went on to the next instruction.
            const bool went_on = status == armv4t::StepResult::Continue;
            if ((!went_on && (status != armv4t::StepResult::Branched || !runs_past_firmware(g_cpu.R[15]) ||
                              (g_cpu.R[15] & (Thumb ? 0u : 2u)) || ((g_cpu.cpsr & CPSR_T_BIT) != 0) != Thumb)) ||
                fbus.left_work_ram() || g_event_budget <= static_cast<std::int64_t>(cycles)) {
                if (entry.banks) break;  // not run: the step at p is a whole forced step
                g_interp_insns += n;
                slices += n;
                pipeline.queue_at<Thumb>(p + kSize);  // as take(p) left it
                calm.next = false;
                calm.kept = false;
                ended = forced_after<true>(entry, p, Thumb, bus, status, cycles, 0, irqs_before, forced, calm, fbus);
                return;
            }
            oxbow::runtime_tick_counters(cycles);
            ++n;
            if (forced_run_moves_on<Thumb>(went_on, p, irqs_before)) {
                flushed_at = p;
                if (!pipeline.rewindow<Thumb>(*bus, p, run, window.held())) break;
                window.taken();
            }
            if (quiet && went_on) continue;
            if (oxbow::overlay_ready_pending()) {
                drain = true;
                break;
            }
            if (quiet && gba_mod_function_hooks_active()) break;
        }
    };
    if (window.quiet()) steps(std::true_type{});
    else steps(std::false_type{});
    if (ended >= 0) return ended;
    // The pipeline as the last step here left it.
    if (p == flushed_at) pipeline.flush();
    else if (n != 0) pipeline.queue_at<Thumb>(p);
    return forced_run_ends(n, drain, slices, decoded, forced, calm, fbus);
}

// The bridge's calm run (below) over straight lines: the steps that go on
// to the next instruction while its tail finds nothing to do, and the
// branches that stay in the run while it finds nothing either, each checked
// and counted as there, in a frame of its own (the run's frame keeps its
// values on the stack). It comes back at the window's end, at the first
// step that neither goes on so nor branches so (run, with its answer,
// neither checked nor counted), or after a step whose tail has more to do
// than its checks (counted, its tail still to run).
struct StraightSteps {
    enum Kind : std::uint8_t { kAtEnd, kRan, kTail };
    std::uint32_t p;
    std::uint64_t m;
    std::uint32_t first = 0, second = 0;  // in internal work RAM: the words queued for p
    FetchPipeline::Run run{0, 0, 0};      // in the window: the run's bounds, new after a branch
    std::uint32_t flushed_at = ~0u;       // as the calm run keeps it
    Kind kind = kAtEnd;
    bool flushes = false;  // kTail: the step was a branch that flushed the pipeline
    bool back = false;     // kTail: and it went back (or to itself)
    const Decoded* entry = nullptr;
    armv4t::core::StepOut out{armv4t::StepResult::Continue, 1};
    std::uint64_t irqs_before = 0;
};
// What a branch needs to stay in the line, as the calm run takes it.
struct LineBranches {
    FetchPipeline* pipeline;
    const gba::GbaBus* bus;
    std::vector<std::uint32_t>* shadow;
    bool stay;   // branches stay in the run at all
    bool calls;  // and calls too (the bridge nests none)
    bool targets;  // a branch's target ends the line: native code may take over there
    // Overlays on: a callee with nothing native is queued for a build and
    // called in the line; a target with a settled answer ends no line.
    bool notes;
    const TakeoverAnswers* takeover;
    // The key of the function the calls made here are queued from: the
    // last callee called in place, or the function the bridge entered.
    std::uint64_t* caller;
};
// Whether the tail would ask nothing at a branch's target: native_at's
// answer there is false and holds, and a loop's head there was asked for
// under this generation.
inline __attribute__((always_inline)) bool target_settled(const LineBranches& branches, std::uint32_t to, bool thumb,
                                                          bool back) {
    return branches.notes && branches.takeover->settled_not_native(to, thumb) &&
           (!back || branches.takeover->loop_asked(to, thumb));
}
// Quiet (see RunWindow): the interrupt count is read once, as in
// forced_calm_run, and the window a branch here took is held for the
// line's later branches. In internal work RAM (InRam) the line reads its
// words from iwram with the queue kept word by word as the run keeps it,
// and comes back at its end (no step pending) where the run's own top
// would stop: the word two ahead outside work RAM, or a banked entry.
template <bool Thumb, bool Quiet, bool InRam>
__attribute__((noinline)) void bridge_straight_steps(StraightSteps& line, const DecodeCache::View cache,
                                                     const LineBranches& branches, const std::uint8_t* iwram,
                                                     std::uint64_t limit, std::uint32_t calm_stop,
                                                     oxbow::ForceInterpBus& fbus) {
    constexpr std::uint32_t kSize = Thumb ? 2 : 4;
    // A piece starts inside the window's run (at or past its start, below
    // 0x0A000000) or in region 3, and ends by 0x0A000000 or the region's
    // end: it spans fewer steps than this.
    constexpr std::uint64_t kPieceSteps = std::uint64_t{1} << 24;
    // A piece that starts at a count below this ends before the limit can.
    const std::uint64_t limit_near = limit >= kPieceSteps ? limit - kPieceSteps + 1 : 0;
    FetchPipeline::Run run = line.run;
    std::uint32_t start = line.p;
    std::uint32_t p = start;
    std::uint64_t counted_at_start = line.m;
    std::uint32_t first = line.first, second = line.second;
    const auto leave = [&](StraightSteps::Kind kind, std::uint64_t m) {
        line.kind = kind;
        line.p = p;
        line.m = m;
        line.first = first;
        line.second = second;
        line.run = run;
    };
    const std::uint64_t irqs_at_start = g_runtime_irq_entries;
    // Quiet: nothing since the line's first refill can move what the
    // window's bus answers (see RunWindow).
    bool held = false;
    for (;;) {
        // Every step of a line goes on by one instruction, so the count is
        // the pc's distance, and the step past the limit has a pc of its
        // own. That pc and the stop address ahead end the line as the
        // window's end does, and a step that reaches either has its tail to
        // run.
        // In work RAM: where the word two ahead leaves it.
        std::uint32_t end = InRam ? work_ram_code_end<Thumb>(start) : run.end;
        if (counted_at_start >= limit_near) {
            // The steps before that one.
            const std::uint64_t within = counted_at_start > limit ? 0 : limit - counted_at_start;
            if (start < end && within < (end - start) / kSize)
                end = start + static_cast<std::uint32_t>(within + 1) * kSize;
        }
        if (calm_stop > start) end = std::min(end, calm_stop);
        const auto counted = [&] { return counted_at_start + (p - start) / kSize; };
        bool branched = false;
        while (p < end) {
            const std::uint32_t ahead = p + 2 * kSize;
            const Decoded& entry = cache.get(InRam ? first : run.word<Thumb>(p), p, Thumb);
            if constexpr (InRam) {
                if (entry.banks) break;
                // take(p): the next word moves up and the one after it is read.
                first = second;
                second = work_ram_code<Thumb>(iwram, ahead);
            }
            const std::uint64_t irqs_before = Quiet ? irqs_at_start : g_runtime_irq_entries;
            fbus.restart();
            RecordCpu record;
            const armv4t::core::StepOut out = entry.step(record, fbus, entry.instr, entry.plan);
            if (out.status != armv4t::StepResult::Continue || fbus.left_work_ram() ||
                g_event_budget <= static_cast<std::int64_t>(out.cycles)) {
                const std::uint32_t to = g_cpu.R[15];
                // A call runs here only where the callee has nothing native
                // (it is queued for a build then); else it nests through dispatch.
                if (out.status != armv4t::StepResult::Branched || !runs_past_firmware(to) || (to & (Thumb ? 1u : 3u)) ||
                    ((g_cpu.cpsr & CPSR_T_BIT) != 0) != Thumb || !branches.stay ||
                    (!branches.calls && entry.call &&
                     !(branches.notes && branches.takeover->settled_not_native(to, Thumb) &&
                       !queue_callee(to, Thumb, *branches.caller))) ||
                    fbus.left_work_ram() || g_event_budget <= static_cast<std::int64_t>(out.cycles)) {
                    line.entry = &entry;
                    line.out = out;
                    line.irqs_before = irqs_before;
                    leave(StraightSteps::kRan, counted());
                    return;
                }
                // The branch stays, counted and ticked as the run takes it.
                const std::uint64_t m = counted() + 1;
                oxbow::runtime_tick_counters(out.cycles);
                const std::uint32_t s = p + kSize;
                const bool flushes = to != s || g_runtime_irq_entries != irqs_before;
                if (to != s) {
                    std::vector<std::uint32_t>& shadow = *branches.shadow;
                    if (branches.notes && register_call(entry, to, s, calm_stop, shadow))
                        queue_callee(to, Thumb, *branches.caller);
                    while (!shadow.empty() && (shadow.back() & ~1u) == to) shadow.pop_back();
                    if (entry.call) {
                        shadow.push_back(g_cpu.R[14]);
                        *branches.caller = oxbow::overlay_key(to, Thumb);
                    }
                }
                const bool back = to <= p;
                p = to;
                // Whatever the tail's reads find set, the tail does (reading
                // again), and so a refill that fails. A new block's start is
                // the tail's to ask about when native code may take over.
                bool refilled = !(oxbow::runtime_switches_on(oxbow::kSwitchSessionStopped | oxbow::kSwitchUnwinding |
                                                             oxbow::kSwitchInsnTrace) ||
                                  p == calm_stop || oxbow::overlay_ready_pending() || m > limit ||
                                  (branches.targets && to != s && !target_settled(branches, to, Thumb, back)));
                if (refilled && flushes) {
                    if constexpr (InRam) {
                        refilled = work_ram_code_at<Thumb>(p) && work_ram_code_at<Thumb>(p + kSize);
                        if (refilled) {
                            first = work_ram_code<Thumb>(iwram, p);
                            second = work_ram_code<Thumb>(iwram, p + kSize);
                        }
                    } else {
                        if (Quiet && held) {
                            refilled = FetchPipeline::held_through(p, run);
                        } else {
                            refilled = branches.pipeline->rewindow<Thumb>(*branches.bus, p, run, false);
                            held = Quiet;
                        }
                    }
                    if (refilled) line.flushed_at = p;
                }
                if (!refilled || gba_mod_function_hooks_active()) {
                    line.flushes = flushes;
                    line.back = back;
                    leave(StraightSteps::kTail, m);
                    return;
                }
                start = p;
                counted_at_start = m;
                branched = true;
                break;
            }
            oxbow::runtime_tick_counters(out.cycles);
            p += kSize;
            // Whatever the tail's reads find set, the tail does (reading
            // again). Quiet, a step that went on reached only work RAM and
            // ticked only the counters, so the switch word and the overlay
            // and hook flags can move only from another thread, at no
            // particular step: they are read after the line's branches and
            // at its end, as forced_calm_run reads its flags.
            if (!Quiet && (oxbow::runtime_switches_on(oxbow::kSwitchSessionStopped | oxbow::kSwitchUnwinding |
                                                      oxbow::kSwitchInsnTrace) ||
                           oxbow::overlay_ready_pending() || gba_mod_function_hooks_active())) {
                leave(StraightSteps::kTail, counted());
                return;
            }
        }
        if (branched) continue;
        const std::uint64_t m = counted();
        leave(p != start && (p == calm_stop || m > limit) ? StraightSteps::kTail : StraightSteps::kAtEnd, m);
        return;
    }
}

}  // namespace

extern "C" {

void runtime_unimplemented_op(const char* op_name, std::uint32_t pc) {
    oxbow::self_heal_fatal_abort(
        "runtime_arm: unimplemented op %s at pc=0x%08X (a CODEGEN gap, not a dispatch miss — NOT "
        "self-healed). Add the lowering in src/armv4t/arm_codegen.\n",
        op_name ? op_name : "(null)", pc);
}

void runtime_undefined_instruction(std::uint32_t pc, std::uint32_t thumb) {
    g_cpu.R[15] = pc;
    runtime_trace_dump_recent(96);
    runtime_stop_session("runtime_arm: undefined instruction at pc=0x%08X (%s); no firmware takes the trap",
                         pc, set_name(thumb));
}

void runtime_branch_leaves_memory(std::uint32_t from) {
    if (gba::GbaBus* bus = oxbow::active_bus()) {
        bus->access_pc = from & ~1u;
        bus->access_thumb = (from & 1u) != 0;
    }
}

void runtime_dispatch_miss(std::uint32_t target) {
    const std::uint32_t thumb = (g_cpu.cpsr & CPSR_T_BIT) ? 1 : 0;
    // An overlay's BX toward no memory leaves its own address in r15.
    const std::uint32_t from = g_cpu.R[15];
    if (!oxbow::guest_code_can_run(target) && oxbow::guest_code_can_run(from & ~1u)) runtime_branch_leaves_memory(from);
    // ARM code runs from the word: a target with bit 1 set fetches there.
    const std::uint32_t pc = target & (thumb ? ~1u : ~3u);
    g_cpu.R[15] = pc;
    gba::GbaBus* bus = oxbow::active_bus();
    if (pc <= 0x3FFF && bus && bus->native_bios) {
        if (pc == 0 && g_irq_nest_depth != 0) {
            enter_unmapped(pc, thumb);
            return;
        }
        runtime_stop_session("runtime_arm: native BIOS service is missing at 0x%08X (%s).", pc,
                             set_name(thumb));
        return;
    }
    if (!oxbow::guest_code_can_run(pc)) {
        // Open bus: no overlay can serve it, the bridge runs what the bus gives.
        if (!enter_unmapped(pc, thumb)) runtime_bridge_interpret(pc, thumb, 0, 0);
        return;
    }
    oxbow::bridge_dump_work_ram_at_miss(pc);
    if (oxbow::self_heal_strict_static()) {
        runtime_stop_session(
            "runtime_arm: STRICT_STATIC dispatch miss for pc=0x%08X (%s) — interpreter and overlay "
            "fallback are disabled. Add reviewed static discovery/code-copy metadata and "
            "regenerate.",
            pc, thumb ? "thumb" : "arm");
        return;
    }
    // Recorded for the reports; an overlay runs it once one is installed.
    if (oxbow::self_heal_handle_miss(pc, thumb != 0)) return;
    runtime_bridge_interpret(pc, thumb, 0, 0);
}

// Host stack a bridge needs left below it to nest guest calls through
// dispatch, and to run at all.
constexpr std::size_t kBridgeNestRoom = std::size_t{2} << 20;
constexpr std::size_t kBridgeLastRoom = std::size_t{128} << 10;

int runtime_bridge_interpret(std::uint32_t pc, std::uint32_t thumb, std::uint32_t stop_pc,
                             std::uint64_t budget) {
    if (oxbow::self_heal_strict_static()) {
        runtime_stop_session(
            "runtime_arm: STRICT_STATIC bridge interpreter execution for pc=0x%08X is forbidden; "
            "use verified AOT coverage.",
            pc);
        return 1;
    }
    // A bridge takes several KiB of host stack, and guest calls can bring
    // one in under another (through dispatch and back): near the stack's
    // end the session stops rather than the process.
    const std::size_t room = oxbow::host_stack_room(__builtin_frame_address(0));
    if (room < kBridgeLastRoom) {
        runtime_trace_dump_recent(96);
        runtime_stop_session("runtime_arm: guest calls at pc=0x%08X nest deeper than the host stack allows (%zu "
                             "bytes left)",
                             pc, room);
        return 1;
    }
    const bool explicit_budget = budget != 0;
    if (!budget) budget = 200'000'000;
    gba::GbaBus* bus = oxbow::active_bus();
    if (!bus) {
        runtime_stop_session("runtime_arm: bridge interpret for pc=0x%08X with no active bus — cannot bridge.", pc);
        return 1;
    }
    const std::uint32_t depth = runtime_call_stack_depth();
    const bool top_level = depth == 0;
    std::uint32_t stop;
    bool irq_continuation;
    if (stop_pc) {
        stop = stop_pc & ~1u;
        irq_continuation = false;
    } else if (depth > 0) {
        stop = runtime_call_stack_data()[depth - 1] & ~1u;
        irq_continuation = g_irq_nest_depth != 0;
    } else {
        stop = g_cpu.R[14] & ~1u;
        irq_continuation = g_irq_nest_depth != 0;
        oxbow::self_heal_note_top_level_bridge(pc, thumb != 0);
    }
    oxbow::bridge_dump_ring_at_entry();
    const std::vector<std::uint32_t> stack_copy(runtime_call_stack_data(), runtime_call_stack_data() + depth);
    const std::uint32_t floor_at_entry = runtime_call_stack_floor();

    if (!thumb) pc &= ~3u;  // the fetch ignores bit 1 of an ARM pc
    g_cpu.R[15] = pc;
    g_cpu.cpsr = (g_cpu.cpsr & ~CPSR_T_BIT) | (thumb ? CPSR_T_BIT : 0u);
    keep_status_bits();
    // The bridge steps on the record in place. Where a check may change the
    // record and then let the step go on (the first instruction's session
    // check, a mod hook), the step works on the copy `st` taken before, as
    // it always has, until the record is read back whole.
    armv4t::CPUState st;
    bool on_copy = false;
    const auto to_copy = [&] {
        if (!on_copy) oxbow::load_arm_cpu_into_interp(g_cpu, st);
        on_copy = true;
    };
    // The record changed outside the step: read back whole, the copy is
    // no longer needed.
    const auto record_read_back = [&] { on_copy = false; };
    std::vector<std::uint32_t> shadow;
    // The function the bridge's calls are queued from (see LineBranches).
    std::uint64_t caller = oxbow::overlay_key(pc, thumb != 0);
    std::uint64_t n = 0;
    DecodeCache& decoded = g_decoded;  // this thread's; nested bridges share it
    FetchPipeline pipeline;
    // Only the start right after the leave takes the words (a start after
    // a yield here refills, as one after a savestate load would).
    // The second word it took is run as the CPU fetched it: no native code
    // of the bytes there now takes over at it before the first step is past.
    std::uint32_t held_pc = 1u;  // odd: none
    bool held_thumb = false;
    if (g_fetched.bus == bus && g_fetched.clock == g_runtime_cycles && g_fetched.pc == g_cpu.R[15] &&
        g_fetched.thumb == (thumb != 0) && g_fetched.loop_exits == oxbow::g_dispatch_loop_exits) {
        pipeline.seed(*bus, g_fetched.pc, g_fetched.thumb, g_fetched.first, g_fetched.second, g_fetched.words);
        if (g_fetched.words > 1) {
            held_pc = g_fetched.pc + (g_fetched.thumb ? 2u : 4u);
            held_thumb = g_fetched.thumb;
        }
    }
    g_fetched.bus = nullptr;
    // The checks after a step answer in place as in a forced step's calm
    // (see ForcedCalm).
    bool calm = false;
    std::int64_t restore_to = -1;  // call-return entries to keep on stop
    // Each call nested through dispatch costs another bridge's frame: with
    // less room than that leaves safe, this bridge runs its calls itself.
    const bool nest_calls = oxbow::overlay_enabled() && room >= kBridgeNestRoom;
    // Native code can take over at the interpreter's PC: a translated entry
    // or an installed overlay.
    TakeoverAnswers& takeover = oxbow::thread_object<TakeoverAnswers>();
    const auto held = [&] { return n <= 1 && g_cpu.R[15] == held_pc && ((g_cpu.cpsr & CPSR_T_BIT) != 0) == held_thumb; };
    const auto native_at = [&takeover, &held] {
        return !held() && takeover.native_at(g_cpu.R[15], (g_cpu.cpsr & CPSR_T_BIT) != 0);
    };
    const auto native_at_target = [&takeover, &held](bool loop_head) {
        return !held() && takeover.native_at_target(g_cpu.R[15], (g_cpu.cpsr & CPSR_T_BIT) != 0, loop_head);
    };
    // The record as the step left it, the copy's whole when it is on.
    const auto sync_record = [&] {
        if (on_copy) oxbow::store_interp_into_arm_cpu(st, g_cpu);
        else keep_status_bits();
    };

    oxbow::ForceInterpBus fbus(bus);
    constexpr int kNext = -1;   // step again
    constexpr int kLeave = -2;  // leave the loop for the common exit
    const auto over_budget = [&]() -> int {
        sync_record();
        if (explicit_budget) return 0;
        // At top level there is no frame to return to: without
        // translated code that is the normal state, so hand back to
        // the dispatcher, which enters the bridge again in the same slice.
        if (top_level && !irq_continuation) return kLeave;
        // A guest that never comes back (an interrupt handler that runs
        // the game from inside it) is legal: the bridge goes on in this
        // frame, and the session's frame limit ends it as any other run.
        // Such a run still leaves its ring for whoever asked.
        oxbow::bridge_dump_ring_before_abort();
        g_interp_insns += n;
        n = 0;
        return kNext;
    };
    // What the calm copy's checks compare with: no stop address for an
    // interrupt's continuation (q is even), and whether native code is asked.
    const std::uint32_t calm_stop = irq_continuation ? 1u : stop;
    const bool asks_native = irq_continuation || top_level;
    const std::uint32_t entry_pc = pc & ~1u;
    // One step and its checks. A calm step with the record current and no
    // hook enabled runs as its own copy for its instruction set (kCalmArm,
    // kCalmThumb), with the first instruction's session check, the hook and
    // the copy folded away, and a short tail when it only went on.
    constexpr int kCalmArm = 1, kCalmThumb = 2;
    // A step the calm run below has already run: its pc, entry and answer.
    struct Ran {
        std::uint32_t p = 0;
        const Decoded* entry = nullptr;
        armv4t::StepResult status = armv4t::StepResult::Continue;
        std::uint32_t cycles = 1;
        std::uint64_t irqs_before = 0;
    };
    const Ran not_ran;
    const auto step = [&](auto calm_tag, auto ran_tag, const Ran& ran) __attribute__((always_inline)) -> int {
        constexpr bool calm_in = decltype(calm_tag)::value != 0;
        // Only a calm step is ever run ahead, in place, on no bank.
        constexpr bool has_ran = decltype(ran_tag)::value;
        static_assert(!has_ran || calm_in);
        const std::uint32_t p = has_ran ? ran.p : g_cpu.R[15];
        const bool t = calm_in ? decltype(calm_tag)::value == kCalmThumb : (g_cpu.cpsr & CPSR_T_BIT) != 0;
        // The mode the step starts in. With no hook to run first, only a
        // banked step (the only one that returns from an exception) reads it.
        std::uint32_t mode = calm_in ? 0 : g_cpu.cpsr & 0x1F;
        const Decoded* entry_at = ran.entry;
        std::uint64_t irqs_before = ran.irqs_before;
        std::uint32_t cycles = ran.cycles;
        armv4t::StepResult status = ran.status;
        bool banks = false;
        bool in_place = true;
        if constexpr (!has_ran) {
            if (!oxbow::guest_code_can_run(p) && enter_unmapped(p, t)) {
                g_interp_insns += n;
                return 1;
            }
            // A calm step follows a step, and the loop sent it here only with no
            // hook enabled and the record current.
            if constexpr (!calm_in) {
                // In a session, translated code asks at the start of every
                // instruction whether its step ends there (taking a pending
                // interrupt at that point); the bridge's first instruction asks too,
                // so both run the same instructions in a step.
                if (n == 0 && g_session_execution) {
                    to_copy();
                    if (oxbow::runtime_should_yield_inline()) {
                        bus->bios_readable = g_cpu.R[15] <= 0x3FFF;
                        return 1;
                    }
                }
                if (gba_mod_function_hooks_active()) {
                    to_copy();
                    if (gba_mod_function_entry(p, t, &g_cpu)) {
                        g_interp_insns += n;
                        bus->bios_readable = g_cpu.R[15] <= 0x3FFF;
                        if (!top_level && !irq_continuation) runtime_call_stack_restore(stack_copy.data(), depth - 1);
                        return 1;
                    }
                }
            }
            if (g_runtime_insn_trace) runtime_insn_fp();
            // A call below (a service, the tick's interrupt) can enter the
            // interpreter again and reuse the cache entry: what is needed of the
            // instruction after the step is read before those calls.
            entry_at = &decoded.get(pipeline.take(*bus, p, t), p, t);
            irqs_before = g_runtime_irq_entries;
            cycles = 1;
            fbus.restart();
            // The record when it is current and the instruction touches no bank.
            banks = entry_at->banks;
            in_place = calm_in ? !banks : !on_copy && !banks;
            if (calm_in && banks) mode = g_cpu.cpsr & 0x1F;
            if (!in_place) to_copy();
            if (in_place) {
                RecordCpu record;
                const armv4t::core::StepOut out = entry_at->step(record, fbus, entry_at->instr, entry_at->plan);
                status = out.status;
                cycles = out.cycles;
            } else {
                status = armv4t::core::step_on(st, fbus, entry_at->instr, entry_at->plan, &cycles);
            }
            ++n;
        }
        const Decoded& entry = *entry_at;
        const armv4t::Instr& instr = entry.instr;
        if (status == armv4t::StepResult::Undefined) {
            g_interp_insns += n;
            runtime_undefined_instruction(p, t);
            return 1;
        }
        if (status == armv4t::StepResult::NotImplemented) {
            sync_record();
            g_interp_insns += n;
            runtime_trace_dump_recent(96);
            runtime_stop_session(
                "runtime_arm: SELF-HEAL bridge hit interpreter %s at pc=0x%08X while bridging "
                "dispatch miss 0x%08X. The reference interpreter cannot execute this op; add its "
                "lowering in src/armv4t/interpreter.",
                status == armv4t::StepResult::Undefined ? "Undefined" : "NotImplemented", p, pc);
            return 1;
        }
        // An instruction that touched no bank changed only r0-r15 and the
        // status word; on the copy, those go back (and the banks after one
        // that touches them).
        const bool call = entry.call;
        // Only banked steps return from exceptions.
        const bool clean = (calm_in || calm) && !banks && !fbus.left_work_ram();
        if (in_place) {
            keep_status_bits();
        } else if (banks) {
            oxbow::store_interp_into_arm_cpu(st, g_cpu);
            on_copy = false;  // written whole: the record is current again
        } else {
            oxbow::store_interp_registers_into_arm_cpu(st, g_cpu);
        }
        bool ticked_in_place = false;
        if (status == armv4t::StepResult::SoftwareInterrupt) {
            g_cpu.R[15] = p + (t ? 2 : 4);
            runtime_swi(instr.swi_comment);  // read before the call
        } else {
            if (status == armv4t::StepResult::ExceptionReturn) runtime_note_interpreted_exception_return(mode);
            ticked_in_place = tick_after_step(cycles, clean, "bridge");
        }
        // Only a service or the tick's device work changes the record now.
        if (!ticked_in_place) record_read_back();
        calm = ticked_in_place && clean && g_cpu.R[15] > 0x3FFFu && g_event_budget > 0;
        const std::uint32_t q = g_cpu.R[15] & ~1u;
        const std::uint32_t s = (p + (t ? 2 : 4)) & ~1u;
        // A clean step ticked in place that went on moved the pc by one
        // instruction in the same set and took no interrupt.
        const bool went_on = ticked_in_place && clean && status == armv4t::StepResult::Continue;
        if constexpr (calm_in) {
            // Went on and stays calm: the pc is past the firmware, no call
            // or return moved it, the yield check answers in place, so of
            // the checks below only these can answer.
            if (went_on && calm) {
                if (g_session_execution && oxbow::g_session_interpreter_single_step) oxbow::g_session_slice = false;
                if (g_session_stopped || g_runtime_unwinding) return kLeave;
                if (q == calm_stop) return kLeave;
                // q is past the firmware: the takeover's quick answer first.
                if (asks_native && q != entry_pc && !takeover.none_past_firmware() && native_at()) return kLeave;
                return n > budget ? over_budget() : kNext;
            }
        }
        if (!went_on && (q != s || ((g_cpu.cpsr & CPSR_T_BIT) != 0) != t || g_runtime_irq_entries != irqs_before ||
                         status == armv4t::StepResult::SoftwareInterrupt)) {
            pipeline.flush();
            after_branch(*bus, p, t);
        }
        // With overlays on, a call the bridge makes goes through dispatch as
        // translated code's calls do, so the callee is a miss of its own (and
        // runs as an overlay once one is built); the bridge goes on at the
        // return address. A callee that does not come back there (a yield, a
        // stopped session) ends the bridge the way translated code returns.
        // A callee with nothing native is queued for a build (as a miss
        // would be) and called here, as the bridge alone does.
        if (nest_calls && q != s && status != armv4t::StepResult::SoftwareInterrupt && call &&
            (native_at() || queue_callee(g_cpu.R[15], (g_cpu.cpsr & CPSR_T_BIT) != 0, caller))) {
            runtime_call_push_return(s);
            runtime_dispatch(g_cpu.R[15]);
            record_read_back();
            calm = false;
            pipeline.flush();
            if ((g_cpu.R[15] & ~1u) != s || runtime_session_stopped()) {
                runtime_call_cancel_return(s);
                g_interp_insns += n;
                bus->bios_readable = g_cpu.R[15] <= 0x3FFF;
                return 1;
            }
            return kNext;
        }
        if (q != s) {
            if (nest_calls && status != armv4t::StepResult::SoftwareInterrupt && register_call(entry, q, s, stop, shadow))
                queue_callee(q, (g_cpu.cpsr & CPSR_T_BIT) != 0, caller);
            while (!shadow.empty() && (shadow.back() & ~1u) == q) shadow.pop_back();
            if (status != armv4t::StepResult::SoftwareInterrupt && call) {
                shadow.push_back(g_cpu.R[14]);
                caller = oxbow::overlay_key(q, (g_cpu.cpsr & CPSR_T_BIT) != 0);
            }
        }
        if (g_session_execution && oxbow::g_session_interpreter_single_step) oxbow::g_session_slice = false;
        if (g_session_stopped || g_runtime_unwinding) return kLeave;  // runtime_session_stopped() in place
        // The native firmware model owns every firmware address.
        if (q <= 0x3FFF && bus->native_bios && q != (pc & ~1u)) return kLeave;
        if (ticked_in_place && !clean) calm = oxbow::runtime_run_fits_inline();
        // While calm the check answers in place (0) and is skipped.
        if (!calm) {
            // A handler ends frames too once it runs in User or System mode
            // (one that never returns must).
            const std::uint32_t now_mode = g_cpu.cpsr & 0x1F;
            const bool frame_due = g_runtime_vblank_starts != g_runtime_yielded_vblank_start &&
                                   (now_mode == 0x10 || now_mode == 0x1F);
            const std::uint64_t irqs_at_check = g_runtime_irq_entries;
            // Out of place the check may change the record even when it
            // answers 0: the bridge goes on from (or leaves behind) the
            // record as the step left it.
            const bool out_of_place = !oxbow::runtime_yield_answers_in_place();
            ArmCpuState left;
            if (out_of_place && !on_copy) {
                left = g_cpu;
                left.cpsr &= armv4t::core::kPsrWordMask;
            }
            const auto put_back = [&] {
                if (on_copy) oxbow::store_interp_into_arm_cpu(st, g_cpu);
                else g_cpu = left;
                on_copy = false;
            };
            if ((!irq_continuation || frame_due) && oxbow::runtime_should_yield_inline()) {
                // A session's check may take an interrupt: the CPU is at its
                // vector now, and the record left behind must say so.
                if (g_runtime_irq_entries != irqs_at_check) record_read_back();
                else if (out_of_place) put_back();
                restore_to = static_cast<std::int64_t>(runtime_call_stack_depth());
                return kLeave;
            }
            if (out_of_place) put_back();
        }
        if (irq_continuation) {
            if (status == armv4t::StepResult::ExceptionReturn && mode == 0x12 &&
                g_irq_iret_depth == g_irq_nest_depth && !oxbow::g_resumable_context)
                return kLeave;
            if (q != (pc & ~1u) && native_at()) return kLeave;
        } else {
            if (q == stop) return kLeave;
            if (top_level) {
                if (q != (pc & ~1u) && native_at_target(q != s && q <= p)) return kLeave;
            } else if (!stop_pc && depth >= 2 && !call && q != s &&
                       std::find(shadow.begin(), shadow.end(), q) == shadow.end()) {
                bool found = false;
                for (std::uint32_t i = depth - 1; i-- > floor_at_entry;) {
                    if ((stack_copy[i] & ~1u) == q) {
                        restore_to = i;
                        found = true;
                        break;
                    }
                }
                if (found) return kLeave;
            }
        }
        return n > budget ? over_budget() : kNext;
    };
    // Calm steps back to back while each one reads its word through the
    // pipeline's fresh window (with the two after it), touches no bank, goes
    // on to the next instruction or branches within its set past the
    // firmware (not a call the bridge nests, and not where a return is
    // searched for on the call stack), stays in work RAM and fits the event
    // budget: of the calm copy only the step itself, the counters and the
    // checks of its tail remain for those (the pc stays past the firmware,
    // the status word keeps its mode, mask and T bits, the tick only counts;
    // the pipeline's queue and the count are written back before they are
    // read). Of the tail's reads only these can change here: the overlay
    // worker's flag and the takeover answers (after a full answer); a single
    // stepped slice is ended by the first step. A step that is not such a
    // step ends the run: it finishes as the calm copy, or, when it did not
    // run, runs as one.
    const bool branches_stay = asks_native || stop_pc || depth < 2;
    // The same in internal work RAM (InWorkRam), with the queue kept word
    // by word as in forced_iwram_run.
    const auto calm_run = [&](auto calm_tag, auto ram_tag) __attribute__((always_inline)) -> int {
        constexpr bool in_thumb = decltype(calm_tag)::value == kCalmThumb;
        constexpr bool in_ram = decltype(ram_tag)::value;
        constexpr std::uint32_t kSize = in_thumb ? 2 : 4;
        std::uint32_t p = g_cpu.R[15];
        FetchPipeline::Run run;
        std::uint32_t first = 0, second = 0;  // in work RAM: the words queued for p
        // An even pc stays even here: q, the pc the tail compares, is the pc.
        if ((p & 1) || !(in_ram ? pipeline.queued_at<in_thumb>(p, first, second) : pipeline.run_at<in_thumb>(p, run)))
            return step(calm_tag, std::false_type{}, not_ran);
        // As the first step's fetch leaves it; every later fetch and
        // work-RAM read here stores the same.
        bus->bios_readable = false;
        const std::uint8_t* const iwram = bus->iwram.data();
        const DecodeCache::View cache(decoded);
        const bool ends_slice = g_session_execution && oxbow::g_session_interpreter_single_step;
        // Whether the takeover question answers false here unless the
        // overlay worker has finished builds.
        bool native_quiet = !asks_native || takeover.none_above_now();
        // Whether the takeover question is asked after every step: where a
        // translated program or a template may serve a pc past the firmware.
        // Overlays start only where a call or a jump goes, so with none of
        // those it is asked only where a branch went (a block's start),
        // which ends a straight line when it may answer true.
        bool steps_asked = asks_native && !runtime_nothing_native_above_firmware();
        // Whether the tail has more to do than the checks every step makes:
        // end the slice, or ask the takeover question.
        bool busy_tail = ends_slice || (!native_quiet && steps_asked);
        // A loop's head is asked for an overlay even while nothing native is installed.
        const bool loops_asked = asks_native && oxbow::overlay_enabled();
        std::uint64_t m = n;  // n, kept here while the run lasts
        // As in forced_calm_run: the pipeline is flushed while p is still
        // where the last flushing branch went.
        std::uint32_t flushed_at = ~0u;
        // The queue as take(at) leaves it, with the run's words.
        const auto queue_after = [&](std::uint32_t at) {
            if constexpr (in_ram) pipeline.requeue(at, first, second);
            else pipeline.queue_at<in_thumb>(at);
        };
        // With the trace on every step is the calm copy's.
        if (oxbow::runtime_switches_on(oxbow::kSwitchInsnTrace)) return step(calm_tag, std::false_type{}, not_ran);
        // The step count past which the tail stops the run: the budget, or 0
        // once the instruction trace is on, so that the tail ends the run
        // where the next step's trace test would. (The bridge turns calm
        // only with the trace off, and only a trace reset turns it on.)
        std::uint64_t limit = budget;
        LineBranches branches{&pipeline, bus, &shadow, branches_stay, !nest_calls, false, nest_calls, &takeover, &caller};
        for (;;) {
            // Straight lines and the branches between them, while the tail is quiet, first.
            StraightSteps line{p, m, first, second, in_ram ? FetchPipeline::Run{0, 0, 0} : run, flushed_at};
            branches.targets = !native_quiet || loops_asked;
            if (!busy_tail) {
                if (RunWindow(bus).quiet())
                    bridge_straight_steps<in_thumb, true, in_ram>(line, cache, branches, iwram, limit, calm_stop, fbus);
                else
                    bridge_straight_steps<in_thumb, false, in_ram>(line, cache, branches, iwram, limit, calm_stop, fbus);
                p = line.p;
                m = line.m;
                first = line.first;
                second = line.second;
                if constexpr (!in_ram) run = line.run;
                flushed_at = line.flushed_at;
            }
            bool flushes = line.flushes;
            bool back = line.back;
            if (line.kind != StraightSteps::kTail) {
                const Decoded* at = line.entry;
                armv4t::core::StepOut out = line.out;
                std::uint64_t irqs_before = line.irqs_before;
                if (line.kind == StraightSteps::kAtEnd) {
                    const std::uint32_t ahead = p + 2 * kSize;
                    std::uint32_t word;
                    if constexpr (in_ram) {
                        if (!work_ram_code_at<in_thumb>(ahead)) break;
                        word = first;
                    } else {
                        if (p >= run.end) break;
                        word = run.word<in_thumb>(p);
                    }
                    at = &cache.get(word, p, in_thumb);
                    // In the window a banked entry's step runs nothing and
                    // answers as no kept step does; here the take below
                    // comes first.
                    if (in_ram && at->banks) break;
                    if constexpr (in_ram) {
                        // take(p): the next word moves up and the one after it is read.
                        first = second;
                        second = work_ram_code<in_thumb>(iwram, ahead);
                    }
                    irqs_before = g_runtime_irq_entries;
                    fbus.restart();
                    RecordCpu record;
                    out = at->step(record, fbus, at->instr, at->plan);
                }
                const Decoded& entry = *at;
                const auto [status, cycles] = out;
                const bool went_on = status == armv4t::StepResult::Continue;
                if ((!went_on && (status != armv4t::StepResult::Branched || !runs_past_firmware(g_cpu.R[15]) ||
                                  (g_cpu.R[15] & (in_thumb ? 1u : 3u)) || ((g_cpu.cpsr & CPSR_T_BIT) != 0) != in_thumb ||
                                  !branches_stay || (nest_calls && entry.call))) ||
                    fbus.left_work_ram() || g_event_budget <= static_cast<std::int64_t>(cycles)) {
                    if (!in_ram && entry.banks) break;  // not run: the step at p is the calm copy's
                    n = m + 1;
                    queue_after(p + kSize);  // as take(p) left it
                    return step(calm_tag, std::true_type{},
                                Ran{p, &entry, status, static_cast<std::uint32_t>(cycles), irqs_before});
                }
                ++m;
                oxbow::runtime_tick_counters(cycles);
                const std::uint32_t s = p + kSize;
                back = !went_on && g_cpu.R[15] <= p;
                p = went_on ? s : g_cpu.R[15];
                flushes = !went_on && (p != s || g_runtime_irq_entries != irqs_before);
                if (!went_on && p != s) {
                    if (nest_calls && register_call(entry, p, s, calm_stop, shadow))
                        queue_callee(p, in_thumb, caller);
                    while (!shadow.empty() && (shadow.back() & ~1u) == p) shadow.pop_back();
                    if (entry.call) shadow.push_back(g_cpu.R[14]);
                }
            }
            const std::uint32_t q = p;
            // The calm copy's tail. Ending the slice is a store that the two
            // tests before the takeover question do not read, so it is made
            // on each way on from them.
            // g_session_stopped || g_runtime_unwinding, as their one word shows
            // them, read with the trace's bit.
            const std::uint32_t on = oxbow::runtime_switches_on(oxbow::kSwitchSessionStopped |
                                                                oxbow::kSwitchUnwinding | oxbow::kSwitchInsnTrace);
            if (on || q == calm_stop) {
                if ((on & ~oxbow::kSwitchInsnTrace) || q == calm_stop) {
                    if (ends_slice) oxbow::g_session_slice = false;
                    n = m;
                    return kLeave;
                }
                limit = 0;
            }
            const bool ready = oxbow::overlay_ready_pending();
            const bool at_block = flushes && asks_native;
            if (busy_tail || ready || at_block) {
                if (ends_slice) oxbow::g_session_slice = false;
                if (at_block || ready || (!native_quiet && steps_asked)) {
                    if (asks_native && q != entry_pc) {
                        n = m;
                        if (native_at_target(back && at_block)) return kLeave;
                    }
                    native_quiet = !asks_native || takeover.none_above_now();
                    steps_asked = asks_native && !runtime_nothing_native_above_firmware();
                }
                busy_tail = ends_slice || (!native_quiet && steps_asked);
            }
            if (m > limit) {
                if (m > budget) {
                    n = m;
                    return over_budget();
                }
                // The trace is on: the next step's test would end the run.
                // A rewindow after a flush is not seen: the exit flushes.
                if (flushes) flushed_at = p;
                break;
            }
            if (flushes) {
                flushed_at = p;
                if constexpr (in_ram) {
                    if (!work_ram_code_at<in_thumb>(p) || !work_ram_code_at<in_thumb>(p + kSize)) break;
                    first = work_ram_code<in_thumb>(iwram, p);
                    second = work_ram_code<in_thumb>(iwram, p + kSize);
                } else if (!pipeline.rewindow<in_thumb>(*bus, p, run, false)) {
                    break;
                }
            }
            // The loop's own choice of the next step.
            if (gba_mod_function_hooks_active()) break;
        }
        const bool ran_any = m != n;
        n = m;
        if (!ran_any) return step(calm_tag, std::false_type{}, not_ran);
        // The pipeline as the last step's take left it, or flushed.
        if (p == flushed_at) pipeline.flush();
        else queue_after(p);
        return kNext;
    };
    // Internal work RAM or the window, by where the pc is.
    const auto calm_run_at = [&](auto calm_tag) __attribute__((always_inline)) -> int {
        if ((g_cpu.R[15] >> 24) == 0x03) return calm_run(calm_tag, std::true_type{});
        return calm_run(calm_tag, std::false_type{});
    };
    for (;;) {
        int r;
        if (calm && !on_copy && !gba_mod_function_hooks_active())
            r = (g_cpu.cpsr & CPSR_T_BIT) ? calm_run_at(std::integral_constant<int, kCalmThumb>{})
                                          : calm_run_at(std::integral_constant<int, kCalmArm>{});
        else
            r = step(std::integral_constant<int, 0>{}, std::false_type{}, not_ran);
        if (r == kNext) continue;
        if (r == kLeave) break;
        return r;
    }
    g_interp_insns += n;
    sync_record();
    bus->bios_readable = g_cpu.R[15] <= 0x3FFF;
    if (restore_to >= 0) {
        if (static_cast<std::uint32_t>(restore_to) < runtime_call_stack_depth())
            runtime_call_stack_restore(stack_copy.data(), static_cast<std::uint32_t>(restore_to));
    } else if (!top_level && !irq_continuation && !runtime_session_stopped() && !g_runtime_unwinding) {
        runtime_call_stack_restore(stack_copy.data(), depth - 1);
    } else if (top_level && !irq_continuation && g_cpu.R[15] > 0x3FFFu && !runtime_session_stopped() &&
               !g_runtime_unwinding) {
        // Left at top level (for native code, at the entry's return address
        // or past the budget): the dispatch loop goes on in the same slice,
        // so where the slices end depends neither on when a background build
        // arrived nor on where the bridge was entered (a loaded state).
        runtime_jump(g_cpu.R[15]);
    }
    return 1;
}

void runtime_native_ram_fetched(std::uint32_t pc, std::uint32_t first, std::uint32_t second, std::uint32_t words) {
    g_cpu.R[15] = pc;
    g_fetched = FetchedWords{oxbow::active_bus(), g_runtime_cycles, oxbow::g_dispatch_loop_exits, pc, first, second,
                             words, (g_cpu.cpsr & CPSR_T_BIT) != 0};
}

int runtime_native_ram_fetched_at(std::uint32_t pc, std::uint32_t thumb) {
    return g_fetched.bus && g_fetched.bus == oxbow::active_bus() && g_fetched.clock == g_runtime_cycles &&
           g_fetched.pc == pc && g_fetched.thumb == (thumb != 0) && g_fetched.loop_exits == oxbow::g_dispatch_loop_exits;
}

int runtime_force_interp_step(void) {
    ForcedCalm calm;
    oxbow::ForceInterpBus fbus(nullptr);
    return forced_step<false>(g_decoded, g_forced, calm, fbus);
}

}  // extern "C"

namespace oxbow {

void runtime_force_interp_steps(ForcedStepGate gate, void* context, std::uint64_t& slices) {
    DecodeCache& decoded = g_decoded;
    ForcedPipeline& forced = g_forced;
    ForcedCalm calm;
    oxbow::ForceInterpBus fbus(nullptr);
    for (;;) {
        int r;
        if (!calm.next) r = forced_step<false>(decoded, forced, calm, fbus);
        else if (!calm.direct) r = forced_step<true>(decoded, forced, calm, fbus);
        else if (g_cpu.cpsr & CPSR_T_BIT) r = forced_calm_run<true>(decoded, forced, calm, fbus, slices);
        else r = forced_calm_run<false>(decoded, forced, calm, fbus, slices);
        if (r != 0) return;
        calm.direct = false;
        if (!calm.kept) {
            if (!gate(context)) return;
            continue;
        }
        // runtime_force_interp_claims_inline: a kept step left the pc past
        // the firmware.
        if (g_force_interp) calm.direct = true;
        else if (!runtime_force_interp_claims(g_cpu.R[15] & ~1u, (g_cpu.cpsr & CPSR_T_BIT) ? 1u : 0u)) return;
        ++slices;
        if (overlay_ready_pending()) {
            overlay_detail::drain_ready_now();
            calm.direct = false;
        }
    }
}

}  // namespace oxbow
