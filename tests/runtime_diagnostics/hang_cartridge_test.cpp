// A cartridge that spins for ever without halting trips the hang watchdog,
// which writes its three files; the PC sampler finds the spin.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <set>
#include <string>

#include "diag_files.h"
#include "runtime/arm/cpu_helpers.h"
#include "runtime/bridge/yield.h"
#include "runtime/diagnostics/pc_sampler.h"
#include "runtime/diagnostics/runtime_trace.h"
#include "runtime/tools/headless_console.h"

namespace {

using diag_test::lines_of;
using diag_test::read_text;

TEST(HangCartridge, WatchdogWritesTheHangFiles) {
    char buf[4096];
    const std::string old = getcwd(buf, sizeof buf) ? buf : "/";
    const diag_test::TempDir tmp;
    const std::string dir = tmp.path();
    ASSERT_EQ(chdir(dir.c_str()), 0);
    setenv("OXBOW_HANG_WATCHDOG", "1", 1);
    setenv("OXBOW_HANG_SECONDS", "1", 1);
    setenv("OXBOW_RUNTIME_TRACE", "1", 1);
    setenv("OXBOW_INSN_TRACE", "1", 1);
    oxbow::runtime_yield_reload_switches();
    oxbow::runtime_fp_set_capacity(1 << 16);

    oxbow::tools::HeadlessConsole console;
    std::string error;
    ASSERT_TRUE(console.boot_file(std::string(TOVA_ROM_DIR) + "/rt_hang.gba", &error)) << error;
    runtime_trace_reset();
    const auto start = std::chrono::steady_clock::now();
    ::testing::internal::CaptureStderr();
    while (access("hang_trace.csv", F_OK) != 0 && std::chrono::steady_clock::now() - start < std::chrono::seconds(30))
        console.run_frames(1);
    const std::string err = ::testing::internal::GetCapturedStderr();

    unsetenv("OXBOW_HANG_WATCHDOG");
    unsetenv("OXBOW_HANG_SECONDS");
    unsetenv("OXBOW_RUNTIME_TRACE");
    unsetenv("OXBOW_INSN_TRACE");
    oxbow::runtime_yield_reload_switches();
    runtime_trace_reset();

    const auto log = lines_of(read_text("hang_dump.log"));
    ASSERT_GE(log.size(), 8u) << err;
    EXPECT_EQ(log[0].rfind("reason=guest has not HALTed for several seconds", 0), 0u);
    EXPECT_EQ(log[5].rfind("regs=r0=0x02000100 ", 0), 0u) << log[5];
    EXPECT_NE(log[6].find("obj[0x00..0x60]: 0B1E0000 0B1E0001 0B1E0002"), std::string::npos) << log[6];

    const auto fp = lines_of(read_text("hang_fp_tail.csv"));
    ASSERT_GT(fp.size(), 100u);
    EXPECT_EQ(fp[0], "idx,cycles,pc,cpsr,r0,r1,r2,r3,r4,r5,r6,r7,r8,r9,r10,r11,r12,sp,lr,r15");
    EXPECT_LE(fp.size() - 1, 16384u);
    std::set<std::string> pcs;
    for (std::size_t i = 1; i < fp.size(); ++i) pcs.insert(fp[i].substr(fp[i].find(",0x") + 1, 10));
    EXPECT_EQ(pcs.size(), 4u) << "the four instructions of the spin";
    EXPECT_NE(err.find("[hang-watchdog] wrote hang_fp_tail.csv (" + std::to_string(fp.size() - 1) + " records)"),
              std::string::npos)
        << err;

    const auto trace = lines_of(read_text("hang_trace.csv"));
    ASSERT_GE(trace.size(), 1u);
    EXPECT_EQ(trace[0], "seq,cycles,kind,pc,addr,value,aux,r0,r1,r2,r3,r4,r5,r12,sp,lr");
    oxbow::runtime_fp_set_capacity(RUNTIME_FP_CAPACITY);
    (void)!chdir(old.c_str());
}

}  // namespace
