// A skipping run of translated code notes where its last load read and sets
// the bus's reading context only where it leaves. Every kind of leave must
// leave the context a load made at that place would have left, and a run
// that read nothing must leave it as it was.
#include <gtest/gtest.h>

#include <bit>
#include <string>

#include "console_fixture.h"
// Last: the generated code's names and macros, as a generated unit sees them.
#include "selfheal/codegen/overlay_runtime_arm.h"

namespace {

enum class Leave { End, Tick, Step, StepWithFlags, ForAnAccess, ForAnAccessWithFlags, Close, ClosePast };

constexpr std::uint32_t kPc = 0x08000100u;
// More cycles than the run's budget has left: the tick and the steps stop skipping.
constexpr std::uint32_t kPastBudget = 2000u;

// A run started at kPc whose member there loads from address (when load is
// set), left the given way by the member after it, as generated code does.
// skipping: whether the run was on when it left.
void run_and_leave(Leave how, bool load, std::uint32_t address, std::uint32_t* value, bool* skipping) {
    uint32_t _run = 0u;
    int64_t _racc = 0;
    g_cpu.R[15] = kPc;
    _run = runtime_run_fits();
    if (load) *value = runtime_run_load(RUNTIME_LDR, address, _run);
    *skipping = _run != 0u;
    g_cpu.R[15] = kPc + 4;
    switch (how) {
    case Leave::End: RUNTIME_RUN_LEAVE(_run, _racc); break;
    case Leave::Tick: RUNTIME_RUN_TICK(_run, _racc, kPastBudget); break;
    case Leave::Step: RUNTIME_RUN_STEP(_run, _racc, kPastBudget, kPc + 4); break;
    case Leave::StepWithFlags: RUNTIME_RUN_STEP_FLAGS(_run, _racc, kPastBudget, g_cpu.cpsr |= 0x40000000u, kPc + 4); break;
    case Leave::Close: RUNTIME_RUN_CLOSE(_run, _racc, 1u); break;
    case Leave::ClosePast: RUNTIME_RUN_CLOSE(_run, _racc, kPastBudget); break;
    case Leave::ForAnAccess:
        if (_run && !runtime_run_keeps(0x04000000u)) RUNTIME_RUN_LEAVE(_run, _racc);
        break;
    case Leave::ForAnAccessWithFlags:
        // An earlier member's held flags: a zero result sets Z.
        if (_run && !runtime_run_keeps(0x04000000u)) RUNTIME_RUN_LEAVE_FLAGS(_run, _racc, arm_set_nz(0u));
        break;
    }
}

// A straight line of members as generated code steps through them, each
// costing cycles; a store member first leaves for an I/O register. Ends where
// it yields. how: 0 every member ticks and asks on its own, 1 a run whose
// stops are final, 2 a run that starts again at every step where it is off,
// 4 work-RAM members, whose ticks start the run again where it is off and
// whose openings ask only with it off.
// *ran: members run; *on: whether a run was on past the last one.
// With K, a member costs K plus the cartridge's sequential halfword wait,
// read at its start as a cycle line reads it, and a 'w' member first stores
// WAITCNT (alternating two values), so the members after it cost what the
// new wait says; the runs end with RUNTIME_RUN_END, and how 3 is a run whose
// computing members step with the cycles' parts (the _K forms). A 'c' member
// is a taken branch closing the run, a 't' one a taken branch's tick (its
// run goes on), each costing 3 plus S + N + S.
constexpr std::uint32_t kIoRegister = 0x04000008u;  // a background's control, with the background off
constexpr std::uint32_t kWaitControl = 0x04000204u;
constexpr std::uint16_t kWaitControls[2] = {0x0000u, 0x0014u};

template <std::uint32_t K = 0u>
void run_line(const char* line, std::uint32_t cycles, int how, int* ran, bool* on) {
    uint32_t _run = 0u;
    int64_t _racc = 0;
    *ran = 0;
    *on = false;
    std::uint32_t pc = kPc;
    if (how == 0) {
        if (tova_gen_open(pc)) return;
    } else {
        g_cpu.R[15] = pc;
        RUNTIME_RUN_OPEN(_run, _racc);
    }
    int wait_stores = 0;
    for (const char* m = line; *m; ++m) {
        const uint32_t s16 = g_runtime_waits.s16[8];
        const bool branch = *m == 'c' || *m == 't';
        const uint32_t _cyc = branch ? 3u + s16 + g_runtime_waits.n16[8] + s16 : K ? K + s16 : cycles;
        if (*m == 's' || *m == 'w') {
            const std::uint32_t address = *m == 's' ? kIoRegister : kWaitControl;
            if (_run && !runtime_run_keeps(address)) RUNTIME_RUN_LEAVE(_run, _racc);
            g_cpu.R[15] = pc;
            runtime_run_store(2u, address, *m == 's' ? pc : kWaitControls[++wait_stores & 1], pc, _run);
        }
        ++*ran;
        pc += 2;
        // run_line<0> never steps by parts; its K names a step the runtime has.
        constexpr std::uint32_t kPartsK = K ? K : 1u;
        const bool end = K && m[1] == '\0', parts = K && how == 3 && *m == 'a';
        if (how == 0) {
            if (tova_gen_step(_cyc, pc)) return;
        } else if (how == 4) {
            RUNTIME_RAM_TICK(_run, _racc, _cyc, pc);
            if (!_run) {
                g_cpu.R[15] = pc;
                if (runtime_run_should_yield()) return;
            }
        } else if (*m == 'c' && how == 3) {
            RUNTIME_RUN_CLOSE_K(_run, _racc, _cyc, 3u, s16[8], n16[8]);
        } else if (*m == 'c') {
            RUNTIME_RUN_CLOSE(_run, _racc, _cyc);
        } else if (*m == 't' && how == 3) {
            RUNTIME_RUN_TICK_K(_run, _racc, _cyc, 3u, s16[8], n16[8]);
        } else if (*m == 't') {
            RUNTIME_RUN_TICK(_run, _racc, _cyc);
        } else if (end && parts) {
            RUNTIME_RUN_END_K(_run, _racc, _cyc, kPartsK, s16[8], pc);
        } else if (end) {
            RUNTIME_RUN_END(_run, _racc, _cyc, pc);
        } else if (parts) {
            RUNTIME_RUN_STEP_K(_run, _racc, _cyc, kPartsK, s16[8], pc);
        } else if (how == 2) {
            RUNTIME_RUN_RESTEP(_run, _racc, _cyc, pc);
        } else {
            RUNTIME_RUN_STEP(_run, _racc, _cyc, pc);
        }
    }
    *on = _run != 0u;
    g_cpu.R[15] = pc;  // as the line's end stores it
    RUNTIME_RUN_LEAVE(_run, _racc);
}

// Where a line left the machine.
struct LineEnd {
    int ran = 0;
    bool on = false;
    std::uint64_t cycles = 0;
    std::uint64_t vblanks = 0;
    std::uint32_t r15 = 0, vcount = 0, dispstat = 0, io_register = 0;
};

void expect_same_end(const LineEnd& e, const LineEnd& reference) {
    EXPECT_EQ(e.ran, reference.ran);
    EXPECT_EQ(e.cycles, reference.cycles);
    EXPECT_EQ(e.vblanks, reference.vblanks);
    EXPECT_EQ(e.r15, reference.r15);
    EXPECT_EQ(e.vcount, reference.vcount);
    EXPECT_EQ(e.dispstat, reference.dispstat);
    EXPECT_EQ(e.io_register, reference.io_register);
}

class RunLeave : public ConsoleTest {
protected:
    void SetUp() override {
        ConsoleTest::SetUp();
        g_cpu.cpsr = 0x1F;
        g_cpu.R[15] = kPc;
        runtime_should_yield();  // settles the watchdog switch
    }

