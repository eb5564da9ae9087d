// The determinism round trip on cartridges translated into this build:
// run N frames natively, save, run M; load, run M again; same state and
// picture. Also across the two engines: a state saved under translated code
// goes on under the interpreter exactly as it goes on natively.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "container_edit.h"
#include "runtime/arm/runtime_trace.h"
#include "runtime/tools/headless_console.h"
#include "selfheal/translate/translated_catalog.h"
#include "state/savestate/savestate.h"

extern "C" void (*g_runtime_fn_entry_hook)(std::uint32_t);

namespace {

struct Cart {
    const char* name;
    const char* file;  // in TOVA_ROM_DIR
    int before;
    int after;
};

class TranslatedDeterminism : public ::testing::TestWithParam<Cart> {
protected:
    void boot(bool translated) {
        console = std::make_unique<oxbow::tools::HeadlessConsole>();
        std::ifstream in(std::string(TOVA_ROM_DIR) + "/" + GetParam().file, std::ios::binary);
        rom.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        ASSERT_FALSE(rom.empty());
        console->boot_bytes(rom);
        console->bus().rtc.set_emulated_clock(0, 0);
        if (translated) {
            ASSERT_TRUE(oxbow::select_translated_program(rom.data(), rom.size())) << "not translated into this build";
        }
        ctx.bus = &console->bus();
        ctx.ppu = &console->ppu();
    }
    std::vector<std::uint8_t> save() {
        std::vector<std::uint8_t> out;
        std::string e;
        EXPECT_TRUE(oxbow::debug::save_state_bytes(&out, ctx, &e)) << e;
        return out;
    }
    void load(const std::vector<std::uint8_t>& b) {
        std::string e;
        ASSERT_TRUE(oxbow::debug::load_state_bytes(b.data(), b.size(), ctx, &e)) << e;
    }

