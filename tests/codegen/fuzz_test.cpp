// Differential test of the code generator against the reference
// interpreter: build-time batches of random ARM and Thumb instructions, each
// lowered and compiled against the real runtime, run from random register,
// flag and memory states on a console bus and compared with the interpreter
// on registers, status, memory and cycles.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "armv4t/arm_decode.h"
#include "armv4t/arm_ir.h"
#include "armv4t/interpreter/arm_cpu_bridge.h"
#include "armv4t/interpreter/interpreter.h"
#include "armv4t/thumb_decode.h"
#include "fuzz_case.h"
#include "runtime/arm/call_return_stack.h"
#include "runtime/arm/cpu_helpers.h"
#include "runtime/arm/dispatch.h"
#include "runtime/bridge/bus_bridge.h"
#include "runtime/bridge/yield.h"
#include "runtime/tools/headless_console.h"
#include "selfheal/overlay/overlay_callbacks.h"

// Generated code names the entry hook; a translated program defines it.
extern "C" void (*g_runtime_fn_entry_hook)(std::uint32_t);
void (*g_runtime_fn_entry_hook)(std::uint32_t) = nullptr;
// The overlay cases' table (defined with the wait-store cases).
extern "C" const GbaOverlayCallbacks* g_ovl;

namespace {

constexpr std::uint32_t kWindow = 0x1000;
constexpr std::uint32_t kEwram = 0x02000000u, kIwram = 0x03000000u, kRomSize = 0x10000;

// In 64 bits: an access at the top of the address space must not wrap into range.
bool in_range(std::uint32_t a, std::uint32_t n, std::uint64_t base, std::uint64_t size) {
    return a >= base && std::uint64_t{a} + n <= base + size;
}

bool in_window(std::uint32_t a, std::uint32_t n) {
    return in_range(a, n, kEwram, kWindow) || in_range(a, n, kIwram, kWindow);
}

// The interpreter's view of the console: only the data windows and the
// cartridge are reachable, so every case stays free of device side effects.
class WindowBus final : public armv4t::Bus {
public:
    explicit WindowBus(gba::GbaBus& bus) : bus_(bus) {}
    bool strayed = false;
    std::uint8_t read8(std::uint32_t a) override { return ok_read(a, 1) ? bus_.read8(a) : 0; }
    std::uint16_t read16(std::uint32_t a) override { return ok_read(a & ~1u, 2) ? bus_.read16(a) : 0; }
    std::uint32_t read32(std::uint32_t a) override { return ok_read(a & ~3u, 4) ? bus_.read32(a) : 0; }
    void write8(std::uint32_t a, std::uint8_t v) override {
        if (ok_write(a, 1)) bus_.write8(a, v);
    }
    void write16(std::uint32_t a, std::uint16_t v) override {
        if (ok_write(a & ~1u, 2)) bus_.write16(a, v);
    }
    void write32(std::uint32_t a, std::uint32_t v) override {
        if (ok_write(a & ~3u, 4)) bus_.write32(a, v);
    }
    int access_cycles(std::uint32_t a, std::uint8_t w, bool s) const override { return bus_.access_cycles(a, w, s); }
    int code_wait(std::uint32_t a, bool t, bool s) const override { return bus_.code_wait(a, t, s); }
    int prefetch_stall(int c, std::uint32_t a, bool t) override { return bus_.prefetch_stall(c, a, t); }

private:
    bool ok_read(std::uint32_t a, std::uint32_t n) {
        const bool ok = in_window(a, n) || in_range(a, n, 0x08000000u, kRomSize);
        strayed = strayed || !ok;
        return ok;
    }
    bool ok_write(std::uint32_t a, std::uint32_t n) {
        const bool ok = in_window(a, n);
        strayed = strayed || !ok;
        return ok;
    }
    gba::GbaBus& bus_;
};

struct Memory {
    std::vector<std::uint8_t> ewram, iwram;
    static Memory take(gba::GbaBus& b) {
        return {{b.ewram.begin(), b.ewram.begin() + kWindow}, {b.iwram.begin(), b.iwram.begin() + kWindow}};
    }
    void put(gba::GbaBus& b) const {
        std::memcpy(b.ewram.data(), ewram.data(), kWindow);
        std::memcpy(b.iwram.data(), iwram.data(), kWindow);
    }
    bool operator==(const Memory&) const = default;
};

void fill_random(std::vector<std::uint8_t>& bytes, std::uint64_t seed) {
    for (std::size_t i = 0; i < bytes.size(); i += 8) {
        seed += 0x9E3779B97F4A7C15ull;  // splitmix64
        std::uint64_t z = seed;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        z ^= z >> 31;
        std::memcpy(bytes.data() + i, &z, 8);
    }
}

std::uint32_t random_value(std::mt19937& rng) {
    switch (rng() % 6) {
    case 0: case 1: return kEwram + 0x600 + rng() % 0x400;
    case 2: return kIwram + 0x600 + rng() % 0x400;
    case 3: return rng() % 64;
    default: return rng();
    }
}

ArmCpuState random_state(std::mt19937& rng, bool thumb) {
    static const std::uint32_t modes[] = {0x10, 0x1F, 0x12, 0x11, 0x1F};
    ArmCpuState s{};
    for (auto& r : s.R) r = random_value(rng);
    for (auto& r : s.r13_bank) r = random_value(rng);
    for (auto& r : s.r14_bank) r = random_value(rng);
    for (auto& r : s.usr_r8_r12) r = random_value(rng);
    for (auto& r : s.fiq_r8_r12) r = random_value(rng);
    for (auto& r : s.spsr_bank) r = (rng() & 0xF00000FFu & ~0x1Fu) | modes[rng() % 5];
    s.cpsr = (rng() & 0xF0000000u) | CPSR_I_BIT | CPSR_F_BIT | (thumb ? CPSR_T_BIT : 0u) | modes[rng() % 5];
    return s;
}

struct Outcome {
    ArmCpuState cpu;
    Memory mem;
    std::uint64_t cycles;
};

class CodegenFuzz : public ::testing::Test {
protected:
    void SetUp() override {
        std::mt19937 rng(7);
        std::vector<std::uint8_t> rom(kRomSize);
        for (auto& b : rom) b = static_cast<std::uint8_t>(rng());
        // No frame-end yields: every case runs its one instruction. The
        // devices step, but no interrupt is enabled and no DMA armed.
        setenv("OXBOW_YIELD_ON_VBLANK", "0", 1);
        oxbow::runtime_yield_reload_switches();
        console_.boot_bytes(rom);
        bus_write_u16(0x04000000, 0x0080);  // forced blank: no picture to draw
    }
    void TearDown() override {
        unsetenv("OXBOW_YIELD_ON_VBLANK");
        oxbow::runtime_yield_reload_switches();
        g_dispatch_suspended = 0;
    }