    // run(&ran, &on) on a fresh machine, before_vblank cycles before the
    // frame's end (0: a line that does not reach it starts early in one).
    template <class Run>
    LineEnd measured(std::uint32_t before_vblank, Run run) {
        TearDown();
        SetUp();
        const std::uint32_t start =
            before_vblank ? gba::kCyclesPerLine * 160u - before_vblank : gba::kCyclesPerLine * 20u + 17u;
        for (std::uint32_t t = 0; t < start; t += 4) runtime_tick(start - t < 4 ? start - t : 4);
        g_runtime_yielded_vblank_start = g_runtime_vblank_starts;
        LineEnd e;
        const std::uint64_t cycles = g_runtime_cycles, vblanks = g_runtime_vblank_starts;
        run(&e.ran, &e.on);
        e.cycles = g_runtime_cycles - cycles;
        e.vblanks = g_runtime_vblank_starts - vblanks;
        e.r15 = g_cpu.R[15];
        e.vcount = bus().read16(0x04000006u);
        e.dispstat = bus().read16(0x04000004u);
        e.io_register = bus().read16(kIoRegister);
        return e;
    }
};

TEST_F(RunLeave, EveryLeaveSetsTheReadingContextOfTheRunsLastLoad) {
    const struct {
        const char* name;
        Leave how;
    } kLeaves[] = {{"end", Leave::End},
                   {"tick past the budget", Leave::Tick},
                   {"step past the budget", Leave::Step},
                   {"step with flags past the budget", Leave::StepWithFlags},
                   {"access outside work RAM", Leave::ForAnAccess},
                   {"access outside work RAM with held flags", Leave::ForAnAccessWithFlags},
                   {"tick and leave", Leave::Close},
                   {"tick past the budget and leave", Leave::ClosePast}};
    bus().write32(0x03000040, 0x12345678u);
    for (const auto& leave : kLeaves)
        for (const bool thumb : {false, true})
            for (const bool load : {false, true}) {
                SCOPED_TRACE(testing::Message() << leave.name << (thumb ? ", thumb" : ", arm")
                                                << (load ? ", a load" : ", no load"));
                g_cpu.cpsr = thumb ? 0x3Fu : 0x1Fu;
                g_event_budget = 1000;
                bus().access_pc = 0x00000010u;
                bus().access_thumb = !thumb;
                bus().bios_readable = true;
                std::uint32_t value = 0;
                bool skipping = false;
                run_and_leave(leave.how, load, 0x03000040u, &value, &skipping);
                ASSERT_TRUE(skipping) << "the run did not skip";
                if (leave.how == Leave::ForAnAccessWithFlags) {
                    EXPECT_EQ(g_cpu.cpsr, (thumb ? 0x3Fu : 0x1Fu) | 0x40000000u);
                }
                if (load) {
                    EXPECT_EQ(value, 0x12345678u);
                    EXPECT_EQ(bus().access_pc, kPc);
                    EXPECT_EQ(bus().access_thumb, thumb);
                    EXPECT_FALSE(bus().bios_readable);
                } else {
                    EXPECT_EQ(bus().access_pc, 0x00000010u);
                    EXPECT_EQ(bus().access_thumb, !thumb);
                    EXPECT_TRUE(bus().bios_readable);
                }
            }
}

// Across device events and the frame's end, a run that starts again where
// its budget runs out stops and yields at the member where a line that ticks
// and asks at every member does, having charged the same cycles, and leaves
// the machine in the same place, also where it left for an I/O store; so do
// work-RAM members, whose run starts again at the tick after a stop.
TEST_F(RunLeave, ARunStartedAgainStopsAndYieldsWhereAskingAtEveryMemberDoes) {
    const std::string computing(2400, 'a');
    std::string mixed;
    for (int i = 0; i < 400; ++i) mixed += i % 7 == 3 ? "s" : "aaa";
    const struct {
        const char* name;
        std::string line;
        std::uint32_t cycles;
        std::uint32_t before_vblank;  // cycles from the line's start to the frame's end, 0: not in reach
    } kLines[] = {
        {"computing across line ends", computing, 3u, 0u},
        {"computing across line ends, odd cycles", computing, 7u, 0u},
        {"computing into the frame's end", computing, 3u, 2000u},
        {"computing into the frame's end, one cycle", computing, 1u, 1u},
        {"a store first, then computing", "s" + computing, 5u, 0u},
        {"a store now and then", mixed, 2u, 0u},
        {"a store now and then into the frame's end", mixed, 3u, 1500u},
        {"a store last", computing.substr(0, 900) + "s", 4u, 0u},
    };
    for (const auto& c : kLines) {
        SCOPED_TRACE(c.name);
        LineEnd ends[5];
        for (const int how : {0, 1, 2, 4})
            ends[how] = measured(c.before_vblank, [&](int* ran, bool* on) { run_line(c.line.c_str(), c.cycles, how, ran, on); });
        const int members = static_cast<int>(c.line.size());
        EXPECT_EQ(ends[0].ran < members, c.before_vblank != 0) << "ran " << ends[0].ran << " of " << members;
        EXPECT_EQ(ends[0].vblanks, c.before_vblank ? 1u : 0u);
        for (const int how : {1, 2, 4}) {
            SCOPED_TRACE(how == 1 ? "run stopping for good" : how == 2 ? "run starting again" : "work-RAM members");
            expect_same_end(ends[how], ends[0]);
        }
        // Every line stops its run (an event or a store): only the ones that
        // start again are on at their end, unless they yielded.
        EXPECT_FALSE(ends[1].on);
        EXPECT_EQ(ends[2].on, c.before_vblank == 0);
        EXPECT_EQ(ends[4].on, c.before_vblank == 0);
    }
}

// The resume into a span of points that share one opening, as generated
// code wrote it inline: the point read and cleared, its index, and the
// opening only for an index in the span. n: yield; n + 1: none of them.
std::uint32_t resume_inline(std::uint32_t first, bool thumb, std::uint32_t n) {
    const uint32_t _resume = g_runtime_resume_pc;
    g_runtime_resume_pc = 0u;
    const uint32_t _rd = _resume - first, _ri = thumb ? (_rd >> 1 | _rd << 31) : (_rd >> 2 | _rd << 30);
    if (_ri < n) {
        if (OXBOW_RESUME_OPEN(_resume)) return n;
        return _ri;
    }
    return n + 1u;
}

class ResumeAt : public RunLeave {};

// The one call answers every point, and every address that is none, as the
// inline form did: the same index, the same yield, R15 stored only for a
// point of the span, and the point cleared either way.
TEST_F(ResumeAt, AnswersWhatTheInlineIndexAndOpeningDid) {
    const struct {
        const char* name;
        bool thumb;
        std::uint32_t first, n, resume;
        bool frame_ended;  // a frame's end is pending, so the opening yields
    } kCases[] = {
        {"thumb, first point", true, 0x08000102u, 5u, 0x08000102u, false},
        {"thumb, last point", true, 0x08000102u, 5u, 0x0800010Au, false},
        {"thumb, one past the last", true, 0x08000102u, 5u, 0x0800010Cu, false},
        {"thumb, one before the first", true, 0x08000102u, 5u, 0x08000100u, false},
        {"thumb, between two points", true, 0x08000102u, 5u, 0x08000105u, false},
        {"arm, a middle point", false, 0x08000200u, 3u, 0x08000204u, false},
        {"arm, between two points", false, 0x08000200u, 3u, 0x08000202u, false},
        {"arm, far below", false, 0x08000200u, 3u, 0x03000000u, false},
        {"arm, a single point", false, 0x08000200u, 1u, 0x08000200u, false},
        {"thumb, a point at a frame's end", true, 0x08000102u, 5u, 0x08000106u, true},
        {"arm, none of them at a frame's end", false, 0x08000200u, 3u, 0x0800020Cu, true},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        struct End {
            std::uint32_t answer = 0, r15 = 0, resume = 0;
            std::uint64_t yielded_vblank = 0;
        } ends[3];
        // 0: the inline form; 1: the call that reads the point; 2: the call
        // given the point, read and cleared as a function with points of its
        // own opening does first.
        for (int form = 0; form < 3; ++form) {
            TearDown();
            SetUp();
            g_runtime_yielded_vblank_start = g_runtime_vblank_starts + (c.frame_ended ? 1u : 0u);
            g_runtime_resume_pc = c.resume;
            End& e = ends[form];
            if (form == 0) {
                e.answer = resume_inline(c.first, c.thumb, c.n);
            } else if (form == 1) {
                e.answer = c.thumb ? OXBOW_RESUME_AT(c.first, 1u, c.n) : OXBOW_RESUME_AT(c.first, 0u, c.n);
            } else {
                const uint32_t _resume = g_runtime_resume_pc;
                g_runtime_resume_pc = 0u;
                e.answer = c.thumb ? OXBOW_RESUME_INDEX(_resume, c.first, 1u, c.n)
                                   : OXBOW_RESUME_INDEX(_resume, c.first, 0u, c.n);
            }
            e.r15 = g_cpu.R[15];
            e.resume = g_runtime_resume_pc;
            e.yielded_vblank = g_runtime_yielded_vblank_start;
        }
        for (int form = 1; form < 3; ++form) {
            EXPECT_EQ(ends[form].answer, ends[0].answer) << "form " << form;
            EXPECT_EQ(ends[form].r15, ends[0].r15) << "form " << form;
            EXPECT_EQ(ends[form].resume, 0u) << "form " << form;
            EXPECT_EQ(ends[form].yielded_vblank, ends[0].yielded_vblank) << "form " << form;
        }
        // The cases reach each of the three kinds of answer.
        const std::uint32_t step = c.thumb ? 2u : 4u;
        const bool point = c.resume >= c.first && (c.resume - c.first) % step == 0 && (c.resume - c.first) / step < c.n;
        EXPECT_EQ(ends[0].answer, !point ? c.n + 1u : c.frame_ended ? c.n : (c.resume - c.first) / step);
    }
}

// A region of three Thumb members: the first with a point of its own opening
// among three that share one, the second with no points, the third with two.
const std::uint32_t kRegionPoints[] = {4u, 8u, 8u, 10u, 0x08000105u, 0x08000100u, 0x08000102u,
                                       0x08000106u, 0x08000200u, 0x08000202u};
constexpr std::uint32_t kRegionN = 6u;

// The members' checks as generated code wrote them inline, each answering
// the index its point has in kRegionPoints (kRegionN: yield, one more: none).
std::uint32_t member_check_inline(std::uint32_t fn) {
    if (fn == 1u) return kRegionN + 1u;
    const uint32_t _resume = g_runtime_resume_pc;
    g_runtime_resume_pc = 0u;
    switch (_resume) {
    case 0x08000104u:
        if (fn == 0u) return 0u;
        break;
    case 0x08000100u:
    case 0x08000102u:
    case 0x08000106u:
        if (fn != 0u) break;
        if (OXBOW_RESUME_OPEN(_resume)) return kRegionN;
        return _resume == 0x08000100u ? 1u : _resume == 0x08000102u ? 2u : 3u;
    case 0x08000200u:
    case 0x08000202u:
        if (fn != 2u) break;
        if (OXBOW_RESUME_OPEN(_resume)) return kRegionN;
        return _resume == 0x08000200u ? 4u : 5u;
    default: break;
    }
    return kRegionN + 1u;
}

class ResumeIn : public RunLeave {};

// The region's one call answers each member's point as its own check did: the
// same index, the same yield, R15 stored only where the point shares the
// opening, and the point cleared, except by a member that has no check.
TEST_F(ResumeIn, AnswersWhatEachMembersOwnCheckDid) {
    const struct {
        const char* name;
        std::uint32_t fn, resume;
        bool frame_ended;
        std::uint32_t answer;
    } kCases[] = {
        {"a point of its own opening", 0u, 0x08000104u, false, 0u},
        {"the first shared point", 0u, 0x08000100u, false, 1u},
        {"the last shared point", 0u, 0x08000106u, false, 3u},
        {"another member's point", 0u, 0x08000200u, false, kRegionN + 1u},
        {"between two points", 0u, 0x08000101u, false, kRegionN + 1u},
        {"its own opening at a frame's end", 0u, 0x08000104u, true, 0u},
        {"a shared point at a frame's end", 0u, 0x08000102u, true, kRegionN},
        {"a member without points", 1u, 0x08000100u, false, kRegionN + 1u},
        {"the last member's last point", 2u, 0x08000202u, false, 5u},
        {"the last member, the first's point", 2u, 0x08000100u, false, kRegionN + 1u},
        {"the last member, none at a frame's end", 2u, 0x08000204u, true, kRegionN + 1u},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        struct End {
            std::uint32_t answer = 0, r15 = 0, resume = 0;
            std::uint64_t yielded_vblank = 0;
        } ends[2];
        for (int form = 0; form < 2; ++form) {
            TearDown();
            SetUp();
            g_runtime_yielded_vblank_start = g_runtime_vblank_starts + (c.frame_ended ? 1u : 0u);
            g_runtime_resume_pc = c.resume;
            End& e = ends[form];
            e.answer = form == 0 ? member_check_inline(c.fn) : OXBOW_RESUME_IN(kRegionPoints, c.fn, kRegionN);
            e.r15 = g_cpu.R[15];
            e.resume = g_runtime_resume_pc;
            e.yielded_vblank = g_runtime_yielded_vblank_start;
        }
        EXPECT_EQ(ends[0].answer, c.answer);
        EXPECT_EQ(ends[1].answer, ends[0].answer);
        EXPECT_EQ(ends[1].r15, ends[0].r15);
        EXPECT_EQ(ends[1].resume, ends[0].resume);
        EXPECT_EQ(ends[1].yielded_vblank, ends[0].yielded_vblank);
    }
}

// A member stepping with its cycles' parts charges what its cycle line read,
// whether its run skips, stops there or stopped before, also right after a
// store that changed the wait.
TEST_F(RunLeave, ACyclePartsStepChargesWhatItsMembersCycleLineRead) {
    std::uint8_t waits[2] = {};
    for (int i = 0; i < 2; ++i) {
        bus().write16(kWaitControl, kWaitControls[i]);
        waits[i] = g_runtime_waits.s16[8];
    }
    ASSERT_NE(waits[0], waits[1]) << "the two controls give one wait";
    std::string mixed;
    for (int i = 0; i < 300; ++i) mixed += i % 5 == 2 ? "w" : "aaaa";
    std::string tick_mixed;
    for (int i = 0; i < 300; ++i) tick_mixed += i % 4 == 1 ? "t" : i % 7 == 3 ? "w" : "aa";
    const struct {
        const char* name;
        std::string line;
        void (*run)(const char*, std::uint32_t, int, int*, bool*);  // run_line with the line's K
        std::uint32_t before_vblank;  // as in the line test above
    } kLines[] = {
        {"computing", std::string(1500, 'a'), run_line<1u>, 0u},
        {"computing, three cycles", std::string(1500, 'a'), run_line<3u>, 0u},
        {"wait changes now and then", mixed, run_line<1u>, 0u},
        {"wait changes now and then into the frame's end", mixed, run_line<2u>, 1800u},
        {"four cycles into the frame's end", std::string(1500, 'a'), run_line<4u>, 3000u},
        {"a wait change last", std::string(700, 'a') + "w", run_line<1u>, 0u},
        {"a branch's close last", std::string(900, 'a') + "c", run_line<1u>, 0u},
        {"a wait change, then a branch's close", std::string(700, 'a') + "wc", run_line<2u>, 0u},
        {"branches' ticks now and then", tick_mixed, run_line<1u>, 0u},
    };
    for (const auto& c : kLines) {
        SCOPED_TRACE(c.name);
        LineEnd ends[4];
        for (const int how : {0, 1, 3})
            ends[how] = measured(c.before_vblank, [&](int* ran, bool* on) {
                bus().write16(kWaitControl, kWaitControls[0]);
                c.run(c.line.c_str(), 0u, how, ran, on);
            });
        EXPECT_EQ(ends[0].vblanks, c.before_vblank ? 1u : 0u);
        for (const int how : {1, 3}) {
            SCOPED_TRACE(how == 1 ? "stepping with the cycles" : "stepping with their parts");
            expect_same_end(ends[how], ends[0]);
        }
    }
}

// A run member's block transfer at address, of List, as generated code
// makes it (lower_memory.cpp), or the plain frame's form with run off.
// Returns its cycles; *on: whether the run was still on after it.
template <std::uint32_t List, std::uint32_t Thumb>
std::uint32_t block_member_in(bool load, bool in_run, std::uint32_t address, bool* on) {
    uint32_t _run = 0u;
    int64_t _racc = 0;
    std::uint32_t cyc = 1u;
    constexpr std::uint32_t n = static_cast<std::uint32_t>(std::popcount(List));
    g_cpu.R[15] = kPc;
    *on = false;
    if (!in_run) {
        if (load)
            runtime_block_load_regs(address, List, kPc, Thumb, 1u, &cyc);
        else
            runtime_block_store(address, List, kPc, Thumb, 1u, &cyc);
        return cyc;
    }
    _run = runtime_run_fits();
    _racc = _run ? g_event_budget : 0;
    if (_run && !runtime_run_keeps_words(address, n)) RUNTIME_RUN_LEAVE(_run, _racc);
    if (load)
        runtime_run_block_load_regs(address, List, kPc, Thumb, &cyc, _run);
    else
        runtime_run_block_store(address, List, kPc, Thumb, &cyc, _run);
    *on = _run != 0u;
    RUNTIME_RUN_LEAVE(_run, _racc);
    return cyc;
}

template <std::uint32_t List>
std::uint32_t block_member(bool load, bool in_run, std::uint32_t address, bool* on) {
    return (g_cpu.cpsr & CPSR_T_BIT) ? block_member_in<List, 1u>(load, in_run, address, on)
                                     : block_member_in<List, 0u>(load, in_run, address, on);
}

}  // namespace

