// The "GBSS" archive: save, run, load, run again gives the same chain, with
// saves taken while transfers are in flight; every refusal leaves the live
// session as it was; the digests against their definitions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <random>
#include <string>

#include <unistd.h>

#include "session_fixture.h"
#include "state/simulation/execution_state.h"

namespace {

using namespace session_test;
using oxbow::GbaMultiplayerSession;
using Bytes = std::vector<std::uint8_t>;

// Runs in small steps until a transfer is in flight on the cable.
void run_into_transfer(GbaMultiplayerSession& s) {
    for (int i = 0; i < 2000 && !s.cable().busy(); ++i) s.run_until(s.clock() + 997);
    ASSERT_TRUE(s.cable().busy());
}

struct Plan {
    std::size_t consoles;
    bool translated;
};

class SessionDeterminism : public ::testing::TestWithParam<Plan> {};

TEST_P(SessionDeterminism, SaveRunLoadRunGivesTheSameChain) {
    const Plan plan = GetParam();
    const Bytes rom = read_rom("link_cable");
    ASSERT_TRUE(select_program(rom, plan.translated));
    constexpr std::uint64_t kBefore = 6, kAfter = 12;

    auto a = make_session(rom, plan.consoles);
    auto b = make_session(rom, plan.consoles);
    EXPECT_EQ(run_frames(*a, 0, kBefore), run_frames(*b, 0, kBefore)) << "two runs, one chain";

    run_into_transfer(*a);
    const Bytes saved = a->save_state();
    const std::uint64_t frame0 = a->clock() / GbaMultiplayerSession::kFrameCycles;
    const auto h1 = run_frames(*a, frame0, frame0 + kAfter);

    std::string error;
    ASSERT_TRUE(a->load_state(saved, &error)) << error;
    EXPECT_EQ(a->save_state(), saved) << "save -> load -> save";
    EXPECT_TRUE(a->cable().busy());
    const auto h2 = run_frames(*a, frame0, frame0 + kAfter);
    EXPECT_EQ(h1, h2);

    // A session built afresh (as another process would) continues the same.
    auto c = make_session(rom, plan.consoles);
    ASSERT_TRUE(c->load_state(saved, &error)) << error;
    EXPECT_EQ(run_frames(*c, frame0, frame0 + kAfter), h1);
    oxbow::select_translated_program(nullptr, 0);
}

INSTANTIATE_TEST_SUITE_P(Consoles, SessionDeterminism,
                         ::testing::Values(Plan{2, true}, Plan{3, true}, Plan{4, true}, Plan{2, false},
                                           Plan{4, false}),
                         [](const ::testing::TestParamInfo<Plan>& p) {
                             return std::to_string(p.param.consoles) +
                                    (p.param.translated ? "_translated" : "_interpreted");
                         });

struct CountingObserver : gba::GbaPpu::PresentationObserver {
    int restored_calls = 0;
    void scanline(const gba::GbaPpu&, unsigned, std::uint16_t, const std::uint8_t*, const std::uint8_t*,
                  const std::uint8_t*, const std::uint8_t*) override {}
    void frame_ready() override {}
    void restored() override { ++restored_calls; }
};

template <class T> void put(Bytes& b, std::size_t at, T v) {
    for (std::size_t i = 0; i < sizeof(T); ++i) b[at + i] = static_cast<std::uint8_t>(std::uint64_t{v} >> (8 * i));
}

struct Archive {
    Bytes bytes;
    oxbow::GbaSessionStateLayout layout;
    std::size_t cycles_at = 0;  // first console's cycle count
    std::size_t device_length_at = 0;
};

Archive archive_of(GbaMultiplayerSession& s) {
    Archive a;
    a.bytes = s.save_state(&a.layout);
    gba::SimulationSaver exec;
    oxbow::execution_state(exec, static_cast<const oxbow::RuntimeArmContext&>(s.instance(0).context));
    a.cycles_at = a.layout.first_console_begin + exec.output.size();
    a.device_length_at = a.cycles_at + 16;
    return a;
}

// The archive of a freshly built session of another configuration.
Bytes archive_of_config(const oxbow::GbaSessionConfig& c, const Bytes& rom) {
    GbaMultiplayerSession other(c);
    set_up_consoles(other, rom);
    return other.save_state();
}

struct Refusal {
    const char* name;
    const char* message;
    std::function<void(Archive&, const Bytes& rom)> damage;
};

const Refusal kRefusals[] = {
    {"other machine IDs", "simulation state identity mismatch",
     [](Archive& a, const Bytes& rom) {
         oxbow::GbaSessionConfig c = cable_config(rom, 2);
         c.machines[1].id = 7;
         c.links[0].machine_ids[1] = 7;
         c.seats[1] = 7;
         a.bytes = archive_of_config(c, rom);
     }},
    {"other seat order", "simulation state identity mismatch",
     [](Archive& a, const Bytes& rom) {
         oxbow::GbaSessionConfig c = cable_config(rom, 2);
         std::swap(c.seats[0], c.seats[1]);
         a.bytes = archive_of_config(c, rom);
     }},
    {"other program identity", "program identity mismatch",
     [](Archive& a, const Bytes& rom) {
         oxbow::GbaSessionConfig c = cable_config(rom, 2);
         for (auto& m : c.machines) m.program_identity = "tova-tesT";
         a.bytes = archive_of_config(c, rom);
     }},
    {"wrong magic", "simulation state identity mismatch", [](Archive& a, const Bytes&) { a.bytes[3] = 'T'; }},
    {"three bytes", "truncated simulation state", [](Archive& a, const Bytes&) { a.bytes.resize(3); }},
    {"version 1", "simulation state identity mismatch", [](Archive& a, const Bytes&) { put<std::uint32_t>(a.bytes, 4, 1); }},
    {"cut in the manifest", "truncated simulation state", [](Archive& a, const Bytes&) { a.bytes.resize(14); }},
    {"a byte too many after the link state", "invalid session link state",
     [](Archive& a, const Bytes&) { a.bytes.push_back(0); }},
    {"a byte missing from the link state", "truncated state vector",
     [](Archive& a, const Bytes&) { a.bytes.pop_back(); }},
    {"link state one byte short with its length", "invalid session link state",
     [](Archive& a, const Bytes&) {
         a.bytes.pop_back();
         put<std::uint32_t>(a.bytes, a.layout.consoles_end, 100);
     }},
    {"link state over 1 MiB", "state vector exceeds bound",
     [](Archive& a, const Bytes&) { put<std::uint32_t>(a.bytes, a.layout.consoles_end, (1u << 20) + 1); }},
    {"device record of 4 MiB + 1", "state vector exceeds bound",
     [](Archive& a, const Bytes&) { put<std::uint32_t>(a.bytes, a.device_length_at, (4u << 20) + 1); }},
    {"a running console behind the timeline", "CPU is behind session timeline",
     [](Archive& a, const Bytes&) {
         const std::uint64_t clock = [&] {
             std::uint64_t v = 0;
             for (int i = 0; i < 8; ++i) v |= std::uint64_t{a.bytes[a.layout.first_console_begin - 8 + i]} << (8 * i);
             return v;
         }();
         put<std::uint64_t>(a.bytes, a.cycles_at, clock - 1);
     }},
    // Further than an instruction and the longest transfers could take it.
    {"a console far ahead of the timeline", "CPU is ahead of session timeline",
     [](Archive& a, const Bytes&) {
         std::uint64_t clock = 0;
         for (int i = 0; i < 8; ++i) clock |= std::uint64_t{a.bytes[a.layout.first_console_begin - 8 + i]} << (8 * i);
         put<std::uint64_t>(a.bytes, a.cycles_at, clock + 5'000'000);
     }},
    {"link clocks that differ from the session", "link and session clocks differ",
     [](Archive& a, const Bytes&) {
         const std::size_t port1 = a.layout.consoles_end + 4 + 55 + 23 + 1;
         put<std::uint64_t>(a.bytes, port1, 12345);
         put<std::uint64_t>(a.bytes, port1 - 23, 12345);
     }},
    {"damaged cable record", "invalid session link state",
     [](Archive& a, const Bytes&) { a.bytes[a.layout.consoles_end + 4] = 'X'; }},
};

TEST(SessionArchive, RefusalsLeaveTheLiveSessionUnchanged) {
    const Bytes rom = read_rom("link_cable");
    ASSERT_TRUE(select_program(rom, true));
    auto live = make_session(rom, 2);
    run_frames(*live, 0, 3, false);
    CountingObserver observer;
    live->instance(0).ppu.observer = &observer;
    for (const Refusal& tc : kRefusals) {
        SCOPED_TRACE(tc.name);
        Archive a = archive_of(*live);
        const Bytes before = a.bytes;
        const oxbow::GbaInstance* first = &live->instance(0);
        tc.damage(a, rom);
        std::string error = "stale";
        EXPECT_FALSE(live->load_state(a.bytes, &error));
        EXPECT_EQ(error, tc.message);
        EXPECT_FALSE(live->load_state(a.bytes, nullptr));
        EXPECT_EQ(live->save_state(), before);
        EXPECT_EQ(&live->instance(0), first);
        EXPECT_EQ(live->instance(0).ppu.observer, &observer);
        EXPECT_EQ(observer.restored_calls, 0);
    }
    // A good archive replaces the consoles and hands the observer over.
    const Bytes good = live->save_state();
    ASSERT_TRUE(live->load_state(good, nullptr));
    EXPECT_EQ(live->instance(0).ppu.observer, &observer);
    EXPECT_EQ(observer.restored_calls, 1);
    live->instance(0).ppu.observer = nullptr;
    oxbow::select_translated_program(nullptr, 0);
}

TEST(SessionArchive, LongIdentityRunsButCannotBeSaved) {
    const Bytes rom = read_rom("link_cable");
    oxbow::GbaSessionConfig c = cable_config(rom, 2);
    for (auto& m : c.machines) m.program_identity.assign(1025, 'p');
    GbaMultiplayerSession s(c);
    set_up_consoles(s, rom);
    select_program(rom, true);
    s.run_frame(key_row(0, 2));
    try {
        (void)s.save_state();
        ADD_FAILURE();
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "state vector exceeds bound");
    }
    oxbow::select_translated_program(nullptr, 0);
}

