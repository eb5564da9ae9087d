#include <gtest/gtest.h>

#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "armv4t/arm_decode.h"
#include "armv4t/interpreter/interpreter_core.h"
#include "armv4t/thumb_decode.h"
#include "console_fixture.h"
#include "gba/bus/gba_bus.h"
#include "gba/bus/gba_waitstates.h"
#include "runtime/arm/call_return_stack.h"
#include "runtime/arm/dispatch.h"
#include "runtime/arm/exceptions.h"
#include "runtime/bridge/bus_bridge.h"
#include "runtime/bridge/device_tick.h"
#include "runtime/bridge/yield.h"
#include "runtime/selfheal_bridge/force_interp_work_ram.h"
#include "runtime/selfheal_bridge/interpreter_bridge.h"
#include "selfheal/miss_report/miss_path.h"
#include "selfheal/mod_hooks/gba_mod_hooks.h"
#include "selfheal/overlay/overlay_loader.h"
#include "selfheal/overlay/overlay_tables.h"

namespace {

class InterpreterBridge : public ConsoleTest {
protected:
    void code(std::uint32_t at, std::initializer_list<std::uint32_t> words) {
        for (std::uint32_t w : words) {
            bus_write_u32(at, w);
            at += 4;
        }
    }
};

TEST_F(InterpreterBridge, CallFromDepthOneStopsAtItsReturnAddress) {
    code(0x03000000, {0xE3A00005, 0xE12FFF1E});  // mov r0, #5; bx lr
    runtime_call_push_return(0x03000100);
    g_cpu.cpsr = 0x1F;
    g_cpu.R[14] = 0x03000100;
    EXPECT_EQ(runtime_bridge_interpret(0x03000000, 0, 0, 0), 1);
    EXPECT_EQ(g_cpu.R[0], 5u);
    EXPECT_EQ(g_cpu.R[15], 0x03000100u);
    EXPECT_EQ(runtime_call_stack_depth(), 0u) << "the return consumed its entry";
}

TEST_F(InterpreterBridge, ExplicitBudgetGivesUpQuietly) {
    code(0x03000000, {0xEAFFFFFE});  // b .
    g_cpu.cpsr = 0x1F;
    g_cpu.R[14] = 0x03000100;
    EXPECT_EQ(runtime_bridge_interpret(0x03000000, 0, 0x03000100, 1), 0);
    EXPECT_FALSE(runtime_session_stopped());
    EXPECT_EQ(g_cpu.R[15], 0x03000000u);
}

TEST_F(InterpreterBridge, StoresOverPrefetchedInstructionsDoNotChangeThem) {
    // str r2, [r0] overwrites the next instruction (mov r1, #7) with zero,
    // but that instruction is already in the pipeline and still runs.
    code(0x03000000, {0xE5802000, 0xE3A01007, 0xE12FFF1E});
    g_cpu.cpsr = 0x1F;
    g_cpu.R[0] = 0x03000004;
    g_cpu.R[2] = 0;
    g_cpu.R[14] = 0x03000100;
    runtime_bridge_interpret(0x03000000, 0, 0x03000100, 0);
    EXPECT_EQ(g_cpu.R[1], 7u);
    EXPECT_EQ(bus_read_u32(0x03000004), 0u);
}

// The same for a store in the middle of a run of calm steps in internal work
// RAM: the two words after the store are already fetched, the third is not.
TEST_F(InterpreterBridge, StoresInACalmWorkRamRunChangeOnlyWordsNotYetFetched) {
    struct Case {
        const char* name;
        std::uint32_t distance;  // from the store to the word it clears
        std::uint32_t r1, r4, r5;
    };
    const Case cases[] = {
        {"NextWord", 4, 7, 9, 11},
        {"WordAfterNext", 8, 7, 9, 11},
        {"ThirdWord", 12, 7, 9, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        // add r3, r3, #1 (x3); str r2, [r0]; mov r1, #7; mov r4, #9; mov r5, #11; bx lr
        code(0x03000000,
             {0xE2833001, 0xE2833001, 0xE2833001, 0xE5802000, 0xE3A01007, 0xE3A04009, 0xE3A0500B, 0xE12FFF1E});
        g_cpu.cpsr = 0x1F;
        for (std::uint32_t& r : g_cpu.R) r = 0;
        g_cpu.R[0] = 0x0300000C + c.distance;
        g_cpu.R[14] = 0x03000100;
        EXPECT_EQ(runtime_bridge_interpret(0x03000000, 0, 0x03000100, 0), 1);
        EXPECT_FALSE(runtime_session_stopped()) << runtime_session_stop_message();
        EXPECT_EQ(g_cpu.R[15], 0x03000100u);
        EXPECT_EQ(g_cpu.R[3], 3u);
        EXPECT_EQ(g_cpu.R[1], c.r1);
        EXPECT_EQ(g_cpu.R[4], c.r4);
        EXPECT_EQ(g_cpu.R[5], c.r5);
        EXPECT_EQ(bus_read_u32(0x0300000C + c.distance), 0u);
    }
}

TEST_F(InterpreterBridge, ForcedStepsKeepThePipelineToo) {
    // As above, one instruction per forced step (jsmolka nes test 1 needs it).
    code(0x03000000, {0xE5802000, 0xE3A01007, 0xE3A03009});
    g_cpu.cpsr = 0x1F;
    g_cpu.R[0] = 0x03000004;
    g_cpu.R[1] = 0;
    g_cpu.R[2] = 0;
    g_cpu.R[15] = 0x03000000;
    for (int i = 0; i < 3; ++i) ASSERT_EQ(runtime_force_interp_step(), 0);
    EXPECT_EQ(g_cpu.R[1], 7u);
    EXPECT_EQ(g_cpu.R[3], 9u);
    // A new run at the same address fetches afresh.
    g_cpu.R[1] = 0;
    g_cpu.R[15] = 0x03000004;
    ASSERT_EQ(runtime_force_interp_step(), 0);
    EXPECT_EQ(g_cpu.R[1], 0u) << "the stored zero now runs (andeq r0, r0, r0)";
}

// The same word at the same address decodes once per instruction set: the
// halfwords 0x3301, 0x0000 are andeq r3, r0, r1, lsl #6 as ARM and adds r3, #1
// as Thumb.
TEST_F(InterpreterBridge, OneWordAtOneAddressStepsAsEachSetDecodesIt) {
    code(0x03000000, {0x00003301});
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        g_cpu.R[0] = 0xFF;
        g_cpu.R[1] = 1;
        g_cpu.R[3] = 5;
        g_cpu.R[15] = 0x03000000;
        g_cpu.cpsr = 0x4000001F;  // ARM, Z set
        ASSERT_EQ(runtime_force_interp_step(), 0);
        EXPECT_EQ(g_cpu.R[3], 0x40u) << "ARM: r0 & (r1 << 6)";
        g_cpu.R[15] = 0x03000000;
        g_cpu.cpsr = 0x3F;  // Thumb
        ASSERT_EQ(runtime_force_interp_step(), 0);
        EXPECT_EQ(g_cpu.R[3], 0x41u) << "Thumb: r3 + 1";
    }
}

// The record after a step reads as if the step had gone through the
// interpreter's own state, which holds only the status word's defined bits
// (steps that touch no bank run on the record itself, the others on a copy).
TEST_F(InterpreterBridge, StepsLeaveTheStatusWordAsTheInterpreterHoldsIt) {
    struct Case {
        const char* name;
        std::uint32_t word;
        bool forced;
        std::uint32_t r0;
        std::uint32_t cpsr;
    };
    // C set, every undefined bit set, System mode.
    constexpr std::uint32_t kStart = 0x2FF0FF1F;
    const Case cases[] = {
        {"movs r0, #0, forced", 0xE3B00000, true, 0, 0x6000001F},
        {"movs r0, #0, bridged", 0xE3B00000, false, 0, 0x6000001F},
        {"mrs r0, cpsr, forced", 0xE10F0000, true, 0x2000001F, 0x2000001F},
        {"mrs r0, cpsr, bridged", 0xE10F0000, false, 0x2000001F, 0x2000001F},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        code(0x03000000, {c.word, 0xEAFFFFFE});  // the step, then b .
        g_cpu.cpsr = kStart;
        g_cpu.R[0] = 0x55;
        g_cpu.R[14] = 0x03000100;
        g_cpu.R[15] = 0x03000000;
        if (c.forced) ASSERT_EQ(runtime_force_interp_step(), 0);
        else runtime_bridge_interpret(0x03000000, 0, 0x03000004, 0);
        EXPECT_EQ(g_cpu.R[15], 0x03000004u);
        EXPECT_EQ(g_cpu.R[0], c.r0);
        EXPECT_EQ(g_cpu.cpsr, c.cpsr);
    }
}

// A forced load or store in work RAM does what the bus bridge's entries do:
// the loaded value and the reading context, the read override's answer, a
// store the observer swallows, and the idle detector's count of stores.
TEST_F(InterpreterBridge, ForcedWorkRamTransfersLeaveWhatTheBridgeLeaves) {
    struct Case {
        const char* name;
        std::uint32_t word;  // with r0 the address and r1 the value
        std::uint32_t mask;
        bool load;
    };
    const Case cases[] = {
        {"ldr r1, [r0]", 0xE5901000, 0xFFFFFFFF, true},  {"ldrh r1, [r0]", 0xE1D010B0, 0xFFFF, true},
        {"ldrb r1, [r0]", 0xE5D01000, 0xFF, true},       {"str r1, [r0]", 0xE5801000, 0xFFFFFFFF, false},
        {"strh r1, [r0]", 0xE1C010B0, 0xFFFF, false},    {"strb r1, [r0]", 0xE5C01000, 0xFF, false},
    };
    const auto step = [&](std::uint32_t address, std::uint32_t r1) {
        g_cpu.cpsr = 0x1F;
        g_cpu.R[0] = address;
        g_cpu.R[1] = r1;
        g_cpu.R[15] = 0x03000000;
        ASSERT_EQ(runtime_force_interp_step(), 0);
    };
    for (std::uint32_t address : {0x02000010u, 0x03000100u}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (address >> 24 == 2 ? " in EWRAM" : " in IWRAM"));
            code(0x03000000, {c.word});
            bus_write_u32(address, 0x12345678);
            if (c.load) {
                bus().access_pc = 0;
                bus().access_thumb = true;
                bus().bios_readable = true;
                step(address, 0);
                EXPECT_EQ(g_cpu.R[1], 0x12345678u & c.mask);
                EXPECT_EQ(bus().access_pc, 0x03000000u);
                EXPECT_FALSE(bus().access_thumb);
                EXPECT_FALSE(bus().bios_readable);

                g_runtime_bus_read_override = [](uint32_t, uint32_t, uint32_t, uint32_t, uint32_t* out) {
                    *out = 0xCAFEF00Du;
                    return 1;
                };
                step(address, 0);
                g_runtime_bus_read_override = nullptr;
                EXPECT_EQ(g_cpu.R[1], 0xCAFEF00Du & c.mask) << "the override answers";
            } else {
                const std::uint64_t epoch = g_idle_disturb_epoch;
                step(address, 0x0BADBEEF);
                EXPECT_EQ(bus_read_u32(address), (0x12345678u & ~c.mask) | (0x0BADBEEFu & c.mask));
                EXPECT_EQ(g_idle_disturb_epoch, epoch + 1);

                bus_write_u32(address, 0x12345678);
                SwallowingObserver watcher;
                bus().observer = &watcher;
                step(address, 0x0BADBEEF);
                bus().observer = nullptr;
                EXPECT_EQ(watcher.seen, 1);
                EXPECT_EQ(bus_read_u32(address), 0x12345678u) << "the observer swallowed the store";
            }
        }
    }
}