// A load member of work-RAM code as generated: the cartridge side kept in
// the run where the bytes are plain image (rom_side), the leave otherwise.
std::uint32_t ram_code_load(uint32_t& _run, int64_t& _racc, bool rom_side, std::uint32_t pc, std::uint32_t ea) {
    uint32_t _cyc = 1u;
    uint32_t v;
    g_cpu.R[15] = pc;
    if (rom_side && _run && !runtime_run_keeps(ea) && runtime_run_keeps_rom(ea, 4u)) {
        _cyc = runtime_run_rom_cycles(_cyc, 4u, ea);
        v = runtime_run_rom_load(RUNTIME_LDR, ea);
    } else {
        if (_run && !runtime_run_keeps(ea)) RUNTIME_RUN_LEAVE(_run, _racc);
        _cyc = runtime_run_wait_cycles(_cyc, 4u, ea, _run);
        v = runtime_run_load(RUNTIME_LDR, ea, _run);
    }
    g_cpu.R[15] = pc + 4u;
    RUNTIME_RUN_TICK(_run, _racc, _cyc);
    return v;
}

// Work-RAM code reading a cartridge table inside its run: the run stays on,
// and the cycles, values and reading context at its leave are those of the
// same loads where the cartridge load leaves the run. Also for a loop that
// reads a work-RAM word and a table word each pass.
TEST_F(RunLeave, AWorkRamRunKeepsItsCartridgeTableLoadsAsTheLeaveWouldCharge) {
    std::vector<std::uint8_t> rom(0x400);
    for (std::size_t i = 0; i < rom.size(); ++i) rom[i] = static_cast<std::uint8_t>(i * 5 + 1);
    console->boot_bytes(rom);
    constexpr std::uint32_t kRamPc = 0x03000100u, kTable = 0x08000200u;
    const struct {
        const char* name;
        std::uint32_t wait_control;
        int passes;  // 0: one table load, then the run's end
    } kCases[] = {{"one load", 0x0000u, 0}, {"one load, other waits", 0x4317u, 0},
                  {"warm loop", 0x0000u, 12},  {"warm loop, other waits", 0x4317u, 12}};
    struct End {
        std::uint64_t cycles = 0;
        std::uint32_t sum = 0, access_pc = 0;
        bool access_thumb = true, bios_readable = true, on_after_table = false;
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        const auto measure = [&](bool rom_side) {
            TearDown();
            SetUp();
            console->boot_bytes(rom);
            bus().write16(kWaitControl, static_cast<std::uint16_t>(c.wait_control));
            bus().write32(0x03000040u, 0x01020304u);
            g_cpu.cpsr = 0x1F;
            g_event_budget = 100000;
            bus().access_pc = 0x00000010u;
            bus().access_thumb = true;
            bus().bios_readable = true;
            End e;
            const std::uint64_t start = g_runtime_cycles;
            uint32_t _run = 0u;
            int64_t _racc = 0;
            g_cpu.R[15] = kRamPc;
            _run = runtime_run_fits();
            EXPECT_NE(_run, 0u) << "the run did not start";
            std::uint32_t pc = kRamPc;
            if (c.passes == 0) {
                e.sum = ram_code_load(_run, _racc, rom_side, pc, kTable + 8u);
                e.on_after_table = _run != 0u;
                pc += 4u;
            }
            for (int i = 0; i < c.passes; ++i, pc = kRamPc) {
                e.sum += ram_code_load(_run, _racc, rom_side, pc, 0x03000040u);
                e.sum += ram_code_load(_run, _racc, rom_side, pc + 4u, kTable + 4u * static_cast<std::uint32_t>(i));
                if (i == 0) e.on_after_table = _run != 0u;
            }
            g_cpu.R[15] = pc;
            RUNTIME_RUN_LEAVE(_run, _racc);
            e.cycles = g_runtime_cycles - start;
            e.access_pc = bus().access_pc;
            e.access_thumb = bus().access_thumb;
            e.bios_readable = bus().bios_readable;
            return e;
        };
        const End kept = measure(true), left = measure(false);
        EXPECT_TRUE(kept.on_after_table) << "the table load left the run";
        EXPECT_FALSE(left.on_after_table);
        EXPECT_EQ(kept.cycles, left.cycles);
        EXPECT_EQ(kept.sum, left.sum);
        const std::uint32_t last_table_pc = c.passes ? kRamPc + 4u : kRamPc;
        EXPECT_EQ(kept.access_pc, last_table_pc);
        EXPECT_EQ(left.access_pc, last_table_pc);
        EXPECT_FALSE(kept.access_thumb);
        EXPECT_FALSE(kept.bios_readable);
        EXPECT_EQ(kept.access_thumb, left.access_thumb);
        EXPECT_EQ(kept.bios_readable, left.bios_readable);
    }
}

