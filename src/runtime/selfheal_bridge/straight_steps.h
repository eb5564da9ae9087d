// The bridge's calm run over straight lines of steps, in a frame of its own.
#pragma once

#include <cstdint>
#include <vector>

#include "runtime/selfheal_bridge/decode_cache.h"
#include "runtime/selfheal_bridge/fetch_pipeline.h"
#include "runtime/selfheal_bridge/takeover_answers.h"

namespace oxbow::bridge_detail {

// A call the bridge runs in place to a callee with nothing native: what a
// miss through dispatch leaves (the reports, the work-RAM dumps) and a build
// queued before the caller's.
bool queue_callee(std::uint32_t pc, bool thumb, std::uint64_t caller);

// A BX through a register that calls: LR holds a live return address (the
// stop, the shadow stack's top, or the next instruction, as "mov lr, pc"
// leaves it) and the target is none of them, as through a veneer. Asked
// before the shadow stack lets go of a return there.
inline bool register_call(const Decoded& e, std::uint32_t to, std::uint32_t s, std::uint32_t stop,
                          const std::vector<std::uint32_t>& shadow) {
    if (!e.reg_jump) return false;
    const std::uint32_t lr = g_cpu.R[14] & ~1u;
    const std::uint32_t top = shadow.empty() ? 1u : shadow.back() & ~1u;
    return to != lr && to != stop && to != top && (lr == s || lr == stop || lr == top);
}

// The bridge's calm run (in runtime_bridge_interpret) over straight lines:
// the steps that go on to the next instruction while its tail finds nothing
// to do, and the branches that stay in the run while it finds nothing
// either, each checked and counted as there, in a frame of its own (the
// run's frame keeps its values on the stack). It comes back at the window's
// end, at the first step that neither goes on so nor branches so (run, with
// its answer, neither checked nor counted), or after a step whose tail has
// more to do than its checks (counted, its tail still to run).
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
void bridge_straight_steps(StraightSteps& line, const DecodeCache::View cache, const LineBranches& branches,
                           const std::uint8_t* iwram, std::uint64_t limit, std::uint32_t calm_stop,
                           oxbow::ForceInterpBus& fbus);

}  // namespace oxbow::bridge_detail
