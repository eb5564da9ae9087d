// The interpreter's steps over the console bus, and forced interpretation:
// one instruction per step on the active machine, its pipeline kept between
// steps, and runs of calm steps back to back. The steps are made here, beside
// the bus they run on and the forced steps that run them most.
#include <cstdint>

#include "armv4t/arm_decode.h"
#include "armv4t/interpreter/arm_cpu_bridge.h"
#include "armv4t/thumb_decode.h"
#include "runtime/bridge/work_ram_access.h"
#include "runtime/selfheal_bridge/force_interp_work_ram.h"
#include "gba/bus/gba_bus.h"
#include "runtime/arm/exceptions.h"
#include "runtime/bridge/yield.h"
#include "runtime/selfheal_bridge/decode_cache.h"
#include "runtime/selfheal_bridge/fetch_pipeline.h"
#include "runtime/selfheal_bridge/interpreter_bridge.h"
#include "runtime/selfheal_bridge/work_ram_code.h"
#include "selfheal/mod_hooks/gba_mod_hooks.h"
#include "selfheal/overlay/overlay_loader.h"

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

armv4t::Instr decode(std::uint32_t word, std::uint32_t pc, bool thumb) {
    if (thumb) return armv4t::ThumbDecoder::decode(static_cast<std::uint16_t>(word), pc);
    return armv4t::ArmDecoder::decode(word, pc);
}

bool is_call(const armv4t::Instr& in) {
    return in.op == armv4t::IrOp::Bl || in.op == armv4t::IrOp::Blx || in.op == armv4t::IrOp::BlLo;
}

}  // namespace

namespace oxbow::bridge_detail {

// The steps are made here, beside the bus they run on, so that its calls
// inline into them.
void DecodeCache::fill(Entry& e, std::uint32_t word, std::uint32_t pc, bool thumb) {
    e.d.instr = decode(word, pc, thumb);
    e.d.plan = armv4t::core::plan_of(e.d.instr);
    e.d.banks = armv4t::uses_banked_state(e.d.instr);
    e.d.call = is_call(e.d.instr);
    e.d.reg_jump = e.d.instr.op == armv4t::IrOp::Bx && e.d.instr.rm != 14;
    e.d.step = e.d.banks ? &not_run_here : armv4t::core::step_fn_of<oxbow::ForceInterpBus, RecordCpu>(e.d.instr);
    e.pc = pc;
    e.word = word;
}

armv4t::StepResult step_banked(armv4t::CPUState& st, oxbow::ForceInterpBus& fbus, const armv4t::Instr& instr,
                               const armv4t::core::StepPlan& plan, std::uint32_t* cycles) {
    return armv4t::core::step_on(st, fbus, instr, plan, cycles);
}

}  // namespace oxbow::bridge_detail

namespace {

using namespace oxbow::bridge_detail;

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
    if (!(after_kept ? runs_past_firmware(p) : code_can_run(p)) && enter_unmapped(p, t)) return 1;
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

}  // namespace

extern "C" {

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