namespace {

// A push or pop in a run puts the words where the plain frame's form does,
// takes the same cycles, leaves the same reading context and disturbs idle
// loops as much (a store counts its words), and the run stays on only where
// every word lies in one work-RAM array.
TEST_F(RunLeave, ARunsBlockTransferIsThePlainOneInPlace) {
    using Member = std::uint32_t (*)(bool, bool, std::uint32_t, bool*);
    const struct {
        const char* name;
        std::uint32_t address;
        Member member;
        std::uint32_t list;
        bool stays;
    } kCases[] = {
        {"push of r4, lr to the stack", 0x03007F00u, block_member<0x4010u>, 0x4010u, true},
        {"pop of r4 from the stack", 0x03007F08u, block_member<0x0010u>, 0x0010u, true},
        {"eight registers in external work RAM", 0x02001000u, block_member<0x00FFu>, 0x00FFu, true},
        {"unaligned base", 0x03000042u, block_member<0x0006u>, 0x0006u, true},
        {"across the end of internal work RAM", 0x03007FFCu, block_member<0x0006u>, 0x0006u, false},
        {"palette RAM", 0x05000010u, block_member<0x0006u>, 0x0006u, false},
    };
    for (const auto& c : kCases)
        for (const bool thumb : {false, true})
            for (const bool load : {false, true}) {
                SCOPED_TRACE(testing::Message() << c.name << (thumb ? ", thumb" : ", arm") << (load ? ", load" : ", store"));
                std::uint32_t words[2][16] = {}, regs[2][16] = {}, cycles[2] = {}, heads[2] = {}, context[2] = {};
                std::uint64_t disturbed[2] = {};
                bool on = false;
                for (const bool in_run : {false, true}) {
                    TearDown();
                    SetUp();
                    g_cpu.cpsr = thumb ? 0x3Fu : 0x1Fu;
                    g_event_budget = 1000;
                    for (std::uint32_t r = 0; r < 15; ++r) g_cpu.R[r] = 0x11110000u * (r + 1u) + r;
                    for (std::uint32_t w = 0; w < 16; ++w) bus().write32((c.address & ~3u) + 4u * w, 0xA0000000u + w);
                    bus().access_pc = 0x00000010u;
                    const std::uint64_t epoch = g_idle_disturb_epoch;
                    cycles[in_run] = c.member(load, in_run, c.address, &on);
                    disturbed[in_run] = g_idle_disturb_epoch - epoch;
                    heads[in_run] = g_runtime_waits.prefetch_head;
                    context[in_run] = bus().access_pc;
                    for (std::uint32_t w = 0; w < 16; ++w) words[in_run][w] = bus().read32((c.address & ~3u) + 4u * w);
                    for (std::uint32_t r = 0; r < 15; ++r) regs[in_run][r] = g_cpu.R[r];
                }
                EXPECT_EQ(on, c.stays);
                EXPECT_EQ(cycles[1], cycles[0]);
                EXPECT_EQ(heads[1], heads[0]);
                EXPECT_EQ(context[1], context[0]);
                EXPECT_EQ(disturbed[1], disturbed[0]);
                if (!load) {
                    EXPECT_NE(disturbed[0], 0u) << "a store must disturb idle loops";
                }
                for (std::uint32_t w = 0; w < 16; ++w) EXPECT_EQ(words[1][w], words[0][w]) << "word " << w;
                for (std::uint32_t r = 0; r < 15; ++r) EXPECT_EQ(regs[1][r], regs[0][r]) << "r" << r;
                if (load) {
                    EXPECT_EQ(regs[1][std::countr_zero(c.list)], 0xA0000000u) << "the words were not loaded";
                }
            }
}

}  // namespace

