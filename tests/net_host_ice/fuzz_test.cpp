// Mutated datagrams and signals through every reader of the hub, the probe
// and the transfer; run under ASan/UBSan, each input in a buffer of its own
// exact size so a read past it is caught.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "driven.h"
#include "knet_host_ice.h"
#include "knet_ice_stamp.h"
#include "knet_ice_xfer.h"

namespace {

// Feeds randomly damaged messages to the datagram parsers, to a live transfer and hub, and to the
// store of held signals. seeds() supplies well-formed messages and mutate() applies one to six
// edits to a copy: overwrite, cut short, insert or flip a bit. An emptied message can still grow
// again, since only the insert works on it. The generators have constant seeds, so a failing run
// repeats exactly. Tests with live objects hold a driven::Scope, which replaces the clock and
// resets the scripted library, so time moves only when a test advances it.
std::vector<uint8_t> mutate(std::mt19937& rng, std::vector<uint8_t> d) {
    const int edits = 1 + (int)(rng() % 6);
    for (int e = 0; e < edits; e++) {
        switch (rng() % 4) {
        case 0:
            if (!d.empty()) d[rng() % d.size()] = (uint8_t)rng();
            break;
        case 1:
            if (!d.empty()) d.resize(rng() % d.size());
            break;
        case 2:
            d.insert(d.begin() + (d.empty() ? 0 : rng() % d.size()), (uint8_t)rng());
            break;
        default:
            if (!d.empty()) d[rng() % d.size()] ^= (uint8_t)(1u << (rng() % 8));
        }
    }
    return d;
}

std::vector<uint8_t> bytes(const std::string& s) { return {s.begin(), s.end()}; }

// Starting from well-formed messages lets a lightly damaged copy get past the prefix checks and
// reach the deeper parsing. All wire seeds share the buffer d: each write returns its length and
// the bytes are copied into the list before the next write reuses d.
std::vector<std::vector<uint8_t>> seeds() {
    std::vector<std::vector<uint8_t>> out = {bytes("KNETHP1P123 0"), bytes("KNETHP1Q18446744073709551615 4294967296"),
                                             bytes("KNETIR2Q99 12"), bytes("KNETIR2P1")};
    uint8_t d[KNET_ICE_XFER_HEADER + 40];
    const uint8_t chunk[40] = {1, 2, 3};
    out.emplace_back(d, d + knet_ice_xfer_write_data(d, 1, 100, 0, chunk, 40));
    out.emplace_back(d, d + knet_ice_xfer_write_data(d, 1, 0, 0, chunk, 0));
    out.emplace_back(d, d + knet_ice_xfer_write_ack(d, 1, 40));
    out.emplace_back(d, d + knet_ice_xfer_write_fail(d, "reason"));
    return out;
}

TEST(HostIceFuzz, DatagramReadersStayInsideTheirInput) {
    std::mt19937 rng(70);
    const auto base = seeds();
    for (int i = 0; i < 40000; i++) {
        const auto in = mutate(rng, base[rng() % base.size()]);
        std::vector<uint8_t> exact(in);  // its own allocation of exactly that size
        // An empty input is passed as a null pointer with length 0, so the parsers must cope with
        // that too.
        const uint8_t* p = exact.empty() ? nullptr : exact.data();
        KNetIceStamp st;
        knet_ice_stamp_parse(KNET_ICE_STAMP_HUB, p, exact.size(), &st);
        knet_ice_stamp_parse(KNET_ICE_STAMP_RTT, p, exact.size(), &st);
        KNetIceXferWire w;
        // The chunk fields are looked at only for a DATA message that parsed. The chunk must end
        // within the input, whatever length the damaged header claims.
        if (knet_ice_xfer_parse(p, exact.size(), &w) && w.type == KNET_ICE_XFER_DATA) {
            ASSERT_LE(w.chunk + w.chunk_length, p + exact.size());
        }
        if (knet_ice_xfer_parse(p, exact.size(), &w) && w.type == KNET_ICE_XFER_FAIL) {
            ASSERT_LE(std::strlen(w.reason), (size_t)KNET_ICE_XFER_REASON_MAX);
        }
    }
}

TEST(HostIceFuzz, LiveServicesTakeMutatedTraffic) {
    driven::Scope scope;
    std::mt19937 rng(7070);
    KNetIceXfer* x = nullptr;
    KNetIceConfig c{};
    // The callback and its context are null here, and the hub's request below leaves its callbacks
    // null too, so the services run without anyone listening.
    ASSERT_EQ(knet_ice_xfer_open_with(&fake_ice::lib, &x, &c, nullptr, nullptr), 0);
    knet_ice_xfer_set_limit(x, 1 << 16);
    // The handle is fetched right after the open, before the hub creates an agent of its own,
    // because last() is the only link from the transfer to its agent here.
    auto* xh = fake_ice::last();
    knet_ice_lib_on_state(xh->owner, KNET_ICE_CONNECTED);
    KNetHostIce* hub = knet_host_ice_create();
    knet_host_ice_set_backend(hub, &fake_ice::lib);
    KNetHostIceMember m{"g1", 1};
    KNetHostIceRequest r{};
    r.enabled = r.is_host = 1;
    r.peers = &m;
    r.peer_count = 1;
    knet_host_ice_update(hub, &r);
    KNetIceAgent* hub_agent = hub->peers[0].agent;
    ASSERT_NE(hub_agent, nullptr);
    knet_ice_lib_on_state(hub_agent, KNET_ICE_COMPLETED);
    const auto base = seeds();
    for (int i = 0; i < 20000; i++) {
        const auto in = mutate(rng, base[rng() % base.size()]);
        if (in.empty()) continue;
        knet_ice_lib_on_recv(xh->owner, in.data(), in.size());
        knet_ice_lib_on_recv(hub_agent, in.data(), in.size());
        // Timers and queues get a turn on every eighth input that is not empty, at most 2500
        // times, moving the clock by 7500 in all. Clearing the sent list keeps it from growing
        // through the run.
        if (i % 8 == 0) {
            knet_ice_xfer_pump(x);
            knet_host_ice_update(hub, &r);
            driven::now() += 3;
            xh->sent.clear();
        }
        if (knet_ice_xfer_progress(x) == -2) {  // a failure is final: start again
            knet_ice_xfer_close(&x);
            ASSERT_EQ(knet_ice_xfer_open_with(&fake_ice::lib, &x, &c, nullptr, nullptr), 0);
            // The limit and the handle belong to the transfer just closed, so both are set up
            // again. Otherwise the next input would go to the old agent.
            knet_ice_xfer_set_limit(x, 1 << 16);
            xh = fake_ice::last();
            knet_ice_lib_on_state(xh->owner, KNET_ICE_CONNECTED);
        }
    }
    // A taken blob belongs to the caller, so finished ones are freed here before the close.
    void* blob = nullptr;
    uint64_t n = 0;
    while (knet_ice_xfer_take_blob(x, &blob, &n)) std::free(blob);
    knet_ice_xfer_close(&x);
    knet_host_ice_destroy(&hub);
}

TEST(HostIceFuzz, HeldSignalsAndPushedSignals) {
    driven::Scope scope;
    std::mt19937 rng(131);
    KNetSigHold hold{};
    KNetIceSignal s;
    // Every byte is filled, so the text has no end of its own. The strlen check further down then
    // proves that the store terminates what it keeps.
    std::memset(&s, 'z', sizeof s);  // a record without its NUL
    const char* ids[] = {"a", "b", "c", "d", "e", "f", "g", "h", "i", ""};
    for (int i = 0; i < 20000; i++) {
        const char* id = ids[rng() % 10];
        switch (rng() % 5) {
        case 0:
        case 1:
            // Seats run from -1 to 3, and the ids include the empty one.
            knet_sig_hold_push(&hold, id, (int)(rng() % 5) - 1, &s, driven::now());
            break;
        case 2: {
            const int n = knet_sig_hold_count(&hold, id);
            ASSERT_LE(n, KNET_SIG_HOLD_PER_PLAYER);
            // Indexes run from -2 to 27, so null is an expected answer.
            const KNetHeldSignal* e = knet_sig_hold_get(&hold, id, (int)(rng() % 30) - 2);
            if (e) {
                ASSERT_LT(std::strlen(e->signal.text), sizeof e->signal.text);
            }
            break;
        }
        case 3:
            knet_sig_hold_drop(&hold, id);
            break;
        default:
            // Each step moves the clock by up to 19999 against an age limit of 30000, so some
            // entries outlive an expiry and others do not.
            driven::now() += rng() % 20000;
            knet_sig_hold_expire(&hold, driven::now(), 30000);
        }
    }
    knet_sig_hold_clear(&hold);

    KNetHostIce* hub = knet_host_ice_create();
    knet_host_ice_set_backend(hub, &fake_ice::lib);
    KNetHostIceMember m[2] = {{"g1", 1}, {"g2", 2}};
    KNetHostIceRequest r{};
    r.enabled = 1;
    r.peers = m;
    r.peer_count = 2;
    std::string text;
    for (int i = 0; i < 5000; i++) {
        text.assign(rng() % 3000, (char)('a' + rng() % 26));
        // The role flips every 1000 rounds, starting as host, so the hub has to change sides with
        // signals still arriving.
        r.is_host = (i / 1000) % 2 == 0;
        // Values stray outside the expected on purpose: ids that are not in the room, seats -1 to
        // 2, types 129 to 138, flags -2 to 257 (past both ends of a byte) and texts of up to 2999
        // characters.
        knet_host_ice_push_signal(hub, ids[rng() % 10], (int)(rng() % 4) - 1, 129 + (int)(rng() % 10),
                                  (int)(rng() % 260) - 2, text.c_str());
        // The last update comes at round 4992, so the hub is destroyed with seven later pushes not
        // followed by an update.
        if (i % 16 == 0) knet_host_ice_update(hub, &r);
    }
    knet_host_ice_destroy(&hub);
}

}  // namespace
