// One missed function, from one machine state, run three ways: interpreted
// by the bridge, and as overlays built by tcc and by g++. Registers, every
// device section, memory and the cycle clock must come out equal.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "runtime/arm/call_return_stack.h"
#include "runtime/arm/cpu_helpers.h"
#include "runtime/arm/dispatch.h"
#include "runtime/bridge/bus_bridge.h"
#include "runtime/selfheal_bridge/interpreter_bridge.h"
#include "runtime/tools/headless_console.h"
#include "selfheal/overlay/overlay_loader.h"
#include "state/savestate/savestate.h"

namespace {

// bench_cpu: the Thumb veneer that enters the ARM mixing loop in IWRAM
// (mix(src, n, seed): multiplies, shifts, loads and a loop).
constexpr std::uint32_t kMixFromThumb = 0x08000394;
constexpr std::uint32_t kReturnTo = 0x08000000;

struct Outcome {
    ArmCpuState cpu{};
    std::uint64_t cycles = 0;
    std::vector<std::uint8_t> state;
    // What the last load left for the reads that look at the CPU, the
    // stores the idle-loop check saw, and those an observer saw.
    std::uint32_t access_pc = 0;
    bool access_thumb = false, bios_readable = false;
    std::uint64_t disturbed = 0;
    std::uint64_t observed = 0;
};

// What the bus was left with: the clock, the reading context and the
// stores each watcher counted.
auto bus_of(const Outcome& o) {
    return std::tuple(o.cycles, o.access_pc, o.access_thumb, o.bios_readable, o.disturbed, o.observed);
}

// Counts the writes it sees and lets each through.
struct CountingObserver : gba::BusWriteObserver {
    std::uint64_t writes = 0;
    bool on_bus_write(std::uint8_t, std::uint32_t, std::uint32_t, std::uint8_t, std::uint32_t, std::uint32_t) override {
        ++writes;
        return false;
    }
};

class Differential : public testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(console_.boot_file(std::string(TOVA_ROM_DIR) + "/bench_cpu_untranslated.gba", &error)) << error;
        run_in();
        begin_call();
    }
    // Four frames in from boot.
    void run_in() {
        console_.bus().rtc.set_emulated_clock(0, 0);
        ASSERT_TRUE(console_.run_frames(4));
        ctx_.bus = &console_.bus();
        ctx_.ppu = &console_.ppu();
        ctx_.rom_sha1 = "0123456789abcdef0123456789abcdef01234567";
        ctx_.steps = &steps_;
        ctx_.halted_cycles = &halted_;
        ctx_.seen_ppu_frame = &seen_;
    }
    // The call's arguments set, optionally under another WAITCNT and with
    // its data elsewhere.
    void begin_call(int waitcnt = -1, std::uint32_t data = 0x02000000) {
        if (waitcnt >= 0) console_.bus().write16(0x04000204, static_cast<std::uint16_t>(waitcnt));
        // The call: mix(EWRAM data, 300 words, seed) from Thumb code.
        g_cpu.R[0] = data;
        g_cpu.R[1] = words();
        g_cpu.R[2] = 0x1234567;
        g_cpu.R[14] = kReturnTo;
        g_cpu.cpsr = (g_cpu.cpsr & ~(0x1Fu | CPSR_T_BIT)) | 0x1F | (thumb_entry_ ? CPSR_T_BIT : 0u);
        std::string why;
        ASSERT_TRUE(oxbow::debug::save_state_bytes(&start_, ctx_, &why)) << why;
        start_cpu_ = g_cpu;
        start_cycles_ = g_runtime_cycles;
    }
    void TearDown() override {
        console_.bus().observer = nullptr;
        std::error_code ignored;
        for (const char* backend : {"tcc", "gcc"}) std::filesystem::remove_all(cache_dir(backend), ignored);
    }
    virtual std::uint32_t words() const { return 300; }
    // The machine, the CPU and the clock as saved.
    void load(const std::vector<std::uint8_t>& state, const ArmCpuState& cpu, std::uint64_t cycles) {
        std::string why;
        ASSERT_TRUE(oxbow::debug::load_state_bytes(state.data(), state.size(), ctx_, &why)) << why;
        g_cpu = cpu;
        g_runtime_cycles = cycles;
        runtime_call_stack_reset();
    }
    void restore() {
        load(start_, start_cpu_, start_cycles_);
        observer_.writes = 0;
        epoch_ = g_idle_disturb_epoch;
    }
    Outcome finish() {
        Outcome o;
        o.cpu = g_cpu;
        o.cycles = g_runtime_cycles;
        std::string why;
        EXPECT_TRUE(oxbow::debug::save_state_bytes(&o.state, ctx_, &why)) << why;
        const gba::GbaBus& bus = console_.bus();
        o.access_pc = bus.access_pc;
        o.access_thumb = bus.access_thumb;
        o.bios_readable = bus.bios_readable;
        o.disturbed = g_idle_disturb_epoch - epoch_;
        o.observed = observer_.writes;
        return o;
    }
    Outcome interpreted() {
        restore();
        EXPECT_EQ(runtime_bridge_interpret(entry_, thumb_entry_ ? 1u : 0u, kReturnTo, 0), 1);
        return finish();
    }
    // Each test run its own cache: tests run in parallel, and other runs of
    // the same test (other build folders) share the temporary folder.
    static std::string cache_dir(const char* backend) {
        return testing::TempDir() + "differential_" + testing::UnitTest::GetInstance()->current_test_info()->name() +
               "_" + backend + "_" + std::to_string(::getpid());
    }
    Outcome native(const char* backend) {
        restore();
        const std::string cache = cache_dir(backend);
        if (!keep_cache_) std::filesystem::remove_all(cache);
        ::setenv("OXBOW_HEAL_CACHE", cache.c_str(), 1);
        ::setenv("OXBOW_HEAL_BACKEND", backend, 1);
        ::setenv("OXBOW_SYNC_OVERLAY_HEAL", "1", 1);
        ::setenv("OXBOW_RAM_OVERLAY_HEAL", "1", 1);
        oxbow::overlay_loader_init("", "differential", nullptr);
        // Built before the call, so the whole call runs native.
        EXPECT_TRUE(oxbow::overlay_request_compile(entry_, thumb_entry_));
        if (entry_ == kMixFromThumb) {
            EXPECT_TRUE(oxbow::overlay_request_compile(0x08000398, false));
            EXPECT_TRUE(oxbow::overlay_request_compile(0x03000044, false));
        }
        runtime_call_push_return(kReturnTo);
        runtime_dispatch(entry_ | (thumb_entry_ ? 1u : 0u));
        Outcome o = finish();
        std::uint64_t calls = 0;
        const bool mix = entry_ == kMixFromThumb;
        EXPECT_TRUE(oxbow::overlay_query(mix ? 0x03000044 : entry_, !mix && thumb_entry_, &calls));
        EXPECT_EQ(calls, 1u) << "the loop ran as an overlay";
        check_native();
        oxbow::overlay_loader_shutdown();
        for (const char* v : {"OXBOW_HEAL_CACHE", "OXBOW_HEAL_BACKEND", "OXBOW_SYNC_OVERLAY_HEAL", "OXBOW_RAM_OVERLAY_HEAL"})
            ::unsetenv(v);
        return o;
    }

    // Both compilers' overlays end with the registers, clock, memory and
    // devices the interpreter left.
    void expect_overlays_equal(const Outcome& want) {
        for (const char* backend : {"tcc", "gcc"}) {
            const Outcome got = native(backend);
            for (int r = 0; r < 16; ++r) EXPECT_EQ(got.cpu.R[r], want.cpu.R[r]) << backend << " r" << r;
            EXPECT_EQ(got.cpu.cpsr, want.cpu.cpsr) << backend;
            EXPECT_EQ(got.cycles, want.cycles) << backend;
            EXPECT_TRUE(got.state == want.state) << backend << ": memory or device state differs";
        }
    }

    // What a test checks of the overlays while they are still loaded.
    virtual void check_native() {}

    // The same with the bus and flags too; note says what the run was.
    void expect_backends_match(const Outcome& want, const std::string& note) {
        for (const char* backend : {"tcc", "gcc"}) {
            const std::string who = backend + note;
            const Outcome got = native(backend);
            for (int r = 0; r < 16; ++r) EXPECT_EQ(got.cpu.R[r], want.cpu.R[r]) << who << " r" << r;
            EXPECT_EQ(got.cpu.cpsr, want.cpu.cpsr) << who;
            EXPECT_EQ(bus_of(got), bus_of(want)) << who << ": cycles, reading context, stores disturbed, stores observed";
            EXPECT_TRUE(got.state == want.state) << who << ": memory or device state differs";
        }
    }

    oxbow::tools::HeadlessConsole console_;
    std::uint32_t entry_ = kMixFromThumb;
    bool thumb_entry_ = true;
    bool keep_cache_ = false;  // a test's calls after its first load what it built
    oxbow::debug::SnapshotContext ctx_;
    std::uint64_t steps_ = 0, halted_ = 0, seen_ = 0;
    std::vector<std::uint8_t> start_;
    ArmCpuState start_cpu_{};
    std::uint64_t start_cycles_ = 0;
    std::uint64_t epoch_ = 0;
    CountingObserver observer_;
};

