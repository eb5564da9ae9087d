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
// A copy's text with each wait local it reads named by its table entry
// again (the copy reads each entry once, into _lwN), so the counts read as
// the members wrote them.
std::string waits_named(std::string fast) {
    const std::string decl = "    const uint32_t _lw";
    std::vector<std::pair<std::string, std::string>> locals;
    for (std::size_t at = fast.find(decl); at != std::string::npos; at = fast.find(decl, at + 1)) {
        const std::size_t eq = fast.find(" = ", at), end = fast.find(";\n", at);
        locals.emplace_back(fast.substr(at + 19, eq - at - 19), fast.substr(eq + 3, end - eq - 3));
    }
    for (auto l = locals.rbegin(); l != locals.rend(); ++l)
        for (std::size_t at = fast.find(l->first); at != std::string::npos; at = fast.find(l->first, at + 1))
            if (!std::isdigit(static_cast<unsigned char>(fast[at + l->first.size()]))) fast.replace(at, l->first.size(), l->second);
    return fast;
}

// The line of fast holding its jump to label.
std::string exit_line(const std::string& fast, const std::string& label) {
    const std::size_t at = fast.find("goto " + label + ";");
    if (at == std::string::npos) return {};
    const std::size_t from = fast.rfind('\n', at) + 1;
    return fast.substr(from, fast.find('\n', at) - from);
}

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
    const std::string fast = waits_named(ram_fast_line({a, b}, "(_run & 4u)", "RL_03000164"));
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

// A load or store frame as a run member writes it: its opening stores R15
// and asks only with the run off; the load's cartridge side and the
// store's leave sit around the access.
const std::string kAccessOpening =
    "    g_cpu.R[15] = ((_ram_base + 0u) + 0x000000B4u);\n"
    "    if (!_run && runtime_run_should_yield()) return;\n"
    "    if (!_run && g_runtime_insn_trace) runtime_insn_fp();\n";
const std::string kN32 = "(uint32_t)g_runtime_waits.n32[((_ram_base + 0u) >> 24) & 15u]";
const std::string kCondLoad =
    "    uint32_t _cyc_0300017C = 1u + " + kWait + ";\n    if (arm_cond_passes(0x0u)) {\n"
    "        _cyc_0300017C = 2u + " + kN32 + ";\n"
    "        uint32_t _ea_0300017C = g_cpu.R[4] + 0x00000014u;\n"
    "        uint32_t _v_0300017C;\n"
    "        if (_run && !runtime_run_keeps(_ea_0300017C) && runtime_run_keeps_rom(_ea_0300017C, 2u)) {\n"
    "            _cyc_0300017C = runtime_run_rom_cycles(_cyc_0300017C, 2u, _ea_0300017C);\n"
    "            _v_0300017C = runtime_run_rom_load(RUNTIME_LDRH, _ea_0300017C);\n"
    "        } else {\n"
    "        if (_run && !runtime_run_keeps(_ea_0300017C)) RUNTIME_RUN_LEAVE(_run, _racc);\n"
    "        _cyc_0300017C = runtime_run_wait_cycles(_cyc_0300017C, 2u, _ea_0300017C, _run);\n"
    "        _v_0300017C = runtime_run_load(RUNTIME_LDRH, _ea_0300017C, _run);\n"
    "        }\n"
    "        g_cpu.R[3] = _v_0300017C;\n    }\n";
const std::string kStore =
    "    uint32_t _cyc_0300017C = 1u + " + kN32 + ";\n"
    "    uint32_t _ea_0300017C = g_cpu.R[4] + 0x00000014u;\n"
    "    if (_run && !runtime_ram_run_keeps_store(_ea_0300017C, 384u)) RUNTIME_RUN_LEAVE(_run, _racc);\n"
    "    _cyc_0300017C = runtime_run_wait_cycles(_cyc_0300017C, 2u, _ea_0300017C, _run);\n"
    "    runtime_run_store_reg(2u, 3u, _ea_0300017C, ((_ram_base + 0u) + 0x000000B4u), _run);\n";

