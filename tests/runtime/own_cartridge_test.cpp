// Our own cartridges: each writes its results into EWRAM (gba.h test_report)
// and a magic word once finished.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "runtime/tools/headless_console.h"

namespace {

constexpr std::uint32_t kResultBase = 0x0203FF00;
constexpr std::uint32_t kMagic = 0x544F5641;

std::vector<std::uint32_t> run(const char* name, std::uint64_t frames, std::size_t results,
                               oxbow::tools::HeadlessConsole& console) {
    std::string error;
    EXPECT_TRUE(console.boot_file(std::string(TOVA_ROM_DIR) + "/" + name + ".gba", &error)) << error;
    EXPECT_TRUE(console.run_frames(frames)) << console.state_text();
    EXPECT_EQ(console.read32(kResultBase), kMagic) << name << " did not finish\n" << console.state_text();
    std::vector<std::uint32_t> out;
    for (std::size_t i = 0; i < results; ++i) out.push_back(console.read32(kResultBase + 4 + 4 * i));
    return out;
}

TEST(OwnCartridge, InterruptSources) {
    oxbow::tools::HeadlessConsole console;
    const auto r = run("rt_interrupts", 30, 7, console);
    EXPECT_EQ(r[0], 5u) << "VBlanks over five frames";
    EXPECT_EQ(r[1], 228u) << "HBlanks in one frame";
    EXPECT_EQ(r[2], 1u) << "VCOUNT matches in one frame";
    EXPECT_EQ(r[3], 100u) << "line at the VCOUNT match";
    EXPECT_GE(r[4], 16u) << "timer overflows in one frame";
    EXPECT_LE(r[4], 18u);
    EXPECT_EQ(r[5], 1u) << "DMA end IRQs";
    EXPECT_EQ(r[6], 1u) << "DMA copied";
}

TEST(OwnCartridge, IntrWaitAndHalt) {
    oxbow::tools::HeadlessConsole console;
    const auto r = run("rt_intrwait", 30, 7, console);
    EXPECT_EQ(r[0], 10u) << "VBlankIntrWait x10";
    EXPECT_GE(r[1], 160u) << "VBlankIntrWait returns in VBlank";
    EXPECT_LE(r[1], 161u);
    EXPECT_EQ(r[2], 1u) << "IntrWait woke on the timer";
    EXPECT_EQ(r[3], 1u) << "its flag was consumed";
    EXPECT_EQ(r[4], 1u) << "a flag already set returns at once";
    EXPECT_EQ(r[5], 1u) << "Halt returned after an IRQ";
    EXPECT_EQ(r[6], 1u) << "VBlankIntrWait waits for a new VBlank";
}

TEST(OwnCartridge, FirmwareCallMix) {
    oxbow::tools::HeadlessConsole console;
    const auto r = run("rt_swi_mix", 5, 14, console);
    EXPECT_EQ(static_cast<std::int32_t>(r[0]), -1234567 / 89);
    EXPECT_EQ(static_cast<std::int32_t>(r[1]), -1234567 % 89);
    EXPECT_EQ(r[2], 1234567u / 89);
    EXPECT_EQ(r[3], 14u);
    EXPECT_EQ(r[4], 1000u);
    EXPECT_EQ(r[5], 1u);
    EXPECT_EQ(r[6], 0x2000u);
    EXPECT_EQ(r[7], 0xBAAE187Fu);
    for (int i : {8, 9, 10, 11}) EXPECT_EQ(r[i], 1u) << "result " << i;
    EXPECT_EQ(r[12], 0x00000101u);
    EXPECT_EQ(r[13], 1u);
}

TEST(OwnCartridge, DmaCasesHardwareRunsPlainly) {
    oxbow::tools::HeadlessConsole console;
    const auto r = run("rt_dma_cases", 5, 6, console);
    EXPECT_EQ(r[0], 32u) << "OAM to VRAM with repeat, twice";
    EXPECT_EQ(r[1], 0x0600u) << "enable cleared, word and repeat kept";
    EXPECT_EQ(r[2], 0xCAFE1234u) << "unreadable source: the DMA's last value";
    EXPECT_EQ(r[3], 0x0123u) << "a channel that turned itself off";
    EXPECT_EQ(r[4], 0u);
    EXPECT_EQ(r[5], 1u);
}

// Words stored over code the CPU has not fetched yet run: a store ahead
// over words already fetched does not change them, one through a register
// further ahead and a DMA started before a jump into the line do, as does
// a store over the words after the two fetched ones, though another
// work-RAM function holds the stored words there. The cartridge runs on,
// so its results are read as they stand.
TEST(OwnCartridge, StoresAndDmaOverCodeAheadRunWhatIsFetched) {
    oxbow::tools::HeadlessConsole console;
    std::string error;
    ASSERT_TRUE(console.boot_file(std::string(TOVA_ROM_DIR) + "/rt_ram_patch.gba", &error)) << error;
    ASSERT_TRUE(console.run_frames(3)) << console.state_text();
    EXPECT_EQ(console.read32(kResultBase + 4 + 4 * 2), 15u) << "stored over words already fetched";
    EXPECT_EQ(console.read32(kResultBase + 4 + 4 * 3), 51u) << "a store over a word not fetched yet";
    EXPECT_EQ(console.read32(kResultBase + 4 + 4 * 4), 40u) << "a DMA over a word not fetched yet";
    EXPECT_EQ(console.read32(kResultBase + 4 + 4 * 5), 151u) << "stored over two fetched words and one after";
}

// A background enabled during line 80 shows from line 83 (three lines later,
// as on hardware); the rows above keep the backdrop.
TEST(OwnCartridge, BackgroundEnabledMidFrameShowsThreeLinesLater) {
    oxbow::tools::HeadlessConsole console;
    run("rt_bg_enable", 5, 1, console);
    const oxbow::tools::RgbImage pic = console.picture();
    int first_red = -1;
    for (int y = 0; y < 160 && first_red < 0; ++y) {
        const std::uint8_t* p = &pic.pixels[static_cast<std::size_t>(y) * 240 * 3];
        if (p[0] > 0x80 && p[2] < 0x40) first_red = y;
    }
    EXPECT_EQ(first_red, 83);
    const std::uint8_t* last = &pic.pixels[(159u * 240 + 239) * 3];
    EXPECT_GT(last[0], 0x80) << "red to the bottom";
    EXPECT_GT(pic.pixels[2], 0x80) << "blue at the top";
}

// A write while a line is drawn shows from the beam on: each split line
// has the old colour on the left and the new one on the right, with one
// step between; the lines around it are whole. An H-blank DMA changes only
// the lines after its H-blank.
TEST(OwnCartridge, WritesWhileALineIsDrawnShowFromTheBeamOn) {
    oxbow::tools::HeadlessConsole console;
    run("rt_midline", 5, 1, console);
    const oxbow::tools::RgbImage pic = console.picture();
    using Rgb = std::array<std::uint8_t, 3>;
    const Rgb blue{0, 0, 0xFF}, red{0xFF, 0, 0}, yellow{0xFF, 0xFF, 0}, green{0, 0xFF, 0}, white{0xFF, 0xFF, 0xFF};
    auto at = [&](int x, int y) {
        const std::uint8_t* p = &pic.pixels[(static_cast<std::size_t>(y) * 240 + static_cast<std::size_t>(x)) * 3];
        return Rgb{p[0], p[1], p[2]};
    };
    auto whole = [&](int y, const Rgb& c) {
        for (int x = 0; x < 240; ++x)
            if (at(x, y) != c) return false;
        return true;
    };
    // The first column showing the new colour, or -1 if the row is not old | new.
    auto split = [&](int y, const Rgb& before, const Rgb& after) {
        int x = 0;
        while (x < 240 && at(x, y) == before) ++x;
        const int step = x;
        while (x < 240 && at(x, y) == after) ++x;
        return x == 240 && step > 0 && step < 240 ? step : -1;
    };
    const struct {
        int line;
        Rgb before, after;
    } splits[] = {{40, blue, red}, {70, red, yellow}, {100, yellow, green}};
    for (const auto& c : splits) {
        const int step = split(c.line, c.before, c.after);
        EXPECT_GT(step, 8) << "line " << c.line;
        EXPECT_LT(step, 232) << "line " << c.line;
        EXPECT_TRUE(whole(c.line - 1, c.before)) << "line " << c.line - 1;
        EXPECT_TRUE(whole(c.line + 1, c.after)) << "line " << c.line + 1;
    }
    EXPECT_TRUE(whole(129, green));
    EXPECT_TRUE(whole(130, white));
    EXPECT_TRUE(whole(0, blue));
    EXPECT_TRUE(whole(159, white));
}

// Booting without firmware leaves what the firmware's boot leaves: POSTFLG
// set and the screen in forced blank, which shows white.
TEST(OwnCartridge, BootWithoutFirmwareLeavesPostFlagAndForcedBlank) {
    oxbow::tools::HeadlessConsole console;
    const auto r = run("rt_boot_state", 3, 2, console);
    EXPECT_EQ(r[0], 1u) << "POSTFLG";
    EXPECT_EQ(r[1], 0x0080u) << "DISPCNT";
    const oxbow::tools::RgbImage pic = console.picture();
    std::size_t white = 0;
    for (std::uint8_t b : pic.pixels) white += b == 0xFF;
    EXPECT_EQ(white, pic.pixels.size()) << "forced blank shows white";
}

}  // namespace

// Booting another cartridge on the same console is a power cycle: each one
// reports what it reports on a console of its own, whatever ran before.
TEST(OwnCartridge, EachBootOnOneConsoleStartsAFreshMachine) {
    struct Boot {
        const char* name;
        std::uint64_t frames;
        std::size_t results;
    };
    const Boot boots[] = {{"rt_interrupts", 30, 7}, {"rt_dma_cases", 5, 6}, {"rt_intrwait", 30, 7},
                          {"rt_swi_mix", 5, 14}, {"rt_intrwait", 30, 7}, {"rt_interrupts", 30, 7}};
    oxbow::tools::HeadlessConsole shared;
    for (const Boot& b : boots) {
        std::vector<std::uint32_t> alone;
        {
            oxbow::tools::HeadlessConsole own;
            alone = run(b.name, b.frames, b.results, own);
        }
        EXPECT_EQ(run(b.name, b.frames, b.results, shared), alone) << b.name;
    }
}
