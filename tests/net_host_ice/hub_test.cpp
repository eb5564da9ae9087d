// The hub's rules on the scripted ICE library and the driven clock.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "driven.h"
#include "knet_host_ice.h"
#include "knet_ice_stamp.h"

namespace {

using driven::handle_of;
using driven::now;

struct Sent {
    std::string to;
    int type, flag;
    std::string text;
};

struct Lobby {
    std::vector<Sent> signals;
    std::vector<std::string> json;
    int refuse_json = 0;
};

void send_signal(const char* to, int type, int flag, const char* text, void* c) {
    static_cast<Lobby*>(c)->signals.push_back({to, type, flag, text});
}
int send_json(const char* text, void* c) {
    auto* l = static_cast<Lobby*>(c);
    l->json.emplace_back(text);
    return l->refuse_json ? -1 : 0;
}

class Hub : public ::testing::Test {
protected:
    driven::Scope scope;
    Lobby lobby;
    KNetHostIce* hub = knet_host_ice_create();
    std::vector<KNetHostIceMember> members;
    KNetHostIceRequest req{};
    const char* stun = "127.0.0.1";

    void SetUp() override {
        ASSERT_NE(hub, nullptr);
        knet_host_ice_set_backend(hub, &fake_ice::lib);
    }
    void TearDown() override {
        knet_host_ice_destroy(&hub);
        EXPECT_EQ(hub, nullptr);
    }
    void update(bool is_host, int own_seat = 0) {
        req = {};
        req.enabled = 1;
        req.is_host = is_host;
        req.own_seat = own_seat;
        static const KNetHostIceMember none{};
        req.peers = members.empty() ? &none : members.data();
        req.peer_count = (int)members.size();
        req.stun_host = stun;
        req.stun_port = 3478;
        req.send_signal = send_signal;
        req.send_json = send_json;
        req.context = &lobby;
        knet_host_ice_update(hub, &req);
    }
    KNetHostIcePeer* entry(const char* id) {
        for (auto& p : hub->peers)
            if (p.active && std::string(p.player_id) == id) return &p;
        return nullptr;
    }
    int count_signals(int type, int flag) const {
        int n = 0;
        for (auto& s : lobby.signals) n += s.type == type && s.flag == flag;
        return n;
    }
    int count_json(const std::string& needle) const {
        int n = 0;
        for (auto& j : lobby.json) n += j.find(needle) != std::string::npos;
        return n;
    }
    // A guest hub whose one peer is the host, its agent built.
    KNetHostIcePeer* guest_with_host() {
        members = {{"host", 0}};
        update(false, 1);
        return entry("host");
    }
};

TEST_F(Hub, AnEarlyDescriptionIsHeldThenAppliedAndAnswered) {
    EXPECT_EQ(knet_host_ice_push_signal(hub, "g1", 1, 131, 1, "v=0 guest"), -1) << "the hub is off";
    members = {{"g1", 1}};
    update(true);
    knet_host_ice_update(hub, nullptr);  // back to off: a fresh host below
    EXPECT_EQ(hub->mode, KNET_HOST_ICE_OFF);
    members.clear();
    update(true);
    ASSERT_EQ(knet_host_ice_push_signal(hub, "g1", 1, 131, 1, "v=0 guest"), 0);
    EXPECT_EQ(knet_host_ice_held_count(hub, "g1"), 1);
    EXPECT_TRUE(lobby.signals.empty());

    members = {{"g1", 1}};
    update(true);
    KNetHostIcePeer* p = entry("g1");
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->generation, 1);
    EXPECT_EQ(knet_host_ice_held_count(hub, "g1"), 0);
    auto* h = handle_of(p->agent);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->config.controlling, 0) << "the host answers";
    ASSERT_EQ(h->remote_descriptions.size(), 1u);
    EXPECT_EQ(h->remote_descriptions[0], "v=0 guest");
    ASSERT_EQ(count_signals(131, 1), 1);
    EXPECT_EQ(lobby.signals[0].to, "g1");
}

