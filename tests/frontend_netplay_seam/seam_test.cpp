// The front end's netplay set-up: the configuration it derives from the
// launch record, the path and caps hooks, and the set-up's two faults: a
// refused init must not stick, and the exit must not shut down twice.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

#include "frontend/netplay_backend.h"
#include "net/netplay_iface/netplay_internal.h"
#include "tova_process.h"

namespace {

const std::string kDigest64(64, 'a');
const std::string kDigest64b(64, 'b');

std::string user_dir() {
    static const tova_test::TempDir dir;
    return dir.path();
}

std::shared_ptr<oxbow::GbaNetplayLaunch> record(std::uint32_t capability = 4, std::uint32_t devices = 3,
                                                 std::uint8_t device = 0, const std::string& digest = kDigest64) {
    auto l = std::make_shared<oxbow::GbaNetplayLaunch>();
    l->game_id = "tova-b8ke";
    l->identity_digests = {digest, kDigest64b};
    l->capability = capability;
    l->supported_devices = devices;
    l->device = device;
    return l;
}

struct Configured {
    RovezoLauncherCGameInfo info{};
    std::string error;
};

Configured configure(const std::shared_ptr<oxbow::GbaNetplayLaunch>& launch) {
    oxbow::RunOptions options;
    options.netplay = launch;
    Configured out;
    std::memset(&out.info, 0xA5, sizeof out.info);
    try {
        oxbow_seam::configure_netplay(out.info, options, user_dir());
    } catch (const std::runtime_error& e) {
        out.error = e.what();
    }
    return out;
}

const RovezoLauncherCGameInfo& untouched() {
    static RovezoLauncherCGameInfo canary = [] {
        RovezoLauncherCGameInfo c;
        std::memset(&c, 0xA5, sizeof c);
        return c;
    }();
    return canary;
}

bool same(const RovezoLauncherCGameInfo& a, const RovezoLauncherCGameInfo& b) { return !std::memcmp(&a, &b, sizeof a); }

std::vector<std::string> views(const RovezoLauncherCGameInfo& info) {
    std::vector<std::string> names;
    for (int i = 0; i < info.netplay_view_count; ++i) names.emplace_back(info.netplay_views[i]);
    return names;
}

TEST(NetplaySeam, ConfigurationFromTheLaunchRecord) {
    struct Case {
        const char* name;
        std::function<std::shared_ptr<oxbow::GbaNetplayLaunch>()> make;
        std::function<void(const Configured&)> check;
    };
    const std::vector<Case> cases = {
        {"no launch record", [] { return nullptr; },
         [](const Configured& c) {
             EXPECT_TRUE(same(c.info, untouched()));
             EXPECT_EQ(c.error, "");
         }},
        {"wireless only with device 0", [] { return record(4, 2, 0); },
         [](const Configured& c) {
             EXPECT_EQ(c.error, "cannot initialize netplay lobby");
             EXPECT_EQ(rovezo_netplay_host_callbacks(), nullptr);
             EXPECT_EQ(oxbow_seam::netplay_backend().launch, nullptr);  // forgotten
             ASSERT_EQ(oxbow_seam::netplay_backend().variants.size(), 1u);
             EXPECT_EQ(oxbow_seam::netplay_backend().variants[0].id, 1);
             EXPECT_STREQ(oxbow_seam::netplay_backend().variants[0].label, "Wireless Adapter");
         }},
        {"wireless only with device 1", [] { return record(4, 2, 1); },
         [](const Configured& c) {
             EXPECT_EQ(c.error, "");
             EXPECT_EQ(g_nph.cfg.variant_count, 1);
             EXPECT_EQ(g_nph.cfg.default_variant, 1);
         }},
        {"a digest of 64 characters", [] { return record(); },
         [](const Configured& c) {
             EXPECT_EQ(c.info.netplay_available, 1);
             EXPECT_EQ(c.info.netplay, rovezo_netplay_host_callbacks());
             EXPECT_NE(c.info.netplay, nullptr);
             EXPECT_EQ(std::string(g_nph.cfg.game_version), std::string(31, 'a'));
             EXPECT_EQ(std::string(g_nph.cfg.disc_fp), kDigest64b);
             EXPECT_STREQ(g_nph.cfg.game_name, "tova-b8ke");
             EXPECT_STREQ(g_nph.cfg.default_room_name, "GBA Multiplayer");
             EXPECT_STREQ(g_nph.cfg.platform, "gba");
             EXPECT_EQ(g_nph.cfg.lan_lobby_path, nullptr);
             EXPECT_EQ(g_nph.cfg.engine_mode, -1);
             EXPECT_EQ(g_nph.cfg.fallback_max_slots, 2);
             EXPECT_EQ(g_nph.cfg.mods, nullptr);
             EXPECT_EQ(g_nph.cfg.variant_count, 2);
         }},
        {"a digest of 10 characters", [] { return record(4, 3, 0, "0123456789"); },
         [](const Configured&) { EXPECT_STREQ(g_nph.cfg.game_version, "0123456789"); }},
        {"capability 2", [] { return record(2); },
         [](const Configured&) {
             EXPECT_EQ(g_nph.cfg.rollback_below_players, 0);
             EXPECT_EQ(g_nph.cfg.lan_room_seats, 2);
             EXPECT_EQ(g_nph.cfg.max_slots, 2);
         }},
        {"capability 3", [] { return record(3); },
         [](const Configured&) {
             EXPECT_EQ(g_nph.cfg.rollback_below_players, 3);
             EXPECT_EQ(g_nph.cfg.lan_room_seats, 3);
         }},
        {"capability 4", [] { return record(4); },
         [](const Configured& c) {
             EXPECT_EQ(g_nph.cfg.rollback_below_players, 3);
             EXPECT_EQ(g_nph.cfg.lan_room_seats, 4);
             EXPECT_EQ(c.info.netplay->create_default_rollback(nullptr, 2), 1);
             EXPECT_EQ(c.info.netplay->create_default_rollback(nullptr, 3), 0);
         }},
        {"no wide views: the view fields stay the caller's", [] { return record(); },
         [](const Configured& c) {
             EXPECT_EQ(c.info.netplay_view_count, untouched().netplay_view_count);
             EXPECT_EQ(c.info.netplay_views, untouched().netplay_views);
         }},
        {"wide views up to 576",
         [] {
             auto l = record();
             l->view_policy.wide_views = 1;
             l->view_policy.max_width = 576;
             return l;
         },
         [](const Configured& c) {
             EXPECT_EQ(views(c.info), (std::vector<std::string>{"Native (3:2)", "16:9", "21:9", "32:9"}));
         }},
        {"wide views up to 576 and adaptive",
         [] {
             auto l = record();
             l->view_policy.wide_views = 1;
             l->view_policy.adaptive_view = 1;
             return l;
         },
         [](const Configured& c) {
             EXPECT_EQ(views(c.info), (std::vector<std::string>{"Native (3:2)", "16:9", "21:9", "32:9", "Adaptive"}));
         }},
        {"wide views up to 300",
         [] {
             auto l = record();
             l->view_policy.wide_views = 1;
             l->view_policy.max_width = 300;
             return l;
         },
         [](const Configured& c) { EXPECT_EQ(views(c.info), (std::vector<std::string>{"Native (3:2)", "16:9"})); }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        k.check(configure(k.make()));
    }
    oxbow_seam::shutdown_netplay();
}

TEST(NetplaySeam, PathHookJoinsOntoTheFolderWithinTheBuffer) {
    oxbow_seam::NetplayBackendState& state = oxbow_seam::netplay_backend();
    const std::string saved = state.app_dir;
    state.app_dir = "/tmp/users";
    char out[1024];
    // "/tmp/users/" is 11 bytes: a name of 1,012 fills 1,023 bytes and the terminator
    const std::string fits(1012, 'n'), too_long(1013, 'n');
    ASSERT_EQ(oxbow_seam::resolve_netplay_path(&state, fits.c_str(), out, sizeof out), 1);
    EXPECT_EQ(std::strlen(out), 1023u);
    std::memset(out, 'z', sizeof out);
    EXPECT_EQ(oxbow_seam::resolve_netplay_path(&state, too_long.c_str(), out, sizeof out), 0);
    EXPECT_EQ(out[0], 'z');  // left untouched
    ASSERT_EQ(oxbow_seam::resolve_netplay_path(&state, "netplay_secret", out, sizeof out), 1);
    EXPECT_STREQ(out, "/tmp/users/netplay_secret");
    ASSERT_EQ(oxbow_seam::resolve_netplay_path(&state, "/abs/file", out, sizeof out), 1);
    EXPECT_STREQ(out, "/abs/file");  // an absolute name replaces the folder
    EXPECT_EQ(oxbow_seam::resolve_netplay_path(nullptr, "x", out, sizeof out), 0);
    state.app_dir = saved;
}

TEST(NetplaySeam, CapsClamps) {
    struct Case {
        int delay, prediction, want_delay, want_prediction;
    };
    for (const Case& k : std::vector<Case>{{0, 0, 2, 6}, {-5, -5, 2, 6}, {25, 30, 20, 16}, {7, 9, 7, 9}, {2, 6, 2, 6},
                                           {20, 16, 20, 16}}) {
        KNetLobbyMatchCaps caps{};
        caps.input_delay = k.delay;
        caps.input_prediction = k.prediction;
        oxbow_seam::clamp_match_caps(nullptr, nullptr, &caps);
        EXPECT_EQ(caps.input_delay, k.want_delay);
        EXPECT_EQ(caps.input_prediction, k.want_prediction);
    }
    oxbow_seam::clamp_match_caps(nullptr, nullptr, nullptr);
}

TEST(NetplaySeam, TheSameRecordTwiceOnlyRepublishes) {
    auto launch = record();
    Configured first = configure(launch);
    ASSERT_EQ(first.error, "");
    auto* t = first.info.netplay;
    ASSERT_EQ(t->input_prediction_set(nullptr, 8), 0);  // an init would put it back to 0
    Configured second = configure(launch);
    EXPECT_EQ(second.info.netplay, t);
    EXPECT_EQ(t->input_prediction_get(nullptr), 8);
    Configured other = configure(record());  // another record: shut down and configured again
    EXPECT_EQ(other.error, "");
    EXPECT_EQ(other.info.netplay->input_prediction_get(nullptr), 0);
    // the LAN lobby file lands in the folder the caller passed
    EXPECT_EQ(std::string(nph_lan_path()), user_dir() + "/netplay_lan_lobby.txt");
    oxbow_seam::shutdown_netplay();
}

TEST(NetplaySeam, ASetUpRefusedOnceWorksAtTheNextCall) {
    auto launch = record(4, 2, 0);  // the adapter only, the cable chosen
    EXPECT_EQ(configure(launch).error, "cannot initialize netplay lobby");
    launch->device = 1;  // the same record, mended
    Configured again = configure(launch);
    EXPECT_EQ(again.error, "");
    EXPECT_NE(again.info.netplay, nullptr);
    EXPECT_EQ(oxbow_seam::netplay_backend().launch, launch);
    oxbow_seam::shutdown_netplay();
    EXPECT_EQ(rovezo_netplay_host_inited(), 0);
    EXPECT_EQ(oxbow_seam::netplay_backend().launch, nullptr);  // the exit finds nothing left to shut
    oxbow_seam::shutdown_netplay();                             // and a second call is harmless
}

}  // namespace
