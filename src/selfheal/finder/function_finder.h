// Function finder: discovers the guest functions that start at given
// addresses in one image of guest code, so the overlay emitter can translate
// them. Discovery is depth-first over calls; every branch target becomes a
// function of its own and function ends are trimmed against their neighbours.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "armv4t/instr.h"

namespace oxbow {

enum class CpuMode : std::uint8_t { Arm = 0, Thumb = 1 };

// Key of a function or seed: an ARM and a Thumb function at one address differ.
inline constexpr std::uint64_t function_key(std::uint32_t address, CpuMode mode) {
    return std::uint64_t(address) * 2u + std::uint8_t(mode);
}

inline constexpr std::uint32_t insn_unit(CpuMode mode) { return mode == CpuMode::Thumb ? 2u : 4u; }

// ARM code's call through a register or a table: MOV LR, PC, then BX Rm or
// a load of PC, both always run. LR then holds the word after the transfer,
// where the callee comes back.
inline bool is_link_call(const armv4t::Instr& prev, const armv4t::Instr& in) {
    const bool sets_lr = !prev.thumb && !prev.is_undefined && prev.op == armv4t::IrOp::Mov &&
                         prev.cond == armv4t::Cond::Al && !prev.set_flags && prev.rd == 14 && prev.op2.is_register &&
                         prev.op2.rm == 15 && !prev.op2.shift_by_register && prev.op2.shift == 0 &&
                         prev.op2.shift_amount == 0 && prev.pc + 4 == in.pc;
    if (!sets_lr || in.thumb || in.is_undefined || in.cond != armv4t::Cond::Al) return false;
    if (in.op == armv4t::IrOp::Bx) return in.rm < 14;
    // A load that writes its base back into LR leaves another return there.
    const bool lr_written = in.mem_rn == 14 && (in.mem_writeback || !in.mem_pre);
    return in.op == armv4t::IrOp::Ldr && in.rd == 15 && in.mem_rn != 15 && !(in.mem_reg_offset && in.mem_rm == 15) &&
           !lr_written;
}

struct FunctionSeed {
    std::uint32_t address = 0;
    CpuMode mode = CpuMode::Arm;
    std::string name;           // empty: "tfunc_%08X" / "afunc_%08X"
    std::uint32_t source = 0;   // 0: derived from the address
    bool quiet = false;         // a collision abandons the function silently
    bool inner_entry = false;   // may lie inside another function
};

struct FunctionBlock {
    std::uint32_t start = 0;
    std::uint32_t end = 0;  // exclusive
};

struct Function {
    std::uint32_t entry = 0;
    std::uint32_t source = 0;
    CpuMode mode = CpuMode::Arm;
    std::string name;
    std::uint32_t end = 0;          // first address after the entry run (trimmed)
    std::uint32_t walked_end = 0;   // end as the walk left it
    std::vector<std::uint32_t> targets;
    bool has_indirect = false;
    std::vector<std::uint32_t> resume_points;
    std::vector<FunctionBlock> blocks;
    bool absorbed = false;

    Function() = default;
    Function(Function&&) noexcept = default;
    Function& operator=(Function&&) noexcept = default;
    Function(const Function&) = delete;
    Function& operator=(const Function&) = delete;
};

struct FinderWalk;  // per-call state of discover_one

class FunctionFinder {
public:
    struct DataRange {
        std::uint32_t start = 0;
        std::uint32_t end = 0;  // exclusive
        std::string reason;
    };
    struct CodeCopy {
        std::uint32_t start = 0;
        std::uint32_t source = 0;
        std::uint32_t length = 0;
        std::string reason;
    };
    struct SeedBound {
        std::uint8_t reg = 0;
        std::uint32_t bound = 0;  // inclusive upper bound
    };
    struct Collision {
        std::uint32_t address = 0;
        std::uint32_t owner = 0;
        std::string name;
        std::string kind;
        std::uint32_t range_start = 0;
        std::uint32_t range_end = 0;
        std::string range_reason;
    };
    enum class CallbackFlow : std::uint8_t { Direct = 0, ByteDomain = 1 };

    static constexpr std::size_t kWorklistBrake = 2'000'000;
    static constexpr std::uint32_t kIrqVectorSlot = 0x03007FFCu;

    FunctionFinder(const std::uint8_t* image, std::uint64_t image_size, std::uint32_t image_base);
    ~FunctionFinder();
    FunctionFinder(const FunctionFinder&) = delete;
    FunctionFinder& operator=(const FunctionFinder&) = delete;

