#include "runtime/diagnostics/runtime_trace.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/cpu/arm_cpu_state.h"

extern "C" {
extern ArmCpuState g_cpu;
extern uint64_t g_runtime_cycles;
// Counted by device ticking; the CPU library is also linked without it.
extern uint64_t g_runtime_vblank_starts __attribute__((weak));
}

namespace {

bool env_on(const char* name) {
    const char* v = std::getenv(name);
    return v && v[0] && v[0] != '0';
}

bool env_set(const char* name) { return std::getenv(name) != nullptr; }

struct Tripwires {
    bool bios_write = false;
    bool write_addr_set = false;
    uint32_t write_addr = 0;
    unsigned long long write_min_frame = 0;
    bool write_value_set = false;
    uint32_t write_value = 0;
    bool read_high = false;
    bool branch_countdown_set = false;
    long branch_countdown = 0;
    bool branch_pc_set = false;
    uint32_t branch_pc = 0;
    uint32_t dump_depth = 160;
};

uint32_t env_u32(const char* name) {
    const char* v = std::getenv(name);
    return v ? static_cast<uint32_t>(std::strtoul(v, nullptr, 0)) : 0;
}

Tripwires read_tripwires() {
    Tripwires t;
    t.bios_write = env_set("OXBOW_ABORT_ON_BIOS_WRITE");
    t.write_addr_set = env_set("OXBOW_ABORT_ON_MEM_WRITE_ADDR");
    t.write_addr = env_u32("OXBOW_ABORT_ON_MEM_WRITE_ADDR");
    if (const char* v = std::getenv("OXBOW_ABORT_ON_MEM_WRITE_MIN_FRAME")) t.write_min_frame = std::strtoull(v, nullptr, 10);
    t.write_value_set = env_set("OXBOW_ABORT_ON_MEM_WRITE_VALUE");
    t.write_value = env_u32("OXBOW_ABORT_ON_MEM_WRITE_VALUE");
    t.read_high = env_set("OXBOW_ABORT_ON_MEM_READ_HIGH");
    if (const char* v = std::getenv("OXBOW_ABORT_AFTER_BRANCHES")) {
        t.branch_countdown_set = true;
        t.branch_countdown = std::atoi(v);
    }
    t.branch_pc_set = env_set("OXBOW_ABORT_ON_BRANCH_PC");
    t.branch_pc = env_u32("OXBOW_ABORT_ON_BRANCH_PC");
    const uint32_t depth = env_u32("OXBOW_TRACE_DUMP_DEPTH");
    t.dump_depth = depth ? depth : 160;
    return t;
}

Tripwires g_tripwires = read_tripwires();

bool trace_wanted() {
    return env_on("OXBOW_RUNTIME_TRACE") || env_set("OXBOW_TRACE_ON_DISPATCH_MISS") ||
           env_set("OXBOW_ABORT_ON_BIOS_WRITE") || env_set("OXBOW_ABORT_ON_MEM_WRITE_ADDR") ||
           env_set("OXBOW_ABORT_ON_MEM_READ_HIGH") || env_set("OXBOW_ABORT_AFTER_BRANCHES") ||
           env_set("OXBOW_ABORT_ON_BRANCH_PC");
}

RuntimeTraceRecord g_trace[RUNTIME_TRACE_CAPACITY];
uint32_t g_trace_write = 0;
uint32_t g_trace_count = 0;
uint32_t g_trace_seq = 0;

const char* kind_name(uint32_t kind) {
    static const char* const kNames[] = {"dispatch", "exchange", "swi",  "mem_w",        "branch",
                                         "irq",      "call",     "mem_r", "code_mismatch"};
    return kind >= 1 && kind <= 9 ? kNames[kind - 1] : "unknown";
}

// " <name+0xN>" or nothing.
void suffix(char* out, std::size_t size, const char* name, uint32_t offset) {
    if (name)
        std::snprintf(out, size, " <%s+0x%X>", name, offset);
    else
        out[0] = 0;
}

void code_suffix(char* out, std::size_t size, uint32_t pc) {
    uint32_t off = 0;
    const char* name = gba_symbol_lookup(pc, &off);
    suffix(out, size, name, off);
}

void data_suffix(char* out, std::size_t size, uint32_t address) {
    uint32_t off = 0;
    const char* name = gba_data_symbol_lookup(address, &off);
    suffix(out, size, name, off);
}

[[noreturn]] void trip(uint32_t depth) {
    runtime_trace_dump_recent(depth);
    std::fflush(stderr);
    std::abort();
}

void check_tripwires(const RuntimeTraceRecord& e) {
    Tripwires& t = g_tripwires;
    if (e.kind == kTraceMemWrite) {
        if (e.address < 0x4000 && t.bios_write) {
            std::fprintf(stderr,
                         "runtime_trace: generated BIOS-region write pc=0x%08X addr=0x%08X value=0x%08X width=%u\n",
                         e.pc, e.address, e.value, e.aux);
            trip(96);
        }
        const uint64_t vblanks = &g_runtime_vblank_starts ? g_runtime_vblank_starts : 0;
        if (t.write_addr_set && e.address == t.write_addr && vblanks >= t.write_min_frame &&
            (!t.write_value_set || e.value == t.write_value)) {
            char ps[160], as[160];
            code_suffix(ps, sizeof ps, e.pc);
            data_suffix(as, sizeof as, e.address);
            std::fprintf(stderr,
                         "runtime_trace: mem-write-addr abort pc=0x%08X%s addr=0x%08X%s value=0x%08X width=%u "
                         "(vblanks=%llu)\n",
                         e.pc, ps, e.address, as, e.value, e.aux, static_cast<unsigned long long>(vblanks));
            trip(t.dump_depth);
        }
    } else if (e.kind == kTraceMemRead) {
        if (e.address >= 0x0E000000u && t.read_high) {
            std::fprintf(stderr, "runtime_trace: high mem-read abort pc=0x%08X addr=0x%08X value=0x%08X width=%u\n",
                         e.pc, e.address, e.value, e.aux);
            trip(160);
        }
    } else if (e.kind == kTraceBranch) {
        if (t.branch_countdown_set) {
            if (t.branch_countdown <= 0) {
                std::fprintf(stderr, "runtime_trace: branch abort at pc=0x%08X target=0x%08X\n", e.pc, e.address);
                trip(96);
            }
            --t.branch_countdown;
        }
        if (t.branch_pc_set && e.pc == t.branch_pc) {
            std::fprintf(stderr, "runtime_trace: branch-pc abort at pc=0x%08X target=0x%08X\n", e.pc, e.address);
            trip(160);
        }
    }
}

}  // namespace

