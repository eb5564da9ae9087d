// The agent's rules on the scripted library: order of gathering, the peer's
// restart, the relay-only filter, the address count, the rings, the pair.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "fake_ice_lib.h"
#include "knet_ice.h"

namespace {

// The types and addresses both matter: the host line has a private address, the other two public
// ones. The raddr part repeats another address, which must not be taken for the candidate's own.
const char* kHost = "a=candidate:1 1 UDP 2130706431 192.168.1.4 5000 typ host";
const char* kSrflx = "a=candidate:2 1 UDP 1694498815 203.0.113.9 6000 typ srflx raddr 192.168.1.4 rport 5000";
const char* kRelay = "a=candidate:3 1 UDP 16777215 198.51.100.7 7000 typ relay raddr 203.0.113.9 rport 6000";

struct Fixture {
    std::vector<KNetIceSignal> emitted;
    KNetIceAgent* agent = nullptr;

    // Keeps a copy of the record, so the list does not depend on how long the agent holds it.
    static void on_emit(const KNetIceSignal* s, void* ctx) { static_cast<Fixture*>(ctx)->emitted.push_back(*s); }

    void make(bool offerer, bool turn = false, bool force_relay = false) {
        KNetIceConfig c{};
        c.stun_host = "127.0.0.1";
        if (turn) {
            c.turn_host = "127.0.0.1";
            c.turn_user = "u";
            c.turn_password = "p";
        }
        c.offerer = offerer;
        c.force_relay = force_relay;
        // The agent keeps the fixture's address as its context, so the fixture must not be moved
        // or copied while the agent lives.
        agent = knet_ice_agent_create_with(&fake_ice::lib, &c, on_emit, this);
        ASSERT_NE(agent, nullptr);
    }
    // The kinds as the cases use them: 1 own description out, 2 the peer's description in, 3 own
    // candidate out, 4 the peer's candidate in, 5 gathering done in both directions, 6 role. Text
    // too long for the record is cut, and the marker stays 0.
    void push(uint32_t kind, const char* text, uint8_t flag = 0) {
        KNetIceSignal s{};
        s.kind = kind;
        s.flag = flag;
        std::snprintf(s.text, sizeof s.text, "%s", text);
        knet_ice_agent_push_signal(agent, &s);
    }
    int count(uint32_t kind) const {
        int n = 0;
        for (auto& s : emitted) n += s.kind == kind;
        return n;
    }
    // Plays the library's receive callback. The fill byte marks the datagram, so a test can tell
    // which one it reads back.
    void datagram(size_t length, uint8_t fill) {
        std::vector<uint8_t> d(length, fill);
        knet_ice_lib_on_recv(agent, d.data(), d.size());
    }
    // Runs before the members are destroyed, so emitted still exists if the agent emits while it
    // shuts down. Cases that never call make pass null here.
    ~Fixture() { knet_ice_agent_destroy(agent); }
};

struct Case {
    const char* name;
    std::function<void(Fixture&)> run;
};

const std::vector<Case> kCases = {
    {"answerer waits for the offer, then gathers and answers",
     [](Fixture& f) {
         f.make(false);
         // The start succeeds although the gathering itself is put off until the offer comes.
         EXPECT_EQ(knet_ice_agent_start_gathering(f.agent), 0);
         EXPECT_EQ(fake_ice::last()->gathers, 0);
         EXPECT_EQ(f.count(1), 0);
         f.push(2, "v=0\r\na=ice-ufrag:x\r\n");
         // The push does the work itself: gathering and the answer follow without a poll.
         EXPECT_EQ(fake_ice::last()->gathers, 1);
         ASSERT_EQ(f.count(1), 1);
         EXPECT_EQ(f.emitted[0].marker, 255);
         EXPECT_EQ(f.emitted[0].flag, 0);
         EXPECT_EQ(fake_ice::last()->config.controlling, 0);
     }},
    {"offerer gathers at once and is controlling",
     [](Fixture& f) {
         f.make(true);
         EXPECT_EQ(knet_ice_agent_start_gathering(f.agent), 0);
         // A repeated start is accepted but does nothing: still one gathering and one description.
         EXPECT_EQ(knet_ice_agent_start_gathering(f.agent), 0);
         EXPECT_EQ(fake_ice::last()->gathers, 1);
         EXPECT_EQ(f.count(1), 1);
         EXPECT_EQ(fake_ice::last()->config.controlling, 1);
         EXPECT_EQ(fake_ice::last()->stun, "127.0.0.1");
         // make leaves the port at 0, so this is the default the agent fills in.
         EXPECT_EQ(fake_ice::last()->config.stun_port, 3478);
     }},
    {"a role message makes a waiting answerer gather at once",
     [](Fixture& f) {
         f.make(false);
         knet_ice_agent_start_gathering(f.agent);
         f.push(6, "", 1);
         EXPECT_EQ(fake_ice::last()->gathers, 1);
         EXPECT_EQ(f.count(1), 1);
     }},
    {"a second description rebuilds into relay-only, once",
     [](Fixture& f) {
         f.make(false, true);
         f.push(2, "v=0\na=ice-ufrag:x\n");
         EXPECT_EQ(knet_ice_agent_is_force_relay(f.agent), 0);
         // Moves the agent to connecting, so that state 0 further down shows that the rebuild
         // reset it.
         knet_ice_lib_on_state(f.agent, 2);
         // A second description is taken as the peer's restart. With TURN configured the agent
         // makes a new handle, switches to relay only and then applies this text to the new
         // handle.
         f.push(2, (std::string("v=0\na=ice-ufrag:y\n") + kHost + "\n" + kRelay + "\n").c_str());
         EXPECT_EQ(fake_ice::script().creates, 2);
         EXPECT_TRUE(fake_ice::script().handles[0]->destroyed);
         EXPECT_EQ(knet_ice_agent_is_force_relay(f.agent), 1);
         EXPECT_EQ(knet_ice_agent_relay_fallback_done(f.agent), 1);
         EXPECT_EQ(knet_ice_agent_state(f.agent), 0);
         // A relay-only handle gets no STUN host.
         EXPECT_TRUE(fake_ice::last()->stun.empty());
         EXPECT_EQ(fake_ice::last()->config.relay_only, 1);
         ASSERT_EQ(fake_ice::last()->remote_descriptions.size(), 1u);
         // The peer's host line is gone and the relay line kept, so the filter ran before the text
         // reached the library.
         EXPECT_EQ(fake_ice::last()->remote_descriptions[0], std::string("v=0\na=ice-ufrag:y\n") + kRelay + "\n");
         // The fallback happens once: the peer's restart has used it up, so the agent's own is
         // refused.
         EXPECT_EQ(knet_ice_agent_restart_force_relay(f.agent), -1);
     }},
    {"a second description without TURN rebuilds and stays direct",
     [](Fixture& f) {
         f.make(false);
         f.push(2, "v=0\n");
         f.push(2, "v=1\n");
         EXPECT_EQ(fake_ice::script().creates, 2);
         // Without TURN there is no relay to fall back to, so the rebuilt handle stays direct and
         // a restart of the agent's own is refused.
         EXPECT_EQ(knet_ice_agent_is_force_relay(f.agent), 0);
         EXPECT_EQ(knet_ice_agent_restart_force_relay(f.agent), -1);
     }},
    {"own restart: offerer regathers, answerer waits, only once",
     [](Fixture& f) {
         f.make(true, true);
         knet_ice_agent_start_gathering(f.agent);
         knet_ice_agent_freeze(f.agent);
         EXPECT_EQ(knet_ice_agent_restart_force_relay(f.agent), 0);
         // The restart also lifts the freeze; a frozen agent would ignore the peer's new
         // description.
         EXPECT_EQ(knet_ice_agent_is_frozen(f.agent), 0);
         // last() is now the second handle, so this is its first gathering; the two descriptions
         // counted below are one per handle.
         EXPECT_EQ(fake_ice::last()->gathers, 1);
         EXPECT_EQ(f.count(1), 2);
         EXPECT_EQ(knet_ice_agent_restart_force_relay(f.agent), -1);
         // The refused restart built no third handle.
         EXPECT_EQ(fake_ice::script().creates, 2);
     }},
    {"relay-only: description, trickle out and trickle in keep relay lines only",
     [](Fixture& f) {
         f.make(true, true, true);
         // Set after make and before the start, because the agent fetches its description when it
         // gathers.
         fake_ice::script().description = std::string("v=0\r\n") + kHost + "\r\n" + kSrflx + "\r\n" + kRelay + "\r\n";
         knet_ice_agent_start_gathering(f.agent);
         ASSERT_EQ(f.count(1), 1);
         // The filter drops the host and srflx lines and turns CRLF into LF.
         EXPECT_EQ(std::string(f.emitted[0].text), std::string("v=0\n") + kRelay + "\n");
         knet_ice_lib_on_candidate(f.agent, kHost);
         knet_ice_lib_on_candidate(f.agent, kSrflx);
         knet_ice_lib_on_candidate(f.agent, kRelay);
         knet_ice_lib_on_gathering_done(f.agent);
         // The library's callbacks only queue; the poll emits. The candidates come out before
         // gathering-done, so the peer is not told too early that no more will follow.
         knet_ice_agent_poll(f.agent);
         ASSERT_EQ(f.count(3), 1);
         EXPECT_STREQ(f.emitted[1].text, kRelay);
         EXPECT_EQ(f.emitted.back().kind, 5u);
         f.push(4, kHost);
         f.push(4, kSrflx);
         f.push(4, kRelay);
         ASSERT_EQ(fake_ice::last()->remote_candidates.size(), 1u);
         EXPECT_EQ(fake_ice::last()->remote_candidates[0], kRelay);
     }},
    {"private, public and named remote addresses",
     [](Fixture& f) {
         f.make(true);
         // With no address seen yet the answer is 0, not 1.
         EXPECT_EQ(knet_ice_agent_remote_only_private(f.agent), 0);
         f.push(4, kHost);
         EXPECT_EQ(knet_ice_agent_remote_only_private(f.agent), 1);
         // A name has no address class, so it leaves the answer as it was, yet it is still handed
         // to the library.
         f.push(4, "candidate:4 1 UDP 1 peer.example 9 typ host");
         EXPECT_EQ(knet_ice_agent_remote_only_private(f.agent), 1);
         // One public address is enough to end "only private".
         f.push(4, kSrflx);
         EXPECT_EQ(knet_ice_agent_remote_only_private(f.agent), 0);
         ASSERT_EQ(fake_ice::last()->remote_candidates.size(), 3u);
         EXPECT_EQ(fake_ice::last()->remote_candidates[1], "candidate:4 1 UDP 1 peer.example 9 typ host");
     }},
    {"frozen agents ignore descriptions and candidates, still take gathering-done",
     [](Fixture& f) {
         f.make(true);
         knet_ice_agent_freeze(f.agent);
         f.push(2, "v=0\n");
         f.push(4, kHost);
         // Gathering-done passes the freeze, while the description and the candidate above are
         // dropped.
         f.push(5, "");
         EXPECT_TRUE(fake_ice::last()->remote_descriptions.empty());
         EXPECT_TRUE(fake_ice::last()->remote_candidates.empty());
         EXPECT_EQ(fake_ice::last()->remote_done, 1);
     }},
    {"unknown kinds and refused descriptions change nothing",
     [](Fixture& f) {
         f.make(false);
         f.push(9, "v=0\n");
         // Kind 1 is the outgoing description; coming in, it is ignored like an unknown kind.
         f.push(1, "v=0\n");
         // With the library refusing the text, the agent must not start gathering or answer.
         fake_ice::script().remote_description_result = -1;
         f.push(2, "garbage");
         EXPECT_EQ(fake_ice::last()->gathers, 0);
         EXPECT_TRUE(f.emitted.empty());
         EXPECT_EQ(fake_ice::script().creates, 1);
     }},
    {"the 257th datagram drops the oldest",
     [](Fixture& f) {
         f.make(true);
         // The ring holds 256. The last datagram's fill wraps from 256 to 0, the same as the first
         // one's, so the check that reading starts at 1 shows that the oldest was dropped.
         for (int i = 0; i < 257; i++) f.datagram(10, static_cast<uint8_t>(i));
         EXPECT_EQ(knet_ice_agent_recv_drops(f.agent), 1u);
         uint8_t b[16];
         size_t n = 0;
         uint64_t at = 0;
         ASSERT_EQ(knet_ice_agent_recv_at(f.agent, b, sizeof b, &n, &at), 0);
         EXPECT_EQ(n, 10u);
         EXPECT_EQ(b[0], 1);
         EXPECT_GT(at, 0u);
         // One was read above, so 255 more empty the ring and the next read must fail.
         for (int i = 1; i < 256; i++) ASSERT_EQ(knet_ice_agent_recv(f.agent, b, sizeof b, &n), 0);
         // Preset so that the 0 below proves the failed read wrote the length.
         n = 7;
         EXPECT_EQ(knet_ice_agent_recv(f.agent, b, sizeof b, &n), -1);
         EXPECT_EQ(n, 0u);
     }},
    {"sizes: over 2,048 ignored, 2,048 queued, a short buffer cuts",
     [](Fixture& f) {
         f.make(true);
         f.datagram(3000, 1);
         // An empty datagram is not queued either: the first read below already returns the
         // 2,048-byte one.
         f.datagram(0, 1);
         f.datagram(2048, 2);
         f.datagram(1500, 3);
         std::vector<uint8_t> b(2048);
         size_t n = 0;
         ASSERT_EQ(knet_ice_agent_recv(f.agent, b.data(), b.size(), &n), 0);
         EXPECT_EQ(n, 2048u);
         EXPECT_EQ(b[0], 2);
         // The 1,500-byte datagram is cut to 1,200 and n reports the cut length. The rest is lost,
         // not kept for the next read, which finds the ring empty.
         ASSERT_EQ(knet_ice_agent_recv(f.agent, b.data(), 1200, &n), 0);
         EXPECT_EQ(n, 1200u);
         EXPECT_EQ(knet_ice_agent_recv(f.agent, b.data(), b.size(), &n), -1);
     }},
    {"send only when connected or completed",
     [](Fixture& f) {
         f.make(true);
         const char d[] = "hello";
         // Idle, gathering, connecting and failed must all refuse to send.
         for (int st : {0, 1, 2, 5}) {
             knet_ice_lib_on_state(f.agent, st);
             EXPECT_EQ(knet_ice_agent_send(f.agent, d, 5), -1) << st;
         }
         knet_ice_lib_on_state(f.agent, 3);
         EXPECT_EQ(knet_ice_agent_send(f.agent, d, 5), 5);
         EXPECT_EQ(knet_ice_agent_send(f.agent, d, 0), -1);
         // A state number outside the known range is stored as idle, so an odd value cannot open
         // the way for sending.
         knet_ice_lib_on_state(f.agent, 9);
         EXPECT_EQ(knet_ice_agent_state(f.agent), 0);
         // Only the one accepted send reached the library; the refused ones stopped in the agent.
         EXPECT_EQ(fake_ice::last()->sent.size(), 1u);
     }},
    {"state names",
     [](Fixture&) {
         const char* names[] = {"idle", "gathering", "connecting", "connected", "completed", "failed"};
         for (int i = 0; i < 6; i++) EXPECT_STREQ(knet_ice_state_name(i), names[i]);
         EXPECT_STREQ(knet_ice_state_name(7), "unknown");
         EXPECT_STREQ(knet_ice_state_name(-1), "unknown");
     }},
    {"pair kinds and addresses",
     [](Fixture& f) {
         f.make(true);
         char kind[16], local[64], remote[64];
         // The library reports no pair here, so the agent itself must fill the buffers, which
         // start uninitialised.
         knet_ice_agent_selected_info(f.agent, kind, sizeof kind, local, sizeof local, remote, sizeof remote);
         EXPECT_STREQ(kind, "unknown");
         EXPECT_STREQ(local, "");
         // The kind comes from both ends: a relay, srflx or prflx on either side outranks host.
         // "unknown" is left for a pair in which neither line names a type.
         struct P {
             const char *l, *r, *want;
         } pairs[] = {{kRelay, kHost, "relay"},
                      {kHost, kSrflx, "srflx"},
                      {kHost, "a=candidate:9 1 UDP 1 10.1.1.1 9 typ prflx", "prflx"},
                      {kHost, "odd", "host"},
                      {"odd", "odd", "unknown"}};
         for (auto& p : pairs) {
             fake_ice::script().selected_local = p.l;
             fake_ice::script().selected_remote = p.r;
             // A caller may leave out an address by passing null with size 0.
             knet_ice_agent_selected_info(f.agent, kind, sizeof kind, nullptr, 0, remote, sizeof remote);
             EXPECT_STREQ(kind, p.want) << p.l << " / " << p.r;
             EXPECT_STREQ(remote, "10.0.0.2:6000");
         }
     }},
    {"candidate queue keeps the newest 32 and a pending gathering-done",
     [](Fixture& f) {
         f.make(true);
         // 40 candidates go into a queue of 32, so numbers 0 to 7 are pushed out and number 8
         // comes first.
         for (int i = 0; i < 40; i++)
             knet_ice_lib_on_candidate(f.agent, ("a=candidate:" + std::to_string(i) + " 1 UDP 1 10.0.0.1 1 typ host").c_str());
         // Empty and null candidates take no place in the queue; otherwise they would push out
         // numbers 8 and 9.
         knet_ice_lib_on_candidate(f.agent, "");
         knet_ice_lib_on_candidate(f.agent, nullptr);
         knet_ice_agent_poll(f.agent);
         ASSERT_EQ(f.count(3), 32);
         // Searching backwards from position 0 is a test for the prefix.
         EXPECT_EQ(std::string(f.emitted[0].text).rfind("a=candidate:8 ", 0), 0u);
         knet_ice_agent_poll(f.agent);
         EXPECT_EQ(f.count(3), 32);
         // With no receiver the poll still empties the queue, so the candidate is gone when the
         // receiver comes back and the count stays 32.
         knet_ice_agent_set_emit(f.agent, nullptr, nullptr);
         knet_ice_lib_on_candidate(f.agent, kHost);
         knet_ice_agent_poll(f.agent);
         knet_ice_agent_set_emit(f.agent, Fixture::on_emit, &f);
         knet_ice_agent_poll(f.agent);
         EXPECT_EQ(f.count(3), 32);
     }},
    {"null agents and configurations",
     [](Fixture&) {
         EXPECT_EQ(knet_ice_agent_create_with(&fake_ice::lib, nullptr, nullptr, nullptr), nullptr);
         // When the library cannot create its handle, the caller gets null and not a half-built
         // agent.
         fake_ice::script().refuse_create = true;
         KNetIceConfig c{};
         EXPECT_EQ(knet_ice_agent_create_with(&fake_ice::lib, &c, nullptr, nullptr), nullptr);
         EXPECT_EQ(knet_ice_agent_state(nullptr), 0);
         EXPECT_EQ(knet_ice_agent_start_gathering(nullptr), -1);
         EXPECT_EQ(knet_ice_agent_send(nullptr, "x", 1), -1);
         EXPECT_EQ(knet_ice_agent_recv_drops(nullptr), 0u);
         EXPECT_EQ(knet_ice_agent_restart_force_relay(nullptr), -1);
         knet_ice_agent_destroy(nullptr);
     }},
    {"TURN needs host, user and password",
     [](Fixture& f) {
         KNetIceConfig c{};
         c.turn_host = "127.0.0.1";
         // The password is missing, so the whole TURN setup counts as absent and the host is not
         // passed on.
         c.turn_user = "u";
         KNetIceAgent* a = knet_ice_agent_create_with(&fake_ice::lib, &c, nullptr, nullptr);
         EXPECT_EQ(knet_ice_agent_has_turn(a), 0);
         EXPECT_TRUE(fake_ice::last()->turn.empty());
         knet_ice_agent_destroy(a);
         f.make(true, true);
         EXPECT_EQ(knet_ice_agent_has_turn(f.agent), 1);
         EXPECT_TRUE(fake_ice::last()->turn.empty());  // direct attempts use no relay
         ASSERT_EQ(knet_ice_agent_restart_force_relay(f.agent), 0);
         EXPECT_EQ(fake_ice::last()->turn, "127.0.0.1");
         // The TURN port was left at 0 as well and gets the same default as STUN.
         EXPECT_EQ(fake_ice::last()->config.turn_port, 3478);
     }},
};

class IceAgentRules : public ::testing::TestWithParam<size_t> {};

// The reset must come before the fixture: the fixture's agent then uses only new handles and is
// destroyed while they still exist.
TEST_P(IceAgentRules, Holds) {
    fake_ice::reset();
    Fixture f;
    kCases[GetParam()].run(f);
}

// The parameter is an index into kCases, so a new row becomes a test without further changes.
INSTANTIATE_TEST_SUITE_P(Table, IceAgentRules, ::testing::Range<size_t>(0, kCases.size()),
                         [](const ::testing::TestParamInfo<size_t>& i) {
                             // gtest accepts only letters, digits and underscores in these names
                             // and needs them unique, so two case names must differ in more than
                             // punctuation.
                             std::string n = kCases[i.param].name;
                             for (auto& ch : n)
                                 if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return n;
                         });

TEST(IceText, FilterLineEndsAndLimit) {
    char out[4096];
    // CRLF, a lone CR and a lone LF each end a line, blank lines stay, and the last line gains an
    // LF. Blanks before "candidate:" do not hide a host line from the filter.
    ASSERT_EQ(knet_ice_filter_relay_description("a\r\n\r\n  candidate:1 x typ host\rb\n a=candidate:2 typ relay", out,
                                                 sizeof out),
              0);
    EXPECT_STREQ(out, "a\n\nb\n a=candidate:2 typ relay\n");
    std::string big(4092, 'x');
    EXPECT_EQ(knet_ice_filter_relay_description(big.c_str(), out, sizeof out), 0);  // 4,093 with its LF
    big += 'x';
    // 4,093 characters and the LF make 4,094, which is refused although the output has room for
    // 4,096: the limit is the filter's own.
    EXPECT_EQ(knet_ice_filter_relay_description(big.c_str(), out, sizeof out), -1);
    // The output needs 3 characters, the LF and the NUL, so 4 bytes fail and 5 are enough.
    EXPECT_EQ(knet_ice_filter_relay_description("abc", out, 4), -1);
    EXPECT_EQ(knet_ice_filter_relay_description("abc", out, 5), 0);
}

TEST(IceText, AddressClasses) {
    struct C {
        const char* line;
        int want;
    } cases[] = {{"a=candidate:1 1 UDP 1 10.2.3.4 1 typ host", 0},    {"candidate:1 1 UDP 1 127.0.0.1 1 typ host", 0},
                 {"1 1 UDP 1 169.254.9.9 1 typ host", 0},             {"1 1 UDP 1 172.16.0.1 1", 0},
                 {"1 1 UDP 1 172.32.0.1 1", 1},                        {"1\t1 UDP  1 192.168.0.1", 0},
                 {"1 1 UDP 1 256.1.1.1 1", -1},                        {"1 1 UDP 1 1.2.3", -1},
                 {"1 1 UDP 1 1.2.3.4.5", -1},                          {"1 1 UDP 1", -1},
                 {"1 1 UDP 1 fe80::1 1", -1},                          {"1 1 UDP 1 0001.2.3.4 1", -1},
                 {"", -1}};
    for (auto& c : cases) EXPECT_EQ(knet_ice_candidate_address_class(c.line), c.want) << c.line;
}

}  // namespace