TEST_F(Differential, TccAndGccOverlaysEqualTheInterpreter) {
    const Outcome want = interpreted();
    ASSERT_EQ(want.cpu.R[15], kReturnTo);
    ASSERT_GT(want.cycles, start_cycles_ + 300u * 4) << "the loop ran";
    expect_overlays_equal(want);
}

// Overlays make work-RAM accesses in place: the bus must be left as the
// bridge leaves it, with and without a write observer on it.
TEST_F(Differential, OverlaysLeaveTheBusAsTheInterpreter) {
    for (const bool observed : {false, true}) {
        console_.bus().observer = observed ? &observer_ : nullptr;
        const Outcome want = interpreted();
        ASSERT_EQ(want.cpu.R[15], kReturnTo);
        for (const char* backend : {"tcc", "gcc"}) {
            const std::string at = std::string(backend) + (observed ? " observed" : "");
            const Outcome got = native(backend);
            EXPECT_EQ(bus_of(got), bus_of(want)) << at << ": cycles, reading context, stores disturbed, stores observed";
            EXPECT_TRUE(got.state == want.state) << at << ": memory or device state differs";
        }
    }
}

// A call long enough that the loop runs across the events of many lines
// (drawn as it runs), its runs stopped at each and started again inside it.
class LongDifferential : public Differential {
protected:
    std::uint32_t words() const override { return 6000; }
};

