// A load replaces everything that decides what a session does next: a live
// session in a bad state that loads an archive runs frame for frame like a
// fresh session that loaded the same bytes. And a load into a warm session
// rebuilds nothing: the consoles stay where they are.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <stdexcept>
#include <string>

#include "session_fixture.h"

namespace {

using namespace session_test;
using oxbow::GbaMultiplayerSession;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint64_t kGoodFrame = 20;
constexpr std::uint64_t kFrames = 120;

// Throws at the first write into EWRAM, which leaves a transfer entered.
struct ThrowingWrites : gba::BusWriteObserver {
    bool on_bus_write(std::uint8_t kind, std::uint32_t, std::uint32_t, std::uint8_t, std::uint32_t,
                      std::uint32_t) override {
        if (kind == kEwram) throw std::runtime_error("write refused");
        return false;
    }
};

void stop(oxbow::GbaInstance& m) {
    m.context.session_stopped = true;
    m.context.session_stop_message = "stopped by the test";
}

void halt(oxbow::GbaInstance& m) {
    m.bus.io.halted = 1;
    m.bus.write16(0x04000200, 0);  // IE: nothing wakes it
}

void pend_irq(oxbow::GbaInstance& m) {
    m.bus.write16(0x04000200, 0x3FFF);
    m.bus.io.request_irq(0x0001);
    m.context.irq_from_halt = 1;
}

void cut_dma(oxbow::GbaInstance& m) {
    ThrowingWrites refuse;
    m.bus.observer = &refuse;
    m.bus.write32(0x040000D4, 0x03000000);  // DMA3 from IWRAM
    m.bus.write32(0x040000D8, 0x02030000);  // into EWRAM
    m.bus.write16(0x040000DC, 64);
    try {
        m.bus.write16(0x040000DE, 0x8000);  // start now, 16-bit units
        ADD_FAILURE() << "the transfer was not cut";
    } catch (const std::runtime_error&) {
    }
    m.bus.observer = nullptr;
}

// Runs other code out of other RAM bytes, so every code cache has seen them.
void foreign_code(GbaMultiplayerSession& s, std::size_t k) {
    gba::GbaBus& bus = s.instance(k).bus;
    for (std::size_t i = 0; i < bus.iwram.size(); i += 7) bus.iwram[i] ^= 0x5A;
    for (std::size_t i = 0; i < bus.ewram.size(); i += 13) bus.ewram[i] ^= 0xA5;
    try {
        run_frames(s, 1000, 1003, false);
    } catch (const std::exception&) {
        // A session that faulted is one more bad state.
    }
}

struct BadState {
    const char* name;
    std::function<void(GbaMultiplayerSession&, std::size_t console)> make;
};

const BadState kBadStates[] = {
    {"stopped", [](GbaMultiplayerSession& s, std::size_t k) { stop(s.instance(k)); }},
    {"halted", [](GbaMultiplayerSession& s, std::size_t k) { halt(s.instance(k)); }},
    {"pending_irq", [](GbaMultiplayerSession& s, std::size_t k) { pend_irq(s.instance(k)); }},
    {"mid_dma", [](GbaMultiplayerSession& s, std::size_t k) { cut_dma(s.instance(k)); }},
    {"foreign_code", foreign_code},
    {"all_at_once",
     [](GbaMultiplayerSession& s, std::size_t k) {
         foreign_code(s, k);
         stop(s.instance(0));
         cut_dma(s.instance(k));
         pend_irq(s.instance(k));
         halt(s.instance(s.size() - 1));
     }},
};

struct Plan {
    std::size_t consoles;
    bool translated;
};

class LoadIntoBadState : public ::testing::TestWithParam<Plan> {};

// Frame by frame hashes of a session from the good archive on.
std::vector<std::uint32_t> chain_from(GbaMultiplayerSession& s) {
    return run_frames(s, kGoodFrame, kGoodFrame + kFrames);
}

TEST_P(LoadIntoBadState, RunsLikeAFreshSessionThatLoadedTheSameBytes) {
    const Plan plan = GetParam();
    const Bytes rom = read_rom("link_cable");
    ASSERT_FALSE(rom.empty());
    ASSERT_TRUE(select_program(rom, plan.translated));
    Bytes good;
    {
        auto g = make_session(rom, plan.consoles);
        run_frames(*g, 0, kGoodFrame, false);
        good = g->save_state();
    }
    std::string error;
    auto fresh = make_session(rom, plan.consoles);
    ASSERT_TRUE(fresh->load_state(good, &error)) << error;
    const std::vector<std::uint32_t> expected = chain_from(*fresh);

    for (const BadState& bad : kBadStates) {
        SCOPED_TRACE(bad.name);
        auto live = make_session(rom, plan.consoles);
        run_frames(*live, 0, 7, false);
        bad.make(*live, std::min<std::size_t>(1, plan.consoles - 1));
        const oxbow::GbaInstance* first = &live->instance(0);
        ASSERT_TRUE(live->load_state(good, &error)) << error;
        EXPECT_EQ(&live->instance(0), first) << "the load rebuilt a console";
        EXPECT_EQ(live->save_state(), good);
        const std::vector<std::uint32_t> got = chain_from(*live);
        for (std::size_t f = 0; f < kFrames; ++f) {
            ASSERT_EQ(got[f], expected[f]) << "first difference at frame " << kGoodFrame + f;
        }
    }
    oxbow::select_translated_program(nullptr, 0);
}

INSTANTIATE_TEST_SUITE_P(Consoles, LoadIntoBadState,
                         ::testing::Values(Plan{2, true}, Plan{3, true}, Plan{4, true}, Plan{2, false},
                                           Plan{3, false}, Plan{4, false}),
                         [](const ::testing::TestParamInfo<Plan>& p) {
                             return std::to_string(p.param.consoles) +
                                    (p.param.translated ? "_translated" : "_interpreted");
                         });

// A transfer that an exception cut short is no longer entered after a load:
// the next one runs at once instead of waiting behind it for ever.
TEST(LoadIntoBadState, ACutTransferDoesNotOutliveTheLoad) {
    const Bytes rom = read_rom("link_cable");
    ASSERT_TRUE(select_program(rom, true));
    auto s = make_session(rom, 2);
    run_frames(*s, 0, 3, false);
    const Bytes good = s->save_state();
    oxbow::GbaInstance& m = s->instance(1);
    cut_dma(m);
    ASSERT_TRUE(s->load_state(good, nullptr));
    for (std::size_t i = 0; i < 128; ++i) m.bus.iwram[i] = static_cast<std::uint8_t>(i * 7 + 1);
    m.bus.write32(0x040000D4, 0x03000000);
    m.bus.write32(0x040000D8, 0x02030000);
    m.bus.write16(0x040000DC, 64);
    m.bus.write16(0x040000DE, 0x8000);
    EXPECT_TRUE(std::equal(m.bus.iwram.begin(), m.bus.iwram.begin() + 128, m.bus.ewram.begin() + 0x30000));
    oxbow::select_translated_program(nullptr, 0);
}

// Settings of one session do not reach another: the strict form set on one
// leaves the next one built, and the one inside every load, as they were.
TEST(SessionSettings, SchedulingIsEachSessionsOwn) {
    const Bytes rom = read_rom("link_cable");
    ASSERT_TRUE(select_program(rom, true));
    StrictGuard guard(false);
    auto strict = make_session(rom, 2);
    strict->set_scheduling(true, true);
    auto fast = make_session(rom, 2);
    EXPECT_TRUE(strict->strict());
    EXPECT_TRUE(strict->return_yield());
    EXPECT_FALSE(fast->strict());
    EXPECT_FALSE(GbaMultiplayerSession::strict_scheduling());
    // Both forms give one chain, so running them side by side shows nothing
    // leaked between them only when each keeps its own.
    for (std::uint64_t f = 0; f < 12; ++f) {
        strict->run_frame(key_row(f, 2));
        fast->run_frame(key_row(f, 2));
        ASSERT_EQ(strict->state_hash(), fast->state_hash()) << f;
    }
    const Bytes saved = fast->save_state();
    ASSERT_TRUE(strict->load_state(saved, nullptr));
    EXPECT_TRUE(strict->strict()) << "a load keeps the session's settings";
    oxbow::select_translated_program(nullptr, 0);
}

}  // namespace