// The CPU record as a step's state, as the forced steps use it.
struct RecordState {
    static constexpr std::uint32_t (&r)[16] = g_cpu.R;
    static constexpr std::uint32_t (&r13_bank)[6] = g_cpu.r13_bank;
    static constexpr std::uint32_t (&r14_bank)[6] = g_cpu.r14_bank;
    static constexpr std::uint32_t (&usr_r8_r12)[5] = g_cpu.usr_r8_r12;
    static std::uint32_t& status() { return g_cpu.cpsr; }
};

// A single transfer's table step on the forced bus (picked by its condition,
// set and whether its pc is in cartridge space) leaves what the generic step
// on the whole bus leaves: answer, cycles, registers, memory, the
// prefetcher's head and the reading context, with the prefetcher on and off
// and its head near and far.
TEST_F(InterpreterBridge, TransferTableStepsAnswerAsTheGenericStep) {
    struct Case {
        const char* name;
        std::uint32_t word;
        bool thumb;
    };
    // r0 the base, r1 the value, r2 an offset.
    const Case cases[] = {
        {"ldr r1, [r0, #4]", 0xE5901004, false},      {"str r1, [r0, #4]", 0xE5801004, false},
        {"ldrne r1, [r0]", 0x15901000, false},        {"streq r1, [r0]", 0x05801000, false},
        {"ldr r1, [r0, #4]!", 0xE5B01004, false},     {"ldr r1, [r0], #4", 0xE4901004, false},
        {"ldr r1, [r0, r2, lsl #2]", 0xE7901102, false}, {"ldrh r1, [r0, #2]", 0xE1D010B2, false},
        {"strb r1, [r0, r2]", 0xE7C01002, false},     {"ldr r1, [r0, #4] (Thumb)", 0x6841, true},
        {"str r1, [r0, #4] (Thumb)", 0x6041, true},   {"ldrh r1, [r0, #2] (Thumb)", 0x8841, true},
        {"ldr r1, [r0, r2] (Thumb)", 0x5881, true},   {"strb r1, [r0, r2] (Thumb)", 0x5481, true},
    };
    gba::waits_apply_waitcnt(*bus().waits, 0x4317);  // cartridge waits 3,1 with the prefetcher on
    for (const Case& c : cases) {
        for (std::uint32_t pc : {0x00000100u, 0x02000400u, 0x03000000u, 0x08000100u, 0x0C000200u}) {
            const armv4t::Instr in = c.thumb ? armv4t::ThumbDecoder::decode(static_cast<std::uint16_t>(c.word), pc)
                                             : armv4t::ArmDecoder::decode(c.word, pc);
            const armv4t::core::StepPlan plan = armv4t::core::plan_of(in);
            const std::uint32_t fetch = pc + (c.thumb ? 4u : 8u);
            for (std::uint32_t base : {0x02000010u, 0x03000100u, 0x06000010u}) {
                for (std::uint32_t flags : {0u, 0x40000000u}) {
                    for (std::uint32_t prefetch : {0u, 1u}) {
                        for (std::uint32_t head : {fetch, fetch + 3, fetch + 40}) {
                            SCOPED_TRACE(::testing::Message() << c.name << std::hex << " at " << pc << " base "
                                                              << base << " flags " << flags << " prefetch "
                                                              << prefetch << " head " << head);
                            const auto run = [&](bool table) {
                                for (std::uint32_t& r : g_cpu.R) r = 0;
                                g_cpu.R[0] = base;
                                g_cpu.R[1] = 0x0BADBEEF;
                                g_cpu.R[2] = 4;
                                g_cpu.R[15] = pc;
                                g_cpu.cpsr = flags | 0x1F | (c.thumb ? 0x20u : 0u);
                                for (std::uint32_t a = base - 8; a < base + 24; a += 4) bus_write_u32(a, a * 0x9E3779B1u);
                                gba::waits_set_prefetch(*bus().waits, prefetch != 0);
                                bus().waits->prefetch_head = head;
                                bus().access_pc = 1;
                                bus().access_thumb = !c.thumb;
                                bus().bios_readable = pc > 0x3FFF;
                                oxbow::ForceInterpBus fbus(&bus());
                                RecordState s;
                                std::vector<std::uint32_t> out;
                                if (table) {
                                    const armv4t::core::StepOut step =
                                        armv4t::core::step_fn_of<oxbow::ForceInterpBus, RecordState>(in)(s, fbus, in,
                                                                                                          plan);
                                    out = {std::uint32_t(step.status), std::uint32_t(step.cycles)};
                                } else {
                                    std::uint32_t cycles = 0;
                                    out = {std::uint32_t(armv4t::core::step_on(s, fbus, in, plan, &cycles)), cycles};
                                }
                                out.insert(out.end(), g_cpu.R, g_cpu.R + 16);
                                out.push_back(g_cpu.cpsr);
                                for (std::uint32_t a = base - 8; a < base + 24; a += 4) out.push_back(bus_read_u32(a));
                                out.push_back(bus().waits->prefetch_head);
                                out.push_back(bus().access_pc);
                                out.push_back(bus().access_thumb);
                                out.push_back(bus().bios_readable);
                                return out;
                            };
                            const std::vector<std::uint32_t> generic = run(false);
                            EXPECT_EQ(run(true), generic);
                        }
                    }
                }
            }
        }
    }
}