TEST_F(LongDifferential, ALoopAcrossLineEventsEqualsTheInterpreter) {
    const Outcome want = interpreted();
    ASSERT_EQ(want.cpu.R[15], kReturnTo);
    ASSERT_GT(want.cycles, start_cycles_ + 40u * 1232u) << "the loop ran across forty lines";
    expect_overlays_equal(want);
}

constexpr std::uint32_t kEwram = 0x02000000;

// Thumb loops run from cartridge code, placed after the bench ROM: each
// pass stores, loads and counts down, so its runs restart at the loop's
// first instruction and through the cartridge's wait table.
constexpr std::uint32_t kLoopsAt = 0x800;
// str r2,[r0]; ldr r3,[r0]; add r2,r3; add r0,#4; sub r1,#1; bne; bx lr
constexpr std::uint16_t kStoreLoad[] = {0x6002, 0x6803, 0x18d2, 0x3004, 0x3901, 0xd1f9, 0x4770};
// The same loop after add r2,#1; cmp r2,#0; b (next): first entered by a
// jump out of a run that ends on a compare.
constexpr std::uint16_t kAfterCompare[] = {0x3201, 0x2a00, 0xe7ff, 0x6002, 0x6803,
                                           0x18d2, 0x3004, 0x3901, 0xd1f9, 0x4770};
// r4 = BG0HOFS; each pass stores its data and to the I/O register.
constexpr std::uint16_t kIoStore[] = {0x2404, 0x0624, 0x3410, 0x6002, 0x8022,
                                      0x3205, 0x3004, 0x3901, 0xd1f9, 0x4770};

struct LoopCode {
    const char* name;
    std::uint32_t offset;
    const std::uint16_t* code;
    std::size_t halfwords;
};
constexpr LoopCode kLoops[] = {
    {"store-load", 0x00, kStoreLoad, std::size(kStoreLoad)},
    {"after-compare", 0x40, kAfterCompare, std::size(kAfterCompare)},
    {"io-store", 0x80, kIoStore, std::size(kIoStore)},
};

// The bench cartridge with code of ours at offset at past its own, booted
// four frames in: each case starts from there.
class PatchedDifferential : public Differential {
protected:
    void boot_patched(std::uint32_t at, const std::vector<std::uint8_t>& code) {
        std::ifstream in(std::string(TOVA_ROM_DIR) + "/bench_cpu_untranslated.gba", std::ios::binary);
        std::vector<std::uint8_t> rom(std::istreambuf_iterator<char>(in), {});
        ASSERT_FALSE(rom.empty());
        ASSERT_LE(rom.size(), at) << "our code goes after the bench code";
        rom.resize(at, 0);
        rom.insert(rom.end(), code.begin(), code.end());
        console_.boot_bytes(rom);
        run_in();
        for (const char* backend : {"tcc", "gcc"})
            std::filesystem::remove_all(cache_dir(backend));
        std::string why;
        ASSERT_TRUE(oxbow::debug::save_state_bytes(&booted_, ctx_, &why)) << why;
        booted_cpu_ = g_cpu;
        booted_cycles_ = g_runtime_cycles;
    }
    std::uint32_t words() const override { return passes_; }
    std::vector<std::uint8_t> booted_;
    ArmCpuState booted_cpu_{};
    std::uint64_t booted_cycles_ = 0;
    std::uint32_t passes_ = 0;
};