    // Runs every case of one batch from `states` random states each.
    void run_batch(const FuzzCase* cases, std::size_t count, bool thumb, int states, std::size_t minimum) {
        gba::GbaBus& bus = console_.bus();
        std::mt19937 rng(thumb ? 1234u : 4321u);
        std::size_t compared = 0, mismatches = 0;
        int per_op[64] = {};
        std::size_t negative = 0;
        for (std::size_t i = 0; i < count; ++i) {
            const FuzzCase& c = cases[i];
            const armv4t::Instr in = thumb ? armv4t::ThumbDecoder::decode(static_cast<std::uint16_t>(c.raw), c.pc)
                                           : armv4t::ArmDecoder::decode(c.raw, c.pc);
            bus_write_u16(0x04000204, rng() & 0x5FFFu);  // wait states and prefetch vary per case
            for (int k = 0; k < states; ++k) {
                Memory before;
                before.ewram.resize(kWindow);
                before.iwram.resize(kWindow);
                fill_random(before.ewram, rng());
                fill_random(before.iwram, rng());
                const RuntimeWaitTable waits = g_runtime_waits;
                Outcome ref{};
                ArmCpuState start{};
                bool found = false;
                for (int attempt = 0; attempt < 12 && !found; ++attempt) {
                    start = random_state(rng, thumb);
                    start.R[15] = c.pc;
                    if (in.op == armv4t::IrOp::Msr) {
                        // An SPSR exists only in the exception modes.
                        const std::uint32_t mode = start.cpsr & 0x1Fu;
                        if (in.use_spsr && (mode == 0x10 || mode == 0x1F)) start.cpsr = (start.cpsr & ~0x1Fu) | 0x12u;
                    }
                    before.put(bus);
                    g_runtime_waits = waits;
                    armv4t::CPUState st;
                    oxbow::load_arm_cpu_into_interp(start, st);
                    WindowBus wbus(bus);
                    std::uint32_t cycles = 0;
                    armv4t::Interpreter::step(st, wbus, in, &cycles);
                    if (wbus.strayed) continue;
                    // No instruction may cost a negative count (a swap from
                    // cartridge code once did, through the prefetch model).
                    if (static_cast<std::int32_t>(cycles) <= 0) {
                        ++negative;
                        continue;
                    }
                    found = true;
                    ref.cpu = start;
                    oxbow::store_interp_into_arm_cpu(st, ref.cpu);
                    ref.mem = Memory::take(bus);
                    ref.cycles = cycles;
                }
                if (!found) continue;

                before.put(bus);
                g_runtime_waits = waits;
                g_cpu = start;
                runtime_call_stack_reset();
                // A call's callee is not part of the case: dispatch stops at
                // once and leaves R15 where the interpreter put it.
                g_dispatch_suspended = 1;
                g_suspended_pc = ref.cpu.R[15];
                const std::uint64_t t0 = g_runtime_cycles;
                c.run();
                g_dispatch_suspended = 0;
                Outcome got{g_cpu, Memory::take(bus), g_runtime_cycles - t0};
                ++compared;
                const bool same = std::memcmp(&got.cpu, &ref.cpu, sizeof got.cpu) == 0 && got.mem == ref.mem &&
                                  got.cycles == ref.cycles;
                if (!same && ++mismatches && ++per_op[static_cast<int>(in.op)] == 1) {
                    ADD_FAILURE() << std::hex << "raw=0x" << c.raw << " pc=0x" << c.pc << " (" << armv4t::format_ir(in)
                                  << ") cpsr0=0x" << start.cpsr << ": R15 0x" << got.cpu.R[15] << " vs 0x" << ref.cpu.R[15]
                                  << ", cpsr 0x" << got.cpu.cpsr << " vs 0x" << ref.cpu.cpsr << std::dec << ", cycles "
                                  << got.cycles << " vs " << ref.cycles << ", regs "
                                  << (std::memcmp(got.cpu.R, ref.cpu.R, sizeof got.cpu.R) == 0 ? "same" : "differ")
                                  << ", banks "
                                  << (std::memcmp(&got.cpu.r13_bank, &ref.cpu.r13_bank,
                                                  sizeof got.cpu - offsetof(ArmCpuState, r13_bank)) == 0
                                          ? "same"
                                          : "differ")
                                  << ", memory " << (got.mem == ref.mem ? "same" : "differs");
                }
            }
        }
        EXPECT_EQ(mismatches, 0u);
        EXPECT_EQ(negative, 0u) << "instructions that cost no cycles or a negative count";
        EXPECT_GE(compared, minimum);
        std::printf("%s: %zu instructions, %zu cases compared, %zu non-positive counts\n",
                    thumb ? "thumb" : "arm", count, compared, negative);
    }