std::string python_digest(const Bytes& b) {
    std::string hex;
    char two[3];
    for (std::uint8_t v : b) {
        std::snprintf(two, sizeof two, "%02x", v);
        hex += two;
    }
    const std::string cmd = "python3 " TOVA_SOURCE_DIR "/tests/multiplayer/state_digest.py '" + hex + "'";
    FILE* p = popen(cmd.c_str(), "r");
    char out[32] = {};
    if (p == nullptr || std::fgets(out, sizeof out, p) == nullptr) return "";
    pclose(p);
    return std::string(out, 8);
}

TEST(StateDigest, CheckValuesAndThePythonModel) {
    const auto digest = [](const Bytes& b) { return GbaMultiplayerSession::state_digest(b); };
    EXPECT_EQ(digest({}), 0x9F24F0D1u);
    EXPECT_EQ(digest({'a', 'b', 'c'}), 0x7E311A07u);
    std::mt19937 rng(26);
    for (std::size_t n : {0, 1, 3, 31, 32, 33, 63, 64, 65, 200}) {
        Bytes b(n);
        for (auto& v : b) v = static_cast<std::uint8_t>(rng());
        char mine[9];
        std::snprintf(mine, sizeof mine, "%08x", digest(b));
        EXPECT_EQ(python_digest(b), mine) << n << " bytes";
    }
}

