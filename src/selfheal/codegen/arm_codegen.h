// C code generator of one guest instruction: the per-instruction frame of the
// generated-function form and the lowering of every instruction class.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "armv4t/instr.h"

namespace armv4t {

// What the function body emitter knows while one instruction is lowered.
// The pointed-to sets and maps belong to the emitter's call.
struct CodegenCtx {
    const std::map<std::uint64_t, std::string>* entry_names = nullptr;
    std::uint32_t block_start = 0;
    std::uint32_t block_end = 0;
    bool thumb = false;
    bool known_return = false;
    std::string pc_base;  // run-time address of block_start; empty: constant addresses
    bool live_immediate = false;
    const std::set<std::uint32_t>* idle_backedges = nullptr;
    const std::set<std::uint32_t>* immediate_overrides = nullptr;
    const std::map<std::uint32_t, std::uint32_t>* long_branch_calls = nullptr;
    const std::set<std::uint32_t>* labels = nullptr;
    bool native_region = false;
    // Member of a run (see run_member_candidate); run_start on its first.
    bool run_member = false;
    bool run_start = false;
    // The program's own cartridge code: a plain block transfer may be a run
    // member (its in-place form is in the program's header only).
    bool block_members = false;
    // An ARM BX or load of PC right after MOV LR, PC: a call whose return
    // is the next word.
    bool link_call = false;
    // Work-RAM code: a condition, true where the code the callee of a link
    // call came back into is no longer what this text was built from.
    std::string code_changed;
};

// Shared text builders.
std::string fmt_hex32(std::uint32_t v);
std::string uniq_suffix(const Instr& in);
std::string cyc_var_for(const Instr& in);
std::string pc_expr(std::uint32_t address, const CodegenCtx& ctx);
std::string read_reg_expr(unsigned reg, const Instr& in, const CodegenCtx& ctx);
std::string stm_pc_store_value(const Instr& in, const CodegenCtx& ctx);
std::string fetch_wait_expr(std::uint32_t address, bool half, bool sequential);
std::string cost_with_fetch(std::uint32_t base, std::uint32_t address, bool half, bool sequential,
                            const CodegenCtx& ctx);
// An executed instruction's own cycles with its next fetch's wait: the
// frame's cycle line (emit_reference_instr), not for SWI.
std::string frame_cycle_cost(const Instr& in, const CodegenCtx& ctx);
std::string dynamic_refill_stmt(const Instr& in, const std::string& target, const std::string& thumb,
                                const std::string& indent);
// The prefetch correction call alone, or empty outside cartridge code.
std::string prefetch_adjust_expr(const Instr& in, const std::string& cycles, const std::string& address,
                                 const CodegenCtx& ctx);
std::string prefetch_adjust_stmt(const Instr& in, const std::string& cycles, const std::string& address,
                                 const std::string& indent, const CodegenCtx& ctx);

// Class lowerings: append lines (each starting with indent) and report
// whether the instruction was lowered.
bool emit_data_processing(std::string& out, const Instr& in, const CodegenCtx& ctx, const std::string& ind);
bool emit_multiply(std::string& out, const Instr& in, const CodegenCtx& ctx, const std::string& ind);
bool emit_memory(std::string& out, const Instr& in, const CodegenCtx& ctx, const std::string& ind);
bool emit_swap(std::string& out, const Instr& in, const CodegenCtx& ctx, const std::string& ind);
bool emit_block_transfer(std::string& out, const Instr& in, const CodegenCtx& ctx, const std::string& ind);
// A block transfer a run can make in place: no r15, no user bank, the base
// not in the list (a stack push or pop, mostly).
bool run_block_transfer(const Instr& in);
bool emit_branch(std::string& out, const Instr& in, const CodegenCtx& ctx, const std::string& ind);
std::string emit_direct_branch(std::uint32_t target, std::uint32_t pc, bool link, std::uint32_t ret,
                               bool thumb, const Instr& in, const CodegenCtx& ctx, const std::string& ind);
const std::uint32_t* link_branch_target(const CodegenCtx& ctx, std::uint32_t address);
// A link call's call side up to its "} else {": the flat jump's lines
// follow at indent + 4, then "}".
std::string link_call_open(const Instr& in, const std::string& target, const std::string& cycles,
                           const CodegenCtx& ctx, const std::string& ind);

// The reference form: the whole frame of one instruction.
std::string emit_reference_instr(const Instr& in, const CodegenCtx& ctx, bool* no_lowering);

// Instructions that compute on registers and make at most one data access,
// with no call and no write to r15: a run of them may skip the
// per-instruction yield check and tick while the state shows both would
// answer in place (runtime_run_fits).
bool run_member_candidate(const Instr& in, const CodegenCtx& ctx);

class ArmCodegen {
public:
    struct BlockResult {
        std::string text;
        bool any_unlowered = false;
        std::size_t count = 0;
    };
    static std::string emit_instr(const Instr& in, const CodegenCtx& ctx, bool* no_lowering);
    static BlockResult emit_block(const std::vector<Instr>& instrs, const CodegenCtx& ctx);
    static bool supports_native_region(const Instr& in);
};

}  // namespace armv4t