// An instruction the CPU does not have stops the session with the state at
// that instruction, interpreted and translated alike.
// Decoded instructions keep where their fetch wait sits in the wait table;
// every region, set and order must read what the table's own lookup gives.
TEST(ForceInterpBusWaits, PlannedCodeWaitReadsWhatTheTableAnswers) {
    auto bus = std::make_unique<gba::GbaBus>();
    auto* bytes = reinterpret_cast<unsigned char*>(bus->waits);
    for (unsigned i = 0; i < 64; ++i) bytes[i] = static_cast<unsigned char>(i + 1);
    oxbow::ForceInterpBus fbus(bus.get());
    for (std::uint32_t pc : {0x00000100u, 0x02000000u, 0x03007FFCu, 0x08000000u, 0x0DFFFFFEu, 0x0E000000u,
                             0x0F000010u, 0x10000000u, 0xFFFFFFFCu}) {
        for (bool thumb : {false, true}) {
            for (bool seq : {false, true}) {
                const std::uint8_t index = armv4t::core::code_wait_index(pc, thumb, seq);
                EXPECT_EQ(fbus.code_wait_at(index), fbus.code_wait(pc, thumb, seq))
                    << std::hex << pc << " thumb " << thumb << " sequential " << seq;
                // The read without the past-the-last-region test, where the table's steps use it.
                if (pc >> 24 <= 15) {
                    EXPECT_EQ(fbus.region_code_wait_at(index), fbus.code_wait(pc, thumb, seq))
                        << std::hex << pc << " thumb " << thumb << " sequential " << seq;
                }
            }
        }
    }
}

TEST_F(InterpreterBridge, UndefinedInstructionStopsTheSessionAtIt) {
    code(0x03000000, {0xE3A00005, 0xE7F000F0});  // mov r0, #5; undefined
    g_cpu.cpsr = 0x1F;
    g_cpu.R[14] = 0x03000100;
    EXPECT_EQ(runtime_bridge_interpret(0x03000000, 0, 0x03000100, 0), 1);
    EXPECT_TRUE(runtime_session_stopped());
    EXPECT_EQ(g_cpu.R[0], 5u);
    EXPECT_EQ(g_cpu.R[15], 0x03000004u);
    const std::string bridged = runtime_session_stop_message();
    runtime_clear_session_stop();
    runtime_undefined_instruction(0x03000004, 0);  // what translated code calls
    EXPECT_TRUE(runtime_session_stopped());
    EXPECT_EQ(g_cpu.R[15], 0x03000004u);
    EXPECT_EQ(bridged, runtime_session_stop_message());
    runtime_clear_session_stop();
}

TEST_F(InterpreterBridge, TopLevelBridgeUnwindsAtVBlank) {
    code(0x03000000, {0xEAFFFFFE});  // b .
    g_cpu.cpsr = 0x1F;
    g_cpu.R[14] = 0;
    const std::uint64_t frames = g_runtime_vblank_starts;
    runtime_dispatch(0x03000000);
    EXPECT_EQ(g_runtime_vblank_starts, frames + 1);
    EXPECT_EQ(g_cpu.R[15], 0x03000000u);
    EXPECT_FALSE(runtime_session_stopped());
}

// A top-level bridge from A branches to B and asks there whether native code
// takes over; B's code (mov r0, #1; bx lr) runs only if none does. Each case
// changes one input of that answer between two bridges at the same B, so an
// answer remembered from the first must not survive the change.
constexpr std::uint32_t kFromA = 0x03000000, kAtB = 0x03000010, kStopAt = 0x03000100;
constexpr std::uint8_t kCodeAtB[8] = {0x01, 0x00, 0xA0, 0xE3, 0x1E, 0xFF, 0x2F, 0xE1};
void native_stand_in() {}
const DispatchEntry kRowAtB[1] = {{kAtB, 0, 0, native_stand_in}};
const NativeProgram kProgramAtB = {kRowAtB, 1, nullptr, 0, nullptr, 0};
const NativeRamTemplate kTemplateAtB[1] = {{kCodeAtB, 8, 0, native_stand_in, nullptr, nullptr}};
const NativeRamEntry kEntryAtB[1] = {{std::uint64_t{0xE3A00001} << 1, 0, 0}};
const NativeProgram kRowAndTemplateAtB = {kRowAtB, 1, kTemplateAtB, 1, nullptr, 0};
void no_overlays() { oxbow::overlay_replay_set_active({}, nullptr); }

