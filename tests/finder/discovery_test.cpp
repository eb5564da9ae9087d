// Discovery of single functions: references, collisions, caps and the
// interrupt handler installed at 0x03007FFC.
#include <gtest/gtest.h>

#include <algorithm>

#include "finder_fixture.h"

namespace {

using finder_test::find_function;
using finder_test::load_fixture;
using finder_test::run_from;
using oxbow::CpuMode;

bool has(const std::vector<std::uint32_t>& v, std::uint32_t x) { return std::find(v.begin(), v.end(), x) != v.end(); }

class Misc : public testing::Test {
protected:
    finder_test::Fixture fx = load_fixture("misc");
};

TEST_F(Misc, IrqHandlerStoredAtTheVectorSlot) {
    auto r = run_from(fx, fx.at("irq_install"), CpuMode::Arm);
    const oxbow::Function* h = find_function(*r.finder, fx.at("irq_handler"), CpuMode::Arm);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->name, "afunc_" + [&] {
        char b[16];
        std::snprintf(b, sizeof b, "%08X", fx.at("irq_handler"));
        return std::string(b);
    }());
    EXPECT_TRUE(r.finder->harvested_keys.count(oxbow::function_key(fx.at("irq_handler"), CpuMode::Arm)));

    // A conditional store, or a handler below the cartridge, yields nothing.
    auto c = run_from(fx, fx.at("irq_cond"), CpuMode::Arm);
    EXPECT_EQ(find_function(*c.finder, fx.at("irq_handler2"), CpuMode::Arm), nullptr);
    auto low = run_from(fx, fx.at("irq_low"), CpuMode::Arm);
    EXPECT_EQ(low.finder->functions.size(), 1u);
    EXPECT_TRUE(low.finder->harvested_keys.empty());
}

TEST_F(Misc, ConditionalReturnReferencesTheNextAddress) {
    auto r = run_from(fx, fx.at("cond_ret"), CpuMode::Arm);
    const oxbow::Function* f = find_function(*r.finder, fx.at("cond_ret"), CpuMode::Arm);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->end, fx.at("after_cond_ret"));
    EXPECT_TRUE(has(f->targets, fx.at("after_cond_ret")));
    EXPECT_NE(find_function(*r.finder, fx.at("after_cond_ret"), CpuMode::Arm), nullptr);
    // An unconditional return references nothing.
    const oxbow::Function* after = find_function(*r.finder, fx.at("after_cond_ret"), CpuMode::Arm);
    ASSERT_NE(after, nullptr);
    EXPECT_TRUE(after->targets.empty());
}

TEST_F(Misc, InnerBranchTargetTrimsTheFunction) {
    auto r = run_from(fx, fx.at("trim_me"), CpuMode::Arm);
    const std::uint32_t e = fx.at("trim_me"), inner = fx.at("trim_inner");
    const oxbow::Function* f = find_function(*r.finder, e, CpuMode::Arm);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->end, inner);
    EXPECT_EQ(f->walked_end, inner + 8);
    EXPECT_EQ(f->resume_points, (std::vector<std::uint32_t>{e + 4, e + 8}));
    const oxbow::Function* g = find_function(*r.finder, inner, CpuMode::Arm);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->end, inner + 8);
    EXPECT_EQ(g->resume_points, (std::vector<std::uint32_t>{inner + 4}));
}

TEST_F(Misc, ThumbResumePointsCoverTheEntryRun) {
    const std::uint32_t e = fx.at("thumb_short");
    auto r = run_from(fx, e, CpuMode::Thumb);
    ASSERT_EQ(r.finder->functions.size(), 1u);
    const oxbow::Function& f = r.finder->functions[0];
    EXPECT_EQ(f.name, "tfunc_" + [&] {
        char b[16];
        std::snprintf(b, sizeof b, "%08X", e);
        return std::string(b);
    }());
    EXPECT_EQ(f.end, e + 8);
    EXPECT_EQ(f.resume_points, (std::vector<std::uint32_t>{e + 2, e + 4, e + 6}));
}

TEST_F(Misc, PerBlockInstructionCap) {
    const std::uint32_t e = fx.at("thumb_long");
    auto r = run_from(fx, e, CpuMode::Thumb);
    const oxbow::Function* f = find_function(*r.finder, e, CpuMode::Thumb);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->end, e + 4096 * 2);
    EXPECT_EQ(f->resume_points.size(), 4095u);
}

