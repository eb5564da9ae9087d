// Writes a batch of random ARM or Thumb instructions of every class, each
// lowered by the code generator into its own function, with a table of the
// raw instruction, its address and the function. Deterministic per seed.
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "armv4t/arm_decode.h"
#include "armv4t/thumb_decode.h"
#include "selfheal/codegen/arm_codegen.h"
#include "selfheal/codegen/function_emitter.h"

namespace {

using armv4t::Instr;
using armv4t::IrOp;

// Encodings the ARM7TDMI leaves unpredictable: r15 as a multiply, swap or
// written-back base register. Neither side models them, so none is drawn.
bool unpredictable(const Instr& in) {
    if (in.op >= IrOp::Mul && in.op <= IrOp::Smlal)
        return in.rd == 15 || in.rn == 15 || in.rs == 15 || in.rm == 15;
    if (in.op == IrOp::Swp || in.op == IrOp::Swpb) return in.rd == 15 || in.rn == 15 || in.rm == 15;
    if (in.op >= IrOp::Ldr && in.op <= IrOp::Ldrsh) return (in.mem_writeback || !in.mem_pre) && in.mem_rn == 15;
    if (in.op == IrOp::Ldm || in.op == IrOp::Stm) return in.block_rn == 15;
    if (in.op == IrOp::Mrs) return in.rd == 15;
    if (in.op == IrOp::Msr) return in.op2.is_register && in.op2.rm == 15;
    return false;
}

bool usable(const Instr& in) {
    if (in.is_undefined || in.op == IrOp::Und || in.op == IrOp::Blx || in.op == IrOp::Swi) return false;
    return !unpredictable(in);
}

std::uint32_t arm_word(std::mt19937& rng) {
    std::uint32_t w = rng();
    // Bias towards the classes a flat draw rarely hits.
    switch (rng() % 11) {
    case 0: w = (w & 0xF00FFF0Fu) | 0x00000090u | ((rng() % 16) << 20); w &= ~0x0F000000u; break;  // multiplies
    case 1: w = (w & 0xF04FF00Fu) | 0x01000090u; break;  // swaps
    case 2: w = (w & 0xF1FFFF0Fu) | 0x00000090u | ((1 + rng() % 3) << 5); break;  // halfword transfers
    case 3: w = (w & 0xF0000000u) | 0x012FFF10u | (rng() % 16); break;  // BX
    case 4: w = (w & 0xF040F000u) | 0x010F0000u; break;  // MRS
    case 5: w = (w & 0xF04F000Fu) | 0x0120F000u; break;  // MSR from a register
    case 6: w = (w & 0xF04F0FFFu) | 0x0320F000u; break;  // MSR immediate
    case 7: w = (w & 0xF1FFFFFFu) | 0x08000000u; break;  // block transfers
    case 8: w = (w & 0xF1FFFFFFu) | 0x0A000000u; break;  // branches
    default: break;
    }
    if (rng() % 3 != 0) w = (w & 0x0FFFFFFFu) | 0xE0000000u;  // mostly AL
    return w;
}

std::uint32_t pick_pc(std::mt19937& rng, bool thumb) {
    static const std::uint32_t regions[] = {0x08000000u, 0x08000000u, 0x0A000000u, 0x03000000u, 0x02000000u, 0x06000000u,
                                            0x05000000u};
    const std::uint32_t base = regions[rng() % 7];
    std::uint32_t off = rng() % 0x8000u;
    off &= thumb ? ~1u : ~3u;
    return base + off;
}

// Stores to the wait control register from cartridge code, each lowered as
// a plain frame's and, where it can be one, as a run's first member's (it
// leaves its run at the I/O address). The same text twice: against the
// program's header and against an overlay's, whose callback table the test
// binds.
int write_wait_cases(const char* path, const char* overlay_path) {
    struct Store {
        std::uint32_t raw, pc;
        bool thumb;
    };
    const Store stores[] = {
        {0x801Au, 0x08000210u, true},      // strh r2,[r3]
        {0x601Au, 0x08000214u, true},      // str r2,[r3]
        {0x701Au, 0x08000216u, true},      // strb r2,[r3]
        {0xC304u, 0x08000218u, true},      // stmia r3!,{r2}
        {0xE1C320B0u, 0x08000220u, false}, // strh r2,[r3]
        {0xE5832000u, 0x08000224u, false}, // str r2,[r3]
        {0xE5C32000u, 0x08000228u, false}, // strb r2,[r3]
        {0xE8830004u, 0x0800022Cu, false}, // stmia r3,{r2}
        {0xE8A3000Cu, 0x08000230u, false}, // stmia r3!,{r2,r3}: r3 stored as written back
    };
    std::string body, table[2];
    std::size_t count[2] = {};
    int i = 0;
    for (const Store& st : stores) {
        const Instr in = st.thumb ? armv4t::ThumbDecoder::decode(static_cast<std::uint16_t>(st.raw), st.pc)
                                  : armv4t::ArmDecoder::decode(st.raw, st.pc);
        for (const bool member : {false, true}) {
            armv4t::CodegenCtx ctx;
            ctx.thumb = st.thumb;
            ctx.block_start = st.pc;
            ctx.block_end = st.pc + (st.thumb ? 2 : 4);
            ctx.run_member = ctx.run_start = member;
            if (member && !armv4t::run_member_candidate(in, ctx)) continue;
            bool unlowered = false;
            const std::string text = armv4t::ArmCodegen::emit_instr(in, ctx, &unlowered);
            if (unlowered) return 1;
            const char* const open = member ? "    uint32_t _run;\n    int64_t _racc;\n" : "";
            char head[64];
            std::snprintf(head, sizeof head, "void w%d(void) {\n", i);
            body += head + std::string(open) + "    {\n" + text + "    }\n}\n";
            char row[96];
            std::snprintf(row, sizeof row, "    {0x%08Xu, 0x%08Xu, w%d},\n", st.raw, st.pc, i);
            table[st.thumb] += row;
            ++count[st.thumb];
            ++i;
        }
    }
    for (const bool overlay : {false, true}) {
        std::FILE* out = std::fopen(overlay ? overlay_path : path, "wb");
        if (!out) return 1;
        const char* const form = overlay ? "Overlay" : "";
        std::fprintf(out, "// Generated wait-store lowering cases. Do not edit.\n#include \"%s\"\n#include \"fuzz_case.h\"\n\n",
                     overlay ? "overlay_runtime_arm.h" : "selfheal/codegen/overlay_runtime_arm.h");
        if (overlay) std::fprintf(out, "const GbaOverlayCallbacks* g_ovl = 0;\n\n");
        std::fprintf(out, "namespace {\n%s}  // namespace\n\n", body.c_str());
        std::fprintf(out, "namespace {\nconst FuzzCase kArm[] = {\n%s};\nconst FuzzCase kThumb[] = {\n%s};\n}  // namespace\n\n",
                     table[0].c_str(), table[1].c_str());
        std::fprintf(out, "const WaitCaseSet kWait%sCases = {kArm, %zu, kThumb, %zu};\n", form, count[0], count[1]);
        if (std::fclose(out) != 0) return 1;
    }
    return 0;
}

// Straight lines of two to six random instructions that can be members of
// one run (computing, or reaching work RAM), in internal or external work
// RAM, each emitted whole by the function emitter, so the run forms are
// what runs: the same text against the program's header and an overlay's.
// With cart, lines of the program's own cartridge code, whose runs also take
// plain block transfers (the program's header only: no overlay_path).
int write_run_cases(bool thumb, bool cart, int count, unsigned seed, const char* path, const char* overlay_path) {
    std::mt19937 rng(seed);
    const std::uint32_t size = thumb ? 2 : 4;
    std::string body, table;
    for (int i = 0; i < count;) {
        const std::uint32_t base = cart ? (rng() % 4 ? 0x08000000u : 0x0A000000u)
                                        : (rng() % 2 ? 0x03004000u : 0x02010000u);
        const std::uint32_t pc = base + ((rng() % 0x2000u) & ~(size - 1));
        const std::uint32_t n = 2 + rng() % 5;
        // Half the cartridge lines end in a return's BX, whose tick the run
        // before it takes.
        const bool returns = cart && rng() % 2;
        std::vector<std::uint8_t> image(n * size);
        std::string words;
        for (std::uint32_t k = 0; k < n;) {
            const std::uint32_t at = pc + k * size;
            std::uint32_t raw = thumb ? (rng() & 0xFFFFu) : arm_word(rng);
            const std::uint32_t rm = cart ? rng() % 15 : 0;
            if (returns && k + 1 == n) raw = thumb ? 0x4700u | rm << 3 : 0xE12FFF10u | rm;
            const Instr in = thumb ? armv4t::ThumbDecoder::decode(static_cast<std::uint16_t>(raw), at)
                                   : armv4t::ArmDecoder::decode(raw, at);
            armv4t::CodegenCtx ctx;
            ctx.thumb = thumb;
            ctx.block_start = pc;
            ctx.block_end = pc + n * size;
            ctx.run_member = true;
            ctx.run_start = k == 0;
            ctx.block_members = cart;
            if (!(returns && k + 1 == n) &&
                (!usable(in) || in.op == IrOp::B || in.op == IrOp::Bl || !armv4t::run_member_candidate(in, ctx)))
                continue;
            for (std::uint32_t b = 0; b < size; ++b) image[k * size + b] = static_cast<std::uint8_t>(raw >> (8 * b));
            char w[16];
            std::snprintf(w, sizeof w, "0x%08Xu, ", raw);
            words += w;
            ++k;
        }
        oxbow::Function fn;
        fn.entry = pc;
        fn.mode = thumb ? oxbow::CpuMode::Thumb : oxbow::CpuMode::Arm;
        fn.end = fn.walked_end = pc + n * size;
        fn.blocks.push_back({pc, pc + n * size});
        const std::string text = oxbow::emit_function_body_str(fn, image.data(), image.size(), pc, {}, nullptr,
                                                               nullptr, false, false, false, cart);
        if (text.empty() || text.find("RUNTIME_RUN_OPEN") == std::string::npos) continue;
        char head[48];
        std::snprintf(head, sizeof head, "void r%d(void) {\n", i);
        body += head + text + "}\n";
        char row[64];
        std::snprintf(row, sizeof row, "    {0x%08Xu, %uu, {", pc, n);
        table += row + words + "}, r" + std::to_string(i) + "},\n";
        ++i;
    }
    const char* set = thumb ? "Thumb" : "Arm";
    for (const bool overlay : {false, true}) {
        if (overlay && !overlay_path) break;
        std::FILE* out = std::fopen(overlay ? overlay_path : path, "wb");
        if (!out) return 1;
        std::fprintf(out, "// Generated random %s run cases. Do not edit.\n#include \"%s\"\n#include \"fuzz_case.h\"\n\n",
                     set, overlay ? "overlay_runtime_arm.h" : "selfheal/codegen/overlay_runtime_arm.h");
        std::fprintf(out, "namespace {\n%s}  // namespace\n\n", body.c_str());
        const char* form = overlay ? "Overlay" : cart ? "Cart" : "";
        std::fprintf(out, "const FuzzRun kRun%s%sCases[] = {\n%s};\nconst std::size_t kRun%s%sCount = %d;\n", form,
                     set, table.c_str(), form, set, count);
        if (std::fclose(out) != 0) return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "waits") return write_wait_cases(argv[2], argv[3]);
    if (argc == 7 && std::string(argv[1]) == "runs")
        return write_run_cases(std::string(argv[2]) == "thumb", false, std::atoi(argv[3]),
                               static_cast<unsigned>(std::strtoul(argv[4], nullptr, 0)), argv[5], argv[6]);
    if (argc == 6 && std::string(argv[1]) == "cart-runs")
        return write_run_cases(std::string(argv[2]) == "thumb", true, std::atoi(argv[3]),
                               static_cast<unsigned>(std::strtoul(argv[4], nullptr, 0)), argv[5], nullptr);
    if (argc != 5) {
        std::fprintf(stderr, "usage: codegen-fuzz-gen arm|thumb COUNT SEED OUT | waits OUT OVERLAY_OUT | runs SET COUNT SEED OUT OVERLAY_OUT | cart-runs SET COUNT SEED OUT\n");
        return 2;
    }
    const bool thumb = std::string(argv[1]) == "thumb";
    const int count = std::atoi(argv[2]);
    std::mt19937 rng(static_cast<unsigned>(std::strtoul(argv[3], nullptr, 0)));
    std::FILE* out = std::fopen(argv[4], "wb");
    if (!out) return 1;
    const char* set = thumb ? "thumb" : "arm";
    std::fprintf(out, "// Generated random %s lowering cases. Do not edit.\n#include \"selfheal/codegen/overlay_runtime_arm.h\"\n#include \"fuzz_case.h\"\n\nnamespace {\n", set);
    std::string table;
    for (int i = 0; i < count;) {
        const std::uint32_t pc = pick_pc(rng, thumb);
        const std::uint32_t raw = thumb ? (rng() & 0xFFFFu) : arm_word(rng);
        const Instr in = thumb ? armv4t::ThumbDecoder::decode(static_cast<std::uint16_t>(raw), pc)
                               : armv4t::ArmDecoder::decode(raw, pc);
        if (!usable(in)) continue;
        armv4t::CodegenCtx ctx;
        ctx.thumb = thumb;
        ctx.block_start = pc;
        ctx.block_end = pc + (thumb ? 2 : 4);
        bool unlowered = false;
        const std::string text = armv4t::ArmCodegen::emit_instr(in, ctx, &unlowered);
        if (unlowered) continue;
        std::fprintf(out, "void c%d(void) {\n    {\n%s    }\n}\n", i, text.c_str());
        char row[96];
        std::snprintf(row, sizeof row, "    {0x%08Xu, 0x%08Xu, c%d},\n", raw, pc, i);
        table += row;
        ++i;
    }
    std::fprintf(out, "}  // namespace\n\nconst FuzzCase kFuzzCases_%s[] = {\n%s};\nconst std::size_t kFuzzCaseCount_%s = %d;\n", set,
                 table.c_str(), set, count);
    return std::fclose(out) == 0 ? 0 : 1;
}
