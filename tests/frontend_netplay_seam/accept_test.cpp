// The launch hand-off as one table: every case refuses or accepts, and after
// a refusal the run's record is unchanged but for `enabled`; every ICE agent
// a fake lobby hands out is destroyed or kept exactly once.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "frontend/netplay_accept.h"

namespace {

// Fake agents are just distinct addresses; the destroyer counts per agent.
std::map<KNetIceAgent*, int> g_destroyed;
std::vector<oxbow_seam::IceHubLink> g_hub;
KNetIceAgent* g_guest = nullptr;
char g_agents[16];

KNetIceAgent* agent(int i) { return reinterpret_cast<KNetIceAgent*>(&g_agents[i]); }
void destroy(KNetIceAgent* a) { ++g_destroyed[a]; }
int take_hub(oxbow_seam::IceHubLink* out, int capacity) {
    int n = 0;
    for (; n < static_cast<int>(g_hub.size()) && n < capacity; ++n) out[n] = g_hub[n];
    g_hub.clear();  // a hand-over is taken once
    return n;
}
KNetIceAgent* take_guest() { return std::exchange(g_guest, nullptr); }

std::shared_ptr<oxbow::GbaNetplayLaunch> record() {
    auto l = std::make_shared<oxbow::GbaNetplayLaunch>();
    l->game_id = "tova-b8ke";
    l->identity_digests = {std::string(64, 'a'), std::string(64, 'b')};
    l->capability = 4;
    l->supported_devices = 3;
    l->session_id = 99;
    l->bind_endpoint = "0.0.0.0:4000";
    return l;
}

RovezoLauncherCNetplayLaunch lobby() {
    RovezoLauncherCNetplayLaunch l{};
    l.valid = 1;
    l.seat = 0;
    snprintf(l.bind_endpoint, sizeof l.bind_endpoint, "0.0.0.0:7777");
    l.session_id = 1234;
    l.input_delay = 4;
    l.prediction = 8;
    l.seats = 2;
    l.players = 2;
    l.rollback = 1;
    for (int32_t& s : l.slot_seats) s = -1;
    l.spare_slot_seat = -1;
    return l;
}

void map(RovezoLauncherCNetplayLaunch& l, std::vector<int> seats) {
    l.has_slot_map = 1;
    for (size_t i = 0; i < seats.size(); ++i) l.slot_seats[i] = seats[i];
}

const std::string kCapability = "this GBA build links 4 or fewer consoles, one player per console";

struct Case {
    const char* name;
    std::function<void(RovezoLauncherCNetplayLaunch&)> edit;
    std::vector<oxbow_seam::IceHubLink> hub;  // what the fake lobby holds
    bool guest_agent;
    std::string error;  // empty: accepted
    std::function<void(const oxbow::GbaNetplayLaunch&)> check;
};

TEST(NetplayAccept, Table) {
    using L = RovezoLauncherCNetplayLaunch;
    using G = const oxbow::GbaNetplayLaunch&;
    const std::vector<Case> cases = {
        {"valid", [](L&) {}, {}, false, "",
         [](G g) {
             EXPECT_EQ(g.players, 2u);
             EXPECT_EQ(g.session_id, 1234u);
             EXPECT_EQ(g.bind_endpoint, "0.0.0.0:7777");
             EXPECT_EQ(g.prediction, 8u);
             EXPECT_TRUE(g.service_hook);
             EXPECT_EQ(g.ice_handover, nullptr);
         }},
        {"session_slots 0, three seats", [](L& l) { l.seats = 3, l.players = 0; }, {}, false, "",
         [](G g) { EXPECT_EQ(g.players, 3u); }},
        {"session_slots 3, two seats", [](L& l) { l.seats = 2, l.players = 3; }, {}, false, kCapability, nullptr},
        {"mask 0b0111", [](L& l) { l.seats = l.players = 3, l.slot_mask = 0b0111; }, {}, false, "",
         [](G g) { EXPECT_EQ(g.seat_ports[2], 2u); }},
        {"mask 0b0101", [](L& l) { l.seats = l.players = 3, l.slot_mask = 0b0101; }, {}, false, kCapability, nullptr},
        {"prediction 0", [](L& l) { l.prediction = 0; }, {}, false, "", [](G g) { EXPECT_EQ(g.prediction, 6u); }},
        {"prediction 12", [](L& l) { l.prediction = 12; }, {}, false, "", [](G g) { EXPECT_EQ(g.prediction, 12u); }},
        {"prediction 20", [](L& l) { l.prediction = 20; }, {}, false, "", [](G g) { EXPECT_EQ(g.prediction, 16u); }},
        {"delay 20", [](L& l) { l.input_delay = 20; }, {}, false, "", [](G g) { EXPECT_EQ(g.input_delay, 20u); }},
        {"delay 21 left to the driver", [](L& l) { l.input_delay = 21; }, {}, false, "invalid", nullptr},
        {"spectator", [](L& l) { l.spectator = 1; }, {}, false, kCapability, nullptr},
        {"five seats", [](L& l) { l.seats = l.players = 5; }, {}, false, kCapability, nullptr},
        {"seat past the match", [](L& l) { l.seat = 2; }, {}, false, kCapability, nullptr},
        {"variant 2", [](L& l) { l.session_variant = 2; }, {}, false, "unknown GBA connection type", nullptr},
        {"seat map {4, 1, 7}",
         [](L& l) { l.seats = l.players = 3, map(l, {4, 1, 7}); }, {}, false, "",
         [](G g) {
             EXPECT_EQ(g.seat_ports[0], 1u);
             EXPECT_EQ(g.seat_ports[1], 0u);
             EXPECT_EQ(g.seat_ports[2], 2u);
         }},
        {"seat map with -1", [](L& l) { l.seats = l.players = 3, map(l, {0, -1, 2}); }, {}, false,
         "netplay seat has no lobby player", nullptr},
        {"short seat map", [](L& l) { l.seats = l.players = 3, map(l, {0, 1}); }, {}, false,
         "netplay seat has no lobby player", nullptr},
        {"hub without a map", [](L& l) { l.seats = l.players = 3, l.ice = 1; }, {{1, agent(1)}, {2, agent(2)}}, false, "",
         [](G g) {
             ASSERT_NE(g.ice_handover, nullptr);
             ASSERT_EQ(g.ice_handover->links.size(), 2u);
             EXPECT_EQ(g.ice_handover->links[0].seat, 1u);
             EXPECT_EQ(g.ice_handover->links[0].agent, agent(1));
             EXPECT_EQ(g.ice_handover->links[1].seat, 2u);
         }},
        {"hub with map {0, 5, 2}", [](L& l) { l.seats = l.players = 3, l.ice = 1, map(l, {0, 5, 2}); },
         {{5, agent(3)}, {2, agent(4)}}, false, "",
         [](G g) {
             ASSERT_EQ(g.ice_handover->links.size(), 2u);
             EXPECT_EQ(g.ice_handover->links[0].seat, 1u);
             EXPECT_EQ(g.ice_handover->links[1].seat, 2u);
         }},
        {"two links in four seats", [](L& l) { l.seats = l.players = 4, l.ice = 1; },
         {{1, agent(5)}, {2, agent(6)}}, false, "not every player is connected to the host (ICE)", nullptr},
        {"a link with no seat", [](L& l) { l.seats = l.players = 3, l.ice = 1; }, {{1, agent(7)}, {6, agent(8)}}, false,
         "a player's ICE link has no seat in this match", nullptr},
        {"host with no hand-over", [](L& l) { l.ice = 1; }, {}, false,
         "not every player is connected to the host (ICE)", nullptr},
        {"guest with no agent", [](L& l) { l.ice = 1, l.seat = 1; }, {}, false, "no connection to the host (ICE)",
         nullptr},
        {"guest with its agent", [](L& l) { l.ice = 1, l.seat = 1; }, {}, true, "",
         [](G g) { EXPECT_EQ(g.ice_handover->guest_agent, agent(9)); }},
        {"hub with map {0, 1, 2}", [](L& l) { l.seats = l.players = 3, l.ice = 1, map(l, {0, 1, 2}); },
         {{1, agent(10)}, {2, agent(11)}}, false, "", nullptr},
        {"agents taken, then the driver refuses", [](L& l) { l.seats = l.players = 3, l.ice = 1, l.input_delay = 30; },
         {{1, agent(12)}, {2, agent(13)}}, false, "invalid", nullptr},
    };
    auto& source = oxbow_seam::ice_handoff_source();
    source = {take_hub, take_guest, destroy};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_destroyed.clear();
        g_hub = c.hub;
        g_guest = c.guest_agent ? agent(9) : nullptr;
        std::vector<KNetIceAgent*> handed;
        for (const auto& h : c.hub) handed.push_back(h.agent);
        if (g_guest) handed.push_back(g_guest);
        oxbow::RunOptions options;
        options.netplay = record();
        const oxbow::GbaNetplayLaunch before = *options.netplay;
        RovezoLauncherCNetplayLaunch l = lobby();
        c.edit(l);
        std::string error;
        try {
            oxbow_seam::accept_netplay(l, options);
        } catch (const std::exception& e) {
            error = e.what();
        }
        const oxbow::GbaNetplayLaunch& after = *options.netplay;
        if (c.error.empty()) {
            EXPECT_EQ(error, "");
            EXPECT_EQ(after.enabled, 1);
            if (c.check) c.check(after);
            for (KNetIceAgent* a : handed) EXPECT_EQ(g_destroyed[a], 0);  // kept for the match
            options.netplay.reset();  // the match never adopted them
            for (KNetIceAgent* a : handed) EXPECT_EQ(g_destroyed[a], 1);
        } else {
            if (c.error == "invalid")
                EXPECT_NE(error, "");
            else
                EXPECT_EQ(error, c.error);
            EXPECT_EQ(after.enabled, 0);
            EXPECT_EQ(after.players, before.players);
            EXPECT_EQ(after.session_id, before.session_id);
            EXPECT_EQ(after.bind_endpoint, before.bind_endpoint);
            EXPECT_EQ(after.seat_ports, before.seat_ports);
            EXPECT_EQ(after.prediction, before.prediction);
            EXPECT_FALSE(after.service_hook);
            EXPECT_EQ(after.ice_handover, nullptr);
            for (KNetIceAgent* a : handed) EXPECT_EQ(g_destroyed[a], 1);  // once, none left in the lobby
        }
        if (l.ice) {
            EXPECT_TRUE(g_hub.empty());
        }
    }
    source = {};
}