TEST(StateDigest, PartsOfALayout) {
    const Bytes rom = read_rom("link_cable");
    select_program(rom, true);
    for (std::size_t n : {2, 4}) {
        auto s = make_session(rom, n);
        run_frames(*s, 0, 2, false);
        oxbow::GbaSessionStateLayout layout;
        const Bytes bytes = s->save_state(&layout);
        EXPECT_EQ(GbaMultiplayerSession::state_hash_parts(bytes, layout), s->state_hash_parts());
        EXPECT_EQ(s->state_hash(), GbaMultiplayerSession::state_digest(bytes));
        // A part does not see bytes outside its range.
        Bytes other = bytes;
        other[layout.first_console_end + 10] ^= 1;
        const auto a = GbaMultiplayerSession::state_hash_parts(bytes, layout);
        const auto b = GbaMultiplayerSession::state_hash_parts(other, layout);
        EXPECT_EQ(a.first_console, b.first_console);
        EXPECT_EQ(a.shared, b.shared);
        EXPECT_NE(a.other_consoles, b.other_consoles);
        for (auto bad : {oxbow::GbaSessionStateLayout{0, layout.first_console_end, layout.consoles_end},
                         oxbow::GbaSessionStateLayout{layout.first_console_begin, layout.first_console_end,
                                                      bytes.size() + 1},
                         oxbow::GbaSessionStateLayout{layout.first_console_end, layout.first_console_end,
                                                      layout.consoles_end}}) {
            try {
                (void)GbaMultiplayerSession::state_hash_parts(bytes, bad);
                ADD_FAILURE();
            } catch (const std::invalid_argument& e) {
                EXPECT_STREQ(e.what(), "invalid session digest ranges");
            }
        }
    }
    oxbow::select_translated_program(nullptr, 0);
}

