// The peer session over ICE. Scripted agents: adoption and its refusals,
// the seat in each hub signal, the statistics. Real agents on 127.0.0.1:
// sessions started by knet_session_start_ice and _start_ice_hub connect
// through signals the test carries and play lockstep ticks.
#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <vector>

#include "../net_session/lockstep_peer.h"
#include "fake_ice_lib.h"
#include "knet_ice.h"
#include "net/session/knet_session.h"
#include "platform/knet_os.h"

namespace {

// the hooks' context is the lockstep peer; the test keeps one list
std::vector<KNetIceSignal>* g_emitted = nullptr;

// Passed as emit_signal by the scripted tests. The record is copied into the list, so the entry
// outlives the callback's pointer; while g_emitted is null the signal is dropped, which is how the
// tests that set no list run.
void record_signal(const void* s, void*) {
    if (g_emitted) g_emitted->push_back(*static_cast<const KNetIceSignal*>(s));
}

// Every seat of a match gets the same delay, redundancy, match word and session word; only the
// seat count, the seat and the hooks' context differ. One ctx serves all hooks, so it has to be a
// LockstepPeer pointer, also when emit needs a derived type.
KNetSession* make_session(int seats, int seat, void* ctx, void (*emit)(const void*, void*)) {
    KNetSessionConfig c{};
    c.seat_count = static_cast<uint8_t>(seats);
    c.local_seat = static_cast<uint8_t>(seat);
    c.input_delay = 2;
    c.input_redundancy = 3;
    c.match_word = 0x4D415443u;
    c.session_word = 0x53455353u;
    KNetSessionHooks h{};
    h.local_input = &knet_test::LockstepPeer::local_input;
    h.remote_inputs = &knet_test::LockstepPeer::remote_inputs;
    h.emit_signal = emit;
    h.context = ctx;
    return knet_session_create(&c, &h);
}

// Builds an agent on the scripted library and puts it into the given state by calling the
// library's state callback directly, so no negotiation is needed. The caller owns the agent until
// a session adopts it.
KNetIceAgent* fake_agent(int state) {
    KNetIceConfig c{};
    KNetIceAgent* a = knet_ice_agent_create_with(&fake_ice::lib, &c, nullptr, nullptr);
    knet_ice_lib_on_state(a, state);
    return a;
}

TEST(IceSessionAdopt, RefusalsChangeNothing) {
    fake_ice::reset();
    knet_test::LockstepPeer p;
    KNetSession* s = make_session(4, 0, &p, record_signal);
    p.s = s;
    KNetIceAgent* done = fake_agent(KNET_ICE_COMPLETED);
    KNetIceAgent* done2 = fake_agent(KNET_ICE_COMPLETED);
    KNetIceAgent* connecting = fake_agent(KNET_ICE_CONNECTING);
    EXPECT_EQ(knet_session_adopt_ice_agent(nullptr, done), -1);
    EXPECT_EQ(knet_session_adopt_ice_agent(s, nullptr), -1);
    EXPECT_EQ(knet_session_adopt_ice_agent(s, connecting), -1);
    struct {
        std::vector<KNetSessionIceSeat> seats;
        // Given apart from the vector's size, so that the first row can hold a valid seat and
        // still claim zero entries. The other rows are eight entries, the host's own seat 0, seat
        // 8, a repeated seat, a null agent and an agent still connecting.
        int count;
    } refused[] = {
        {{{1, done}}, 0},
        {{{1, done}, {2, done2}, {3, done}, {4, done}, {5, done}, {6, done}, {7, done}, {1, done}}, 8},
        {{{0, done}}, 1},
        {{{8, done}}, 1},
        {{{1, done}, {1, done2}}, 2},
        {{{1, done}, {2, nullptr}}, 2},
        {{{1, done}, {2, connecting}}, 2},
    };
    for (auto& r : refused) EXPECT_EQ(knet_session_start_ice_hub_adopt(s, r.seats.data(), r.count), -1);
    EXPECT_EQ(knet_session_start_ice_hub_adopt(s, nullptr, 1), -1);
    // Three of the refused lists begin with a good entry for seat 1 holding this agent. Freezing
    // entries while still checking the list would show here, so the whole list has to be checked
    // before the first agent is touched.
    EXPECT_EQ(knet_ice_agent_is_frozen(done), 0);
    EXPECT_EQ(knet_session_ice_state(s), 0);
    KNetSessionStats st{};
    knet_session_get_stats(s, &st);
    EXPECT_STREQ(st.path, "lan");
    // A refused agent stays with the caller. That is why the test destroys all three itself below,
    // after the session is gone.
    for (auto* h : fake_ice::script().handles) EXPECT_FALSE(h->destroyed);
    knet_session_destroy(s);
    // p outlives the session, so its pointer is cleared instead of being left dangling.
    p.s = nullptr;
    for (auto* a : {done, done2, connecting}) knet_ice_agent_destroy(a);
}

TEST(IceSessionAdopt, HubSignalsCarryTheSeatAndStatsFollowTheAgents) {
    fake_ice::reset();
    std::vector<KNetIceSignal> emitted;
    g_emitted = &emitted;
    knet_test::LockstepPeer p;
    KNetSession* s = make_session(4, 0, &p, record_signal);
    p.s = s;
    KNetIceAgent* a1 = fake_agent(KNET_ICE_COMPLETED);
    KNetIceAgent* a3 = fake_agent(KNET_ICE_COMPLETED);
    // Seat 2 is left without an agent on purpose; the push for seat 2 further down relies on that
    // gap.
    KNetSessionIceSeat seats[] = {{1, a1}, {3, a3}};
    ASSERT_EQ(knet_session_start_ice_hub_adopt(s, seats, 2), 0);
    EXPECT_EQ(knet_ice_agent_is_frozen(a1), 1);
    EXPECT_EQ(knet_ice_agent_is_frozen(a3), 1);
    // Seat 3 reports its candidate before seat 1, yet the list below holds seat 1 first. The
    // callbacks only store the signals, and the pump then emits them in seat order, with marker
    // naming the guest each one is for.
    knet_ice_lib_on_candidate(a3, "a=candidate:1 1 UDP 1 10.0.0.3 9 typ host");
    knet_ice_lib_on_candidate(a1, "a=candidate:1 1 UDP 1 10.0.0.1 9 typ host");
    knet_session_pump(s);
    ASSERT_EQ(emitted.size(), 2u);
    EXPECT_EQ(emitted[0].marker, 1);
    EXPECT_EQ(emitted[1].marker, 3);
    EXPECT_EQ(emitted[0].kind, 3u);
    KNetSessionStats st{};
    knet_session_get_stats(s, &st);
    EXPECT_STREQ(st.path, "hub");
    EXPECT_EQ(st.ice_state, 4u);
    // Nothing reads between these calls, so both receive rings overflow. Each agent is handed 300
    // datagrams, keeps 256 and drops 44, and the session's counter adds the two agents up to 88.
    for (int i = 0; i < 300; i++) {
        uint8_t d[20] = {};
        knet_ice_lib_on_recv(a1, d, sizeof d);
        knet_ice_lib_on_recv(a3, d, sizeof d);
    }
    knet_session_get_stats(s, &st);
    EXPECT_EQ(st.ice_recv_drops, 88u);
    // One agent falling back is enough to take the whole hub from "hub" to "pending", although
    // seat 1 is still completed.
    knet_ice_lib_on_state(a3, KNET_ICE_CONNECTING);
    knet_session_get_stats(s, &st);
    EXPECT_STREQ(st.path, "pending");
    EXPECT_EQ(knet_session_ice_state(s), 2);
    // A failure outranks the other states: seat 3 is still connecting here, but the hub reports
    // "failed".
    knet_ice_lib_on_state(a1, KNET_ICE_FAILED);
    knet_session_get_stats(s, &st);
    EXPECT_STREQ(st.path, "failed");
    EXPECT_EQ(st.ice_state, 5u);
    // The seat argument decides, not the marker in the record. The same signal, marked for seat 1,
    // is refused for seat 2, which has no agent, and for seat 8, which is out of range, but
    // accepted for seat 3.
    EXPECT_EQ(knet_session_push_signal_from(s, 2, &emitted[0]), -1);
    EXPECT_EQ(knet_session_push_signal_from(s, 8, &emitted[0]), -1);
    EXPECT_EQ(knet_session_push_signal_from(s, 3, &emitted[0]), 0);
    knet_session_destroy(s);
    p.s = nullptr;
    int destroyed = 0;
    for (auto* h : fake_ice::script().handles) destroyed += h->destroyed;
    // Adoption hands over ownership: destroying the session destroyed both agents, so the test
    // must not destroy them again.
    EXPECT_EQ(destroyed, 2);
    // The list is a local of this test, so the global pointer is cleared before the list goes
    // away.
    g_emitted = nullptr;
}

TEST(IceSessionAdopt, GuestAdoptsOneCompletedAgent) {
    fake_ice::reset();
    knet_test::LockstepPeer p;
    KNetSession* s = make_session(2, 1, &p, record_signal);
    p.s = s;
    KNetIceAgent* a = fake_agent(KNET_ICE_COMPLETED);
    // The two ends differ in type, host here and server reflexive on the far side, and the path
    // reported for such a pair is "srflx", not "host".
    fake_ice::script().selected_local = "a=candidate:1 1 UDP 1 10.0.0.1 9 typ host";
    fake_ice::script().selected_remote = "a=candidate:2 1 UDP 1 203.0.113.2 9 typ srflx";
    ASSERT_EQ(knet_session_adopt_ice_agent(s, a), 0);
    EXPECT_EQ(knet_ice_agent_is_frozen(a), 1);
    KNetSessionStats st{};
    knet_session_get_stats(s, &st);
    EXPECT_STREQ(st.path, "srflx");
    // These addresses are not parsed from the candidate lines above, whose ports are both 9 and
    // whose remote address is a different one.
    EXPECT_STREQ(st.local_address, "10.0.0.1:5000");
    EXPECT_STREQ(st.remote_address, "10.0.0.2:6000");
    knet_session_pump(s);
    EXPECT_EQ(knet_session_ice_state(s), 4);
    knet_ice_lib_on_state(a, KNET_ICE_CONNECTING);
    // With the agent connecting again and no pair selected, the statistics must go back to
    // "pending" and not keep the earlier "srflx".
    fake_ice::script().selected_local.clear();
    fake_ice::script().selected_remote.clear();
    knet_session_get_stats(s, &st);
    EXPECT_STREQ(st.path, "pending");
    knet_session_destroy(s);
    p.s = nullptr;
    EXPECT_TRUE(fake_ice::last()->destroyed);
}

// Real agents on 127.0.0.1: the host's hub and the guests' single agents,
// their signals carried by the test, each hub copy routed by its seat.
struct IceMatch {
    struct Peer : knet_test::LockstepPeer {
        // Way back from the static emit hook, which gets only the context, to the queues of the
        // match.
        IceMatch* match = nullptr;
    };
    // Held by pointer because each session keeps its Peer's address as hook context, and that
    // address must not move when the vector grows.
    std::vector<std::unique_ptr<Peer>> peers;
    // The seat is the receiver in to_guest and the sender in to_host; in both it is the guest's,
    // since the host is at the other end of every link.
    std::deque<std::pair<int, KNetIceSignal>> to_guest, to_host;  // (seat, signal)

