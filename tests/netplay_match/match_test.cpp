// The match controller: its option checks, two to four matches in one
// process playing to one agreed checkpoint in both modes, save-and-leave, a
// refused start naming the driver's reason, and a departure.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <algorithm>
#include <stdexcept>

#include "match_pair.h"
#include "multiplayer/netplay/paired_checkpoint.h"

namespace oxbow {
namespace {

using match_test::Pair;

// Exercises a match from its construction to each way it can end. construction_error turns the
// constructor's refusal into text, with an empty string meaning that the options were accepted.
// The play tests open a Pair and act on its peers from the callback of run, between two rounds of
// polling, and afterwards read state, failure and checkpoint. They assert the state before they
// read the checkpoint, because checkpoint throws as long as none has been agreed.
std::string construction_error(GbaMultiplayerSession& session, const GbaNetplayMatchOptions& o) {
    try {
        GbaNetplayMatch m(session, o);
    } catch (const std::invalid_argument& e) {
        return e.what();
    }
    return "";
}

// Binary mode keeps the bytes as they are. A file that cannot be opened gives an empty vector and
// no error.
std::vector<std::uint8_t> file_bytes(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// change is a plain function pointer, so the lambdas in the table cannot capture anything.
struct OptionCase {
    const char* name;
    void (*change)(GbaNetplayMatchOptions&);
    bool accepted;
};

// Pins the limits from both sides: prediction is accepted from 6 to 16, and delay 1 and 21 are
// refused while the default of 2 and 20 pass. With two seats the full mask is 3, so 1 and 7 are
// refused, while 0 is accepted.
TEST(MatchOptions, EachRuleRefusesOrAccepts) {
    const auto rom = session_test::read_rom("link_cable");
    ASSERT_FALSE(rom.empty());
    ASSERT_TRUE(session_test::select_program(rom, true));
    auto session = session_test::make_session(rom, 2);
    const OptionCase cases[] = {
        {"defaults", [](GbaNetplayMatchOptions&) {}, true},
        {"prediction 5", [](GbaNetplayMatchOptions& o) { o.prediction = 5; }, false},
        {"prediction 6", [](GbaNetplayMatchOptions& o) { o.prediction = 6; }, true},
        {"prediction 16", [](GbaNetplayMatchOptions& o) { o.prediction = 16; }, true},
        {"prediction 17", [](GbaNetplayMatchOptions& o) { o.prediction = 17; }, false},
        {"delay 1", [](GbaNetplayMatchOptions& o) { o.session_config.input_delay = 1; }, false},
        {"delay 20", [](GbaNetplayMatchOptions& o) { o.session_config.input_delay = 20; }, true},
        {"delay 21", [](GbaNetplayMatchOptions& o) { o.session_config.input_delay = 21; }, false},
        {"session id 0", [](GbaNetplayMatchOptions& o) { o.session_config.match_word = 0; }, false},
        {"identity word 0", [](GbaNetplayMatchOptions& o) { o.identity_word = 0; }, false},
        {"empty identity", [](GbaNetplayMatchOptions& o) { o.identity.clear(); }, false},
        {"mask 0", [](GbaNetplayMatchOptions& o) { o.session_config.seat_mask = 0; }, true},
        {"mask 1", [](GbaNetplayMatchOptions& o) { o.session_config.seat_mask = 1; }, false},
        {"mask 7", [](GbaNetplayMatchOptions& o) { o.session_config.seat_mask = 7; }, false},
        {"three seats", [](GbaNetplayMatchOptions& o) { o.session_config.seat_count = 3; }, false},
        {"local seat 2", [](GbaNetplayMatchOptions& o) { o.session_config.local_seat = 2; }, false},
        {"spectator", [](GbaNetplayMatchOptions& o) { o.session_config.spectator_slot = 1; }, false},
    };
    for (const OptionCase& c : cases) {
        // Every case starts from fresh valid options and changes one value, so a refusal can only
        // come from that value.
        GbaNetplayMatchOptions o = match_test::options(2, 1, true, 0);
        c.change(o);
        EXPECT_EQ(construction_error(*session, o), c.accepted ? "" : "invalid GBA cable match configuration")
            << c.name;
    }
    // One frame is enough to make the session count as advanced. The options that passed before
    // are then refused, and setting resumed makes them acceptable again.
    session->run_frame(session_test::key_row(0, 2));
    EXPECT_EQ(construction_error(*session, match_test::options(2, 0, true, 0)),
              "an advanced session requires paired checkpoint startup");
    GbaNetplayMatchOptions resumed = match_test::options(2, 0, true, 0);
    resumed.resumed = 1;
    EXPECT_EQ(construction_error(*session, resumed), "");
}

TEST(MatchOptions, BoundariesBeforePlay) {
    const auto rom = session_test::read_rom("link_cable");
    ASSERT_TRUE(session_test::select_program(rom, true));
    auto session = session_test::make_session(rom, 2);
    GbaNetplayMatch m(*session, match_test::options(2, 0, true, 0));
    EXPECT_THROW(m.finish_at(0), std::invalid_argument);
    m.request_checkpoint();  // still starting: nothing happens
    EXPECT_EQ(m.checkpoint_requested, 0);
    m.finish_at(100);
    EXPECT_EQ(m.checkpoint_target, 100u);
    // A boundary that is already planned cannot be moved to another tick.
    EXPECT_THROW(m.finish_at(120), std::invalid_argument);
    GbaNetplayOutput* out = new GbaNetplayOutput();
    EXPECT_FALSE(m.take_output(*out));
    delete out;
    std::string error;
    // Without an agreed checkpoint the two calls differ: storing returns false and fills the error
    // text, while reading throws.
    EXPECT_FALSE(m.store_checkpoint("unused.paired", &error));
    EXPECT_EQ(error, "GBA checkpoint has not been agreed");
    EXPECT_THROW(m.checkpoint(), std::logic_error);
    // The numbers come from match_test::options: 467 is the identity word 0x1D3, 1263420756 is the
    // session word 0x4B4E4554, and 8 and 1 agree with the prediction and the rollback flag.
    // Changing those options changes this string.
    EXPECT_EQ(m.startup_identity, match_test::kIdentity + "|gba-match/2:467:1263420756:2:8:1:0:0");
}

struct PlayCase {
    const char* name;
    std::uint32_t seats;
    bool rollback;
};

class MatchPlay : public ::testing::TestWithParam<PlayCase> {};

// Every peer stops at the planned boundary with the same state, and the
// paired files are byte for byte the same.
TEST_P(MatchPlay, EndsInOneAgreedCheckpoint) {
    const PlayCase& c = GetParam();
    Pair pair;
    ASSERT_TRUE(pair.open(c.seats, c.rollback, 90));
    // Sampled after each round, because a tick beyond the boundary could no longer be seen from
    // the final checkpoint, which is at 90 in any case.
    std::uint32_t most_ticks = 0;
    pair.run(60000, [&] {
        for (auto& p : pair.peers) most_ticks = std::max(most_ticks, p.match->host.tick);
    });
    // The case name is part of the folder, so the parameter sets do not overwrite each other's
    // files.
    const auto dir = std::filesystem::path(::testing::TempDir()) / (std::string("match-") + c.name);
    std::filesystem::create_directories(dir);
    std::vector<std::uint8_t> first;
    for (std::uint32_t s = 0; s < c.seats; ++s) {
        GbaNetplayMatch& m = *pair.peers[s].match;
        ASSERT_EQ(m.state, GbaNetplayMatchState::checkpointed) << "seat " << s << ": " << m.failure;
        EXPECT_EQ(m.checkpoint().tick, 90u);
        EXPECT_EQ(m.driver, nullptr);
        const auto path = dir / ("seat" + std::to_string(s) + ".paired");
        std::string error;
        ASSERT_TRUE(m.store_checkpoint(path, &error)) << error;
        const auto bytes = file_bytes(path);
        // Seat 0 supplies the reference that the files of the later seats are compared with.
        if (s == 0) first = bytes;
        else EXPECT_EQ(bytes, first) << "seat " << s;
        GbaConfirmedCheckpoint loaded;
        // Reads the file back under the same identity and compares the state, so the files are
        // shown to be loadable as well as equal.
        ASSERT_TRUE(gba_load_checkpoint_archive(path, match_test::kIdentity, loaded, &error)) << error;
        EXPECT_EQ(loaded.state, m.checkpoint().state);
    }
    // Checked in delay mode only; with rollback the game may run past the boundary before it is
    // confirmed.
    if (!c.rollback) {
        EXPECT_EQ(most_ticks, 90u);  // no tick beyond the boundary
    }
}

// The case name also becomes the test's name, where gtest wants letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Modes, MatchPlay,
                         ::testing::Values(PlayCase{"pair_rollback", 2, true}, PlayCase{"pair_delay", 2, false},
                                           PlayCase{"four_rollback", 4, true}, PlayCase{"three_delay", 3, false}),
                         [](const ::testing::TestParamInfo<PlayCase>& p) { return std::string(p.param.name); });

// Under loss a seat that reached the boundary stops admitting ticks, yet a
// peer still waiting for that seat's last row confirmations must get them.
// Three seats put a hub between the guests, so every datagram risks two legs.
TEST(MatchLoss, DelaySyncSeatsAllReachTheBoundary) {
    for (const char* seed : {"11", "22", "33"}) {
        setenv("KNET_SIM_LOSS_PCT", "25", 1);
        setenv("KNET_SIM_SEED", seed, 1);
        Pair pair;
        // Kept in a variable instead of being asserted here. A failed ASSERT returns from the test
        // at once, and the loss settings would then stay in the environment for the tests that
        // follow.
        const bool opened = pair.open(3, false, 60);
        if (opened) pair.run(40000);
        unsetenv("KNET_SIM_LOSS_PCT");
        unsetenv("KNET_SIM_SEED");
        ASSERT_TRUE(opened);
        for (std::uint32_t s = 0; s < 3; ++s) {
            const GbaNetplayMatch& m = *pair.peers[s].match;
            ASSERT_EQ(m.state, GbaNetplayMatchState::checkpointed)
                << "seed " << seed << " seat " << s << " at tick " << m.host.tick << ": " << m.failure;
            EXPECT_EQ(m.checkpoint().tick, 60u);
            EXPECT_EQ(m.checkpoint().state, pair.peers[0].match->checkpoint().state) << "seat " << s;
        }
    }
}

// A request raised by one seat at tick T plans T + 64 on every peer.
TEST(MatchLeave, OneSeatsRequestPlansTheSameBoundaryEverywhere) {
    for (const bool rollback : {true, false}) {
        Pair pair;
        ASSERT_TRUE(pair.open(2, rollback, 0));
        bool asked = false;
        pair.run(60000, [&] {
            GbaNetplayMatch& guest = *pair.peers[1].match;
            if (!asked && guest.state == GbaNetplayMatchState::running && guest.host.tick >= 40) {
                guest.request_checkpoint();
                // Set only if the match took the request, so a request that had no effect is tried
                // again in the next round.
                asked = guest.checkpoint_requested != 0;
                guest.request_checkpoint();  // a second request changes nothing
            }
        });
        ASSERT_TRUE(asked);
        const GbaNetplayMatch& a = *pair.peers[0].match;
        const GbaNetplayMatch& b = *pair.peers[1].match;
        ASSERT_EQ(a.state, GbaNetplayMatchState::checkpointed) << a.failure;
        ASSERT_EQ(b.state, GbaNetplayMatchState::checkpointed) << b.failure;
        EXPECT_EQ(a.checkpoint_target, b.checkpoint_target);
        // The request is made at tick 40 or later, so the planned boundary is at least 104.
        EXPECT_GE(a.checkpoint_target, 40u + 64u);
        EXPECT_EQ(a.checkpoint().tick, a.checkpoint_target);
        EXPECT_EQ(a.checkpoint().state, b.checkpoint().state);
    }
}

// Under loss the request's tick may be confirmed only once the game ran past
// the boundary it plans: the save is taken from the state still held for it.
TEST(MatchLeave, ABoundaryTheGameRanPastIsSavedFromTheHeldState) {
    Pair pair;
    ASSERT_TRUE(pair.open(2, true, 0));
    std::uint32_t target = 0;
    pair.run(60000, [&] {
        if (target != 0) return;
        GbaNetplayMatch& a = *pair.peers[0].match;
        GbaNetplayMatch& b = *pair.peers[1].match;
        if (a.state != GbaNetplayMatchState::running || b.state != GbaNetplayMatchState::running) return;
        if (std::min(a.host.tick, b.host.tick) < 60) return;
        // Picked so that both seats are already at least 20 ticks past it: with the seats at 63
        // and 61 the target is 41. Both get the same target within one callback, with no poll in
        // between.
        target = std::min(a.host.tick, b.host.tick) - 20;
        a.finish_at(target);
        b.finish_at(target);
    });
    ASSERT_NE(target, 0u);
    const GbaNetplayMatch& a = *pair.peers[0].match;
    const GbaNetplayMatch& b = *pair.peers[1].match;
    ASSERT_EQ(a.state, GbaNetplayMatchState::checkpointed) << a.failure;
    ASSERT_EQ(b.state, GbaNetplayMatchState::checkpointed) << b.failure;
    EXPECT_EQ(a.checkpoint().tick, target);
    EXPECT_EQ(a.checkpoint().state, b.checkpoint().state);
    // far past what is held, the boundary is still refused
    Pair far;
    ASSERT_TRUE(far.open(2, true, 0));
    bool refused = false;
    far.run(60000, [&] {
        GbaNetplayMatch& m = *far.peers[0].match;
        // Waits for tick 200, so that 150 ticks back is still a real tick of 50 or more and the
        // refusal is about distance, not about a zero or wrapped number.
        if (refused || m.state != GbaNetplayMatchState::running || m.host.tick < 200) return;
        EXPECT_THROW(m.finish_at(m.host.tick - 150), std::invalid_argument);
        refused = true;
        // This pair has no planned end, so both matches are failed by hand to let run return now
        // instead of after its full minute.
        far.peers[0].match->fail("done");
        far.peers[1].match->fail("done");
    });
    EXPECT_TRUE(refused);
}

// A forced fork of the tick-0 digest on one peer: the start is refused and
// the failure names the driver's reason. The refusing peer's program then
// ends, and its goodbye ends the other at once.
TEST(MatchRefusal, ABootForkNamesTheDriversReason) {
    Pair pair;
    ASSERT_TRUE(pair.open(2, true, 0));
    // Set for the guest alone, so the two digests differ. It takes effect from the first poll, as
    // open has not polled yet.
    pair.peers[1].env = {"GBA_RB_FORCE_BOOT_FORK"};
    pair.run(15000, [&] {
        // After the removal below the guest moves to index 0. The size check keeps this block from
        // running a second time on the guest.
        if (pair.peers.size() == 2 && Pair::over(*pair.peers[0].match)) {
            const GbaNetplayMatch& m = *pair.peers[0].match;
            EXPECT_EQ(m.state, GbaNetplayMatchState::failed);
            EXPECT_EQ(m.failure, "rollback driver requested return to lobby: boot_digest_mismatch");
            // Destroys the refusing match while the other is still being polled, which stands in
            // for its program ending.
            pair.peers.erase(pair.peers.begin());
        }
    });
    ASSERT_EQ(pair.peers.size(), 1u) << "the fork was not refused";
    const std::uint64_t refused_at = knet_os_monotonic_ms();
    pair.run(30000);
    const GbaNetplayMatch& guest = *pair.peers[0].match;
    EXPECT_EQ(guest.state, GbaNetplayMatchState::failed);
    EXPECT_EQ(guest.failure.rfind("GBA match peer unavailable: player 1 ", 0), 0u) << guest.failure;
    // the refusing seat said so on its way out
    EXPECT_EQ(guest.failure, "GBA match peer unavailable: player 1 left: refused the start");
    EXPECT_LT(knet_os_monotonic_ms() - refused_at, 1000u);
}

// Every end says goodbye: the others stop within a second with the reason.
TEST(MatchDeparture, TheOthersEndAtOnceWithTheReason) {
    struct Case {
        const char* how;
        void (*end)(GbaNetplayMatch&);
        const char* text;
    };
    // The end function runs just before the peer is destroyed. "quit" does nothing there, so the
    // reason comes from a match that was still in play, while the other case fails the match
    // first.
    const Case cases[] = {
        {"quit", [](GbaNetplayMatch&) {}, "GBA match peer unavailable: player 2 left: quit"},
        {"failed", [](GbaNetplayMatch& m) { m.fail("local trouble"); },
         "GBA match peer unavailable: player 2 left: the match failed there"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        Pair pair;
        ASSERT_TRUE(pair.open(2, true, 0));
        std::uint64_t gone_at = 0;
        pair.run(30000, [&] {
            // The time is tested first because peers[1] no longer exists once the peer has been
            // removed.
            if (gone_at == 0 && pair.peers[1].match->host.tick >= 20) {
                c.end(*pair.peers[1].match);
                pair.peers.pop_back();
                gone_at = knet_os_monotonic_ms();
            }
        });
        ASSERT_NE(gone_at, 0u);
        const GbaNetplayMatch& host = *pair.peers[0].match;
        EXPECT_EQ(host.state, GbaNetplayMatchState::failed);
        // Messages number the players from 1, so the peer at index 1 is "player 2".
        EXPECT_EQ(host.failure, c.text);
        EXPECT_LT(knet_os_monotonic_ms() - gone_at, 1000u);
    }
}

// A peer that goes away fails a running match, but not a finished one.
TEST(MatchDeparture, ALeavingPeerEndsOnlyAMatchStillPlaying) {
    Pair pair;
    ASSERT_TRUE(pair.open(2, true, 30));
    pair.run(60000);
    ASSERT_EQ(pair.peers[0].match->state, GbaNetplayMatchState::checkpointed) << pair.peers[0].match->failure;
    knet_session_send_bye(pair.peers[1].match->peer);
    pair.peers[1].match.reset();
    // Fifty polls with a pause of a millisecond give the goodbye time to arrive. Each must return
    // 0, and the finished match must keep its state.
    for (int i = 0; i < 50; ++i) {
        EXPECT_EQ(pair.peers[0].match->poll(true), 0);
        knet_os_sleep_micros(1000);
    }
    EXPECT_EQ(pair.peers[0].match->state, GbaNetplayMatchState::checkpointed);

    Pair playing;
    ASSERT_TRUE(playing.open(2, true, 0));
    playing.run(20000, [&] {
        // The size is tested first, since the second peer is gone after the first time this
        // succeeds.
        if (playing.peers.size() == 2 && playing.peers[1].match->host.tick >= 20) {
            knet_session_send_bye(playing.peers[1].match->peer);
            playing.peers.pop_back();
        }
    });
    EXPECT_EQ(playing.peers[0].match->state, GbaNetplayMatchState::failed);
    // The goodbye is sent by hand without a reason before the match is destroyed, and the expected
    // text ends at "left", unlike the quit case above.
    EXPECT_EQ(playing.peers[0].match->failure, "GBA match peer unavailable: player 2 left");
}

}  // namespace
}  // namespace oxbow