extern "C" {

oxbow::RuntimeSwitch<int, oxbow::kSwitchTraceEnabled> g_runtime_trace_enabled{trace_wanted() ? 1 : 0};
oxbow::RuntimeSwitch<uint32_t, oxbow::kSwitchInsnTrace> g_runtime_insn_trace{env_on("OXBOW_INSN_TRACE") ? 1u : 0u};
oxbow::RuntimeSwitch<uint32_t, oxbow::kSwitchBreakPc> g_runtime_break_pc;

void runtime_trace_event(uint32_t kind, uint32_t pc, uint32_t address, uint32_t value, uint32_t aux) {
    if (!g_runtime_trace_enabled) return;
    RuntimeTraceRecord& e = g_trace[g_trace_write];
    g_trace_write = (g_trace_write + 1) % RUNTIME_TRACE_CAPACITY;
    if (g_trace_count < RUNTIME_TRACE_CAPACITY) ++g_trace_count;
    const ArmCpuState& c = g_cpu;
    e = RuntimeTraceRecord{++g_trace_seq, g_runtime_cycles, kind, pc, c.cpsr, address, value, aux,
                           c.R[0], c.R[1], c.R[2], c.R[3], c.R[4], c.R[5], c.R[12], c.R[13], c.R[14]};
    check_tripwires(e);
}

uint32_t runtime_trace_copy_recent(RuntimeTraceRecord* out, uint32_t n) {
    if (!g_runtime_trace_enabled) return 0;
    const uint32_t m = n < g_trace_count ? n : g_trace_count;
    const uint32_t first = (g_trace_write + RUNTIME_TRACE_CAPACITY - m) % RUNTIME_TRACE_CAPACITY;
    for (uint32_t i = 0; i < m; ++i) out[i] = g_trace[(first + i) % RUNTIME_TRACE_CAPACITY];
    return m;
}

void runtime_trace_dump_recent(uint32_t n) {
    static RuntimeTraceRecord records[RUNTIME_TRACE_CAPACITY];
    const uint32_t m = runtime_trace_copy_recent(records, n);
    std::fprintf(stderr, "runtime_trace: last %u event(s)\n", m);
    for (uint32_t i = 0; i < m; ++i) {
        const RuntimeTraceRecord& e = records[i];
        char ps[160], as[160];
        code_suffix(ps, sizeof ps, e.pc);
        data_suffix(as, sizeof as, e.address);
        std::fprintf(stderr,
                     "  #%u %-8s pc=0x%08X%s cpsr=0x%08X addr=0x%08X%s value=0x%08X aux=0x%X r0=0x%08X r1=0x%08X "
                     "r2=0x%08X r3=0x%08X r4=0x%08X r5=0x%08X r12=0x%08X sp=0x%08X lr=0x%08X\n",
                     e.seq, kind_name(e.kind), e.pc, ps, e.cpsr, e.address, as, e.value, e.aux, e.r0, e.r1, e.r2,
                     e.r3, e.r4, e.r5, e.r12, e.r13, e.r14);
    }
}

void runtime_trace_reset(void) {
    g_trace_write = 0;
    g_trace_count = 0;
    g_trace_seq = 0;
    g_runtime_cycles = 0;
    g_runtime_trace_enabled = trace_wanted() ? 1 : 0;
    g_runtime_insn_trace = env_on("OXBOW_INSN_TRACE") ? 1 : 0;
    g_tripwires = read_tripwires();
    runtime_fp_reset();
}

}  // extern "C"