TEST_F(Misc, IndirectTransfersResolvedFromRegisterFacts) {
    struct Case {
        const char* seed;
        std::vector<const char*> found;
        std::vector<const char*> absent;
    };
    const std::vector<Case> cases = {
        {"via_r3", {"via_r3_ret"}, {}},
        {"via_r3_known", {"via_r3_known_ret", "known_target"}, {}},
        {"push_pop", {"pushed_target"}, {}},
        {"push_strb_pop", {}, {"pushed_target2"}},
        {"ldr_pc", {"ldr_pc_target"}, {}},
        {"ldm_empty", {"ldm_empty_target"}, {}},
        {"eight_stores", {"eight_target"}, {}},
        {"nine_stores", {}, {"nine_target"}},
    };
    for (const Case& c : cases) {
        auto r = run_from(fx, fx.at(c.seed), CpuMode::Arm);
        const oxbow::Function* f = find_function(*r.finder, fx.at(c.seed), CpuMode::Arm);
        ASSERT_NE(f, nullptr) << c.seed;
        EXPECT_TRUE(f->has_indirect) << c.seed;
        for (const char* n : c.found)
            EXPECT_NE(find_function(*r.finder, fx.at(n), CpuMode::Arm), nullptr) << c.seed << " -> " << n;
        for (const char* n : c.absent)
            EXPECT_EQ(find_function(*r.finder, fx.at(n), CpuMode::Arm), nullptr) << c.seed << " -> " << n;
    }
}

TEST_F(Misc, CompareAndBranchBoundsTheTarget) {
    auto r = run_from(fx, fx.at("bls_bound"), CpuMode::Arm);
    auto it = r.finder->seed_bounds.find(fx.at("bls_target"));
    ASSERT_NE(it, r.finder->seed_bounds.end());
    EXPECT_EQ(it->second.reg, 0u);
    EXPECT_EQ(it->second.bound, 5u);
}

TEST_F(Misc, BranchIntoDataIsACollision) {
    const std::uint32_t blob = fx.at("data_blob");
    auto r = run_from(fx, fx.at("branch_data"), CpuMode::Arm, {{blob, blob + 8}});
    ASSERT_NE(find_function(*r.finder, fx.at("branch_data"), CpuMode::Arm), nullptr);
    EXPECT_EQ(find_function(*r.finder, blob, CpuMode::Arm), nullptr);
    ASSERT_EQ(r.finder->collisions.size(), 1u);
    const auto& c = r.finder->collisions[0];
    EXPECT_EQ(c.address, blob);
    EXPECT_EQ(c.owner, fx.at("branch_data"));
    EXPECT_EQ(c.kind, "branch");
    EXPECT_EQ(c.range_start, blob);
    EXPECT_EQ(c.range_reason, "test data");

    // A seed inside a data range is reported and still walked up to the data.
    auto s = run_from(fx, blob, CpuMode::Arm, {{blob, blob + 8}});
    ASSERT_GE(s.finder->collisions.size(), 1u);
    EXPECT_EQ(s.finder->collisions[0].kind, "seed");
}

TEST_F(Misc, ThumbBlPairsAndAHalfPair) {
    const std::uint32_t e = fx.at("thumb_caller");
    auto r = run_from(fx, e, CpuMode::Thumb);
    const oxbow::Function* f = find_function(*r.finder, e, CpuMode::Thumb);
    ASSERT_NE(f, nullptr);
    // The callee and the return point; the lone high half adds nothing and the walk goes on.
    EXPECT_EQ(f->targets, (std::vector<std::uint32_t>{fx.at("thumb_leaf"), fx.at("thumb_after_bl")}));
    EXPECT_EQ(f->walked_end, fx.at("thumb_after_bl") + 8);
    EXPECT_NE(find_function(*r.finder, fx.at("thumb_leaf"), CpuMode::Thumb), nullptr);
}

