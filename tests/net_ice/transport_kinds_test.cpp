// The session transport's ICE kinds over scripted agents: one agent
// (kind 2), and the host's hub of one agent per guest seat (kind 3) with its
// sender rule: a seat's datagram is taken and relayed only when it decodes
// with the session word and trailer and names that seat, and never when it
// is START or DELAY_SYNC.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "net/proto/knet_proto.h"
#include "net/transport/knet_transport.h"

namespace {

constexpr uint32_t kSession = 0x5E55, kMatch = 0x77;

// Stands in for one guest's ICE agent. queued holds what the far side has sent and the transport
// has yet to take; sent records what the transport passed out. Clearing connected makes sends fail
// but leaves receiving as it is.
struct FakeAgent {
    std::deque<std::vector<uint8_t>> queued;
    std::vector<std::vector<uint8_t>> sent;
    bool connected = true;
};

int fake_send(void* ctx, const void* data, size_t length) {
    auto* a = static_cast<FakeAgent*>(ctx);
    if (!a->connected) return -1;
    a->sent.emplace_back(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + length);
    return static_cast<int>(length);
}

// Returns 0 with the length set when a datagram was taken and -1 when none waits. A datagram
// longer than the buffer is cut, and its rest is lost with it, as on a datagram socket.
int fake_recv(void* ctx, void* buf, size_t size, size_t* length) {
    auto* a = static_cast<FakeAgent*>(ctx);
    *length = 0;
    if (a->queued.empty()) return -1;
    auto d = a->queued.front();
    a->queued.pop_front();
    *length = d.size() < size ? d.size() : size;
    // An empty vector may have a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (*length) std::memcpy(buf, d.data(), *length);
    return 0;
}

std::vector<uint8_t> hello(uint8_t seat, uint32_t session = kSession, uint32_t match = kMatch) {
    std::vector<uint8_t> b(64);
    // Cut to the encoded length, so that back() is the last byte of the trailer; the damaged copy
    // made further down depends on this.
    b.resize(static_cast<size_t>(knet_proto_encode_hello(b.data(), b.size(), session, match, seat, 4, 2)));
    return b;
}
// Carries the right session and match words, as delay_sync() does, so a hub that refuses it does
// so for the kind of message alone.
std::vector<uint8_t> start_msg() {
    std::vector<uint8_t> b(64);
    b.resize(static_cast<size_t>(knet_proto_encode_start(b.data(), b.size(), kSession, kMatch, 0)));
    return b;
}
std::vector<uint8_t> delay_sync() {
    std::vector<uint8_t> b(64);
    b.resize(static_cast<size_t>(knet_proto_encode_delay_sync(b.data(), b.size(), kSession, kMatch, 3, 10)));
    return b;
}

// A started hub with one scripted agent per listed guest seat. The transport keeps pointers into
// the seat array, so a Hub must stay where it was built. The session word is set last, and every
// datagram a guest sends is then checked against it.
struct Hub {
    FakeAgent seat[8];
    KNetTransport t;
    Hub(std::initializer_list<int> seats) {
        knet_transport_init(&t);
        void* table[8] = {};
        for (int s : seats) table[s] = &seat[s];
        EXPECT_EQ(knet_transport_start_ice_hub(&t, fake_send, fake_recv, table), 0);
        knet_transport_hub_expect_session(&t, kSession);
    }
    ~Hub() { knet_transport_shutdown(&t); }
    // For cases that need only the length; the bytes are thrown away.
    int recv() {
        uint8_t b[1200];
        return knet_transport_recv(&t, b, sizeof b);
    }
};

struct Case {
    const char* name;
    std::function<void()> run;
};

const std::vector<Case> kCases = {
    {"kind 2 sends through its agent and takes its queue",
     [] {
         FakeAgent a;
         KNetTransport t;
         knet_transport_init(&t);
         // This kind is set up by filling in the fields by hand, with no start call.
         t.kind = KNET_TRANSPORT_ICE;
         t.send_fn = fake_send;
         t.recv_fn = fake_recv;
         t.context = &a;
         EXPECT_EQ(knet_transport_send(&t, "abc", 3), 3);
         a.connected = false;
         EXPECT_EQ(knet_transport_send(&t, "abc", 3), -1);
         EXPECT_EQ(knet_transport_send(&t, "abc", 0), -1);
         uint8_t b[1200];
         // An empty queue makes the agent's receive return -1, but the transport reports 0:
         // nothing there is not an error.
         EXPECT_EQ(knet_transport_recv(&t, b, sizeof b), 0);
         a.queued.push_back({1, 2, 3, 4, 5});
         EXPECT_EQ(knet_transport_recv(&t, b, sizeof b), 5);
         knet_transport_shutdown(&t);
         // Shutdown has to forget the callbacks and the context too, since the agent they point at
         // belongs to the caller.
         EXPECT_EQ(t.kind, KNET_TRANSPORT_NONE);
         EXPECT_EQ(t.send_fn, nullptr);
         EXPECT_EQ(t.context, nullptr);
     }},
    {"hub start refuses null arguments and a table without guests",
     [] {
         FakeAgent a;
         KNetTransport t;
         knet_transport_init(&t);
         // Only the host's own slot is filled, which leaves the hub without a guest.
         void* table[8] = {&a};
         EXPECT_EQ(knet_transport_start_ice_hub(&t, fake_send, fake_recv, table), -1);
         // From here the table is good, so each refusal below comes from its one null argument.
         table[3] = &a;
         EXPECT_EQ(knet_transport_start_ice_hub(nullptr, fake_send, fake_recv, table), -1);
         EXPECT_EQ(knet_transport_start_ice_hub(&t, nullptr, fake_recv, table), -1);
         EXPECT_EQ(knet_transport_start_ice_hub(&t, fake_send, nullptr, table), -1);
         EXPECT_EQ(knet_transport_start_ice_hub(&t, fake_send, fake_recv, nullptr), -1);
         EXPECT_EQ(knet_transport_start_ice_hub(&t, fake_send, fake_recv, table), 0);
         // The entry for seat 0 was given but must not be kept, as the host has no agent to
         // itself.
         EXPECT_EQ(t.seat_context[0], nullptr);
         EXPECT_EQ(t.hub, 1);
         knet_transport_shutdown(&t);
     }},
    {"hub send reaches every guest; 0 when none takes it",
     [] {
         Hub h{1, 2, 3};
         // The result is the datagram's length, not the sum over guests: 4 and not 12.
         EXPECT_EQ(knet_transport_send(&h.t, "abcd", 4), 4);
         for (int s : {1, 2, 3}) EXPECT_EQ(h.seat[s].sent.size(), 1u);
         for (int s : {1, 2, 3}) h.seat[s].connected = false;
         EXPECT_EQ(knet_transport_send(&h.t, "abcd", 4), 0);
     }},
    {"hub turns: seats 2 and 5 waiting from seat 3 give 5, then 2",
     [] {
         Hub h{1, 2, 5};
         h.seat[2].queued.push_back(hello(2));
         h.seat[5].queued.push_back(hello(5));
         // The search runs upwards from next_seat and wraps. From 3 it passes 3 and 4, takes 5 and
         // moves next_seat to 6; the next call passes 6 and 7, wraps and reaches 2.
         h.t.next_seat = 3;
         uint8_t b[1200];
         ASSERT_GT(knet_transport_recv(&h.t, b, sizeof b), 0);
         EXPECT_EQ(b[10], 5);
         EXPECT_EQ(h.t.next_seat, 6);
         ASSERT_GT(knet_transport_recv(&h.t, b, sizeof b), 0);
         EXPECT_EQ(b[10], 2);
         EXPECT_EQ(h.recv(), 0);
         // A seat becomes known by a datagram that was taken, not by having an agent: seat 1 is in
         // the hub but has sent nothing.
         EXPECT_TRUE(h.t.seat_known[2] && h.t.seat_known[5] && !h.t.seat_known[1]);
     }},
    {"hub drops a short datagram and returns the seat's next in the same call",
     [] {
         Hub h{1, 2};
         // Ten bytes are too few for a message. The hub must go on to the seat's next datagram at
         // once, because a 0 here would tell the caller that nothing is waiting.
         h.seat[1].queued.push_back(std::vector<uint8_t>(10, 1));
         h.seat[1].queued.push_back(hello(1));
         EXPECT_EQ(h.recv(), static_cast<int>(hello(1).size()));
         // One and not two: the dropped datagram was not relayed either.
         EXPECT_EQ(h.seat[2].sent.size(), 1u);
     }},
    {"hub relays a good datagram to the other guests only",
     [] {
         Hub h{1, 2, 3};
         h.seat[1].queued.push_back(hello(1));
         EXPECT_GT(h.recv(), 0);
         // The sender must not get its own datagram back.
         EXPECT_EQ(h.seat[1].sent.size(), 0u);
         EXPECT_EQ(h.seat[2].sent.size(), 1u);
         EXPECT_EQ(h.seat[3].sent.size(), 1u);
         EXPECT_EQ(h.seat[2].sent[0], hello(1));
     }},
    {"hub takes nothing a guest says for another seat, another match or as the host",
     [] {
         Hub h{1, 2, 3};
         // Sets the match word to hold guests to, which the last hello in the list, with kMatch +
         // 1, breaks.
         knet_transport_expect_match(&h.t, kMatch);
         auto bad_trailer = hello(1);
         // One flipped bit in the trailer is enough for the checksum not to match.
         bad_trailer.back() ^= 1;
         for (auto d : {hello(2), hello(0), hello(7), start_msg(), delay_sync(), hello(1, kSession + 1), bad_trailer,
                        hello(1, kSession, kMatch + 1)})
             h.seat[1].queued.push_back(d);
         // A single call has to work through all eight refused datagrams and only then report that
         // nothing is left.
         EXPECT_EQ(h.recv(), 0);
         EXPECT_TRUE(h.seat[1].queued.empty());
         for (int s : {1, 2, 3}) EXPECT_TRUE(h.seat[s].sent.empty()) << s;
         // Refused datagrams leave no trace: no peer is noted and no seat becomes known.
         EXPECT_EQ(h.t.has_peer, 0);
         for (int s = 0; s < 8; s++) EXPECT_EQ(h.t.seat_known[s], 0);
     }},
    {"kind 2 goes through the link simulator",
     [] {
         // The setting belongs to the whole process, so it is removed again after the loop to keep
         // it from reaching later cases.
         setenv("KNET_SIM_LOSS_PCT", "50", 1);
         FakeAgent a;
         KNetTransport t;
         knet_transport_init(&t);
         t.kind = KNET_TRANSPORT_ICE;
         t.send_fn = fake_send;
         t.recv_fn = fake_recv;
         t.context = &a;
         for (int i = 0; i < 200; i++) a.queued.push_back(hello(1));
         int got = 0;
         uint8_t b[1200];
         while (knet_transport_recv(&t, b, sizeof b) > 0) got++;
         unsetenv("KNET_SIM_LOSS_PCT");
         EXPECT_NE(t.sim, nullptr);
         // Half of 200 is 100, and the bounds are wide enough for chance. More than 40 also shows
         // that a simulated loss does not return 0, which would end the loop after a few
         // datagrams.
         EXPECT_GT(got, 40);
         EXPECT_LT(got, 160);
         knet_transport_shutdown(&t);
     }},
    {"hub never applies the link simulator",
     [] {
         setenv("KNET_SIM_LOSS_PCT", "90", 1);
         Hub h{1, 2};
         for (int i = 0; i < 20; i++) h.seat[1].queued.push_back(hello(1));
         int got = 0;
         while (h.recv() > 0) got++;
         unsetenv("KNET_SIM_LOSS_PCT");
         // At 90 percent loss about 2 of the 20 would be left, so a full count shows that the
         // setting had no effect on the hub.
         EXPECT_EQ(got, 20);
         EXPECT_EQ(h.t.sim, nullptr);
     }},
};

class IceTransportKinds : public ::testing::TestWithParam<size_t> {};

TEST_P(IceTransportKinds, Holds) { kCases[GetParam()].run(); }

// The parameter is an index into kCases, so a new row in the table becomes a test without further
// changes.
INSTANTIATE_TEST_SUITE_P(Table, IceTransportKinds, ::testing::Range<size_t>(0, kCases.size()),
                         [](const ::testing::TestParamInfo<size_t>& i) {
                             // GoogleTest allows only letters, digits and underscores in these
                             // names and needs them unique, so two case names must not differ in
                             // punctuation alone.
                             std::string n = kCases[i.param].name;
                             for (auto& ch : n)
                                 if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return n;
                         });

// Mutated and random datagrams from a guest's agent: whatever the hub takes
// is a whole message of that seat, and it relays exactly what it takes.
TEST(IceHubFuzz, OnlyWholeMessagesOfTheSeatPass) {
    std::mt19937 rng(69);
    Hub h{1, 2};
    const auto good = hello(1);
    size_t taken = 0;
    for (int i = 0; i < 20000; i++) {
        std::vector<uint8_t> d;
        // A quarter of the datagrams are random bytes of 0 to 1299, some longer than the 1200 byte
        // buffer; the others are a valid hello with one to three bit flips, at times cut short as
        // well.
        if (rng() % 4 == 0) {
            d.resize(rng() % 1300);
            for (auto& b : d) b = static_cast<uint8_t>(rng());
        } else {
            d = good;
            const int flips = 1 + static_cast<int>(rng() % 3);
            // Two flips can hit the same bit and restore the hello, so now and then a datagram is
            // rightly taken.
            for (int k = 0; k < flips; k++) d[rng() % d.size()] ^= static_cast<uint8_t>(1u << (rng() % 8));
            if (rng() % 8 == 0) d.resize(rng() % d.size());
        }
        h.seat[1].queued.push_back(d);
        uint8_t b[1200];
        const int n = knet_transport_recv(&h.t, b, sizeof b);
        if (n <= 0) continue;
        taken++;
        // Asserted first because the checks below read byte 10 and the last four bytes.
        ASSERT_GE(n, 18);
        EXPECT_EQ(b[10], 1);
        EXPECT_EQ(knet_get32(b), kSession);
        // The trailer is the checksum of everything before it, hence the length less four on both
        // sides.
        EXPECT_EQ(knet_get32(b + n - 4), knet_proto_checksum(b, static_cast<size_t>(n) - 4));
    }
    // One guest besides the sender means one relayed copy per datagram taken, no more and no
    // fewer.
    EXPECT_EQ(h.seat[2].sent.size(), taken);
    EXPECT_TRUE(h.seat[1].sent.empty());
}

}  // namespace
