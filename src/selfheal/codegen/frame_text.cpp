#include "selfheal/codegen/frame_text.h"

#include <cstdio>
#include <cstring>

#include "selfheal/codegen/arm_codegen.h"
#include "selfheal/codegen/ram_fast_line.h"

namespace oxbow::emit {

namespace {

// While a run skips, only a memory access reads R15 (its reading context,
// or the bus where the run leaves for it), so a step into any other member
// leaves the store to where the run stops skipping (gen_run_step_slow).
std::string step_r15(const Instr& next_in, std::uint32_t next_pc) {
    if (is_dp(next_in.op) || is_mul(next_in.op) || next_in.op == IrOp::B) return std::string();
    char b[40];
    std::snprintf(b, sizeof b, "    g_cpu.R[15] = 0x%08Xu;\n", next_pc);
    return std::string(b);
}

}  // namespace

std::string frame_opening(std::uint32_t pc, int member) {
    char b[192];
    if (member)
        std::snprintf(b, sizeof b, "    g_cpu.R[15] = 0x%08Xu;\n    %s\n    if (g_runtime_insn_trace) runtime_insn_fp();\n", pc,
                      kRunAsk);
    else
        std::snprintf(b, sizeof b, "    if (tova_gen_open(0x%08Xu)) return;\n", pc);
    return std::string(b);
}

std::string frame_closing(std::uint32_t pc, std::uint32_t next, int member) {
    char b[160];
    if (member)
        std::snprintf(b, sizeof b, "    g_cpu.R[15] = 0x%08Xu;\n    RUNTIME_RUN_TICK(_run, _racc, _cyc_%08X);\n", next, pc);
    else
        std::snprintf(b, sizeof b, "    g_cpu.R[15] = 0x%08Xu;\n    runtime_tick(_cyc_%08X);\n", next, pc);
    return std::string(b);
}

std::string frame_step(std::uint32_t pc, const Instr& next_in, std::uint32_t next_pc, int member, bool again) {
    char b[160];
    if (member)
        std::snprintf(b, sizeof b, "%s    RUNTIME_RUN_%sSTEP(_run, _racc, _cyc_%08X, 0x%08Xu);\n",
                      step_r15(next_in, next_pc).c_str(), again ? "RE" : "", pc, next_pc);
    else
        std::snprintf(b, sizeof b, "    if (tova_gen_step(_cyc_%08X, 0x%08Xu)) return;\n", pc, next_pc);
    return std::string(b);
}

std::string frame_flags_step(std::uint32_t pc, const Instr& next_in, std::uint32_t next_pc, const std::string& flags,
                             bool again) {
    char b[320];
    std::snprintf(b, sizeof b, "%s    RUNTIME_RUN_%sSTEP_FLAGS(_run, _racc, _cyc_%08X, %s, 0x%08Xu);\n",
                  step_r15(next_in, next_pc).c_str(), again ? "RE" : "", pc, flags.c_str(), next_pc);
    return std::string(b);
}

void hold_ram_r15(std::string& text, const Instr& in, bool later_member, bool warm_pass, const std::string* next) {
    char tick[64];
    std::snprintf(tick, sizeof tick, "    RUNTIME_RUN_TICK(_run, _racc, _cyc_%08X);\n", in.pc);
    const std::string store = "    g_cpu.R[15] = ";
    const std::size_t n = std::strlen(tick);
    const bool stores_first = !next || next->compare(0, store.size(), store) == 0;
    if (stores_first && text.size() > n && text.compare(text.size() - n, n, tick) == 0) {
        const std::size_t line = text.rfind('\n', text.size() - n - 2) + 1;
        if (text.compare(line, store.size(), store) == 0) {
            const std::size_t value = line + store.size();
            const std::string pc = text.substr(value, text.size() - n - 2 - value);
            std::string ram_tick = std::string(tick).replace(4, 16, warm_pass ? "RUNTIME_RAM_TICK_HELD" : "RUNTIME_RAM_TICK");
            text.replace(line, std::string::npos, ram_tick.insert(ram_tick.size() - 3, ", " + pc));
        }
    }
    if (!later_member || !(is_dp(in.op) || is_mul(in.op) || in.op == IrOp::B)) return;
    const std::string ask = ";\n    if (!_run && runtime_run_should_yield()) return;\n    if (!_run && g_runtime_insn_trace) runtime_insn_fp();\n";
    const std::size_t end = text.find(ask);
    if (text.compare(0, store.size(), store) != 0 || end == std::string::npos || text.find('\n') != end + 1) return;
    // Past the opening, R15 is only stored, never read.
    for (std::size_t at = end; (at = text.find("g_cpu.R[15]", at)) != std::string::npos; at += 11)
        if (text.compare(at, 14, "g_cpu.R[15] = ") != 0) return;
    const std::string pc = text.substr(store.size(), end - store.size());
    text.replace(0, end + ask.size(),
                 "    if (!_run) {\n        g_cpu.R[15] = " + pc +
                     ";\n        if (runtime_run_should_yield()) return;\n        if (g_runtime_insn_trace) runtime_insn_fp();\n    }\n");
}

void after_run_opening(std::string& text, const std::string& line) {
    for (const char* mark : {"if (!_run && runtime_run_should_yield()) return;\n", "RUNTIME_RUN_OPEN(_run, _racc);\n",
                             "        if (g_runtime_insn_trace) runtime_insn_fp();\n    }\n"}) {
        const std::size_t at = text.find(mark);
        if (at != std::string::npos) {
            text.insert(at + std::strlen(mark), line);
            return;
        }
    }
    text.insert(0, line);
}

void call_opening(std::string& text) {
    const std::string store = "    g_cpu.R[15] = ";
    const std::string rest = ";\n    if (runtime_should_yield()) return;\n    if (g_runtime_insn_trace) runtime_insn_fp();\n";
    const std::size_t end = text.find(";\n");
    if (text.compare(0, store.size(), store) != 0 || end == std::string::npos || text.compare(end, rest.size(), rest) != 0)
        return;
    text.replace(0, end + rest.size(), "    if (tova_gen_open(" + text.substr(store.size(), end - store.size()) + ")) return;\n");
}

void pass_cycle_parts(std::string& text, const Instr& in) {
    if (!is_dp(in.op) && !is_mul(in.op) && in.op != IrOp::B && in.op != IrOp::BlHi) return;
    char var[24];
    std::snprintf(var, sizeof var, "_cyc_%08X", in.pc);
    const std::string decl = std::string("    uint32_t ") + var + " = ";
    const std::size_t at = text.find(decl);
    if (at == std::string::npos) return;
    const std::size_t k_at = at + decl.size(), semi = text.find(";\n", k_at);
    CycleCount count;
    // The runtime's forms are for 1 to 4 cycles and the cartridge's waits.
    if (semi == std::string::npos || !parse_cycle_count(text.substr(k_at, semi - k_at), &count) || count.k < 1 ||
        count.k > 4 || count.index != "8")
        return;
    const std::string field = count.field + "[8]";
    const std::size_t body = semi + 2;
    if (text.size() < 2 || text.back() != '\n') return;
    const std::size_t last = text.rfind('\n', text.size() - 2) + 1;
    if (last < body) return;
    std::string between = text.substr(body, last - body);
    if (in.op == IrOp::B) {
        // A branch's taken side never comes back: the way on past it only
        // tests the condition.
        const std::size_t close = between.rfind("\n    }\n");
        if (close == std::string::npos || between.find("\n    }\n") != close || between.compare(0, 8, "    if (") != 0)
            return;
        const std::size_t jump = between.rfind('\n', close - 1) + 1;
        const std::size_t code = between.find_first_not_of(' ', jump);
        if (between.compare(code, 5, "goto ") != 0 && between.compare(code, 11, "OXBOW_TAIL_") != 0) return;
        between.erase(0, close + 7);
    }
    for (const char* no : {"_cyc_", "runtime_", "RUNTIME_", "OXBOW_", "bus_", "return", "goto"})
        if (between.find(no) != std::string::npos) return;
    const std::string parts = std::string(var) + ", " + std::to_string(count.k) + "u, " + field + ", ";
    for (const char* form : {"STEP(", "STEP_FLAGS(", "END("}) {
        const std::string head = std::string("    RUNTIME_RUN_") + form + "_run, _racc, " + var + ", ";
        if (text.compare(last, head.size(), head) != 0) continue;
        std::string name(form);
        name.insert(name.size() - 1, "_K");
        text.replace(last, head.size(), "    RUNTIME_RUN_" + name + "_run, _racc, " + parts);
        return;
    }
    const std::string plain = std::string("    if (tova_gen_step(") + var + ", ";
    if (text.compare(last, plain.size(), plain) == 0) text.replace(last, plain.size(), "    if (tova_gen_step_k(" + parts);
}

bool end_bx_frame(const Instr& in, const std::string& text) {
    if (in.op != IrOp::Bx || in.cond != armv4t::Cond::Al || in.rm == 15 || in.pc <= 0x3FFFu) return false;
    const std::string tick = "    runtime_tick(" + armv4t::cyc_var_for(in) + ");\n";
    const std::size_t at = text.find(tick);
    if (at == std::string::npos || at == 0 || text[at - 1] != '\n' || text.find("runtime_tick(") != at + 4 ||
        text.find("RUNTIME_CALL") != std::string::npos ||
        text.find(armv4t::cyc_var_for(in) + " += runtime_bx_refill_cycles(") > at)
        return false;
    // Then only the return's test or the jump (past it, the frame's own
    // closing, which nothing reaches).
    const std::size_t after = at + tick.size();
    return text.compare(after, 35, "    if (runtime_call_should_return(") == 0 ||
           text.compare(after, 38, "    OXBOW_TAIL_DISPATCH_WITH_EXCHANGE(") == 0;
}

void close_in_run(std::string& text, const Instr& in) {
    const std::string cyc = armv4t::cyc_var_for(in);
    const std::string tick = "    runtime_tick(" + cyc + ");\n";
    text.replace(text.find(tick), tick.size(), "    RUNTIME_RUN_CLOSE(_run, _racc, " + cyc + ");\n");
    const std::size_t line = text.rfind('\n', text.find(cyc + " += runtime_bx_refill_cycles(")) + 1;
    text.insert(line, "    if (runtime_target_in_no_memory(_bxt" + armv4t::uniq_suffix(in) +
                          " & ~1u)) RUNTIME_RUN_LEAVE(_run, _racc);\n");
}

}  // namespace oxbow::emit
