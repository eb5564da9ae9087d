#include <gtest/gtest.h>

#include <functional>

#include "console_fixture.h"
#include "runtime/arm/dispatch.h"
#include "runtime/arm/exceptions.h"
#include "runtime/bios/bios_hle.h"
#include "runtime/bridge/device_tick.h"
#include "runtime/contexts/runtime_arm_context.h"
#include "runtime/contexts/session_slice.h"

namespace {

using FirmwareModel = ConsoleTest;

TEST_F(FirmwareModel, BootWithoutFirmwareLeavesTheFirmwareState) {
    EXPECT_EQ(g_cpu.R[13], 0x03007F00u);
    EXPECT_EQ(g_cpu.cpsr, 0x1Fu);
    EXPECT_EQ(g_cpu.r13_bank[2], 0x03007FA0u);
    EXPECT_EQ(g_cpu.r13_bank[3], 0x03007FE0u);
    EXPECT_EQ(g_cpu.R[15], 0x08000000u);
    EXPECT_EQ(bus_read_u32(0x03007FFC), 0u);
    EXPECT_EQ(bus_read_u16(0x04000134), 0x8000u);
    EXPECT_EQ(bus_read_u8(0x04000300) & 1, 1u);
    EXPECT_EQ(bus().bios_latch, bus().prefetch_word(0xDC, false));
}

TEST_F(FirmwareModel, NativeBootOfAConsoleThatIsNotActive) {
    gba::GbaBus other;
    ArmCpuState cpu{};
    cpu.R[5] = 0x55;
    gba::bios_hle_set_mode(0);
    const gba::NativeBootHooks hooks = gba::bios_hle_native_boot(cpu, other, 0x08000000);
    EXPECT_EQ(gba::bios_hle_mode(), 2);
    EXPECT_NE(hooks.swi_hook, nullptr);
    EXPECT_EQ(hooks.swi_hook, g_bios_hle_hook);
    EXPECT_EQ(hooks.firmware_dispatch_hook, g_bios_hle_dispatch_hook);
    EXPECT_EQ(cpu.R[5], 0u);
    EXPECT_EQ(cpu.R[13], 0x03007F00u);
    EXPECT_EQ(cpu.cpsr, 0x1Fu);
    EXPECT_EQ(cpu.r13_bank[2], 0x03007FA0u);
    EXPECT_TRUE(other.native_bios);
    EXPECT_EQ(other.read16(0x04000134), 0x8000u);
    EXPECT_EQ(other.bios_latch, other.prefetch_word(0xDC, false));
    EXPECT_NE(&other, oxbow::active_bus()) << "the active console is left alone";
}

TEST_F(FirmwareModel, ModesAndTheirNames) {
    EXPECT_STREQ(gba::bios_hle_mode_name(0), "LLE (rovezoiled BIOS)");
    EXPECT_STREQ(gba::bios_hle_mode_name(1), "HLE (with LLE fallback)");
    EXPECT_STREQ(gba::bios_hle_mode_name(2), "HLE (no firmware image)");
    const RuntimeSwiHook before = g_bios_hle_hook;
    gba::bios_hle_set_mode(5);
    EXPECT_EQ(gba::bios_hle_mode(), 5);
    EXPECT_EQ(g_bios_hle_hook, before);
    EXPECT_STREQ(gba::bios_hle_mode_name(5), "unknown");
    gba::bios_hle_set_mode(0);
    EXPECT_EQ(g_bios_hle_hook, nullptr);
    gba::bios_hle_set_mode(2);
    EXPECT_FALSE(gba::bios_native_math_enabled());
}

// IntrWait and VBlankIntrWait run through the SWI vector. The SWI number is
// read back from the instruction before the return address, so these tests
// issue the SWI from IWRAM where the instruction can be written.
class IntrWait : public ConsoleTest {
protected:
    void issue(std::uint8_t number, std::uint32_t r0, std::uint32_t r1) {
        bus_write_u16(0x03000100, 0xDF00 | number);
        g_cpu.cpsr = 0x3F;
        g_cpu.R[0] = r0;
        g_cpu.R[1] = r1;
        g_cpu.R[4] = 0x44;
        g_cpu.R[15] = 0x03000102;
        runtime_swi(number);
    }
};

TEST_F(IntrWait, FlagAlreadySetReturnsAtOnce) {
    bus_write_u16(0x03007FF8, 0x0004);
    issue(0x04, 0, 4);
    EXPECT_EQ(g_cpu.R[15], 0x03000102u);
    EXPECT_EQ(g_cpu.cpsr, 0x3Fu) << "back in the caller's mode and state";
    EXPECT_EQ(g_cpu.R[0], 4u);
    EXPECT_EQ(g_cpu.R[4], 0x44u);
    EXPECT_EQ(g_cpu.R[13], 0x03007F00u);
    EXPECT_EQ(bus_read_u16(0x03007FF8), 0u);
    EXPECT_FALSE(bus().io.halted);
    EXPECT_EQ(runtime_swi_ledger_depth(), 0u);
}

TEST_F(IntrWait, VBlankIntrWaitDiscardsOldFlagsAndHalts) {
    bus_write_u16(0x03007FF8, 0x0001);
    issue(0x05, 0, 0);
    EXPECT_EQ(g_cpu.R[15], 0x348u);
    EXPECT_EQ(bus_read_u16(0x03007FF8), 0u);
    EXPECT_TRUE(bus().io.halted);
}

TEST_F(IntrWait, WaitsForTheHandlerToSetItsFlag) {
    issue(0x04, 0, 1);
    ASSERT_EQ(g_cpu.R[15], 0x348u);
    EXPECT_EQ(g_cpu.R[14], 0x34Cu);
    EXPECT_TRUE(bus().io.halted);
    EXPECT_EQ(g_cpu.cpsr & 0x1F, 0x1Fu);
    // The game's handler has run and set bit 0; the CPU wakes at 0x348.
    bus().io.halted = 0;
    bus_write_u16(0x03007FF8, 0x0001);
    runtime_dispatch(0x348);
    EXPECT_EQ(g_cpu.R[15], 0x03000102u);
    EXPECT_EQ(g_cpu.R[0], 1u);
    EXPECT_EQ(g_cpu.R[4], 0x44u);
    EXPECT_EQ(g_cpu.cpsr, 0x3Fu);
    EXPECT_EQ(bus_read_u16(0x03007FF8), 0u);
}

TEST_F(IntrWait, MaskedWakeUpGoesStraightToTheFlagCheck) {
    issue(0x04, 0, 1);
    ASSERT_EQ(g_cpu.R[15], 0x348u);
    bus().io.halted = 0;
    bus_write_u16(0x04000200, 0x0001);
    bus_write_u16(0x04000208, 1);
    bus().io.request_irq(1);
    bus_write_u16(0x03007FF8, 0x0001);
    g_cpu.cpsr |= CPSR_I_BIT;
    const std::uint64_t entries = g_runtime_irq_entries;
    runtime_dispatch(0x348);
    EXPECT_EQ(g_runtime_irq_entries, entries) << "the pending IRQ is not taken";
    EXPECT_EQ(g_cpu.R[15], 0x03000102u);
    EXPECT_EQ(g_cpu.R[0], 1u);
}

TEST_F(IntrWait, HaltReturnsAfterTheWakeUp) {
    bus_write_u16(0x03000100, 0xDF02);
    g_cpu.cpsr = 0x3F;
    g_cpu.R[2] = 0x22;
    g_cpu.R[15] = 0x03000102;
    runtime_swi(0x02);
    EXPECT_EQ(g_cpu.R[15], 0x1B4u);
    EXPECT_TRUE(bus().io.halted);
    bus().io.halted = 0;
    runtime_dispatch(0x1B4);
    EXPECT_EQ(g_cpu.R[15], 0x03000102u);
    EXPECT_EQ(g_cpu.R[2], 0x22u);
    EXPECT_EQ(g_cpu.cpsr, 0x3Fu);
}

TEST_F(IntrWait, EachHandOverLeavesTheFirmwareFlagAsAFetchAtThePc) {
    struct Case {
        const char* name;
        std::function<void()> run;
        std::uint32_t pc;
    };
    const Case cases[] = {
        {"IntrWait with its flag set returns", [this] {
             bus_write_u16(0x03007FF8, 0x0004);
             issue(0x04, 0, 4);
         }, 0x03000102},
        {"VBlankIntrWait halts in the firmware", [this] { issue(0x05, 0, 0); }, 0x348},
        {"IntrWait returns after the wake-up", [this] {
             issue(0x04, 0, 1);
             bus().io.halted = 0;
             bus_write_u16(0x03007FF8, 0x0001);
             runtime_dispatch(0x348);
         }, 0x03000102},
        {"Halt returns after the wake-up", [this] {
             bus_write_u16(0x03000100, 0xDF02);
             g_cpu.cpsr = 0x3F;
             g_cpu.R[15] = 0x03000102;
             runtime_swi(0x02);
             bus().io.halted = 0;
             runtime_dispatch(0x1B4);
         }, 0x03000102},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        c.run();
        ASSERT_EQ(g_cpu.R[15], c.pc);
        EXPECT_EQ(bus().bios_readable, c.pc <= 0x3FFF);
    }
}

// In a session the interrupt ends the slice at the vector; the firmware
// goes on to the handler, whose return ends a slice back in the interrupted
// code. A state saved at each of these holds the flag an interpreter holds.
TEST_F(FirmwareModel, SessionInterruptHandOversLeaveTheFirmwareFlagOfTheirPc) {
    oxbow::RuntimeArmContext context;
    oxbow::g_resumable_context = &context;
    oxbow::g_return_yield = true;
    bus_write_u32(0x03007FFC, 0x03000200);
    g_cpu.cpsr = 0x1F;
    g_cpu.R[15] = 0x03000100;
    bus().bios_readable = false;
    runtime_irq(0x03000100);
    EXPECT_EQ(g_cpu.R[15], 0x18u);
    EXPECT_TRUE(bus().bios_readable) << "at the vector";
    g_dispatch_suspended = 0;
    runtime_dispatch(0x18);
    EXPECT_EQ(g_cpu.R[15], 0x03000200u);
    EXPECT_FALSE(bus().bios_readable) << "at the handler";
    // The handler returns to the firmware's exit, where a fetch was made.
    g_cpu.R[15] = 0x138;
    bus().bios_readable = true;
    runtime_dispatch(0x138);
    EXPECT_EQ(g_dispatch_suspended, 1);
    EXPECT_EQ(g_cpu.R[15], 0x03000100u);
    EXPECT_EQ(g_cpu.cpsr, 0x1Fu);
    EXPECT_FALSE(bus().bios_readable) << "back in the interrupted code";
    g_dispatch_suspended = 0;
    oxbow::g_return_yield = false;
    oxbow::g_resumable_context = nullptr;
}

TEST_F(IntrWait, IrqWithoutHandlerStopsTheSession) {
    g_cpu.cpsr = 0x1F;
    g_cpu.R[15] = 0x08000010;
    testing::internal::CaptureStderr();
    runtime_irq(0x08000010);
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(runtime_session_stopped());
    EXPECT_NE(std::string(runtime_session_stop_message()).find("0x03007FFC is 0"), std::string::npos)
        << runtime_session_stop_message();
    EXPECT_EQ(g_irq_nest_depth, 0u);
}

// A jump into no memory runs the word the bus holds there (it once stopped
// the session): here "bx lr", back to a firmware address with no service.
TEST_F(IntrWait, JumpWhereNoMemoryIsRunsTheOpenBusWord) {
    g_cpu.cpsr = 0x1F;
    g_cpu.R[14] = 0x00000100;
    g_cpu.R[15] = 0x01000000;
    bus().access_pc = 0x01000000;
    bus().open_code_word = 0xE12FFF1E;
    testing::internal::CaptureStderr();
    runtime_dispatch(0x01000000);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(g_cpu.R[15], 0x00000100u) << err;
    EXPECT_EQ(err.find("no code can run"), std::string::npos) << err;
    runtime_clear_session_stop();
    runtime_dispatch(0x00000100);
    EXPECT_NE(std::string(runtime_session_stop_message()).find("native BIOS service is missing at 0x00000100"),
              std::string::npos);
}

}  // namespace
