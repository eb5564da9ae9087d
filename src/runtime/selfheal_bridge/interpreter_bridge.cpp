// The interpreter bridge: code with nothing native run step by step on the
// guest's CPU record until native code can take over or the call returns.
#include "runtime/selfheal_bridge/interpreter_bridge.h"

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "armv4t/interpreter/arm_cpu_bridge.h"
#include "armv4t/interpreter/interpreter.h"
#include "armv4t/interpreter/interpreter_core.h"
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
#include "runtime/bridge/yield.h"
#include "runtime/contexts/session_slice.h"
#include "runtime/selfheal_bridge/bridge_dumps.h"
#include "runtime/selfheal_bridge/decode_cache.h"
#include "runtime/selfheal_bridge/fetch_pipeline.h"
#include "runtime/selfheal_bridge/straight_steps.h"
#include "runtime/selfheal_bridge/takeover_answers.h"
#include "runtime/selfheal_bridge/work_ram_code.h"
#include "selfheal/miss_report/miss_path.h"
#include "selfheal/miss_report/miss_reports.h"
#include "selfheal/mod_hooks/gba_mod_hooks.h"
#include "selfheal/overlay/overlay_loader.h"

extern "C" {
std::uint64_t g_interp_insns = 0;
}

namespace {

using namespace oxbow::bridge_detail;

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

}  // namespace

extern "C" {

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
            if (!code_can_run(p) && enter_unmapped(p, t)) {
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
                status = step_banked(st, fbus, entry_at->instr, entry_at->plan, &cycles);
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

}  // extern "C"
