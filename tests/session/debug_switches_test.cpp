// The debug switches a session acts on, each through the program or
// run_game itself: the assist script is parsed at start-up, the
// fingerprint ring and the IRQ and SWI logs are written at exit to the
// paths their switches name, and the guest thread arms its stack budget.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/host_stack_budget.h"
#include "runtime/options/run_options.h"
#include "runtime/session/run_game.h"
#include "tova_process.h"

namespace {

using tova_test::TempDir;

const std::string kDemo = std::string(TOVA_ROM_DIR) + "/demo.gba";

tova_test::TovaRun play(const TempDir& dir, const std::vector<std::pair<std::string, std::string>>& env,
                        const std::vector<std::string>& extra = {}) {
    std::vector<std::string> args = {"--rom", kDemo, "--rom-sha1", tova_test::sha1_of_file(kDemo),
                                     "--frames", "30", "--save", dir / "d.sav"};
    args.insert(args.end(), extra.begin(), extra.end());
    return tova_test::run_tova(args, env, dir.path());
}

std::string text_of(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(DebugSwitches, AssistScriptIsCheckedAtStartUp) {
    TempDir dir;
    const auto good = play(dir, {{"OXBOW_ASSIST_SCRIPT", "5:fast_on;9:save3;9:load10;20:rewind;"}});
    EXPECT_EQ(good.exit_code, 0) << good.err;
    EXPECT_NE(good.out.find("assist_script=ENABLED events=4\n"), std::string::npos) << good.out;
    const struct {
        const char* script;
        const char* event;
    } bad[] = {{"garbage", "garbage"}, {"5:fast_on;3:rewind", "3:rewind"}, {"4:save11", "4:save11"},
               {"0:fast_off", "0:fast_off"}, {"2:fast_on;;3:rewind", ""}};
    for (const auto& b : bad) {
        const auto run = play(dir, {{"OXBOW_ASSIST_SCRIPT", b.script}});
        EXPECT_EQ(run.exit_code, 1) << b.script;
        EXPECT_NE(run.err.find(std::string("[oxbow:runtime] invalid Assist script event: ") + b.event + "\n"),
                  std::string::npos)
            << run.err;
    }
}

// A log that cannot be written is not reported as saved (it once said
// "records=0").
TEST(DebugSwitches, AnExitLogThatCannotBeWrittenSaysSo) {
    TempDir dir;
    const std::string path = dir / "no-such-folder/irq.csv";
    const auto run = play(dir, {{"OXBOW_IRQ_LOG", path}});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out.find("irq_log_saved"), std::string::npos) << run.out;
    EXPECT_NE(run.err.find("[oxbow:runtime] irq_log not saved: nothing was written to \"" + path + "\""),
              std::string::npos)
        << run.err;
}

TEST(DebugSwitches, ExitLogsAreWrittenWhereTheirSwitchesSay) {
    TempDir dir;
    const auto run = play(dir, {{"OXBOW_FP_SAVE", dir / "fp.bin"},
                                {"OXBOW_INSN_TRACE", "1"},
                                {"OXBOW_IRQ_LOG", dir / "irq.csv"},
                                {"OXBOW_SWI_LOG", dir / "swi.csv"}});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const std::string fp = text_of(dir / "fp.bin");
    ASSERT_GT(fp.size(), 16u);
    EXPECT_EQ(fp.substr(0, 4), "GFP1");
    EXPECT_NE(run.out.find("fp_ring_saved path=\"" + (dir / "fp.bin") + "\" records="), std::string::npos) << run.out;
    // The demo waits for VBlank through the firmware every frame: both logs
    // hold about one record a frame.
    const std::string irq = text_of(dir / "irq.csv"), swi = text_of(dir / "swi.csv");
    EXPECT_EQ(irq.rfind("seq,cycles,src,ret,cpsr,from_halt\n", 0), 0u) << irq.substr(0, 80);
    EXPECT_EQ(swi.rfind("seq,cycles,imm,ret,r0,r1,r2,lr,iwflags\n", 0), 0u) << swi.substr(0, 80);
    EXPECT_GE(std::count(irq.begin(), irq.end(), '\n'), 20);
    EXPECT_GE(std::count(swi.begin(), swi.end(), '\n'), 20);
    EXPECT_NE(run.out.find("irq_log_saved path=\"" + (dir / "irq.csv") + "\" records="), std::string::npos);
    EXPECT_NE(run.out.find("swi_log_saved path=\"" + (dir / "swi.csv") + "\" records="), std::string::npos);

    // Unset, nothing is written.
    TempDir quiet;
    ASSERT_EQ(play(quiet, {}).exit_code, 0);
    EXPECT_FALSE(std::filesystem::exists(quiet / "fp.bin"));
}

TEST(HostStackBudget, DesktopGuardsNeverAnswerTrue) {
    int here = 0;
    EXPECT_FALSE(oxbow::mobile_stack_over_budget(&here));  // never armed
    EXPECT_FALSE(oxbow::host_stack_critically_low(&here));
    for (std::uint64_t budget : {0ull, 4096ull, 0x200000ull, ~0ull}) {
        oxbow::host_stack_guard_arm_current(budget);
        for (const void* p : {static_cast<const void*>(&here), static_cast<const void*>(nullptr)}) {
            EXPECT_FALSE(oxbow::mobile_stack_over_budget(p));
            EXPECT_FALSE(oxbow::host_stack_critically_low(p));
        }
    }
    char name[] = "x";
    char* argv[] = {name, nullptr};
    EXPECT_EQ(oxbow::mobile_run_with_stack([](int argc, char**) { return 40 + argc; }, 1, argv, 1), 41);
    std::vector<std::string> args = {"a"};
    EXPECT_FALSE(oxbow::mobile_prepare_process(args, {}));
    EXPECT_EQ(args, std::vector<std::string>{"a"});
}

// A line left set on this thread (as a host with a small stack would leave
// it) is cleared when the session's guest thread arms its budget.
TEST(HostStackBudget, TheSessionArmsItsGuestThread) {
    char here = 0;
    // A line above anything the session's calls use.
    const auto* line = reinterpret_cast<const void*>(reinterpret_cast<std::uintptr_t>(&here) + 0x100000);
    oxbow::host_stack_guard_set_lines(line, line);
    ASSERT_TRUE(oxbow::mobile_stack_over_budget(&here));
    TempDir dir;
    std::vector<std::string> words = {dir / "tova", "--rom", kDemo, "--rom-sha1", tova_test::sha1_of_file(kDemo),
                                      "--quiet", "--frames", "2", "--save", dir / "d.sav"};
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    ASSERT_EQ(oxbow::run_game(static_cast<int>(argv.size()), argv.data(), oxbow::RunOptions{}), 0);
    EXPECT_EQ(oxbow::host_stack_guard_line(), nullptr);
    EXPECT_EQ(oxbow::host_stack_guard_critical_line(), nullptr);
    EXPECT_FALSE(oxbow::mobile_stack_over_budget(&here));
}

}  // namespace
