// Device records of consoles that ran real cartridges: each saves, loads into
// a fresh session console and saves back to the same bytes; and a run from a
// restored record and execution state repeats the original run exactly.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

#include "console_fixture.h"
#include "gba/cart/crc32.h"
#include "runtime/bridge/device_tick.h"
#include "runtime/tools/headless_console.h"
#include "state/simulation/execution_state.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using tova_test::SessionConsole;


Bytes read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

struct RunningConsole {
    oxbow::tools::HeadlessConsole console;
    explicit RunningConsole(const std::string& path) {
        const Bytes rom = read_file(path);
        EXPECT_FALSE(rom.empty()) << path;
        console.bus().rtc.set_emulated_clock(1'000'000'000, 0);
        console.boot_bytes(rom);
        console.bus().rtc.configure(console.bus().rom, console.bus().rom_size);
        console.bus().gpio.attach(&console.bus().rtc);
    }
    // Device ticking moves the emulated clock with the console's cycles.
    void frames(int n) {
        for (int i = 0; i < n; ++i) ASSERT_TRUE(console.run_frames(1)) << console.state_text();
    }
    Bytes record() const {
        return gba::save_device_state(const_cast<oxbow::tools::HeadlessConsole&>(console).bus(),
                                      const_cast<oxbow::tools::HeadlessConsole&>(console).ppu());
    }
};

std::string ours(const char* name) { return std::string(TOVA_ROM_DIR) + "/" + name + ".gba"; }
std::string jsmolka(const char* name) { return std::string(TOVA_SHARED_TESTROMS) + "/jsmolka-gba-tests/" + name; }

TEST(CartridgeRoundTrip, SaveLoadSaveIsByteIdenticalAfterRunning) {
    const std::string paths[] = {jsmolka("save/sram.gba"), jsmolka("save/flash64.gba"),
                                 jsmolka("save/flash128.gba"), jsmolka("save/none.gba"),
                                 ours("state_eeprom_clock")};
    for (const std::string& path : paths) {
        RunningConsole run(path);
        for (int step = 0; step < 4; ++step) {
            run.frames(step == 0 ? 3 : 17);
            const Bytes r = run.record();
            SessionConsole copy;
            ASSERT_TRUE(copy.load(r)) << path << " step " << step << ": " << tova_test::load_message(copy, r);
            EXPECT_EQ(copy.save(), r) << path << " step " << step;
        }
    }
}

TEST(CartridgeRoundTrip, OurCartridgeDrivesBothEepromSizesAndTheClock) {
    RunningConsole run(ours("state_eeprom_clock"));
    run.frames(20);
    const gba::GbaSave& save = run.console.bus().save;
    EXPECT_EQ(save.eeprom_size, 8192u);
    EXPECT_EQ(save.eeprom_address_bits, 14u);
    run.frames(80);
    EXPECT_EQ(save.eeprom_size, 512u);
    EXPECT_EQ(save.eeprom_address_bits, 6u);
    const auto result = [&](int i) { return run.console.read32(0x0203FF04u + 4u * i); };
    EXPECT_EQ(run.console.read32(0x0203FF00), 0x544F5641u);
    EXPECT_GE(result(0), 100u);
    EXPECT_EQ(result(1), result(0));  // every block read back as written
    EXPECT_GE(result(3), 2u);  // the clock's seconds moved
    // 2001-09-09 01:46:40 plus about 1.7 s: hour, minute, second in BCD.
    EXPECT_EQ(result(4), 0x414601u);
    EXPECT_EQ(result(5), 0x090901u);  // year 01, September 9th
    EXPECT_TRUE(run.console.bus().rtc.enabled);
}

// Save, run, restore, run again: the second run ends in the same record.
TEST(CartridgeRoundTrip, RestoredRunRepeatsTheOriginal) {
    RunningConsole run(ours("state_eeprom_clock"));
    run.frames(30);
    const Bytes r0 = run.record();
    oxbow::RuntimeArmContext live;
    oxbow::runtime_capture_arm_context(live);
    gba::SimulationArchive<false> out;
    oxbow::execution_state(out, std::as_const(live));
    const Bytes exec = out.output;
    oxbow::RuntimeTimingContext timing{};
    oxbow::runtime_capture_timing_context(timing);

    run.frames(30);  // crosses the EEPROM resize
    const Bytes r1 = run.record();
    oxbow::RuntimeArmContext after;
    oxbow::runtime_capture_arm_context(after);

    oxbow::RuntimeArmContext restored = after;  // keeps the hooks
    gba::SimulationArchive<true> in(exec);
    oxbow::execution_state(in, restored);
    ASSERT_EQ(in.cursor, exec.size());
    ASSERT_TRUE(gba::load_device_state(run.console.bus(), run.console.ppu(), r0));
    ASSERT_NO_THROW(oxbow::runtime_restore_arm_context(restored));
    oxbow::runtime_restore_timing_context(timing);
    run.frames(30);
    const Bytes r1_again = run.record();
    EXPECT_EQ(r1_again.size(), r1.size());
    EXPECT_EQ(gba::crc32(r1_again.data(), r1_again.size()), gba::crc32(r1.data(), r1.size()));
    // The CPU half too.
    oxbow::RuntimeArmContext again;
    oxbow::runtime_capture_arm_context(again);
    gba::SimulationArchive<false> first, second;
    oxbow::execution_state(first, std::as_const(after));
    oxbow::execution_state(second, std::as_const(again));
    EXPECT_EQ(second.output, first.output);
}

// The record of a console that ran 50 frames, as a CRC-32 with its size.
std::string run_fingerprint() {
    RunningConsole run(ours("state_eeprom_clock"));
    run.frames(50);
    const Bytes r = run.record();
    char text[64];
    std::snprintf(text, sizeof text, "%zu:%08x", r.size(), static_cast<unsigned>(gba::crc32(r.data(), r.size())));
    return text;
}

// Nothing host-dependent (addresses, clock) reaches the record: another
// process running the same cartridge gives the same bytes.
TEST(CartridgeRoundTrip, AnotherProcessGivesTheSameRecord) {
    if (const char* out = std::getenv("TOVA_RECORD_FINGERPRINT_OUT")) {
        std::ofstream(out) << run_fingerprint();
        return;
    }
    char tmpl[] = "/tmp/tova_record_fp_XXXXXX";
    const int fd = mkstemp(tmpl);
    ASSERT_GE(fd, 0);
    close(fd);
    const std::string cmd = std::string("TOVA_RECORD_FINGERPRINT_OUT=") + tmpl +
                            " /proc/" + std::to_string(getpid()) +
                            "/exe --gtest_filter=CartridgeRoundTrip.AnotherProcessGivesTheSameRecord > /dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    std::ifstream in(tmpl);
    std::string theirs;
    std::getline(in, theirs);
    std::remove(tmpl);
    EXPECT_EQ(theirs, run_fingerprint());
}

}  // namespace