TEST_F(Misc, LiteralSeedsAreDroppedOnCollisionWithData) {
    const std::uint32_t cb = fx.at("thumb_cb"), data = fx.at("cb_data");
    // Without data the literal pointer yields a function.
    auto plain = run_from(fx, fx.at("thumb_caller"), CpuMode::Thumb);
    EXPECT_NE(find_function(*plain.finder, cb, CpuMode::Thumb), nullptr);
    EXPECT_TRUE(plain.finder->harvested_keys.count(oxbow::function_key(cb, CpuMode::Thumb)));

    // The guessed function branches into data: it disappears quietly.
    auto quiet = run_from(fx, fx.at("thumb_caller"), CpuMode::Thumb, {{data, data + 8}});
    EXPECT_EQ(find_function(*quiet.finder, cb, CpuMode::Thumb), nullptr);
    EXPECT_EQ(find_function(*quiet.finder, data, CpuMode::Thumb), nullptr);
    EXPECT_NE(find_function(*quiet.finder, fx.at("thumb_leaf"), CpuMode::Thumb), nullptr);
    EXPECT_TRUE(quiet.finder->collisions.empty());
    EXPECT_EQ(quiet.finder->function_index.count(oxbow::function_key(cb, CpuMode::Thumb)), 0u);

    // A caller's seed at the same address is still traced, the collision recorded.
    auto direct = run_from(fx, cb, CpuMode::Thumb, {{data, data + 8}});
    EXPECT_NE(find_function(*direct.finder, cb, CpuMode::Thumb), nullptr);
    EXPECT_EQ(direct.finder->collisions.size(), 1u);
}

// Code copied to work RAM is walked where it runs, its bytes read from the
// copy's source: a veneer's literal there leads back into the cartridge.
TEST_F(Misc, CopiedCodeLeadsToWhatOnlyItCalls) {
    constexpr std::uint32_t kRam = 0x03000100u;
    const std::uint32_t veneer = fx.at("ram_veneer"), callee = fx.at("ram_only_callee");
    const std::uint32_t length = fx.at("ram_veneer_end") - veneer;
    struct Case {
        const char* what;
        bool copy_registered;
        std::uint32_t seed;
        bool callee_found;
    };
    const Case cases[] = {
        {"seeded where it runs", true, kRam, true},
        {"without the copy", false, kRam, false},
        {"seeded past the copy", true, kRam + length, false},
    };
    for (const Case& c : cases) {
        oxbow::FunctionFinder f(fx.bytes.data(), fx.bytes.size(), finder_test::kBase);
        if (c.copy_registered) f.add_code_copy(kRam, veneer, length, "test copy");
        f.add_seed(oxbow::FunctionSeed{c.seed, CpuMode::Arm, {}, 0, true, false});
        f.run(256);
        const oxbow::Function* v = find_function(f, c.seed, CpuMode::Arm);
        const oxbow::Function* t = find_function(f, callee, CpuMode::Thumb);
        EXPECT_EQ(t != nullptr, c.callee_found) << c.what;
        if (!c.callee_found) continue;
        ASSERT_NE(v, nullptr) << c.what;
        EXPECT_EQ(v->source, veneer) << c.what;
        EXPECT_EQ(v->end, kRam + 8) << c.what;
        EXPECT_EQ(t->source, callee) << c.what;
        EXPECT_EQ(t->end, callee + 4) << c.what;
    }
}

TEST(FinderSeeds, LiteralAndReferenceTests) {
    auto fx = load_fixture("misc");
    oxbow::FunctionFinder f(fx.bytes.data(), fx.bytes.size(), finder_test::kBase);
    const std::uint32_t cb = fx.at("thumb_cb");
    f.note_literal_pointer(cb + 1);
    f.harvest_aot_reference(cb + 1);
    ASSERT_EQ(f.literal_seeds.size(), 1u);
    EXPECT_EQ(f.literal_seeds[0].mode, CpuMode::Thumb);
    EXPECT_TRUE(f.literal_seeds[0].quiet);
    ASSERT_EQ(f.harvested_seeds.size(), 1u);
    f.harvest_aot_reference(cb + 1);
    f.harvest_aot_reference(cb);  // same key whatever bit 0 holds
    EXPECT_EQ(f.harvested_seeds.size(), 1u);
    // Even value at a Thumb push: tried as ARM for the literal, which fails.
    f.note_literal_pointer(cb);
    EXPECT_EQ(f.literal_seeds.size(), 1u);
    // Low bits 10 are ignored; ARM code without a push of LR is no literal seed.
    f.note_literal_pointer(fx.at("irq_handler") + 2);
    f.note_literal_pointer(fx.at("irq_handler"));
    EXPECT_EQ(f.literal_seeds.size(), 1u);
    // Inside a data range: no literal seed.
    f.add_data_range(cb, cb + 2, "d");
    f.note_literal_pointer(cb + 1);
    EXPECT_EQ(f.literal_seeds.size(), 1u);
}

}  // namespace