struct TakeoverCase {
    const char* name;
    void (*before)();  // the state the first bridge remembers an answer in
    void (*change)();
    bool native_after;
};

class BridgeTakeover : public InterpreterBridge, public ::testing::WithParamInterface<TakeoverCase> {
protected:
    void SetUp() override {
        InterpreterBridge::SetUp();
        view_ = g_runtime_ram_code_view;
        code(kFromA, {0xEA000002});  // b B
        code(kAtB, {0xE3A00001, 0xE12FFF1E});
        oxbow::overlay_detail::tables().active = true;
    }
    void TearDown() override {
        no_overlays();
        oxbow::overlay_detail::tables().pool.clear();
        oxbow::overlay_detail::tables().active = false;
        runtime_register_native_ram_templates(nullptr, 0, nullptr, 0);
        runtime_select_native_program(nullptr);
        g_runtime_ram_code_view = view_;
        InterpreterBridge::TearDown();
    }
    // Whether the bridge stopped at B for native code; checked against the
    // full lookup, asked after the run.
    bool handed_over() {
        g_cpu.cpsr = 0x1F;
        g_cpu.R[0] = 0;
        g_cpu.R[14] = kStopAt;
        EXPECT_EQ(runtime_bridge_interpret(kFromA, 0, 0, 0), 1);
        const bool stopped_at_b = g_cpu.R[15] == kAtB && g_cpu.R[0] == 0;
        EXPECT_TRUE(stopped_at_b || (g_cpu.R[15] == kStopAt && g_cpu.R[0] == 1u));
        const bool full = runtime_has_static_entry(kAtB, 0) || oxbow::self_heal_overlay_at(kAtB, false);
        EXPECT_EQ(stopped_at_b, full) << "the bridge's answer differs from the full lookup";
        return stopped_at_b;
    }
    RuntimeCodeView view_ = nullptr;
};

TEST_P(BridgeTakeover, AnswerFollowsEveryChangeAtTheSamePc) {
    const TakeoverCase& c = GetParam();
    c.before();
    EXPECT_EQ(handed_over(), !c.native_after) << "before the change";
    EXPECT_EQ(handed_over(), !c.native_after) << "before the change, asked again";
    c.change();
    EXPECT_EQ(handed_over(), c.native_after) << "after the change";
}

void install_overlay_at_b() {
    oxbow::OverlayCompiled compiled;
    compiled.pc = kAtB;
    compiled.function = native_stand_in;
    oxbow::overlay_detail::install_healed(oxbow::overlay_key(kAtB, false), compiled);
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, BridgeTakeover,
    ::testing::Values(
        TakeoverCase{"ProgramSelected", [] {}, [] { runtime_select_native_program(&kProgramAtB); }, true},
        TakeoverCase{"ProgramDeselected", [] { runtime_select_native_program(&kProgramAtB); },
                     [] { runtime_select_native_program(nullptr); }, false},
        TakeoverCase{"RamTemplatesRegistered", [] {},
                     [] { runtime_register_native_ram_templates(kTemplateAtB, 1, kEntryAtB, 1); }, true},
        TakeoverCase{"RamTemplatesDropped", [] { runtime_register_native_ram_templates(kTemplateAtB, 1, kEntryAtB, 1); },
                     [] { runtime_register_native_ram_templates(nullptr, 0, nullptr, 0); }, false},
        // A template with no entry: B's row holds until the code view shows
        // B's bytes, which then answer instead of the table.
        TakeoverCase{"CodeViewSet",
                     [] {
                         runtime_select_native_program(&kRowAndTemplateAtB);
                         g_runtime_ram_code_view = nullptr;
                     },
                     [] { g_runtime_ram_code_view = oxbow::g_bridge_code_view; }, false},
        TakeoverCase{"OverlayInstalled", [] {}, install_overlay_at_b, true},
        TakeoverCase{"OverlayRemoved", install_overlay_at_b, no_overlays, false},
        TakeoverCase{"OverlaysSwitchedOff", install_overlay_at_b, [] { oxbow::overlay_loader_shutdown(); }, false}),
    [](const ::testing::TestParamInfo<TakeoverCase>& p) { return std::string(p.param.name); });

// A run of adds counted in r3, bridged from the top level, with a hook at one
// of them: the hook must run before exactly that add, whether the steps
// before it were calm or not, and what it does must be seen at the next
// check (its answer, or native code it made available further on).
constexpr std::uint32_t kRunAt = 0x03000000, kRunStop = 0x03000100;
const DispatchEntry kRowInRun[1] = {{kRunAt + 0x18, 0, 0, native_stand_in}};
const NativeProgram kProgramInRun = {kRowInRun, 1, nullptr, 0, nullptr, 0};

struct HookCase {
    const char* name;
    std::uint32_t hook_at;
    GbaModFunctionEntryCallback callback;
    std::uint32_t r3_after;  // adds run when the bridge returns
    std::uint32_t pc_after;
};

std::uint32_t g_hook_calls = 0;
std::uint32_t g_hook_saw_r3 = 0;
int hook_declines(uint32_t, uint32_t, ArmCpuState* cpu) {
    ++g_hook_calls;
    g_hook_saw_r3 = cpu->R[3];
    return 0;
}
int hook_handles(uint32_t, uint32_t, ArmCpuState* cpu) {
    ++g_hook_calls;
    g_hook_saw_r3 = cpu->R[3];
    cpu->R[15] = kRunStop;
    return 1;
}
// Switches itself off and makes native code appear two adds further on.
int hook_brings_native_code(uint32_t pc, uint32_t thumb, ArmCpuState* cpu) {
    hook_declines(pc, thumb, cpu);
    gba_mod_set_function_hook_enabled("BringsNativeCode", 0);
    runtime_select_native_program(&kProgramInRun);
    return 0;
}

// Twelve adds and a return, with no hook or native program left behind.
class StraightRun : public InterpreterBridge {
protected:
    void TearDown() override {
        gba_mod_disable_all_function_hooks();
        runtime_select_native_program(nullptr);
        InterpreterBridge::TearDown();
    }
    void write_run() {
        for (std::uint32_t i = 0; i < 12; ++i) code(kRunAt + 4 * i, {0xE2833001});  // add r3, r3, #1
        code(kRunAt + 48, {0xE1A0F00E});                                             // mov pc, lr
    }
};

class BridgeHook : public StraightRun, public ::testing::WithParamInterface<HookCase> {};

TEST_P(BridgeHook, RunsBeforeItsInstructionAndIsHeard) {
    const HookCase& c = GetParam();
    write_run();
    // The registry lives as long as the process: one name per case.
    ASSERT_EQ(gba_mod_register_function_entry_plugin(c.name, c.hook_at, 0, c.callback), 1);
    ASSERT_EQ(gba_mod_set_function_hook_enabled(c.name, 1), 1);
    g_hook_calls = 0;
    g_hook_saw_r3 = 0xFFFFFFFF;
    g_cpu.cpsr = 0x1F;
    g_cpu.R[3] = 0;
    g_cpu.R[14] = kRunStop;
    EXPECT_EQ(runtime_bridge_interpret(kRunAt, 0, 0, 0), 1);
    EXPECT_FALSE(runtime_session_stopped()) << runtime_session_stop_message();
    EXPECT_EQ(g_hook_calls, 1u);
    EXPECT_EQ(g_hook_saw_r3, (c.hook_at - kRunAt) / 4) << "the hook ran before its own add";
    EXPECT_EQ(g_cpu.R[3], c.r3_after);
    EXPECT_EQ(g_cpu.R[15], c.pc_after);
}