class CartridgeDifferential : public PatchedDifferential {
protected:
    void SetUp() override {
        std::vector<std::uint8_t> code(0x100, 0);
        for (const LoopCode& loop : kLoops)
            for (std::size_t i = 0; i < loop.halfwords; ++i) {
                code[loop.offset + 2 * i] = static_cast<std::uint8_t>(loop.code[i]);
                code[loop.offset + 2 * i + 1] = static_cast<std::uint8_t>(loop.code[i] >> 8);
            }
        boot_patched(kLoopsAt, code);
        keep_cache_ = true;
    }
};

// Loop kind by WAITCNT (cartridge waits, prefetch) and pass count, each
// call kept inside one frame, across many lines' events; each run
// with and without a write observer: registers, flags, clock, reading
// context, store counts and every device section equal the interpreter's.
TEST_F(CartridgeDifferential, CartridgeLoopsEqualTheInterpreter) {
    struct Case {
        std::size_t loop;
        std::uint16_t waitcnt;
        std::uint32_t passes;
        std::uint32_t data = kEwram;
    };
    // IWRAM data, past the bench code and short of the stacks: with prefetch
    // on, each access fits one sequential wait of the code's fetch.
    constexpr std::uint32_t kIwram = 0x03001000;
    const Case cases[] = {
        {0, 0x4317, 5000, kIwram}, {1, 0x45B7, 3000, kIwram}, {2, 0x4014, 5000, kIwram},
        {0, 0x0000, 300}, {0, 0x4317, 8000}, {0, 0x4014, 2000}, {0, 0x0317, 6000}, {0, 0x45B7, 5000},
        {1, 0x0000, 6000}, {1, 0x4317, 300}, {1, 0x4014, 8000}, {1, 0x0317, 2000}, {1, 0x45B7, 5000},
        {2, 0x0000, 2000}, {2, 0x4317, 5000}, {2, 0x4014, 300}, {2, 0x0317, 5000}, {2, 0x45B7, 8000},
    };
    for (const Case& c : cases) {
        const LoopCode& loop = kLoops[c.loop];
        char at[80];
        std::snprintf(at, sizeof at, "%s WAITCNT=%04X passes=%u data=%08X", loop.name, c.waitcnt, c.passes, c.data);
        SCOPED_TRACE(at);
        load(booted_, booted_cpu_, booted_cycles_);  // four frames in
        passes_ = c.passes;
        entry_ = 0x08000000 + kLoopsAt + loop.offset;
        begin_call(c.waitcnt, c.data);
        for (const bool observed : {false, true}) {
            console_.bus().observer = observed ? &observer_ : nullptr;
            const Outcome want = interpreted();
            ASSERT_EQ(want.cpu.R[15], kReturnTo);
            ASSERT_EQ(want.cpu.R[1], 0u) << "the loop ended within the frame";
            ASSERT_GT(want.cycles, start_cycles_ + 3u * c.passes);
            expect_backends_match(want, observed ? " observed" : "");
        }
        console_.bus().observer = nullptr;
    }
}