    // Seeds and side tables.
    void add_seed(const FunctionSeed& seed);
    void add_exclude(std::uint32_t entry, const std::string& reason);
    void add_data_range(std::uint32_t start, std::uint32_t end, const std::string& reason);
    // Code the cartridge copies to where it runs: reads there come from the
    // copy's source, so its literals and calls are followed.
    void add_code_copy(std::uint32_t start, std::uint32_t source, std::uint32_t length, const std::string& reason);

    // Discovery.
    void run(std::uint64_t max_functions);
    void discover_one(std::uint32_t entry, CpuMode mode, const std::string& name, std::uint32_t source,
                      bool quiet);

    // Bounded image readers. read_u32/read_u16 return 0 outside the image.
    bool map_addr_to_source(std::uint32_t address, std::uint32_t& out) const;
    bool can_read_at(std::uint32_t address, std::uint32_t n) const;
    std::uint32_t read_u32(std::uint32_t address) const;
    std::uint16_t read_u16(std::uint32_t address) const;
    std::uint8_t read_u8(std::uint32_t address) const;
    bool addr_in_data_range(std::uint32_t address) const;
    const DataRange* data_range_at(std::uint32_t address) const;
    void record_collision(std::uint32_t address, std::uint32_t other, const std::string& subject,
                          const std::string& kind);

    // Code recognition.
    bool looks_like_code(std::uint32_t address, CpuMode mode) const;
    bool is_valid_code_start(std::uint32_t address, CpuMode mode) const { return looks_like_code(address, mode); }
    bool is_thumb_func_prologue(std::uint32_t address) const;
    bool is_arm_func_prologue(std::uint32_t address) const;
    static bool may_clobber_register(const armv4t::Instr& instr, unsigned reg);
    armv4t::Instr decode_at(std::uint32_t address, CpuMode mode) const;

    // Seeds from constants.
    void note_literal_pointer(std::uint32_t value);
    void harvest_aot_reference(std::uint32_t value);
    void harvest_relative_callbacks();

    // Seed passes and callback analyses; they work only inside the code
    // window, which nothing opens, so they add nothing.
    std::vector<FunctionSeed> collect_code_copy_seeds();
    std::vector<FunctionSeed> collect_referenced_callback_seeds();
    std::vector<std::uint32_t> thumb_ram_store_roots(std::uint32_t address);
    bool is_thumb_callback_leaf(std::uint32_t address) const;
    bool is_thumb_ram_leaf(std::uint32_t address) const;
    void harvest_stored_callback(std::uint32_t value);
    void harvest_contextual_callbacks(std::uint32_t target, std::uint8_t mask,
                                      const std::array<std::uint32_t, 4>& values, std::uint32_t depth,
                                      bool branch_context, CallbackFlow flow);

    // Block-transfer slot of a register relative to the base (optionally
    // after write-back); no value when the register is not transferred.
    static std::optional<std::int32_t> block_slot_offset(const armv4t::Instr& instr, unsigned reg,
                                                         bool after_writeback);

    // State. Public so tools and the emitter can read the result directly.
    const std::uint8_t* image = nullptr;
    std::uint64_t image_size = 0;
    std::uint32_t image_base = 0;
    std::vector<FunctionSeed> seeds;
    std::vector<Function> functions;
    std::unordered_map<std::uint64_t, std::size_t> function_index;
    std::unordered_set<std::uint64_t> inner_entry_keys;
    std::set<std::uint32_t> known_tables;
    std::map<std::uint32_t, SeedBound> seed_bounds;
    std::vector<DataRange> data_ranges;
    std::vector<CodeCopy> code_copies;
    std::vector<Collision> collisions;
    std::set<std::uint32_t> excluded_entries;
    std::map<std::uint32_t, std::string> excluded_reasons;
    std::vector<FunctionSeed> pending_seeds;
    std::vector<FunctionSeed> literal_seeds;
    std::vector<FunctionSeed> harvested_seeds;
    std::unordered_set<std::uint64_t> harvested_keys;
    bool relative_callbacks_pending = false;
    std::uint32_t code_window_lo = 0;
    std::uint32_t code_window_hi = 0;
    bool quiet_collisions = false;
    bool collision_seen = false;
    std::set<std::uint32_t> branch_contexts;
    std::vector<FunctionSeed> deferred_callback_seeds;
    // Worklist length at which run gives up; tests lower it.
    std::size_t worklist_brake = kWorklistBrake;

private:
    friend struct FinderWalk;
    void finish_run();
    const std::uint8_t* bytes_at(std::uint32_t address, std::uint32_t n) const;
    bool code_window_empty() const { return code_window_lo >= code_window_hi; }
};

// Process-wide switches, read once.
bool jump_table_detection_enabled();
bool jump_table_report_enabled();

}  // namespace oxbow
