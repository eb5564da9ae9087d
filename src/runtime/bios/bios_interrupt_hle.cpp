// The firmware's interrupt vector, SWI exit and wait loops (Halt, IntrWait,
// VBlankIntrWait) played natively at the firmware addresses the CPU reaches.
#include <cstdint>
#include <initializer_list>

#include "gba/bus/gba_bus.h"
#include "runtime/arm/cpu_helpers.h"
#include "runtime/arm/dispatch.h"
#include "runtime/arm/exceptions.h"
#include "runtime/bios/bios_hle.h"
#include "runtime/bridge/bus_bridge.h"
#include "runtime/bridge/device_tick.h"

namespace gba {

namespace {

constexpr int kSavedRegisters[6] = {0, 1, 2, 3, 12, 14};
constexpr std::uint32_t kIo = 0x04000000;
constexpr std::uint32_t kCheckFlags = 0x03FFFFF8;
constexpr std::uint32_t kHandlerWord = 0x03FFFFFC;

std::uint32_t stack_cost(std::uint32_t address, bool sequential) {
    return runtime_mem_cycles(address & ~3u, 4, sequential ? 1 : 0);
}

// Pushes the words below R13 (lowest address first, as STMFD stores them)
// and returns their access costs.
std::uint32_t push_words(std::initializer_list<std::uint32_t> words) {
    const std::uint32_t n = static_cast<std::uint32_t>(words.size());
    std::uint32_t a = g_cpu.R[13] - 4 * n;
    std::uint32_t cost = 0;
    bool seq = false;
    for (std::uint32_t w : words) {
        bus_write_u32(a, w);
        cost += stack_cost(a, seq);
        seq = true;
        a += 4;
    }
    g_cpu.R[13] -= 4 * n;
    return cost;
}

// Pops words from R13 into the given registers (-1: discard).
std::uint32_t pop_words(std::initializer_list<int> regs) {
    std::uint32_t a = g_cpu.R[13];
    std::uint32_t cost = 0;
    bool seq = false;
    for (int r : regs) {
        const std::uint32_t v = bus_read_u32(a);
        if (r >= 0) g_cpu.R[r] = v;
        cost += stack_cost(a, seq);
        seq = true;
        a += 4;
    }
    g_cpu.R[13] = a;
    return cost;
}

void set_latch(GbaBus& bus, std::uint32_t pc) { bus.bios_latch = bus.prefetch_word(pc, false); }

void return_from_swi(GbaBus& bus, std::uint32_t c) {
    const std::uint32_t a = 2 + pop_words({2, 14});
    runtime_msr_cpsr(0xD3, 9);
    const std::uint32_t spsr_at = g_cpu.R[13];
    const std::uint32_t spsr = bus_read_u32(spsr_at);
    const std::uint32_t b = stack_cost(spsr_at, false);
    g_cpu.R[13] += 4;
    runtime_msr_spsr(spsr, 9);
    const std::uint32_t d = 2 + pop_words({11, 12, 14});
    g_cpu.R[15] = 0x188;
    set_latch(bus, 0x188);
    runtime_tick(c + 8 + a + b + d + runtime_exception_return_refill(g_cpu.R[14]));
    runtime_exception_return(g_cpu.R[14]);
}

struct WaitCheck {
    std::uint32_t m;
    std::uint32_t e;
};

WaitCheck interrupt_wait_flags() {
    bus_write_u8(kIo + 0x208, 0);
    const std::uint32_t f = bus_read_u16(kCheckFlags);
    const std::uint32_t m = g_cpu.R[1] & f;
    g_cpu.R[0] = m;
    g_cpu.R[2] = f & ~m;
    std::uint32_t e = 14;
    if (m != 0) {
        bus_write_u16(kCheckFlags, f & ~m);
        e = 15;
    }
    bus_write_u8(kIo + 0x208, 1);
    return {m, e};
}

void wait_satisfied(GbaBus& bus) {
    const std::uint32_t g = 2 + pop_words({4, -1});
    return_from_swi(bus, g + 3);
}

void wait_halt(GbaBus& bus) {
    g_cpu.R[15] = 0x348;
    if (bus.native_bios) set_latch(bus, 0x348);
    bus_write_u8(kIo + 0x301, 0);
    runtime_tick(2);
}

bool wait_reentry(GbaBus& bus, std::uint32_t pc) {
    const std::uint32_t mode = g_cpu.cpsr & 0x1F;
    if (bus.native_bios) {
        if (mode != 0x1F) return false;
        if (!(g_cpu.cpsr & CPSR_I_BIT) && bus.io.irq_pending()) {
            g_cpu.R[15] = pc;
            runtime_irq(pc);
            return true;
        }
    }
    if (mode != 0x1F) return false;
    if (pc == 0x1B4) {
        if (g_cpu.R[14] != 0x170 || g_cpu.R[12] != kIo) return false;
        return_from_swi(bus, 3);
        return true;
    }
    if (g_cpu.R[12] != kIo || g_cpu.R[3] != 0 || g_cpu.R[4] != 1) return false;
    g_cpu.R[14] = 0x34C;
    const WaitCheck w = interrupt_wait_flags();
    runtime_tick(w.e + 3 + (w.m ? 1 : 3));
    if (w.m)
        wait_satisfied(bus);
    else
        wait_halt(bus);
    return true;
}

bool swi_vector(GbaBus& bus) {
    const std::uint32_t n = bus.read8(g_cpu.R[14] - 2);
    if (n != 2 && n != 4 && n != 5) return false;
    const std::uint32_t c0 = runtime_mem_cycles(g_cpu.R[14] - 2, 1, 0);
    const std::uint32_t spsr = g_cpu.spsr_bank[3];
    const std::uint32_t p = 1 + push_words({g_cpu.R[11], g_cpu.R[12], g_cpu.R[14]});
    const std::uint32_t c3 = push_words({spsr});
    g_cpu.R[11] = (spsr & 0x80) | 0x1F;
    runtime_tick(c0 + p + c3 + 13);
    runtime_msr_cpsr(g_cpu.R[11], 9);
    const std::uint32_t q = 1 + push_words({g_cpu.R[2], g_cpu.R[14]});
    if (n == 2) {
        g_cpu.R[2] = 0;
        g_cpu.R[14] = 0x170;
        g_cpu.R[12] = kIo;
        runtime_tick(q + 9);
        g_cpu.R[15] = 0x1B4;
        set_latch(bus, 0x1B4);
        bus_write_u8(kIo + 0x301, 0);
        runtime_tick(2);
        return true;
    }
    const std::uint32_t u = 1 + push_words({g_cpu.R[4], 0x170});
    std::uint32_t t = q + 4 + u;
    g_cpu.R[3] = 0;
    g_cpu.R[4] = 1;
    g_cpu.R[12] = kIo;
    bool discard;
    std::uint32_t w;
    if (n == 5) {
        t += 2;
        g_cpu.R[0] = 1;
        g_cpu.R[1] = 1;
        discard = true;
        g_cpu.R[14] = 0x344;
        w = 6;
    } else {
        discard = g_cpu.R[0] != 0;
        g_cpu.R[14] = discard ? 0x344 : 0x34C;
        w = discard ? 6 : 4;
    }
    g_cpu.R[15] = 0x348;
    const WaitCheck check = interrupt_wait_flags();
    runtime_tick(check.e + t + w);
    if (!discard && check.m)
        wait_satisfied(bus);
    else
        wait_halt(bus);
    return true;
}

bool irq_vector(GbaBus& bus, std::uint32_t pc) {
    if ((g_irq_nest_depth == 0 && g_irq_abandoned == 0) || (g_cpu.cpsr & 0x1F) != 0x12 || !(g_cpu.cpsr & CPSR_I_BIT))
        return false;
    g_cpu.R[15] = pc;
    g_runtime_resume_pc = 0;
    if (pc == 0x18) {
        runtime_tick(3);
        g_cpu.R[15] = 0x128;
        const std::uint32_t cost = push_words({g_cpu.R[0], g_cpu.R[1], g_cpu.R[2], g_cpu.R[3],
                                               g_cpu.R[12], g_cpu.R[14]});
        runtime_tick(1 + cost);
        g_cpu.R[0] = kIo;
        g_cpu.R[14] = 0x138;
        runtime_tick(2);
        g_cpu.R[15] = 0x134;
        set_latch(bus, 0x134);
        const std::uint32_t h = bus_read_u32(kHandlerWord) & ~3u;
        const std::uint32_t c = runtime_mem_cycles(kHandlerWord, 4, 0);
        if (h > 0x0FFFFFFFu)
            runtime_tick(c + 4);
        else
            runtime_tick(c + 4 + g_runtime_waits.n32[h >> 24] + g_runtime_waits.s32[h >> 24]);
        g_cpu.R[15] = h;
        return true;
    }
    const std::uint32_t cost = pop_words({kSavedRegisters[0], kSavedRegisters[1], kSavedRegisters[2],
                                          kSavedRegisters[3], kSavedRegisters[4], kSavedRegisters[5]});
    runtime_tick(2 + cost);
    g_cpu.R[15] = 0x13C;
    set_latch(bus, 0x13C);
    runtime_tick(runtime_exception_return_refill(g_cpu.R[14] - 4) + 3);
    runtime_exception_return(g_cpu.R[14] - 4);
    return true;
}

}  // namespace

namespace bios_detail {

bool dispatch_firmware(std::uint32_t pc, std::uint32_t thumb) {
    GbaBus* bus = oxbow::active_bus();
    if (thumb || !bus || !oxbow::native_service_window_allowed()) return false;
    bool served;
    switch (pc) {
        case 0x348:
        case 0x1B4: served = wait_reentry(*bus, pc); break;
        case 0x08: served = (g_cpu.cpsr & 0x1F) == 0x13 && swi_vector(*bus); break;
        case 0x18:
        case 0x138: served = irq_vector(*bus, pc); break;
        default: return false;
    }
    // The model's accesses ran at firmware addresses and the CPU goes on at
    // R15: a state saved before its next fetch or access holds what an
    // interpreter, which fetched there, holds.
    if (served) runtime_note_fetch_pc(g_cpu.R[15]);
    return served;
}

}  // namespace bios_detail

}  // namespace gba
