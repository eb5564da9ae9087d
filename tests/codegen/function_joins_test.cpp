// The joins between the frames of one generated function: every way into an
// instruction's frame (fall-through, a branch, a resume) passes a yield check
// with R15 at that instruction, exactly once.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "selfheal/codegen/function_emitter.h"
#include "selfheal/codegen/region_emitter.h"

namespace {

constexpr std::uint32_t kBase = 0x08000000;

// A Thumb function with plain frames in a row (push, pop), a register run a
// branch jumps back into, and a return.
const std::vector<std::uint16_t> kCode = {
    0xB510,  // 00 push {r4, lr}
    0xB420,  // 02 push {r5}
    0x2001,  // 04 movs r0, #1
    0x3001,  // 06 adds r0, #1
    0x3002,  // 08 adds r0, #2
    0x2809,  // 0A cmp r0, #9
    0xD1FB,  // 0C bne 0x06
    0xBC20,  // 0E pop {r5}
    0xBC10,  // 10 pop {r4}
    0xBC20,  // 12 pop {r5}
    0x4770,  // 14 bx lr
};

std::vector<std::uint8_t> image() {
    std::vector<std::uint8_t> b;
    for (std::uint16_t h : kCode) {
        b.push_back(static_cast<std::uint8_t>(h));
        b.push_back(static_cast<std::uint8_t>(h >> 8));
    }
    return b;
}

// The text with each step that takes its member's cycles as their parts
// (the _K forms) written as the step with the cycles, once its parts are
// found to be exactly what the member's cycle line adds.
std::string steps_with_cycles(std::string text) {
    // Each form's head and where in it the "_K" or "_k" of its name is.
    for (const auto& [head, name] : {std::pair<std::string, std::size_t>{"_K(_run, _racc, ", 0}, {"tova_gen_step_k(", 13}})
        for (std::size_t at = 0; (at = text.find(head, at)) != std::string::npos;) {
            const std::size_t var = at + head.size();
            const std::size_t k = text.find(", ", var) + 2, w = text.find(", ", k) + 2, rest = text.find(", ", w);
            const std::string line = "uint32_t " + text.substr(var, k - 2 - var) + " = " + text.substr(k, w - 2 - k) +
                                     " + (uint32_t)g_runtime_waits." + text.substr(w, rest - w) + ";\n";
            EXPECT_NE(text.find(line), std::string::npos) << "no cycle line " << line;
            text.erase(k - 2, rest - (k - 2));
            text.erase(at + name, 2);
        }
    return text;
}

std::string body(bool ram_block) {
    const std::vector<std::uint8_t> img = image();
    oxbow::Function fn;
    fn.entry = kBase;
    fn.mode = oxbow::CpuMode::Thumb;
    fn.end = kBase + 2 * static_cast<std::uint32_t>(kCode.size());
    fn.blocks.push_back({fn.entry, fn.end});
    for (std::uint32_t a = fn.entry + 2; a < fn.end; a += 2) fn.resume_points.push_back(a);
    return steps_with_cycles(
        oxbow::emit_function_body_str(fn, img.data(), img.size(), kBase, {}, nullptr, nullptr, ram_block, false));
}

// A cartridge function of the given Thumb halfwords, one block, resumable at
// every instruction but its first or not.
std::string thumb_body(const std::vector<std::uint16_t>& code, bool resumes = false, bool as_written = false) {
    std::vector<std::uint8_t> img;
    for (std::uint16_t h : code) {
        img.push_back(static_cast<std::uint8_t>(h));
        img.push_back(static_cast<std::uint8_t>(h >> 8));
    }
    oxbow::Function fn;
    fn.entry = kBase;
    fn.mode = oxbow::CpuMode::Thumb;
    fn.end = kBase + 2 * static_cast<std::uint32_t>(code.size());
    fn.blocks.push_back({fn.entry, fn.end});
    if (resumes)
        for (std::uint32_t a = fn.entry + 2; a < fn.end; a += 2) fn.resume_points.push_back(a);
    const std::string text =
        oxbow::emit_function_body_str(fn, img.data(), img.size(), kBase, {}, nullptr, nullptr, false, false);
    return as_written ? text : steps_with_cycles(text);
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) {
        const std::size_t a = l.find_first_not_of(' ');
        out.push_back(a == std::string::npos ? "" : l.substr(a));
    }
    return out;
}

std::string hex(std::uint32_t a) {
    char b[16];
    std::snprintf(b, sizeof b, "%08X", a);
    return b;
}

std::uint32_t address_at(const std::string& l, std::size_t at) {
    return static_cast<std::uint32_t>(std::stoul(l.substr(at, 8), nullptr, 16));
}

bool noise(const std::string& l) {
    return l.empty() || l == "{" || l == "}" || l.rfind("/*", 0) == 0 || (l.size() > 2 && l.back() == ':');
}

bool asks(const std::string& l) {
    return l.find("should_yield()) return;") != std::string::npos || l.rfind("if (tova_gen_open(", 0) == 0 ||
           l == "RUNTIME_RUN_OPEN(_run, _racc);";
}

// A plain frame's opening, one call that stores R15 at a before it asks.
std::string open_call(std::uint32_t a) { return "if (tova_gen_open(0x" + hex(a) + "u)) return;"; }

// Whether the opening of instruction a starts at line i (after any labels
// and comments): the call with a, or its R15 store, then the ask (a run's
// first member starts its run in the same call; a member a jump lands on
// with its run left decides whether it skips in between).
bool opens_at(const std::vector<std::string>& ls, std::size_t i, std::uint32_t a) {
    while (i < ls.size() && noise(ls[i])) ++i;
    if (i < ls.size() && ls[i] == open_call(a)) return true;
    if (i + 2 >= ls.size() || ls[i] != "g_cpu.R[15] = 0x" + hex(a) + "u;") return false;
    const bool starts = ls[i + 1] == "if (!_run) _run = runtime_run_fits();";
    return asks(ls[i + 1]) || (starts && asks(ls[i + 2]));
}

TEST(FunctionJoins, EveryWayIntoAFrameAsksOnceWithItsAddress) {
    const std::vector<std::string> ls = lines_of(body(false));
    std::map<std::uint32_t, std::size_t> l_label, e_label;
    for (std::size_t i = 0; i < ls.size(); ++i)
        if (ls[i].size() >= 11 && (ls[i][0] == 'L' || ls[i][0] == 'E') && ls[i][1] == '_' && ls[i][10] == ':')
            (ls[i][0] == 'L' ? l_label : e_label)[address_at(ls[i], 2)] = i;
    // The plain frames in a row join, and so do the run members.
    EXPECT_NE(std::string::npos, body(false).find("tova_gen_step("));
    EXPECT_NE(std::string::npos, body(false).find("RUNTIME_RUN_STEP("));

    std::set<std::uint32_t> resumed;
    bool in_resume = true;
    for (std::size_t i = 0; i < ls.size(); ++i) {
        if (ls[i].rfind("if (g_runtime_fn_entry_hook)", 0) == 0) in_resume = false;
        const std::size_t g = ls[i].find("goto ");
        if (g == std::string::npos) continue;
        const char kind = ls[i][g + 5];
        // A fast line's jumps (past its last member, or back into a
        // member's frame) run only with the run on: their frames' own
        // ways in are checked below.
        if (kind == 'R') {
            EXPECT_NE(std::find(ls.begin(), ls.end(), ls[i].substr(g + 5, 11) + ":"), ls.end()) << ls[i];
            continue;
        }
        const std::uint32_t a = address_at(ls[i], g + 7);
        if (in_resume) {
            EXPECT_TRUE(resumed.insert(a).second) << "resumed twice: " << hex(a);
        }
        if (kind == 'L') {
            ASSERT_TRUE(l_label.count(a)) << ls[i];
            EXPECT_TRUE(opens_at(ls, l_label[a] + 1, a)) << "a jump to " << hex(a) << " skips its yield check";
        } else {
            ASSERT_TRUE(e_label.count(a)) << ls[i];
            // Past the opening: whoever jumps has asked with R15 at a.
            std::size_t j = i;
            if (in_resume) {
                while (j > 0 && !asks(ls[j])) --j;
                EXPECT_EQ(ls[j - 1], "g_cpu.R[15] = _resume;");
            } else {
                while (j > 0 && noise(ls[j - 1])) --j;
                EXPECT_NE(ls[j - 1].find(", 0x" + hex(a) + "u)"), std::string::npos) << ls[j - 1];
            }
        }
    }
    for (std::uint32_t a = kBase + 2; a < kBase + 2 * kCode.size(); a += 2)
        EXPECT_TRUE(resumed.count(a)) << "no resume case for " << hex(a);

    // Falling into an entry from the frame above: that frame's last line is
    // the step to this address, or the opening is there.
    for (const auto& [a, at] : e_label) {
        std::size_t j = at;
        while (j > 0 && noise(ls[j - 1])) {
            // A fast line's copy before the frame: the way in is from above
            // it. An access inside a line has its way back (RF_) right after
            // the step into it, which is the way in.
            std::size_t k = j - 1;
            while (k > 0 && noise(ls[k - 1])) --k;
            const bool back_past_step =
                ls[j - 1].rfind("RF_", 0) == 0 && k > 0 && ls[k - 1].find(", 0x" + hex(a) + "u)") != std::string::npos;
            if (!back_past_step &&
                (ls[j - 1].rfind("RF_", 0) == 0 || (ls[j - 1] == "}" && j >= 3 && ls[j - 3].rfind("goto RL_", 0) == 0))) {
                while (j > 0 && ls[j - 1] != "if (_run) {") --j;
                ASSERT_GT(j, 0u) << hex(a);
            }
            --j;
        }
        const std::string& before = ls[j - 1];
        const std::size_t open = j >= 4 && ls[j - 3] == "if (!_run) _run = runtime_run_fits();" ? j - 4 : j - 3;
        const bool asked = (before == "if (g_runtime_insn_trace) runtime_insn_fp();" && opens_at(ls, open, a)) ||
                           before == open_call(a);
        const bool stepped = before.find(", 0x" + hex(a) + "u)") != std::string::npos ||
                             before == "goto E_" + hex(a) + ";";
        EXPECT_TRUE(asked || stepped) << hex(a) << " entered after: " << before;
    }
}