INSTANTIATE_TEST_SUITE_P(
    Entries, BridgeHook,
    ::testing::Values(HookCase{"Declines", kRunAt + 0x14, hook_declines, 12, kRunStop},
                      HookCase{"Handles", kRunAt + 0x14, hook_handles, 5, kRunStop},
                      HookCase{"BringsNativeCode", kRunAt + 0x10, hook_brings_native_code, 6, kRunAt + 0x18}),
    [](const ::testing::TestParamInfo<HookCase>& p) { return std::string(p.param.name); });

// A hook switched on while the bridge runs (here by the frame's present
// hook, between two steps of a counting loop) is asked at the loop's next
// pass, though the steps before were calm.
TEST_F(BridgeHook, SwitchedOnMidRunIsAskedAtTheNextPass) {
    // Adds and a branch back, the hook at the third add: the frame ends
    // elsewhere in the loop, so the hook's address comes round after calm steps.
    constexpr std::uint32_t kAdds = 5;
    for (std::uint32_t i = 0; i < kAdds; ++i) code(kRunAt + 4 * i, {0xE2833001});  // add r3, r3, #1
    code(kRunAt + 4 * kAdds, {0xEA000000u | ((0u - kAdds - 2u) & 0xFFFFFFu)});     // b kRunAt
    ASSERT_EQ(gba_mod_register_function_entry_plugin("MidRun", kRunAt + 8, 0, hook_handles), 1);
    static std::uint32_t r3_when_switched;
    r3_when_switched = 0xFFFFFFFF;
    runtime_set_frame_present_hook([] {
        if (r3_when_switched == 0xFFFFFFFF) {
            r3_when_switched = g_cpu.R[3];
            gba_mod_set_function_hook_enabled("MidRun", 1);
        }
        return false;
    });
    g_hook_calls = 0;
    g_cpu.cpsr = 0x1F;
    g_cpu.R[3] = 0;
    g_cpu.R[14] = kRunStop;
    const int answer = runtime_bridge_interpret(kRunAt, 0, kRunStop, 2'000'000);
    runtime_set_frame_present_hook({});
    EXPECT_EQ(answer, 1) << "the bridge ran out of budget: the hook was never asked";
    ASSERT_NE(r3_when_switched, 0xFFFFFFFFu) << "no frame was presented";
    EXPECT_GT(r3_when_switched, 1000u);
    EXPECT_EQ(g_hook_calls, 1u);
    // The third add of a pass finds r3 two past a multiple of kAdds.
    EXPECT_EQ(g_hook_saw_r3, r3_when_switched + (2 + kAdds - r3_when_switched % kAdds) % kAdds)
        << "the hook ran at the first pass after it was switched on";
    EXPECT_EQ(g_cpu.R[15], kRunStop);
}

// Where a bridge over straight-line code ends when nothing but the pc moves
// (the calm steps' own checks): its stop address, the return address, or
// native code, or the end of an explicit budget.
struct EndCase {
    const char* name;
    std::uint32_t stop_pc;
    std::uint32_t r14;
    const NativeProgram* program;
    std::uint64_t budget;
    int answer;
    std::uint32_t pc_after;
};

// The bridge over a run of adds from run_at: its answer, where it ended and
// the adds it ran.
void expect_bridge_ends(const EndCase& c, std::uint32_t run_at) {
    g_cpu.cpsr = 0x1F;
    g_cpu.R[3] = 0;
    g_cpu.R[14] = c.r14;
    EXPECT_EQ(runtime_bridge_interpret(run_at, 0, c.stop_pc, c.budget), c.answer);
    EXPECT_FALSE(runtime_session_stopped()) << runtime_session_stop_message();
    EXPECT_EQ(g_cpu.R[15], c.pc_after);
    EXPECT_EQ(g_cpu.R[3], (c.pc_after - run_at) / 4);
}

class BridgeEnds : public StraightRun, public ::testing::WithParamInterface<EndCase> {};

TEST_P(BridgeEnds, AtTheFirstInstructionThatEndsIt) {
    const EndCase& c = GetParam();
    write_run();
    runtime_select_native_program(c.program);
    expect_bridge_ends(c, kRunAt);
}

INSTANTIATE_TEST_SUITE_P(
    StraightLine, BridgeEnds,
    ::testing::Values(EndCase{"StopAddress", kRunAt + 0x20, kRunStop, nullptr, 0, 1, kRunAt + 0x20},
                      EndCase{"ReturnAddress", 0, kRunAt + 0x24, nullptr, 0, 1, kRunAt + 0x24},
                      EndCase{"NativeCode", 0, kRunStop, &kProgramInRun, 0, 1, kRunAt + 0x18},
                      // Given up once the count passes the budget: seven adds.
                      EndCase{"Budget", kRunStop, kRunStop, nullptr, 6, 0, kRunAt + 0x1C}),
    [](const ::testing::TestParamInfo<EndCase>& p) { return std::string(p.param.name); });

// The same ends for a long straight line in the cartridge image, where the
// bridge reads its words through the image's window and, once calm, runs
// the line in long stretches: 200 adds and a return.
constexpr std::uint32_t kImageRun = 0x08000000, kImageStop = 0x08000400;

class ImageStraightRun : public InterpreterBridge, public ::testing::WithParamInterface<EndCase> {};

TEST_P(ImageStraightRun, EndsAtTheFirstInstructionThatEndsIt) {
    const EndCase& c = GetParam();
    std::vector<std::uint8_t> image(0x800, 0);
    const auto put = [&](std::uint32_t at, std::uint32_t w) {
        for (int i = 0; i < 4; ++i) image[at + i] = static_cast<std::uint8_t>(w >> (8 * i));
    };
    for (std::uint32_t i = 0; i < 200; ++i) put(4 * i, 0xE2833001);  // add r3, r3, #1
    put(800, 0xE1A0F00E);                                             // mov pc, lr
    console->boot_bytes(image);
    expect_bridge_ends(c, kImageRun);
}

INSTANTIATE_TEST_SUITE_P(
    Image, ImageStraightRun,
    ::testing::Values(EndCase{"StopAddress", kImageRun + 0x200, kImageStop, nullptr, 0, 1, kImageRun + 0x200},
                      EndCase{"ReturnAddress", 0, kImageRun + 0x244, nullptr, 0, 1, kImageRun + 0x244},
                      // Given up once the count passes the budget: 151 adds.
                      EndCase{"Budget", kImageStop, kImageStop, nullptr, 150, 0, kImageRun + 151 * 4},
                      // The step that passes the budget reaches the stop address: that answers.
                      EndCase{"BudgetAtTheStop", kImageRun + 0x40, kImageStop, nullptr, 15, 1, kImageRun + 0x40}),
    [](const ::testing::TestParamInfo<EndCase>& p) { return std::string(p.param.name); });