    std::vector<std::uint8_t> rom;
    std::unique_ptr<oxbow::tools::HeadlessConsole> console;
    oxbow::debug::SnapshotContext ctx;
};

TEST_P(TranslatedDeterminism, LoadedStateRunsTheSameFrames) {
    boot(true);
    ASSERT_TRUE(console->run_frames(GetParam().before)) << console->state_text();
    const auto saved = save();
    ASSERT_TRUE(console->run_frames(GetParam().after)) << console->state_text();
    const auto first = save();
    const auto picture = console->picture().pixels;
    ASSERT_NE(first, saved);
    load(saved);
    ASSERT_EQ(save(), saved);
    ASSERT_TRUE(console->run_frames(GetParam().after)) << console->state_text();
    EXPECT_EQ(savestate_test::first_difference(first, save()), "");
    EXPECT_EQ(console->picture().pixels, picture);
}

TEST_P(TranslatedDeterminism, StateMovesBetweenTranslatedAndInterpreted) {
    boot(true);
    ASSERT_TRUE(console->run_frames(GetParam().before)) << console->state_text();
    const auto saved = save();
    ASSERT_TRUE(console->run_frames(GetParam().after)) << console->state_text();
    const auto native = save();
    boot(false);
    load(saved);
    ASSERT_TRUE(console->run_frames(GetParam().after)) << console->state_text();
    EXPECT_EQ(savestate_test::first_difference(native, save()), "");
}

const Cart kCarts[] = {
    {"rt_interrupts", "rt_interrupts.gba", 2, 6},
    {"rt_swi_mix", "rt_swi_mix.gba", 2, 6},
    {"audio_ramp", "audio_ramp.gba", 3, 5},
};
INSTANTIATE_TEST_SUITE_P(Carts, TranslatedDeterminism, ::testing::ValuesIn(kCarts),
                         [](const ::testing::TestParamInfo<Cart>& i) { return std::string(i.param.name); });

// With no trace on, a translated register run skips its checks and charges
// its cycles once, and goes on across a direct jump into another function of
// its cartridge; an entry hook sees every function start as from the
// dispatch loop, with the run charged. Both end in the same state.
class TranslatedUntraced : public TranslatedDeterminism {};

std::uint64_t g_entries = 0;
void count_entry(std::uint32_t) { ++g_entries; }

TEST_P(TranslatedUntraced, AnEntryHookChangesNothingOfTheRunsEnd) {
    std::vector<std::uint8_t> states[2];
    for (const bool hooked : {false, true}) {
        SCOPED_TRACE(hooked ? "entry hook" : "no hook");
        boot(true);
        g_entries = 0;
        if (hooked) g_runtime_fn_entry_hook = count_entry;
        const bool ran = console->run_frames(GetParam().before);
        g_runtime_fn_entry_hook = nullptr;
        ASSERT_TRUE(ran) << console->state_text();
        states[hooked] = save();
        EXPECT_EQ(g_entries > 0, hooked);
    }
    EXPECT_EQ(savestate_test::first_difference(states[0], states[1]), "");
    oxbow::select_translated_program(nullptr, 0);
}

// The instruction trace turns runs off: every instruction then ticks and
// asks on its own. A run's late charge, the jumps and loops it goes on
// across, and where it stops must come to the same state.
TEST_P(TranslatedUntraced, EndsAsWithEveryInstructionTraced) {
    std::vector<std::uint8_t> states[2];
    for (const bool traced : {false, true}) {
        SCOPED_TRACE(traced ? "traced" : "untraced");
        boot(true);
        g_runtime_insn_trace = traced ? 1u : 0u;
        const bool ran = console->run_frames(GetParam().before);
        g_runtime_insn_trace = 0u;
        ASSERT_TRUE(ran) << console->state_text();
        states[traced] = save();
    }
    EXPECT_EQ(savestate_test::first_difference(states[0], states[1]), "");
    oxbow::select_translated_program(nullptr, 0);
}

// Without the hook, the same end as the interpreter's.
class TranslatedUntracedAsInterpreted : public TranslatedDeterminism {};

TEST_P(TranslatedUntracedAsInterpreted, EndsInTheInterpretersState) {
    boot(false);
    ASSERT_TRUE(console->run_frames(GetParam().before)) << console->state_text();
    const auto interpreted = save();
    boot(true);
    ASSERT_TRUE(console->run_frames(GetParam().before)) << console->state_text();
    EXPECT_EQ(savestate_test::first_difference(interpreted, save()), "");
    oxbow::select_translated_program(nullptr, 0);
}

const Cart kUntracedCarts[] = {
    {"bench_cpu", "bench_cpu.gba", 8, 0},
    {"demo", "demo.gba", 12, 0},
    {"rt_interrupts", "rt_interrupts.gba", 8, 0},
    {"rt_swi_mix", "rt_swi_mix.gba", 8, 0},
    {"audio_ramp", "audio_ramp.gba", 8, 0},
    // A timer interrupt at every place of a loop of flag setters with no
    // reader between them: each saw the status the ones before it left.
    {"rt_flag_stops", "rt_flag_stops.gba", 8, 0},
};
std::string cart_name(const ::testing::TestParamInfo<Cart>& i) { return i.param.name; }
INSTANTIATE_TEST_SUITE_P(Carts, TranslatedUntraced, ::testing::ValuesIn(kUntracedCarts), cart_name);
INSTANTIATE_TEST_SUITE_P(Carts, TranslatedUntracedAsInterpreted, ::testing::ValuesIn(kUntracedCarts), cart_name);

// A DMA rewrites an instruction of a work-RAM loop while it runs: a loop
// whose run skips its checks notices it as early as one that checks every
// pass, and both end where the interpreter ends.
const Cart kPatchedCodeCarts[] = {{"rt_ram_patch", "rt_ram_patch.gba", 8, 0}};
INSTANTIATE_TEST_SUITE_P(PatchedCode, TranslatedUntraced, ::testing::ValuesIn(kPatchedCodeCarts), cart_name);
INSTANTIATE_TEST_SUITE_P(PatchedCode, TranslatedUntracedAsInterpreted, ::testing::ValuesIn(kPatchedCodeCarts), cart_name);

// A VBlank DMA rewrites the work-RAM loop that runs when a frame ends: the
// block finds the word two ahead changed after the frame's last tick and
// leaves with the two words it had fetched, and the frame unwinds before
// the bridge takes them. A state saved there holds no such words, so the
// run that goes on must refill as a restored one does, as the interpreter
// does at every frame's end.
class FrameEndRewrite : public TranslatedDeterminism {};

TEST_P(FrameEndRewrite, EachFrameGoesOnAsRestoredAndAsInterpreted) {
    std::vector<std::uint8_t> frames[2][12];
    for (const bool translated : {false, true}) {
        boot(translated);
        for (auto& state : frames[translated]) {
            ASSERT_TRUE(console->run_frames(1)) << console->state_text();
            state = save();
        }
    }
    for (int f = 0; f < 12; ++f) {
        SCOPED_TRACE("frame " + std::to_string(f + 1));
        EXPECT_EQ(savestate_test::first_difference(frames[0][f], frames[1][f]), "");
        if (f + 1 == 12) break;
        load(frames[1][f]);
        ASSERT_TRUE(console->run_frames(1)) << console->state_text();
        EXPECT_EQ(savestate_test::first_difference(frames[1][f + 1], save()), "");
    }
    oxbow::select_translated_program(nullptr, 0);
}
const Cart kFrameEndCarts[] = {{"rt_ram_vblank", "rt_ram_vblank.gba", 0, 0}};
INSTANTIATE_TEST_SUITE_P(PatchedCode, FrameEndRewrite, ::testing::ValuesIn(kFrameEndCarts), cart_name);

}  // namespace