TEST_F(Hub, HostDescriptionsRepeatRestartAndStaleCandidates) {
    members = {{"g1", 1}};
    update(true);
    KNetHostIcePeer* p = entry("g1");
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(knet_host_ice_push_signal(hub, "g1", 1, 133, 1, driven::cand("host").c_str()), 0);
    EXPECT_TRUE(handle_of(p->agent)->remote_candidates.empty()) << "generation 0 takes no candidate";
    EXPECT_TRUE(lobby.signals.empty()) << "the host is silent until it knows the generation";

    ASSERT_EQ(knet_host_ice_push_signal(hub, "g1", 1, 131, 1, "v=0 a"), 0);
    auto* first = handle_of(p->agent);
    ASSERT_EQ(knet_host_ice_push_signal(hub, "g1", 1, 131, 1, "v=0 a"), 0);
    EXPECT_EQ(handle_of(p->agent), first) << "a repeat changes nothing";
    EXPECT_EQ(first->remote_descriptions.size(), 1u);
    EXPECT_EQ(count_signals(131, 1), 1);
    EXPECT_EQ(knet_host_ice_push_signal(hub, "g1", 1, 131, 0, "v=0 z"), 0);
    EXPECT_EQ(first->remote_descriptions.size(), 1u) << "flag 0 is ignored";

    ASSERT_EQ(knet_host_ice_push_signal(hub, "g1", 1, 131, 2, "v=0 b"), 0);
    auto* second = handle_of(p->agent);
    ASSERT_NE(second, first) << "a new generation rebuilds the host's agent";
    EXPECT_TRUE(first->destroyed);
    EXPECT_EQ(p->generation, 2);
    EXPECT_EQ(count_signals(131, 2), 1);

    EXPECT_EQ(knet_host_ice_push_signal(hub, "g1", 1, 133, 1, driven::cand("host").c_str()), 0);
    EXPECT_TRUE(second->remote_candidates.empty()) << "a generation-1 candidate is stale";
    EXPECT_EQ(knet_host_ice_push_signal(hub, "g1", 1, 133, 2, driven::cand("srflx").c_str()), 0);
    EXPECT_EQ(second->remote_candidates.size(), 1u);
    EXPECT_EQ(knet_host_ice_push_signal(hub, "g1", 1, 135, 2, ""), 0);
    EXPECT_EQ(second->remote_done, 1);
}

TEST_F(Hub, AStalledGuestReportsFailOnceAndRestartsWithTheNextGeneration) {
    struct Row {
        int generation, next;
    } rows[] = {{1, 2}, {254, 255}, {255, 1}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.generation);
        lobby = {};
        knet_host_ice_update(hub, nullptr);
        const uint64_t built = now();
        KNetHostIcePeer* p = guest_with_host();
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(count_signals(131, 1), 1) << "the guest offers at once";
        p->generation = row.generation;
        now() = built + 25000;
        update(false, 1);
        EXPECT_EQ(count_json("\"fail\""), 0);
        now() = built + 25001;
        update(false, 1);
        update(false, 1);
        EXPECT_EQ(count_json("{\"op\":\"path_report\",\"path\":\"fail\"}"), 1);
        EXPECT_STREQ(hub->path, "fail");
        auto* old = handle_of(p->agent);
        lobby.signals.clear();
        now() = built + 25001 + 19999;
        update(false, 1);
        EXPECT_EQ(handle_of(p->agent), old);
        now() = built + 25001 + 20000;
        update(false, 1);
        EXPECT_NE(handle_of(p->agent), old);
        EXPECT_EQ(p->generation, row.next);
        EXPECT_EQ(handle_of(p->agent)->config.controlling, 1);
        EXPECT_EQ(count_signals(131, row.next), 1);
        EXPECT_EQ(count_json("\"fail\""), 1) << "already reported";
    }
}

TEST_F(Hub, AFailedAgentIsHandledLikeAStalledOne) {
    KNetHostIcePeer* p = guest_with_host();
    knet_ice_lib_on_state(p->agent, KNET_ICE_FAILED);
    update(false, 1);
    EXPECT_EQ(count_json("\"fail\""), 1);
    EXPECT_EQ(p->retry_at, now() + 20000);
}