    // Turns a signal round for its receiver: what is local to the sender is remote to the other
    // side. It only queues the result, so no session is entered from inside another one's hook;
    // carry() delivers it later.
    static void emit(const void* signal, void* ctx) {
        // The context was stored as a LockstepPeer pointer, so it is cast back to that type first
        // and only then down to Peer.
        auto* p = static_cast<Peer*>(static_cast<knet_test::LockstepPeer*>(ctx));
        KNetIceSignal s = *static_cast<const KNetIceSignal*>(signal);
        if (s.kind == KNET_ICE_SIGNAL_LOCAL_DESCRIPTION) s.kind = KNET_ICE_SIGNAL_REMOTE_DESCRIPTION;
        else if (s.kind == KNET_ICE_SIGNAL_LOCAL_CANDIDATE) s.kind = KNET_ICE_SIGNAL_REMOTE_CANDIDATE;
        // The host's hub writes the guest's seat into marker. A guest has a single agent and a
        // single receiver, so its own seat is recorded to tell the host who sent it.
        if (p->seat == 0)
            p->match->to_guest.emplace_back(s.marker, s);
        else
            p->match->to_host.emplace_back(p->seat, s);
    }

    // Creates all sessions before any agent starts, then starts the hub and after it the guests.
    // It gives up with false at the first failure. Signals emitted meanwhile wait in the queues
    // until carry() runs.
    bool start(int seats) {
        for (int i = 0; i < seats; i++) {
            peers.push_back(std::make_unique<Peer>());
            Peer& p = *peers.back();
            p.match = this;
            p.seat = i;
            p.seed = 9;
            p.s = make_session(seats, i, static_cast<knet_test::LockstepPeer*>(&p), emit);
            if (!p.s) return false;
        }
        KNetIceConfig host{};
        host.bind_address = "127.0.0.1";
        host.offerer = 1;
        // One bit for each guest seat, with the host's bit 0 cleared: four seats give 15 & ~1 =
        // 14, which is seats 1, 2 and 3; two seats give 2.
        const uint32_t flags = ((1u << seats) - 1) & ~1u;
        if (knet_session_start_ice_hub(peers[0]->s, &host, flags) != 0) return false;
        KNetIceConfig guest = host;
        // The two ends of a link need opposite roles: the host offers to every guest, so no guest
        // may offer.
        guest.offerer = 0;
        for (int i = 1; i < seats; i++)
            if (knet_session_start_ice(peers[static_cast<size_t>(i)]->s, &guest) != 0) return false;
        return true;
    }

