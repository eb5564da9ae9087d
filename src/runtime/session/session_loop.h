// The frame loop of a windowless session: guest slices until the frame or
// step limit, with the per-frame bookkeeping a headless run still does
// (input replay or the demo autopilot, input recording, frame dumps and the
// battery save scheduler).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "runtime/debug_inputs/demo_autopilot.h"
#include "runtime/debug_inputs/input_trace.h"
#include "runtime/session/frame_dump.h"
#include "runtime/session/save_scheduler.h"
#include "runtime/session/session_machine.h"

namespace oxbow {

class FramePacer;
class WramTrace;

struct LoopCounters {
    std::uint64_t slices = 0;
    std::uint64_t halted_slices = 0;
    std::uint64_t halted_cycles = 0;
    std::uint32_t last_halted_cycles = 0;
    std::uint64_t last_frame_seen = 0;
    std::uint32_t frames_presented = 0;  // frames shown in a window
    std::uint64_t frames_handled = 0;    // new frames the loop saw
};

struct LoopSettings {
    std::int64_t frame_limit = -1;  // "--frames"; below 0: none
    std::optional<std::int64_t> step_limit;  // "--steps"; none: unlimited
    FramePacer* pacer = nullptr;  // holds the run to the guest frame rate when set
    // Shows each new frame in a window; false when the user asked to quit.
    std::function<bool()> present;
};

class SessionLoop {
public:
    SessionLoop(SessionMachine& machine, SaveScheduler& scheduler, FrameDumper& dumper, LoopSettings settings)
        : machine_(machine), scheduler_(scheduler), dumper_(dumper), settings_(settings) {}

    void set_input_replay(InputReplay* replay) { replay_ = replay; }
    void set_input_recorder(InputTraceRecorder* recorder) { recorder_ = recorder; }
    void set_autopilot(DemoAutopilot* autopilot) { autopilot_ = autopilot; }
    void set_wram_trace(WramTrace* trace) { wram_trace_ = trace; }
    // Once per guest frame, always where the runtime reaches its frame
    // boundary: `end` closes the frame that ran, the loop does its own
    // per-frame work (keys of an input trace, ...), then `begin` opens the
    // next frame with 'h' from the present hook or 'l' from the loop and
    // returns true to stop the run. With present-in-place the guest runs in
    // place between boundaries.
    struct FrameBoundary {
        std::function<void()> end;
        std::function<bool(char marker)> begin;
    };
    void set_frame_boundary(FrameBoundary boundary, bool present_in_place);
    // After the machine's state was replaced at a boundary.
    void resync_frame();

    // One slice: time advances while the CPU is halted, else the guest runs
    // from its program counter until the runtime yields.
    void run_slice();

    // Installs the headless present hook when nothing must happen between
    // frames, so the guest runs in place up to the final frame.
    bool install_headless_present_hook();

    // Runs until the frame or step limit, or until the guest can go no
    // further (a stopped session).
    void run();

    std::uint64_t start_frame() const noexcept { return start_frame_; }
    const LoopCounters& counters() const noexcept { return counters_; }
    bool guest_stopped() const noexcept { return guest_stopped_; }
    // The run ended inside a running slice (the frame limit reached in
    // place): the machine had not finished that slice, a run loaded from
    // this one's state goes on with it.
    bool ended_mid_slice() const noexcept { return ended_mid_slice_; }

private:
    void replay_input_step();
    // Inline in the loop (defined with it): most slices are a halted step.
    inline void run_slice(bool back_to_back);
    bool slices_run_back_to_back() const;
    inline void halted_slice();
    void run_halted_slices();
    void run_forced_steps();
    void new_frame(std::uint64_t frame);
    bool frame_boundary(char marker);

    SessionMachine& machine_;
    SaveScheduler& scheduler_;
    FrameDumper& dumper_;
    LoopSettings settings_;
    InputReplay* replay_ = nullptr;
    InputTraceRecorder* recorder_ = nullptr;
    DemoAutopilot* autopilot_ = nullptr;
    WramTrace* wram_trace_ = nullptr;
    LoopCounters counters_;
    std::uint64_t start_frame_ = 0;
    std::uint64_t last_handled_frame_ = 0;
    bool stop_requested_ = false;
    FrameBoundary boundary_;
    bool boundary_in_place_ = false;
    bool headless_hook_ = false;  // install_headless_present_hook installed its hook
    bool boundary_seen_ = false;
    std::uint64_t boundary_frame_ = 0;
    bool guest_stopped_ = false;
    bool ended_mid_slice_ = false;
    bool slice_halted_ = false;  // the last slice began halted
};

}  // namespace oxbow