TEST_F(Hub, ACompletedGuestReportsDirectWithTheKindsThatAreIce) {
    struct Row {
        const char* kind;
        const char* json;
    } rows[] = {
        {"host", "{\"op\":\"path_report\",\"path\":\"direct\",\"ice\":\"host\"}"},
        {"srflx", "{\"op\":\"path_report\",\"path\":\"direct\",\"ice\":\"srflx\"}"},
        {"prflx", "{\"op\":\"path_report\",\"path\":\"direct\",\"ice\":\"prflx\"}"},
        {"relay", "{\"op\":\"path_report\",\"path\":\"direct\"}"},
        {"", "{\"op\":\"path_report\",\"path\":\"direct\"}"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.kind);
        lobby = {};
        knet_host_ice_update(hub, nullptr);
        fake_ice::script().selected_local = row.kind[0] ? driven::cand("host") : "";
        fake_ice::script().selected_remote = row.kind[0] ? driven::cand(row.kind) : "";
        KNetHostIcePeer* p = guest_with_host();
        knet_ice_lib_on_state(p->agent, KNET_ICE_COMPLETED);
        const int reports = hub->path_reports;
        const uint64_t t0 = now();
        update(false, 1);
        ASSERT_EQ(lobby.json.size(), 1u);
        EXPECT_EQ(lobby.json[0], row.json);
        EXPECT_TRUE(knet_ice_agent_is_frozen(p->agent));
        now() = t0 + 44999;
        update(false, 1);
        EXPECT_EQ(lobby.json.size(), 1u);
        now() = t0 + 45000;
        update(false, 1);
        EXPECT_EQ(lobby.json.size(), 2u);
        EXPECT_EQ(hub->path_reports, reports + 2);
    }
}

TEST_F(Hub, AReportTheLobbyRefusesIsRetried) {
    KNetHostIcePeer* p = guest_with_host();
    knet_ice_lib_on_state(p->agent, KNET_ICE_COMPLETED);
    lobby.refuse_json = 1;
    update(false, 1);
    update(false, 1);
    EXPECT_EQ(lobby.json.size(), 2u);
    EXPECT_EQ(hub->path_reports, 0);
    lobby.refuse_json = 0;
    update(false, 1);
    EXPECT_EQ(hub->path_reports, 1);
    EXPECT_STREQ(hub->path, "direct");
}

std::string stamp(char type, uint64_t s, uint32_t hold) {
    return std::string("KNETHP1") + type + std::to_string(s) + " " + std::to_string(hold);
}

TEST_F(Hub, ProbesAnswerRepliesAndSmoothTheRoundTrip) {
    members = {{"g1", 1}};
    update(true);
    KNetHostIcePeer* p = entry("g1");
    knet_ice_lib_on_state(p->agent, KNET_ICE_COMPLETED);
    const uint64_t t0 = now();
    update(true);
    auto* h = handle_of(p->agent);
    ASSERT_EQ(h->sent.size(), 1u);
    EXPECT_EQ(h->sent[0], stamp('P', t0, 0));
    EXPECT_EQ(knet_host_ice_peer_rtt_ms(hub, 1), -1);

    // the peer's probe, waiting 7 ms in the queue, is answered with that hold
    driven::deliver(p->agent, stamp('P', 555, 0));
    now() = t0 + 7;
    update(true);
    ASSERT_EQ(h->sent.size(), 2u);
    EXPECT_EQ(h->sent[1], stamp('Q', 555, 7));

    now() = t0 + 70000;
    driven::deliver(p->agent, stamp('Q', t0, 0));
    update(true);
    EXPECT_EQ(knet_host_ice_peer_rtt_ms(hub, 1), -1) << "70 s after its stamp";
    struct Row {
        uint64_t after;
        uint32_t hold;
        int rtt;
    } rows[] = {{40, 0, 40}, {90, 10, 50}, {3, 9, 38}};
    for (const Row& row : rows) {
        const uint64_t s0 = now();
        now() += row.after;
        driven::deliver(p->agent, stamp('Q', s0, row.hold));
        update(true);
        EXPECT_EQ(knet_host_ice_peer_rtt_ms(hub, 1), row.rtt) << row.after;
    }
    driven::deliver(p->agent, "KNETHP1");  // not longer than the magic
    driven::deliver(p->agent, stamp('Q', now() + 5, 0));  // stamped after its arrival
    driven::deliver(p->agent, "KNETHP1Q");
    driven::deliver(p->agent, "KNETIR2Q1 0");
    update(true);
    EXPECT_EQ(knet_host_ice_peer_rtt_ms(hub, 1), 38);
    EXPECT_EQ(knet_host_ice_peer_rtt_ms(hub, 2), -1);

    const size_t probes = h->sent.size();
    now() = p->next_probe - 1;
    update(true);
    EXPECT_EQ(h->sent.size(), probes);
    now() = p->next_probe;
    update(true);
    EXPECT_GT(h->sent.size(), probes) << "a probe each second";
}