    void carry() {
        while (!to_guest.empty()) {
            // The binding holds a copy of the pair, so it stays valid once the entry is popped.
            auto [seat, s] = to_guest.front();
            to_guest.pop_front();
            if (seat >= 1 && seat < static_cast<int>(peers.size()))
                knet_session_push_signal(peers[static_cast<size_t>(seat)]->s, &s);
        }
        while (!to_host.empty()) {
            auto [seat, s] = to_host.front();
            to_host.pop_front();
            knet_session_push_signal_from(peers[0]->s, seat, &s);
        }
    }

    // Steps all peers and carries their signals once per pass, about a millisecond apart. True
    // needs every peer done in the same pass, so peers that finish early are still stepped for the
    // others; false means the time ran out.
    bool run_to(uint32_t tick, int ms) {
        for (auto& p : peers) p->stop_at = tick;
        const uint64_t end = knet_os_monotonic_ms() + static_cast<uint64_t>(ms);
        while (knet_os_monotonic_ms() < end) {
            bool all = true;
            for (auto& p : peers) {
                p->step();
                all = all && p->done();
            }
            carry();
            if (all) return true;
            knet_os_sleep_micros(1000);
        }
        return false;
    }

};

class IceSessionMatch : public ::testing::TestWithParam<int> {};

TEST_P(IceSessionMatch, StartsConnectAndPlay) {
    IceMatch m;
    ASSERT_TRUE(m.start(GetParam()));
    KNetSessionStats st{};
    knet_session_get_stats(m.peers[0]->s, &st);
    // No signal has been carried yet, so neither side can have connected.
    EXPECT_STREQ(st.path, "pending");
    knet_session_get_stats(m.peers[1]->s, &st);
    EXPECT_STREQ(st.path, "pending");
    ASSERT_TRUE(m.run_to(120, 20000));
    // All seats share one seed, so after the same ticks their chains must be equal; the host's
    // serves as the reference.
    for (auto& p : m.peers) EXPECT_EQ(p->chain, m.peers[0]->chain) << "seat " << p->seat;
    knet_session_get_stats(m.peers[0]->s, &st);
    EXPECT_STREQ(st.path, "hub");
    EXPECT_EQ(st.ice_state, 4u);
    for (size_t i = 1; i < m.peers.size(); i++) {
        knet_session_get_stats(m.peers[i]->s, &st);
        EXPECT_STREQ(st.path, "host");
        // rfind with position 0 is a prefix test. The port is picked at run time, so only the
        // address before it is compared.
        EXPECT_EQ(std::string(st.remote_address).rfind("127.0.0.1:", 0), 0u) << st.remote_address;
    }
}

// A player who leaves is heard at once, over the hub and over a guest's
// single agent alike, not only after the silence limit.
TEST_P(IceSessionMatch, AGoodbyeReachesTheOtherSeats) {
    IceMatch m;
    ASSERT_TRUE(m.start(GetParam()));
    ASSERT_TRUE(m.run_to(30, 20000));
    // Pumps every session and carries signals until the given seat has heard a goodbye, for five
    // seconds at most. No ticks are stepped here.
    auto heard_bye = [&](size_t seat) {
        const uint64_t end = knet_os_monotonic_ms() + 5000;
        KNetSessionStats st{};
        while (knet_os_monotonic_ms() < end) {
            for (auto& p : m.peers) knet_session_pump(p->s);
            m.carry();
            knet_session_get_stats(m.peers[seat]->s, &st);
            if (st.bye_received) return true;
            knet_os_sleep_micros(1000);
        }
        return false;
    };
    // With two seats the last guest is also seat 1, so a session that has said its own goodbye
    // must still be able to hear the host's.
    ASSERT_EQ(knet_session_send_bye(m.peers.back()->s), 0);
    EXPECT_TRUE(heard_bye(0)) << "the host did not hear the last guest leave";
    ASSERT_EQ(knet_session_send_bye(m.peers[0]->s), 0);
    EXPECT_TRUE(heard_bye(1)) << "a guest did not hear the host leave";
}

// Two seats give a hub with a single agent, four a hub with three.
INSTANTIATE_TEST_SUITE_P(Seats, IceSessionMatch, ::testing::Values(2, 4));

}  // namespace
