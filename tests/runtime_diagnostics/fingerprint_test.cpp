// The instruction fingerprint ring and its "GFP1" and CSV files, and the IRQ
// and SWI logs' CSV files.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "diag_files.h"
#include "runtime/arm/cpu_helpers.h"
#include "runtime/bridge/bus_bridge.h"
#include "runtime/diagnostics/runtime_trace.h"
#include "runtime/tools/headless_console.h"

namespace {

using diag_test::lines_of;
using diag_test::read_text;

class Fingerprints : public ::testing::Test {
protected:
    void SetUp() override {
        oxbow::runtime_fp_set_capacity(capacity());
        g_cpu = ArmCpuState{};
    }
    void TearDown() override {
        oxbow::runtime_fp_set_allocator(nullptr);
        oxbow::runtime_fp_set_capacity(RUNTIME_FP_CAPACITY);
        g_runtime_insn_trace = 0;
    }
    virtual std::uint32_t capacity() const { return 16; }
    // Instruction i: R15 = 0x08000000 + 2i, R0 = i, cycles = 10i.
    void run(std::uint32_t from, std::uint32_t to) {
        for (std::uint32_t i = from; i < to; ++i) {
            g_cpu.R[15] = 0x08000000u + 2 * i;
            g_cpu.R[0] = i;
            g_cpu.cpsr = 0x3F;
            g_runtime_cycles = 10ull * i;
            runtime_insn_fp();
        }
    }
    diag_test::TempDir tmp;
    const std::string dir{tmp.path()};
};

struct Gfp1 {
    char magic[5] = {};
    std::uint32_t record_size = 0;
    std::uint64_t count = 0;
    std::vector<RuntimeFpRecord> records;
    std::size_t file_size = 0;
};

Gfp1 read_gfp1(const std::string& path) {
    const std::string bytes = read_text(path);
    Gfp1 g;
    g.file_size = bytes.size();
    if (bytes.size() < 16) return g;
    std::memcpy(g.magic, bytes.data(), 4);
    std::memcpy(&g.record_size, bytes.data() + 4, 4);
    std::memcpy(&g.count, bytes.data() + 8, 8);
    for (std::size_t at = 16; at + 80 <= bytes.size(); at += 80) {
        RuntimeFpRecord r;
        std::memcpy(&r, bytes.data() + at, 80);
        g.records.push_back(r);
    }
    return g;
}

TEST_F(Fingerprints, FileOfThreeRecords) {
    run(0, 3);
    EXPECT_EQ(runtime_fp_count(), 3u);
    const std::string path = dir + "/three.gfp";
    EXPECT_EQ(runtime_fp_save_file(path.c_str()), 3u);
    const Gfp1 g = read_gfp1(path);
    EXPECT_EQ(g.file_size, 16u + 240u);
    EXPECT_STREQ(g.magic, "GFP1");
    EXPECT_EQ(g.record_size, 80u);
    EXPECT_EQ(g.count, 3u);
    ASSERT_EQ(g.records.size(), 3u);
    for (std::uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(g.records[i].cycles, 10ull * i);
        EXPECT_EQ(g.records[i].pc, 0x08000000u + 2 * i);
        EXPECT_EQ(g.records[i].cpsr, 0x3Fu);
        EXPECT_EQ(g.records[i].r[0], i);
        EXPECT_EQ(g.records[i].r[15], g.records[i].pc);
    }
}

TEST_F(Fingerprints, RingKeepsTheNewestOldestFirst) {
    run(0, 40);
    EXPECT_EQ(runtime_fp_count(), 16u);
    const std::string path = dir + "/wrapped.gfp";
    EXPECT_EQ(runtime_fp_save_file(path.c_str()), 16u);
    const Gfp1 g = read_gfp1(path);
    EXPECT_EQ(g.count, 16u);
    ASSERT_EQ(g.records.size(), 16u);
    for (std::uint32_t i = 0; i < 16; ++i) EXPECT_EQ(g.records[i].r[0], 24u + i);

    std::vector<std::uint64_t> stamps(4);
    run(40, 42);
    run(30, 31);  // 0x0800003C once more, after the wrap
    EXPECT_EQ(runtime_fp_query_pc(0x0800003Cu, 4, stamps.data()), 2u);
    EXPECT_EQ(stamps[0], 300u);
    EXPECT_EQ(stamps[1], 300u);
    EXPECT_EQ(runtime_fp_query_pc(0x0800003Cu, 1, stamps.data()), 1u) << "stops at max";
}

TEST_F(Fingerprints, TailCsv) {
    run(0, 20);
    const std::string all = dir + "/all.csv";
    EXPECT_EQ(runtime_fp_save_tail_csv(all.c_str(), 0), 16u) << "n = 0 writes every record";
    EXPECT_EQ(runtime_fp_save_tail_csv(all.c_str(), 1000), 16u);
    const std::string tail = dir + "/tail.csv";
    EXPECT_EQ(runtime_fp_save_tail_csv(tail.c_str(), 2), 2u);
    const auto rows = lines_of(read_text(tail));
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0], "idx,cycles,pc,cpsr,r0,r1,r2,r3,r4,r5,r6,r7,r8,r9,r10,r11,r12,sp,lr,r15");
    EXPECT_EQ(rows[2],
              "1,190,0x08000026,0x0000003F,0x00000013,0x00000000,0x00000000,0x00000000,0x00000000,0x00000000,"
              "0x00000000,0x00000000,0x00000000,0x00000000,0x00000000,0x00000000,0x00000000,0x00000000,0x00000000,"
              "0x08000026");
}