// ARM callers that call through a register (MOV LR, PC; BX R6) or a table
// (MOV LR, PC; LDR PC, [R6]) once a pass, and a Thumb one through a BL to
// a BX R6 veneer, from cartridge code at 0x800: caller(data, passes, seed)
// adds each call's result to the seed.
constexpr std::uint32_t kCallsAt = 0x800;
constexpr std::uint32_t kCallCode[] = {
    0xE92D4070, 0xE1A04001, 0xE1A05000, 0xE59F6030, 0xE1A00005, 0xE1A01002,
    0xE1A0E00F, 0xE12FFF16, 0xE0822000, 0xE2855004, 0xE2544001, 0x1AFFFFF7,
    0xE1A00002, 0xE8BD4070, 0xE12FFF1E, 0xE0822080, 0xEAFFFFF7, 0x08000A01,
    0xE1A00000, 0xE1A00000, 0xE1A00000, 0xE1A00000, 0xE1A00000, 0xE1A00000,
    0xE1A00000, 0xE1A00000, 0xE1A00000, 0xE1A00000, 0xE1A00000, 0xE1A00000,
    0xE1A00000, 0xE1A00000, 0xE92D4070, 0xE1A04001, 0xE1A05000, 0xE59F6030,
    0xE1A00005, 0xE1A01002, 0xE1A0E00F, 0xE12FFF16, 0xE0822000, 0xE2855004,
    0xE2544001, 0x1AFFFFF7, 0xE1A00002, 0xE8BD4070, 0xE12FFF1E, 0xE0822080,
    0xEAFFFFF7, 0x08000A11, 0xE1A00000, 0xE1A00000, 0xE1A00000, 0xE1A00000,
    0xE1A00000, 0xE1A00000, 0xE1A00000, 0xE1A00000, 0xE1A00000, 0xE1A00000,
    0xE1A00000, 0xE1A00000, 0xE1A00000, 0xE1A00000, 0xE92D4070, 0xE1A04001,
    0xE1A05000, 0xE59F6030, 0xE1A00005, 0xE1A01002, 0xE1A0E00F, 0xE12FFF16,
    0xE0822000, 0xE2855004, 0xE2544001, 0x1AFFFFF7, 0xE1A00002, 0xE8BD4070,
    0xE12FFF1E, 0xE0822080, 0xEAFFFFF7, 0x08000A31, 0xE1A00000, 0xE1A00000,
    0xE1A00000, 0xE1A00000, 0xE1A00000, 0xE1A00000, 0xE1A00000, 0xE1A00000,
    0xE1A00000, 0xE1A00000, 0xE1A00000, 0xE1A00000, 0xE1A00000, 0xE1A00000,
    0xE92D4070, 0xE1A04001, 0xE1A05000, 0xE59F6038, 0xE1A00005, 0xE1A01002,
    0xE1A0E00F, 0xE596F000, 0xE0822000, 0xE2855004, 0xE2544001, 0x1AFFFFF7,
    0xE1A00002, 0xE8BD4070, 0xE12FFF1E, 0x080009C0, 0xE5903000, 0xE0810123,
    0xE12FFF1E, 0x080009BC, 0xE1A00000, 0xE1A00000, 0xE1A00000, 0xE1A00000,
    0xE1A00000, 0xE1A00000, 0xE1A00000, 0xE1A00000, 0xE1A00000, 0xE1A00000,
    0xE1A00000, 0xE1A00000, 0x185B6803, 0x08D86003, 0x46C04770, 0x46C046C0,
    0x42192301, 0x1CC8D101, 0x1D484770, 0x47184B00, 0x080008BC, 0x46C046C0,
    0x46C046C0, 0x46C046C0, 0x230CB410, 0x18642400, 0x3B010849, 0x6803D1FB,
    0x60034063, 0xBC101C20, 0x46C04770, 0x46C046C0, 0x46C046C0, 0x46C046C0,
    0x46C046C0, 0x46C046C0, 0x46C046C0, 0x46C046C0, 0x46C046C0, 0x46C046C0,
    0x46C046C0, 0x46C046C0, 0x46C046C0, 0x46C046C0, 0x000CB570, 0x4E070005,
    0x00110028, 0xF808F000, 0x35041812, 0xD1F73C01, 0xBC700010, 0x4718BC08,
    0x00004730, 0x08000A01,
};
// Each caller's offset, its set and where its call returns.
struct Caller {
    const char* name;
    std::uint32_t offset;
    bool thumb;
    std::uint32_t ret;
};
// Thumb callees: a load and store then BX LR; one that on odd seeds comes
// back to the caller's other word (offset + 0x3C) instead; a counted loop
// long enough that most interrupts land in it. An ARM callee for the table.
constexpr Caller kCallers[] = {{"bx normal return", 0x000, false, 0x020},
                               {"bx returns elsewhere", 0x080, false, 0x0A0},
                               {"bx long callee", 0x100, false, 0x120},
                               {"ldr pc table", 0x180, false, 0x1A0},
                               {"bl to a bx veneer", 0x280, true, 0x290}};

class LinkCallDifferential : public PatchedDifferential {
protected:
    void SetUp() override {
        std::vector<std::uint8_t> code;
        for (const std::uint32_t w : kCallCode)
            for (unsigned b = 0; b < 4; ++b) code.push_back(static_cast<std::uint8_t>(w >> (8 * b)));
        boot_patched(kCallsAt, code);
    }
    // The call came back into the caller's overlay each time: nothing was
    // ever dispatched to its return word.
    void check_native() override {
        std::uint64_t calls = 0;
        const bool built = oxbow::overlay_query(0x08000000 + kCallsAt + caller_->ret, caller_->thumb, &calls);
        EXPECT_TRUE(!built || calls == 0) << "returns went through the dispatcher";
    }
    const Caller* caller_ = &kCallers[0];
};

