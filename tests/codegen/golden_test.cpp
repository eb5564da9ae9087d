// Exact C text of the lowering cases whose form is fixed: the shared
// expressions, the frame, and the branch, memory and data-processing shapes.
#include <gtest/gtest.h>

#include <stdexcept>

#include "armv4t/arm_decode.h"
#include "armv4t/thumb_decode.h"
#include "selfheal/codegen/arm_codegen.h"

namespace {

using namespace armv4t;

// Sets just the block range and the instruction set. A test that needs pc_base, known_return,
// native_region or one of the pointer fields assigns it on the returned copy.
CodegenCtx ctx_for(std::uint32_t start, std::uint32_t end, bool thumb) {
    CodegenCtx c;
    c.block_start = start;
    c.block_end = end;
    c.thumb = thumb;
    return c;
}

Instr arm(std::uint32_t word, std::uint32_t pc) { return ArmDecoder::decode(word, pc); }
Instr thumb(std::uint16_t half, std::uint32_t pc) { return ThumbDecoder::decode(half, pc); }

// Calls emit_branch directly, so the text lacks the frame that emit_instr adds: the yield check,
// the trace hook and the declaration of the _cyc_ variable that the branch text adds to. The true
// result is checked too, so an instruction that emit_branch declines fails here as well as in the
// text comparison.
std::string body(const Instr& in, const CodegenCtx& c) {
    std::string out;
    EXPECT_TRUE(emit_branch(out, in, c, "    "));
    return out;
}

TEST(CodegenExprs, SharedBuilders) {
    CodegenCtx flat = ctx_for(0x08000000, 0x08001000, false);
    CodegenCtx ram = ctx_for(0x03000010, 0x03000040, true);
    // The 16u matches the low bits of block_start, 0x03000010. With a pc_base set, addresses
    // become offsets from block_start: 0x03000020 - 0x03000010 gives the 0x10 expected below.
    ram.pc_base = "(_ram_base + 16u)";
    EXPECT_EQ(pc_expr(0x08001234, flat), "0x08001234u");
    EXPECT_EQ(pc_expr(0x03000020, ram), "((_ram_base + 16u) + 0x00000010u)");
    // Reading r15 yields the address plus 8 in ARM state and plus 4 in Thumb, so 0x08000100 reads
    // as 0x08000108 or 0x08000104.
    EXPECT_EQ(read_reg_expr(15, arm(0xE1A00000, 0x08000100), flat), "0x08000108u");
    EXPECT_EQ(read_reg_expr(15, thumb(0x46C0, 0x08000100), flat), "0x08000104u");
    // A stored pc is one instruction further ahead than a pc that is read: plus 6 in Thumb
    // (0x08000102 to 0x08000108) and plus 12 in ARM (0x08000100 to 0x0800010C).
    EXPECT_EQ(stm_pc_store_value(thumb(0xB500, 0x08000102), flat), "0x08000108u");
    EXPECT_EQ(stm_pc_store_value(arm(0xE92D4000, 0x08000100), flat), "0x0800010Cu");

    struct Wait { std::uint32_t a; bool half, seq; const char* text; };
    // The table index is the address shifted right by 24, so 0x0E000000 uses entry 14, and the
    // flags select n or s and 16 or 32. Regions with a fixed cost give a literal instead of a
    // lookup. Region 6 charges one extra cycle for a word and none for a halfword, and 0x10000000,
    // beyond index 15, gives 0u.
    const Wait waits[] = {
        {0x08000000, true, true, "(uint32_t)g_runtime_waits.s16[8]"},
        {0x06000000, false, true, "1u"}, {0x06000000, false, false, "1u"},
        {0x06000000, true, false, "0u"}, {0x10000000, false, false, "0u"},
        {0x03000000, false, true, "0u"}, {0x03000000, true, false, "0u"},
        {0x0E000000, false, false, "(uint32_t)g_runtime_waits.n32[14]"},
        {0x02000000, true, false, "(uint32_t)g_runtime_waits.n16[2]"},
    };
    for (const Wait& w : waits) EXPECT_EQ(fetch_wait_expr(w.a, w.half, w.seq), w.text) << std::hex << w.a;

    // A literal wait is folded into the base cost while generating: 1 + 0 gives 1u here, and 3 + 1
    // gives 4u for the word fetch from region 5. A wait held in the runtime table stays as a
    // visible sum.
    EXPECT_EQ(cost_with_fetch(1, 0x03000000, false, true, flat), "1u");
    EXPECT_EQ(cost_with_fetch(3, 0x05000000, false, true, flat), "4u");
    EXPECT_EQ(cost_with_fetch(1, 0x08000000, true, true, flat), "1u + (uint32_t)g_runtime_waits.s16[8]");
    CodegenCtx ram0 = ram;
    ram0.pc_base = "(_ram_base + 0u)";
    // The same address costs a literal 0u in a flat block. Once pc_base is set the real location
    // is known at run time, so the region index must be computed in the emitted C, with the mask
    // keeping it within 0 to 15.
    EXPECT_EQ(cost_with_fetch(2, 0x03000000, false, false, ram0),
              "2u + (uint32_t)g_runtime_waits.n32[((_ram_base + 0u) >> 24) & 15u]");
    // Nothing to adjust for this load fetched from 0x03000000, and the result is then an empty
    // string, not a statement without effect.
    EXPECT_EQ(prefetch_adjust_stmt(arm(0xE5910000, 0x03000000), "_mc", "_ea", "    ", flat), "");
    const Instr far = arm(0xE1A00000, 0x0800ABCC);
    // Local names carry the instruction address as eight upper-case hex digits, which keeps the
    // variables of neighbouring instructions apart when their text shares one C function.
    EXPECT_EQ(cyc_var_for(far), "_cyc_0800ABCC");
    EXPECT_EQ(uniq_suffix(far), "_0800ABCC");
}

TEST(CodegenFrame, ConditionalArmInstruction) {
    // ADDNE r0, r0, #1 at an IWRAM address.
    const Instr in = arm(0x12800001, 0x03000100);
    // The cycle variable starts with the cost of a skipped instruction and is assigned again
    // inside the condition. The final R[15] update and the tick stand outside the if, so a failed
    // NE still moves on to 0x03000104 and is charged one cycle.
    const std::string expect =
        "    g_cpu.R[15] = 0x03000100u;\n"
        "    if (runtime_should_yield()) return;\n"
        "    if (g_runtime_insn_trace) runtime_insn_fp();\n"
        "    uint32_t _cyc_03000100 = 1u;\n"
        "    if (arm_cond_passes(0x1u)) {\n"
        "        _cyc_03000100 = 1u;\n"
        "        uint32_t _rn_03000100 = g_cpu.R[0];\n"
        "        uint32_t _r_03000100;\n"
        "        _r_03000100 = _rn_03000100 + 0x00000001u;\n"
        "        g_cpu.R[0] = _r_03000100;\n"
        "    }\n"
        "    g_cpu.R[15] = 0x03000104u;\n"
        "    runtime_tick(_cyc_03000100);\n";
    EXPECT_EQ(ArmCodegen::emit_instr(in, ctx_for(0x03000100, 0x03000200, false), nullptr), expect);
}

TEST(CodegenFrame, NeverUndefinedUnimplementedAndSwi) {
    const CodegenCtx c = ctx_for(0x08000000, 0x08001000, false);
    const std::string nv = ArmCodegen::emit_instr(arm(0xF0800001, 0x08000010), c, nullptr);
    // Condition 0xF drops the yield check, the condition test and the cycle variable. What remains
    // is the pc step and a tick for one sequential word fetch, so time still advances.
    EXPECT_EQ(nv,
              "    /* cond NV: never executes */\n"
              "    g_cpu.R[15] = 0x08000010u;\n"
              "    if (g_runtime_insn_trace) runtime_insn_fp();\n"
              "    g_cpu.R[15] = 0x08000014u;\n"
              "    runtime_tick(1u + (uint32_t)g_runtime_waits.s32[8]);\n");

    Instr und = arm(0xE7F000F0, 0x08000020);
    // Set by hand, so the expected text does not depend on how the decoder classifies this word.
    und.is_undefined = true;
    // Starts as true so that the EXPECT_FALSE below shows emit_instr cleared it. The other calls
    // pass nullptr, which emit_instr accepts when the caller has no use for the flag.
    bool flag = true;
    EXPECT_EQ(ArmCodegen::emit_instr(und, c, &flag),
              "    /* undefined instruction at 0x8000020 */\n"
              "    g_cpu.R[15] = 0x08000020u;\n"
              "    if (runtime_should_yield()) return;\n"
              "    if (g_runtime_insn_trace) runtime_insn_fp();\n"
              "    runtime_undefined_instruction(0x08000020u, 0u); return;\n"
              "    g_cpu.R[15] = 0x08000024u;\n"
              "    runtime_tick(1u + (uint32_t)g_runtime_waits.s32[8]);\n");
    EXPECT_FALSE(flag);
    Instr und_ne = arm(0x17F000F0, 0x08000020);
    und_ne.is_undefined = true;
    // The return must sit inside the braces with the runtime call. Outside them, an instruction
    // whose condition fails would leave the block as well.
    EXPECT_NE(ArmCodegen::emit_instr(und_ne, c, &flag)
                  .find("    if (arm_cond_passes(0x1u)) { runtime_undefined_instruction(0x08000020u, 0u); return; }\n"),
              std::string::npos);

    // BLX is not an ARM7TDMI instruction: it stops the session as the interpreter does.
    Instr blx = arm(0xE1A00000, 0x08000024);
    // Only the operation is replaced; the word underneath is a plain MOV. The flag then becomes
    // true, whereas the undefined instruction above left it false, although both emit the same
    // runtime call.
    blx.op = IrOp::Blx;
    const std::string t = ArmCodegen::emit_instr(blx, c, &flag);
    EXPECT_TRUE(flag);
    EXPECT_NE(t.find("    runtime_undefined_instruction(0x08000024u, 0u);\n    return;\n"), std::string::npos);

    // SWI: cycle variable from the skipped cost, never reassigned; the tail exit ends the body.
    const std::string swi = ArmCodegen::emit_instr(thumb(0xDF05, 0x08000030), ctx_for(0x08000030, 0x08000040, true), nullptr);
    // R[15] already holds the following Thumb instruction, 0x08000032, when the exit is taken. The
    // argument 5 is the low byte of 0xDF05.
    EXPECT_NE(swi.find("    uint32_t _cyc_08000030 = 1u + (uint32_t)g_runtime_waits.s16[8];\n"
                       "    g_cpu.R[15] = 0x08000032u;\n"
                       "    OXBOW_TAIL_SWI(0x00000005u);\n"),
              std::string::npos);
}

TEST(CodegenFrame, RegisterPcWriteCostsTwoMore) {
    const CodegenCtx c = ctx_for(0x03000000, 0x03001000, false);
    // The two words differ only in the destination register, so the cycle difference checked
    // below, 1 against 3, comes from writing pc alone.
    const std::string r14 = ArmCodegen::emit_instr(arm(0xE1B0E00E, 0x03000000), c, nullptr);  // MOVS lr, lr
    const std::string r15 = ArmCodegen::emit_instr(arm(0xE1B0F00E, 0x03000000), c, nullptr);  // MOVS pc, lr
    EXPECT_NE(r14.find("uint32_t _cyc_03000000 = 1u;"), std::string::npos);
    EXPECT_NE(r15.find("uint32_t _cyc_03000000 = 3u;"), std::string::npos);
    // Privileged exception return before the flags; the return check only for MOV pc, lr.
    EXPECT_LT(r15.find("runtime_exception_return(_r_03000000);"), r15.find("arm_set_nzc_logic"));
    EXPECT_NE(r15.find("if (runtime_call_should_return(_pc_03000000)) return;"), std::string::npos);
    const std::string add = ArmCodegen::emit_instr(arm(0xE28EF000, 0x03000000), c, nullptr);  // ADD pc, lr, #0
    // ADD pc, lr, #0 computes the same address as a return through lr, yet it is not treated as
    // one.
    EXPECT_EQ(add.find("runtime_call_should_return"), std::string::npos);
    const std::string ldm1 = ArmCodegen::emit_instr(arm(0xE8900001, 0x03000000), c, nullptr);  // LDMIA r0, {r0}
    // On ARMv4T an empty list still transfers pc. That explains 4 cycles here against 2 for the
    // single-register load: the same base cost plus two for the pc write.
    const std::string ldm0 = ArmCodegen::emit_instr(arm(0xE8900000, 0x03000000), c, nullptr);  // LDMIA r0, {}
    EXPECT_NE(ldm1.find("uint32_t _cyc_03000000 = 2u;"), std::string::npos);
    EXPECT_NE(ldm0.find("uint32_t _cyc_03000000 = 4u;"), std::string::npos);
}

TEST(CodegenBranch, ThumbForwardBackwardAndIdle) {
    CodegenCtx c = ctx_for(0x08000270, 0x08000290, true);
    // Offset 3 counts halfwords from the address plus 4: 0x0800027A + 6 = 0x08000280.
    const Instr fwd = thumb(0xE003, 0x08000276);  // B 0x08000280
    ASSERT_EQ(fwd.target, 0x08000280u);
    // The target lies inside the block, but a forward branch still leaves through the dispatcher.
    // The refill is one non-sequential and one sequential halfword fetch at the target.
    EXPECT_EQ(body(fwd, c),
              "    g_cpu.R[15] = 0x08000280u;\n"
              "    _cyc_08000276 += (uint32_t)g_runtime_waits.n16[8] + (uint32_t)g_runtime_waits.s16[8];\n"
              "    runtime_tick(_cyc_08000276);\n"
              "    OXBOW_TAIL_DISPATCH(0x08000280u);\n");
    // The 11-bit offset 0x7FB is -5 halfwords, so 0x0800027A - 10 = 0x08000270, the start of the
    // block.
    const Instr back = thumb(0xE7FB, 0x08000276);  // B 0x08000270
    ASSERT_EQ(back.target, 0x08000270u);
    // A backward branch within the block becomes a goto. The tick has to come before the jump so
    // that each pass of the loop is charged.
    const std::string loop_head =
        "    g_cpu.R[15] = 0x08000270u;\n"
        "    _cyc_08000276 += (uint32_t)g_runtime_waits.n16[8] + (uint32_t)g_runtime_waits.s16[8];\n"
        "    if (runtime_trace_enabled()) runtime_trace_event(RUNTIME_TRACE_BRANCH, 0x08000276u, 0x08000270u, 0u, 0u);\n"
        "    runtime_tick(_cyc_08000276);\n";
    EXPECT_EQ(body(back, c), loop_head + "    goto L_08000270;\n");
    // Keyed by the address of the branch, 0x08000276, while the emitted call receives the loop
    // head, 0x08000270. The context holds a pointer, so the set has to outlive its use.
    const std::set<std::uint32_t> idle = {0x08000276};
    c.idle_backedges = &idle;
    EXPECT_EQ(body(back, c), loop_head + "    runtime_idle_backedge(0x08000270u);\n    goto L_08000270;\n");
}

TEST(CodegenBranch, ArmCallsAndReturns) {
    const CodegenCtx c = ctx_for(0x08000000, 0x08000100, false);
    Instr bl = arm(0xEB000000, 0x08000010);
    bl.target = 0x03000000;  // a call into IWRAM: no refill line
    // No runtime_tick line appears, since the pending cycles are handed to RUNTIME_CALL together
    // with the return address and the target.
    EXPECT_EQ(body(bl, c),
              "    g_cpu.R[14] = 0x08000014u;\n"
              "    g_cpu.R[15] = 0x03000000u;\n"
              "    RUNTIME_CALL(0x08000014u, _cyc_08000010, 0x03000000u);\n");
    // Offset -1 word from the address plus 8: 0x08000018 - 4 = 0x08000014, which is also the
    // return address.
    Instr next = arm(0xEBFFFFFF, 0x08000010);  // BL to the next instruction
    ASSERT_EQ(next.target, 0x08000014u);
    // With target and return address equal, neither a call nor a dispatch is emitted. Control
    // falls through to the next instruction's code, and just the refill is added to the cycle
    // variable.
    EXPECT_EQ(body(next, c),
              "    g_cpu.R[14] = 0x08000014u;\n"
              "    g_cpu.R[15] = 0x08000014u;\n"
              "    _cyc_08000010 += (uint32_t)g_runtime_waits.n32[8] + (uint32_t)g_runtime_waits.s32[8];\n");
    const std::string bx_lr = body(arm(0xE12FFF1E, 0x08000020), c);
    // Bit 0 of the register picks the state and is cleared from pc: 0x08000135 sets the T bit and
    // continues at 0x08000134. The cycles are ticked before the return check because that check
    // may leave the function.
    EXPECT_EQ(bx_lr,
              "    uint32_t _bxt_08000020 = g_cpu.R[14];\n"
              "    g_cpu.R[15] = _bxt_08000020 & ~1u;\n"
              "    if (_bxt_08000020 & 1u) g_cpu.cpsr |= CPSR_T_BIT; else g_cpu.cpsr &= ~CPSR_T_BIT;\n"
              "    _cyc_08000020 += runtime_bx_refill_cycles(_bxt_08000020 & ~1u, _bxt_08000020 & 1u, 0x08000020u);\n"
              "    runtime_tick(_cyc_08000020);\n"
              "    if (runtime_call_should_return(g_cpu.R[15])) return;\n"
              "    OXBOW_TAIL_DISPATCH_WITH_EXCHANGE(_bxt_08000020);\n");
    const Instr bx_r3 = arm(0xE12FFF13, 0x08000020);
    EXPECT_EQ(body(bx_r3, c).find("runtime_call_should_return"), std::string::npos);
    CodegenCtx known = c;
    known.known_return = true;
    // BX through a register other than lr gets the return check when the context marks the
    // instruction as a known return.
    EXPECT_NE(body(bx_r3, known).find("runtime_call_should_return"), std::string::npos);
}

TEST(CodegenBranch, LongBranchCallBecomesLocalJump) {
    CodegenCtx c = ctx_for(0x08000100, 0x08000200, true);
    // Maps the address of the second BL halfword to a target inside the block, which lets the call
    // become a goto to the label L_08000120.
    const std::map<std::uint32_t, std::uint32_t> calls = {{0x08000150, 0x08000120}};
    c.long_branch_calls = &calls;
    const Instr lo = thumb(0xF800, 0x08000150);
    ASSERT_EQ(lo.op, IrOp::BlLo);
    const std::string t = body(lo, c);
    // rfind with position 0 tests for a prefix, so the link register must be written first. Its
    // value is the next halfword, 0x08000152, with bit 0 set for Thumb.
    EXPECT_EQ(t.rfind("    g_cpu.R[14] = 0x08000153u;\n", 0), 0u);
    EXPECT_NE(t.find("    goto L_08000120;\n"), std::string::npos);
}

TEST(CodegenBranch, RamBlockOffsets) {
    CodegenCtx c = ctx_for(0x03000000, 0x03000040, true);
    c.pc_base = "(_ram_base + 0u)";
    const Instr b = thumb(0xE003, 0x03000006);
    // The target 0x03000010 appears as offset 0x10 from block_start. The refill cost is a runtime
    // call here, since no fixed region can be assumed for a block with a pc_base; its second
    // argument, 1u, says Thumb.
    EXPECT_EQ(body(b, c),
              "    g_cpu.R[15] = ((_ram_base + 0u) + 0x00000010u);\n"
              "    _cyc_03000006 += runtime_refill_cycles(((_ram_base + 0u) + 0x00000010u), 1u);\n"
              "    runtime_tick(_cyc_03000006);\n"
              "    OXBOW_TAIL_DISPATCH(((_ram_base + 0u) + 0x00000010u));\n");
}

TEST(CodegenMemory, LoadsStoresAndBlocks) {
    const CodegenCtx c = ctx_for(0x03000000, 0x03001000, false);
    // Decodes each word at 0x03000000, which is why the local names searched for below end in
    // _03000000.
    auto text = [&](std::uint32_t w) { return ArmCodegen::emit_instr(arm(w, 0x03000000), c, nullptr); };
    // LDR r1, [r1, #4]!: loaded value wins over the write-back.
    EXPECT_NE(text(0xE5B11004).find("if (1u != 1u) g_cpu.R[1] = _ea_03000000;\n"), std::string::npos);
    // STR r1, [r1], #4: old value stored, then post-indexed base.
    const std::string st = text(0xE4811004);
    EXPECT_LT(st.find("bus_write_u32(_ea_03000000, g_cpu.R[1]);"), st.find("g_cpu.R[1] = _post_03000000;"));
    // STR pc stores the address plus 12.
    EXPECT_NE(text(0xE580F000).find("bus_write_u32(_ea_03000000, 0x0300000Cu);"), std::string::npos);
    // LDR pc, [r0]: refill, tick, then dispatch with the ARM alignment.
    const std::string ldpc = text(0xE590F000);
    EXPECT_NE(ldpc.find("    g_cpu.R[15] = _v_03000000 & ~3u;\n"
                        "    _cyc_03000000 += runtime_refill_cycles(_v_03000000 & ~3u, 0u);\n"
                        "    runtime_tick(_cyc_03000000);\n"
                        "    OXBOW_TAIL_DISPATCH(_v_03000000 & ~3u);\n"),
              std::string::npos);
    // Empty lists move the base by 0x40; STMDA starts 0x3C below.
    EXPECT_NE(text(0xE8B00000).find("uint32_t _fb_03000000 = _b_03000000 + 0x40u;"), std::string::npos);
    // An empty list moves the base as if sixteen words were transferred. Descending from the base,
    // the lowest address is base - 0x40 + 4, that is base - 0x3C.
    EXPECT_NE(text(0xE8000000).find("uint32_t _a_03000000 = _b_03000000 - 0x3Cu;"), std::string::npos);
    // STMIA r1!, {r0, r1} stores the final base for r1; STMIA r0!, {r0, r1} the old r0.
    EXPECT_NE(text(0xE8A10003).find("bus_write_u32(_a_03000000 & ~3u, _fb_03000000);"), std::string::npos);
    // What is stored for a base register in the list depends on its place: the lowest register
    // goes out before the write-back takes effect, a later one after it.
    EXPECT_NE(text(0xE8A00003).find("bus_write_u32(_a_03000000 & ~3u, g_cpu.R[0]);"), std::string::npos);
    // LDMIA r0!, {r0, r1} does not write r0 back.
    EXPECT_EQ(text(0xE8B00003).find("g_cpu.R[0] = _fb_03000000;"), std::string::npos);
    // POP with pc checks the call-return stack; the same from r3 does not.
    EXPECT_NE(text(0xE8BD8010).find("if (runtime_call_should_return(g_cpu.R[15])) return;"), std::string::npos);
    // The same list loaded through r3 is an ordinary jump, so only the sp form above is taken as a
    // function return.
    EXPECT_EQ(text(0xE8B38010).find("runtime_call_should_return"), std::string::npos);
    // LDMFD sp!, {r0-r3, pc}^: write-back first, then the exception return.
    const std::string ret = text(0xE8FD800F);
    // r13 is banked by processor mode. Were the exception return to run first, the write-back
    // would land in the stack pointer of the mode being entered.
    EXPECT_LT(ret.find("g_cpu.R[13] = _fb_03000000;"), ret.find("runtime_exception_return(_pc_03000000)"));
    // User-bank transfers.
    EXPECT_NE(text(0xE8D00002).find("runtime_write_user_reg(1u, bus_read_u32(_a_03000000 & ~3u));"), std::string::npos);
    // With ^ and no pc in the list, registers go through the user-bank helpers, because r13 in the
    // current mode may be a different physical register.
    EXPECT_NE(text(0xE8C06000).find("bus_write_u32(_a_03000000 & ~3u, runtime_read_user_reg(13u));"), std::string::npos);
    // SWPB writes only the low byte; SWP rotates the old word.
    EXPECT_NE(text(0xE1410090).find("bus_write_u8(_a_03000000, (uint8_t)(g_cpu.R[0] & 0xFFu));"), std::string::npos);
    // The guard matters for an aligned address: rotating by 0 would pair the right shift with a
    // left shift by 32, which C leaves undefined for a 32-bit value.
    EXPECT_NE(text(0xE1010090).find("if (_rot) _o_03000000 = (_o_03000000 >> _rot)"), std::string::npos);
}

TEST(CodegenData, ShiftsAndOperands) {
    const CodegenCtx c = ctx_for(0x03000000, 0x03001000, false);
    auto text = [&](std::uint32_t w, std::uint32_t pc = 0x03000000) {
        return ArmCodegen::emit_instr(arm(w, pc), c, nullptr);
    };
    const std::string lsl0 = text(0xE1A00001);  // MOV r0, r1
    EXPECT_NE(lsl0.find("_op2_03000000 = _rm_03000000;\n"), std::string::npos);
    // LSL #0 passes the operand through and keeps the old carry as the shifter's carry out.
    EXPECT_NE(lsl0.find("_co_03000000 = cpsr_c();\n"), std::string::npos);
    EXPECT_NE(text(0xE1A00021).find("_op2_03000000 = 0u;\n"), std::string::npos);         // LSR #32
    // A zero shift amount is a special encoding: LSR means 32, whose result is the constant 0, and
    // ROR means RRX. With r1 = 2 and carry set, RRX gives 0x80000001.
    EXPECT_NE(text(0xE1A00061).find("(_rm_03000000 >> 1) | (cpsr_c() << 31)"), std::string::npos);  // RRX
    // ADD r0, pc, r1, LSL r2 reads pc + 12; ADD r0, pc, r1 reads pc + 8.
    EXPECT_NE(text(0xE08F0211).find("uint32_t _rn_03000000 = 0x0300000Cu;"), std::string::npos);
    EXPECT_NE(text(0xE08F0001).find("uint32_t _rn_03000000 = 0x03000008u;"), std::string::npos);
    // Thumb ADD r0, pc, #imm: word-aligned pc + 4.
    const std::string tadd = ArmCodegen::emit_instr(thumb(0xA001, 0x03000002), ctx_for(0x03000000, 0x03000100, true), nullptr);
    // 0x03000002 + 4 = 0x03000006, which the mask lowers to 0x03000004. Without it the sum would
    // be two bytes too high.
    EXPECT_NE(tadd.find("uint32_t _rn_03000002 = 0x03000006u & ~3u;"), std::string::npos);
    // Compares write no register; with rd 15 and S they restore the status in privileged modes.
    const std::string teqp = text(0xE13FF000);
    EXPECT_NE(teqp.find("runtime_restore_cpsr_from_spsr();"), std::string::npos);
    EXPECT_EQ(teqp.find("g_cpu.R[15] = _r_"), std::string::npos);
    // Thumb MUL takes its cycles from the old rd; UMULLS sets N and Z from 64 bits.
    const std::string tmul = ArmCodegen::emit_instr(thumb(0x4348, 0x03000000), ctx_for(0x03000000, 0x03000100, true), nullptr);
    // The word is MUL r0, r1, so r0 is both factor and destination, and its value before the
    // product is written decides the cycle count.
    EXPECT_NE(tmul.find("runtime_mul_cycles(g_cpu.R[0], 1u, 0u)"), std::string::npos);
    // Z looks at the whole product: 0x100000000 has a zero low word but must leave Z clear. N is
    // bit 63.
    EXPECT_NE(text(0xE0910392).find("if (_p_03000000 >> 63) _c |= CPSR_N_BIT; if (_p_03000000 == 0) _c |= CPSR_Z_BIT;"),
              std::string::npos);
}

TEST(CodegenNativeRegion, RewriteAndRefusals) {
    CodegenCtx c = ctx_for(0x08000000, 0x08001000, false);
    c.native_region = true;
    const std::string t = ArmCodegen::emit_instr(arm(0xE5910000, 0x08000000), c, nullptr);  // LDR r0, [r1]
    // Inside a native region the yield check no longer returns from the function; the text instead
    // contains a jump to a label named after the instruction address, without zero padding. Bus
    // reads and wait tables go through _region.
    EXPECT_EQ(t.find("runtime_should_yield()) return"), std::string::npos);
    EXPECT_EQ(t.find("runtime_insn_fp"), std::string::npos);
    EXPECT_NE(t.find("_region.bus_read_u32("), std::string::npos);
    EXPECT_NE(t.find("_region.waits.n32[8]"), std::string::npos);
    EXPECT_NE(t.find("g_cpu.R[15]"), std::string::npos);
    EXPECT_NE(t.find("goto NR_REF_8000000;"), std::string::npos);
    const char* const refused = "Unsupported bounded native-region instruction";
    // A load into pc and a plain branch both change the flow of control, and both are refused with
    // the same message.
    for (std::uint32_t w : {0xE590F000u, 0xEA000000u}) {
        try {
            ArmCodegen::emit_instr(arm(w, 0x08000000), c, nullptr);
            // Reached when nothing was thrown, which keeps a silently accepted instruction from
            // passing. The try block is used so that the message can be compared as well as the
            // type.
            ADD_FAILURE() << std::hex << w;
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), refused);
        }
    }
    CodegenCtx live = ctx_for(0x03000000, 0x03000100, false);
    live.live_immediate = true;
    live.pc_base = "(_ram_base + 0u)";
    // The immediate is obtained at run time from the instruction's own address in RAM, so 0x10 is
    // not fixed in the generated C.
    EXPECT_NE(ArmCodegen::emit_instr(arm(0xE3A00010, 0x03000000), live, nullptr)
                  .find("runtime_native_arm_immediate(((_ram_base + 0u) + 0x00000000u))"),
              std::string::npos);
    // MOVS differs from the accepted MOV by the S bit, and the live-immediate form refuses it.
    EXPECT_THROW(ArmCodegen::emit_instr(arm(0xE3B00010, 0x03000000), live, nullptr), std::invalid_argument);
}

}  // namespace