TEST(FunctionJoins, AJumpBackIntoARunStartsItAgainWithoutDroppingALiveOne) {
    // The loop's target (0x06) is a later member of the run that starts at
    // 0x04: the jump commits the run, so the target starts it again; every
    // other way in may still carry the live run, so the start is only taken
    // with no run. Only the run's first member starts it unconditionally.
    for (const bool ram : {false, true}) {
        const std::vector<std::string> ls = lines_of(body(ram));
        std::size_t unconditional = 0, restarts = 0;
        for (std::size_t i = 0; i < ls.size(); ++i) {
            if (ls[i] == "RUNTIME_RUN_OPEN(_run, _racc);") ++unconditional;
            if (ls[i] != "if (!_run) _run = runtime_run_fits();") continue;
            ++restarts;
            ASSERT_GT(i, 0u);
            const std::string& r15 = ls[i - 1];
            const bool at_target = r15 == "g_cpu.R[15] = 0x" + hex(kBase + 6) + "u;" ||
                                   r15 == "g_cpu.R[15] = ((_ram_base + 0u) + 0x00000006u);";
            EXPECT_TRUE(at_target) << "restart outside the loop's target: " << r15;
            EXPECT_TRUE(asks(ls[i + 1])) << ls[i + 1];
        }
        EXPECT_EQ(unconditional, 1u) << (ram ? "work RAM" : "cartridge");
        EXPECT_EQ(restarts, 1u) << (ram ? "work RAM" : "cartridge");
    }
}

// A jump that keeps its run on lands only where a run is started when none
// is on: a frame that starts one unconditionally would drop the cycles not
// yet charged, and a plain frame would tick past them.
TEST(FunctionJoins, AJumpKeepsItsRunOnlyIntoAFrameThatJoinsIt) {
    struct Case {
        const char* name;
        std::vector<std::uint16_t> code;
        bool kept[2];  // the loop's jump goes on with its run: cartridge, work RAM
    };
    // In the cartridge the loops are idle loops, whose check reads the clock:
    // the run is charged before it. Work RAM has no idle loops: a loop goes
    // on with its run into a later member and into the run's first as well.
    const Case cases[] = {
        {"into a later member", kCode, {false, true}},
        {"into the run's first member", {0xB510, 0x2001, 0x3001, 0x2809, 0xD1FB, 0x4770}, {false, true}},
        {"into a plain frame", {0xB510, 0xB420, 0x3001, 0x2809, 0xD1FB, 0x4770}, {false, false}},
    };
    for (const Case& c : cases) {
        for (const bool ram : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (ram ? ", work RAM" : ", cartridge"));
            std::vector<std::uint8_t> img;
            for (std::uint16_t h : c.code) {
                img.push_back(static_cast<std::uint8_t>(h));
                img.push_back(static_cast<std::uint8_t>(h >> 8));
            }
            oxbow::Function fn;
            fn.entry = kBase;
            fn.mode = oxbow::CpuMode::Thumb;
            fn.end = kBase + 2 * static_cast<std::uint32_t>(c.code.size());
            fn.blocks.push_back({fn.entry, fn.end});
            const std::vector<std::string> ls = lines_of(
                oxbow::emit_function_body_str(fn, img.data(), img.size(), kBase, {}, nullptr, nullptr, ram, false));
            std::map<std::uint32_t, std::size_t> label;
            for (std::size_t i = 0; i < ls.size(); ++i)
                if (ls[i].size() == 11 && ls[i].rfind("L_", 0) == 0 && ls[i][10] == ':') label[address_at(ls[i], 2)] = i;
            std::size_t kept = 0, jumps = 0;
            for (std::size_t i = 1; i < ls.size(); ++i) {
                if (ls[i].rfind("goto L_", 0) != 0) continue;
                ++jumps;
                const std::uint32_t a = address_at(ls[i], 7);
                ASSERT_TRUE(label.count(a)) << ls[i];
                const bool idle = ls[i - 1].rfind("runtime_idle_backedge(", 0) == 0;
                if (ls[i - 1 - idle] == "RUNTIME_RUN_LEAVE(_run, _racc);") continue;
                ASSERT_NE(ls[i - 1].find("RUNTIME_RUN_TICK("), std::string::npos) << ls[i - 1];
                ++kept;
                std::size_t j = label[a] + 1;
                while (j < ls.size() && noise(ls[j])) ++j;
                if (ram) j += 7;  // the frame's byte check
                while (j < ls.size() && noise(ls[j])) ++j;
                ASSERT_LT(j + 1, ls.size());
                EXPECT_EQ(ls[j + 1], "if (!_run) _run = runtime_run_fits();") << "at " << hex(a);
            }
            EXPECT_EQ(jumps, 1u);
            EXPECT_EQ(kept, c.kept[ram] ? 1u : 0u);
        }
    }
}

// The flags of a run member whose next member sets all four again without
// reading them are set only where the step between them stops skipping; any
// read of a flag by the next one keeps them where they were.
TEST(FunctionJoins, FlagsAreLeftToTheStepOnlyWhereTheNextMemberSetsThemAllUnread) {
    struct Case {
        const char* name;
        std::uint16_t first, second;
        const char* flags;  // the first one's flag statement, or null: not deferred
    };
    const Case cases[] = {
        {"adds then adds", 0x3001, 0x3002, "arm_set_nzcv_add(_rn_08000000,"},
        {"lsls then subs", 0x0088, 0x1A42, "arm_set_nzc_logic(_r_08000000,"},
        {"cmp then bne", 0x2809, 0xD1FE, nullptr},
        {"adds then movs (keeps C, V)", 0x3001, 0x2100, nullptr},
        {"adds then adcs (reads C)", 0x3001, 0x4148, nullptr},
        {"adds then str", 0x3001, 0x6008, nullptr},
    };
    for (const Case& c : cases) {
        const std::string text = thumb_body({c.first, c.second, 0x4770});
        const std::size_t step = text.find("RUNTIME_RUN_STEP_FLAGS(");
        if (!c.flags) {
            EXPECT_EQ(step, std::string::npos) << c.name;
            continue;
        }
        ASSERT_NE(step, std::string::npos) << c.name;
        // Set once, inside the step, and no longer in the first one's body.
        const std::size_t set = text.find(c.flags);
        EXPECT_GT(set, step) << c.name;
        EXPECT_EQ(text.find(c.flags, set + 1), std::string::npos) << c.name;
        const std::string line = text.substr(step, text.find('\n', step) - step);
        const std::string to_next = ", 0x" + hex(kBase + 2) + "u);";
        EXPECT_EQ(line.rfind(to_next), line.size() - to_next.size()) << c.name << ": " << line;
    }
}

// The frame of the instruction at a, from its comment to the next one's.
std::string frame_at(const std::string& text, std::uint32_t a) {
    const std::size_t from = text.find("/* " + hex(a) + " ");
    const std::size_t to = text.find("/* " + hex(a + 2) + " ", from);
    return from == std::string::npos ? std::string() : text.substr(from, to == std::string::npos ? to : to - from);
}