// A counting loop, calm for most of its passes, whose back branch stays in
// the run: in the image and in internal work RAM the bridge must end at the
// return or one step past a budget, counting the branches as steps, with
// the loop's registers where those steps left them.
struct BranchLoopCase {
    const char* name;
    std::uint32_t at;  // the loop's first instruction
    std::uint64_t budget;
    int answer;
    std::uint32_t pc_after;  // from at; the return goes to at + 0x400
    std::uint32_t r3, r4;
};

// Past the image's first bytes, which the bridge's window does not cover.
constexpr std::uint32_t kImageLoop = kImageRun + 0x100;

class BranchingRun : public InterpreterBridge, public ::testing::WithParamInterface<BranchLoopCase> {};

TEST_P(BranchingRun, EndsWhereTheStepsEndIt) {
    const BranchLoopCase& c = GetParam();
    // Three adds, then r4 counted down and back to the top: five steps a pass.
    const std::uint32_t loop[] = {0xE2833001, 0xE2833001, 0xE2833001,  // add r3, r3, #1
                                  0xE2544001,                          // subs r4, r4, #1
                                  0x1AFFFFFA,                          // bne at
                                  0xE1A0F00E};                         // mov pc, lr
    if (c.at == kImageLoop) {
        std::vector<std::uint8_t> image(0x800, 0);
        for (std::uint32_t i = 0; i < std::size(loop); ++i)
            for (std::uint32_t b = 0; b < 4; ++b)
                image[c.at - kImageRun + 4 * i + b] = static_cast<std::uint8_t>(loop[i] >> (8 * b));
        console->boot_bytes(image);
    } else {
        for (std::uint32_t i = 0; i < std::size(loop); ++i) code(c.at + 4 * i, {loop[i]});
    }
    const std::uint32_t stop = c.at + 0x400;
    g_cpu.cpsr = 0x1F;
    g_cpu.R[3] = 0;
    g_cpu.R[4] = 40;
    g_cpu.R[14] = stop;
    EXPECT_EQ(runtime_bridge_interpret(c.at, 0, stop, c.budget), c.answer);
    EXPECT_FALSE(runtime_session_stopped()) << runtime_session_stop_message();
    EXPECT_EQ(g_cpu.R[15], c.at + c.pc_after);
    EXPECT_EQ(g_cpu.R[3], c.r3);
    EXPECT_EQ(g_cpu.R[4], c.r4);
}

INSTANTIATE_TEST_SUITE_P(
    Loop, BranchingRun,
    ::testing::Values(BranchLoopCase{"ImageReturn", kImageLoop, 0, 1, 0x400, 120, 0},
                      // 104 steps: twenty passes, then three adds and the count.
                      BranchLoopCase{"ImageBudget", kImageLoop, 103, 0, 0x10, 63, 19},
                      // 100 steps: the back branch passes the budget.
                      BranchLoopCase{"ImageBudgetOnTheBranch", kImageLoop, 99, 0, 0, 60, 20},
                      BranchLoopCase{"WorkRamReturn", kRunAt, 0, 1, 0x400, 120, 0},
                      BranchLoopCase{"WorkRamBudget", kRunAt, 103, 0, 0x10, 63, 19},
                      BranchLoopCase{"WorkRamBudgetOnTheBranch", kRunAt, 99, 0, 0, 60, 20}),
    [](const ::testing::TestParamInfo<BranchLoopCase>& p) { return std::string(p.param.name); });

// What the forced steps leave behind: registers, status word, clock.
struct StepRecord {
    std::uint32_t r[16];
    std::uint32_t cpsr;
    std::uint64_t cycles;
    std::uint64_t steps;
    bool operator==(const StepRecord&) const = default;
};

StepRecord record_after(std::uint64_t steps) {
    StepRecord s{};
    for (int i = 0; i < 16; ++i) s.r[i] = g_cpu.R[i];
    s.cpsr = g_cpu.cpsr;
    s.cycles = g_runtime_cycles;
    s.steps = steps;
    return s;
}

struct LoopCase {
    const char* name;
    std::vector<std::uint32_t> program;  // ARM, at 0x03000000
    std::uint32_t cpsr;
    std::uint16_t ie;
    std::uint8_t ime;
};

// mov r2, #1; add r3, r3, #1; str r3, [r1]; add r4, r0, #0x200. The
// handler copies the count r3 into r5, so r5 says where the interrupt came.
constexpr std::uint32_t kMovR2 = 0xE3A02001, kAddR3 = 0xE2833001, kStrR3 = 0xE5813000, kAddR4 = 0xE2804C02;
constexpr std::uint32_t kLeave = 0xE3A0FC01;  // mov pc, #0x100: the steps end at the firmware
constexpr std::uint64_t kMaxSteps = 200;

class ForcedLoop : public InterpreterBridge, public ::testing::WithParamInterface<LoopCase> {
protected:
    void start(const LoopCase& c) {
        std::uint32_t at = 0x03000000;
        for (std::uint32_t w : c.program) {
            bus_write_u32(at, w);
            at += 4;
        }
        bus().io.regs[0x200] = static_cast<std::uint8_t>(c.ie);
        bus().io.regs[0x201] = static_cast<std::uint8_t>(c.ie >> 8);
        bus().io.regs[0x208] = c.ime;
        bus().io.request_irq(1);  // VBlank waits in IF
        bus_write_u32(0x03007FFC, 0x03000200);  // the handler: mov r5, r3; bx lr
        bus_write_u32(0x03000200, 0xE1A05003);
        bus_write_u32(0x03000204, 0xE12FFF1E);
        for (std::uint32_t& r : g_cpu.R) r = 0;
        g_cpu.R[0] = 0x04000000;
        g_cpu.R[1] = 0x02000000;
        g_cpu.R[15] = 0x03000000;
        g_cpu.cpsr = c.cpsr;
    }
};

// Between steps that reach only work RAM the loop skips its checks; an
// interrupt let through by a store to I/O or by the status word must still
// be taken after the same instruction, with the same clock, as when each
// step is asked for on its own.
TEST_P(ForcedLoop, EndsWhereSingleStepsEnd) {
    const LoopCase& c = GetParam();
    const int saved_force = g_force_interp;
    g_force_interp = 1;

    start(c);
    std::uint64_t n = 0;
    while (n < kMaxSteps && (g_cpu.R[15] & ~1u) > 0x3FFF) {
        ASSERT_EQ(runtime_force_interp_step(), 0) << n;
        ++n;
    }
    const StepRecord single = record_after(n);
    EXPECT_FALSE(runtime_session_stopped()) << runtime_session_stop_message();
    EXPECT_LT(n, kMaxSteps) << "the steps never left";
    EXPECT_NE(g_cpu.R[5], 0u) << "the handler saw how far the count had got";

    TearDown();
    SetUp();
    start(c);
    std::uint64_t slices = 0;
    oxbow::runtime_force_interp_steps(
        [](void* context) {
            std::uint64_t& counted = *static_cast<std::uint64_t*>(context);
            if (counted + 1 >= kMaxSteps || (g_cpu.R[15] & ~1u) <= 0x3FFF) return false;
            ++counted;
            return true;
        },
        &slices, slices);
    const StepRecord looped = record_after(slices + 1);  // the last step is not counted
    g_force_interp = saved_force;

    EXPECT_EQ(looped.steps, single.steps);
    EXPECT_EQ(looped.cycles, single.cycles);
    EXPECT_EQ(looped.cpsr, single.cpsr);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(looped.r[i], single.r[i]) << "r" << i;

    // The bridge skips the same checks; its instruction count also holds
    // the handler's, so only the state is compared.
    TearDown();
    SetUp();
    start(c);
    EXPECT_EQ(runtime_bridge_interpret(0x03000000, 0, 0x100, 0), 1);
    const StepRecord bridged = record_after(0);
    EXPECT_EQ(bridged.cycles, single.cycles);
    EXPECT_EQ(bridged.cpsr, single.cpsr);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(bridged.r[i], single.r[i]) << "r" << i;
}

