// The program on cartridges with no translated code: misses go through the
// interpreter bridge, overlays are built by tcc and g++ and later loaded warm
// from the cache, and the end state equals the interpreter-only run.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../session/tova_process.h"

namespace {

namespace fs = std::filesystem;
using tova_test::TempDir;

const std::string kBench = std::string(TOVA_ROM_DIR) + "/bench_cpu_untranslated.gba";
const std::string kSwiMix = std::string(TOVA_ROM_DIR) + "/rt_swi_mix_untranslated.gba";
const std::string kEngineLike = std::string(TOVA_ROM_DIR) + "/engine_like_overlay.gba";

using Env = std::vector<std::pair<std::string, std::string>>;

tova_test::TovaRun play(const std::string& rom, const TempDir& dir, const std::string& tag, int frames, Env env) {
    bool cache_named = false;
    for (const auto& kv : env) cache_named = cache_named || kv.first == "OXBOW_HEAL_CACHE";
    if (!cache_named) env.push_back({"OXBOW_HEAL_CACHE", dir / "cache"});
    env.push_back({"ROVEZO_RTC_EPOCH", "946684800"});  // the cartridge clock starts at 2000-01-01
    return tova_test::run_tova({"--rom", rom, "--rom-sha1", tova_test::sha1_of_file(rom), "--frames",
                                std::to_string(frames), "--dump-state", dir / (tag + ".gbas"), "--dump-png",
                                dir / (tag + ".png")},
                               env, dir.path());
}

// A state file with the bus's in-firmware flag cleared: the interpreter
// sets it at every instruction it fetches (false for cartridge code) while
// native code leaves it alone, so it tells who ran last, not the machine.
std::vector<unsigned char> state_without_firmware_flag(const std::string& path) {
    std::vector<unsigned char> b = tova_test::file_bytes(path);
    const std::string s(b.begin(), b.end());
    const std::size_t bus = s.find("BUS0");
    // Payload: EWRAM, IWRAM, palette, VRAM, OAM, the last firmware word, the flag.
    const std::size_t flag = bus + 8 + 262144 + 32768 + 1024 + 98304 + 1024 + 4;
    if (bus != std::string::npos && flag < b.size()) b[flag] = 0;
    return b;
}

// The same with the interpreter's step count cleared as well: it counts
// who ran the instructions, not what they did.
std::vector<unsigned char> machine_state(const std::string& path) {
    std::vector<unsigned char> b = state_without_firmware_flag(path);
    const std::string s(b.begin(), b.end());
    const std::size_t meta = s.find("META");
    if (meta != std::string::npos && meta + 16 <= b.size()) std::fill(b.begin() + meta + 8, b.begin() + meta + 16, 0);
    return b;
}

std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string golden(const std::string& name) { return std::string(TOVA_TEST_DATA) + "/selfheal/" + name; }

// The goldens name the cartridge's digest as @SHA1@.
std::string with_sha1(std::string text, const std::string& sha1) {
    for (std::size_t at; (at = text.find("@SHA1@")) != std::string::npos;) text.replace(at, 6, sha1);
    return text;
}

std::string python(const std::string& script, const std::string& a, const std::string& b = "") {
    const std::string cmd = "python3 -c '" + script + "' '" + a + "' '" + b + "' 2>&1";
    std::string out;
    if (FILE* p = popen(cmd.c_str(), "r")) {
        char buf[512];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        pclose(p);
    }
    return out;
}

int count_files(const std::string& dir, const std::string& ext) {
    int n = 0;
    if (!fs::exists(dir)) return 0;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        n += e.is_regular_file() && e.path().extension() == ext ? 1 : 0;
    return n;
}

TEST(SelfHealProgram, OverlaysOfBothCompilersEndLikeTheInterpreter) {
    TempDir dir;
    const auto bridge = play(kBench, dir, "bridge", 30, {{"OXBOW_SELFHEAL_ROVEZOILE", "0"}});
    ASSERT_EQ(bridge.exit_code, 0) << bridge.err;
    EXPECT_NE(bridge.out.find("self_heal_rovezoile=DISABLED"), std::string::npos);
    for (const char* backend : {"tcc", "gcc"}) {
        // Built at the first miss, work-RAM code included, so overlays run
        // from the start; the other backend's cache folder is its own.
        const auto run = play(kBench, dir, backend, 30,
                              {{"OXBOW_HEAL_BACKEND", backend}, {"OXBOW_SYNC_OVERLAY_HEAL", "1"},
                               {"OXBOW_RAM_OVERLAY_HEAL", "1"}, {"OXBOW_HEAL_CACHE", dir / backend}});
        ASSERT_EQ(run.exit_code, 0) << run.err;
        EXPECT_NE(run.out.find(std::string("backend=") + backend), std::string::npos) << run.out;
        EXPECT_NE(run.out.find("interpreted_insns=0 "), std::string::npos) << "every miss ran native: " << run.out;
        EXPECT_EQ(run.err.find("FAILED"), std::string::npos) << run.err;
        EXPECT_TRUE(state_without_firmware_flag(dir / (std::string(backend) + ".gbas")) ==
                    state_without_firmware_flag(dir / "bridge.gbas"))
            << backend << ": end state differs from the interpreter's";
        EXPECT_TRUE(tova_test::file_bytes(dir / (std::string(backend) + ".png")) ==
                    tova_test::file_bytes(dir / "bridge.png"))
            << backend << ": picture differs";
    }
    EXPECT_TRUE(tova_test::file_bytes(dir / "tcc.gbas") == tova_test::file_bytes(dir / "gcc.gbas"))
        << "the two compilers' overlays end in different states";
}

// Work-RAM code that changes under its overlay: a DMA at VBlank or HBlank
// rewrites a loop's next instructions while it runs, functions store over
// their own next instructions, a callee rewrites its loop's head, a loop's
// DMA rewrites the loop it falls into, a store rewrites the next loop's head;
// and calls, recursion and interrupts beside.
// With every overlay loaded warm, 600 frames end in the interpreter's state.
TEST(SelfHealProgram, WarmOverlaysOfChangingWorkRamCodeEndLikeTheInterpreter) {
    for (const char* cart : {"rt_ram_patch_b", "rt_ram_vblank_b", "rt_link_call_b", "rt_loop_patch_b", "rt_recurse_b", "rt_interrupts_b"}) {
        SCOPED_TRACE(cart);
        TempDir dir;
        const std::string rom = std::string(TOVA_ROM_DIR) + "/" + cart + ".gba";
        const auto want = play(rom, dir, "interpreted", 600, {{"OXBOW_FORCE_INTERP", "1"}});
        ASSERT_EQ(want.exit_code, 0) << want.err;
        for (const char* backend : {"tcc", "gcc"}) {
            SCOPED_TRACE(backend);
            const Env env = {{"OXBOW_HEAL_BACKEND", backend}, {"OXBOW_HEAL_CACHE", dir / backend}};
            Env cold = env;
            cold.push_back({"OXBOW_SYNC_OVERLAY_HEAL", "1"});
            const auto built = play(rom, dir, std::string(backend) + "_cold", 600, cold);
            ASSERT_EQ(built.exit_code, 0) << built.err;
            const auto warm = play(rom, dir, backend, 600, env);
            ASSERT_EQ(warm.exit_code, 0) << warm.err;
            EXPECT_EQ(warm.out.find("warm_loaded=0\n"), std::string::npos) << warm.out;
            EXPECT_EQ(warm.err.find("FAILED"), std::string::npos) << warm.err;
            for (const char* run : {"_cold", ""})
                EXPECT_TRUE(machine_state(dir / (backend + std::string(run) + ".gbas")) ==
                            machine_state(dir / "interpreted.gbas"))
                    << backend << run << ": end state differs from the interpreter's";
        }
    }
}

TEST(SelfHealProgram, BackgroundBuildsAreInstalledAndCalled) {
    TempDir dir;
    const auto run = play(kBench, dir, "bg", 120, {{"OXBOW_HEAL_BACKEND", "tcc"}});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_NE(run.out.find("warm_loaded=0\n"), std::string::npos) << run.out;
    const std::size_t at = run.out.find(" native_calls=");
    ASSERT_NE(at, std::string::npos) << run.out;
    EXPECT_GT(std::stoull(run.out.substr(at + 14)), 0u) << run.out;
    EXPECT_NE(run.out.find("[HEALED->native]"), std::string::npos) << run.out;
}

TEST(SelfHealProgram, ColdRunCompilesWarmRunLoadsAndReachesTheEndMark) {
    TempDir dir;
    // The cold run builds each missed function at its first miss, so it
    // meets every function the warm run will.
    Env env = {{"OXBOW_HEAL_BACKEND", "tcc"}, {"OXBOW_MISS_FRAG", dir / "m.frag"}};
    Env cold_env = env;
    cold_env.push_back({"OXBOW_SYNC_OVERLAY_HEAL", "1"});
    const auto cold = play(kSwiMix, dir, "cold", 60, cold_env);
    ASSERT_EQ(cold.exit_code, 0) << cold.err;
    EXPECT_NE(cold.out.find("warm_loaded=0\n"), std::string::npos) << cold.out;
    EXPECT_NE(cold.out.find("self_heal_coverage=NOT_STATIC dispatch_misses="), std::string::npos) << cold.out;
    const int units = count_files(dir / "cache", ".c");
    EXPECT_GE(count_files(dir / "cache", ".so"), 1);
    EXPECT_TRUE(fs::exists(dir / "m.frag"));

    const auto warm = play(kSwiMix, dir, "warm", 60, env);
    ASSERT_EQ(warm.exit_code, 0) << warm.err;
    EXPECT_EQ(warm.out.find("warm_loaded=0\n"), std::string::npos) << warm.out;
    EXPECT_NE(warm.out.find("warm_loaded="), std::string::npos);
    // Everything the cold run built comes from the cache: no miss is left.
    EXPECT_NE(warm.out.find("self_heal_coverage=NOT_STATIC dispatch_misses=0 interpreted_insns=0 "), std::string::npos)
        << warm.out;
    EXPECT_EQ(count_files(dir / "cache", ".c"), units) << "the warm run compiled nothing";

    // Interpreter only: its reports are the same every run.
    const auto bridge = play(kSwiMix, dir, "bridge", 60,
                             {{"OXBOW_SELFHEAL_ROVEZOILE", "0"}, {"OXBOW_MISS_FRAG", dir / "bridge.frag"},
                              {"OXBOW_COVERAGE_JSON", dir / "bridge.json"}});
    ASSERT_EQ(bridge.exit_code, 0);
    EXPECT_NE(bridge.out.find("self_heal_coverage=NOT_STATIC dispatch_misses=1 "), std::string::npos) << bridge.out;
    const std::string sha1 = tova_test::sha1_of_file(kSwiMix);
    EXPECT_EQ(read_text(dir / "bridge.frag"), with_sha1(read_text(golden("rt_swi_mix.toml.frag")), sha1));
    EXPECT_EQ(read_text(dir / "bridge.json"), with_sha1(read_text(golden("rt_swi_mix.json")), sha1));
    EXPECT_EQ(python("import sys, tomllib\n"
                     "d = tomllib.load(open(sys.argv[1], \"rb\"))\n"
                     "print([(hex(e[\"addr\"]), e[\"mode\"]) for e in d[\"extra_func\"]])",
                     dir / "bridge.frag"),
              "[('0x8000000', 'arm')]\n");
    EXPECT_EQ(python("import sys, json\n"
                     "d = json.load(open(sys.argv[1]))\n"
                     "print(d[\"phase\"], d[\"enabled\"], d[\"distinct_misses\"], d[\"sha1\"] == sys.argv[2],"
                     " [m[\"pc\"] for m in d[\"misses\"]])",
                     dir / "bridge.json", sha1),
              "exit False 1 True ['0x08000000']\n");
    for (const char* tag : {"cold", "warm"}) {
        EXPECT_TRUE(state_without_firmware_flag(dir / (std::string(tag) + ".gbas")) ==
                    state_without_firmware_flag(dir / "bridge.gbas"))
            << tag;
        EXPECT_TRUE(tova_test::file_bytes(dir / (std::string(tag) + ".png")) ==
                    tova_test::file_bytes(dir / "bridge.png"))
            << tag;
    }
    // The end mark: "TOVA" at 0x0203FF00, the start of EWRAM being the
    // first bytes of the bus section's payload.
    const auto state = tova_test::file_bytes(dir / "warm.gbas");
    const std::string s(state.begin(), state.end());
    const std::size_t bus = s.find("BUS0");
    ASSERT_NE(bus, std::string::npos);
    EXPECT_EQ(s.substr(bus + 8 + 0x3FF00, 4), "AVOT");
}

// The number after "name=" in a report line.
std::uint64_t reported(const std::string& out, const std::string& name) {
    const std::size_t at = out.find(" " + name + "=");
    return at == std::string::npos ? ~0ull : std::stoull(out.substr(at + name.size() + 2));
}

// A cartridge shaped like an engine's game: a few hundred small functions
// called through pointers and a loop in IWRAM. Once built, later starts
// load every overlay from its code bytes and run no finder at all.
TEST(SelfHealProgram, TheTenthRunOfAnEngineShapedGameRunsNoFinder) {
    TempDir dir;
    const Env env = {{"OXBOW_HEAL_BACKEND", "tcc"}};
    Env cold_env = env;
    cold_env.push_back({"OXBOW_SYNC_OVERLAY_HEAL", "1"});
    const auto cold = play(kEngineLike, dir, "cold", 30, cold_env);
    ASSERT_EQ(cold.exit_code, 0) << cold.err;
    const std::uint64_t built = reported(cold.out, "healed_native");
    EXPECT_GT(built, 200u) << cold.out;
    EXPECT_EQ(reported(cold.out, "finder_runs"), built) << cold.out;
    tova_test::TovaRun run;
    for (int n = 2; n <= 10; ++n) {
        run = play(kEngineLike, dir, "warm", 30, env);
        ASSERT_EQ(run.exit_code, 0) << run.err;
    }
    EXPECT_EQ(reported(run.out, "finder_runs"), 0u) << run.out;
    EXPECT_EQ(reported(run.out, "healed_native"), built) << run.out;
    EXPECT_EQ(reported(run.out, "interpreted_insns"), 0u) << run.out;
    const auto bridge = play(kEngineLike, dir, "bridge", 30, {{"OXBOW_SELFHEAL_ROVEZOILE", "0"}});
    ASSERT_EQ(bridge.exit_code, 0) << bridge.err;
    for (const char* tag : {"cold", "warm"})
        EXPECT_TRUE(state_without_firmware_flag(dir / (std::string(tag) + ".gbas")) ==
                    state_without_firmware_flag(dir / "bridge.gbas"))
            << tag << ": end state differs from the interpreter's";
}

// The bridge runs a call to a callee with nothing native in place, with no
// dispatch between: the reports still name every such callee, as a miss
// through dispatch would. Here no build ever lands, so each function the
// engine-shaped game calls is one.
TEST(SelfHealProgram, CalleesTheBridgeRunsInPlaceAreInTheReports) {
    TempDir dir;
    const std::string fake = dir / "tcc";
    std::ofstream(fake) << "#!/bin/sh\nexit 1\n";
    ::chmod(fake.c_str(), 0700);
    const auto run = play(kEngineLike, dir, "failing", 30,
                          {{"OXBOW_HEAL_BACKEND", "tcc"}, {"PATH", dir.path() + ":/usr/bin:/bin"},
                           {"OXBOW_COVERAGE_JSON", dir / "cov.json"}});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(reported(run.out, "healed_native"), 0u) << run.out;
    EXPECT_GT(reported(run.out, "dispatch_misses"), 200u) << run.out;
    EXPECT_EQ(python("import sys, json\nprint(json.load(open(sys.argv[1]))[\"distinct_misses\"])", dir / "cov.json"),
              std::to_string(reported(run.out, "dispatch_misses")) + "\n");
}

// The developer dumps: work RAM once at the first miss inside it, the
// instruction ring at every bridge entry.
TEST(SelfHealProgram, TheMissDumpSwitchesWriteWhatTheyName) {
    TempDir dir;
    const auto run = play(kBench, dir, "dumps", 5,
                          {{"OXBOW_SELFHEAL_ROVEZOILE", "0"}, {"OXBOW_MISS_IWRAM_DUMP", dir / "iwram.bin"},
                           {"OXBOW_MISS_EWRAM_DUMP", dir / "ewram.bin"}, {"OXBOW_BRIDGE_ENTRY_FP", dir / "ring.bin"}});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_NE(run.err.find("runtime_arm: captured live IWRAM at RAM dispatch miss pc=0x03000000 path=\"" +
                           (dir / "iwram.bin") + "\"\n"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(fs::file_size(dir / "iwram.bin"), 32768u);
    EXPECT_FALSE(fs::exists(dir / "ewram.bin")) << "no miss inside EWRAM";
    EXPECT_NE(run.err.find("runtime_arm: bridge entry — instruction ring dumped to " + (dir / "ring.bin")),
              std::string::npos)
        << run.err;
}

TEST(SelfHealProgram, ACompilerThatNeverEndsIsKilledAtExit) {
    TempDir dir;
    const std::string fake = dir / "tcc";
    const std::string pidfile = dir / "compiler.pid";
    std::ofstream(fake) << "#!/bin/sh\necho $$ > '" << pidfile << "'\nexec sleep 1000\n";
    ::chmod(fake.c_str(), 0700);
    const auto start = std::chrono::steady_clock::now();
    // Long enough for the worker to have started the compiler even on a busy machine.
    const auto run = play(kSwiMix, dir, "hung", 1000,
                          {{"OXBOW_HEAL_BACKEND", "tcc"}, {"PATH", dir.path() + ":/usr/bin:/bin"}});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
    ASSERT_TRUE(fs::exists(pidfile)) << "the fake compiler on PATH was the one run";
    std::ifstream in(pidfile);
    pid_t pid = 0;
    in >> pid;
    ASSERT_GT(pid, 0);
    EXPECT_NE(::kill(pid, 0), 0) << "the compiler must not outlive the program";
    // Stopped by the exit, not failed: nothing said, nothing half-written
    // left. The finder's units stay, whole, for the next start.
    EXPECT_EQ(run.err.find("FAILED"), std::string::npos) << run.err;
    for (const char* ext : {".tmp", ".log", ".so"}) EXPECT_EQ(count_files(dir / "cache", ext), 0) << ext;
    for (const auto& e : fs::recursive_directory_iterator(dir / "cache")) {
        if (e.path().extension() != ".c") continue;
        const std::string unit = read_text(e.path());
        const std::string entry = e.path().filename().string().substr(0, 8);
        EXPECT_NE(unit.find("OVL_EXPORT void func_" + entry + "(void) {"), std::string::npos) << e.path();
        EXPECT_TRUE(unit.ends_with("}\n")) << e.path();
    }
}

// A recording of untranslated code names the overlays active at each
// frame boundary; playback, with a cache of its own, makes exactly those
// active and reproduces every frame.
TEST(SelfHealProgram, AReplayRecordedWithOverlaysCarriesThemAndMatches) {
    // The overlays of a replay may be built by another compiler when it is
    // played back: the same units, so the same frames.
    const struct {
        const char* name;
        Env record, play;
    } cases[] = {
        {"tcc", {{"OXBOW_HEAL_BACKEND", "tcc"}}, {{"OXBOW_HEAL_BACKEND", "tcc"}}},
        {"tcc recorded, g++ played back", {{"OXBOW_HEAL_BACKEND", "tcc"}}, {{"OXBOW_HEAL_BACKEND", "gcc"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string sha1 = tova_test::sha1_of_file(kSwiMix);
        // The overlays are built in the background while the recording runs
        // as fast as it can: on a busy machine none may have landed by its
        // end. Then it is recorded again, twice as long, in a folder and
        // cache of its own, until a recording names one (and is played back
        // from its first segment on).
        std::string segment, text;
        std::size_t o = std::string::npos;
        for (int frames = 120; o == std::string::npos && frames <= 120 * 64; frames *= 2) {
            const std::string rec_dir = dir / ("rec" + std::to_string(frames));
            fs::create_directories(rec_dir);
            Env record = c.record;
            for (const auto& kv : Env{{"OXBOW_DIAGNOSTICS", "1"}, {"OXBOW_DIAGNOSTICS_DIR", rec_dir},
                                      {"OXBOW_HEAL_CACHE", rec_dir + "/cache"}})
                record.push_back(kv);
            const auto rec = tova_test::run_tova({"--rom", kSwiMix, "--rom-sha1", sha1, "--frames",
                                                  std::to_string(frames)},
                                                 record, dir.path());
            ASSERT_EQ(rec.exit_code, 0) << rec.err;
            // Segment by segment: a long recording adopts in a later one.
            segment.clear();
            text.clear();
            std::vector<std::string> segments;
            for (const auto& e : fs::directory_iterator(rec_dir))
                if (e.path().string().ends_with(".replay")) segments.push_back(e.path().string());
            std::sort(segments.begin(), segments.end());
            for (const std::string& path : segments) text += read_text(path);
            if (!segments.empty() && segments[0].ends_with("-000001.replay")) segment = segments[0];
            ASSERT_FALSE(segment.empty()) << rec.err;
            o = text.find("\nO ");
        }
        ASSERT_NE(o, std::string::npos) << "no native-set record";
        EXPECT_NE(text[o + 3], '\n') << "the native set names an overlay";
        Env play = c.play;
        play.push_back({"OXBOW_HEAL_CACHE", dir / "play-cache"});
        const auto play_back = tova_test::run_tova(
            {"--rom", kSwiMix, "--rom-sha1", sha1, "--replay-diagnostic", segment}, play, dir.path());
        EXPECT_EQ(play_back.exit_code, 0) << play_back.err;
        EXPECT_NE(play_back.err.find("replay MATCHED"), std::string::npos) << play_back.err;
        EXPECT_EQ(play_back.out.find("healed_native=0 "), std::string::npos) << "adopted: " << play_back.out;
    }
}

}  // namespace
