#include "selfheal/codegen/ram_fast_line.h"

#include <gtest/gtest.h>

#include <string>

namespace oxbow {
namespace {

const std::string kOpening =
    "    if (!_run) {\n"
    "        g_cpu.R[15] = ((_ram_base + 0u) + 0x00000094u);\n"
    "        if (runtime_run_should_yield()) return;\n"
    "        if (g_runtime_insn_trace) runtime_insn_fp();\n"
    "    }\n";
const std::string kWait = "(uint32_t)g_runtime_waits.s32[((_ram_base + 0u) >> 24) & 15u]";

std::string member(const std::string& work, const std::string& tick_name = "_cyc_0300015C") {
    return kOpening + work + "    RUNTIME_RAM_TICK(_run, _racc, " + tick_name +
           ", ((_ram_base + 0u) + 0x00000098u));\n";
}

const std::string kAnd = "    uint32_t _cyc_0300015C = 1u + " + kWait +
                         ";\n    uint32_t _rn_0300015C = g_cpu.R[3];\n    g_cpu.R[3] = _rn_0300015C & 0x000000FFu;\n";
const std::string kCondAdd = "    uint32_t _cyc_0300015C = 1u + " + kWait +
                             ";\n    if (arm_cond_passes(0x0u)) {\n        _cyc_0300015C = 1u + " + kWait +
                             ";\n        g_cpu.R[3] = g_cpu.R[3] + g_cpu.R[7];\n        arm_set_nz(g_cpu.R[3]);\n    }\n";

// Which frame texts are members of a fast line: only those that compute,
// with one cycle count, and cannot leave, touch memory or the run.
TEST(RamFastLine, MemberShapes) {
    struct Case {
        const char* name;
        std::string text;
        bool member;
    };
    const Case cases[] = {
        {"computes", member(kAnd), true},
        {"conditional, same count both ways", member(kCondAdd), true},
        {"no opening", kAnd + "    RUNTIME_RAM_TICK(_run, _racc, _cyc_0300015C, 0u);\n", true},
        {"a warm pass's held tick", kOpening + kAnd + "    RUNTIME_RAM_TICK_HELD(_run, _racc, _cyc_0300015C, 0u);\n", true},
        {"count differs with the condition",
         member("    uint32_t _cyc_0300015C = 1u + " + kWait + ";\n    if (arm_cond_passes(0x0u)) {\n" +
                "        _cyc_0300015C = 2u + " + kWait + ";\n    }\n"),
         false},
        {"count grows", member(kAnd + "    _cyc_0300015C += runtime_mul_cycles(g_cpu.R[3], 1u, 0u);\n"), false},
        {"loads", member(kAnd + "    g_cpu.R[2] = bus_read_u32(g_cpu.R[3]);\n"), false},
        {"stores R15", member(kAnd + "    g_cpu.R[15] = g_cpu.R[3];\n"), false},
        {"leaves the run", member(kAnd + "    RUNTIME_RUN_LEAVE(_run, _racc);\n"), false},
        {"jumps", member(kAnd + "    goto L_03000154;\n"), false},
        {"calls the runtime", member(kAnd + "    cpu_write_cpsr(g_cpu.R[3]);\n"), false},
        {"reads other runtime state", member(kAnd + "    g_cpu.R[1] = g_runtime_resume_pc;\n"), false},
        {"ends in no tick", kAnd, false},
        {"tick not last", member(kAnd) + "    g_cpu.R[2] = 0u;\n", false},
    };
    for (const Case& c : cases) {
        RamLineMember m;
        EXPECT_EQ(ram_line_member(c.text, &m), c.member) << c.name;
        if (!c.member) continue;
        EXPECT_EQ(m.k, 1u) << c.name;
        EXPECT_TRUE(m.sequential) << c.name;
        EXPECT_EQ(m.region, "((_ram_base + 0u) >> 24) & 15u") << c.name;
        EXPECT_EQ(m.work.find("RUNTIME_RAM_TICK"), std::string::npos) << c.name;
        EXPECT_EQ(m.work.find("if (!_run)"), std::string::npos) << c.name;
    }
}

// The fast copy charges the line's whole count at once, only where the
// budget outlasts it, and needs two members of one region.
TEST(RamFastLine, CopyChargesTheLine) {
    RamLineMember a, b;
    ASSERT_TRUE(ram_line_member(member(kAnd), &a));
    ASSERT_TRUE(ram_line_member(member(kCondAdd), &b));
    b.k = 2;
    b.sequential = false;
    const std::string fast = ram_fast_line({a, b}, "(_run & 4u)", "RL_03000164");
    EXPECT_NE(fast.find("if ((_run & 4u)) {"), std::string::npos);
    EXPECT_NE(fast.find("(int64_t)(3u + 1u * (uint32_t)g_runtime_waits.s32[((_ram_base + 0u) >> 24) & 15u] + "
                        "1u * (uint32_t)g_runtime_waits.n32[((_ram_base + 0u) >> 24) & 15u])"),
              std::string::npos);
    EXPECT_NE(fast.find("if (_racc > _line_cycles) {"), std::string::npos);
    EXPECT_LT(fast.find("& 0x000000FFu"), fast.find("arm_set_nz"));
    EXPECT_LT(fast.find("arm_set_nz"), fast.find("_racc -= _line_cycles;\n    goto RL_03000164;"));

    EXPECT_TRUE(ram_fast_line({a}, "(_run & 4u)", "RL_0").empty());
    b.region = "((_ram_base + 64u) >> 24) & 15u";
    EXPECT_TRUE(ram_fast_line({a, b}, "(_run & 4u)", "RL_0").empty());
}

}  // namespace
}  // namespace oxbow
