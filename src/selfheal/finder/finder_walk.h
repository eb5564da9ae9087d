// The walk of one function (private to the finder): the instruction
// pipeline, the register facts it keeps per basic block, and the pending
// jump-table patterns.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <unordered_set>
#include <vector>

#include "armv4t/instr.h"
#include "selfheal/finder/function_finder.h"

namespace oxbow {

// What the walk knows about one guest register.
struct RegFact {
    bool known = false;  // constant
    std::uint32_t value = 0;
    std::uint64_t const_stamp = 0;  // generation of a PC-relative constant

    bool bound_known = false;  // register <= bound (unsigned)
    std::uint32_t bound = 0;
    std::uint64_t bound_stamp = 0;

    bool bo_valid = false;  // register == bo_base + bo_off
    std::uint8_t bo_base = 0;
    std::int32_t bo_off = 0;

    bool sc_valid = false;  // register == sc_src << sc_shift
    std::uint8_t sc_shift = 0;
    bool sc_bound_known = false;
    std::uint32_t sc_bound = 0;
    std::uint8_t sc_src = 0;
    std::uint64_t sc_src_stamp = 0;
    bool sc_src_distinct = false;

    bool ia_valid = false;  // register == ia_base + index * ia_scale
    std::uint32_t ia_base = 0;
    std::uint32_t ia_scale = 0;
    bool ia_bounded = false;
    std::uint32_t ia_bound = 0;

    bool bi_valid = false;  // register == (loaded byte) * bi_mult
    std::uint32_t bi_origin = 0;
    std::uint32_t bi_mult = 0;

    bool bia_valid = false;  // register == bia_base + byte * bia_stride
    std::uint32_t bia_base = 0;
    std::uint32_t bia_stride = 0;
};

struct StoreSlot {
    bool valid = false;
    std::uint8_t base = 0;
    std::int32_t offset = 0;
    std::uint32_t value = 0;
};

struct PendingCompare {
    bool active = false;
    std::uint8_t reg = 0;
    std::uint32_t imm = 0;
    std::uint32_t address = 0;
};

struct PendingTable {
    bool active = false;
    std::uint32_t table = 0;
    std::uint32_t stride = 0;
    std::uint8_t reg = 0;
    bool bounded = false;
    std::uint32_t count = 0;
    bool structure = false;
};

struct OffsetPattern {
    bool active = false;
    bool lsl_seen = false;
    std::uint8_t reg = 0;
    std::uint32_t table = 0;
    std::uint32_t entry_size = 0;
    std::uint32_t count = 0;
    std::uint32_t expected = 0;
};

struct FinderWalk {
    FinderWalk(FunctionFinder& finder, std::uint32_t entry, CpuMode mode, const std::string& name,
               std::uint32_t source);

    // Walks the whole function; fn holds the record afterwards.
    void walk();

    FunctionFinder& f;
    Function fn;
    std::uint32_t insn_size = 4;
    std::uint32_t pc = 0;
    bool block_open = false;
    std::uint32_t block_start = 0;
    std::uint64_t insn_count = 0;
    std::vector<std::uint32_t> worklist;
    std::size_t worklist_pos = 0;
    std::unordered_set<std::uint32_t> queued;
    std::uint64_t generation = 1;

    std::array<RegFact, 16> regs{};
    std::array<StoreSlot, 8> slots{};
    PendingCompare cmp{};
    PendingTable jt{};
    OffsetPattern ot{};
    std::vector<std::uint32_t> contexts;  // branch contexts (callback analysis)
    armv4t::Instr prev{};  // the instruction before pc in this block
    bool prev_valid = false;

    bool thumb() const { return fn.mode == CpuMode::Thumb; }
    // Reads of the function's own code, through its source offset.
    bool readable(std::uint32_t a, std::uint32_t n) const;
    armv4t::Instr decode(std::uint32_t a) const;

    bool step(const armv4t::Instr& in);
    void add_reference(std::uint32_t addr, CpuMode m);
    bool next_block();
    void clear_block_model();
    void collide(std::uint32_t address);

    // Register facts and indirect targets.
    std::uint32_t pc_operand(const armv4t::Instr& in) const;
    std::uint32_t pc_stored(const armv4t::Instr& in) const;
    std::optional<std::uint32_t> transfer_address(const armv4t::Instr& in) const;
    bool known_image_pointer(const RegFact& r) const;
    std::pair<std::uint8_t, std::int32_t> slot_key(std::uint8_t base, std::int32_t offset) const;
    std::optional<std::uint32_t> slot_value(std::uint8_t base, std::int32_t offset) const;
    void remember_store(std::uint8_t base, std::int32_t offset, std::uint32_t value);
    void drop_slot(std::uint8_t base, std::int32_t offset);
    void clear_slots() { slots = {}; }
    void forget_base(unsigned r);
    std::optional<std::uint32_t> load_word(std::uint32_t address) const;
    void resolve_indirect(const armv4t::Instr& in);
    void update_facts(const armv4t::Instr& in);
    void update_stores(const armv4t::Instr& in, const std::array<RegFact, 16>& pre);
    void update_destination(const armv4t::Instr& in, const std::array<RegFact, 16>& pre);
    void irq_vector_store(std::uint32_t address, std::uint32_t value);

    // Jump tables.
    void pending_table_step(const armv4t::Instr& in);
    void pc_load_table(const armv4t::Instr& in);
    void create_pending_table(const armv4t::Instr& in, const std::array<RegFact, 16>& pre);
    void offset_table_step(const armv4t::Instr& in);
    void register_jump_table(std::uint32_t table, std::uint32_t stride, std::uint32_t site, bool via_bx,
                             std::uint32_t want);
    void probe_structure_table(std::uint32_t table, std::uint32_t stride);
    void register_thumb_relative_table(std::uint32_t table, std::uint32_t entry_size, std::uint32_t count,
                             std::uint32_t site);
    void thumb_call_hooks(std::uint32_t callee);
};

}  // namespace oxbow