TEST_F(Fingerprints, EmptyRingAndUnopenableFilesSaveNothing) {
    const std::string path = dir + "/empty.gfp";
    EXPECT_EQ(runtime_fp_save_file(path.c_str()), 0u);
    run(0, 2);
    EXPECT_EQ(runtime_fp_save_file((dir + "/no/such/dir.gfp").c_str()), 0u);
    EXPECT_EQ(runtime_fp_save_tail_csv((dir + "/no/such/dir.csv").c_str(), 0), 0u);
    runtime_fp_reset();
    EXPECT_EQ(runtime_fp_count(), 0u);
    EXPECT_EQ(runtime_fp_save_file(path.c_str()), 0u);
}

void* refuse(std::size_t, std::size_t) { return nullptr; }

TEST_F(Fingerprints, FailedAllocationTurnsTheTraceOff) {
    oxbow::runtime_fp_set_capacity(RUNTIME_FP_CAPACITY);
    oxbow::runtime_fp_set_allocator(refuse);
    g_runtime_insn_trace = 1;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(runtime_insn_fp(), 0u);
    const std::string text = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(text.find("could not be allocated"), std::string::npos) << text;
    EXPECT_EQ(g_runtime_insn_trace, 0u);
    EXPECT_EQ(runtime_fp_count(), 0u);
    EXPECT_EQ(runtime_fp_save_file((dir + "/none.gfp").c_str()), 0u);
    std::uint64_t out[1];
    EXPECT_EQ(runtime_fp_query_pc(0, 1, out), 0u);
}

TEST(RingBounds, CapacityIsClampedToTheDefault) {
    oxbow::runtime_fp_set_capacity(0xFFFFFFFFu);
    g_cpu = ArmCpuState{};
    runtime_insn_fp();
    EXPECT_EQ(runtime_fp_count(), 1u);
    oxbow::runtime_fp_set_capacity(RUNTIME_FP_CAPACITY);
}

class ExceptionLogs : public ::testing::Test {
protected:
    void SetUp() override {
        oxbow::runtime_exception_logs_reset();
    }
    void TearDown() override {
        unsetenv("OXBOW_SWI_LOG");
        oxbow::runtime_exception_logs_reset();
    }
    diag_test::TempDir tmp;
    const std::string dir{tmp.path()};
};

TEST_F(ExceptionLogs, IrqLogCsv) {
    const std::string path = dir + "/irq.csv";
    EXPECT_EQ(runtime_irq_log_save_file(path.c_str()), 0u) << "empty";
    g_runtime_cycles = 1234;
    runtime_irq_log_record(0x0001, 0x08000124, 0x6000001F, 0);
    g_runtime_cycles = 99999;
    runtime_irq_log_record(0x2008, 0x03000040, 0x0000003F, 1);
    EXPECT_EQ(runtime_irq_log_count(), 2u);
    EXPECT_EQ(runtime_irq_log_save_file(path.c_str()), 2u);
    EXPECT_EQ(read_text(path),
              "seq,cycles,src,ret,cpsr,from_halt\n"
              "0,1234,0x0001,0x08000124,0x6000001f,0\n"
              "1,99999,0x2008,0x03000040,0x0000003f,1\n");
    RuntimeIrqLogRecord last[4];
    ASSERT_EQ(runtime_irq_log_copy_recent(last, 1), 1u);
    EXPECT_EQ(last[0].source, 0x2008u);
    EXPECT_EQ(runtime_irq_log_save_file((dir + "/no/dir.csv").c_str()), 0u);
}

TEST_F(ExceptionLogs, IrqLogWraps) {
    for (std::uint32_t i = 0; i < RUNTIME_EXCEPTION_LOG_CAPACITY + 5; ++i) runtime_irq_log_record(i & 0x3FFF, i, 0, 0);
    EXPECT_EQ(runtime_irq_log_count(), RUNTIME_EXCEPTION_LOG_CAPACITY);
    std::vector<RuntimeIrqLogRecord> all(RUNTIME_EXCEPTION_LOG_CAPACITY);
    ASSERT_EQ(runtime_irq_log_copy_recent(all.data(), RUNTIME_EXCEPTION_LOG_CAPACITY), RUNTIME_EXCEPTION_LOG_CAPACITY);
    EXPECT_EQ(all.front().ret, 5u);
    EXPECT_EQ(all.back().ret, RUNTIME_EXCEPTION_LOG_CAPACITY + 4);
}

TEST_F(ExceptionLogs, SwiLogOnlyWhenAsked) {
    oxbow::tools::HeadlessConsole console;
    console.boot_bytes(std::vector<std::uint8_t>(0x400, 0));
    console.bus().write32(0x03007FF8, 0x00000005);
    runtime_swi_log_record(0x0B, 0x08000100);
    EXPECT_EQ(runtime_swi_log_count(), 0u) << "OXBOW_SWI_LOG unset";

    const std::string path = dir + "/swi.csv";
    setenv("OXBOW_SWI_LOG", path.c_str(), 1);
    oxbow::runtime_exception_logs_reset();
    g_cpu.R[0] = 0x02000000;
    g_cpu.R[1] = 0x03000000;
    g_cpu.R[2] = 0x80;
    g_cpu.R[14] = 0x080001F1;
    g_runtime_cycles = 777;
    runtime_swi_log_record(0x0B, 0x080001F2);
    EXPECT_EQ(runtime_swi_log_save_file(path.c_str()), 1u);
    EXPECT_EQ(read_text(path),
              "seq,cycles,imm,ret,r0,r1,r2,lr,iwflags\n"
              "0,777,11,0x080001f2,0x02000000,0x03000000,0x00000080,0x080001f1,0x00000005\n");
}

}  // namespace