// Flags a later member sets again wait past members that neither set nor
// read them, or that hold their own flags back as well: every step and every
// leave in between sets them while the run is on, before the later member's
// own, and nothing else does. Members that read or only partly set them, or
// a jump landing in between, keep them in their own frame.
TEST(FunctionJoins, FlagsWaitPastMembersThatLeaveThemAlone) {
    struct Case {
        const char* name;
        std::vector<std::uint16_t> code;
        const char* flags;  // the first one's statement waiting in _df names, or null: set in its frame
        int between;        // members in between
        int setter = 0;     // the member in between (1-based) that holds its own flags after them, 0: none
        const char* own = nullptr;  // that member's own statement
    };
    const Case cases[] = {
        {"movs, ldr, adds", {0x2105, 0x6808, 0x1840, 0x4770}, "arm_set_nz(_df0)", 1},
        {"lsls, ldr, str, subs", {0x0088, 0x6808, 0x6011, 0x1A42, 0x4770}, "arm_set_nzc_logic(_df0, _df1)", 2},
        {"adds, ldr, ldr, cmp", {0x1840, 0x6808, 0x684A, 0x4290, 0x4770},
         "arm_set_nzcv_add(_df0, _df1, _df2)", 2},
        {"movs, ldr, adcs (C was not set)", {0x2105, 0x6808, 0x4148, 0x4770}, "arm_set_nz(_df0)", 1},
        {"lsls, ldr, adcs (reads C)", {0x0088, 0x6808, 0x4148, 0x4770}, nullptr, 0},
        {"adds, ldr, movs (keeps C, V)", {0x1840, 0x6808, 0x2100, 0x4770}, nullptr, 0},
        {"movs, ldr, beq", {0x2105, 0x6808, 0xD0FE, 0x4770}, nullptr, 0},
        {"movs, ldr, bx", {0x2105, 0x6808, 0x4770}, nullptr, 0},
        {"movs, ldr, lsls #0 (sets N, Z)", {0x2105, 0x6808, 0x0000, 0x4770}, "arm_set_nz(_df0)", 1},
        {"adds, ldr, lsls #0 (keeps C, V), cmp", {0x1840, 0x6808, 0x0000, 0x4290, 0x4770},
         "arm_set_nzcv_add(_df0, _df1, _df2)", 2, 2, "arm_set_nz(_r_"},
        {"adds, ldr, lsls #8 (keeps V), cmp", {0x1840, 0x6808, 0x020A, 0x4290, 0x4770},
         "arm_set_nzcv_add(_df0, _df1, _df2)", 2, 2, "arm_set_nzc_logic(_r_"},
        {"adds, lsls #8, ldr, adcs (reads the shift's C)", {0x1840, 0x020A, 0x6808, 0x4148, 0x4770}, nullptr, 0},
        {"adds, lsls #0, ldr, bx (the shift's flags live on)", {0x1840, 0x0000, 0x6808, 0x4770}, nullptr, 0},
        {"lsls #8, ldr, movs, cmp (only a setter of all four waits past one)", {0x020A, 0x6808, 0x2100, 0x4290, 0x4770},
         nullptr, 0},
        {"adds, lsls #0, movs, cmp (past two setters)", {0x1840, 0x0000, 0x2100, 0x4290, 0x4770}, nullptr, 0},
        {"movs, ldr, ldr, jump into the second ldr", {0x2105, 0x6808, 0x684A, 0x1840, 0xD1FC, 0x4770}, nullptr, 0},
    };
    for (const Case& c : cases) {
        const std::string text = thumb_body(c.code, true);
        const std::string first = frame_at(text, kBase);
        ASSERT_FALSE(first.empty()) << c.name;
        if (!c.flags) {
            EXPECT_EQ(text.find("_df0"), std::string::npos) << c.name;
            continue;
        }
        // Taken out of its frame, set unconditionally where the step after it
        // stops skipping, and its values kept for the members in between.
        EXPECT_NE(first.find("RUNTIME_RUN_STEP_FLAGS("), std::string::npos) << c.name;
        EXPECT_NE(first.find("_df0 = "), std::string::npos) << c.name;
        const std::string held = std::string("if (_racc > 0) { ") + c.flags + "; }";
        for (int k = 1; k <= c.between; ++k) {
            const std::string f = frame_at(text, kBase + 2u * k);
            const std::size_t leaves = [&] {
                std::size_t n = 0;
                for (std::size_t at = 0; (at = f.find("RUNTIME_RUN_LEAVE", at)) != std::string::npos; ++at) ++n;
                return n;
            }();
            const std::string carry = std::string("RUNTIME_RUN_LEAVE_FLAGS(_run, _racc, ") + c.flags + ");";
            const std::size_t carried = [&] {
                std::size_t n = 0;
                for (std::size_t at = 0; (at = f.find(carry, at)) != std::string::npos; ++at) ++n;
                return n;
            }();
            if (k == c.setter) {
                // Its own flags come after the held ones, and only where
                // the step stops skipping.
                EXPECT_EQ(leaves, 0u) << c.name << " member " << k;
                EXPECT_NE(f.find("RUNTIME_RUN_STEP_FLAGS(_run, _racc, _cyc_" + hex(kBase + 2u * k) + ", " + held + " " +
                                 c.own),
                          std::string::npos)
                    << c.name << " member " << k << ": its step sets the held flags, then its own";
                EXPECT_EQ(f.find("    arm_set_"), std::string::npos) << c.name << " member " << k;
                continue;
            }
            EXPECT_GT(leaves, 0u) << c.name << " member " << k << ": an access outside work RAM leaves the run";
            EXPECT_EQ(carried, leaves) << c.name << " member " << k << ": every leave sets the flags first";
            EXPECT_NE(f.find("RUNTIME_RUN_STEP_FLAGS(_run, _racc, _cyc_" + hex(kBase + 2u * k) + ", " + held),
                      std::string::npos)
                << c.name << " member " << k << ": its step sets them where it stops skipping";
        }
        // The covering member sets its own flags and holds nothing back.
        const std::string cover = frame_at(text, kBase + 2u * (c.between + 1));
        EXPECT_EQ(cover.find("_df"), std::string::npos) << c.name;
    }
}