// Caller by WAITCNT and passes, with and without a timer interrupt every
// 1,024 cycles: registers, flags, clock, bus and every device section equal
// the interpreter's, for tcc and g++ overlays.
TEST_F(LinkCallDifferential, CallsThatGoOnAfterTheCallEqualTheInterpreter) {
    struct Case {
        std::size_t caller;
        std::uint16_t waitcnt;
        std::uint32_t passes;
        bool timer_irq;
    };
    const Case cases[] = {
        {0, 0x4317, 400, false}, {0, 0x0000, 150, true}, {1, 0x4317, 400, false}, {1, 0x45B7, 300, true},
        {2, 0x4317, 300, true},  {2, 0x0000, 200, false}, {3, 0x4317, 400, false}, {3, 0x4014, 300, true},
        {4, 0x4317, 400, false}, {4, 0x0000, 200, true},
    };
    for (const Case& c : cases) {
        const Caller& caller = kCallers[c.caller];
        char at[96];
        std::snprintf(at, sizeof at, "%s WAITCNT=%04X passes=%u%s", caller.name, c.waitcnt, c.passes,
                      c.timer_irq ? " timer IRQ" : "");
        SCOPED_TRACE(at);
        load(booted_, booted_cpu_, booted_cycles_);
        passes_ = c.passes;
        caller_ = &caller;
        entry_ = 0x08000000 + kCallsAt + caller.offset;
        thumb_entry_ = caller.thumb;
        gba::GbaBus& bus = console_.bus();
        if (c.timer_irq) {
            // Timer 0 at the full clock, reloaded from 0xFC00, interrupting.
            bus.write16(0x04000100, 0xFC00);
            bus.write16(0x04000102, 0x00C0);
            bus.write16(0x04000200, static_cast<std::uint16_t>(bus.read16(0x04000200) | 0x0008));
            bus.write16(0x04000208, 1);
            bus.write16(0x03007FF8, 0);  // the handler marks what it served here
            g_cpu.cpsr &= ~0x80u;
        }
        begin_call(c.waitcnt, kEwram);
        const Outcome want = interpreted();
        ASSERT_EQ(want.cpu.R[15], kReturnTo);
        if (c.timer_irq) {
            ASSERT_TRUE(bus.read16(0x03007FF8) & 0x0008) << "the timer interrupted the calls";
        }
        ASSERT_GT(want.cycles, start_cycles_ + 10u * c.passes);
        expect_backends_match(want, "");
    }
}

// The fallback, not the short way: a dispatch observer turns an overlay's
// call off its short way, and the full resolve it falls back to tells the
// observer once a call, for both compilers, with the interpreter's outcome.
TEST_F(LinkCallDifferential, AWatchedCalleeIsSeenAtEveryCall) {
    static std::uint32_t watched = 0, seen = 0;
    struct Watch {
        Watch() {
            g_runtime_observed_pcs[0] = watched;
            g_runtime_observed_pc_count = 1;
            g_runtime_dispatch_observer = [](std::uint32_t pc, std::uint32_t) { seen += pc == watched; };
        }
        ~Watch() {
            g_runtime_observed_pc_count = 0;
            g_runtime_dispatch_observer = nullptr;
        }
    };
    // The caller and the Thumb callee it calls once a pass.
    const std::pair<std::size_t, std::uint32_t> cases[] = {{0, 0x08000A00}, {1, 0x08000A10}};
    for (const auto& [which, callee] : cases) {
        const Caller& caller = kCallers[which];
        SCOPED_TRACE(caller.name);
        load(booted_, booted_cpu_, booted_cycles_);
        passes_ = 120;
        caller_ = &caller;
        entry_ = 0x08000000 + kCallsAt + caller.offset;
        thumb_entry_ = caller.thumb;
        begin_call(0x4317, kEwram);
        const Outcome want = interpreted();
        ASSERT_EQ(want.cpu.R[15], kReturnTo);
        watched = callee;
        seen = 0;
        {
            const Watch watch;
            expect_backends_match(want, " watched");
        }
        EXPECT_EQ(seen, 2 * passes_) << "every call of each compiler's overlay";
    }
}

