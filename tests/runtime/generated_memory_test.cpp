// Generated code's one-call loads, stores and block transfers against the
// separate steps they replace: the wait, the prefetcher's correction, a
// store's trace and the bus access, on a real console.
#include <gtest/gtest.h>

#include <bit>
#include <vector>

#include "armv4t/arm_decode.h"
#include "armv4t/interpreter/arm_cpu_bridge.h"
#include "armv4t/interpreter/interpreter.h"
#include "console_fixture.h"
#include "runtime/diagnostics/runtime_trace.h"
#include "runtime/selfheal_bridge/interpreter_bridge.h"
#include "state/snapshot/snapshot.h"
#define TOVA_GEN_MEMORY_IN_RUNTIME 1
#include "selfheal/codegen/overlay_memory.h"

namespace {

using GeneratedMemory = ConsoleTest;

struct Site {
    std::uint32_t pc;
    bool thumb;
};

// What one access leaves behind.
struct Outcome {
    std::uint32_t value = 0, cycles = 0, head = 0, access_pc = 0;
    bool access_thumb = false, bios_readable = false;
    std::uint64_t epoch = 0;
    std::vector<std::uint32_t> regs, memory, trace;
    bool operator==(const Outcome&) const = default;
};

std::uint32_t correction(std::uint32_t cycles, std::uint32_t address, const Site& s, bool cart) {
    if (!cart || address > 0x07FFFFFFu || !g_runtime_waits.prefetch_enabled) return 0;
    return static_cast<std::uint32_t>(runtime_prefetch_stall_delta(static_cast<std::int32_t>(cycles), s.pc, s.thumb));
}

constexpr std::uint32_t kWidth[] = {4, 1, 2, 1, 2};

// The load of each kind as separate steps: wait, correction, bus read.
std::uint32_t load_steps(std::uint32_t kind, std::uint32_t a, const Site& s, bool cart, std::uint32_t& cyc) {
    const std::uint32_t mc = runtime_mem_cycles(a, kWidth[kind], 0);
    cyc += mc + correction(mc + 1, a, s, cart);
    switch (kind) {
    case RUNTIME_LDR: {
        const std::uint32_t w = bus_read_u32(a & ~3u), rot = (a & 3u) * 8u;
        return rot ? (w >> rot) | (w << (32 - rot)) : w;
    }
    case RUNTIME_LDRB: return bus_read_u8(a);
    case RUNTIME_LDRH: {
        const std::uint32_t h = bus_read_u16(a & ~1u);
        return (a & 1u) ? (h >> 8) | (h << 24) : h;
    }
    case RUNTIME_LDRSB: return static_cast<std::uint32_t>(static_cast<std::int8_t>(bus_read_u8(a)));
    default:
        if (a & 1u) return static_cast<std::uint32_t>(static_cast<std::int8_t>(bus_read_u8(a)));
        return static_cast<std::uint32_t>(static_cast<std::int16_t>(bus_read_u16(a)));
    }
}

void store_steps(std::uint32_t width, std::uint32_t a, std::uint32_t v, const Site& s, bool cart, std::uint32_t& cyc) {
    const std::uint32_t mc = runtime_mem_cycles(a, width, 0);
    cyc += mc + correction(mc, a, s, cart);
    const std::uint32_t mv = width == 4 ? v : width == 2 ? v & 0xFFFFu : v & 0xFFu;
    if (g_runtime_trace_enabled) runtime_trace_event(kTraceMemWrite, s.pc, a, mv, width);
    if (width == 4) bus_write_u32(a, mv);
    else if (width == 2) bus_write_u16(a, mv);
    else bus_write_u8(a, mv);
}

template <std::uint32_t Kind>
std::uint32_t run_load(std::uint32_t a, std::uint32_t run) {
    return oxbow::gen_run_load<Kind>(a, run);
}

// A run member's wait and, from the cartridge, its correction.
template <std::uint32_t Flags>
std::uint32_t run_cycles(std::uint32_t width, std::uint32_t extra, std::uint32_t a, const Site& s, std::uint32_t run) {
    const std::uint32_t mc = runtime_mem_cycles(a, width, 0);
    if (!(Flags & 2u)) return mc;
    return mc + oxbow::gen_run_prefetch_adjust<Flags & 1u>(mc + extra, a, s.pc, run);
}

// Mode 0: the call of code outside a run; 1 and 2: a run member's access,
// with its run off and on; 3: the call with its register (kReg) in it; 4
// and 5: a run member's store from kReg, with its run off and on.
constexpr std::uint32_t kReg = 5;

template <std::uint32_t Flags>
std::uint32_t load_call(std::uint32_t kind, std::uint32_t a, const Site& s, std::uint32_t mode, std::uint32_t& cyc) {
    using Load = std::uint64_t (*)(std::uint32_t, std::uint32_t);
    static constexpr Load kCalls[] = {oxbow::gen_load<RUNTIME_LDR, Flags>, oxbow::gen_load<RUNTIME_LDRB, Flags>,
                                      oxbow::gen_load<RUNTIME_LDRH, Flags>, oxbow::gen_load<RUNTIME_LDRSB, Flags>,
                                      oxbow::gen_load<RUNTIME_LDRSH, Flags>};
    using RegLoad = std::uint32_t (*)(std::uint32_t, std::uint32_t);
    static constexpr RegLoad kRegCalls[] = {
        oxbow::gen_load_reg<RUNTIME_LDR, Flags, kReg>, oxbow::gen_load_reg<RUNTIME_LDRB, Flags, kReg>,
        oxbow::gen_load_reg<RUNTIME_LDRH, Flags, kReg>, oxbow::gen_load_reg<RUNTIME_LDRSB, Flags, kReg>,
        oxbow::gen_load_reg<RUNTIME_LDRSH, Flags, kReg>};
    if (mode == 3) {
        cyc += kRegCalls[kind](a, s.pc);
        return g_cpu.R[kReg];
    }
    using RunLoad = std::uint32_t (*)(std::uint32_t, std::uint32_t);
    static constexpr RunLoad kRunLoads[] = {run_load<RUNTIME_LDR>, run_load<RUNTIME_LDRB>, run_load<RUNTIME_LDRH>,
                                            run_load<RUNTIME_LDRSB>, run_load<RUNTIME_LDRSH>};
    if (mode == 0) return oxbow::gen_low_word(kCalls[kind](a, s.pc), &cyc);
    cyc += run_cycles<Flags>(kWidth[kind], 1, a, s, mode - 1);
    return kRunLoads[kind](a, mode - 1);
}

template <std::uint32_t Flags>
void store_call(std::uint32_t width, std::uint32_t a, std::uint32_t v, const Site& s, std::uint32_t mode,
                std::uint32_t& cyc) {
    if (mode == 3) {
        g_cpu.R[kReg] = v;
        if (width == 4) cyc += oxbow::gen_store_reg<4, Flags, kReg>(a, s.pc);
        else if (width == 2) cyc += oxbow::gen_store_reg<2, Flags, kReg>(a, s.pc);
        else cyc += oxbow::gen_store_reg<1, Flags, kReg>(a, s.pc);
        return;
    }
    if (mode == 0) {
        if (width == 4) cyc += oxbow::gen_store<4, Flags>(a, v, s.pc);
        else if (width == 2) cyc += oxbow::gen_store<2, Flags>(a, v, s.pc);
        else cyc += oxbow::gen_store<1, Flags>(a, v, s.pc);
        return;
    }
    if (mode > 3) {
        g_cpu.R[kReg] = v;
        cyc += run_cycles<Flags>(width, 0, a, s, mode - 4);
        if (width == 4) oxbow::gen_run_store_reg<4, kReg>(a, s.pc, mode - 4);
        else if (width == 2) oxbow::gen_run_store_reg<2, kReg>(a, s.pc, mode - 4);
        else oxbow::gen_run_store_reg<1, kReg>(a, s.pc, mode - 4);
        return;
    }
    cyc += run_cycles<Flags>(width, 0, a, s, mode - 1);
    if (width == 4) oxbow::gen_run_store<4>(a, v, s.pc, mode - 1);
    else if (width == 2) oxbow::gen_run_store<2>(a, v, s.pc, mode - 1);
    else oxbow::gen_run_store<1>(a, v, s.pc, mode - 1);
}

template <std::uint32_t Flags>
std::uint32_t block_call(bool load, std::uint32_t a, std::uint32_t list, std::uint32_t pc, std::uint32_t& cyc) {
    if (load) return oxbow::gen_low_word(oxbow::gen_block_load<Flags>(a, list, pc), &cyc);
    cyc += oxbow::gen_block_store<Flags>(a, list, pc);
    return 0;
}

// The forms generated code inlines for a list it knows, by the lists of
// BlockTransfersLeaveWhatTheSeparateStepsLeave.
template <std::uint32_t Flags, std::uint32_t List>
std::uint32_t block_list_call(bool load, std::uint32_t a, std::uint32_t pc, std::uint32_t& cyc) {
    if (load) return oxbow::gen_low_word(oxbow::gen_block_load_list<Flags, List>(a, pc), &cyc);
    if constexpr (!(List >> 15)) cyc += oxbow::gen_block_store_list<Flags, List>(a, pc);
    return 0;
}
using BlockListCall = std::uint32_t (*)(bool, std::uint32_t, std::uint32_t, std::uint32_t&);
constexpr std::uint32_t kBlockLists[] = {0x0001, 0x40F0, 0x800F, 0xFFFF, 0x2002};
template <std::uint32_t Flags>
constexpr BlockListCall kBlockListCalls[] = {block_list_call<Flags, 0x0001>, block_list_call<Flags, 0x40F0>,
                                             block_list_call<Flags, 0x800F>, block_list_call<Flags, 0xFFFF>,
                                             block_list_call<Flags, 0x2002>};

// The block transfer as separate steps: each word's wait, the correction
// at the highest, the words from the lowest.
std::uint32_t block_steps(bool load, std::uint32_t a, std::uint32_t list, const Site& s, bool cart, std::uint32_t& cyc) {
    const std::uint32_t lo = a;
    std::uint32_t ba = 0, r15 = 0;
    for (std::uint32_t i = 0; i < 16; ++i) {
        if (!((list >> i) & 1u)) continue;
        ba += runtime_mem_cycles(a & ~3u, 4, a != lo);
        if ((list >> i) == 1u) cyc += ba + correction(load ? ba + 1 : ba, lo, s, cart);
        if (load && i == 15) {
            r15 = bus_read_u32(a & ~3u);
        } else if (load) {
            g_cpu.R[i] = bus_read_u32(a & ~3u);
        } else {
            if (g_runtime_trace_enabled) runtime_trace_event(kTraceMemWrite, s.pc, a & ~3u, g_cpu.R[i], 4);
            bus_write_u32(a & ~3u, g_cpu.R[i]);
        }
        a += 4;
    }
    return r15;
}

// The share of the interpreter's cycles for stmia from a base of a (r0,
// not in the list) at the site that the one call gives: its step less the
// base cycle and the fetch after at the waits it starts with, which
// generated code counts before the access. A Thumb site takes the ARM
// encoding in Thumb state (Thumb has none for every list); the step's
// timing reads only the state.
std::uint32_t interpreted_block_store(std::uint32_t a, std::uint32_t list, const Site& s, gba::GbaBus& bus) {
    armv4t::Instr in = armv4t::ArmDecoder::decode(0xE8800000u | list, s.pc);
    in.thumb = s.thumb;
    ArmCpuState cpu = g_cpu;
    cpu.R[0] = a;
    armv4t::CPUState st;
    oxbow::load_arm_cpu_into_interp(cpu, st);
    oxbow::ForceInterpBus view(&bus);
    const std::uint32_t counted = 1 + static_cast<std::uint32_t>(view.code_wait(s.pc, s.thumb, false));
    std::uint32_t cycles = 0;
    armv4t::Interpreter::step(st, view, in, &cycles);
    return cycles - counted;
}

class Accesses : public GeneratedMemory {
public:
    // Runs f from the same state each time and says what it left.
    template <typename F>
    Outcome from_start(const Site& s, std::uint32_t address, F&& f) {
        g_cpu.R[15] = s.pc;
        g_cpu.cpsr = s.thumb ? 0x3Fu : 0x1Fu;
        for (std::uint32_t i = 0; i < 15; ++i) g_cpu.R[i] = 0x80F0E1D2u + i * 0x01010101u;
        g_runtime_waits.prefetch_head = s.pc + 6;
        bus().access_pc = 0;
        bus().access_thumb = !s.thumb;
        bus().bios_readable = true;
        for (std::uint32_t i = 0; i < 80; i += 4) bus().write32((address & ~3u) - 8 + i, 0xA1B2C3D4u ^ (i * 0x11111111u));
        runtime_trace_reset();
        const std::uint64_t epoch = g_idle_disturb_epoch;
        Outcome o;
        o.value = f(o.cycles);
        o.head = g_runtime_waits.prefetch_head;
        o.access_pc = bus().access_pc;
        o.access_thumb = bus().access_thumb;
        o.bios_readable = bus().bios_readable;
        o.epoch = g_idle_disturb_epoch - epoch;
        o.regs.assign(g_cpu.R, g_cpu.R + 15);
        for (std::uint32_t i = 0; i < 80; i += 4) o.memory.push_back(bus().read32((address & ~3u) - 8 + i));
        RuntimeTraceRecord r[8];
        const std::uint32_t n = runtime_trace_copy_recent(r, 8);
        for (std::uint32_t i = 0; i < n; ++i)
            o.trace.insert(o.trace.end(), {r[i].kind, r[i].pc, r[i].address, r[i].value, r[i].aux});
        return o;
    }
};

const Site kSites[] = {{0x08000124, true}, {0x08000200, false}, {0x03000400, true}};
// Work RAM (both, edges, mirrors, unaligned), I/O, palette, cartridge, save memory, firmware.
const std::uint32_t kAddresses[] = {0x02000010, 0x0203FFFD, 0x02F4000E, 0x03000102, 0x03007FFF, 0x03FFFFFD,
                                    0x04000208, 0x05000006, 0x08000011, 0x0E000003, 0x00000010};

bool work_ram(std::uint32_t a) { return (a >> 24) - 2u < 2u; }

template <std::uint32_t Flags>
void single_cases(Accesses& t, std::uint32_t& checked) {
    const Site& s = kSites[Flags == 3 ? 0 : Flags == 2 ? 1 : 2];
    const bool cart = (Flags & 2u) != 0;
    for (const std::uint32_t prefetch : {0u, 1u})
        for (const int trace : {0, 1})
            for (const std::uint32_t a : kAddresses)
                for (const std::uint32_t mode : {0u, 1u, 2u, 3u, 4u, 5u}) {
                    // A run member's flag is set only for work RAM with nothing watching.
                    if ((mode == 2 || mode == 5) && (trace || !work_ram(a))) continue;
                    SCOPED_TRACE(testing::Message() << std::hex << "pc " << s.pc << " address " << a << " prefetch "
                                                    << prefetch << " trace " << trace << " mode " << mode);
                    gba::waits_set_prefetch(g_runtime_waits, prefetch != 0);
                    g_runtime_trace_enabled = trace;
                    for (std::uint32_t kind = 0; kind < 5 && mode < 4; ++kind) {
                        const Outcome want = t.from_start(s, a, [&](std::uint32_t& c) {
                            const std::uint32_t v = load_steps(kind, a, s, cart, c);
                            if (mode == 3) g_cpu.R[kReg] = v;
                            return v;
                        });
                        const Outcome got = t.from_start(s, a, [&](std::uint32_t& c) { return load_call<Flags>(kind, a, s, mode, c); });
                        EXPECT_TRUE(got == want) << "load kind " << kind << ": " << got.value << " " << want.value << ", "
                                                 << got.cycles << " " << want.cycles;
                        ++checked;
                    }
                    for (const std::uint32_t width : {1u, 2u, 4u}) {
                        const auto steps = [&](std::uint32_t& c) {
                            if (mode >= 3) g_cpu.R[kReg] = 0x9ABCDEF1u;
                            store_steps(width, a, 0x9ABCDEF1u, s, cart, c);
                            return 0u;
                        };
                        const auto call = [&](std::uint32_t& c) { store_call<Flags>(width, a, 0x9ABCDEF1u, s, mode, c); return 0u; };
                        EXPECT_TRUE(t.from_start(s, a, call) == t.from_start(s, a, steps)) << "store width " << width;
                        ++checked;
                    }
                }
    g_runtime_trace_enabled = 0;
}

TEST_F(Accesses, SingleLoadsAndStoresLeaveWhatTheSeparateStepsLeave) {
    std::uint32_t checked = 0;
    single_cases<1>(*this, checked);
    single_cases<2>(*this, checked);
    single_cases<3>(*this, checked);
    EXPECT_GT(checked, 500u);
}

TEST_F(Accesses, WorkRamLoadsUnderAnOverrideAndStoresUnderAnObserverTakeTheBus) {
    const Site& s = kSites[0];
    gba::waits_set_prefetch(g_runtime_waits, true);
    g_runtime_bus_read_override = [](uint32_t, uint32_t, uint32_t, uint32_t, uint32_t* out) {
        *out = 0xCAFEF00Du;
        return 1;
    };
    for (std::uint32_t kind = 0; kind < 5; ++kind) {
        const Outcome want = from_start(s, 0x02000010, [&](std::uint32_t& c) { return load_steps(kind, 0x02000010, s, true, c); });
        for (const std::uint32_t mode : {0u, 1u}) {
            const Outcome got = from_start(s, 0x02000010, [&](std::uint32_t& c) { return load_call<3>(kind, 0x02000010, s, mode, c); });
            EXPECT_TRUE(got == want) << "kind " << kind << " mode " << mode;
        }
    }
    g_runtime_bus_read_override = nullptr;
    g_cpu.R[15] = s.pc;
    for (const std::uint32_t mode : {0u, 1u, 2u}) {
        bus().write32(0x03000100, 0x5A5A5A5A);
        SwallowingObserver watcher;
        bus().observer = &watcher;
        std::uint32_t cyc = 0;
        store_call<3>(4, 0x03000100, 1, s, mode, cyc);
        bus().observer = nullptr;
        EXPECT_EQ(watcher.seen, 1) << "mode " << mode;
        EXPECT_EQ(bus().read32(0x03000100), 0x5A5A5A5Au) << "swallowed, mode " << mode;
    }
}

// A push or pop of a list known where it is emitted leaves its in-place form
// for the bus where something looks at the access: every word of a pop goes
// through the read override, every word of a push to the observer.
TEST_F(Accesses, KnownListsUnderAnOverrideOrObserverTakeTheBus) {
    const Site& s = kSites[0];
    g_runtime_bus_read_override = [](uint32_t, uint32_t, uint32_t, uint32_t value, uint32_t* out) {
        *out = value ^ 0xCAFEF00Du;
        return 1;
    };
    for (std::size_t l = 0; l < std::size(kBlockLists); ++l) {
        SCOPED_TRACE(testing::Message() << std::hex << "list " << kBlockLists[l]);
        const Outcome want = from_start(s, 0x03007F00, [&](std::uint32_t& c) {
            return block_steps(true, 0x03007F00, kBlockLists[l], s, true, c);
        });
        const Outcome got = from_start(s, 0x03007F00, [&](std::uint32_t& c) {
            return kBlockListCalls<3>[l](true, 0x03007F00, s.pc, c);
        });
        EXPECT_TRUE(got == want);
    }
    g_runtime_bus_read_override = nullptr;
    g_cpu.R[15] = s.pc;
    for (std::size_t l = 0; l < std::size(kBlockLists); ++l) {
        if (kBlockLists[l] >> 15) continue;
        for (std::uint32_t i = 0; i < 64; i += 4) bus().write32(0x03000100 + i, 0x5A5A5A5A);
        SwallowingObserver watcher;
        bus().observer = &watcher;
        std::uint32_t cyc = 0;
        kBlockListCalls<3>[l](false, 0x03000100, s.pc, cyc);
        bus().observer = nullptr;
        EXPECT_EQ(watcher.seen, std::popcount(kBlockLists[l])) << "list " << kBlockLists[l];
        for (std::uint32_t i = 0; i < 64; i += 4) EXPECT_EQ(bus().read32(0x03000100 + i), 0x5A5A5A5Au);
    }
}

TEST_F(Accesses, BlockTransfersLeaveWhatTheSeparateStepsLeave) {
    const auto& lists = kBlockLists;
    // Work RAM in place (IWRAM, a mirror, EWRAM unaligned) and word by word
    // where a long list would pass the array's end; I/O; the cartridge.
    const std::uint32_t starts[] = {0x03007F00, 0x03FF8010, 0x02000102, 0x03007FD0,
                                    0x0203FFF2, 0x04000200, 0x08000020};
    int interpreted = 0;
    for (const Site& s : {kSites[0], kSites[1]})
        for (const std::uint32_t prefetch : {0u, 1u})
            for (const int trace : {0, 1})
                for (const std::uint32_t a : starts)
                    for (std::size_t l = 0; l < std::size(lists); ++l)
                        for (const bool load : {false, true}) {
                            const std::uint32_t list = lists[l];
                            if (!load && (list >> 15)) continue;
                            SCOPED_TRACE(testing::Message() << std::hex << "pc " << s.pc << " start " << a << " list "
                                                            << list << " load " << load << " prefetch " << prefetch
                                                            << " trace " << trace);
                            gba::waits_set_prefetch(g_runtime_waits, prefetch != 0);
                            g_runtime_trace_enabled = trace;
                            Outcome want = from_start(s, a, [&](std::uint32_t& c) { return block_steps(load, a, list, s, true, c); });
                            // Where a word rewrites the wait control register, the fetch after is made
                            // at the waits it leaves, and where that is the highest word, the separate
                            // steps' correction before it reads the waits and switch it replaces: the
                            // interpreter is the reference for the cycles and head.
                            if (!load && a <= 0x04000204u && a + 4 * (std::popcount(list) - 1) >= 0x04000204u) {
                                const Outcome ref = from_start(s, a, [&](std::uint32_t& c) {
                                    c = interpreted_block_store(a, list, s, bus());
                                    return 0u;
                                });
                                EXPECT_EQ(ref.memory, want.memory);
                                want.cycles = ref.cycles;
                                want.head = ref.head;
                                ++interpreted;
                            }
                            const Outcome got = from_start(s, a, [&](std::uint32_t& c) {
                                return s.thumb ? block_call<3>(load, a, list, s.pc, c) : block_call<2>(load, a, list, s.pc, c);
                            });
                            EXPECT_TRUE(got == want) << got.cycles << " " << want.cycles;
                            const Outcome inlined = from_start(s, a, [&](std::uint32_t& c) {
                                return (s.thumb ? kBlockListCalls<3> : kBlockListCalls<2>)[l](load, a, s.pc, c);
                            });
                            EXPECT_TRUE(inlined == want) << "list known: " << inlined.cycles << " " << want.cycles;
                            if (load && !(list >> 15)) {
                                const Outcome regs = from_start(s, a, [&](std::uint32_t& c) {
                                    c += s.thumb ? oxbow::gen_block_load_regs<3>(a, list, s.pc)
                                                 : oxbow::gen_block_load_regs<2>(a, list, s.pc);
                                    return 0u;
                                });
                                EXPECT_TRUE(regs == want) << "registers only: " << regs.cycles << " " << want.cycles;
                            }
                        }
    g_runtime_trace_enabled = 0;
    EXPECT_EQ(interpreted, 16);
}

// A run member's cycles from the cartridge as generated code charges them:
// in a run the wait comes straight from the lent table and the one-slot test
// comes first. Heads near and far, odd and even, and slow work RAM waits
// that take more than one slot; with the run off and on, and with it off at
// the addresses a member reaches after it has left its run.
template <std::uint32_t Width, std::uint32_t Thumb, std::uint32_t Extra>
std::uint32_t run_access(std::uint32_t cyc, std::uint32_t a, std::uint32_t pc, std::uint32_t run) {
    return oxbow::gen_run_access_cycles<Width, Thumb, Extra>(cyc, a, pc, run);
}

using RunAccess = std::uint32_t (*)(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t);
// By Thumb, width (1, 2, 4) and a load's internal cycle.
const RunAccess kRunAccesses[2][3][2] = {
    {{run_access<1, 0, 0>, run_access<1, 0, 1>}, {run_access<2, 0, 0>, run_access<2, 0, 1>},
     {run_access<4, 0, 0>, run_access<4, 0, 1>}},
    {{run_access<1, 1, 0>, run_access<1, 1, 1>}, {run_access<2, 1, 0>, run_access<2, 1, 1>},
     {run_access<4, 1, 0>, run_access<4, 1, 1>}},
};
const std::uint32_t kRunWidths[] = {1, 2, 4};

TEST_F(Accesses, RunMemberCyclesFromTheCartridgeAreTheWaitAndItsCorrection) {
    const auto& forms = kRunAccesses;
    const auto& widths = kRunWidths;
    const std::uint32_t addresses[] = {0x02000010, 0x0203FFFD, 0x03000102, 0x03FFFFFD, 0x04000208,
                                       0x05000006, 0x08000011, 0x0E000003, 0x00000010, 0x10000002};
    const std::int32_t heads[] = {-2, 0, 1, 6, 7, 15, 16, 40};
    const RuntimeWaitTable saved = g_runtime_waits;
    for (const Site& s : {kSites[0], kSites[1]})
        for (const std::uint32_t prefetch : {0u, 1u})
            for (const std::uint32_t memctl : {0x0E000020u, 0x0D000020u, 0x00000020u})
                for (const std::uint32_t a : addresses)
                    for (std::uint32_t w = 0; w < 3; ++w)
                        for (const std::uint32_t extra : {0u, 1u})
                            for (const std::int32_t h : heads)
                                for (const std::uint32_t run : {0u, 1u}) {
                                    if (run && !work_ram(a)) continue;  // a run leaves at any other address
                                    SCOPED_TRACE(testing::Message()
                                                 << std::hex << "pc " << s.pc << " address " << a << " memctl " << memctl
                                                 << std::dec << " prefetch " << prefetch << " width " << widths[w]
                                                 << " extra " << extra << " head " << h << " run " << run);
                                    g_runtime_waits = saved;
                                    gba::waits_apply_memctl(g_runtime_waits, memctl);
                                    gba::waits_set_prefetch(g_runtime_waits, prefetch != 0);
                                    const std::uint32_t fetch = s.pc + (s.thumb ? 4u : 8u);
                                    const std::uint32_t cyc = 1 + g_runtime_waits.n16[s.pc >> 24];
                                    g_runtime_waits.prefetch_head = fetch + static_cast<std::uint32_t>(h);
                                    const std::uint32_t mc = runtime_mem_cycles(a, widths[w], 0);
                                    const std::uint32_t want = cyc + mc + correction(mc + extra, a, s, true);
                                    const std::uint32_t want_head = g_runtime_waits.prefetch_head;
                                    g_runtime_waits.prefetch_head = fetch + static_cast<std::uint32_t>(h);
                                    EXPECT_EQ(forms[s.thumb][w][extra](cyc, a, s.pc, run), want);
                                    EXPECT_EQ(g_runtime_waits.prefetch_head, want_head);
                                }
    g_runtime_waits = saved;
}

// The table's one-slot entries follow the waits wherever they change between
// two members' accesses: WAITCNT and the work RAM control written on the bus,
// and a state load, in turn, from every cartridge region.
TEST_F(Accesses, RunMemberCyclesFollowWaitChangesBetweenAccesses) {
    const Site sites[] = {{0x08000124, true}, {0x08000200, false}, {0x0A000124, true},
                          {0x0B000200, false}, {0x0C00013C, true}, {0x0D000200, false}};
    std::vector<std::uint8_t> saved_state;
    const struct {
        const char* what;
        std::uint32_t ewram_wait;  // after the change
        void (*change)(gba::GbaBus&, std::vector<std::uint8_t>&);
    } changes[] = {
        {"WAITCNT 4317", 2, [](gba::GbaBus& b, std::vector<std::uint8_t>&) { b.write16(0x04000204, 0x4317); }},
        {"slow work RAM", 15, [](gba::GbaBus& b, std::vector<std::uint8_t>&) { b.write32(0x04000800, 0x00000020); }},
        {"state saved, fast work RAM", 1, [](gba::GbaBus& b, std::vector<std::uint8_t>& state) {
             oxbow::debug::SnapshotWriter w;
             b.serialize(w);
             state = w.data;
             b.write32(0x04000800, 0x0E000020);
         }},
        {"WAITCNT 4000", 1, [](gba::GbaBus& b, std::vector<std::uint8_t>&) { b.write16(0x04000204, 0x4000); }},
        {"WAITCNT 7FFF", 1, [](gba::GbaBus& b, std::vector<std::uint8_t>&) { b.write16(0x04000204, 0x7FFF); }},
        {"WAITCNT 4B6A", 1, [](gba::GbaBus& b, std::vector<std::uint8_t>&) { b.write16(0x04000204, 0x4B6A); }},
        // Back to slow work RAM under WAITCNT 4B6A.
        {"state loaded", 15, [](gba::GbaBus& b, std::vector<std::uint8_t>& state) {
             oxbow::debug::SnapshotReader r(state);
             ASSERT_TRUE(b.deserialize(r));
         }},
        {"WAITCNT 0", 15, [](gba::GbaBus& b, std::vector<std::uint8_t>&) { b.write16(0x04000204, 0); }},
    };
    const std::uint32_t addresses[] = {0x0203FFFD, 0x03000102};
    const std::int32_t heads[] = {-2, 0, 1, 7, 16};
    for (const auto& c : changes) {
        c.change(bus(), saved_state);
        ASSERT_EQ(bus().waits, &g_runtime_waits);
        ASSERT_EQ(g_runtime_waits.n16[2], c.ewram_wait) << c.what;
        for (const Site& s : sites)
            for (const std::uint32_t a : addresses)
                for (std::uint32_t w = 0; w < 3; ++w)
                    for (const std::uint32_t extra : {0u, 1u})
                        for (const std::int32_t h : heads) {
                            SCOPED_TRACE(testing::Message() << c.what << std::hex << ": pc " << s.pc << " address " << a
                                                            << std::dec << " width " << kRunWidths[w] << " extra "
                                                            << extra << " head " << h);
                            const std::uint32_t fetch = s.pc + (s.thumb ? 4u : 8u);
                            const std::uint32_t cyc = 1 + (s.thumb ? g_runtime_waits.n16 : g_runtime_waits.n32)[s.pc >> 24];
                            g_runtime_waits.prefetch_head = fetch + static_cast<std::uint32_t>(h);
                            const std::uint32_t mc = runtime_mem_cycles(a, kRunWidths[w], 0);
                            const std::uint32_t want = cyc + mc + correction(mc + extra, a, s, true);
                            const std::uint32_t want_head = g_runtime_waits.prefetch_head;
                            g_runtime_waits.prefetch_head = fetch + static_cast<std::uint32_t>(h);
                            EXPECT_EQ(kRunAccesses[s.thumb][w][extra](cyc, a, s.pc, 1), want);
                            EXPECT_EQ(g_runtime_waits.prefetch_head, want_head);
                        }
    }
}

// A run member's wait from code outside the cartridge: in a run straight from
// the lent table, under fast, default and slow work RAM settings; with the
// run off, any address as the access's wait.
template <std::uint32_t Width>
std::uint32_t run_wait(std::uint32_t cyc, std::uint32_t a, std::uint32_t run) {
    return oxbow::gen_run_wait_cycles<Width>(cyc, a, run);
}

TEST_F(Accesses, RunMemberWaitsFromOtherCodeAreTheAccessWait) {
    using Form = std::uint32_t (*)(std::uint32_t, std::uint32_t, std::uint32_t);
    const Form forms[] = {run_wait<1>, run_wait<2>, run_wait<4>};
    const std::uint32_t widths[] = {1, 2, 4};
    std::vector<std::uint32_t> addresses(std::begin(kAddresses), std::end(kAddresses));
    addresses.push_back(0x10000002u);
    const RuntimeWaitTable saved = g_runtime_waits;
    for (const std::uint32_t memctl : {0x0E000020u, 0x0D000020u, 0x00000020u})
        for (const std::uint32_t a : addresses)
            for (std::uint32_t w = 0; w < 3; ++w)
                for (const std::uint32_t run : {0u, 1u}) {
                    if (run && !work_ram(a)) continue;  // a run leaves at any other address
                    SCOPED_TRACE(testing::Message() << std::hex << "address " << a << " memctl " << memctl << std::dec
                                                    << " width " << widths[w] << " run " << run);
                    g_runtime_waits = saved;
                    gba::waits_apply_memctl(g_runtime_waits, memctl);
                    EXPECT_EQ(forms[w](7, a, run), 7 + runtime_mem_cycles(a, widths[w], 0));
                }
    g_runtime_waits = saved;
}

// A run keeps a load of plain cartridge bytes (the image in each of its
// mirrors; not the port, the bytes past the image, the save chip's region or
// anything under a read hook). In the run the load reads the image and is
// charged what the access costs outside it: its wait, which the prefetcher
// does not correct for data in the cartridge, from any code.
template <std::uint32_t Kind>
std::uint32_t kept_load(std::uint32_t a) {
    return oxbow::gen_run_load<Kind, false, true, true>(a, 1);
}

TEST_F(Accesses, RunLoadsOfPlainCartridgeBytesReadTheImage) {
    std::vector<std::uint8_t> rom(0x400);
    for (std::size_t i = 0; i < rom.size(); ++i) rom[i] = static_cast<std::uint8_t>(i * 7 + 3);
    console.reset();  // one active machine at a time
    console = std::make_unique<oxbow::tools::HeadlessConsole>();
    console->boot_bytes(rom);
    using Keeps = bool (*)(std::uint32_t);
    const Keeps keeps[] = {oxbow::gen_run_keeps_rom<1>, oxbow::gen_run_keeps_rom<2>, oxbow::gen_run_keeps_rom<4>};
    const struct {
        std::uint32_t address;
        bool kept;
        const char* what;
    } cases[] = {
        {0x08000011, true, "image, unaligned"},      {0x0A000102, true, "second mirror"},
        {0x0C0003FD, true, "last word, third mirror"}, {0x080000BE, true, "below the port"},
        {0x080000D0, true, "above the port"},       {0x080000C4, false, "port"},
        {0x080000CB, false, "port"},                {0x08000400, false, "past the image"},
        {0x0D000010, false, "save chip's region"},   {0x0E000010, false, "save memory"},
        {0x04000006, false, "I/O"},                  {0x03000104, false, "work RAM (the run's own side)"},
    };
    using Load = std::uint32_t (*)(std::uint32_t);
    const Load loads[] = {kept_load<RUNTIME_LDR>, kept_load<RUNTIME_LDRB>, kept_load<RUNTIME_LDRH>,
                          kept_load<RUNTIME_LDRSB>, kept_load<RUNTIME_LDRSH>};
    using Wait = std::uint32_t (*)(std::uint32_t, std::uint32_t, std::uint32_t);
    const Wait waits[] = {run_wait<1>, run_wait<2>, run_wait<4>};
    for (const auto& c : cases)
        for (std::uint32_t kind = 0; kind < 5; ++kind) {
            SCOPED_TRACE(testing::Message() << c.what << std::hex << " " << c.address << " kind " << kind);
            const std::uint32_t w = kWidth[kind] == 4 ? 2 : kWidth[kind] - 1;
            ASSERT_EQ(keeps[w](c.address), c.kept);
            if (!c.kept) continue;
            std::uint32_t steps_cycles = 0;
            EXPECT_EQ(loads[kind](c.address), load_steps(kind, c.address, kSites[2], false, steps_cycles));
            const std::uint32_t mc = runtime_mem_cycles(c.address, kWidth[kind], 0);
            for (const std::uint32_t prefetch : {0u, 1u})
                for (const Site& s : kSites) {
                    gba::waits_set_prefetch(g_runtime_waits, prefetch != 0);
                    g_runtime_waits.prefetch_head = s.pc + 6;
                    const std::uint32_t outside = 9 + mc + correction(mc + 1, c.address, s, (s.pc >> 24) == 8);
                    EXPECT_EQ(waits[w](9, c.address, 1), outside) << "pc " << s.pc << " prefetch " << prefetch;
                    EXPECT_EQ(g_runtime_waits.prefetch_head, s.pc + 6) << "pc " << s.pc;
                }
        }
    // A word or halfword read hook sees every such read through the bus.
    gba::g_rom_read32_override = [](std::uint32_t, std::uint32_t v, std::uint32_t* out) {
        *out = ~v;
        return 1;
    };
    EXPECT_FALSE(keeps[2](0x08000010));
    EXPECT_TRUE(keeps[1](0x08000010));
    gba::g_rom_read32_override = nullptr;
    gba::g_rom_read16_override = [](std::uint32_t, std::uint32_t v, std::uint32_t* out) {
        *out = ~v;
        return 1;
    };
    EXPECT_FALSE(keeps[1](0x08000010));
    EXPECT_TRUE(keeps[2](0x08000010));
    gba::g_rom_read16_override = nullptr;
}

}  // namespace
