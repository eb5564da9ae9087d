// Generated code's loads and stores of a register other than r15 outside
// runs (overlay_memory.h): the one-call access of generated_memory.cpp with
// the register moved here. A unit of their own, so that their many forms
// leave that unit's inlining as it is.
#define TOVA_GEN_MEMORY_IN_RUNTIME 1
#include "selfheal/codegen/overlay_memory.h"

namespace oxbow {

template <uint32_t Kind, uint32_t Flags, uint32_t Rd>
uint32_t gen_load_reg(uint32_t address, uint32_t pc) {
    const uint64_t r = gen_load<Kind, Flags>(address, pc);
    g_cpu.R[Rd] = static_cast<uint32_t>(r);
    return static_cast<uint32_t>(r >> 32);
}

template <uint32_t Width, uint32_t Flags, uint32_t Rd>
uint32_t gen_store_reg(uint32_t address, uint32_t pc) {
    return gen_store<Width, Flags>(address, g_cpu.R[Rd], pc);
}

template <uint32_t Width, uint32_t Rd>
void gen_plain_store_reg(uint32_t address, uint32_t pc) {
    gen_plain_store<Width>(address, g_cpu.R[Rd], pc);
}

#define TOVA_GEN_REG_FORMS(f, r)                                            \
    template uint32_t gen_load_reg<RUNTIME_LDR, f, r>(uint32_t, uint32_t);      \
    template uint32_t gen_load_reg<RUNTIME_LDRB, f, r>(uint32_t, uint32_t);     \
    template uint32_t gen_load_reg<RUNTIME_LDRH, f, r>(uint32_t, uint32_t);     \
    template uint32_t gen_load_reg<RUNTIME_LDRSB, f, r>(uint32_t, uint32_t);    \
    template uint32_t gen_load_reg<RUNTIME_LDRSH, f, r>(uint32_t, uint32_t);    \
    template uint32_t gen_store_reg<1, f, r>(uint32_t, uint32_t);               \
    template uint32_t gen_store_reg<2, f, r>(uint32_t, uint32_t);               \
    template uint32_t gen_store_reg<4, f, r>(uint32_t, uint32_t);
#define TOVA_GEN_PLAIN_REG_FORMS(w, r) template void gen_plain_store_reg<w, r>(uint32_t, uint32_t);
// Every register but r15, whose load leaves the instruction.
#define TOVA_GEN_EACH_REG(m, f)                                                              \
    m(f, 0) m(f, 1) m(f, 2) m(f, 3) m(f, 4) m(f, 5) m(f, 6) m(f, 7) m(f, 8) m(f, 9) m(f, 10) \
        m(f, 11) m(f, 12) m(f, 13) m(f, 14)
TOVA_GEN_EACH_REG(TOVA_GEN_REG_FORMS, 0)
TOVA_GEN_EACH_REG(TOVA_GEN_REG_FORMS, 1)
TOVA_GEN_EACH_REG(TOVA_GEN_REG_FORMS, 2)
TOVA_GEN_EACH_REG(TOVA_GEN_REG_FORMS, 3)
TOVA_GEN_EACH_REG(TOVA_GEN_PLAIN_REG_FORMS, 1)
TOVA_GEN_EACH_REG(TOVA_GEN_PLAIN_REG_FORMS, 2)
TOVA_GEN_EACH_REG(TOVA_GEN_PLAIN_REG_FORMS, 4)
#undef TOVA_GEN_EACH_REG
#undef TOVA_GEN_PLAIN_REG_FORMS
#undef TOVA_GEN_REG_FORMS

}  // namespace oxbow