std::string access(const std::string& work) {
    return kAccessOpening + work + "    RUNTIME_RAM_TICK(_run, _racc, _cyc_0300017C, ((_ram_base + 0u) + 0x000000B8u));\n";
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
    const std::size_t at = text.find(from);
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

// Which loads and stores are members of a fast line: one access of work
// RAM in its run form, whose only way out of the run goes back to its own
// frame, and fetch counts of the block's region.
TEST(RamFastLine, AccessShapes) {
    struct Case {
        const char* name;
        std::string text;
        bool member;
        std::uint32_t k, seq, nonseq;
    };
    const Case cases[] = {
        {"conditional load", access(kCondLoad), true, 3, 1, 1},
        {"store", access(kStore), true, 1, 0, 1},
        {"load with no cartridge side",
         access("    uint32_t _cyc_0300017C = 2u + " + kN32 +
                ";\n    uint32_t _ea_0300017C = g_cpu.R[4];\n"
                "    if (_run && !runtime_run_keeps(_ea_0300017C)) RUNTIME_RUN_LEAVE(_run, _racc);\n"
                "    _cyc_0300017C = runtime_run_wait_cycles(_cyc_0300017C, 4u, _ea_0300017C, _run);\n"
                "    g_cpu.R[3] = runtime_run_load(RUNTIME_LDR, _ea_0300017C, _run);\n"),
         true, 2, 0, 1},
        {"a dp member", member(kAnd), false, 0, 0, 0},
        {"opening asks with the run on",
         replaced(access(kStore), "if (!_run && runtime_run_should_yield())", "if (runtime_run_should_yield())"), false, 0, 0, 0},
        {"no way back", replaced(access(kStore), "RUNTIME_RUN_LEAVE(_run, _racc);", "(void)0;"), false, 0, 0, 0},
        {"leaves some other way", access(kStore + "    RUNTIME_RUN_LEAVE(_run, _racc);\n"), false, 0, 0, 0},
        {"two accesses", access(kStore + "    runtime_run_store_reg(2u, 3u, 0u, 0u, _run);\n"), false, 0, 0, 0},
        {"cartridge side of a store", access(replaced(kStore, "    if (_run && !runtime_ram", "    if (_run && !runtime_run_keeps(0u) && runtime_run_keeps_rom(0u, 2u)) {}\n    if (_run && !runtime_ram")), false, 0, 0, 0},
        {"through the bus", access(replaced(kStore, "runtime_run_store_reg(2u, 3u,", "bus_write_u16(")), false, 0, 0, 0},
        {"plain wait", access(replaced(kStore, "runtime_run_wait_cycles(", "runtime_mem_cycles(")), false, 0, 0, 0},
        {"run flag elsewhere", access(kStore + "    g_cpu.R[2] = _run;\n"), false, 0, 0, 0},
        {"Thumb fetch", access(replaced(kStore, "n32[", "n16[")), false, 0, 0, 0},
        {"fetch counts of two regions",
         access(replaced(kCondLoad, "2u + " + kN32, "2u + (uint32_t)g_runtime_waits.n32[2u]")), false, 0, 0, 0},
        {"cycles read otherwise", access(kStore + "    g_cpu.R[2] = _cyc_0300017C;\n"), false, 0, 0, 0},
        {"stores R15", access(kStore + "    g_cpu.R[15] = g_cpu.R[3];\n"), false, 0, 0, 0},
        {"ends in no tick", kAccessOpening + kStore, false, 0, 0, 0},
    };
    for (const Case& c : cases) {
        RamLineMember m;
        EXPECT_EQ(ram_line_access(c.text, &m), c.member) << c.name;
        if (!c.member) continue;
        EXPECT_TRUE(m.access) << c.name;
        EXPECT_EQ(m.k, c.k) << c.name;
        EXPECT_EQ(m.seq, c.seq) << c.name;
        EXPECT_EQ(m.nonseq, c.nonseq) << c.name;
        EXPECT_EQ(m.cycles, "_cyc_0300017C") << c.name;
        // The R15 store stays (a run's load notes it); the run's own leave
        // and the tick go.
        EXPECT_EQ(m.work.rfind("    g_cpu.R[15] = ((_ram_base + 0u) + 0x000000B4u);\n", 0), 0u) << c.name;
        for (const char* gone : {"RUNTIME_RUN_LEAVE", "RUNTIME_RAM_TICK", "runtime_run_should_yield"})
            EXPECT_EQ(m.work.find(gone), std::string::npos) << c.name << ": " << gone;
        EXPECT_NE(m.work.find(std::string(")) ") + kBackToFrame), std::string::npos) << c.name;
        EXPECT_NE(m.work.find("    _lx += (int64_t)_cyc_0300017C;\n"), std::string::npos) << c.name;
    }
    // A load from code outside the cartridge keeps plain cartridge bytes in
    // the run as its frame does.
    RamLineMember m;
    ASSERT_TRUE(ram_line_access(access(kCondLoad), &m));
    EXPECT_NE(m.work.find("if (_run && !runtime_run_keeps(_ea_0300017C) && runtime_run_keeps_rom(_ea_0300017C, 2u)) {"),
              std::string::npos);
    EXPECT_LT(m.work.find("runtime_run_rom_load("), m.work.find(kBackToFrame));
}

// With accesses the copy runs only where the budget outlasts the most the
// line can take, charges what the accesses took, and an access it cannot
// keep charges the members before it and goes back to its own frame.
TEST(RamFastLine, CopyWithAccesses) {
    RamLineMember a, load, store;
    ASSERT_TRUE(ram_line_member(member(kAnd), &a));
    ASSERT_TRUE(ram_line_access(access(kCondLoad), &load));
    ASSERT_TRUE(ram_line_access(access(kStore), &store));
    EXPECT_TRUE(ram_fast_line({a, load}, "(_run & 4u)", "RL_0").empty()) << "an access with no frame to go back to";
    load.back = "RF_0300017C";
    store.back = "RF_03000180";
    const std::string fast = waits_named(ram_fast_line({a, load, a, store}, "(_run & 4u)", "RL_03000184"));
    const std::string s32 = "(uint32_t)g_runtime_waits.s32[((_ram_base + 0u) >> 24) & 15u]";
    const std::string n32 = "(uint32_t)g_runtime_waits.n32[((_ram_base + 0u) >> 24) & 15u]";
    EXPECT_NE(fast.find("const int64_t _line_cycles = (int64_t)(2u + 2u * " + s32 + ");"), std::string::npos);
    EXPECT_NE(fast.find("if (_racc > _line_cycles + (int64_t)(4u + 1u * " + s32 + " + 2u * " + n32 +
                        " + 64u)) {\n    int64_t _lx = 0;\n"),
              std::string::npos);
    // Each way back charges the members before it, then (past the stores of
    // what the line changed) jumps.
    EXPECT_NE(exit_line(fast, "RF_0300017C").find("{ _racc -= (int64_t)(1u + 1u * " + s32 + ") + _lx; "), std::string::npos);
    EXPECT_NE(exit_line(fast, "RF_03000180").find("{ _racc -= (int64_t)(2u + 2u * " + s32 + ") + _lx; "), std::string::npos);
    EXPECT_TRUE(exit_line(fast, "RF_0300017C").ends_with("goto RF_0300017C; }"));
    EXPECT_TRUE(exit_line(fast, "RF_03000180").ends_with("goto RF_03000180; }"));
    EXPECT_EQ(fast.find(kBackToFrame), std::string::npos);
    EXPECT_NE(fast.find("    _racc -= _line_cycles + _lx;\n    goto RL_03000184;"), std::string::npos);
    EXPECT_LT(fast.find("goto RF_0300017C"), fast.find("goto RF_03000180"));
}

// Cartridge members as a Thumb function's frames write them past their
// opening: the work, then the step into the next member.
const std::string kS16 = "(uint32_t)g_runtime_waits.s16[8]";
const std::string kN16 = "(uint32_t)g_runtime_waits.n16[8]";
const std::string kRomMov = "    uint32_t _cyc_08000178 = 1u + " + kS16 +
                            ";\n    uint32_t _r_08000178;\n    _r_08000178 = 0x000000E8u;\n    _df0 = _r_08000178;\n"
                            "    g_cpu.R[4] = _r_08000178;\n    g_cpu.R[15] = 0x0800017Au;\n";
const std::string kRomMovStep = "    RUNTIME_RUN_STEP_FLAGS_K(_run, _racc, _cyc_08000178, 1u, s16[8], arm_set_nz(_r_08000178), 0x0800017Au);\n";
const std::string kRomLoad =
    "    uint32_t _cyc_0800017A = 2u + " + kN16 + ";\n"
    "    uint32_t _base_0800017A = g_cpu.R[3];\n"
    "    uint32_t _ea_0800017A = _base_0800017A + 0x00000008u;\n"
    "    if (_run && !runtime_run_keeps(_ea_0800017A)) RUNTIME_RUN_LEAVE_FLAGS(_run, _racc, arm_set_nz(_df0));\n"
    "    _cyc_0800017A = runtime_run_access_cycles(2u + " + kN16 + ", 4u, 1u, _ea_0800017A, 0x0800017Au, 1u, _run);\n"
    "    uint32_t _v_0800017A = runtime_run_load(RUNTIME_LDR, _ea_0800017A, _run);\n"
    "    g_cpu.R[2] = _v_0800017A;\n";
const std::string kRomLoadStep =
    "    RUNTIME_RUN_RESTEP_FLAGS(_run, _racc, _cyc_0800017A, if (_racc > 0) { arm_set_nz(_df0); }, 0x0800017Cu);\n";
const std::string kRomStore =
    "    uint32_t _cyc_0800017A = 1u + " + kN16 + ";\n"
    "    uint32_t _ea_0800017A = g_cpu.R[3];\n"
    "    if (_run && !runtime_run_keeps(_ea_0800017A)) RUNTIME_RUN_LEAVE(_run, _racc);\n"
    "    _cyc_0800017A = runtime_run_access_cycles(1u + " + kN16 + ", 4u, 0u, _ea_0800017A, 0x0800017Au, 1u, _run);\n"
    "    runtime_run_store_reg(4u, 2u, _ea_0800017A, 0x0800017Au, _run);\n";
const std::string kRomStoreStep = "    RUNTIME_RUN_STEP(_run, _racc, _cyc_0800017A, 0x0800017Cu);\n";

// Which cartridge frames are members of a fast line: a member that only
// computes or makes one access the run keeps, whose step is its own and
// last, whose leave comes before anything it changes, and whose held flags
// stay held (its step's flags go with the step).
TEST(RomFastLine, MemberShapes) {
    struct Case {
        const char* name;
        std::string text;
        bool member, access;
        std::uint32_t k;
        bool sequential;
    };
    const std::string block =
        "    uint32_t _cyc_0800017A = 1u + " + kN16 + ";\n    uint32_t _a_0800017A = g_cpu.R[13] - 8u;\n"
        "    if (_run && !runtime_run_keeps_words(_a_0800017A, 2u)) RUNTIME_RUN_LEAVE(_run, _racc);\n"
        "    runtime_run_block_store(_a_0800017A, 0x00004010u, 0x0800017Au, 1u, &_cyc_0800017A, _run);\n";
    const Case cases[] = {
        {"computes, its flags held by the step", kRomMov + kRomMovStep, true, false, 1, true},
        {"plain step", kRomMov + "    RUNTIME_RUN_STEP(_run, _racc, _cyc_08000178, 0x0800017Au);\n", true, false, 1, true},
        {"load, held flags set where it leaves", kRomLoad + kRomLoadStep, true, true, 2, false},
        {"store", kRomStore + kRomStoreStep, true, true, 1, false},
        {"ends in no step", kRomMov, false, false, 0, false},
        {"a tick, not a step", kRomMov + "    RUNTIME_RUN_TICK(_run, _racc, _cyc_08000178);\n", false, false, 0, false},
        {"another member's step", kRomMov + "    RUNTIME_RUN_STEP(_run, _racc, _cyc_08000176, 0x0800017Au);\n", false, false, 0, false},
        {"step not last", kRomMov + kRomMovStep + "    g_cpu.R[2] = 0u;\n", false, false, 0, false},
        {"R15 from a register", replaced(kRomMov, "g_cpu.R[15] = 0x0800017Au;", "g_cpu.R[15] = g_cpu.R[4];") + kRomMovStep,
         false, false, 0, false},
        {"writes a register before its leave",
         replaced(kRomLoad, "    if (_run", "    g_cpu.R[3] = _ea_0800017A;\n    if (_run") + kRomLoadStep, false, false, 0, false},
        {"no way back", replaced(kRomStore, "RUNTIME_RUN_LEAVE(_run, _racc);", "(void)0;") + kRomStoreStep, false, false, 0, false},
        {"leaves some other way", kRomStore + "    RUNTIME_RUN_LEAVE(_run, _racc);\n" + kRomStoreStep, false, false, 0, false},
        {"two accesses", kRomStore + "    runtime_run_store_reg(4u, 1u, _ea_0800017A, 0x0800017Au, _run);\n" + kRomStoreStep,
         false, false, 0, false},
        {"block transfer", block + kRomStoreStep, false, false, 0, false},
        {"fetch counts differ", replaced(kRomStore, "runtime_run_access_cycles(1u", "runtime_run_access_cycles(2u") + kRomStoreStep,
         false, false, 0, false},
        {"through the bus", replaced(kRomStore, "runtime_run_store_reg(4u, 2u,", "bus_write_u32(") + kRomStoreStep, false,
         false, 0, false},
        {"run flag elsewhere", kRomStore + "    g_cpu.R[2] = _run;\n" + kRomStoreStep, false, false, 0, false},
        {"cycles read otherwise", kRomStore + "    g_cpu.R[2] = _cyc_0800017A;\n" + kRomStoreStep, false, false, 0, false},
        {"jumps", kRomMov + "    goto L_08000180;\n" + kRomMovStep, false, false, 0, false},
        {"reads other runtime state", kRomMov + "    g_cpu.R[1] = g_runtime_resume_pc;\n" + kRomMovStep, false, false, 0, false},
    };
    for (const Case& c : cases) {
        RamLineMember m;
        EXPECT_EQ(rom_line_member(c.text, &m), c.member) << c.name;
        if (!c.member) continue;
        EXPECT_EQ(m.access, c.access) << c.name;
        EXPECT_EQ(m.k, c.k) << c.name;
        EXPECT_EQ(m.sequential, c.sequential) << c.name;
        EXPECT_TRUE(m.half) << c.name;
        EXPECT_EQ(m.region, "8") << c.name;
        for (const char* gone : {"RUNTIME_RUN_STEP", "RUNTIME_RUN_RESTEP", "RUNTIME_RUN_LEAVE", "_racc"})
            EXPECT_EQ(m.work.find(gone), std::string::npos) << c.name << ": " << gone;
        EXPECT_EQ(m.work.find(kBackToFrame) != std::string::npos, c.access) << c.name;
        EXPECT_EQ(m.work.find("    _lx += (int64_t)_cyc_0800017A;\n") != std::string::npos, c.access) << c.name;
    }
}

// A Thumb cartridge line's copy counts halfword fetches; an access's bound
// is the table's most for a work RAM access, its way back as in work RAM.
TEST(RomFastLine, CopyCountsHalfwordFetches) {
    RamLineMember mov, load;
    ASSERT_TRUE(rom_line_member(kRomMov + kRomMovStep, &mov));
    ASSERT_TRUE(rom_line_member(kRomLoad + kRomLoadStep, &load));
    load.back = "RF_0800017A";
    const std::string fast = waits_named(ram_fast_line({mov, load, mov}, "_run", "RL_0800017C", true));
    EXPECT_EQ(fast.rfind("    if (_run) {\n", 0), 0u);
    EXPECT_NE(fast.find("const int64_t _line_cycles = (int64_t)(2u + 2u * " + kS16 + ");"), std::string::npos);
    EXPECT_NE(fast.find("if (_racc > _line_cycles + (int64_t)(2u + 1u * (uint32_t)g_runtime_waits.run_line_n16[8])) {"),
              std::string::npos);
    EXPECT_NE(exit_line(fast, "RF_0800017A").find("{ _racc -= (int64_t)(1u + 1u * " + kS16 + ") + _lx; "), std::string::npos);
    EXPECT_TRUE(exit_line(fast, "RF_0800017A").ends_with("goto RF_0800017A; }"));
    EXPECT_EQ(fast.find("32["), std::string::npos);
    // Members of both instruction sets' fetches make no line.
    RamLineMember arm = mov;
    arm.half = false;
    EXPECT_TRUE(ram_fast_line({mov, arm}, "_run", "RL_0").empty());
}

std::size_t occurrences(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// Inside the copy the registers live in locals: each read once at its
// start, written back (those the line wrote so far) before each jump out,
// a register store taking its local. R15 is stored only where a load notes
// it and before a jump out, as the last member's store left it; each wait
// entry is read once.
TEST(RomFastLine, CopyKeepsRegistersAndWaitsInLocals) {
    RamLineMember mov, load, store, tail;
    ASSERT_TRUE(rom_line_member(kRomMov + kRomMovStep, &mov));
    ASSERT_TRUE(rom_line_member(kRomLoad + kRomLoadStep, &load));
    ASSERT_TRUE(rom_line_member(kRomStore + kRomStoreStep, &store));
    ASSERT_TRUE(rom_line_member(replaced(kRomMov, "g_cpu.R[15] = 0x0800017Au;", "g_cpu.R[15] = 0x0800017Eu;") +
                                    kRomMovStep,
                                &tail));
    load.back = "RF_0800017A";
    store.back = "RF_0800017C";
    const std::string fast = ram_fast_line({mov, load, store, tail}, "_run", "RL_08000180", true);
    ASSERT_FALSE(fast.empty());
    const std::string budget = "    if (_racc > _line_cycles";
    const std::size_t test = fast.find(budget);
    ASSERT_NE(test, std::string::npos);
    for (const char* wait : {"g_runtime_waits.s16[8]", "g_runtime_waits.n16[8]"}) {
        EXPECT_EQ(occurrences(fast, std::string("const uint32_t _lw") + (wait[16] == 's' ? "0" : "1") + " = " + wait + ";"), 1u)
            << wait;
        // Past the start only as an access's count, where its helper takes
        // the fetch wait off again (the two reads cancel).
        for (std::size_t at = fast.find(wait, fast.find('\n', test)); at != std::string::npos; at = fast.find(wait, at + 1)) {
            const std::size_t line = fast.rfind('\n', at) + 1;
            EXPECT_EQ(fast.compare(line, 47, "    _cyc_0800017A = runtime_line_access_cycles("), 0)
                << wait << " read past the line's start: " << fast.substr(line, fast.find('\n', at) - line);
        }
    }
    // The prefetcher's setting read once before the budget's test; the
    // members run in one copy for each setting, every access's count taking
    // its copy's.
    const std::string prefetch = "    const uint32_t _lpf = g_runtime_waits.prefetch_enabled;\n";
    EXPECT_EQ(occurrences(fast, prefetch), 1u);
    EXPECT_LT(fast.find(prefetch), test);
    const std::size_t off = fast.find("    if (!_lpf) {\n"), on = fast.find("    goto RL_08000180;\n    }\n", off);
    ASSERT_NE(off, std::string::npos);
    ASSERT_NE(on, std::string::npos);
    EXPECT_EQ(occurrences(fast, "runtime_run_access_cycles("), 0u);
    EXPECT_EQ(occurrences(fast.substr(off, on - off), "runtime_line_access_cycles("), 2u);
    EXPECT_EQ(occurrences(fast.substr(off, on - off), ", 0x0800017Au, 1u, 0u);"), 2u);
    EXPECT_EQ(occurrences(fast.substr(on), ", 0x0800017Au, 1u, 1u);"), 2u);
    EXPECT_EQ(occurrences(fast, "    goto RL_08000180;\n"), 2u);
    // Read once past the budget's test, each register the line names.
    for (int n : {2, 3, 4}) {
        const std::string read = "    uint32_t _lr" + std::to_string(n) + " = g_cpu.R[" + std::to_string(n) + "];\n";
        EXPECT_EQ(occurrences(fast, read), 1u) << read;
        EXPECT_GT(fast.find(read), test) << read;
    }
    EXPECT_EQ(occurrences(fast, "g_cpu.R[3] ="), 0u) << "r3 is only read";
    EXPECT_NE(fast.find("runtime_run_store(4u, _ea_0800017A, _lr2, 0x0800017Au, _run);"), std::string::npos);
    EXPECT_EQ(fast.find("runtime_run_store_reg("), std::string::npos);
    // The load's way back: r4 and R15 as the move left them, r2 not yet.
    const std::size_t back_load = fast.find("goto RF_0800017A;");
    const std::string load_exit = exit_line(fast, "RF_0800017A");
    EXPECT_NE(load_exit.find("g_cpu.R[4] = _lr4;"), std::string::npos) << load_exit;
    EXPECT_NE(load_exit.find("g_cpu.R[15] = 0x0800017Au;"), std::string::npos) << load_exit;
    EXPECT_EQ(load_exit.find("g_cpu.R[2]"), std::string::npos) << load_exit;
    // R15 stored before the load notes it, then not again until a way out.
    const std::size_t noted = fast.find("    g_cpu.R[15] = 0x0800017Au;\n");
    EXPECT_LT(back_load, noted);
    EXPECT_LT(noted, fast.find("runtime_run_load("));
    // The store's way back: r2 and r4; R15 already stored.
    const std::string store_exit = exit_line(fast, "RF_0800017C");
    EXPECT_NE(store_exit.find("g_cpu.R[2] = _lr2; g_cpu.R[4] = _lr4;"), std::string::npos) << store_exit;
    EXPECT_EQ(store_exit.find("R[15]"), std::string::npos) << store_exit;
    // The line's end: every register it wrote and the last member's R15.
    EXPECT_NE(fast.find("    g_cpu.R[2] = _lr2;\n    g_cpu.R[4] = _lr4;\n    g_cpu.R[15] = 0x0800017Eu;\n    goto RL_08000180;"),
              std::string::npos)
        << fast;
    EXPECT_EQ(occurrences(fast, "g_cpu.R[15] ="), 6u) << "in each copy the load's way back, the load's own, the end's";
}

// A register the line names once stays in place: a local would cost the
// same load or store and only live longer.
TEST(RomFastLine, RegistersNamedOnceStayInPlace) {
    RamLineMember mov, load;
    ASSERT_TRUE(rom_line_member(kRomMov + kRomMovStep, &mov));
    ASSERT_TRUE(rom_line_member(kRomLoad + kRomLoadStep, &load));
    load.back = "RF_0800017A";
    const std::string fast = ram_fast_line({mov, load}, "_run", "RL_0800017C", true);
    ASSERT_FALSE(fast.empty());
    EXPECT_EQ(fast.find("_lr"), std::string::npos) << fast;
    for (const char* kept : {"    g_cpu.R[4] = _r_08000178;\n", "_base_0800017A = g_cpu.R[3];\n", "    g_cpu.R[2] = _v_0800017A;\n"})
        EXPECT_EQ(occurrences(fast, kept), 2u) << kept << " in each copy";
}

}  // namespace
}  // namespace oxbow