TEST_F(Hub, PeersBeyondEightAndNegativeSeatsGetNoEntry) {
    std::vector<std::string> ids;
    for (int i = 0; i < 10; i++) ids.push_back("p" + std::to_string(i));
    members.clear();
    members.push_back({ids[0].c_str(), -1});
    for (int i = 1; i < 10; i++) members.push_back({ids[i].c_str(), i});
    members.push_back({"", 11});
    members.push_back({nullptr, 12});
    update(true);
    KNetHostIceStatus st;
    knet_host_ice_status(hub, &st);
    EXPECT_EQ(st.peer_count, 7) << "eight looked at, the negative seat skipped";
    EXPECT_EQ(entry("p0"), nullptr);
    EXPECT_NE(entry("p7"), nullptr);
    EXPECT_EQ(entry("p8"), nullptr);
    EXPECT_EQ(st.mode, KNET_HOST_ICE_HOST);
}

TEST_F(Hub, ForeignSignalsAreRefusedAndCounted) {
    guest_with_host();
    struct Row {
        const char* id;
        int seat, type, flag;
    } rows[] = {{"host", 0, 134, 1}, {"host", 0, 132, 1}, {"host", 0, 136, 1}, {"host", 0, 130, 1},
                {"host", 0, 137, 1}, {"host", 0, 131, 256}, {"host", -1, 131, 1}, {"", 0, 131, 1},
                {nullptr, 0, 131, 1}, {"stranger", 0, 131, 1}, {"host", 0, 131, -1}};
    int n = 0;
    for (const Row& row : rows) {
        EXPECT_EQ(knet_host_ice_push_signal(hub, row.id, row.seat, row.type, row.flag, "x"), -1) << row.type;
        EXPECT_EQ(hub->rejected_signals, ++n);
    }
    EXPECT_EQ(knet_host_ice_push_signal(nullptr, "host", 0, 131, 1, "x"), -1);
    KNetHostIceStatus st;
    knet_host_ice_status(hub, &st);
    EXPECT_EQ(st.rejected_signals, n);
}

TEST_F(Hub, TheHeldBufferRefusesThe25thSignalAndANinthPlayer) {
    update(true);
    for (int i = 0; i < 24; i++) ASSERT_EQ(knet_host_ice_push_signal(hub, "early", 1, 133, 1, "c"), 0);
    EXPECT_EQ(knet_host_ice_push_signal(hub, "early", 1, 133, 1, "c"), -1);
    EXPECT_EQ(hub->held.overflow, 1u);
    for (int i = 1; i < 8; i++)
        ASSERT_EQ(knet_host_ice_push_signal(hub, ("e" + std::to_string(i)).c_str(), 1, 133, 1, "c"), 0);
    EXPECT_EQ(knet_host_ice_push_signal(hub, "ninth", 1, 133, 1, "c"), -1);
    KNetHostIceStatus st;
    knet_host_ice_status(hub, &st);
    EXPECT_EQ(st.held_overflow, 2);
    EXPECT_EQ(st.rejected_signals, 0);
}

TEST_F(Hub, HeldSlotsExpireThirtySecondsAfterTheirFirstSignal) {
    update(true);
    const uint64_t t0 = now();
    ASSERT_EQ(knet_host_ice_push_signal(hub, "late", 2, 133, 1, "c"), 0);
    now() = t0 + 20000;
    ASSERT_EQ(knet_host_ice_push_signal(hub, "late", 2, 133, 1, "c"), 0);
    now() = t0 + 30000;
    update(true);
    EXPECT_EQ(knet_host_ice_held_count(hub, "late"), 2) << "a later signal does not renew the slot";
    now() = t0 + 30001;
    update(true);
    EXPECT_EQ(knet_host_ice_held_count(hub, "late"), 0);
}

TEST_F(Hub, HeldSignalsOfAnotherSeatAreNotReplayed) {
    update(true);
    ASSERT_EQ(knet_host_ice_push_signal(hub, "g1", 3, 131, 1, "v=0 old seat"), 0);
    members = {{"g1", 1}};
    update(true);
    EXPECT_TRUE(handle_of(entry("g1")->agent)->remote_descriptions.empty());
    EXPECT_EQ(knet_host_ice_held_count(hub, "g1"), 0);
}