TEST(NetplayAccept, InvalidRecordOnlyClearsEnabledAndASecondCallReplacesTheHandOver) {
    oxbow::RunOptions options;
    options.netplay = record();
    options.netplay->enabled = 1;
    RovezoLauncherCNetplayLaunch l = lobby();
    l.valid = 0;
    oxbow_seam::accept_netplay(l, options);
    EXPECT_EQ(options.netplay->enabled, 0);
    EXPECT_FALSE(options.netplay->service_hook);
    EXPECT_EQ(options.netplay->session_id, 99u);

    auto& source = oxbow_seam::ice_handoff_source();
    source = {take_hub, take_guest, destroy};
    g_destroyed.clear();
    l = lobby();
    l.ice = 1;
    g_hub = {{1, agent(1)}};
    oxbow_seam::accept_netplay(l, options);
    EXPECT_EQ(g_destroyed[agent(1)], 0);
    g_hub = {{1, agent(2)}};
    oxbow_seam::accept_netplay(l, options);  // the first hand-over goes, its agent with it
    EXPECT_EQ(g_destroyed[agent(1)], 1);
    EXPECT_EQ(g_destroyed[agent(2)], 0);
    options.netplay->ice_handover->taken = 1;  // the match adopted it
    options.netplay.reset();
    EXPECT_EQ(g_destroyed[agent(2)], 0);

    // Without a lobby wired in, no agent comes and an ICE launch is refused.
    source = {};
    options.netplay = record();
    EXPECT_THROW(oxbow_seam::accept_netplay(l, options), std::runtime_error);
    EXPECT_EQ(options.netplay->enabled, 0);
    oxbow::RunOptions none;
    EXPECT_NO_THROW(oxbow_seam::accept_netplay(lobby(), none));  // no launch record: nothing to do
}

}  // namespace
