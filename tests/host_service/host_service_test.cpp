// Quick-save slot files and the line a background or terminate notice
// prints: a skipped suspend state is not reported as failed, a failed one
// (state or marker) is.
#include <gtest/gtest.h>

#include "runtime/host_service/host_service.h"

namespace {

using oxbow::SuspendOutcome;

TEST(SlotStatePath, StateDirOrBesideTheCartridge) {
    EXPECT_EQ(oxbow::slot_state_path("/saves", "/games/demo.gba", 3), "/saves/state3");
    EXPECT_EQ(oxbow::slot_state_path("", "/games/demo.gba", 1), "/games/demo.state1");
    EXPECT_EQ(oxbow::slot_state_path("", "/games/demo", 9), "/games/demo.state9");
}

TEST(LifecycleLine, SaysWhatHappened) {
    struct Case {
        bool terminating;
        int flush;
        SuspendOutcome outcome;
        const char* error;
        const char* want;
    };
    const Case cases[] = {
        {false, 1, SuspendOutcome::Saved, "", "[oxbow:runtime] entering background: save=flushed suspend_state=/s/suspend.state\n"},
        {true, 0, SuspendOutcome::Saved, "", "[oxbow:runtime] terminating: save=flushed suspend_state=/s/suspend.state\n"},
        {false, 2, SuspendOutcome::Saved, "", "[oxbow:runtime] entering background: save=FAILED suspend_state=/s/suspend.state\n"},
        {false, 0, SuspendOutcome::Skipped, "no frame run, previous state kept",
         "[oxbow:runtime] entering background: save=flushed suspend_state=skipped (no frame run, previous state kept)\n"},
        {true, 1, SuspendOutcome::Failed, "suspend marker \"/s/suspend.pending\" not written",
         "[oxbow:runtime] terminating: save=flushed suspend_state=FAILED suspend marker \"/s/suspend.pending\" not written\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(oxbow::lifecycle_line(c.terminating, c.flush, c.outcome, "/s/suspend.state", c.error), c.want);
}

}  // namespace

namespace {

TEST(HostSensors, GyroOffsetFromMouseOrTurnRate) {
    const struct {
        bool tilt;
        std::int32_t dx;
        float rate, sensitivity, calibration;
        int offset;
    } cases[] = {
        {true, 10, 0.0f, 1.0f, 1.0f, 250},       // mouse: 25 per pixel
        {true, -3, 5.0f, 2.0f, 1.0f, -150},      // the mouse wins over the rate
        {false, 0, 1.0f, 1.0f, 1.0f, -128},      // turn rate, sign inverted
        {false, 0, 0.5f, 0.25f, 1.5f, -24},      // scaled, truncated toward zero
        {false, 0, -0.01f, 1.0f, 1.0f, 1},       // 1.28 truncates to 1
        {true, 1000, 0.0f, 4.0f, 1.0f, 1536},    // clamped
        {false, 0, 100.0f, 4.0f, 1.0f, -1536},
    };
    for (const auto& c : cases) {
        oxbow::HostPumpResult r;
        r.tilt_active = c.tilt;
        r.tilt_dx = c.dx;
        r.gyro_rate = c.rate;
        EXPECT_EQ(oxbow::gyro_offset(r, c.sensitivity, c.calibration), c.offset) << c.dx << " " << c.rate;
    }
}

TEST(HostSensors, SolarStepsGoToTheFarEndFirst) {
    const struct {
        int step;
        bool brighter, dimmer;
        int next;
    } cases[] = {
        {-1, true, false, 0}, {-1, false, true, 8}, {0, true, false, 1},  {8, true, false, 8},
        {8, false, true, 7},  {0, false, true, 0},  {-1, true, true, -1}, {4, true, true, 4},
    };
    for (const auto& c : cases)
        EXPECT_EQ(oxbow::next_solar_step(c.step, c.brighter, c.dimmer), c.next) << c.step << c.brighter << c.dimmer;
    EXPECT_EQ(oxbow::kSolarSteps[8], 159);
}

}  // namespace