    // Every line of a batch from `states` random states: the whole line as
    // the emitter wrote it (its run form while every check answers in
    // place, which the fixture's quiet machine keeps) against the
    // interpreter stepping its instructions. An overlay's with the callback
    // table bound as the loader binds it.
    // With rom_bases, half the states point a low register into the
    // cartridge, so a cartridge line's load there leaves its fast copy by
    // its way back to the member's own frame.
    void run_lines(const FuzzRun* lines, std::size_t count, bool thumb, bool overlay, int states,
                   std::size_t minimum, bool rom_bases = false) {
        GbaOverlayCallbacks table{};
        if (overlay) {
            oxbow::fill_overlay_callbacks(table);
            g_ovl = &table;
        }
        gba::GbaBus& bus = console_.bus();
        std::mt19937 rng(thumb ? 99u : 77u);
        const std::uint32_t size = thumb ? 2 : 4;
        std::size_t compared = 0, mismatches = 0;
        for (std::size_t i = 0; i < count; ++i) {
            const FuzzRun& c = lines[i];
            std::vector<armv4t::Instr> ins;
            for (std::uint32_t k = 0; k < c.n; ++k) {
                const std::uint32_t at = c.pc + k * size;
                ins.push_back(thumb ? armv4t::ThumbDecoder::decode(static_cast<std::uint16_t>(c.raw[k]), at)
                                    : armv4t::ArmDecoder::decode(c.raw[k], at));
                // Cartridge lines read no code bytes: run members never
                // address through r15.
                if (at >> 24 < 8) {
                    if (thumb) bus_write_u16(at, c.raw[k]);
                    else bus_write_u32(at, c.raw[k]);
                }
            }
            bus_write_u16(0x04000204, rng() & 0x5FFFu);
            for (int k = 0; k < states; ++k) {
                Memory before;
                before.ewram.resize(kWindow);
                before.iwram.resize(kWindow);
                fill_random(before.ewram, rng());
                fill_random(before.iwram, rng());
                const RuntimeWaitTable waits = g_runtime_waits;
                ArmCpuState start = random_state(rng, thumb);
                start.R[15] = c.pc;
                if (rom_bases && rng() % 2) start.R[rng() % 8] = 0x08000100u + (rng() % 0x1000u & ~3u);
                before.put(bus);
                g_runtime_waits = waits;
                armv4t::CPUState st;
                oxbow::load_arm_cpu_into_interp(start, st);
                WindowBus wbus(bus);
                std::uint64_t ref_cycles = 0;
                bool usable = true;
                for (const armv4t::Instr& in : ins) {
                    std::uint32_t cycles = 0;
                    armv4t::Interpreter::step(st, wbus, in, &cycles);
                    ref_cycles += cycles;
                    if (static_cast<std::int32_t>(cycles) <= 0) usable = false;
                }
                if (wbus.strayed || !usable) continue;
                Outcome ref{start, Memory::take(bus), ref_cycles};
                oxbow::store_interp_into_arm_cpu(st, ref.cpu);

                before.put(bus);
                g_runtime_waits = waits;
                g_cpu = start;
                runtime_call_stack_reset();
                g_dispatch_suspended = 1;
                g_suspended_pc = ref.cpu.R[15];
                const std::uint64_t t0 = g_runtime_cycles;
                c.run();
                g_dispatch_suspended = 0;
                Outcome got{g_cpu, Memory::take(bus), g_runtime_cycles - t0};
                ++compared;
                const bool same = std::memcmp(&got.cpu, &ref.cpu, sizeof got.cpu) == 0 && got.mem == ref.mem &&
                                  got.cycles == ref.cycles;
                if (!same && ++mismatches <= 5) {
                    std::string listing;
                    for (const armv4t::Instr& in : ins) listing += armv4t::format_ir(in) + "; ";
                    ADD_FAILURE() << std::hex << "pc=0x" << c.pc << " [" << listing << "] cpsr0=0x" << start.cpsr
                                  << ": R15 0x" << got.cpu.R[15] << " vs 0x" << ref.cpu.R[15] << ", cpsr 0x"
                                  << got.cpu.cpsr << " vs 0x" << ref.cpu.cpsr << std::dec << ", cycles " << got.cycles
                                  << " vs " << ref.cycles << ", regs "
                                  << (std::memcmp(got.cpu.R, ref.cpu.R, sizeof got.cpu.R) == 0 ? "same" : "differ")
                                  << ", memory " << (got.mem == ref.mem ? "same" : "differs");
                }
            }
        }
        g_ovl = nullptr;
        EXPECT_EQ(mismatches, 0u);
        EXPECT_GE(compared, minimum);
        std::printf("%s%s: %zu lines, %zu compared\n", overlay ? "overlay " : "", thumb ? "thumb" : "arm", count,
                    compared);
    }

    oxbow::tools::HeadlessConsole console_;
};

TEST_F(CodegenFuzz, ArmMatchesInterpreter) { run_batch(kFuzzCases_arm, kFuzzCaseCount_arm, false, 25, 100000); }
TEST_F(CodegenFuzz, ThumbMatchesInterpreter) { run_batch(kFuzzCases_thumb, kFuzzCaseCount_thumb, true, 25, 100000); }

// Straight lines of run members, translated (from work RAM and the
// cartridge) and as overlays.
TEST_F(CodegenFuzz, RunLinesMatchInterpreter) {
    run_lines(kRunArmCases, kRunArmCount, false, false, 20, 3000);
    run_lines(kRunThumbCases, kRunThumbCount, true, false, 20, 3000);
    run_lines(kRunCartArmCases, kRunCartArmCount, false, false, 20, 3000, true);
    run_lines(kRunCartThumbCases, kRunCartThumbCount, true, false, 20, 3000, true);
    run_lines(kRunOverlayArmCases, kRunOverlayArmCount, false, true, 20, 3000);
    run_lines(kRunOverlayThumbCases, kRunOverlayThumbCount, true, true, 20, 3000);
}

}  // namespace