// A conditional B right after a data operation whose flags the next member
// sets again tests them from the held operands while the run is on, and
// from CPSR otherwise; where it is taken, the flags are set before anything
// else happens on that way out.
TEST(FunctionJoins, ABranchTestsHeldFlagsFromTheirOperands) {
    struct Case {
        const char* name;
        std::vector<std::uint16_t> code;  // the operation, the branch (to the last), the next member, bx lr
        const char* test;                 // the branch's test of the held flags, or null: flags set in place
        const char* flags;
    };
    const Case cases[] = {
        {"cmp, bls, negs", {0x4288, 0xD900, 0x425A, 0x4770}, "arm_cond_of_sub(0x9u, _df0, _df1)",
         "arm_set_nzcv_sub(_df0, _df1, _df2)"},
        {"cmp #5, beq, adds", {0x2805, 0xD000, 0x18E2, 0x4770}, "arm_cond_of_sub(0x0u, _df0, 0x00000005u)",
         "arm_set_nzcv_sub(_df0, 0x00000005u, _df1)"},
        {"cmn, bhi, cmp", {0x42C8, 0xD800, 0x429A, 0x4770}, "arm_cond_of_add(0x8u, _df0, _df1)",
         "arm_set_nzcv_add(_df0, _df1, _df2)"},
        {"tst, bne, movs", {0x4208, 0xD100, 0x2200, 0x4770}, "arm_cond_of_nz(0x1u, _df0)", "arm_set_nz(_df0)"},
        {"cmp, beq, movs (keeps C, V)", {0x4288, 0xD000, 0x2200, 0x4770}, nullptr, nullptr},
        {"cmp, bcs, adcs (reads C)", {0x4288, 0xD200, 0x4148, 0x4770}, nullptr, nullptr},
        {"cmp, beq, ldr, adds (the branch not right after)", {0x4288, 0x6808, 0xD000, 0x18E2, 0x4770}, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        const std::string text = thumb_body(c.code, true);
        const std::string branch = frame_at(text, kBase + 2);
        ASSERT_FALSE(branch.empty()) << c.name;
        if (!c.test) {
            EXPECT_EQ(text.find("arm_cond_of_"), std::string::npos) << c.name;
            continue;
        }
        const std::string held = std::string("if (_racc > 0) { ") + c.flags + "; }";
        const std::vector<std::string> ls = lines_of(branch);
        const auto at = std::find(ls.begin(), ls.end(),
                                  std::string("if (_racc > 0 ? ") + c.test + " : arm_cond_passes(0x" +
                                      c.test[std::string(c.test).find("0x") + 2] + "u)) {");
        ASSERT_NE(at, ls.end()) << c.name << "\n" << branch;
        // Taken: the flags first.
        EXPECT_EQ(*(at + 1), held) << c.name;
        for (auto l = ls.begin(); l != at + 1; ++l)
            EXPECT_EQ(l->find("RUNTIME_RUN_"), std::string::npos) << c.name << ": " << *l;
        // Not taken: its step sets them where the run stops skipping.
        EXPECT_NE(branch.find("RUNTIME_RUN_STEP_FLAGS(_run, _racc, _cyc_" + hex(kBase + 2) + ", " + held),
                  std::string::npos)
            << c.name;
        EXPECT_EQ(frame_at(text, kBase + 4).find("_df"), std::string::npos) << c.name << ": the next sets its own";
    }
}

// While a run skips, a step stores R15 only into a member that reads it
// then: a load (its reading context, or the bus where the run leaves for
// it). Any other member gets it where the run stops skipping.
TEST(FunctionJoins, AStepStoresR15OnlyIntoAMemberThatReadsIt) {
    struct Case {
        const char* name;
        std::uint16_t second;
        bool stored;
    };
    const Case cases[] = {
        {"adds", 0x3002, false}, {"muls", 0x4348, false}, {"bne", 0xD1FE, false},
        {"ldr", 0x6808, true},   {"ldrb", 0x7808, true},  {"ldrsh", 0x5E08, true},
    };
    for (const Case& c : cases) {
        const std::vector<std::string> ls = lines_of(thumb_body({0x3001, c.second, 0x4770}));
        std::size_t steps = 0;
        for (std::size_t i = 1; i < ls.size(); ++i) {
            if (ls[i].rfind("RUNTIME_RUN_STEP", 0) != 0) continue;
            ++steps;
            ASSERT_NE(ls[i].find(", 0x" + hex(kBase + 2) + "u);"), std::string::npos) << c.name << ": " << ls[i];
            EXPECT_EQ(ls[i - 1] == "g_cpu.R[15] = 0x" + hex(kBase + 2) + "u;", c.stored) << c.name;
        }
        EXPECT_EQ(steps, 1u) << c.name;
    }
}

// Only a member that computes with the cartridge's plain cycle line, or a
// branch on its way past, steps with its cycles' parts: an access's cycles
// are not its cycle line, and its store may change the wait before the step.
TEST(FunctionJoins, OnlyAComputingMembersStepTakesItsCyclesAsParts) {
    const struct Case {
        const char* name;
        std::uint16_t first;
        bool parts;
    } cases[] = {
        {"adds", 0x3001, true},  {"lsls", 0x0208, true}, {"movs", 0x2005, true}, {"muls", 0x4348, false},
        {"ldr", 0x6808, false},  {"str", 0x6008, false}, {"strh", 0x8008, false}, {"bne", 0xD1FE, true},
    };
    for (const Case& c : cases) {
        const std::vector<std::string> ls = lines_of(thumb_body({c.first, 0x3001, 0x4770}, false, true));
        std::size_t steps = 0;
        for (const std::string& l : ls) {
            if (l.rfind("RUNTIME_RUN_STEP", 0) != 0 || l.find(", 0x" + hex(kBase + 2) + "u);") == std::string::npos)
                continue;
            ++steps;
            EXPECT_EQ(l.find("_K(_run, _racc, _cyc_" + hex(kBase) + ", 1u, s16[8], ") != std::string::npos, c.parts)
                << c.name << ": " << l;
        }
        EXPECT_EQ(steps, 1u) << c.name;
    }
}

// Between frames outside runs as well: a long branch's first half only sets
// LR, a lone move only computes; a push's cycles come from its accesses.
TEST(FunctionJoins, APlainFramesStepTakesItsCyclesAsPartsOnlyWhereItOnlyComputes) {
    const struct Case {
        const char* name;
        std::vector<std::uint16_t> code;
        std::uint32_t frame;  // the step's frame, by its index
        bool parts;
    } cases[] = {
        {"bl's first half", {0xF000, 0xF801, 0x4770}, 0, true},
        {"a lone movs", {0xB500, 0x2005, 0xB500, 0x4770}, 1, true},
        {"push", {0xB500, 0xB500, 0x4770}, 0, false},
    };
    for (const Case& c : cases) {
        const std::uint32_t pc = kBase + 2 * c.frame;
        std::size_t steps = 0;
        for (const std::string& l : lines_of(thumb_body(c.code, false, true))) {
            if (l.rfind("if (tova_gen_step", 0) != 0 || l.find(", 0x" + hex(pc + 2) + "u)) return;") == std::string::npos)
                continue;
            ++steps;
            EXPECT_EQ(l.rfind("if (tova_gen_step_k(_cyc_" + hex(pc) + ", 1u, s16[8], ", 0) == 0, c.parts) << c.name << ": " << l;
        }
        EXPECT_EQ(steps, 1u) << c.name;
    }
}

TEST(FunctionJoins, WorkRamBlocksKeepEveryFrameApart) {
    // Their bytes are checked between frames, so no frame is entered past
    // its opening.
    const std::string text = body(true);
    EXPECT_EQ(text.find("tova_gen_step("), std::string::npos);
    EXPECT_EQ(text.find("RUNTIME_RUN_STEP("), std::string::npos);
    EXPECT_EQ(text.find("\nE_"), std::string::npos);
    EXPECT_EQ(text.find("goto E_"), std::string::npos);
    std::size_t checks = 0;
    for (std::size_t at = 0; (at = text.find("runtime_native_ram_instruction_matches(", at)) != std::string::npos; ++at)
        ++checks;
    EXPECT_EQ(checks, kCode.size());
}

// A pass over a function's final text, and what it makes of each case.
struct Rewrite {
    const char* name;
    std::string in, out;
};

// A case the pass leaves as it is.
Rewrite kept(const char* name, const std::string& text) { return {name, text, text}; }

template <class Pass>
void expect_rewrites(const std::vector<Rewrite>& cases, Pass pass) {
    for (const Rewrite& c : cases) {
        std::string text = c.in;
        pass(text);
        EXPECT_EQ(text, c.out) << c.name;
    }
}

// A run member's tick and the leave after it become one step only where the
// leave is reached through the tick alone: the next line in its block, or
// just past the end of the frame the tick ends. Past an if's end the leave
// is also reached with the condition false.
TEST(FunctionJoins, ATickAndTheLeaveAfterItAreOneStepOnlyWhereOnlyTheTickLeadsToIt) {
    const std::string tick = "RUNTIME_RUN_TICK(_run, _racc, _cyc_08000010);\n";
    const std::string close = "RUNTIME_RUN_CLOSE(_run, _racc, _cyc_08000010);\n";
    const std::string leave = "RUNTIME_RUN_LEAVE(_run, _racc);\n";
    const std::string jump = "OXBOW_TAIL_DISPATCH(0x08000020u);\n";
    expect_rewrites(
        {
        {"same block", "        " + tick + "        " + leave + "        " + jump, "        " + close + "        " + jump},
        {"past the frame", "    {\n    " + tick + "    }\n    " + leave + "L_08000014:\n",
         "    {\n    " + close + "    }\n" + "L_08000014:\n"},
        {"past an if", "    if (arm_cond_passes(0u)) {\n        " + tick + "    }\n    " + leave,
         "    if (arm_cond_passes(0u)) {\n        " + tick + "    }\n    " + leave},
        {"another indent", "        " + tick + "    " + leave, "        " + tick + "    " + leave},
        {"something between", "    " + tick + "    g_cpu.R[15] = 0x08000020u;\n    " + leave,
         "    " + tick + "    g_cpu.R[15] = 0x08000020u;\n    " + leave},
        },
        oxbow::close_runs);
}

// A close and the return's test right below it at its indent become one
// step, so a kept call's callee can hand its run back: a return through R15
// or a MOV PC,LR's own R15 value; a return to another address, another
// indent or a line between keep both.
TEST(FunctionJoins, ACloseAndTheReturnsTestRightBelowItAreOneStep) {
    const std::string close = "RUNTIME_RUN_CLOSE(_run, _racc, _cyc_08000010);\n";
    const std::string ret = "if (runtime_call_should_return(g_cpu.R[15])) return;\n";
    const std::string fused = "RUNTIME_RUN_CLOSE_RETURN(_run, _racc, _cyc_08000010);\n";
    const std::string jump = "OXBOW_TAIL_DISPATCH_WITH_EXCHANGE(_bxt_08000010);\n";
    const std::string tick = "RUNTIME_RUN_TICK(_run, _racc, _cyc_08000010);\n";
    const std::string leave = "RUNTIME_RUN_LEAVE(_run, _racc);\n";
    const std::string other = "if (runtime_call_should_return(0x08000020u)) return;\n";
    const std::string own = "if (runtime_call_should_return(_pc_08000010)) return;\n";
    const std::string other_own = "if (runtime_call_should_return(_pc_08000020)) return;\n";
    const std::string mov_jump = "OXBOW_TAIL_DISPATCH(_pc_08000010);\n";
    expect_rewrites(
        {
            {"a BX's close", "    " + close + "    " + ret + "    " + jump, "    " + fused + "    " + jump},
            {"deeper", "        " + close + "        " + ret + "        " + jump,
             "        " + fused + "        " + jump},
            {"a tick and leave made a close first", "    " + tick + "    " + leave + "    " + ret,
             "    " + fused},
            {"another address", "    " + close + "    " + other, "    " + close + "    " + other},
            {"another indent", "        " + close + "    " + ret, "        " + close + "    " + ret},
            {"a line between", "    " + close + "    g_cpu.R[0] = 1u;\n    " + ret,
             "    " + close + "    g_cpu.R[0] = 1u;\n    " + ret},
            {"a MOV PC,LR's close", "    " + close + "    " + own + "    " + mov_jump,
             "    RUNTIME_RUN_CLOSE_RETURN_TO(_run, _racc, _cyc_08000010, _pc_08000010);\n    " + mov_jump},
            {"another instruction's R15 value", "    " + close + "    " + other_own,
             "    " + close + "    " + other_own},
        },
        oxbow::close_runs);
}

// A taken branch's close or tick takes its cycles as parts only where they
// are made right above it as 3 + S + N + S of one width, with at most its R15
// store and its trace between: anything else could change a wait or the
// cycles.
TEST(FunctionJoins, ABranchsCloseOrTickTakesItsCyclesAsPartsOnlyRightBelowThem) {
    const std::string v = "_cyc_08000010";
    const auto set = [&](const char* k, const char* w) {
        return "        " + v + " = " + k + "u + (uint32_t)g_runtime_waits.s" + w + "[8];\n";
    };
    const auto add = [&](const char* n, const char* s) {
        return "        " + v + " += (uint32_t)g_runtime_waits.n" + n + "[8] + (uint32_t)g_runtime_waits.s" + s + "[8];\n";
    };
    const std::string r15 = "        g_cpu.R[15] = 0x08000020u;\n";
    const std::string trace =
        "        if (runtime_trace_enabled()) runtime_trace_event(RUNTIME_TRACE_BRANCH, 0x08000010u, 0x08000020u, 0u, 0u);\n";
    const std::string tick = "        RUNTIME_RUN_TICK(_run, _racc, " + v + ");\n        RUNTIME_RUN_LEAVE(_run, _racc);\n";
    const std::string close = "        RUNTIME_RUN_CLOSE(_run, _racc, " + v + ");\n";
    const auto parts = [&](const char* w) {
        return "        RUNTIME_RUN_CLOSE_K(_run, _racc, " + v + ", 3u, s" + w + "[8], n" + w + "[8]);\n";
    };
    const std::string store = "        runtime_run_store(4u, _ea_08000010, g_cpu.R[0], 0x08000010u, _run);\n";
    const std::string tick_only = "        RUNTIME_RUN_TICK(_run, _racc, " + v + ");\n";
    const std::string tick_parts = "        RUNTIME_RUN_TICK_K(_run, _racc, " + v + ", 3u, s16[8], n16[8]);\n";
    const std::string chain = "        OXBOW_TAIL_CHAIN_RUN(0x08000020u, 1u, _chain_carry, J_08000020);\n";
    expect_rewrites(
        {
            {"halfwords", set("3", "16") + r15 + add("16", "16") + tick, set("3", "16") + r15 + add("16", "16") + parts("16")},
            {"words, traced", set("3", "32") + r15 + add("32", "32") + trace + tick,
             set("3", "32") + r15 + add("32", "32") + trace + parts("32")},
            {"declared there", "        uint32_t" + set("3", "32").substr(7) + add("32", "32") + tick,
             "        uint32_t" + set("3", "32").substr(7) + add("32", "32") + parts("32")},
            {"a store between", set("3", "16") + store + add("16", "16") + tick, set("3", "16") + store + add("16", "16") + close},
            {"a store after the cycles", set("3", "16") + add("16", "16") + store + tick,
             set("3", "16") + add("16", "16") + store + close},
            {"two widths", set("3", "16") + add("32", "32") + tick, set("3", "16") + add("32", "32") + close},
            {"other cycles", set("4", "16") + add("16", "16") + tick, set("4", "16") + add("16", "16") + close},
            {"a tick before a chain", set("3", "16") + r15 + add("16", "16") + tick_only + chain,
             set("3", "16") + r15 + add("16", "16") + tick_parts + chain},
            {"a tick past a store", set("3", "16") + add("16", "16") + store + tick_only + chain,
             set("3", "16") + add("16", "16") + store + tick_only + chain},
        },
        oxbow::close_runs);
}

// A constant R15 store becomes the argument of the plain tick or the run's
// opening right below it at its indent, and of nothing else: another value,
// a label or another line between, or another indent keep the store.
TEST(FunctionJoins, AConstantR15StoreIsTheArgumentOfTheTickOrOpeningRightBelowIt) {
    const std::string r15 = "    g_cpu.R[15] = 0x08000020u;\n";
    const std::string tick = "    runtime_tick(_cyc_08000010);\n";
    const std::string open = "    RUNTIME_RUN_OPEN(_run, _racc);\n";
    const std::string ret = "    return;\n";
    expect_rewrites(
        {
            {"tick", r15 + tick + ret, "    tova_gen_tick(_cyc_08000010, 0x08000020u);\n" + ret},
            {"opening", "L_08000020:\n" + r15 + open, "L_08000020:\n    RUNTIME_RUN_OPEN_AT(_run, _racc, 0x08000020u);\n"},
            {"deeper, both", "    " + r15 + "    " + tick + "    " + r15 + "    " + open + "    }\n",
             "        tova_gen_tick(_cyc_08000010, 0x08000020u);\n"
             "        RUNTIME_RUN_OPEN_AT(_run, _racc, 0x08000020u);\n    }\n"},
            {"last line", r15 + "    runtime_tick(1u);", "    tova_gen_tick(1u, 0x08000020u);\n"},
            kept("a value", "    g_cpu.R[15] = _ram_base + 0x00000020u;\n" + tick),
            kept("a label between", r15 + "L_08000020:\n" + tick),
            kept("a line between", r15 + "    if (g_runtime_insn_trace) runtime_insn_fp();\n" + open),
            kept("another indent", r15 + "    " + tick),
            kept("a sum ticked", r15 + "    runtime_tick(1u + (uint32_t)g_runtime_waits.s32[8]);\n"),
            kept("a run's tick", r15 + "    RUNTIME_RUN_TICK(_run, _racc, _cyc_08000010);\n"),
            kept("the store last", ret + r15),
        },
        oxbow::pass_r15_calls);
}

// A call and the step or tick of the cycles it left, right below it at its
// indent, become one call; with other cycles, a line between or another
// indent they stay apart.
TEST(FunctionJoins, ACallAndTheStepOrTickOfWhatItLeftAreOneCall) {
    const std::string call = "    RUNTIME_CALL(0x08000188u, _cyc_08000186, _blt_08000186);\n";
    const std::string step = "    if (tova_gen_step(_cyc_08000186, 0x0800018Au)) return;\n";
    const std::string tick = "    tova_gen_tick(_cyc_08000186, 0x08000188u);\n";
    const std::string end = "    }\n";
    expect_rewrites(
        {
            {"step", call + step + end,
             "    RUNTIME_CALL_STEP(0x08000188u, _cyc_08000186, _blt_08000186, 0x0800018Au);\n" + end},
            {"tick", call + tick + end,
             "    RUNTIME_CALL_TICK(0x08000188u, _cyc_08000186, _blt_08000186, 0x08000188u);\n" + end},
            kept("other cycles", call + "    tova_gen_tick(_cyc_08000184, 0x08000188u);\n"),
            kept("parts", call + "    if (tova_gen_step_k(_cyc_08000186, 1u, s16[8], 0x0800018Au)) return;\n"),
            kept("a line between", call + "    g_cpu.R[14] = 0x08000189u;\n" + step),
            kept("another indent", call + "    " + tick),
        },
        oxbow::join_calls);
}

// An ARM function of the given words, one block, as a cartridge function or
// as a work-RAM block.
// fixed_base: an overlay's block, keyed by its address.
std::string arm_body(const std::vector<std::uint32_t>& code, bool ram_block, bool fixed_base = false) {
    std::vector<std::uint8_t> img;
    for (std::uint32_t w : code)
        for (int k = 0; k < 4; ++k) img.push_back(static_cast<std::uint8_t>(w >> (8 * k)));
    oxbow::Function fn;
    fn.entry = kBase;
    fn.mode = oxbow::CpuMode::Arm;
    fn.end = kBase + 4 * static_cast<std::uint32_t>(code.size());
    fn.blocks.push_back({fn.entry, fn.end});
    return oxbow::emit_function_body_str(fn, img.data(), img.size(), kBase, {}, nullptr, nullptr, ram_block, false,
                                         fixed_base);
}

// Computing members around a store that may write the block: the store
// leaves the run, so the checks and lines after it start again.
const std::vector<std::uint32_t> kStoreInLine = {
    0xE3A00001,  // mov r0, #1
    0xE28F2010,  // add r2, pc, #16
    0xE2800002,  // add r0, r0, #2
    0xE5823000,  // str r3, [r2]
    0xE0800000,  // add r0, r0, r0
    0xE2800004,  // add r0, r0, #4
    0xE2800008,  // add r0, r0, #8
    0xE2800010,  // add r0, r0, #16
    0xE2800001,  // add r0, r0, #1
    0xE12FFF1E,  // bx lr
};

// A work-RAM run checks the words its members fetch once where it starts:
// every check its mark lets a member skip reads a word that the last span
// check before it covered, and a store in the run that may write the block
// leaves the run, so the checks after it are made again.
TEST(FunctionJoins, AWorkRamRunSkipsOnlyChecksItsStartCovered) {
    const std::vector<std::uint32_t>& code = kStoreInLine;
    const std::string text = arm_body(code, true);
    char store[80];
    std::snprintf(store, sizeof store, "runtime_ram_run_keeps_store(_ea_%08X, %zuu)", kBase + 12, 4 * code.size());
    EXPECT_NE(text.find(store), std::string::npos);
    const std::string span = "runtime_ram_span_matches(_ram_base + ";
    const std::string skip = "if (!(_run & 4u) && !runtime_native_ram_instruction_matches(_ram_base + ";
    std::uint32_t lo = 0, n = 0, skipped = 0;
    for (std::size_t at = 0; (at = text.find("_ram_base + ", at)) != std::string::npos; at += 12) {
        if (text.compare(at - span.size() + 12, span.size(), span) == 0) {
            ASSERT_EQ(std::sscanf(text.c_str() + at + 12, "%uu, _ram_image + %*u, %uu)", &lo, &n), 2);
        } else if (text.compare(at - skip.size() + 12, skip.size(), skip) == 0) {
            std::uint32_t o = 0;
            ASSERT_EQ(std::sscanf(text.c_str() + at + 12, "%uu", &o), 1);
            EXPECT_TRUE(n != 0 && o >= lo && o + 4 <= lo + n) << "check of offset " << o;
            ++skipped;
        }
    }
    EXPECT_EQ(skipped, 8u) << "every member past the run's first";
}

// A straight line of computing run members gets one fast copy, taken only
// with the run's mark and a budget past the whole line's cycles; no line
// reaches over a store that may write the block (it leaves the run and so
// drops the mark), nor takes in the run's first or last member.
TEST(FunctionJoins, AWorkRamLineStepsAtOnceOnlyBetweenStores) {
    const std::vector<std::uint32_t>& code = kStoreInLine;
    const std::string text = arm_body(code, true);
    struct Line {
        std::uint32_t first, past;  // the members' offsets
    };
    const Line lines[] = {{4, 12}, {16, 32}};
    std::size_t from = 0;
    for (const Line& l : lines) {
        SCOPED_TRACE(l.first);
        char label[32], cycles[96], first[48];
        std::snprintf(label, sizeof label, "RL_%08X:\n", kBase + l.past);
        const std::uint32_t n = (l.past - l.first) / 4;
        std::snprintf(cycles, sizeof cycles, "(int64_t)(%uu + %uu * (uint32_t)g_runtime_waits.s32[", n, n);
        std::snprintf(first, sizeof first, "/* %08X ", kBase + l.first);
        const std::size_t copy = text.find("    if ((_run & 4u)) {\n", from);
        ASSERT_NE(copy, std::string::npos);
        EXPECT_EQ(text.find(cycles, copy), text.find("const int64_t _line_cycles = ", copy) + 29)
            << "the members' cycles";
        EXPECT_LT(copy, text.find(first, from)) << "the copy comes before its first member";
        const std::size_t end = text.find(label, copy);
        ASSERT_NE(end, std::string::npos);
        const std::size_t store = text.find("runtime_run_store", copy);
        EXPECT_TRUE(store == std::string::npos || store > end) << "no store inside";
        EXPECT_LT(text.find("_racc -= _line_cycles;", copy), end);
        from = end;
    }
    EXPECT_EQ(text.find("    if ((_run & 4u)) {\n", from), std::string::npos) << "two lines only";
}

// Cartridge code's straight lines step at once too: the lines of computing
// members (an access among them) get one budget test each, in both
// instruction sets, with the way back to the access's frame.
TEST(FunctionJoins, ACartridgeLineStepsAtOnce) {
    const std::string arm = arm_body(kStoreInLine, false);
    const std::string thumb = thumb_body({0x2001, 0x3002, 0x1800, 0x6811, 0x3004, 0x3008, 0x1840, 0x4770}, false, true);
    for (const auto& [what, text] : {std::pair{"ARM", arm}, std::pair{"Thumb", thumb}}) {
        SCOPED_TRACE(what);
        const std::size_t copy = text.find("const int64_t _line_cycles = ");
        ASSERT_NE(copy, std::string::npos) << text;
        EXPECT_NE(text.find("_racc -= _line_cycles + _lx;", copy), std::string::npos) << "its accesses' cycles";
        EXPECT_NE(text.find("goto RL_", copy), std::string::npos) << "the line's end";
        EXPECT_NE(text.find("goto RF_", copy), std::string::npos) << "the access's way back to its frame";
    }
}

// ARM code calls code of either set with MOV LR, PC then BX Rm; made a call,
// the callee's return comes back into the function as a host return. Only
// that exact pair, with the return word inside the function, is one.
TEST(FunctionJoins, MovLrPcThenBxIsACallOnlyInItsExactForm) {
    constexpr std::uint32_t kMovLrPc = 0xE1A0E00F, kBxR3 = 0xE12FFF13, kNop = 0xE1A00000;
    struct Case {
        const char* name;
        std::vector<std::uint32_t> code;
        bool call;
    };
    const Case cases[] = {
        {"the pair", {kNop, kMovLrPc, kBxR3, kNop}, true},
        {"MOVS LR, PC", {kNop, 0xE1B0E00F, kBxR3, kNop}, false},
        {"MOV R0, PC", {kNop, 0xE1A0000F, kBxR3, kNop}, false},
        {"MOVNE LR, PC", {kNop, 0x11A0E00F, kBxR3, kNop}, false},
        {"MOV LR, PC, LSL #1", {kNop, 0xE1A0E08F, kBxR3, kNop}, false},
        {"BXNE R3", {kNop, kMovLrPc, 0x112FFF13, kNop}, false},
        {"BX LR", {kNop, kMovLrPc, 0xE12FFF1E, kNop}, false},
        {"a BX in between", {kMovLrPc, kNop, kBxR3, kNop}, false},
        {"no word after it", {kNop, kMovLrPc, kBxR3}, false},
    };
    for (const Case& c : cases)
        for (bool ram : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (ram ? " in work RAM" : " in the cartridge"));
            const std::string text = arm_body(c.code, ram);
            const std::string ret = ram ? "((_ram_base + 0u) + 0x0000000Cu)" : "0x0800000Cu";
            const bool called = text.find("RUNTIME_CALL(" + ret + ", _cyc_08000008, _bxt_08000008);") != std::string::npos;
            EXPECT_EQ(called, c.call);
            if (!c.call) continue;
            EXPECT_NE(text.find("if (g_cpu.R[14] == " + ret + " && runtime_call_room()) {"), std::string::npos)
                << "only with LR at the return and room on the call stack";
            // Work-RAM code's return refill checks the words it fetches.
            EXPECT_EQ(text.find("runtime_native_ram_refill_matches(_ram_base + 12u, 4u, 1u, 0xE1A00000u") != std::string::npos,
                      ram);
            EXPECT_NE(text.find("if (g_cpu.cpsr & CPSR_T_BIT) OXBOW_TAIL_DISPATCH(" + ret + ");"), std::string::npos)
                << "a return in Thumb state runs on from the return word";
            EXPECT_NE(text.find("OXBOW_TAIL_DISPATCH_WITH_EXCHANGE(_bxt_08000008);"), std::string::npos)
                << "another LR jumps as a plain BX";
        }
}