INSTANTIATE_TEST_SUITE_P(
    Interrupts, ForcedLoop,
    ::testing::Values(
        // strh r2, [r4, #8]: IME on with VBlank waiting in IF and IE.
        LoopCase{"StoreToIme",
                 {kMovR2, kAddR3, kStrR3, kAddR3, kStrR3, kAddR4, 0xE1C420B8, kAddR3, kStrR3, kAddR3, kLeave}, 0x1F, 1, 0},
        // strh r2, [r4]: IE on with IME on.
        LoopCase{"StoreToIe", {kMovR2, kAddR3, kStrR3, kAddR3, kAddR4, 0xE1C420B0, kAddR3, kStrR3, kAddR3, kLeave},
                 0x1F, 0, 1},
        // msr cpsr_c, #0x1F: the status word clears its I bit.
        LoopCase{"StatusWord", {kAddR3, kStrR3, kAddR3, kStrR3, kAddR3, 0xE321F01F, kAddR3, kStrR3, kAddR3, kLeave},
                 0x9F, 1, 1}),
    [](const ::testing::TestParamInfo<LoopCase>& p) { return std::string(p.param.name); });

}  // namespace

namespace {

// Code in the cartridge image, where forced steps and the bridge read their
// words straight from the image while the steps stay calm, or in internal
// work RAM, where they keep the pipeline's queue word by word.
struct CartridgeCase {
    const char* name;
    std::vector<std::uint16_t> program;  // halfwords, little-endian, from the start address
    std::uint32_t offset;                // where the program sits in the image (or work RAM)
    std::uint32_t image_size;
    std::uint16_t timer_cycles = 0;  // a timer interrupt this many cycles in (0: none)
    bool in_work_ram = false;        // the program at 0x03000000 + offset instead
    std::vector<std::uint16_t> ewram_code = {};  // at kEwramCode, for the program to branch to
};
constexpr std::uint32_t kEwramCode = 0x02000100;

// ARM words as halfword pairs.
std::vector<std::uint16_t> arm(std::initializer_list<std::uint32_t> words) {
    std::vector<std::uint16_t> h;
    for (std::uint32_t w : words) {
        h.push_back(static_cast<std::uint16_t>(w));
        h.push_back(static_cast<std::uint16_t>(w >> 16));
    }
    return h;
}
std::vector<std::uint16_t> operator+(std::vector<std::uint16_t> a, const std::vector<std::uint16_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// mov r0, #40; subs r0, r0, #1; add r3, r3, #1; str r3, [r1]; bne to the subs
constexpr std::uint32_t kMovR0 = 0xE3A00028, kSubs = 0xE2500001, kStrR3Ewram = 0xE5813000, kBneToSubs = 0x1AFFFFFB;
constexpr std::uint32_t kStrR3Vram = 0xE5863000;  // str r3, [r6]
constexpr std::uint32_t kBNext = 0xEAFFFFFF;      // b to the next instruction
constexpr std::uint32_t kBxR7 = 0xE12FFF17;
constexpr std::uint32_t kLdrR4Ewram = 0xE5914004;  // ldr r4, [r1, #4]
// Thumb: movs r0, #30; adds r3, #1; str r3, [r1]; subs r0, #1; bne to the adds; bx r8
const std::vector<std::uint16_t> kThumbLoop = {0x201E, 0x3301, 0x600B, 0x3801, 0xD1FB, 0x4740};

constexpr std::uint64_t kCartridgeSteps = 20000;

class CartridgeRun : public InterpreterBridge, public ::testing::WithParamInterface<CartridgeCase> {
protected:
    void start(const CartridgeCase& c) {
        std::vector<std::uint8_t> image(c.image_size, 0);
        for (std::size_t i = 0; i < c.program.size() && !c.in_work_ram; ++i) {
            image[c.offset + 2 * i] = static_cast<std::uint8_t>(c.program[i]);
            image[c.offset + 2 * i + 1] = static_cast<std::uint8_t>(c.program[i] >> 8);
        }
        console->boot_bytes(image);
        const std::uint32_t at = (c.in_work_ram ? 0x03000000u : 0x08000000u) + c.offset;
        if (c.in_work_ram)
            for (std::size_t i = 0; i < c.program.size(); ++i)
                bus_write_u16(at + 2 * static_cast<std::uint32_t>(i), c.program[i]);
        for (std::size_t i = 0; i < c.ewram_code.size(); ++i)
            bus_write_u16(kEwramCode + 2 * static_cast<std::uint32_t>(i), c.ewram_code[i]);
        for (std::uint32_t& r : g_cpu.R) r = 0;
        g_cpu.R[1] = 0x02000000;
        g_cpu.R[6] = 0x06000000;
        g_cpu.R[8] = 0x100;  // the firmware: the steps end there
        g_cpu.R[15] = at;
        g_cpu.cpsr = 0x1F;
        if (c.timer_cycles) {
            // The handler copies the count r3 into r5: where the interrupt came.
            bus_write_u32(0x03007FFC, 0x03000200);
            bus_write_u32(0x03000200, 0xE1A05003);
            bus_write_u32(0x03000204, 0xE12FFF1E);
            bus_write_u16(0x04000200, 1u << 3);  // IE: timer 0
            bus_write_u16(0x04000208, 1);
            bus_write_u16(0x04000100, static_cast<std::uint16_t>(0x10000u - c.timer_cycles));
            bus_write_u16(0x04000102, 0xC0);  // on, interrupt at overflow
        }
    }
    struct Left {
        StepRecord state;
        std::uint32_t ewram[2];
        std::uint32_t vram;
        bool bios_readable;
    };
    // Forced steps one at a time until the pc reaches the firmware.
    static std::uint64_t single_steps() {
        std::uint64_t n = 0;
        for (; n < kCartridgeSteps && (g_cpu.R[15] & ~1u) > 0x3FFF; ++n)
            if (runtime_force_interp_step() != 0) ADD_FAILURE() << "step " << n << " answered 1";
        return n;
    }
    // The same back to back: the steps the loop and its gate counted, and
    // the last one.
    static std::uint64_t looped_steps() {
        std::uint64_t counted = 0;
        const oxbow::ForcedStepGate gate = [](void* context) {
            std::uint64_t& n = *static_cast<std::uint64_t*>(context);
            const bool next = n + 1 < kCartridgeSteps && (g_cpu.R[15] & ~1u) > 0x3FFF;
            n += next ? 1 : 0;
            return next;
        };
        oxbow::runtime_force_interp_steps(gate, &counted, counted);
        return counted + 1;
    }
    Left left(std::uint64_t steps) {
        return Left{record_after(steps), {bus_read_u32(0x02000000), bus_read_u32(0x02000004)},
                    bus_read_u32(0x06000000), bus().bios_readable};
    }
};

// The same instructions, clock, registers and memory as one forced step at a
// time (which never runs back to back) and as the bridge: straight runs,
// branches inside the image, a branch to the next instruction, a change of
// instruction set, stores past work RAM, event-budget ends in long loops, an
// interrupt a timer raises inside a loop, and code whose fetches run off the
// end of the image.
TEST_P(CartridgeRun, EndsWhereSingleStepsEnd) {
    const CartridgeCase& c = GetParam();
    const int saved_force = g_force_interp;
    g_force_interp = 1;

    start(c);
    const Left single = left(single_steps());
    ASSERT_FALSE(runtime_session_stopped()) << runtime_session_stop_message();
    ASSERT_LT(single.state.steps, kCartridgeSteps) << "the steps never left";

    TearDown();
    SetUp();
    start(c);
    const std::uint64_t looped_count = looped_steps();
    const Left looped = left(looped_count);
    g_force_interp = saved_force;

    EXPECT_EQ(looped.state, single.state);
    EXPECT_EQ(looped.ewram[0], single.ewram[0]);
    EXPECT_EQ(looped.ewram[1], single.ewram[1]);
    EXPECT_EQ(looped.vram, single.vram);
    EXPECT_EQ(looped.bios_readable, single.bios_readable);

    TearDown();
    SetUp();
    start(c);
    EXPECT_EQ(runtime_bridge_interpret(g_cpu.R[15], 0, 0x100, 0), 1);
    // The bridge counts no slices: its registers, status word and clock.
    const Left bridged = left(single.state.steps);
    EXPECT_EQ(bridged.state, single.state);
    EXPECT_EQ(bridged.ewram[0], single.ewram[0]);
    EXPECT_EQ(bridged.vram, single.vram);
    EXPECT_EQ(bridged.bios_readable, single.bios_readable);
}

INSTANTIATE_TEST_SUITE_P(
    Image, CartridgeRun,
    ::testing::Values(
        CartridgeCase{"LoopInTheImage",
                      arm({kMovR0, kSubs, 0xE2833001, kStrR3Ewram, kBneToSubs, kLdrR4Ewram, 0xE3A0FC01}), 0x200,
                      0x400},
        CartridgeCase{"BranchToTheNextInstruction",
                      arm({kBNext, 0xE2833001, kBNext, kBNext, kStrR3Ewram, 0xE3A0FC01}), 0x200, 0x400},
        // mrs r5, cpsr inside the loop: a step on the banks amid calm ones.
        CartridgeCase{"BankedStepInALoop",
                      arm({kMovR0, kSubs, 0xE2833001, 0xE10F5000, kStrR3Ewram, 0x1AFFFFFA, kLdrR4Ewram, 0xE3A0FC01}),
                      0x200, 0x400},
        CartridgeCase{"StoresPastWorkRam",
                      arm({kMovR0, kSubs, 0xE2833001, kStrR3Vram, kBneToSubs, kStrR3Ewram, 0xE3A0FC01}), 0x200,
                      0x400},
        // add r7, pc, #5: the Thumb loop after bx r7, which leaves by bx r8.
        CartridgeCase{"IntoThumb", arm({0xE28F7005, 0xE2833001, kBxR7}) + kThumbLoop, 0x200, 0x400},
        // The last instructions of the image, then past its end.
        CartridgeCase{"RunsToTheImageEnd",
                      arm({0xE2833001, 0xE2833001, kStrR3Ewram, 0xE2833001, 0xE3A0FC01}), 0x400 - 20, 0x400},
        CartridgeCase{"LongLoopOutlastsTheEventBudget",
                      arm({0xE3A00C07, kSubs, 0xE2833001, kStrR3Ewram, kBneToSubs, kLdrR4Ewram, 0xE3A0FC01}), 0x200,
                      0x400},
        CartridgeCase{"TimerInterruptInThumb", arm({0xE28F7005, 0xE2833001, kBxR7}) + kThumbLoop, 0x200, 0x400,
                      123},
        // add r7, r1, #0x100, the loop, then mov pc, r7: a jump out of the
        // image once the loop's branches have held its window, to add r3,
        // r3, #1; ldr r4, [r1, #4]; mov pc, #0x100 in work RAM.
        CartridgeCase{"LeavesTheImageAfterItsLoop",
                      arm({0xE2817C01, kMovR0, kSubs, 0xE2833001, kStrR3Ewram, kBneToSubs, 0xE1A0F007}), 0x200,
                      0x400, 0, false, arm({0xE2833001, kLdrR4Ewram, 0xE3A0FC01})}),
    [](const ::testing::TestParamInfo<CartridgeCase>& p) { return std::string(p.param.name); });

// mov r0, #40; add r10, pc, #4; mov r3, #0; subs r0, r0, #1; add r3, r3, #1;
// str r2, [r10] (zero over that add); add r4, r4, #1; bne to the subs: the
// refill at the branch reads the cleared add, so r3 counts the first pass only.
const std::vector<std::uint16_t> kLoopClearingItsOwnCode =
    arm({kMovR0, 0xE28FA004, 0xE3A03000, kSubs, 0xE2833001, 0xE58A2000, 0xE2844001, 0x1AFFFFFA, 0xE3A0FC01});

INSTANTIATE_TEST_SUITE_P(
    WorkRam, CartridgeRun,
    ::testing::Values(
        CartridgeCase{"Loop", arm({kMovR0, kSubs, 0xE2833001, kStrR3Ewram, kBneToSubs, kLdrR4Ewram, 0xE3A0FC01}),
                      0x400, 0x400, 0, true},
        CartridgeCase{"BranchToTheNextInstruction",
                      arm({kBNext, 0xE2833001, kBNext, kBNext, kStrR3Ewram, 0xE3A0FC01}), 0x400, 0x400, 0, true},
        CartridgeCase{"LoopClearingItsOwnCode", kLoopClearingItsOwnCode, 0x400, 0x400, 0, true},
        CartridgeCase{"IntoThumb", arm({0xE28F7005, 0xE2833001, kBxR7}) + kThumbLoop, 0x400, 0x400, 0, true},
        // The last instructions of internal work RAM (below the interrupt
        // vector), then past its end.
        CartridgeCase{"RunsToTheEnd", arm({0xE2833001, 0xE2833001, kStrR3Ewram, 0xE3A0FC01}), 0x7FEC, 0x400, 0,
                      true},
        CartridgeCase{"TimerInterruptInThumb", arm({0xE28F7005, 0xE2833001, kBxR7}) + kThumbLoop, 0x400, 0x400, 123,
                      true}),
    [](const ::testing::TestParamInfo<CartridgeCase>& p) { return std::string(p.param.name); });

}  // namespace
