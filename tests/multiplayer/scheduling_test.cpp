// The fast scheduler lets a console run a stretch of instructions that touch
// only its CPU and RAM; every result must equal the strict form's, which
// interleaves one instruction per console and pass.
#include <gtest/gtest.h>

#include <string>

#include "session_fixture.h"

namespace {

using namespace session_test;
using oxbow::GbaMultiplayerSession;

std::vector<std::uint32_t> chain(const std::vector<std::uint8_t>& rom, std::size_t n, bool strict,
                                 std::uint64_t frames, bool returned = false) {
    StrictGuard guard(strict, returned);
    auto s = make_session(rom, n);
    return run_frames(*s, 0, frames);
}

struct Plan {
    const char* rom;
    std::size_t consoles;
    bool translated;
    std::uint64_t frames;
};

class StrictAndFast : public ::testing::TestWithParam<Plan> {};

TEST_P(StrictAndFast, GiveTheSameHashEveryFrame) {
    const Plan plan = GetParam();
    const std::vector<std::uint8_t> rom = read_rom(plan.rom);
    ASSERT_FALSE(rom.empty());
    ASSERT_TRUE(select_program(rom, plan.translated));
    const auto strict = chain(rom, plan.consoles, true, plan.frames);
    const auto fast = chain(rom, plan.consoles, false, plan.frames);
    ASSERT_EQ(strict.size(), fast.size());
    for (std::size_t f = 0; f < strict.size(); ++f) {
        ASSERT_EQ(strict[f], fast[f]) << "first difference at frame " << f;
    }
    oxbow::select_translated_program(nullptr, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cartridges, StrictAndFast,
    ::testing::Values(Plan{"link_cable", 2, true, 60}, Plan{"link_cable", 3, false, 30},
                      Plan{"link_cable", 4, true, 40}, Plan{"demo", 2, true, 120}, Plan{"demo", 4, true, 60}),
    [](const ::testing::TestParamInfo<Plan>& p) {
        return std::string(p.param.rom) + "_" + std::to_string(p.param.consoles) +
               (p.param.translated ? "_translated" : "_interpreted");
    });

// A minute of the demo (3,600 frames) on two to four consoles with the
// seeded key walk.
INSTANTIATE_TEST_SUITE_P(
    Long, StrictAndFast,
    ::testing::Values(Plan{"demo", 2, true, 3600}, Plan{"demo", 3, true, 3600}, Plan{"demo", 4, true, 3600}),
    [](const ::testing::TestParamInfo<Plan>& p) {
        return std::string(p.param.rom) + "_" + std::to_string(p.param.consoles) + "_" +
               std::to_string(p.param.frames) + "_frames";
    });

// Strict steps that end by returning from dispatch keep the order of those
// that end by the thrown yield; the long comparisons below rely on it.
class StrictSteps : public ::testing::TestWithParam<Plan> {};

TEST_P(StrictSteps, EndingByReturnOrThrowGivesTheSameHashEveryFrame) {
    const Plan plan = GetParam();
    const std::vector<std::uint8_t> rom = read_rom(plan.rom);
    ASSERT_FALSE(rom.empty());
    ASSERT_TRUE(select_program(rom, plan.translated));
    const auto thrown = chain(rom, plan.consoles, true, plan.frames, false);
    const auto returned = chain(rom, plan.consoles, true, plan.frames, true);
    EXPECT_EQ(thrown, returned);
    oxbow::select_translated_program(nullptr, 0);
}

INSTANTIATE_TEST_SUITE_P(Cartridges, StrictSteps,
                         ::testing::Values(Plan{"link_cable", 2, true, 40}, Plan{"link_cable", 4, false, 12},
                                           Plan{"demo", 3, true, 60}),
                         [](const ::testing::TestParamInfo<Plan>& p) {
                             return std::string(p.param.rom) + "_" + std::to_string(p.param.consoles) +
                                    (p.param.translated ? "_translated" : "_interpreted");
                         });

// A minute of the link cartridge (3,600 frames), translated, cut into slices
// of 600 frames that run side by side. A slice's strict run starts from the
// fast run's state at the first frame of its slice, which the slice before has
// shown equal to the strict run's there; the first slice starts both from boot.
constexpr std::uint64_t kMinute = 3600, kPartFrames = 600;

struct Part {
    std::size_t consoles;
    std::uint64_t from;
};

std::vector<Part> minute_parts() {
    std::vector<Part> parts;
    for (std::size_t n = 2; n <= 4; ++n) {
        for (std::uint64_t from = 0; from < kMinute; from += kPartFrames) parts.push_back({n, from});
    }
    return parts;
}

class StrictAndFastLinkMinute : public ::testing::TestWithParam<Part> {};

TEST_P(StrictAndFastLinkMinute, GiveTheSameHashEveryFrame) {
    const Part part = GetParam();
    const std::uint64_t to = part.from + kPartFrames;
    const std::vector<std::uint8_t> rom = read_rom("link_cable");
    ASSERT_FALSE(rom.empty());
    ASSERT_TRUE(select_program(rom, true));
    std::vector<std::uint8_t> start;
    std::vector<std::uint32_t> fast;
    {
        StrictGuard guard(false);
        auto s = make_session(rom, part.consoles);
        run_frames(*s, 0, part.from, false);
        start = s->save_state();
        fast = run_frames(*s, part.from, to);
    }
    std::vector<std::uint32_t> strict;
    {
        StrictGuard guard(true, true);
        auto s = make_session(rom, part.consoles);
        if (part.from != 0) {
            std::string error;
            ASSERT_TRUE(s->load_state(start, &error)) << error;
        }
        strict = run_frames(*s, part.from, to);
    }
    ASSERT_EQ(strict.size(), fast.size());
    for (std::size_t f = 0; f < strict.size(); ++f) {
        ASSERT_EQ(strict[f], fast[f]) << "first difference at frame " << part.from + f;
    }
    oxbow::select_translated_program(nullptr, 0);
}

INSTANTIATE_TEST_SUITE_P(Long, StrictAndFastLinkMinute, ::testing::ValuesIn(minute_parts()),
                         [](const ::testing::TestParamInfo<Part>& p) {
                             return "link_cable_" + std::to_string(p.param.consoles) + "_frames_" +
                                    std::to_string(p.param.from) + "_to_" +
                                    std::to_string(p.param.from + kPartFrames);
                         });

}  // namespace
