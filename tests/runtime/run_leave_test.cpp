// A skipping run of translated code notes where its last load read and sets
// the bus's reading context only where it leaves. Every kind of leave must
// leave the context a load made at that place would have left, and a run
// that read nothing must leave it as it was.
#include <gtest/gtest.h>

#include "console_fixture.h"
// Last: the generated code's names and macros, as a generated unit sees them.
#include "selfheal/codegen/overlay_runtime_arm.h"

namespace {

enum class Leave { End, Tick, Step, StepWithFlags, ForAnAccess, ForAnAccessWithFlags, Close, ClosePast };

constexpr std::uint32_t kPc = 0x08000100u;
// More cycles than the run's budget has left: the tick and the steps stop skipping.
constexpr std::uint32_t kPastBudget = 2000u;

// A run started at kPc whose member there loads from address (when load is
// set), left the given way by the member after it, as generated code does.
// skipping: whether the run was on when it left.
void run_and_leave(Leave how, bool load, std::uint32_t address, std::uint32_t* value, bool* skipping) {
    uint32_t _run = 0u;
    int64_t _racc = 0;
    g_cpu.R[15] = kPc;
    _run = runtime_run_fits();
    if (load) *value = runtime_run_load(RUNTIME_LDR, address, _run);
    *skipping = _run != 0u;
    g_cpu.R[15] = kPc + 4;
    switch (how) {
    case Leave::End: RUNTIME_RUN_LEAVE(_run, _racc); break;
    case Leave::Tick: RUNTIME_RUN_TICK(_run, _racc, kPastBudget); break;
    case Leave::Step: RUNTIME_RUN_STEP(_run, _racc, kPastBudget, kPc + 4); break;
    case Leave::StepWithFlags: RUNTIME_RUN_STEP_FLAGS(_run, _racc, kPastBudget, g_cpu.cpsr |= 0x40000000u, kPc + 4); break;
    case Leave::Close: RUNTIME_RUN_CLOSE(_run, _racc, 1u); break;
    case Leave::ClosePast: RUNTIME_RUN_CLOSE(_run, _racc, kPastBudget); break;
    case Leave::ForAnAccess:
        if (_run && !runtime_run_keeps(0x04000000u)) RUNTIME_RUN_LEAVE(_run, _racc);
        break;
    case Leave::ForAnAccessWithFlags:
        // An earlier member's held flags: a zero result sets Z.
        if (_run && !runtime_run_keeps(0x04000000u)) RUNTIME_RUN_LEAVE_FLAGS(_run, _racc, arm_set_nz(0u));
        break;
    }
}

class RunLeave : public ConsoleTest {
protected:
    void SetUp() override {
        ConsoleTest::SetUp();
        g_cpu.cpsr = 0x1F;
        g_cpu.R[15] = kPc;
        runtime_should_yield();  // settles the watchdog switch
    }
};

TEST_F(RunLeave, EveryLeaveSetsTheReadingContextOfTheRunsLastLoad) {
    const struct {
        const char* name;
        Leave how;
    } kLeaves[] = {{"end", Leave::End},
                   {"tick past the budget", Leave::Tick},
                   {"step past the budget", Leave::Step},
                   {"step with flags past the budget", Leave::StepWithFlags},
                   {"access outside work RAM", Leave::ForAnAccess},
                   {"access outside work RAM with held flags", Leave::ForAnAccessWithFlags},
                   {"tick and leave", Leave::Close},
                   {"tick past the budget and leave", Leave::ClosePast}};
    bus().write32(0x03000040, 0x12345678u);
    for (const auto& leave : kLeaves)
        for (const bool thumb : {false, true})
            for (const bool load : {false, true}) {
                SCOPED_TRACE(testing::Message() << leave.name << (thumb ? ", thumb" : ", arm")
                                                << (load ? ", a load" : ", no load"));
                g_cpu.cpsr = thumb ? 0x3Fu : 0x1Fu;
                g_event_budget = 1000;
                bus().access_pc = 0x00000010u;
                bus().access_thumb = !thumb;
                bus().bios_readable = true;
                std::uint32_t value = 0;
                bool skipping = false;
                run_and_leave(leave.how, load, 0x03000040u, &value, &skipping);
                ASSERT_TRUE(skipping) << "the run did not skip";
                if (leave.how == Leave::ForAnAccessWithFlags) {
                    EXPECT_EQ(g_cpu.cpsr, (thumb ? 0x3Fu : 0x1Fu) | 0x40000000u);
                }
                if (load) {
                    EXPECT_EQ(value, 0x12345678u);
                    EXPECT_EQ(bus().access_pc, kPc);
                    EXPECT_EQ(bus().access_thumb, thumb);
                    EXPECT_FALSE(bus().bios_readable);
                } else {
                    EXPECT_EQ(bus().access_pc, 0x00000010u);
                    EXPECT_EQ(bus().access_thumb, !thumb);
                    EXPECT_TRUE(bus().bios_readable);
                }
            }
}

}  // namespace
