#include "runtime/selfheal_bridge/straight_steps.h"

#include <algorithm>

#include "runtime/arm/exceptions.h"
#include "runtime/bridge/yield.h"
#include "runtime/selfheal_bridge/work_ram_code.h"
#include "runtime/contexts/session_slice.h"
#include "selfheal/mod_hooks/gba_mod_hooks.h"
#include "selfheal/overlay/overlay_loader.h"

namespace oxbow::bridge_detail {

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

template void bridge_straight_steps<false, false, false>(StraightSteps&, const DecodeCache::View, const LineBranches&,
                                                          const std::uint8_t*, std::uint64_t, std::uint32_t,
                                                          oxbow::ForceInterpBus&);
template void bridge_straight_steps<false, false, true>(StraightSteps&, const DecodeCache::View, const LineBranches&,
                                                          const std::uint8_t*, std::uint64_t, std::uint32_t,
                                                          oxbow::ForceInterpBus&);
template void bridge_straight_steps<false, true, false>(StraightSteps&, const DecodeCache::View, const LineBranches&,
                                                          const std::uint8_t*, std::uint64_t, std::uint32_t,
                                                          oxbow::ForceInterpBus&);
template void bridge_straight_steps<false, true, true>(StraightSteps&, const DecodeCache::View, const LineBranches&,
                                                          const std::uint8_t*, std::uint64_t, std::uint32_t,
                                                          oxbow::ForceInterpBus&);
template void bridge_straight_steps<true, false, false>(StraightSteps&, const DecodeCache::View, const LineBranches&,
                                                          const std::uint8_t*, std::uint64_t, std::uint32_t,
                                                          oxbow::ForceInterpBus&);
template void bridge_straight_steps<true, false, true>(StraightSteps&, const DecodeCache::View, const LineBranches&,
                                                          const std::uint8_t*, std::uint64_t, std::uint32_t,
                                                          oxbow::ForceInterpBus&);
template void bridge_straight_steps<true, true, false>(StraightSteps&, const DecodeCache::View, const LineBranches&,
                                                          const std::uint8_t*, std::uint64_t, std::uint32_t,
                                                          oxbow::ForceInterpBus&);
template void bridge_straight_steps<true, true, true>(StraightSteps&, const DecodeCache::View, const LineBranches&,
                                                          const std::uint8_t*, std::uint64_t, std::uint32_t,
                                                          oxbow::ForceInterpBus&);

}  // namespace oxbow::bridge_detail
