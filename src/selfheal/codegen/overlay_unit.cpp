#include <algorithm>
#include <set>
#include <vector>

#include "selfheal/codegen/codegen_text.h"
#include "selfheal/codegen/function_analysis.h"
#include "selfheal/codegen/function_emitter.h"

namespace oxbow {
namespace {

using armv4t::appendf;
using armv4t::Instr;
using armv4t::IrOp;
using emit::Block;
using emit::CodeReader;
using emit::merged_blocks;


// Instructions one overlay takes in at most: past it a unit compiles no
// faster per instruction, and each entry's overlay repeats what follows it.
constexpr std::uint32_t kOverlaySpanInstructions = 600;

std::uint32_t span_instructions(const Function& fn) {
    const std::uint32_t s = fn.mode == CpuMode::Thumb ? 2 : 4;
    std::uint32_t n = 0;
    for (const Block& b : merged_blocks(fn)) n += (b.end - b.start) / s;
    return n;
}

// Where the direct jumps (not calls) of fn's code lead.
std::vector<std::uint32_t> jump_targets(const Function& fn, const CodeReader& rd) {
    std::vector<std::uint32_t> out;
    const std::uint32_t s = rd.thumb ? 2 : 4;
    for (const Block& b : merged_blocks(fn))
        for (std::uint32_t pc = b.start; pc < b.end && rd.readable(pc); pc += s)
            if (const Instr in = rd.decode(pc); in.op == IrOp::B) out.push_back(in.target);
    return out;
}

// The found function with the functions after it that its code runs or
// jumps into, while they follow without a gap: the finder ends a function
// at every jump target, so a loop would otherwise leave its overlay through
// the dispatch loop at each of its heads. A function only called stays
// apart. Every instruction of the span can be resumed, as in a function the
// finder delivers.
void take_in_followers(Function& fn, std::vector<Function>& found, const std::uint8_t* image, std::uint64_t size,
                       std::uint32_t base) {
    const bool thumb = fn.mode == CpuMode::Thumb;
    const std::uint32_t s = thumb ? 2 : 4;
    const std::uint32_t src = fn.source ? fn.source : fn.entry;
    const CodeReader rd{image, size, base, std::int64_t(src) - std::int64_t(fn.entry) - std::int64_t(base), thumb};
    std::uint32_t walked = fn.walked_end;
    std::uint32_t count = span_instructions(fn);
    for (bool grown = true; grown;) {
        grown = false;
        const std::vector<std::uint32_t> jumps = jump_targets(fn, rd);
        for (Function& g : found) {
            if (&g == &fn || g.entry != fn.end || g.mode != fn.mode || g.source - g.entry != fn.source - fn.entry)
                continue;
            const bool runs_in = walked > g.entry || std::find(jumps.begin(), jumps.end(), g.entry) != jumps.end();
            const std::uint32_t more = span_instructions(g);
            if (!runs_in || g.end <= g.entry || count + more > kOverlaySpanInstructions) break;
            fn.end = g.end;
            walked = g.walked_end;
            count += more;
            for (const FunctionBlock& b : g.blocks)
                if (b.start >= fn.entry) fn.blocks.push_back(b);
            grown = true;
            break;
        }
    }
    fn.resume_points.clear();
    for (const Block& b : merged_blocks(fn))
        for (std::uint64_t a = b.start; a < b.end; a += s)
            if (a != fn.entry) fn.resume_points.push_back(std::uint32_t(a));
}

}  // namespace

std::string emit_overlay_c(std::uint32_t address, bool thumb, const std::uint8_t* image, std::uint64_t size,
                           std::uint32_t base, std::uint32_t* end_out) {
    FunctionFinder finder(image, size, base);
    FunctionSeed seed;
    seed.address = address;
    seed.mode = thumb ? CpuMode::Thumb : CpuMode::Arm;
    finder.add_seed(seed);
    finder.run(256);
    for (Function& fn : finder.functions) {
        if (fn.entry != address || (fn.mode == CpuMode::Thumb) != thumb) continue;
        take_in_followers(fn, finder.functions, image, size, base);
        if (end_out) *end_out = fn.end;
        std::string out = "// AUTO-GENERATED run-time overlay. Do not edit.\n";
        appendf(out, "// function 0x%08X mode=%s end=0x%08X\n", fn.entry, thumb ? "thumb" : "arm", fn.end);
        out += "#include \"overlay_runtime_arm.h\"\n"
               "\n"
               "#ifdef _WIN32\n"
               "#define OVL_DLLEXPORT __declspec(dllexport)\n"
               "#else\n"
               "#define OVL_DLLEXPORT __attribute__((visibility(\"default\")))\n"
               "#endif\n"
               "#ifdef __cplusplus\n"
               "#define OVL_EXPORT extern \"C\" OVL_DLLEXPORT\n"
               "#else\n"
               "#define OVL_EXPORT OVL_DLLEXPORT\n"
               "#endif\n"
               "\n";
        // Read from the file before it is loaded, so another ABI is refused
        // before any of its code runs.
        appendf(out, "OVL_EXPORT const uint32_t overlay_abi_version = %uu;\n", kOverlayAbiVersion);
        // The finder's result, so a later run finds this library from the
        // code bytes alone.
        appendf(out, "OVL_EXPORT const uint32_t overlay_code_end = 0x%08Xu;\n", fn.end);
        out += "const GbaOverlayCallbacks* g_ovl = 0;\n";
        appendf(out, "OVL_EXPORT uint32_t overlay_abi(void) { return %uu; }\n", kOverlayAbiVersion);
        out += "OVL_EXPORT void overlay_init(const GbaOverlayCallbacks* cb) { g_ovl = cb; }\n"
               "\n";
        appendf(out, "OVL_EXPORT void func_%08X(void) {\n", fn.entry);
        const std::set<std::uint64_t> hooks = {(std::uint64_t(fn.entry) << 1) | (thumb ? 1u : 0u)};
        // Work-RAM code may change under the overlay (a DMA, its own
        // stores): it checks each word as the CPU fetches it.
        const bool ram = fn.entry >= 0x02000000u && fn.entry <= 0x03FFFFFFu;
        out += emit_function_body_str(fn, image, size, base, {}, nullptr, &hooks, ram, false, ram);
        out += "}\n";
        return out;
    }
    return {};
}

}  // namespace oxbow
