// The launch record: option walk, validation rules in their order, the
// transport choice and the seat identity.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "multiplayer/netplay/netplay_launch.h"

namespace oxbow {
namespace {

const std::string kDigestA(64, 'a');
const std::string kDigestB = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

std::shared_ptr<GbaNetplayLaunch> product_launch() {
    auto launch = make_gba_netplay_launch("TOVA-0001", kDigestA, kDigestB, nullptr);
    launch->capability = 4;
    return launch;
}

using Args = std::vector<std::string>;

std::string parse_error(Args args, GbaNetplayLaunch& launch) {
    try {
        parse_gba_netplay_arguments(args, launch);
    } catch (const std::invalid_argument& e) {
        return e.what();
    }
    return "";
}

Args base_line(Args extra = {}) {
    Args a{"tova", "--netplay-bind", "127.0.0.1:7000", "--netplay-seat", "0", "--netplay-session", "5"};
    a.insert(a.end(), extra.begin(), extra.end());
    return a;
}

TEST(NetplayLaunch, FactoryDefaults) {
    auto l = product_launch();
    EXPECT_EQ(l->supported_devices, 1u);
    EXPECT_EQ(l->rollback, 1);
    EXPECT_EQ(l->players, 2u);
    EXPECT_EQ(l->input_delay, 6u);
    EXPECT_EQ(l->prediction, 6u);
    EXPECT_EQ(l->view_policy.max_width, 576u);
    EXPECT_EQ(l->game_id, "TOVA-0001");
    EXPECT_EQ(l->identity_digests[1], kDigestB);
    EXPECT_NE(l->run, nullptr);
    EXPECT_FALSE(l->enabled);
}

TEST(NetplayLaunch, ArgumentsWithoutNetplayOptionsComeBackUnchanged) {
    auto l = product_launch();
    Args args{"tova", "--rom", "x.gba", "--frames", "10", "-netplay-seat"};
    const Args before = args;
    parse_gba_netplay_arguments(args, *l);
    EXPECT_EQ(args, before);
    EXPECT_FALSE(l->enabled);
}

TEST(NetplayLaunch, BaseLineMakesADirectPairHostAndKeepsOtherArguments) {
    auto l = product_launch();
    Args args = base_line({"--rom", "demo.gba"});
    args.insert(args.begin() + 1, "--frames");
    args.insert(args.begin() + 2, "600");
    parse_gba_netplay_arguments(args, *l);
    EXPECT_EQ(args, (Args{"tova", "--frames", "600", "--rom", "demo.gba"}));
    EXPECT_TRUE(l->enabled);
    EXPECT_EQ(l->rollback, 1);
    EXPECT_EQ(l->session_id, 5u);
    EXPECT_TRUE(l->peer_endpoint.empty());
    EXPECT_EQ(gba_netplay_transport(*l), GbaNetplayTransport::direct_pair);
    EXPECT_EQ(gba_netplay_seat_identity(*l), "0:1");
}

struct OptionCase {
    const char* what;
    Args args;
    const char* error;  // "" when accepted
};

TEST(NetplayLaunch, OptionTable) {
    const OptionCase cases[] = {
        {"guest without a peer", {"tova", "--netplay-bind", "0.0.0.0:1", "--netplay-seat", "1", "--netplay-session", "5"},
         "invalid GBA multiplayer launch"},
        {"guest with a peer", base_line({"--netplay-seat", "1", "--netplay-peer", "127.0.0.1:7001"}), ""},
        {"ports 1,0", base_line({"--netplay-ports", "1,0"}), ""},
        {"ports 0,0", base_line({"--netplay-ports", "0,0"}), "netplay seats must map to distinct cable ports"},
        {"ports 0,1,2", base_line({"--netplay-ports", "0,1,2"}), "--netplay-ports must name one port per player"},
        {"leading comma", base_line({"--netplay-ports", ",0,1"}), "invalid value for --netplay-ports"},
        {"doubled comma", base_line({"--netplay-ports", "0,,1"}), "invalid value for --netplay-ports"},
        {"trailing comma", base_line({"--netplay-ports", "0,1,"}), "invalid value for --netplay-ports"},
        {"fifth port", base_line({"--netplay-ports", "0,1,2,3,0"}), "invalid value for --netplay-ports"},
        {"ports before completeness", {"tova", "--netplay-ports", "0,0"}, "direct netplay requires bind, seat and session"},
        {"no session", {"tova", "--netplay-bind", "a:1", "--netplay-seat", "0"}, "direct netplay requires bind, seat and session"},
        {"seat last", {"tova", "--netplay-seat"}, "missing value for --netplay-seat"},
        {"unknown then more", {"tova", "--netplay-colour", "x"}, "unknown option --netplay-colour"},
        {"unknown last", {"tova", "--netplay-colour"}, "missing value for --netplay-colour"},
        {"seat not decimal", base_line({"--netplay-seat", "+1"}), "invalid value for --netplay-seat"},
        {"session overflow", base_line({"--netplay-session", "4294967296"}), "invalid value for --netplay-session"},
        {"session largest", base_line({"--netplay-session", "4294967295"}), ""},
        {"session zero", base_line({"--netplay-session", "0"}), "invalid GBA multiplayer launch"},
        {"empty players", base_line({"--netplay-players", ""}), "invalid value for --netplay-players"},
        {"delay 1", base_line({"--netplay-delay", "1"}), "invalid GBA multiplayer launch"},
        {"delay 20", base_line({"--netplay-delay", "20"}), ""},
        {"delay 21", base_line({"--netplay-delay", "21"}), "invalid GBA multiplayer launch"},
        {"five players", base_line({"--netplay-players", "5"}), "this game links two to four consoles"},
        {"one player", base_line({"--netplay-players", "1"}), "this game links two to four consoles"},
        {"device word", base_line({"--netplay-device", "radio"}), "netplay device must be cable or wireless"},
        {"wireless unsupported", {"tova", "--netplay-device", "wireless"}, "game does not support the selected serial device"},
        {"view not listed", {"tova", "--netplay-view", "4:3", "--netplay-bind"}, "netplay view must be native, 16:9, 21:9, 32:9 or adaptive"},
        {"view not allowed", {"tova", "--netplay-view", "16:9", "--netplay-seat"}, "this game does not authorize that netplay view"},
        {"view native", base_line({"--netplay-view", "native"}), ""},
        {"bind 64 characters", {"tova", "--netplay-bind", std::string(64, 'b'), "--netplay-seat", "0", "--netplay-session", "5"},
         "invalid GBA multiplayer launch"},
        {"hub host with a peer", base_line({"--netplay-players", "3", "--netplay-peer", "x:1"}), "invalid GBA multiplayer launch"},
        {"relay needs a peer", base_line({"--netplay-relay"}), "invalid GBA multiplayer launch"},
        {"relay with a peer", base_line({"--netplay-relay", "--netplay-peer", "relay:9"}), ""},
    };
    for (const OptionCase& c : cases) {
        auto l = product_launch();
        EXPECT_EQ(parse_error(c.args, *l), c.error) << c.what;
    }
}

TEST(NetplayLaunch, FailedParseChangesNeitherListNorRecord) {
    auto l = product_launch();
    l->input_delay = 9;
    Args args = base_line({"--netplay-delay", "3", "--netplay-ports", "0,0"});
    const Args before = args;
    EXPECT_NE(parse_error(args, *l), "");
    try {
        parse_gba_netplay_arguments(args, *l);
    } catch (const std::invalid_argument&) {
    }
    EXPECT_EQ(args, before);
    EXPECT_EQ(l->input_delay, 9u);
    EXPECT_FALSE(l->enabled);
    EXPECT_TRUE(l->bind_endpoint.empty());
}

TEST(NetplayLaunch, RollbackDefaultsByPlayerCountUnlessChosen) {
    struct Case {
        Args extra;
        std::uint8_t rollback;
        GbaNetplayTransport transport;
    };
    const Case cases[] = {
        {{"--netplay-players", "3"}, 0, GbaNetplayTransport::host_hub},
        {{"--netplay-rollback", "--netplay-players", "3"}, 1, GbaNetplayTransport::host_hub},
        {{"--netplay-players", "4", "--netplay-rollback"}, 1, GbaNetplayTransport::host_hub},
        {{"--netplay-delay-sync"}, 0, GbaNetplayTransport::direct_pair},
        {{"--netplay-players", "3", "--netplay-seat", "2", "--netplay-peer", "h:1"}, 0, GbaNetplayTransport::hub_guest},
    };
    for (const Case& c : cases) {
        auto l = product_launch();
        Args args = base_line(c.extra);
        parse_gba_netplay_arguments(args, *l);
        EXPECT_EQ(l->rollback, c.rollback);
        EXPECT_EQ(gba_netplay_transport(*l), c.transport);
    }
    EXPECT_TRUE(gba_netplay_default_rollback(2));
    EXPECT_FALSE(gba_netplay_default_rollback(3));
}

TEST(NetplayLaunch, ValuesAreTakenUnchangedAndLaterOptionsWin) {
    auto l = product_launch();
    Args args{"tova", "--netplay-bind", "--netplay-seat", "--netplay-seat", "1", "--netplay-seat", "0",
              "--netplay-session", "5"};
    parse_gba_netplay_arguments(args, *l);
    EXPECT_EQ(l->bind_endpoint, "--netplay-seat");
    EXPECT_EQ(l->seat, 0u);
    EXPECT_EQ(args, Args{"tova"});
}

TEST(NetplayLaunch, ListWithoutNetplayOptions) {
    const Args args{"tova", "game.toml", "--netplay-bind", "1.2.3.4:5", "--netplay-rollback", "--rom", "x.gba",
                    "--netplay-session", "7", "--netplay-unknown", "keep"};
    EXPECT_EQ(gba_without_netplay_arguments(args), (Args{"tova", "game.toml", "--rom", "x.gba", "keep"}));
}

TEST(NetplayLaunch, NonEnablingOptionsAreStoredAlone) {
    auto l = product_launch();
    Args args{"tova", "--netplay-resume", "old/session-5.paired", "--netplay-checkpoint", "cp.paired"};
    parse_gba_netplay_arguments(args, *l);
    EXPECT_FALSE(l->enabled);
    EXPECT_EQ(l->resume_path, std::filesystem::path("old/session-5.paired"));
    EXPECT_EQ(l->checkpoint_path, std::filesystem::path("cp.paired"));
}

TEST(NetplayLaunch, ValidationRulesInOrder) {
    struct Case {
        const char* what;
        void (*edit)(GbaNetplayLaunch&);
        const char* error;
    };
    const Case cases[] = {
        {"valid", [](GbaNetplayLaunch&) {}, ""},
        {"wireless four players",
         [](GbaNetplayLaunch& l) { l.supported_devices = 3; l.device = 1; l.players = 4; },
         "wireless adapter sessions are qualified for two consoles only"},
        {"capability 3, players 4", [](GbaNetplayLaunch& l) { l.capability = 3; l.players = 4; },
         "this game links two or three consoles"},
        {"capability 2, players 3", [](GbaNetplayLaunch& l) { l.capability = 2; l.players = 3; },
         "this game links two consoles"},
        {"capability 5", [](GbaNetplayLaunch& l) { l.capability = 5; }, "game multiplayer capability must be two to four consoles"},
        {"device 2", [](GbaNetplayLaunch& l) { l.device = 2; }, "game does not support the selected serial device"},
        {"view before device", [](GbaNetplayLaunch& l) { l.device = 2; l.view = GbaNetplayView::adaptive; },
         "this game does not authorize that netplay view"},
        {"upper-case digest", [](GbaNetplayLaunch& l) { l.identity_digests[0][10] = 'A'; }, "invalid GBA multiplayer launch"},
        {"short digest", [](GbaNetplayLaunch& l) { l.identity_digests[1].pop_back(); }, "invalid GBA multiplayer launch"},
        {"empty game id", [](GbaNetplayLaunch& l) { l.game_id.clear(); },
         "invalid GBA multiplayer launch\nthe game's [netplay] identity (game_id, identity_digest, lobby_digest) is "
         "missing: name the game's file with --config FILE, the same file on every computer"},
        {"game id 129", [](GbaNetplayLaunch& l) { l.game_id.assign(129, 'g'); }, "invalid GBA multiplayer launch"},
        {"game id 128", [](GbaNetplayLaunch& l) { l.game_id.assign(128, 'g'); }, ""},
        {"not enabled", [](GbaNetplayLaunch& l) { l.enabled = 0; }, "invalid GBA multiplayer launch"},
        {"seat 2 of 2", [](GbaNetplayLaunch& l) { l.seat = 2; }, "invalid GBA multiplayer launch"},
        {"prediction 5", [](GbaNetplayLaunch& l) { l.prediction = 5; }, "invalid GBA multiplayer launch"},
        {"prediction 17", [](GbaNetplayLaunch& l) { l.prediction = 17; }, "invalid GBA multiplayer launch"},
        {"ice host one link short",
         [](GbaNetplayLaunch& l) {
             l.players = 3;
             l.ice_handover = std::make_shared<GbaNetplayIceHandover>();
             l.ice_handover->links.push_back({1, nullptr});
         },
         "invalid GBA multiplayer launch"},
        {"ice host, no endpoints needed",
         [](GbaNetplayLaunch& l) {
             l.bind_endpoint.clear();
             l.ice_handover = std::make_shared<GbaNetplayIceHandover>();
             l.ice_handover->links.push_back({1, nullptr});
         },
         ""},
        {"ice guest without agent",
         [](GbaNetplayLaunch& l) { l.seat = 1; l.ice_handover = std::make_shared<GbaNetplayIceHandover>(); },
         "invalid GBA multiplayer launch"},
    };
    for (const Case& c : cases) {
        auto l = product_launch();
        Args args = base_line();
        parse_gba_netplay_arguments(args, *l);
        c.edit(*l);
        std::string error;
        try {
            validate_gba_netplay_launch(*l);
        } catch (const std::invalid_argument& e) {
            error = e.what();
        }
        EXPECT_EQ(error, c.error) << c.what;
    }
}

TEST(NetplayLaunch, TransportChoiceOrder) {
    auto l = product_launch();
    l->players = 4;
    l->seat = 2;
    EXPECT_EQ(gba_netplay_transport(*l), GbaNetplayTransport::hub_guest);
    l->relay = 1;
    EXPECT_EQ(gba_netplay_transport(*l), GbaNetplayTransport::server_relay);
    l->ice_handover = std::make_shared<GbaNetplayIceHandover>();
    EXPECT_EQ(gba_netplay_transport(*l), GbaNetplayTransport::ice_hub_guest);
    l->seat = 0;
    EXPECT_EQ(gba_netplay_transport(*l), GbaNetplayTransport::ice_host_hub);
    EXPECT_EQ(gba_netplay_seat_identity(*l), "0:1:2:3");
    l->players = 0;
    EXPECT_EQ(gba_netplay_seat_identity(*l), "");
}

int g_destroyed = 0;
void count_destroy(KNetIceAgent*) { ++g_destroyed; }

TEST(NetplayLaunch, HandoverDestroysOnlyUntakenAgents) {
    auto* fake = reinterpret_cast<KNetIceAgent*>(&g_destroyed);
    g_destroyed = 0;
    {
        auto h = std::make_shared<GbaNetplayIceHandover>();
        h->destroy_agent = count_destroy;
        h->links = {{1, fake}, {2, nullptr}, {3, fake}};
        h->guest_agent = fake;
    }
    EXPECT_EQ(g_destroyed, 3);
    {
        auto h = std::make_shared<GbaNetplayIceHandover>();
        h->destroy_agent = count_destroy;
        h->links = {{1, fake}};
        h->taken = 1;
    }
    EXPECT_EQ(g_destroyed, 3);
}

}  // namespace
}  // namespace oxbow