// ARM callers in IWRAM at 0x03002000, caller(data, passes, seed):
// 0x000 and 0x080 call a loader through BX R6 and LDR PC, [R6] with R3 at
// the code after the call; on its 37th call the loader copies two other
// words over that code, by stores for the first, by DMA for the second. 0x100 is a command loop (LDR PC, [R5, R0, LSL #2])
// whose handlers branch back to its top and never return. 0x180 calls
// through LDR PC with another LR on passes 1 mod 4, and its callee returns
// in Thumb state on passes 2 mod 4, where the return word's halfwords run
// on through a branch to a BX PC back to ARM.
constexpr std::uint32_t kRamCallsAt = 0x03002000, kLoaderCount = 0x03002FF0;
constexpr std::uint32_t kRamCallCode[] = {
    0xE92D4070, 0xE1A04001, 0xE1A05000, 0xE59F6028, 0xE1A00005, 0xE28F3004,
    0xE1A0E00F, 0xE12FFF16, 0xE0822000, 0xE2855004, 0xE2544001, 0x1AFFFFF7,
    0xE1A00002, 0xE8BD4070, 0xE12FFF1E, 0x03002600, 0xE92D4070, 0xE1A04001,
    0xE1A05000, 0xE59F6028, 0xE1A00005, 0xE28F3004, 0xE1A0E00F, 0xE596F000,
    0xE0822000, 0xE2855004, 0xE2544001, 0x1AFFFFF7, 0xE1A00002, 0xE8BD4070,
    0xE12FFF1E, 0x0300266C, 0xE92D4070, 0xE1A04000, 0xE1A06001, 0xE28F5038,
    0xE4940004, 0xE2000001, 0xE1A0E00F, 0xE795F100, 0xEAFFFFFA, 0xE2822001,
    0xE2566001, 0x1AFFFFF7, 0xEA000002, 0xE0222082, 0xE2566001, 0x1AFFFFF3,
    0xE1A00002, 0xE8BD4070, 0xE12FFF1E, 0x03002124, 0x03002134, 0xE92D4070,
    0xE1A04001, 0xE1A05000, 0xE28F6050, 0xE4950004, 0xE2043003, 0xE3530001,
    0x028FE024, 0x0A000000, 0xE1A0E00F, 0xE596F000, 0xE1A00000, 0xE0822000,
    0xE2544001, 0x1AFFFFF4, 0xE1A00002, 0xE8BD4070, 0xE12FFF1E, 0xE2822007,
    0xEAFFFFF7, 0xE2043003, 0xE3530002, 0xE0200004, 0x038EE001, 0xE12FFF1E,
    0x030021D0, 0x46C00000, 0x46C04778, 0xEAFFFF2C, 0xE5900000, 0xE59FC06C,
    0xE59C1000, 0xE2811001, 0xE58C1000, 0xE3510025, 0x1A000004, 0xE28F104C,
    0xE591C000, 0xE583C000, 0xE591C004, 0xE583C004, 0xE12FFF1E, 0xE5900000,
    0xE59FC038, 0xE59C1000, 0xE2811001, 0xE58C1000, 0xE3510025, 0x1A000005,
    0xE59FC024, 0xE28F1014, 0xE58C1000, 0xE58C3004, 0xE3A013A1, 0xE58C1008,
    0xE12FFF1E, 0x03002634, 0xE0222000, 0xE2855008, 0x03002FF0, 0x040000D4,
    // 0x200: the bx caller again, whose loader (0x280) on its 37th call
    // writes one word past the three the return fetches: the MOV after the
    // loop becomes an MVN.
    0xE92D4070, 0xE1A04001, 0xE1A05000, 0xE59F602C, 0xE1A00005, 0xE28F3014,
    0xE1A0E00F, 0xE12FFF16, 0xE0822000, 0xE2855004, 0xE2544001, 0x1AFFFFF7,
    0xE1A00002, 0xE8BD4070, 0xE12FFF1E, 0x00000000, 0x03002280,
    0xE5900000, 0xE59FC01C, 0xE59C1000, 0xE2811001, 0xE58C1000, 0xE3510025,
    0x059FC00C, 0x0583C000, 0xE12FFF1E, 0x00000000, 0x03002FF0, 0xE1E00002,
};
// Where each piece of the code goes (offset, words); zeros between.
constexpr std::pair<std::uint32_t, std::uint32_t> kRamCallPieces[] = {
    {0x000, 16}, {0x080, 16}, {0x100, 21}, {0x180, 26}, {0x4F0, 3}, {0x600, 32}, {0x200, 17}, {0x280, 12}};

class RamLinkCallDifferential : public PatchedDifferential {
protected:
    void SetUp() override { boot_patched(kCallsAt, {}); }
    // The code copied in and the loader's count cleared, before the call's
    // start is saved.
    void install() {
        gba::GbaBus& bus = console_.bus();
        for (std::uint32_t a = 0; a < 0x680; a += 4) bus.write32(kRamCallsAt + a, 0);
        const std::uint32_t* word = kRamCallCode;
        for (const auto& [offset, count] : kRamCallPieces)
            for (std::uint32_t i = 0; i < count; ++i) bus.write32(kRamCallsAt + offset + 4 * i, *word++);
        bus.write32(kLoaderCount, 0);
    }
};

