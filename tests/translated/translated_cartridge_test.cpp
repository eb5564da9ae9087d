// Every cartridge translated into this build runs natively exactly as it
// runs on the interpreter bridge: the same stream of per-instruction
// fingerprints (pc, status, cycle count), the same registers, memory and
// picture at the end; and the translation really carries the run: the share
// of guest instructions that ran as native code is at least the
// cartridge's floor.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "runtime/arm/cpu_helpers.h"
#include "runtime/arm/exceptions.h"
#include "runtime/arm/runtime_trace.h"
#include "runtime/bridge/bus_bridge.h"
#include "runtime/selfheal_bridge/interpreter_bridge.h"
#include "runtime/tools/headless_console.h"
#include "selfheal/miss_report/miss_reports.h"
#include "selfheal/translate/translated_catalog.h"

namespace {

struct Stream {
    std::uint64_t hash = 1469598103934665603ull;
    std::uint64_t count = 0;
    void add(std::uint32_t v) {
        for (int i = 0; i < 4; ++i) {
            hash ^= (v >> (8 * i)) & 0xFFu;
            hash *= 1099511628211ull;
        }
    }
};
Stream g_stream;

}  // namespace

// Linked with --wrap: every fingerprint call from the interpreter bridge and
// from translated code lands here.
extern "C" void __wrap_runtime_insn_fp(void) {
    g_stream.add(g_cpu.R[15]);
    g_stream.add(g_cpu.cpsr);
    g_stream.add(static_cast<std::uint32_t>(g_runtime_cycles));
    ++g_stream.count;
}