// A link call right between two runs of work-RAM code keeps the first run
// on into its frame and starts the second in its return: every other way
// out of that frame (its byte check, words the callee rewrote, the flat
// jump past the call stack's room) leaves the run first, and the return's
// frame starts its run only where the call did not. Anywhere else the runs
// close and open around the call as before.
TEST(FunctionJoins, ALinkCallBetweenWorkRamRunsKeepsItsRunOn) {
    constexpr std::uint32_t kMovLrPc = 0xE1A0E00F, kBxR3 = 0xE12FFF13, kAdd = 0xE2800001, kBxLr = 0xE12FFF1E;
    struct Case {
        const char* name;
        std::vector<std::uint32_t> code;
        bool ram, kept, overlay = false;
    };
    const Case cases[] = {
        {"between two runs", {kAdd, kMovLrPc, kBxR3, kAdd, kAdd, kBxLr}, true, true},
        {"an overlay's, between two runs", {kAdd, kMovLrPc, kBxR3, kAdd, kAdd, kBxLr}, true, true, true},
        {"one member after it", {kAdd, kMovLrPc, kBxR3, kAdd, kBxLr}, true, false},
        {"an overlay's, one member after it", {kAdd, kMovLrPc, kBxR3, kAdd, kBxLr}, true, false, true},
        {"in the cartridge", {kAdd, kMovLrPc, kBxR3, kAdd, kAdd, kBxLr}, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string text = arm_body(c.code, c.ram, c.overlay);
        EXPECT_EQ(text.find("RUNTIME_CALL_RUN(_run, _racc, ") != std::string::npos, c.kept);
        EXPECT_EQ(text.find("RUNTIME_CALL(") != std::string::npos, !c.kept);
        if (!c.ram) continue;
        const std::size_t mov = text.find("/* 08000004 "), call = text.find("/* 08000008 "), ret = text.find("/* 0800000C ");
        ASSERT_TRUE(mov < call && call < ret && ret != std::string::npos);
        const std::string top_leave = "    }\n    RUNTIME_RUN_LEAVE(_run, _racc);\n";
        EXPECT_EQ(text.substr(mov, call - mov).find(top_leave) == std::string::npos, c.kept) << "the run before the call";
        EXPECT_EQ(text.find("if (!_run) RUNTIME_RUN_OPEN(_run, _racc);", ret) != std::string::npos, c.kept);
        if (!c.kept) continue;
        // The run's reading context is made before the BX writes R15 and the
        // state bit, as the leave before the call made it.
        const std::size_t note = text.find("    RUNTIME_RUN_NOTE_READ(_run, _racc);\n", call);
        EXPECT_LT(note, text.find("    g_cpu.R[15] = _bxt_08000008 & ~1u;", call)) << "the context before the branch";
        const std::vector<std::string> ls = lines_of(text.substr(call, ret - call));
        int exits = 0;
        for (std::size_t i = 0; i < ls.size(); ++i) {
            const std::string& l = ls[i];
            const bool exit = l.find("OXBOW_TAIL_DISPATCH") != std::string::npos ||
                              (l.size() >= 7 && l.compare(l.size() - 7, 7, "return;") == 0);
            if (!exit || l.rfind("if (!_run && tova_gen_open(", 0) == 0) continue;
            ++exits;
            if (l.rfind("if (g_cpu.cpsr & CPSR_T_BIT) ", 0) == 0) {
                // A return in Thumb state starts no run.
                EXPECT_EQ(ls[i - 1].rfind("RUNTIME_CALL_RUN(", 0), 0u);
                continue;
            }
            bool left = false;
            for (std::size_t j = i; j-- > 0 && ls[j].back() != '{';) left |= ls[j] == "RUNTIME_RUN_LEAVE(_run, _racc);";
            EXPECT_TRUE(left) << "leaves its run before: " << l;
        }
        EXPECT_EQ(exits, 7) << "the check's two, the rewritten words' two, the Thumb return, the flat jump's two";
    }
}

// A resume switch as the function emitter writes it: points entered at
// their own opening, then points sharing one opening and a second switch.
std::string resume_switch(const std::vector<std::uint32_t>& own, const std::vector<std::uint32_t>& shared,
                          const std::string& open) {
    std::string s = "    if (g_runtime_resume_pc) {\n        uint32_t _resume = g_runtime_resume_pc; g_runtime_resume_pc = 0u;\n"
                    "        switch (_resume) {\n";
    for (std::uint32_t a : own) s += "        case 0x" + hex(a) + "u: goto L_" + hex(a) + ";\n";
    if (!shared.empty()) {
        for (std::uint32_t a : shared) s += "        case 0x" + hex(a) + "u:\n";
        s += open + "            switch (_resume) {\n";
        for (std::uint32_t a : shared) s += "            case 0x" + hex(a) + "u: goto E_" + hex(a) + ";\n";
        s += "            default: break;\n            }\n            break;\n";
    }
    return s + "        default: break;\n        }\n    }\n";
}

// The shared points become one table jump on their index only where every
// address of their span is a point: an index in the span then answers what
// the outer switch did, and an address outside it (or between two
// instructions) still falls through to the function's top.
TEST(FunctionJoins, ResumePointsFillingOneSpanJumpOnTheirIndex) {
    const std::string call = "            if (OXBOW_RESUME_OPEN(_resume)) return;\n";
    const std::string three = "            g_cpu.R[15] = _resume;\n            if (runtime_should_yield()) return;\n"
                              "            if (g_runtime_insn_trace) runtime_insn_fp();\n";
    const std::string top = "    if (g_runtime_resume_pc) {\n        uint32_t _resume = g_runtime_resume_pc; g_runtime_resume_pc = 0u;\n";
    const std::string rest = "H_08000000:\n    if (g_runtime_fn_entry_hook) g_runtime_fn_entry_hook(0x08000000u);\n";
    // The index and the opening are one call, which answers the span's size
    // to yield and one more for none of the points.
    const auto one_call_end = [](unsigned n, const std::string& own = {}) {
        return "        case " + std::to_string(n) + "u: return;\n" + own + "        case " + std::to_string(n + 1) +
               "u: break;\n        default: __builtin_unreachable();\n        }\n    }\n";
    };
    const struct {
        const char* name;
        bool thumb;
        std::string in, out;
    } kCases[] = {
        {"an own point inside the span", false, resume_switch({0x0800000C}, {0x08000008, 0x08000010, 0x08000014}, call),
         top + "        switch (_resume) {\n        case 0x0800000Cu: goto L_0800000C;\n        default: break;\n        }\n"
               "        switch (OXBOW_RESUME_INDEX(_resume, 0x08000008u, 0u, 4u)) {\n        case 0u: goto E_08000008;\n"
               "        case 2u: goto E_08000010;\n        case 3u: goto E_08000014;\n" +
             one_call_end(4, "        case 1u:\n")},
        {"thumb, its opening inline", true, resume_switch({}, {0x08000102, 0x08000104}, three),
         "    if (g_runtime_resume_pc) {\n        switch (OXBOW_RESUME_AT(0x08000102u, 1u, 2u)) {\n"
         "        case 0u: goto E_08000102;\n        case 1u: goto E_08000104;\n" + one_call_end(2)},
        {"arm, its opening one call", false, resume_switch({}, {0x08000010, 0x08000008, 0x0800000C}, call),
         "    if (g_runtime_resume_pc) {\n        switch (OXBOW_RESUME_AT(0x08000008u, 0u, 3u)) {\n"
         "        case 0u: goto E_08000008;\n        case 1u: goto E_0800000C;\n        case 2u: goto E_08000010;\n" +
             one_call_end(3)},
        {"a gap in the span", false, resume_switch({}, {0x08000008, 0x08000010}, call),
         resume_switch({}, {0x08000008, 0x08000010}, call)},
        {"own points only", false, resume_switch({0x08000004}, {}, call), resume_switch({0x08000004}, {}, call)},
    };
    for (const auto& c : kCases) {
        std::string text = "    uint32_t _run = 0u;\n" + c.in + rest;
        oxbow::flatten_resume(text, c.thumb);
        EXPECT_EQ(text, "    uint32_t _run = 0u;\n" + c.out + rest) << c.name;
    }
}

// A region's members' resume checks become one table at its top: each
// member's points, and only its own, lead to its labels, a point of its own
// opening is marked, a member whose check the table cannot say keeps it and
// is entered at it, and a jump to a resume row goes through the top's check.
// The entry hook's call that follows a check taken out (or none) is made at
// the top with the member's entry, after the check, and the member is
// entered right past its own call, which a jump's entry still makes.
TEST(FunctionJoins, ARegionsResumeChecksAndEntryHooksAreAtItsTop) {
    const std::string three = "            g_cpu.R[15] = _resume;\n            if (runtime_should_yield()) return;\n"
                              "            if (g_runtime_insn_trace) runtime_insn_fp();\n";
    const auto member = [](std::uint32_t entry, const std::string& check, const std::vector<std::uint32_t>& labels,
                           std::uint32_t jump) {
        std::string b = check + "    if (g_runtime_fn_entry_hook) g_runtime_fn_entry_hook(0x" + hex(entry) + "u);\n";
        for (std::uint32_t a : labels) b += (a == entry + 4 ? "L_" : "E_") + hex(a) + ": ;\n    g_cpu.R[0] = 1u;\n";
        return b + "    OXBOW_TAIL_DISPATCH(0x" + hex(jump) + "u);\n";
    };
    // The last member's shared point has no label of its own.
    const std::string odd = "    if (g_runtime_resume_pc) {\n        uint32_t _resume = g_runtime_resume_pc; g_runtime_resume_pc = 0u;\n"
                            "        switch (_resume) {\n        case 0x08000302u:\n        case 0x08000304u:\n" +
                            three + "            switch (_resume) {\n            case 0x08000302u: goto E_08000302;\n"
                            "            default: break;\n            }\n            break;\n        default: break;\n"
                            "        }\n    }\n";
    const std::vector<oxbow::RegionMember> members = {
        {"gf_a", 0x08000000, true,
         member(0x08000000, resume_switch({0x08000004}, {0x08000002, 0x08000006}, three),
                {0x08000002, 0x08000004, 0x08000006}, 0x08000100)},
        {"gf_b", 0x08000100, true, member(0x08000100, "", {}, 0x08000202)},
        {"gf_c", 0x08000200, true, member(0x08000200, resume_switch({}, {0x08000202}, three), {0x08000202}, 0x08000300)},
        {"gf_d", 0x08000300, true, member(0x08000300, odd, {0x08000302}, 0x08000000)},
    };
    const std::map<std::uint64_t, oxbow::RegionRow> rows = {
        {oxbow::region_row_key(0x08000000, true), {0, false}}, {oxbow::region_row_key(0x08000100, true), {1, false}},
        {oxbow::region_row_key(0x08000200, true), {2, false}}, {oxbow::region_row_key(0x08000202, true), {2, true}},
        {oxbow::region_row_key(0x08000300, true), {3, false}}};
    const std::string text = oxbow::emit_region_str("region_08000000", members, rows, "kTable");
    // Each member's points: the address, and whether it opens itself.
    const std::vector<std::vector<std::pair<std::uint32_t, bool>>> points = {
        {{0x08000004, true}, {0x08000002, false}, {0x08000006, false}}, {}, {{0x08000202, false}}, {}};

    const std::size_t table = text.find("static const uint32_t _points[] = {");
    ASSERT_NE(table, std::string::npos) << text;
    std::vector<std::uint32_t> t;
    std::istringstream in(text.substr(table + 35, text.find("};", table) - table - 35));
    for (std::string v; std::getline(in, v, ',');) t.push_back(static_cast<std::uint32_t>(std::stoul(v, nullptr, 0)));
    ASSERT_EQ(t.size(), members.size() + 1 + 4);
    const std::string n = std::to_string(t.size() - t[0]);
    EXPECT_NE(text.find("switch (OXBOW_RESUME_IN(_points, _fn, " + n + "u)) {"), std::string::npos);
    EXPECT_NE(text.find("        case " + n + "u: return;\n"), std::string::npos);
    for (std::size_t m = 0; m < members.size(); ++m) {
        SCOPED_TRACE(members[m].name);
        ASSERT_EQ(t[m + 1] - t[m], points[m].size());
        for (std::size_t j = t[m]; j < t[m + 1]; ++j) {
            const auto [a, own] = points[m][j - t[m]];
            EXPECT_EQ(t[j], a | (own ? 1u : 0u));
            const std::string go = std::string(own ? "L_" : "E_") + hex(members[m].entry) + "_" + hex(a);
            EXPECT_NE(text.find("        case " + std::to_string(j - t[0]) + "u: goto " + go + ";\n"), std::string::npos)
                << go;
        }
        // Entered past the hook, else at the member's top.
        const std::string e = hex(members[m].entry);
        const std::string top = (m == 3 ? "F_" : "J_") + e;
        EXPECT_NE(text.find(m ? "    case " + std::to_string(m) + "u: goto " + top + ";\n" : "    goto " + top + ";\n"),
                  std::string::npos);
        if (m != 3) {
            EXPECT_NE(text.find("H_" + e + ":\n    if (g_runtime_fn_entry_hook) g_runtime_fn_entry_hook(0x" + e + "u);\nJ_" + e +
                                ":\n"),
                      std::string::npos);
        }
    }
    const std::size_t hook = text.find("    if (g_runtime_fn_entry_hook) {\n        static const uint32_t _entries[] = {\n"
                                       "            0x08000000u, 0x08000100u, 0x08000200u, 0u};\n"
                                       "        if (_entries[_fn]) g_runtime_fn_entry_hook(_entries[_fn]);\n    }\n");
    EXPECT_GT(hook, table);
    EXPECT_LT(hook, text.find("    switch (_fn) {\n"));
    const std::size_t kept = text.find("F_08000300:\n    if (g_runtime_resume_pc) {\n");
    EXPECT_NE(kept, std::string::npos) << "the check the table cannot say is kept";
    EXPECT_LT(text.find("goto E_08000300_08000302;", kept), text.find("H_08000300:", kept));
    // No other member checks on its own.
    std::size_t checks = 0;
    for (std::size_t at = 0; (at = text.find("if (g_runtime_resume_pc) {", at)) != std::string::npos; ++at) ++checks;
    EXPECT_EQ(checks, 2u);
    // Both rare, the two checks sit past one test of the two words.
    const std::size_t both = text.find(
        "_resume_check:\n    if (((uintptr_t)g_runtime_fn_entry_hook | (uintptr_t)g_runtime_resume_pc) != 0u) {\n"
        "    if (g_runtime_resume_pc) {\n");
    ASSERT_NE(both, std::string::npos);
    EXPECT_LT(both, hook);
    EXPECT_EQ(text.compare(text.find("    }\n", hook + 1) + 6, 6, "    }\n"), 0) << "the hook's check closes the test";
    // The jump into the third member's resume row.
    EXPECT_NE(text.find("_chain_resume, F_08000200);"), std::string::npos);
    EXPECT_NE(text.find("F_08000200:\n    _fn = 2u;\n    goto _resume_check;\n"), std::string::npos);
}

// The entry hook's call joins the first frame's opening only where nothing
// else enters between them: a label there (a jump past the hook) or a run's
// opening keeps both apart.
TEST(FunctionJoins, TheEntryHookJoinsTheOpeningOnlyWhereNothingEntersBetween) {
    const std::string hook = "    if (g_runtime_fn_entry_hook) g_runtime_fn_entry_hook(0x08000010u);\n";
    const std::string comment = "    /* 08000010  08000010 A mov r0,#0x1 */\n    {\n";
    const std::string open = "    if (tova_gen_open(0x08000010u)) return;\n";
    const std::string run = "    g_cpu.R[15] = 0x08000010u;\n    RUNTIME_RUN_OPEN(_run, _racc);\n";
    const std::string after = "E_08000010: ;\n";
    expect_rewrites(
        {
        {"plain opening", "H_08000010:\n" + hook + comment + open + after,
         "H_08000010:\n" + comment + "    if (tova_gen_enter(0x08000010u)) return;\n" + after},
        {"a label between", hook + "J_08000010:\n" + comment + open, hook + "J_08000010:\n" + comment + open},
        {"a run's opening", hook + comment + run, hook + comment + run},
        {"another frame", hook + "    /* 08000014  08000014 A mov r0,#0x1 */\n    {\n" + open,
         hook + "    /* 08000014  08000014 A mov r0,#0x1 */\n    {\n" + open},
        },
        oxbow::join_entry_hooks);
}

// Which loop back edges keep the idle-loop check: only a loop that can come
// round to the state it left may be skipped ahead, so one that stores or
// steps a register on every pass goes without it, and every other keeps it.
TEST(LoopProgress, OnlyALoopThatCanRepeatItsStateKeepsTheIdleCheck) {
    struct Case {
        const char* name;
        std::vector<std::uint16_t> code;
        bool checked;
    };
    const Case cases[] = {
        {"a poll of memory", {0x6801, 0x2900, 0xD0FC, 0x4770}, true},  // ldr r1,[r0]; cmp r1,#0; beq 0
        {"a store every pass", {0x6001, 0x6801, 0x2900, 0xD0FB, 0x4770}, false},  // str r1,[r0]; poll
        {"a counter", {0x3001, 0x2809, 0xD1FC, 0x4770}, false},  // adds r0,#1; cmp r0,#9; bne 0
        // Stepped forth and back: the register comes round.
        {"a step undone", {0x3001, 0x3801, 0x2809, 0xD1FB, 0x4770}, true},
        // Stepped, then set: every pass ends with the same value.
        {"a step overwritten", {0x3001, 0x2005, 0x2809, 0xD1FB, 0x4770}, true},
        // ldr; cmp; beq past the store; str r1,[r0,#4]; cmp r1,#1; bne 0
        {"a store on one side", {0x6801, 0x2900, 0xD000, 0x6041, 0x2901, 0xD1F9, 0x4770}, true},
        // ldr; cmp; beq to the second store; str; b past it; str; cmp; bne 0
        {"a store on both sides", {0x6801, 0x2900, 0xD001, 0x6041, 0xE000, 0x6081, 0x2901, 0xD1F7, 0x4770}, false},
        // The counter's step skipped on one side.
        {"a step on one side", {0x2900, 0xD000, 0x3001, 0x2809, 0xD1FA, 0x4770}, true},
    };
    for (const Case& c : cases) {
        const std::string text = thumb_body(c.code, false, true);
        ASSERT_NE(text.find("goto L_08000000;"), std::string::npos) << c.name << ": no loop\n" << text;
        EXPECT_EQ(text.find("runtime_idle_backedge(0x08000000u);") != std::string::npos, c.checked) << c.name;
    }
}

// A loop that goes without the check keeps its run across its back edge,
// into a first member that joins a run that is on.
TEST(LoopProgress, AStoringLoopKeepsItsRunAcrossTheBackEdge) {
    const std::string text = thumb_body({0x6001, 0x3004, 0x4288, 0xD1FB, 0x4770}, false, true);  // str; adds r0,#4; cmp r0,r1; bne
    const std::size_t jump = text.find("goto L_08000000;");
    ASSERT_NE(jump, std::string::npos) << text;
    const std::size_t line = text.rfind('\n', text.rfind('\n', jump) - 1) + 1;
    EXPECT_EQ(text.compare(line, 35, "        RUNTIME_RUN_TICK(_run, _rac"), 0) << text.substr(line, jump - line);
    const std::size_t top = text.find("L_08000000:\n");
    ASSERT_NE(top, std::string::npos);
    EXPECT_NE(text.find("if (!_run) _run = runtime_run_fits();", top), std::string::npos) << text.substr(top, 300);
    EXPECT_EQ(text.find("RUNTIME_RUN_OPEN(_run, _racc);", top), std::string::npos) << text.substr(top, 300);
}

}  // namespace