// Mutated archives never crash (the sanitizer pass runs this) and a refused
// one changes nothing.
TEST(SessionArchive, Fuzz) {
    const Bytes rom = read_rom("link_cable");
    select_program(rom, true);
    auto s = make_session(rom, 2);
    run_into_transfer(*s);
    const Bytes base = s->save_state();
    std::mt19937 rng(2626);
    for (int round = 0; round < 300; ++round) {
        Bytes r = base;
        const int edits = 1 + static_cast<int>(rng() % 3);
        for (int e = 0; e < edits; ++e) r[rng() % r.size()] = static_cast<std::uint8_t>(rng());
        if (rng() % 6 == 0) r.resize(rng() % r.size());
        const Bytes before = s->save_state();
        if (!s->load_state(r, nullptr)) {
            EXPECT_EQ(s->save_state(), before);
        }
    }
    oxbow::select_translated_program(nullptr, 0);
}

std::uint64_t get64(const Bytes& b, std::size_t at) {
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v |= std::uint64_t{b[at + i]} << (8 * i);
    return v;
}

// Where each console's cycle count stands in an archive of s.
std::vector<std::size_t> cycle_fields(GbaMultiplayerSession& s, const Archive& a) {
    std::vector<std::size_t> out;
    std::size_t at = a.layout.first_console_begin;
    for (std::size_t i = 0; i < s.size(); ++i) {
        gba::SimulationSaver exec;
        oxbow::execution_state(exec, static_cast<const oxbow::RuntimeArmContext&>(s.instance(i).context));
        at += exec.output.size();
        out.push_back(at);
        std::uint32_t d = 0;
        for (int k = 0; k < 4; ++k) d |= std::uint32_t{a.bytes[at + 16 + k]} << (8 * k);
        at += 20 + d;
    }
    return out;
}

