#include <algorithm>
#include <cstdio>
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

// A cartridge function's entry hook and first frame's opening in a row: one
// call (the frame's own label comes after its opening, so a jump back to it
// opens nothing). Where the frame opens a run, the call stores R15 and
// opens it after the hook, as the lines do. The mod hook's line before them
// stays: it asks the table's own slot, only while a hook is enabled.
void join_overlay_entry(std::string& body, std::uint32_t entry) {
    char b[160];
    std::snprintf(b, sizeof b, "    if (g_runtime_fn_entry_hook) g_runtime_fn_entry_hook(0x%08Xu);\n", entry);
    const std::string hook = b;
    const std::size_t at = body.find(hook);
    if (at == std::string::npos || body.compare(at + hook.size(), 7, "    /* ") != 0) return;
    const std::size_t frame = body.find('\n', at + hook.size()) + 1;
    std::snprintf(b, sizeof b, "    {\n    if (tova_gen_open(0x%08Xu)) return;\n", entry);
    const std::string open = b;
    std::snprintf(b, sizeof b, "    {\n    g_cpu.R[15] = 0x%08Xu;\n    RUNTIME_RUN_OPEN(_run, _racc);\n", entry);
    const std::string run = b;
    if (body.compare(frame, open.size(), open) == 0) {
        std::snprintf(b, sizeof b, "    {\n    if (tova_ovl_enter(0x%08Xu)) return;\n", entry);
        body.replace(frame, open.size(), b);
    } else if (body.compare(frame, run.size(), run) == 0) {
        std::snprintf(b, sizeof b, "    {\n    RUNTIME_RUN_ENTER(_run, _racc, 0x%08Xu);\n", entry);
        body.replace(frame, run.size(), b);
    } else {
        return;
    }
    body.erase(at, hook.size());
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
        out += "#define TOVA_OVL_TABLE_COPY 1\n"
               "#include \"overlay_runtime_arm.h\"\n"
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
        appendf(out, "OVL_EXPORT uint32_t overlay_abi(void) { return %uu; }\n", kOverlayAbiVersion);
        out += "OVL_EXPORT void overlay_init(const GbaOverlayCallbacks* cb) { ovl_table_copy = *cb; }\n"
               "\n";
        // The body's CPU record and wait table through locals, which stay
        // in registers across its calls (the table's slots do not change).
        out += "#undef g_cpu\n#define g_cpu (*_ovl_cpu)\n#undef g_runtime_waits\n#define g_runtime_waits (*_ovl_waits)\n";
        appendf(out, "OVL_EXPORT void func_%08X(void) {\n", fn.entry);
        out += "    ArmCpuState* const _ovl_cpu = g_ovl->cpu;\n    RuntimeWaitTable* const _ovl_waits = g_ovl->waits;\n";
        const std::set<std::uint64_t> hooks = {(std::uint64_t(fn.entry) << 1) | (thumb ? 1u : 0u)};
        // Work-RAM code may change under the overlay (a DMA, its own
        // stores): it checks each word as the CPU fetches it.
        const bool ram = fn.entry >= 0x02000000u && fn.entry <= 0x03FFFFFFu;
        std::string body = emit_function_body_str(fn, image, size, base, {}, nullptr, &hooks, ram, false, ram);
        if (!ram) join_overlay_entry(body, fn.entry);
        out += body;
        out += "}\n";
        return out;
    }
    return {};
}

}  // namespace oxbow
