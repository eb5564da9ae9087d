// Seeds guessed from constants the code loads or computes, the inert
// callback analyses (they only work inside a code window nothing opens), and
// the two process-wide jump-table switches.
#include <cstdlib>

#include "selfheal/finder/function_finder.h"

namespace oxbow {

bool jump_table_detection_enabled() {
    static const bool enabled = std::getenv("OXBOW_NO_JT") == nullptr;
    return enabled;
}

bool jump_table_report_enabled() {
    static const bool enabled = std::getenv("OXBOW_JT_REPORT") != nullptr;
    return enabled;
}

void FunctionFinder::note_literal_pointer(std::uint32_t value) {
    CpuMode mode;
    std::uint32_t a;
    if (value & 1u) {
        mode = CpuMode::Thumb;
        a = value - 1;
    } else if ((value & 3u) == 0) {
        mode = CpuMode::Arm;
        a = value;
    } else {
        return;
    }
    if (!looks_like_code(a, mode)) return;
    if (mode == CpuMode::Arm && !is_arm_func_prologue(a)) return;
    literal_seeds.push_back(FunctionSeed{a, mode, {}, 0, true, false});
}

void FunctionFinder::harvest_aot_reference(std::uint32_t value) {
    const std::uint32_t c = value & ~1u;
    if (!is_thumb_func_prologue(c) || !looks_like_code(c, CpuMode::Thumb)) return;
    if (!harvested_keys.insert(function_key(c, CpuMode::Thumb)).second) return;
    harvested_seeds.push_back(FunctionSeed{c, CpuMode::Thumb, {}, 0, true, false});
    relative_callbacks_pending = true;
}

void FunctionFinder::harvest_relative_callbacks() {
    if (!relative_callbacks_pending) return;
    relative_callbacks_pending = false;
}

std::vector<FunctionSeed> FunctionFinder::collect_code_copy_seeds() {
    // Whoever registers a code copy seeds its entries.
    return {};
}

std::vector<FunctionSeed> FunctionFinder::collect_referenced_callback_seeds() {
    if (code_window_empty()) return {};
    return {};
}

std::vector<std::uint32_t> FunctionFinder::thumb_ram_store_roots(std::uint32_t address) {
    if ((address & 1u) || address < code_window_lo || address >= code_window_hi) return {};
    return {};
}

bool FunctionFinder::is_thumb_callback_leaf(std::uint32_t address) const {
    if ((address & 1u) || address < code_window_lo || std::uint64_t(address) + 2 > code_window_hi) return false;
    return false;
}

bool FunctionFinder::is_thumb_ram_leaf(std::uint32_t address) const {
    if (code_window_empty() || (address & 1u)) return false;
    return false;
}

void FunctionFinder::harvest_stored_callback(std::uint32_t value) {
    if (code_window_empty() || (value & 1u) == 0) return;
    const std::uint32_t a = value & ~1u;
    if (a < code_window_lo || a >= code_window_hi) return;
}

void FunctionFinder::harvest_contextual_callbacks(std::uint32_t target, std::uint8_t mask,
                                                  const std::array<std::uint32_t, 4>& values,
                                                  std::uint32_t depth, bool branch_context, CallbackFlow flow) {
    (void)values;
    (void)flow;
    if (depth > 15 || code_window_empty() || (mask == 0 && !branch_context) || (target & 1u)) return;
}

}  // namespace oxbow