// Mutated archives of two and four consoles, the clocks above all: no
// crash (the sanitizer pass runs this), a refusal changes nothing, and what
// is accepted is exactly what the session then holds and runs on.
TEST(SessionArchive, FuzzWithClocks) {
    const Bytes rom = read_rom("link_cable");
    ASSERT_TRUE(select_program(rom, true));
    for (std::size_t consoles : {2, 4}) {
        SCOPED_TRACE(consoles);
        auto s = make_session(rom, consoles);
        run_into_transfer(*s);
        const Archive base = archive_of(*s);
        const std::vector<std::size_t> cycles = cycle_fields(*s, base);
        const std::size_t clock_at = base.layout.first_console_begin - 8;
        const std::uint64_t clock = get64(base.bytes, clock_at);
        const std::uint64_t nudges[] = {0, 1, 4, 1024, 5'000'000, clock, ~0ull};
        std::mt19937 rng(static_cast<unsigned>(50 + consoles));
        int accepted = 0;
        for (int round = 0; round < 40; ++round) {
            Bytes r = base.bytes;
            const std::uint64_t nudge = nudges[rng() % std::size(nudges)];
            const bool down = rng() % 2 == 0;
            switch (rng() % 4) {
            case 0: put<std::uint64_t>(r, clock_at, down ? clock - nudge : clock + nudge); break;
            case 1: {
                const std::size_t at = cycles[rng() % cycles.size()] + (rng() % 2) * 8;
                const std::uint64_t v = get64(r, at);
                put<std::uint64_t>(r, at, down ? v - nudge : v + nudge);
                break;
            }
            case 2: r[clock_at + rng() % 8] = static_cast<std::uint8_t>(rng()); break;
            default:
                for (int e = 0; e < 1 + static_cast<int>(rng() % 3); ++e)
                    r[rng() % r.size()] = static_cast<std::uint8_t>(rng());
            }
            if (rng() % 8 == 0) r.resize(rng() % r.size());
            const Bytes before = s->save_state();
            if (!s->load_state(r, nullptr)) {
                ASSERT_EQ(s->save_state(), before) << "round " << round;
                continue;
            }
            ++accepted;
            ASSERT_EQ(s->save_state(), r) << "round " << round;
            const std::uint64_t frame = s->clock() / GbaMultiplayerSession::kFrameCycles;
            EXPECT_NO_THROW(run_frames(*s, frame, frame + 60, false)) << "round " << round;
            ASSERT_TRUE(s->load_state(base.bytes, nullptr));
        }
        EXPECT_GT(accepted, 0);
    }
    oxbow::select_translated_program(nullptr, 0);
}

}  // namespace

namespace {

using namespace session_test;

std::string chain_text(const std::vector<std::uint32_t>& chain) {
    std::string out;
    char word[16];
    for (std::uint32_t h : chain) {
        std::snprintf(word, sizeof word, "%08x\n", h);
        out += word;
    }
    return out;
}

std::vector<std::uint32_t> three_console_chain() {
    const std::vector<std::uint8_t> rom = read_rom("link_cable");
    select_program(rom, true);
    auto s = make_session(rom, 3);
    auto chain = run_frames(*s, 0, 8);
    oxbow::select_translated_program(nullptr, 0);
    return chain;
}

// Run by the tests below in a process of their own; the last line is the
// year the process believes it is.
TEST(SessionChain, DISABLED_Print) {
    std::fputs(("chain\n" + chain_text(three_console_chain())).c_str(), stdout);
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    std::printf("year %d\n", utc.tm_year + 1900);
}

// The chain printed by this test binary run again as a child, under an
// optional command prefix (a fake wall clock).
std::string child_output(const std::string& prefix) {
    char self[4096] = {};
    if (readlink("/proc/self/exe", self, sizeof self - 1) <= 0) return {};
    const std::string cmd = prefix + "'" + self +
                            "' --gtest_also_run_disabled_tests --gtest_filter=SessionChain.DISABLED_Print 2>/dev/null";
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return {};
    std::string out;
    char buf[256];
    while (std::fgets(buf, sizeof buf, p) != nullptr) out += buf;
    pclose(p);
    return out;
}

TEST(SessionChain, AnotherProcessComputesTheSameChain) {
    const std::string expected = "chain\n" + chain_text(three_console_chain());
    const std::string out = child_output("");
    const std::size_t at = out.find("chain\n");
    ASSERT_NE(at, std::string::npos) << out;
    EXPECT_EQ(out.substr(at, expected.size()), expected);
}

// The consoles' cartridge clocks start from the time kept in the state, so
// sessions started at different wall-clock times give one chain.
TEST(SessionChain, DifferentWallClockStartsGiveTheSameChain) {
    if (std::system("command -v faketime >/dev/null 2>&1") != 0) GTEST_SKIP() << "faketime is not installed";
    const std::string expected = "chain\n" + chain_text(three_console_chain());
    // The second start is a day before a year ends, so a slow child still sees its year.
    for (const char* when : {"2001-02-03 04:05:06", "2037-12-31 00:00:00"}) {
        const std::string out = child_output(std::string("TZ=UTC faketime -f '@") + when + "' ");
        const std::size_t at = out.find("chain\n");
        ASSERT_NE(at, std::string::npos) << out;
        EXPECT_EQ(out.substr(at, expected.size()), expected) << when;
        // The child did see the fake clock.
        EXPECT_NE(out.find(std::string("year ") + std::string(when).substr(0, 4)), std::string::npos) << out;
    }
}

}  // namespace

