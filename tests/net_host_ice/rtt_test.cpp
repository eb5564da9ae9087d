// The round-trip probe on the scripted ICE library and the driven clock.
#include <gtest/gtest.h>

#include <string>

#include "driven.h"
#include "knet_ice_rtt.h"

namespace {

using driven::now;

std::string stamp(char type, uint64_t s, uint32_t hold) {
    return std::string("KNETIR2") + type + std::to_string(s) + " " + std::to_string(hold);
}

std::string path(const KNetIceRtt* r) {
    char text[16];
    knet_ice_rtt_selected_path(r, text, sizeof text);
    return text;
}

struct Probe {
    KNetIceRtt* r = nullptr;
    fake_ice::Handle* h = nullptr;
    explicit Probe(bool turn, bool prober = true) {
        KNetIceConfig c{};
        c.offerer = prober;
        if (turn) {
            c.turn_host = "127.0.0.1";
            c.turn_user = "u";
            c.turn_password = "p";
        }
        EXPECT_EQ(knet_ice_rtt_open_with(&fake_ice::lib, &r, &c, nullptr, nullptr), 0);
        h = fake_ice::last();
    }
    ~Probe() { knet_ice_rtt_close(&r); }
};

TEST(IceRtt, TheSmallestOfThreeRepliesIsKept) {
    driven::Scope scope;
    fake_ice::script().selected_local = driven::cand("host");
    fake_ice::script().selected_remote = driven::cand("srflx");
    Probe p(false);
    EXPECT_EQ(path(p.r), "pending");
    knet_ice_lib_on_state(p.h->owner, KNET_ICE_COMPLETED);
    for (uint64_t gap : {40u, 25u, 60u}) {
        const uint64_t sent = now();
        knet_ice_rtt_pump(p.r);
        ASSERT_EQ(p.h->sent.back(), stamp('P', sent, 0));
        now() += gap;
        driven::deliver(p.h->owner, stamp('Q', sent, 0));
        now() += 250 - gap;
    }
    knet_ice_rtt_pump(p.r);
    EXPECT_EQ(knet_ice_rtt_ms(p.r), 25);
    EXPECT_EQ(knet_ice_rtt_samples(p.r), 3);
    EXPECT_EQ(path(p.r), "srflx");
    EXPECT_EQ(p.h->sent.size(), 4u) << "one probe each 250 ms";
}

TEST(IceRtt, TheAnsweringSideRepliesWithItsHoldAndNeverProbes) {
    driven::Scope scope;
    Probe p(false, false);
    knet_ice_lib_on_state(p.h->owner, KNET_ICE_CONNECTED);
    driven::deliver(p.h->owner, stamp('P', 77, 0));
    now() += 12;
    knet_ice_rtt_pump(p.r);
    ASSERT_EQ(p.h->sent.size(), 1u);
    EXPECT_EQ(p.h->sent[0], stamp('Q', 77, 12));
    EXPECT_EQ(knet_ice_rtt_samples(p.r), 0);
}

TEST(IceRtt, WithTurnAStalledProbeRestartsOnceInForceRelay) {
    struct Row {
        bool turn;
        int creates_after;
    } rows[] = {{true, 2}, {false, 1}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.turn);
        driven::Scope scope;
        Probe p(row.turn);
        const uint64_t opened = now();
        knet_ice_lib_on_state(p.h->owner, KNET_ICE_CONNECTING);
        now() = opened + 3499;
        knet_ice_rtt_pump(p.r);
        EXPECT_EQ(fake_ice::script().creates, 1);
        now() = opened + 3500;
        knet_ice_rtt_pump(p.r);
        EXPECT_EQ(fake_ice::script().creates, row.creates_after);
        EXPECT_EQ(path(p.r), "pending");
        if (row.turn) {
            EXPECT_EQ(fake_ice::last()->config.relay_only, 1);
            EXPECT_EQ(fake_ice::last()->turn, "127.0.0.1");
        }
        now() = opened + 20000;
        knet_ice_rtt_pump(p.r);
        EXPECT_EQ(fake_ice::script().creates, row.creates_after) << "at most one restart";
        knet_ice_lib_on_state(fake_ice::last()->owner, KNET_ICE_FAILED);
        knet_ice_rtt_pump(p.r);
        EXPECT_EQ(path(p.r), "failed");
    }
    EXPECT_EQ(path(nullptr), "none");
    EXPECT_EQ(knet_ice_rtt_ms(nullptr), -1);
    EXPECT_EQ(knet_ice_rtt_samples(nullptr), 0);
}

TEST(IceRtt, AFailedAgentWithTurnBeforeTheRestartReadsFailed) {
    driven::Scope scope;
    Probe p(true);
    knet_ice_lib_on_state(p.h->owner, KNET_ICE_FAILED);
    knet_ice_rtt_pump(p.r);
    EXPECT_EQ(path(p.r), "failed");
    EXPECT_EQ(knet_ice_rtt_state(p.r), KNET_ICE_FAILED);
}

}  // namespace