// A jump whose run goes on into a member's row is a branch in place (the
// loop's check only where a switch or the hook is on) only forward into the
// member right past its own, the join inside its function; any other keeps
// the check. Every row stays for ways in from outside.
TEST(FunctionJoins, OnlyAJumpIntoTheNextMemberJoinsItInPlace) {
    const auto member = [](std::uint32_t entry, std::uint32_t jump) {
        const std::string e = hex(entry);
        return "    if (g_runtime_fn_entry_hook) g_runtime_fn_entry_hook(0x" + e + "u);\n    /* " + e +
               "  movs r0,#1 */\n    {\n    g_cpu.R[15] = 0x" + e + "u;\n    RUNTIME_RUN_OPEN(_run, _racc);\n"
               "    g_cpu.R[0] = 1u;\n    RUNTIME_RUN_LEAVE(_run, _racc);\n    OXBOW_TAIL_DISPATCH(0x" + hex(jump) +
               "u);\n    }\n";
    };
    struct Case {
        std::uint32_t entry, jump;
        const char* form;  // what the jump becomes
    };
    const Case cases[] = {
        {0x08000100, 0x08000120, "OXBOW_JOIN_RUN(0x08000120u, 1u, kTable, _chain_carry, J_08000120);"},
        {0x08000120, 0x08000160, "OXBOW_TAIL_CHAIN_RUN(0x08000160u, 1u, _chain_carry, J_08000160);"},
        {0x08000140, 0x08000100, "OXBOW_TAIL_CHAIN_RUN(0x08000100u, 1u, _chain_carry, J_08000100);"},
        {0x08000160, 0x08000200, "OXBOW_TAIL_DISPATCH(0x08000200u);"},
    };
    std::vector<oxbow::RegionMember> members;
    std::map<std::uint64_t, oxbow::RegionRow> rows;
    for (const Case& c : cases) {
        rows[oxbow::region_row_key(c.entry, true)] = {members.size(), false};
        members.push_back({"gf_" + hex(c.entry), c.entry, true, member(c.entry, c.jump)});
    }
    const std::string text = oxbow::emit_region_str("region_08000100", members, rows, "kTable");
    for (std::size_t m = 0; m < members.size(); ++m) {
        const std::string e = hex(cases[m].entry);
        SCOPED_TRACE(e);
        const std::size_t at = text.find("F_" + e + ":\n");
        ASSERT_NE(at, std::string::npos) << text;
        const std::size_t end = m + 1 < members.size() ? text.find("F_" + hex(cases[m + 1].entry) + ":\n") : text.size();
        EXPECT_NE(text.substr(at, end - at).find(cases[m].form), std::string::npos) << text.substr(at, end - at);
        // The row's ways in from outside, past the hook and with it.
        if (m) {
            EXPECT_NE(text.find("    case " + std::to_string(m) + "u: goto J_" + e + ";\n"), std::string::npos);
        }
        EXPECT_NE(text.find("H_" + e + ":\n    if (g_runtime_fn_entry_hook) g_runtime_fn_entry_hook(0x" + e + "u);\nJ_" + e),
                  std::string::npos);
    }
    std::size_t joins = 0;
    for (std::size_t at = 0; (at = text.find("OXBOW_JOIN_RUN(", at)) != std::string::npos; ++at) ++joins;
    EXPECT_EQ(joins, 1u);
    EXPECT_NE(text.find("_chain_carry:\n    OXBOW_CHAIN_ENTER_RUN(1u, kTable);\n"), std::string::npos);
}