namespace {

struct Cart {
    const char* name;
    std::string path;
    int frames;
    double min_native_share = 0.999;  // of the guest instructions run
    std::uint32_t max_misses = 0;     // addresses reached with no translated code
};

std::vector<std::uint8_t> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct RunResult {
    Stream fingerprints;
    std::uint64_t bridge_instructions = 0;  // run by the interpreter bridge
    std::uint32_t dispatch_misses = 0;      // distinct addresses with no translated code
    std::string state;
    std::uint64_t memory_hash = 0;
    std::uint64_t picture_hash = 0;
    bool completed = false;
};

std::uint64_t fnv(const std::uint8_t* p, std::size_t n, std::uint64_t h = 1469598103934665603ull) {
    for (std::size_t i = 0; i < n; ++i) {
        h ^= p[i];
        h *= 1099511628211ull;
    }
    return h;
}

// traced: every instruction leaves its fingerprint, which also keeps
// translated code from skipping its checks in runs.
RunResult run(const std::vector<std::uint8_t>& rom, bool translated, int frames, bool traced = true) {
    oxbow::tools::HeadlessConsole console;
    console.boot_bytes(rom);
    if (translated) {
        EXPECT_TRUE(oxbow::select_translated_program(rom.data(), rom.size()));
    }
    g_stream = Stream{};
    g_runtime_insn_trace = traced ? 1 : 0;
    RunResult r;
    oxbow::self_heal_reset();
    const std::uint64_t bridge_before = g_interp_insns;
    r.completed = console.run_frames(static_cast<std::uint64_t>(frames));
    r.bridge_instructions = g_interp_insns - bridge_before;
    r.dispatch_misses = oxbow::self_heal_distinct_misses();
    g_runtime_insn_trace = 0;
    r.fingerprints = g_stream;
    r.state = console.state_text();
    std::uint64_t h = 1469598103934665603ull;
    const std::uint32_t regions[][2] = {{0x02000000u, 0x40000u}, {0x03000000u, 0x8000u},
                                        {0x05000000u, 0x400u},   {0x06000000u, 0x18000u},
                                        {0x07000000u, 0x400u}};
    for (const auto& reg : regions)
        for (std::uint32_t a = reg[0]; a < reg[0] + reg[1]; a += 4) {
            const std::uint32_t w = console.read32(a);
            h = fnv(reinterpret_cast<const std::uint8_t*>(&w), 4, h);
        }
    r.memory_hash = h;
    const oxbow::tools::RgbImage pic = console.picture();
    r.picture_hash = fnv(pic.pixels.data(), pic.pixels.size());
    oxbow::select_translated_program(nullptr, 0);
    return r;
}

class TranslatedCartridge : public ::testing::TestWithParam<Cart> {};

TEST_P(TranslatedCartridge, RunsExactlyAsInterpreted) {
    const Cart& c = GetParam();
    const std::vector<std::uint8_t> rom = read_file(c.path);
    ASSERT_FALSE(rom.empty()) << c.path;
    ASSERT_NE(oxbow::find_translated_cartridge(rom.data(), rom.size()), nullptr) << c.name << " is not translated";
    const RunResult interp = run(rom, false, c.frames);
    const RunResult native = run(rom, true, c.frames);
    EXPECT_GT(interp.fingerprints.count, 1000u);
    EXPECT_EQ(native.fingerprints.count, interp.fingerprints.count);
    EXPECT_EQ(native.fingerprints.hash, interp.fingerprints.hash);
    EXPECT_EQ(native.state, interp.state);
    EXPECT_EQ(native.memory_hash, interp.memory_hash);
    EXPECT_EQ(native.picture_hash, interp.picture_hash);
    EXPECT_EQ(native.completed, interp.completed);
    // Every instruction leaves one fingerprint, translated or bridged.
    ASSERT_LE(native.bridge_instructions, native.fingerprints.count);
    const double share = 1.0 - static_cast<double>(native.bridge_instructions) /
                                   static_cast<double>(native.fingerprints.count);
    std::printf("%s: %.4f of %llu guest instructions ran as native code, %u dispatch misses\n", c.name, share,
                static_cast<unsigned long long>(native.fingerprints.count), native.dispatch_misses);
    EXPECT_GE(share, c.min_native_share) << c.name << ": " << native.bridge_instructions << " of "
                                         << native.fingerprints.count << " instructions ran on the bridge";
    EXPECT_LE(native.dispatch_misses, c.max_misses) << c.name << ": code reached that was not translated";
}

// Untraced, translated code's runs skip their checks and charge their
// cycles where they stop: registers, cycle count, memory and picture at the
// end are still the interpreter's.
TEST_P(TranslatedCartridge, RunsAsInterpretedWithItsRunsOn) {
    const Cart& c = GetParam();
    const std::vector<std::uint8_t> rom = read_file(c.path);
    ASSERT_FALSE(rom.empty()) << c.path;
    const RunResult interp = run(rom, false, c.frames, false);
    const RunResult native = run(rom, true, c.frames, false);
    EXPECT_EQ(native.state, interp.state);
    EXPECT_EQ(native.memory_hash, interp.memory_hash);
    EXPECT_EQ(native.picture_hash, interp.picture_hash);
    EXPECT_EQ(native.completed, interp.completed);
}

const std::string kPub = std::string(TOVA_SHARED_TESTROMS) + "/jsmolka-gba-tests/";
const std::string kOurs = std::string(TOVA_ROM_DIR) + "/";

INSTANTIATE_TEST_SUITE_P(
    Cartridges, TranslatedCartridge,
    ::testing::Values(Cart{"jsmolka_arm", kPub + "arm/arm.gba", 20}, Cart{"jsmolka_thumb", kPub + "thumb/thumb.gba", 20},
                      Cart{"jsmolka_memory", kPub + "memory/memory.gba", 20},
                      // One ARM address of bios is still reached untranslated.
                      Cart{"jsmolka_bios", kPub + "bios/bios.gba", 20, 0.999, 1},
                      // nes copies its code into video RAM and runs it there; without the
                      // cartridge's symbols no RAM template covers it, so it runs on the bridge.
                      Cart{"jsmolka_nes", kPub + "nes/nes.gba", 20, 0.001, 3},
                      Cart{"jsmolka_unsafe", kPub + "unsafe/unsafe.gba", 20},
                      Cart{"jsmolka_ppu_hello", kPub + "ppu/hello.gba", 10},
                      Cart{"jsmolka_ppu_shades", kPub + "ppu/shades.gba", 10},
                      Cart{"jsmolka_ppu_stripes", kPub + "ppu/stripes.gba", 10},
                      Cart{"jsmolka_save_none", kPub + "save/none.gba", 20},
                      Cart{"jsmolka_save_sram", kPub + "save/sram.gba", 20},
                      Cart{"jsmolka_save_flash64", kPub + "save/flash64.gba", 20},
                      Cart{"jsmolka_save_flash128", kPub + "save/flash128.gba", 20},
                      Cart{"smoke", kOurs + "smoke.gba", 10}, Cart{"audio_ramp", kOurs + "audio_ramp.gba", 10},
                      Cart{"rt_interrupts", kOurs + "rt_interrupts.gba", 20},
                      Cart{"rt_intrwait", kOurs + "rt_intrwait.gba", 20},
                      Cart{"rt_swi_mix", kOurs + "rt_swi_mix.gba", 20},
                      Cart{"rt_irq_noreturn", kOurs + "rt_irq_noreturn.gba", 40},
                      Cart{"rt_dma_cases", kOurs + "rt_dma_cases.gba", 5},
                      Cart{"rt_flag_stops", kOurs + "rt_flag_stops.gba", 8},
                      Cart{"rt_boot_state", kOurs + "rt_boot_state.gba", 3},
                      Cart{"rt_bg_enable", kOurs + "rt_bg_enable.gba", 5},
                      Cart{"rt_midline", kOurs + "rt_midline.gba", 5},
                      Cart{"bench_cpu", kOurs + "bench_cpu.gba", 20}, Cart{"demo", kOurs + "demo.gba", 30},
                      // Behaviours reached only through a table of pointers, and the
                      // frame loop the start code copies to IWRAM, whose veneer leads to
                      // a cartridge function nothing else calls.
                      Cart{"game_shaped", kOurs + "game_shaped.gba", 20},
                      // ARM calls made with MOV LR, PC then BX, one entered with another
                      // LR and one whose callee comes back in Thumb state.
                      // The return word in Thumb state runs on the bridge, and so do the
                      // calls' rewritten words.
                      Cart{"rt_link_call", kOurs + "rt_link_call.gba", 5, 0.93, 2},
                      // Work-RAM loops rewritten under them: a callee rewrites the loop's
                      // head, a DMA started in the loop a word of the loop it falls into,
                      // a store the head of the loop right after it (already fetched once);
                      // the rewritten words run on the bridge.
                      Cart{"rt_loop_patch", kOurs + "rt_loop_patch.gba", 5, 0.93, 4},
                      // A DMA rewrites rt_ram_patch's work-RAM loop while it runs; the
                      // patched loop matches no template and runs on the bridge.
                      Cart{"rt_ram_patch", kOurs + "rt_ram_patch.gba", 8, 0.25, 8}),
    [](const ::testing::TestParamInfo<Cart>& p) { return std::string(p.param.name); });

}  // namespace