TEST_F(Hub, TheStunServerOfNewAgents) {
    struct Row {
        const char* env;
        const char* stun;
        const char* expected;
    } rows[] = {{nullptr, "127.0.0.1", "127.0.0.1"}, {"1", "127.0.0.1", ""}, {"0", "127.0.0.1", "127.0.0.1"},
                {nullptr, "", ""}};
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.env ? row.env : "-") + row.stun);
        knet_host_ice_update(hub, nullptr);
        if (row.env) setenv("KNET_HOST_ICE_NO_STUN", row.env, 1);
        stun = row.stun;
        members = {{"g1", 1}};
        update(true);
        unsetenv("KNET_HOST_ICE_NO_STUN");
        auto* h = handle_of(entry("g1")->agent);
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(h->stun, row.expected);
    }
    knet_host_ice_update(hub, nullptr);
    setenv("KNET_HOST_ICE_BIND", "127.0.0.9", 1);
    update(true);
    unsetenv("KNET_HOST_ICE_BIND");
    const char* bind = handle_of(entry("g1")->agent)->config.bind_address;  // the agent's own copy
    ASSERT_NE(bind, nullptr);
    EXPECT_STREQ(bind, "127.0.0.9");
}

TEST_F(Hub, TakingACompletedAgentClearsItsEntryAndSilencesIt) {
    KNetHostIcePeer* p = guest_with_host();
    EXPECT_EQ(knet_host_ice_take_completed(hub, "host"), nullptr) << "not completed yet";
    knet_ice_lib_on_state(p->agent, KNET_ICE_COMPLETED);
    EXPECT_EQ(knet_host_ice_peer_completed(hub, "host"), 1);
    KNetIceAgent* a = knet_host_ice_take_completed(hub, "host");
    ASSERT_NE(a, nullptr);
    EXPECT_TRUE(knet_ice_agent_is_frozen(a));
    EXPECT_EQ(entry("host"), nullptr);
    const size_t before = lobby.signals.size();
    knet_ice_lib_on_candidate(a, driven::cand("host").c_str());
    knet_ice_agent_poll(a);
    EXPECT_EQ(lobby.signals.size(), before) << "the emitter is gone";
    EXPECT_EQ(knet_ice_agent_send(a, "data", 4), 4);
    knet_host_ice_destroy_agent(a);
}

TEST_F(Hub, AGuestThatChangesSeatsAndModeChangesRebuild) {
    KNetHostIcePeer* p = guest_with_host();
    auto* first = handle_of(p->agent);
    update(false, 1);
    EXPECT_EQ(handle_of(entry("host")->agent), first);
    update(false, 2);
    ASSERT_NE(entry("host"), nullptr);
    EXPECT_NE(handle_of(entry("host")->agent), first) << "a guest that moved rebuilds";
    EXPECT_TRUE(first->destroyed);
    members = {{"host", 3}};
    update(false, 2);
    EXPECT_EQ(entry("host")->seat, 3);
    update(true, 0);
    EXPECT_EQ(hub->mode, KNET_HOST_ICE_HOST);
    EXPECT_EQ(entry("host")->generation, 0);
    req.enabled = 0;
    knet_host_ice_update(hub, &req);
    KNetHostIceStatus st;
    knet_host_ice_status(hub, &st);
    EXPECT_EQ(st.mode, 0);
    EXPECT_EQ(st.peer_count, 0);
    knet_host_ice_status(nullptr, &st);
    EXPECT_EQ(st.mode, 0);
}

TEST_F(Hub, AFailedBuildLeavesTheEntryFreeForTheNextUpdate) {
    fake_ice::script().refuse_create = true;
    members = {{"g1", 1}};
    update(true);
    EXPECT_EQ(entry("g1"), nullptr);
    fake_ice::script().refuse_create = false;
    update(true);
    EXPECT_NE(entry("g1"), nullptr);
}

TEST_F(Hub, StatusRowsCarryStatePathAndGeneration) {
    fake_ice::script().selected_local = driven::cand("host");
    fake_ice::script().selected_remote = driven::cand("srflx");
    members = {{"g1", 1}, {"g2", 2}};
    update(true);
    knet_host_ice_push_signal(hub, "g1", 1, 131, 7, "v=0");
    knet_ice_lib_on_state(entry("g1")->agent, KNET_ICE_COMPLETED);
    KNetHostIceStatus st;
    knet_host_ice_status(hub, &st);
    ASSERT_EQ(st.peer_count, 2);
    EXPECT_EQ(st.connected_count, 1);
    EXPECT_STREQ(st.peers[0].player_id, "g1");
    EXPECT_STREQ(st.peers[0].path_kind, "srflx");
    EXPECT_EQ(st.peers[0].generation, 7);
    EXPECT_EQ(st.peers[0].ice_state, KNET_ICE_COMPLETED);
    EXPECT_STREQ(st.peers[1].path_kind, "");
    EXPECT_EQ(st.peers[1].seat, 2);
}

}  // namespace
