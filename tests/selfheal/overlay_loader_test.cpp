// The overlay loader over a real console: its switches, the keys, compile
// requests in each adoption mode, parking and adoption, and the exact set a
// replay asks for. Builds are synchronous or drained, so nothing waits on
// the clock.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "runtime/arm/cpu_helpers.h"
#include "runtime/arm/overlay_call_rows.h"
#include "runtime/bridge/bus_bridge.h"
#include "runtime/tools/headless_console.h"
#include "selfheal/miss_report/miss_path.h"
#include "selfheal/miss_report/miss_reports.h"
#include "selfheal/overlay/overlay_cache_folder.h"
#include "selfheal/overlay/overlay_headers.h"
#include "selfheal/overlay/overlay_loader.h"

namespace {

namespace fs = std::filesystem;
using oxbow::overlay_key;

// rt_swi_mix: ARM entry branch at 0x08000000, the start-up code at
// 0x080000C0 (ARM).
constexpr std::uint32_t kEntry = 0x08000000;
constexpr std::uint32_t kReset = 0x080000C0;

class Loader : public testing::Test {
protected:
    void SetUp() override {
        cache_ = testing::TempDir() + "overlay_loader_" +
                 testing::UnitTest::GetInstance()->current_test_info()->name() + "_" + std::to_string(::getpid());
        fs::remove_all(cache_);
        ::setenv("OXBOW_HEAL_CACHE", cache_.c_str(), 1);
        ::setenv("OXBOW_HEAL_BACKEND", "tcc", 1);
        std::string error;
        ASSERT_TRUE(console_.boot_file(std::string(TOVA_ROM_DIR) + "/rt_swi_mix_untranslated.gba", &error)) << error;
    }
    void TearDown() override {
        oxbow::overlay_loader_shutdown();
        oxbow::overlay_set_adoption_mode(oxbow::OverlayAdoptionMode::Immediate);
        for (const char* v : {"OXBOW_HEAL_CACHE", "OXBOW_HEAL_BACKEND", "OXBOW_SYNC_OVERLAY_HEAL",
                              "OXBOW_SELFHEAL_ROVEZOILE", "OXBOW_RAM_OVERLAY_HEAL"})
            ::unsetenv(v);
        fs::remove_all(cache_);
    }
    // Waits for the worker and takes its results in.
    static void drain_all() {
        for (int i = 0; i < 2000; ++i) {
            std::uint64_t inflight = 0;
            oxbow::overlay_drain_ready();
            oxbow::overlay_counters(nullptr, nullptr, &inflight, nullptr);
            if (inflight == 0) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    std::string cache_;
    oxbow::tools::HeadlessConsole console_;
};

TEST_F(Loader, TheSwitchTurnsItOffOnlyForItsThreeWords) {
    struct Case {
        const char* value;
        bool enabled;
    };
    for (const Case c : {Case{"0", false}, Case{"false", false}, Case{"off", false}, Case{"00", true},
                         Case{"no", true}, Case{"FALSE", true}, Case{"Off", true}}) {
        ::setenv("OXBOW_SELFHEAL_ROVEZOILE", c.value, 1);
        oxbow::overlay_loader_init("", "game", nullptr);
        EXPECT_EQ(oxbow::overlay_enabled(), c.enabled) << c.value;
        EXPECT_FALSE(oxbow::overlay_request_compile(kEntry, false) && !c.enabled);
        oxbow::overlay_loader_shutdown();
    }
}

TEST_F(Loader, CacheIsPrivateAndKeyedByGameAndBackend) {
    oxbow::overlay_loader_init("", "abc", nullptr);
    EXPECT_EQ(oxbow::overlay_active_cache_dir(), cache_ + "/abc/tcc/linux-x64/" +
        oxbow::overlay_cache_folder_name(OVERLAY_ABI_VERSION, oxbow::overlay_headers_digest()));
    struct stat st;
    ASSERT_EQ(::stat(oxbow::overlay_active_cache_dir().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
}

TEST_F(Loader, ANewGameStartsWithEmptyTables) {
    ::setenv("OXBOW_SYNC_OVERLAY_HEAL", "1", 1);
    oxbow::overlay_loader_init("", "one", nullptr);
    ASSERT_TRUE(oxbow::overlay_request_compile(kEntry, false));
    oxbow::overlay_loader_shutdown();
    oxbow::overlay_loader_init("", "two", nullptr);
    EXPECT_FALSE(oxbow::overlay_query(kEntry, false, nullptr)) << "another game's code at the same address";
    EXPECT_TRUE(oxbow::overlay_was_enabled());
}

TEST_F(Loader, RequestsBuildInTheBackgroundAndDispatchAfterTheDrain) {
    oxbow::overlay_loader_init("", "game", nullptr);
    EXPECT_EQ(overlay_key(kEntry | 1u, true), overlay_key(kEntry, true));
    EXPECT_NE(overlay_key(kEntry, true), overlay_key(kEntry, false));
    EXPECT_FALSE(oxbow::overlay_request_compile(kEntry, false)) << "queued, not yet built";
    EXPECT_FALSE(oxbow::overlay_request_compile(kEntry, false)) << "in flight: not queued twice";
    std::uint64_t inflight = 0;
    oxbow::overlay_counters(nullptr, nullptr, &inflight, nullptr);
    EXPECT_EQ(inflight, 1u);
    drain_all();
    EXPECT_TRUE(oxbow::overlay_query(kEntry, false, nullptr));
    EXPECT_TRUE(oxbow::overlay_request_compile(kEntry, false));
    // Places nothing can build are failed at once, for good.
    EXPECT_FALSE(oxbow::overlay_request_compile(0x02040000, true)) << "an EWRAM mirror";
    EXPECT_FALSE(oxbow::overlay_request_compile(0x00000100, false)) << "firmware without an image";
    ::setenv("OXBOW_RAM_OVERLAY_HEAL", "0", 1);
    EXPECT_FALSE(oxbow::overlay_request_compile(0x03000000, false)) << "work RAM with the switch at 0";
    std::uint64_t failed = 0;
    oxbow::overlay_counters(nullptr, nullptr, nullptr, &failed);
    EXPECT_EQ(failed, 3u);
}

// The interpreter asks at every step whether an overlay can take over; the
// question itself takes a finished build in, even while nothing is installed
// yet, and answers only for the installed address and instruction set.
TEST_F(Loader, TakeoverQuestionHandsOverFinishedBuildsFirst) {
    oxbow::overlay_loader_init("", "game", nullptr);
    EXPECT_FALSE(oxbow::self_heal_overlay_at(kEntry, false)) << "nothing installed";
    EXPECT_FALSE(oxbow::overlay_request_compile(kEntry, false));
    bool taken = false;
    for (int i = 0; i < 2000 && !taken; ++i) {
        taken = oxbow::self_heal_overlay_at(kEntry, false);
        if (!taken) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(taken) << "the build is handed over by the question alone";
    EXPECT_FALSE(oxbow::self_heal_overlay_at(kEntry, true)) << "the other instruction set";
    EXPECT_FALSE(oxbow::self_heal_overlay_at(kReset, false)) << "another address";
    oxbow::overlay_loader_shutdown();
    EXPECT_FALSE(oxbow::self_heal_overlay_at(kEntry, false)) << "overlays off";
}

TEST_F(Loader, ParkedBuildsWaitForAdoptionAndReplayModeQueuesNothing) {
    ::setenv("OXBOW_SYNC_OVERLAY_HEAL", "", 1);
    oxbow::overlay_loader_init("", "game", nullptr);
    oxbow::overlay_set_adoption_mode(oxbow::OverlayAdoptionMode::Parked);
    EXPECT_FALSE(oxbow::overlay_request_compile(kReset, false));
    drain_all();
    EXPECT_FALSE(oxbow::overlay_query(kReset, false, nullptr)) << "parked, not active";
    EXPECT_TRUE(oxbow::overlay_active_keys().empty());
    oxbow::overlay_set_adoption_mode(oxbow::OverlayAdoptionMode::Parked);
    EXPECT_EQ(oxbow::overlay_adopt_parked(), std::vector<std::uint64_t>{overlay_key(kReset, false)});
    EXPECT_TRUE(oxbow::overlay_adopt_parked().empty());

    oxbow::overlay_set_adoption_mode(oxbow::OverlayAdoptionMode::ReplayControlled);
    EXPECT_FALSE(oxbow::overlay_request_compile(kEntry, false));
    std::uint64_t inflight = 0, failed = 0;
    oxbow::overlay_counters(nullptr, nullptr, &inflight, &failed);
    EXPECT_EQ(inflight + failed, 0u) << "mode 2 neither queues nor marks";
    oxbow::overlay_set_adoption_mode(oxbow::OverlayAdoptionMode::Immediate);
    EXPECT_FALSE(oxbow::overlay_request_compile(kEntry, false)) << "requested again after mode 2";
    oxbow::overlay_counters(nullptr, nullptr, &inflight, nullptr);
    EXPECT_EQ(inflight, 1u);
}

TEST_F(Loader, ReplaySetsExactlyTheListedOverlays) {
    oxbow::overlay_loader_init("", "game", nullptr);
    const std::uint64_t a = overlay_key(kEntry, false), b = overlay_key(kReset, false);
    std::string error;
    ASSERT_TRUE(oxbow::overlay_replay_set_active({a, b, a}, &error)) << error;
    EXPECT_EQ(oxbow::overlay_active_keys(), (std::vector<std::uint64_t>{a, b}));
    // Out into the pool and back, without a build.
    ASSERT_TRUE(oxbow::overlay_replay_set_active({}, &error));
    EXPECT_TRUE(oxbow::overlay_active_keys().empty());
    for (const auto& e : fs::recursive_directory_iterator(cache_))
        if (e.path().extension() == ".c") fs::remove(e.path());
    ASSERT_TRUE(oxbow::overlay_replay_set_active({b}, &error));
    EXPECT_EQ(oxbow::overlay_active_keys(), std::vector<std::uint64_t>{b});
    int units = 0;
    for (const auto& e : fs::recursive_directory_iterator(cache_)) units += e.path().extension() == ".c";
    EXPECT_EQ(units, 0);
    const std::uint64_t bad1 = overlay_key(0x00000010, false), bad2 = overlay_key(0x0A000000, true);
    EXPECT_FALSE(oxbow::overlay_replay_set_active({b, bad1, bad2}, &error));
    EXPECT_EQ(error, "cannot make native here: 0x00000010(arm) 0x0A000000(thumb)");
    EXPECT_EQ(oxbow::overlay_active_keys(), std::vector<std::uint64_t>{b});
    // Disabled: what the pool holds comes back, nothing new is built.
    oxbow::overlay_loader_shutdown();
    const std::uint64_t c = overlay_key(0x08000100, false);
    EXPECT_FALSE(oxbow::overlay_replay_set_active({a, c}, &error));
    EXPECT_EQ(error, "cannot make native here: 0x08000100(arm) (self-heal rovezoile is disabled)");
    EXPECT_EQ(oxbow::overlay_active_keys(), std::vector<std::uint64_t>{a});
}

TEST_F(Loader, WarmLoadTakesOnlyTheLibraryOfTheCurrentBytesAndNothingPlanted) {
    ::setenv("OXBOW_SYNC_OVERLAY_HEAL", "1", 1);
    oxbow::overlay_loader_init("", "game", nullptr);
    ASSERT_TRUE(oxbow::overlay_request_compile(kReset, false));
    const std::string dir = oxbow::overlay_active_cache_dir();
    oxbow::overlay_loader_shutdown();
    ::unsetenv("OXBOW_SYNC_OVERLAY_HEAL");
    // Beside it: a stale library for other bytes, and planted files under
    // names that look like ours.
    std::string real;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().extension() == ".so") real = e.path().string();
    ASSERT_FALSE(real.empty());
    fs::copy_file(real, dir + "/080000C0_00000000_a.so");
    fs::create_symlink(real, dir + "/08000000_00000000_a.so");
    oxbow::overlay_loader_init("", "game", nullptr);
    EXPECT_EQ(oxbow::overlay_warm_loaded(), 1);
    EXPECT_TRUE(oxbow::overlay_query(kReset, false, nullptr));
    EXPECT_FALSE(oxbow::overlay_query(kEntry, false, nullptr));
}

TEST_F(Loader, AWorkRamOverlayRunsOnlyOverTheBytesItWasBuiltFrom) {
    ::setenv("OXBOW_RAM_OVERLAY_HEAL", "1", 1);
    oxbow::overlay_loader_init("", "game", nullptr);
    const std::uint32_t at = 0x03000100;
    auto put = [this, at](std::uint16_t first) {
        console_.bus().iwram[0x100] = static_cast<std::uint8_t>(first);
        console_.bus().iwram[0x101] = static_cast<std::uint8_t>(first >> 8);
        console_.bus().iwram[0x102] = 0x70;  // bx lr
        console_.bus().iwram[0x103] = 0x47;
    };
    auto units = [this] {
        int n = 0;
        for (const auto& e : fs::recursive_directory_iterator(cache_)) n += e.path().extension() == ".c";
        return n;
    };
    put(0x1840);  // adds r0, r0, r1
    ASSERT_TRUE(oxbow::overlay_request_compile(at, true)) << "work-RAM code is built at once";
    EXPECT_EQ(units(), 1);
    put(0x1A40);  // subs r0, r0, r1: the game copied other code here
    EXPECT_EQ(overlay_try_dispatch(at, 1), 0) << "the stale overlay must not run";
    EXPECT_FALSE(oxbow::overlay_query(at, true, nullptr));
    ASSERT_TRUE(oxbow::overlay_request_compile(at, true));
    EXPECT_EQ(units(), 2) << "other bytes, another build";
    put(0x1840);
    EXPECT_EQ(overlay_try_dispatch(at, 1), 0);
    ASSERT_TRUE(oxbow::overlay_request_compile(at, true)) << "the first build is taken back";
    EXPECT_EQ(units(), 2);
}

// The dispatcher keeps its last answers; every change to the installed set
// (replay control taking overlays out and back, a shutdown, a new start)
// must reach it, or it would run an overlay that is no longer installed.
TEST_F(Loader, DispatchFollowsEveryChangeToTheInstalledSet) {
    ::setenv("OXBOW_SYNC_OVERLAY_HEAL", "1", 1);
    oxbow::overlay_loader_init("", "game", nullptr);
    ASSERT_TRUE(oxbow::overlay_request_compile(kEntry, false));
    struct Step {
        const char* name;
        void (*change)();
        int runs;
    };
    const Step steps[] = {
        {"installed", [] {}, 1},
        {"taken out", [] { ASSERT_TRUE(oxbow::overlay_replay_set_active({}, nullptr)); }, 0},
        {"put back", [] {
             ASSERT_TRUE(oxbow::overlay_replay_set_active({overlay_key(kEntry, false)}, nullptr));
         }, 1},
        {"shut down", [] { oxbow::overlay_loader_shutdown(); }, 0},
        {"started again", [] { oxbow::overlay_loader_init("", "game", nullptr); }, 1},
        {"other game", [] { oxbow::overlay_loader_init("", "other", nullptr); }, 0},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.change();
        for (int i = 0; i < 3; ++i) EXPECT_EQ(overlay_try_dispatch(kEntry, 0), step.runs);
    }
}

// The row the loader leaves for the dispatcher runs its overlay in place
// only where the loader itself would just count the call and run it: not
// work-RAM code (its bytes are checked first) nor a tcc build of a tiered
// loader (its calls decide when g++ rebuilds it). Where it is plain, running
// it leaves the machine as the loader's call does and its count is the
// loader's; where it is not, the loader's call does what the row would skip.
TEST_F(Loader, TheDispatchersRowIsPlainOnlyWhereTheLoaderWouldJustRunTheOverlay) {
    struct Case {
        const char* name;
        const char* backend;  // nullptr: left to choose (tiers)
        std::uint32_t pc;
        bool thumb, plain;
    };
    const Case cases[] = {
        {"cartridge code, one backend", "tcc", kEntry, false, true},
        {"cartridge code, a tcc build of a tiered loader", nullptr, kEntry, false, false},
        {"work-RAM code", "tcc", 0x03000100, true, false},
    };
    const auto same_machine = [](const ArmCpuState& a, const ArmCpuState& b) {
        return std::memcmp(a.R, b.R, sizeof a.R) == 0 && a.cpsr == b.cpsr;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.backend) ::setenv("OXBOW_HEAL_BACKEND", c.backend, 1);
        else ::unsetenv("OXBOW_HEAL_BACKEND");
        ::setenv("OXBOW_SYNC_OVERLAY_HEAL", "1", 1);
        ::setenv("OXBOW_RAM_OVERLAY_HEAL", "1", 1);
        oxbow::overlay_loader_init("", "game", nullptr);
        const std::uint8_t code[] = {0x40, 0x18, 0x70, 0x47};  // adds r0, r0, r1; bx lr
        std::memcpy(console_.bus().iwram.data() + 0x100, code, sizeof code);
        ASSERT_TRUE(oxbow::overlay_request_compile(c.pc, c.thumb));
        g_cpu.R[0] = 2;
        g_cpu.R[1] = 3;
        g_cpu.R[14] = 0x08000200;
        const ArmCpuState before = g_cpu;
        ASSERT_EQ(overlay_try_dispatch(c.pc, c.thumb ? 1 : 0), 1);
        const ArmCpuState by_loader = g_cpu;
        const std::uint64_t key = oxbow::overlay_call_key(c.pc, c.thumb ? 1u : 0u);
        const oxbow::OverlayCallRow& row = oxbow::overlay_call_row(key);
        ASSERT_EQ(row.generation, oxbow::g_overlay_call_generation);
        ASSERT_EQ(row.key, key);
        EXPECT_EQ(row.plain != nullptr, c.plain);
        if (row.plain) {
            // The overlay's own count and the loader's total, as the loader reports them.
            const auto counts = [&] {
                std::pair<std::uint64_t, std::uint64_t> n{};
                EXPECT_TRUE(oxbow::overlay_query(c.pc, c.thumb, &n.first));
                oxbow::overlay_counters(nullptr, &n.second, nullptr, nullptr);
                return n;
            };
            ASSERT_NE(row.calls, nullptr);
            ASSERT_NE(row.total, nullptr);
            // The dispatcher counts a call through the row, one figure at a
            // time, and runs it.
            for (int call = 0; call < 3; ++call) {
                SCOPED_TRACE(call);
                const auto was = counts();
                ++*row.calls;
                EXPECT_EQ(counts(), std::make_pair(was.first + 1, was.second)) << "the overlay's count alone";
                ++*row.total;
                EXPECT_EQ(counts(), std::make_pair(was.first + 1, was.second + 1)) << "then the loader's total";
                g_cpu = before;
                row.plain();
                EXPECT_TRUE(same_machine(g_cpu, by_loader)) << "the row runs what the loader runs";
            }
            EXPECT_EQ(counts().first, 4u) << "the loader's call and the row's";
        } else if (c.thumb) {
            EXPECT_EQ(g_cpu.R[0], 5u);
            console_.bus().iwram[0x101] = 0x1A;  // subs r0, r0, r1: other code at the same address
            g_cpu = before;
            EXPECT_EQ(overlay_try_dispatch(c.pc, 1), 0) << "the loader turns the stale build away";
            EXPECT_TRUE(same_machine(g_cpu, before));
        }
        oxbow::overlay_loader_shutdown();
        EXPECT_NE(row.generation, oxbow::g_overlay_call_generation) << "a shutdown leaves no row standing";
    }
}

// Left to choose, the loader builds with tcc first; a tcc overlay that runs
// often is rebuilt by g++ in the background and replaced.
TEST_F(Loader, AHotTccOverlayIsReplacedByItsGccBuild) {
    ::unsetenv("OXBOW_HEAL_BACKEND");
    ::setenv("OXBOW_SYNC_OVERLAY_HEAL", "1", 1);
    oxbow::overlay_loader_init("", "game", nullptr);
    ASSERT_EQ(oxbow::overlay_backend(), oxbow::HealBackend::Tcc);
    ASSERT_TRUE(oxbow::overlay_request_compile(kEntry, false));
    for (int i = 0; i < 2000; ++i) ASSERT_EQ(overlay_try_dispatch(kEntry, 0), 1);
    const std::string gcc_dir = cache_ + "/game/gcc/linux-x64/" +
        oxbow::overlay_cache_folder_name(OVERLAY_ABI_VERSION, oxbow::overlay_headers_digest());
    std::uint64_t calls = 2000;
    for (int i = 0; i < 6000 && calls != 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        oxbow::overlay_drain_ready();
        ASSERT_TRUE(oxbow::overlay_query(kEntry, false, &calls));
    }
    EXPECT_EQ(calls, 0u) << "the g++ build took the tcc overlay's place";
    int libraries = 0;
    for (const auto& e : fs::directory_iterator(gcc_dir)) libraries += e.path().extension() == ".so";
    EXPECT_EQ(libraries, 1);
    EXPECT_EQ(overlay_try_dispatch(kEntry, 0), 1);
    // The next start takes the g++ build from the cache.
    oxbow::overlay_loader_shutdown();
    ::unsetenv("OXBOW_SYNC_OVERLAY_HEAL");
    oxbow::overlay_loader_init("", "game", nullptr);
    EXPECT_EQ(oxbow::overlay_warm_loaded(), 1);
}

// A loop kept in one overlay is entered seldom however hot it is: about a
// frame of guest cycles spent inside a tcc overlay queues its g++ rebuild
// as 2000 calls do, while a cheap one called as often stays tcc's.
TEST_F(Loader, ATccOverlayAFrameOfCyclesHotIsRebuiltByGcc) {
    ::unsetenv("OXBOW_HEAL_BACKEND");
    ::setenv("OXBOW_SYNC_OVERLAY_HEAL", "1", 1);
    oxbow::overlay_loader_init("", "game", nullptr);
    ASSERT_EQ(oxbow::overlay_backend(), oxbow::HealBackend::Tcc);
    // 0x03000300: movs r2, #1; lsls r2, r2, #17; loop: subs r2, #1; bne loop; bx lr.
    // 0x03000200: bx lr.
    const std::uint16_t hot[] = {0x2201, 0x0452, 0x3A01, 0xD1FD, 0x4770};
    for (std::size_t i = 0; i < std::size(hot); ++i) {
        console_.bus().iwram[0x300 + 2 * i] = static_cast<std::uint8_t>(hot[i]);
        console_.bus().iwram[0x301 + 2 * i] = static_cast<std::uint8_t>(hot[i] >> 8);
    }
    console_.bus().iwram[0x200] = 0x70;
    console_.bus().iwram[0x201] = 0x47;
    constexpr std::uint32_t kHot = 0x03000300, kCheap = 0x03000200;
    ASSERT_TRUE(oxbow::overlay_request_compile(kHot, true));
    ASSERT_TRUE(oxbow::overlay_request_compile(kCheap, true));
    ::unsetenv("OXBOW_SYNC_OVERLAY_HEAL");
    // A handful of calls, far fewer than the 2000 that queue a rebuild by
    // count, until two frames of cycles went by inside the hot one.
    int hot_calls = 0;
    std::uint64_t inside = 0;
    while (inside < (std::uint64_t(1) << 19) && hot_calls < 40) {
        g_cpu.R[14] = kCheap | 1u;
        g_cpu.cpsr |= 0x20u;
        const std::uint64_t before = g_runtime_cycles;
        ASSERT_EQ(overlay_try_dispatch(kHot, 1), 1);
        inside += g_runtime_cycles - before;
        ++hot_calls;
        ASSERT_EQ(overlay_try_dispatch(kCheap, 1), 1);
    }
    EXPECT_LT(hot_calls, 2000 / 50);
    std::uint64_t calls = hot_calls;
    for (int i = 0; i < 6000 && calls != 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        oxbow::overlay_drain_ready();
        ASSERT_TRUE(oxbow::overlay_query(kHot, true, &calls));
    }
    EXPECT_EQ(calls, 0u) << "the g++ build took the hot tcc overlay's place";
    std::uint64_t cheap_calls = 0;
    ASSERT_TRUE(oxbow::overlay_query(kCheap, true, &cheap_calls));
    EXPECT_EQ(cheap_calls, static_cast<std::uint64_t>(hot_calls)) << "the cheap overlay stays tcc's";
    const std::string gcc_dir = cache_ + "/game/gcc/linux-x64/" +
        oxbow::overlay_cache_folder_name(OVERLAY_ABI_VERSION, oxbow::overlay_headers_digest());
    int hot_libraries = 0, cheap_libraries = 0;
    for (const auto& e : fs::directory_iterator(gcc_dir)) {
        if (e.path().extension() != ".so") continue;
        hot_libraries += e.path().filename().string().starts_with("03000300");
        cheap_libraries += e.path().filename().string().starts_with("03000200");
    }
    EXPECT_EQ(hot_libraries, 1);
    EXPECT_EQ(cheap_libraries, 0);
}

// A g++ rebuild that lands while a recording parks builds waits for the
// recorder's adoption; under replay control it replaces nothing.
TEST_F(Loader, AGccRebuildLandingWhileRecordingIsParked) {
    ::unsetenv("OXBOW_HEAL_BACKEND");
    for (const auto mode : {oxbow::OverlayAdoptionMode::Parked, oxbow::OverlayAdoptionMode::ReplayControlled}) {
        SCOPED_TRACE(static_cast<int>(mode));
        fs::remove_all(cache_);
        ::setenv("OXBOW_SYNC_OVERLAY_HEAL", "1", 1);
        oxbow::overlay_set_adoption_mode(oxbow::OverlayAdoptionMode::Immediate);
        oxbow::overlay_loader_init("", "game", nullptr);
        ASSERT_TRUE(oxbow::overlay_request_compile(kEntry, false));
        ::unsetenv("OXBOW_SYNC_OVERLAY_HEAL");
        for (int i = 0; i < 2000; ++i) ASSERT_EQ(overlay_try_dispatch(kEntry, 0), 1);  // hot: its rebuild is queued
        oxbow::overlay_set_adoption_mode(mode);
        for (int i = 0; i < 6000 && !oxbow::overlay_ready_pending(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_TRUE(oxbow::overlay_ready_pending()) << "the rebuild landed";
        oxbow::overlay_drain_ready();
        std::uint64_t calls = 0;
        ASSERT_TRUE(oxbow::overlay_query(kEntry, false, &calls));
        EXPECT_EQ(calls, 2000u) << "the tcc overlay still runs";
        const std::vector<std::uint64_t> adopted = oxbow::overlay_adopt_parked();
        if (mode == oxbow::OverlayAdoptionMode::Parked) {
            EXPECT_EQ(adopted, std::vector<std::uint64_t>{overlay_key(kEntry, false)});
            ASSERT_TRUE(oxbow::overlay_query(kEntry, false, &calls));
            EXPECT_EQ(calls, 0u) << "adopted: the g++ build took its place";
        } else {
            EXPECT_TRUE(adopted.empty());
        }
        oxbow::overlay_loader_shutdown();
    }
}

// With both compilers at hand, a loop's head the bridge asks for and a
// missed function entry are built by g++ alone (a tcc build runs slower
// than the bridge), cartridge and work-RAM code alike, in the background.
TEST_F(Loader, ALoopHeadIsBuiltByGccAloneInTheBackground) {
    ::unsetenv("OXBOW_HEAL_BACKEND");
    ::setenv("OXBOW_RAM_OVERLAY_HEAL", "1", 1);
    oxbow::overlay_loader_init("", "game", nullptr);
    ASSERT_EQ(oxbow::overlay_backend(), oxbow::HealBackend::Tcc);
    console_.bus().iwram[0x100] = 0x40;  // adds r0, r0, r1
    console_.bus().iwram[0x101] = 0x18;
    console_.bus().iwram[0x102] = 0x70;  // bx lr
    console_.bus().iwram[0x103] = 0x47;
    console_.bus().iwram[0x200] = 0x70;  // bx lr
    console_.bus().iwram[0x201] = 0x47;
    const struct {
        std::uint32_t pc;
        bool thumb;
        bool loop;
        const char* dir;
    } cases[] = {
        {kReset, false, true, "gcc"},
        {0x03000100, true, true, "gcc"},
        {kEntry, false, false, "gcc"},
        {0x03000200, true, false, "gcc"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pc);
        const bool at_once = c.loop ? oxbow::overlay_request_loop(c.pc, c.thumb)
                                    : oxbow::overlay_request_compile(c.pc, c.thumb);
        EXPECT_FALSE(at_once) << "queued for the worker, not built on the game thread";
        drain_all();
        EXPECT_TRUE(oxbow::overlay_query(c.pc, c.thumb, nullptr));
        char stem[9];
        std::snprintf(stem, sizeof stem, "%08X", c.pc);
        int libraries = 0;
        for (const auto& e : fs::recursive_directory_iterator(cache_ + "/game/" + c.dir))
            libraries += e.path().extension() == ".so" && e.path().filename().string().starts_with(stem);
        EXPECT_EQ(libraries, 1) << c.dir;
    }
}

// A tcc on OXBOW_HEAL_TCC that notes each unit it builds and waits at a
// gate file until the test opens it.
class GatedLoader : public Loader {
protected:
    void SetUp() override {
        Loader::SetUp();
        gate_ = cache_ + "-gate";
        order_ = cache_ + "-order";
        fake_ = cache_ + "-tcc";
        fs::remove(gate_);
        fs::remove(order_);
        std::ofstream(fake_) << "#!/bin/sh\nfor a; do src=$a; done\necho \"$src\" >> '" << order_
                             << "'\nwhile [ ! -e '" << gate_ << "' ]; do sleep 0.01; done\nexec tcc \"$@\"\n";
        ::chmod(fake_.c_str(), 0700);
        ::setenv("OXBOW_HEAL_TCC", fake_.c_str(), 1);
    }
    void TearDown() override {
        Loader::TearDown();
        ::unsetenv("OXBOW_HEAL_TCC");
    }
    // Until the compiler holds a build at the gate.
    void wait_for_a_build() const {
        while (!fs::exists(order_)) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    void open_gate() const { std::ofstream(gate_).put('1'); }
    // The entries of the units built, in order.
    std::vector<std::string> built() const {
        std::ifstream in(order_);
        std::vector<std::string> out;
        for (std::string line; std::getline(in, line);) out.push_back(fs::path(line).filename().string().substr(0, 8));
        return out;
    }
    std::string gate_, order_, fake_;
};

// While the worker is busy, the functions missed most are built first.
TEST_F(GatedLoader, TheMostMissedQueuedFunctionIsBuiltFirst) {
    oxbow::overlay_loader_init("", "game", nullptr);
    ASSERT_FALSE(oxbow::overlay_request_compile(kEntry, false));
    wait_for_a_build();
    constexpr std::uint32_t kOnce = 0x080000F0, kOften = 0x0800010C;
    EXPECT_FALSE(oxbow::overlay_request_compile(kOnce, false));
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(oxbow::overlay_request_compile(kOften, false));
    open_gate();
    drain_all();
    EXPECT_EQ(built(), (std::vector<std::string>{"08000000", "0800010C", "080000F0"}));
}

// A function the bridge calls is built before the function calling it,
// however often that one missed: a caller native before its callees would
// leave native code for a bridge at every call.
TEST_F(GatedLoader, ACalleeIsBuiltBeforeItsCaller) {
    oxbow::overlay_loader_init("", "game", nullptr);
    ASSERT_FALSE(oxbow::overlay_request_compile(kReset, false));
    wait_for_a_build();
    constexpr std::uint32_t kCallee = 0x080000F0, kOther = 0x0800010C;
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(oxbow::overlay_request_compile(kEntry, false));
    for (int i = 0; i < 2; ++i) EXPECT_FALSE(oxbow::overlay_request_compile(kOther, false));
    for (int i = 0; i < 2; ++i) EXPECT_FALSE(oxbow::overlay_request_callee(kCallee, false, overlay_key(kEntry, false)));
    // The caller misses more, and a call asks for the callee again: it is
    // raised above the caller's count as it is then.
    for (int i = 0; i < 9; ++i) EXPECT_FALSE(oxbow::overlay_request_compile(kEntry, false));
    EXPECT_FALSE(oxbow::overlay_request_callee(kCallee, false, overlay_key(kEntry, false)));
    open_gate();
    drain_all();
    EXPECT_EQ(built(), (std::vector<std::string>{"080000C0", "080000F0", "08000000", "0800010C"}));
}

// A note of a build an exit cut short goes once the library is there, built
// by another run sharing the cache.
TEST_F(GatedLoader, ACutNoteGoesWhenAnotherRunBuiltTheLibrary) {
    oxbow::overlay_loader_init("", "game", nullptr);
    ASSERT_FALSE(oxbow::overlay_request_compile(kEntry, false));
    wait_for_a_build();
    oxbow::overlay_loader_shutdown();  // kills the build at the gate
    const std::string dir = oxbow::overlay_active_cache_dir();
    std::vector<fs::path> notes;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().extension() == ".cut") notes.push_back(e.path());
    ASSERT_EQ(notes.size(), 1u);

    // The other run: the same function built into a cache of its own, its
    // library then put where this run's cache has it.
    open_gate();
    ::setenv("OXBOW_HEAL_CACHE", (cache_ + "-other").c_str(), 1);
    ::setenv("OXBOW_SYNC_OVERLAY_HEAL", "1", 1);
    fs::remove_all(cache_ + "-other");
    oxbow::overlay_loader_init("", "game", nullptr);
    ASSERT_TRUE(oxbow::overlay_request_compile(kEntry, false));
    const std::string other = oxbow::overlay_active_cache_dir();
    oxbow::overlay_loader_shutdown();
    ::unsetenv("OXBOW_SYNC_OVERLAY_HEAL");
    fs::path library = notes[0];
    library.replace_extension(".so");
    fs::copy_file(fs::path(other) / library.filename(), library);
    ::chmod(library.c_str(), 0700);

    ::setenv("OXBOW_HEAL_CACHE", cache_.c_str(), 1);
    oxbow::overlay_loader_init("", "game", nullptr);
    EXPECT_TRUE(oxbow::overlay_query(kEntry, false, nullptr)) << "loaded from the cache";
    EXPECT_FALSE(fs::exists(notes[0])) << "the stale note is gone";
    fs::remove_all(cache_ + "-other");
}

// A build an exit cut short comes after the others at the next start,
// however often it misses: runs shorter than it would otherwise never build
// anything.
TEST_F(GatedLoader, ABuildAnExitCutShortIsBuiltAfterTheOthers) {
    oxbow::overlay_loader_init("", "game", nullptr);
    ASSERT_FALSE(oxbow::overlay_request_compile(kEntry, false));
    wait_for_a_build();
    oxbow::overlay_loader_shutdown();  // kills the build at the gate
    fs::remove(order_);

    oxbow::overlay_loader_init("", "game", nullptr);
    ASSERT_FALSE(oxbow::overlay_request_compile(kReset, false));
    wait_for_a_build();
    constexpr std::uint32_t kOnce = 0x080000F0;
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(oxbow::overlay_request_compile(kEntry, false));
    EXPECT_FALSE(oxbow::overlay_request_compile(kOnce, false));
    open_gate();
    drain_all();
    EXPECT_EQ(built(), (std::vector<std::string>{"080000C0", "080000F0", "08000000"}));
    EXPECT_TRUE(oxbow::overlay_query(kEntry, false, nullptr)) << "built in the end";
    int cut = 0;
    for (const auto& e : fs::recursive_directory_iterator(cache_)) cut += e.path().extension() == ".cut";
    EXPECT_EQ(cut, 0) << "the note goes with the build that lands";
}

// With tiers, a loop's head and a hot tcc overlay's g++ rebuild are built
// ahead of every function entry's misses: a tcc overlay runs slower than
// the bridge.
TEST_F(Loader, LoopHeadsAndRebuildsOfHotOverlaysAreBuiltAheadOfMisses) {
    ::unsetenv("OXBOW_HEAL_BACKEND");
    ::setenv("OXBOW_SYNC_OVERLAY_HEAL", "1", 1);
    oxbow::overlay_loader_init("", "game", nullptr);
    ASSERT_TRUE(oxbow::overlay_request_compile(kEntry, false)) << "a tcc overlay to make hot";
    ::unsetenv("OXBOW_SYNC_OVERLAY_HEAL");
    const std::string gate = cache_ + "-gate", order = cache_ + "-order";
    fs::remove(gate);
    fs::remove(order);
    // Each build notes its unit, and waits at the gate until it opens.
    for (const auto& [env, compiler] : {std::pair{"OXBOW_HEAL_TCC", "tcc"}, std::pair{"OXBOW_HEAL_CXX", "g++"}}) {
        const std::string fake = cache_ + "-" + compiler;
        std::ofstream(fake) << "#!/bin/sh\nfor a; do case $a in *.c|*.cpp) src=$a;; esac; done\necho \"$src\" >> '"
                            << order << "'\nwhile [ ! -e '" << gate << "' ]; do sleep 0.01; done\nexec " << compiler
                            << " \"$@\"\n";
        ::chmod(fake.c_str(), 0700);
        ::setenv(env, fake.c_str(), 1);
    }
    ASSERT_FALSE(oxbow::overlay_request_compile(kReset, false));
    while (!fs::exists(order)) std::this_thread::sleep_for(std::chrono::milliseconds(2));  // the worker holds it
    constexpr std::uint32_t kMissed = 0x080000F0, kLoop = 0x0800010C;
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(oxbow::overlay_request_compile(kMissed, false));
    EXPECT_FALSE(oxbow::overlay_request_loop(kLoop, false));
    for (int i = 0; i < 2000; ++i) ASSERT_EQ(overlay_try_dispatch(kEntry, 0), 1);  // hot: its rebuild is queued
    std::ofstream(gate).put('1');
    std::vector<std::string> built;
    for (int i = 0; i < 6000 && built.size() < 4; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::ifstream in(order);
        built.clear();
        for (std::string line; std::getline(in, line);) built.push_back(fs::path(line).filename().string().substr(0, 8));
    }
    drain_all();
    ::unsetenv("OXBOW_HEAL_TCC");
    ::unsetenv("OXBOW_HEAL_CXX");
    EXPECT_EQ(built, (std::vector<std::string>{"080000C0", "0800010C", "08000000", "080000F0"}));
}

// The finder's result is kept in each library: a second start loads the
// cartridge code and, once the game copies it back, the work-RAM code of
// the first without looking for either function again.
TEST_F(Loader, AWarmStartAndCodeCopiedBackRunNoFinder) {
    ::setenv("OXBOW_SYNC_OVERLAY_HEAL", "1", 1);
    const std::uint32_t at = 0x03000100;
    auto put = [this](std::uint16_t first) {
        console_.bus().iwram[0x100] = static_cast<std::uint8_t>(first);
        console_.bus().iwram[0x101] = static_cast<std::uint8_t>(first >> 8);
        console_.bus().iwram[0x102] = 0x70;  // bx lr
        console_.bus().iwram[0x103] = 0x47;
    };
    oxbow::overlay_loader_init("", "game", nullptr);
    put(0x1840);  // adds r0, r0, r1
    ASSERT_TRUE(oxbow::overlay_request_compile(kReset, false));
    ASSERT_TRUE(oxbow::overlay_request_compile(at, true));
    oxbow::overlay_loader_shutdown();
    const std::uint64_t runs = oxbow::overlay_finder_runs();
    put(0);
    oxbow::overlay_loader_init("", "game", nullptr);
    EXPECT_EQ(oxbow::overlay_warm_loaded(), 1) << "cartridge code only";
    EXPECT_TRUE(oxbow::overlay_query(kReset, false, nullptr));
    put(0x1840);
    EXPECT_TRUE(oxbow::overlay_request_compile(at, true));
    EXPECT_EQ(oxbow::overlay_finder_runs(), runs) << "no finder for code whose library is cached";
    put(0x1A40);  // subs r0, r0, r1: other bytes need the finder
    EXPECT_EQ(overlay_try_dispatch(at, 1), 0);
    EXPECT_TRUE(oxbow::overlay_request_compile(at, true));
    EXPECT_EQ(oxbow::overlay_finder_runs(), runs + 1);
}

// A run whose builds did not land (a compiler that failed, or was killed at
// the exit) still leaves every queued function's unit: the next start
// builds them all without looking for any function again.
TEST_F(Loader, UnitsOfBuildsThatDidNotLandSpareTheNextStartTheFinder) {
    const std::string fake = cache_ + "-tcc";
    std::ofstream(fake) << "#!/bin/sh\nexit 1\n";
    ::chmod(fake.c_str(), 0700);
    ::setenv("OXBOW_HEAL_TCC", fake.c_str(), 1);
    oxbow::overlay_loader_init("", "game", nullptr);
    constexpr std::uint32_t kOnce = 0x080000F0, kOften = 0x0800010C;
    for (const std::uint32_t pc : {kEntry, kOnce, kOften}) EXPECT_FALSE(oxbow::overlay_request_compile(pc, false));
    const std::string dir = oxbow::overlay_active_cache_dir();
    const auto units = [&] {
        int n = 0;
        // "<entry>_<crc>_<set>.c"; a failed build keeps its own copy beside it.
        for (const auto& e : fs::directory_iterator(dir)) n += e.path().filename().string().size() == 21 && e.path().extension() == ".c";
        return n;
    };
    drain_all();
    std::uint64_t failed = 0;
    oxbow::overlay_counters(nullptr, nullptr, nullptr, &failed);
    ASSERT_EQ(failed, 3u);
    ASSERT_EQ(units(), 3) << "each function's unit is kept though its build failed";
    oxbow::overlay_loader_shutdown();
    ::unsetenv("OXBOW_HEAL_TCC");
    const std::uint64_t runs = oxbow::overlay_finder_runs();
    oxbow::overlay_loader_init("", "game", nullptr);
    for (const std::uint32_t pc : {kEntry, kOnce, kOften}) EXPECT_FALSE(oxbow::overlay_request_compile(pc, false));
    drain_all();
    for (const std::uint32_t pc : {kEntry, kOnce, kOften}) EXPECT_TRUE(oxbow::overlay_query(pc, false, nullptr)) << pc;
    EXPECT_EQ(oxbow::overlay_finder_runs(), runs);
}

TEST(FatalAbort, WritesTheReportsBeforeAborting) {
    const std::string dir = testing::TempDir() + "fatal_abort";
    fs::remove_all(dir);
    fs::create_directories(dir);
    const std::string json = dir + "/c.json";
    EXPECT_DEATH(
        {
            oxbow::self_heal_reset();
            oxbow::self_heal_note_miss(0x08000200, true);
            oxbow::self_heal_set_persist_paths(nullptr, json.c_str());
            oxbow::self_heal_fatal_abort("test: stopping on purpose\n");
        },
        "test: stopping on purpose");
    std::ifstream in(json);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("\"phase\":\"abort\""), std::string::npos) << text;
    EXPECT_NE(text.find("\"pc\":\"0x08000200\""), std::string::npos) << text;
}

// A program's functions lie a few bytes apart: each of a dense layout's
// entries keeps a row of its own, so calls that alternate between them
// never push each other's answers out.
TEST(OverlayCallRows, NeighbouringEntriesKeepRowsOfTheirOwn) {
    struct Layout {
        const char* name;
        std::uint32_t first, step, count, thumb;
    };
    const Layout layouts[] = {
        {"Thumb functions every halfword", 0x08000000u, 2u, 2048u, 1u},
        {"Thumb functions 0x20 apart", 0x080001C0u, 0x20u, 300u, 1u},
        {"ARM functions every word", 0x08010000u, 4u, 1024u, 0u},
        {"work-RAM blocks 0x10 apart", 0x03000000u, 0x10u, 128u, 0u},
    };
    for (const Layout& l : layouts) {
        SCOPED_TRACE(l.name);
        std::set<const oxbow::OverlayCallRow*> rows;
        for (std::uint32_t i = 0; i < l.count; ++i)
            rows.insert(&oxbow::overlay_call_row(oxbow::overlay_call_key(l.first + i * l.step, l.thumb)));
        EXPECT_EQ(rows.size(), l.count);
    }
}

}  // namespace