namespace {

struct Mix {
    const char* rom;
    std::size_t consoles;
};

class TranslatedAndInterpreted : public ::testing::TestWithParam<Mix> {};

// Both forms time every instruction alike inside a session: they give one
// chain from boot, and a state saved under one continues identically under
// the other, either way round.
TEST_P(TranslatedAndInterpreted, GiveOneChainAndContinueEachOthersStates) {
    const Mix mix = GetParam();
    const Bytes rom = read_rom(mix.rom);
    constexpr std::uint64_t kBefore = 24, kAfter = 24;
    std::vector<std::uint32_t> chain[2];
    Bytes saved[2];
    std::vector<std::uint32_t> after[2];
    for (const bool translated : {true, false}) {
        ASSERT_TRUE(select_program(rom, translated));
        auto s = make_session(rom, mix.consoles);
        chain[translated] = run_frames(*s, 0, kBefore);
        saved[translated] = s->save_state();
        after[translated] = run_frames(*s, kBefore, kBefore + kAfter);
    }
    EXPECT_EQ(chain[0], chain[1]);
    EXPECT_EQ(saved[0], saved[1]);
    for (const bool translated : {true, false}) {
        // The other form's state, loaded into a fresh session of this form.
        ASSERT_TRUE(select_program(rom, translated));
        auto s = make_session(rom, mix.consoles);
        std::string error;
        ASSERT_TRUE(s->load_state(saved[!translated], &error)) << error;
        EXPECT_EQ(run_frames(*s, kBefore, kBefore + kAfter), after[!translated])
            << (translated ? "interpreted state, translated run" : "translated state, interpreted run");
    }
    oxbow::select_translated_program(nullptr, 0);
}

INSTANTIATE_TEST_SUITE_P(Cartridges, TranslatedAndInterpreted,
                         ::testing::Values(Mix{"demo", 2}, Mix{"demo", 4}, Mix{"link_cable", 2},
                                           Mix{"link_cable", 3}),
                         [](const ::testing::TestParamInfo<Mix>& p) {
                             return std::string(p.param.rom) + "_" + std::to_string(p.param.consoles);
                         });

// Interpreted interrupt entries used to leave their continuation behind
// when the bridge wrote its stale copy of the CPU back over the entry; the
// records piled up past the archive's bound and saving failed.
TEST(SessionArchive, InterpretedDemoOnFourConsolesKeepsItsIrqDepthAndSaves) {
    const Bytes rom = read_rom("demo");
    ASSERT_TRUE(select_program(rom, false));
    auto s = make_session(rom, 4);
    std::size_t deepest = 0;
    for (std::uint64_t f = 0; f < 120; ++f) {
        s->run_frame(key_row(f, 4));
        for (std::size_t i = 0; i < s->size(); ++i)
            deepest = std::max(deepest, s->instance(i).context.irq_continuations.size());
    }
    EXPECT_LE(deepest, 1u);
    Bytes saved;
    ASSERT_NO_THROW(saved = s->save_state());
    const auto h1 = run_frames(*s, 120, 150);
    std::string error;
    ASSERT_TRUE(s->load_state(saved, &error)) << error;
    EXPECT_EQ(run_frames(*s, 120, 150), h1);
    oxbow::select_translated_program(nullptr, 0);
}

}  // namespace