// Work-RAM caller by passes: the loader's copy over the caller's code after
// the call is what runs next, a command loop of thousands of calls whose
// handlers never return runs without stopping the session, and LDR PC's
// other LR and Thumb-state return go where the interpreter goes: registers,
// flags, clock, bus and every device section equal the interpreter's.
TEST_F(RamLinkCallDifferential, WorkRamCallsEqualTheInterpreter) {
    struct Case {
        const char* name;
        std::uint32_t offset, passes;
        bool swapped;  // the loader copied its other words in
    };
    const Case cases[] = {
        {"bx, no copy", 0x000, 20, false},     {"bx, copy on pass 37", 0x000, 100, true},
        {"ldr pc, copy on pass 37", 0x080, 100, true}, {"bx, copy past the return's words", 0x200, 100, false},
        {"command loop", 0x100, 2100, false},
        {"command loop, longer", 0x100, 3000, false}, {"ldr pc, other LR and Thumb return", 0x180, 40, false},
    };
    for (const Case& c : cases) {
        char at[96];
        std::snprintf(at, sizeof at, "%s passes=%u", c.name, c.passes);
        SCOPED_TRACE(at);
        load(booted_, booted_cpu_, booted_cycles_);
        install();
        passes_ = c.passes;
        entry_ = kRamCallsAt + c.offset;
        thumb_entry_ = false;
        begin_call(0x4317, kEwram);
        const Outcome want = interpreted();
        ASSERT_EQ(want.cpu.R[15], kReturnTo);
        EXPECT_EQ(console_.bus().read32(kRamCallsAt + c.offset + 0x20) == 0xE0222000u, c.swapped)
            << "the loader's copy";
        if (c.offset < 0x100) {
            // From the 37th pass the copied words run: an EOR and a step of 8.
            std::uint32_t sum = 0x1234567, from = kEwram;
            for (std::uint32_t k = 1; k <= c.passes; ++k) {
                const std::uint32_t v = console_.bus().read32(from);
                sum = k < 37 ? sum + v : sum ^ v;
                from += k < 37 ? 4 : 8;
            }
            EXPECT_EQ(want.cpu.R[0], sum) << "the interpreter ran the copied code";
        }
        if (c.offset == 0x200) {
            EXPECT_EQ(console_.bus().read32(kRamCallsAt + 0x230), 0xE1E00002u) << "the loader's copy past the return";
        }
        ASSERT_GT(want.cycles, start_cycles_ + 5u * c.passes);
        expect_backends_match(want, "");
    }
}

// ARM code in IWRAM, table(data, passes, seed): each pass adds a work-RAM
// word, then reads the cartridge table at 0x08000100 as a halfword, a
// signed byte, an unaligned word, a signed halfword and, last, the word it
// steps past. The run keeps across the table's plain image, so its leave
// takes the table load's R15 for the reading context and the cycles the
// table's waits cost.
constexpr std::uint32_t kRamTableAt = 0x03002800;
constexpr std::uint32_t kRamTableCode[] = {
    0xE59F303C,  // ldr r3, =0x08000100
    0xE490C004,  // loop: ldr r12, [r0], #4
    0xE082200C, 0xE1D3C0B2,  // add r2, r12; ldrh r12, [r3, #2]
    0xE082200C, 0xE1D3C0D1,  // add; ldrsb r12, [r3, #1]
    0xE082200C, 0xE593C001,  // add; ldr r12, [r3, #1]
    0xE082200C, 0xE1D3C0F2,  // add; ldrsh r12, [r3, #2]
    0xE042200C, 0xE493C004,  // sub r2, r12; ldr r12, [r3], #4
    0xE02C21E2, 0xE2511001,  // eor r2, r12, r2, ror #3; subs r1, #1
    0x1AFFFFF1, 0xE1A00002,  // bne loop; mov r0, r2
    0xE12FFF1E, 0x08000100,  // bx lr
};

// The table loop by cartridge waits and passes: registers, flags, clock,
// reading context and every device section equal the interpreter's.
TEST_F(RamLinkCallDifferential, AWorkRamRunReadingACartridgeTableEqualsTheInterpreter) {
    const struct {
        std::uint16_t waitcnt;
        std::uint32_t passes;
    } cases[] = {{0x0000, 1}, {0x0000, 90}, {0x4317, 1}, {0x4317, 90}, {0x45B7, 40}, {0x0014, 40}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "waitcnt " << std::hex << c.waitcnt << std::dec << ", passes " << c.passes);
        load(booted_, booted_cpu_, booted_cycles_);
        for (std::uint32_t i = 0; i < std::size(kRamTableCode); ++i)
            console_.bus().write32(kRamTableAt + 4 * i, kRamTableCode[i]);
        passes_ = c.passes;
        entry_ = kRamTableAt;
        thumb_entry_ = false;
        begin_call(c.waitcnt, kEwram);
        const Outcome want = interpreted();
        ASSERT_EQ(want.cpu.R[15], kReturnTo);
        ASSERT_EQ(want.access_pc, kRamTableAt + 0x2C) << "the table word was the last load";
        expect_backends_match(want, "");
    }
}

}  // namespace
