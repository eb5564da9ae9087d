// The hang dump: its three files, and reads that leave the machine as it was.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "diag_files.h"
#include "runtime/arm/cpu_helpers.h"
#include "runtime/bridge/bus_bridge.h"
#include "runtime/bridge/device_tick.h"
#include "runtime/diagnostics/hang_dump.h"
#include "runtime/diagnostics/runtime_trace.h"
#include "runtime/tools/headless_console.h"
#include "state/snapshot/snapshot.h"

namespace {

using diag_test::lines_of;
using diag_test::read_text;

const char kReasonLine[] =
    "reason=guest has not HALTed for several seconds \xE2\x80\x94 likely a busy-spin freeze (MC-HP-002 class)";

// Runs in a fresh working directory, where the dump writes.
class InTempDir : public ::testing::Test {
protected:
    void SetUp() override {
        char buf[4096];
        old_ = getcwd(buf, sizeof buf) ? buf : "/";
        ASSERT_EQ(chdir(dir_.c_str()), 0);
    }
    void TearDown() override { (void)!chdir(old_.c_str()); }
    std::string old_;
    diag_test::TempDir tmp_;
    const std::string dir_{tmp_.path()};
};

std::vector<std::uint8_t> eeprom_cartridge() {
    std::vector<std::uint8_t> rom(0x400, 0);
    std::memcpy(rom.data() + 0x200, "EEPROM_V124", 11);
    return rom;
}

std::vector<std::uint8_t> save_state(const gba::GbaBus& bus) {
    oxbow::debug::SnapshotWriter w;
    bus.save.serialize(w);
    return w.data;
}

using HangDump = InTempDir;

TEST_F(HangDump, WritesTheObjectAtR0) {
    oxbow::tools::HeadlessConsole console;
    console.boot_bytes(eeprom_cartridge());
    for (std::uint32_t i = 0; i < 24; ++i) console.bus().write32(0x02000100 + 4 * i, 0xC0DE0000u + i);
    g_cpu.R[0] = 0x02000100;
    g_cpu.R[15] = 0x08000010;
    ::testing::internal::CaptureStderr();
    oxbow::dump_hang_state(&console.bus());
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("\n[hang-watchdog] guest has not HALTed"), std::string::npos) << err;

    const auto log = lines_of(read_text("hang_dump.log"));
    ASSERT_GE(log.size(), 8u);
    EXPECT_EQ(log[0], kReasonLine);
    EXPECT_EQ(log[1], "pc=0x08000010");
    EXPECT_EQ(log[5].rfind("regs=r0=0x02000100 r1=", 0), 0u) << log[5];
    std::string obj = "obj@r0=0x02000100  *(r0+0x5c)=0xC0DE0017  obj[0x00..0x60]:";
    char word[16];
    for (std::uint32_t i = 0; i < 24 && obj.size() < 252; ++i) {
        std::snprintf(word, sizeof word, " %08X", 0xC0DE0000u + i);
        obj += word;
    }
    EXPECT_EQ(log[6], obj);
    EXPECT_EQ(log[7].rfind("m4a=", 0), 0u);
    EXPECT_EQ(lines_of(read_text("hang_fp_tail.csv"))[0],
              "idx,cycles,pc,cpsr,r0,r1,r2,r3,r4,r5,r6,r7,r8,r9,r10,r11,r12,sp,lr,r15");
    EXPECT_EQ(lines_of(read_text("hang_trace.csv"))[0], "seq,cycles,kind,pc,addr,value,aux,r0,r1,r2,r3,r4,r5,r12,sp,lr");
}

TEST_F(HangDump, ReadsLeaveDevicesAndTheSaveChipAlone) {
    oxbow::tools::HeadlessConsole console;
    console.boot_bytes(eeprom_cartridge());
    gba::GbaBus& bus = console.bus();
    // A read command leaves the chip in the middle of its output stream.
    for (int bit : {1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}) bus.write16(0x0D000000, static_cast<std::uint16_t>(bit));
    runtime_tick(100);  // pending device cycles the dump must not run
    const std::uint64_t pending = g_pending_cycles;
    const std::uint32_t next_event = console.ppu().cycles_until_next_event();
    const auto save_before = save_state(bus);
    const auto io_before = bus.io.regs;

    g_cpu.R[0] = 0x0D000000;  // the EEPROM's serial window
    ::testing::internal::CaptureStderr();
    oxbow::dump_hang_state(&bus);
    oxbow::dump_hang_state(nullptr);  // no machine: nothing
    ::testing::internal::GetCapturedStderr();

    EXPECT_EQ(g_pending_cycles, pending);
    EXPECT_EQ(console.ppu().cycles_until_next_event(), next_event);
    EXPECT_EQ(save_state(bus), save_before);
    EXPECT_EQ(bus.io.regs, io_before);
    EXPECT_EQ(oxbow::hang_peek32(bus, 0x0D000000), 0u);
    EXPECT_EQ(oxbow::hang_peek32(bus, 0x0E000000), 0u);
    EXPECT_EQ(oxbow::hang_peek32(bus, 0x08000200), 0x52504545u) << "cartridge bytes";
    // A CPU read of the same window does move the chip: the check above means something.
    (void)bus.read16(0x0D000000);
    EXPECT_NE(save_state(bus), save_before);
}

}  // namespace
