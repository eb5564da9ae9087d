// The generated code's prefetch correction against the runtime's own, over
// every region kind, wait setting, prefetcher fill, access length and the
// shadow tick: the same answer and the same prefetcher head. Without a
// shadow tick both also match the interpreter's own model of the stall.
#include <gtest/gtest.h>

#include "gba/bus/gba_waitstates.h"
#include "runtime/bridge/inline_fast_paths.h"
#include "selfheal/codegen/overlay_prefetch.h"

namespace {

// The destructor puts both globals back even when a fatal ASSERT returns from the test early, so
// later tests in the same process don't inherit the last case's waits or shadow tick.
struct Saved {
    RuntimeWaitTable waits = g_runtime_waits;
    int shadow = g_runtime_shadow_tick;
    ~Saved() {
        g_runtime_waits = waits;
        g_runtime_shadow_tick = shadow;
    }
};

TEST(PrefetchFront, GivesTheRuntimesAnswerAndHead) {
    const Saved saved;
    // The top byte picks the wait entry, here 8, 10, 13, 3, 14 and 7. The last address sits at a
    // region's end: adding 4 or 8 crosses into 0x08, while its waits still come from entry 7.
    const std::uint32_t pcs[] = {0x08000100u, 0x0A0001F2u, 0x0D000010u, 0x03000040u, 0x0E000000u, 0x07FFFFFEu};
    const std::uint8_t seq[] = {0, 1, 2, 4, 8};
    const std::uint8_t nonseq[] = {2, 3, 4, 8};
    const int heads[] = {-6, -2, 0, 1, 2, 4, 6, 7, 10, 14, 15, 16, 18, 40, -100000};
    int checked = 0, slow = 0;
    for (const std::uint32_t pc : pcs)
        for (const int thumb : {0, 1})
            for (const std::uint32_t enabled : {0u, 1u})
                for (const std::uint8_t s : seq)
                    for (const std::uint8_t n : nonseq)
                        for (const int head : heads)
                            for (int cycles = 0; cycles <= 14; ++cycles)
                                for (const int shadow : {0, 1}) {
                                    const std::uint32_t r = pc >> 24;
                                    RuntimeWaitTable t = saved.waits;
                                    t.s16[r] = s;
                                    t.n16[r] = n;
                                    gba::waits_set_prefetch(t, enabled != 0);
                                    // Heads are offsets from pc + 4 in Thumb or pc + 8 in ARM. A
                                    // negative one wraps in unsigned arithmetic to a subtraction:
                                    // Thumb at 0x08000100 with -6 gives 0x080000FE.
                                    t.prefetch_head = pc + (thumb ? 4u : 8u) + static_cast<std::uint32_t>(head);
                                    g_runtime_shadow_tick = shadow;
                                    g_runtime_waits = t;
                                    const std::int32_t want =
                                        oxbow::runtime_prefetch_stall_delta_inline(cycles, pc, thumb);
                                    // Must be read before the table is reset below, which
                                    // overwrites the head the first call left.
                                    const std::uint32_t want_head = g_runtime_waits.prefetch_head;
                                    // Both calls have to start from the same table, since the head
                                    // is part of what they change.
                                    g_runtime_waits = t;
                                    const std::int32_t got = oxbow::gen_prefetch_stall_delta(cycles, pc, thumb);
                                    ASSERT_EQ(got, want) << std::hex << pc << " thumb " << thumb << " s " << int(s)
                                                         << " n " << int(n) << " head " << std::dec << head
                                                         << " cycles " << cycles << " shadow " << shadow;
                                    ASSERT_EQ(g_runtime_waits.prefetch_head, want_head) << cycles;
                                    if (!shadow) {
                                        // The model works on its own copy, starting from the same
                                        // head as the two calls above.
                                        RuntimeWaitTable w = t;
                                        const int stall = gba::waits_prefetch_stall(w, cycles, pc, thumb != 0);
                                        // The runtime returns a change to the count, the model a
                                        // whole stall: a stall of 3 for 5 cycles matches -2.
                                        ASSERT_EQ(want, stall - cycles) << std::hex << pc << std::dec << " head "
                                                                        << head << " cycles " << cycles;
                                        ASSERT_EQ(w.prefetch_head, want_head) << head << " " << cycles;
                                    }
                                    ++checked;
                                    // Adds one when the access outlasts one sequential fetch: with
                                    // s = 2, cycles 4 to 14 count.
                                    slow += cycles > s + 1;
                                }
    // Together these two bounds prove the sweep reached both sides of that threshold, so narrowing
    // the tables above can't silently drop one.
    EXPECT_GT(slow, 0);
    EXPECT_LT(slow, checked);
}

}  // namespace