namespace {

// A run's start as generated code writes it: what the run has left (0: no
// run), -1 where it yields.
void open_run(std::int64_t* left) {
    uint32_t _run = 0u;
    int64_t _racc = 0;
    *left = -1;
    RUNTIME_RUN_OPEN_AT(_run, _racc, kPc);
    *left = _racc;
    if (_run) oxbow::gen_run_commit(_racc);
}

// A frame's openings: the plain one and a run's start (a function's entry
// asks as the plain one does, past its hook). 1: the opening yields.
int open_frame(int how, std::int64_t* left) {
    *left = 0;
    if (how == 0) return tova_gen_open(kPc);
    open_run(left);
    return *left < 0 ? 1 : 0;
}

}  // namespace

// Each opening answers its frame's yield check and records the trace only
// where the check lets the frame run, whether it answers in place or not; a
// run starts only where neither is due.
TEST_F(RunLeave, EveryOpeningAsksTheCheckThenTraces) {
    const struct {
        const char* name;
        void (*set)();
        bool yields, traces;
    } kCases[] = {
        {"plain", [] {}, false, false},
        {"instruction trace", [] { g_runtime_insn_trace = 1; }, false, true},
        {"frame boundary due", [] { ++g_runtime_vblank_starts; }, true, false},
        {"instruction trace at a frame boundary", [] { g_runtime_insn_trace = 1; ++g_runtime_vblank_starts; }, true,
         false},
    };
    const char* const kHow[] = {"open", "run open"};
    for (const auto& c : kCases) {
        for (int how = 0; how < 2; ++how) {
            SCOPED_TRACE(std::string(c.name) + ", " + kHow[how]);
            TearDown();
            SetUp();
            g_runtime_yielded_vblank_start = g_runtime_vblank_starts;
            g_cpu.R[15] = 0x08000400u;
            runtime_fp_reset();
            c.set();
            std::int64_t left = 0;
            const int yielded = open_frame(how, &left);
            const bool traced = runtime_fp_count() != 0;
            g_runtime_insn_trace = 0;
            EXPECT_EQ(g_cpu.R[15], kPc);
            EXPECT_EQ(yielded != 0, c.yields);
            EXPECT_EQ(traced, c.traces);
            if (how == 1) {
                EXPECT_EQ(left > 0, !c.yields && !c.traces) << "a run starts only on a plain frame";
            }
        }
    }
}
