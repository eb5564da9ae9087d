// The update bar in the real menu window under its own Xvfb. A test program
// (the real entry and menu with this test's release server) runs from a
// portable folder; the local HTTPS server holds transfers half-way where a
// screenshot is wanted. The shipped program, which names no server, is
// checked to draw no bar and to open no network socket.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "archive_maker.h"
#include "build_identity/build_identity.h"
#include "menu_fixture.h"
#include "release_fixture.h"

namespace fs = std::filesystem;
using menu_test::count;
using menu_test::kDemo;
using menu_test::MenuWindow;
using menu_test::near;
using menu_test::pixel;
using menu_test::Program;
using menu_test::read_text;
using menu_test::Rgb;
using menu_test::wait_until;

namespace {

// The menu is 960 by 640 at (160, 40); the bar, fully up, is its bottom 92
// rows: its top at y 588, its track's segments on the rows 660 to 668.
constexpr int kLeft = 160, kRight = 1120, kBarTop = 588, kSegmentY = 664;
constexpr Rgb kBarBackground = {255, 214, 231};
constexpr Rgb kPink = {236, 72, 132}, kDeepPink = {206, 46, 108};
constexpr Rgb kSuccess = {46, 160, 98}, kFailedSegment = {236, 200, 212};
// The bar's one button, right of the message.
constexpr int kButtonX = kRight - 24 - 90, kButtonY = kBarTop + 14 + 15;

bool bar_up(const tova::RgbaImage& img) {
    const Rgb edge = pixel(img, kLeft + 2, kBarTop + 1);
    return near(pixel(img, kLeft + 10, kBarTop + 40), kBarBackground, 2) &&
           (near(edge, kPink, 2) || near(edge, kDeepPink, 2));
}
bool bar_anywhere(const tova::RgbaImage& img) {
    return count(img, kLeft, kBarTop - 8, kLeft + 20, kBarTop + 92, kBarBackground, 2) > 20;
}
int segments(const tova::RgbaImage& img, Rgb colour) {
    return count(img, kLeft + 24, kSegmentY, kRight - 24, kSegmentY + 1, colour, 3);
}

std::string archive_of(std::size_t noise_bytes) {
    std::mt19937 rng(7);
    std::string noise(noise_bytes, '\0');
    for (char& c : noise) c = static_cast<char>(rng());
    using tova_test::Entry;
    // The new program: a stand-in that records how it was started.
    return tova_test::make_tar_gz(
        {{Entry::File, "tova", "#!/bin/sh\necho \"$$ $0 $*\" > \"$(dirname \"$0\")/started.txt\"\n", 0755},
         {Entry::File, ".tova-portable", ""},
         {Entry::File, "noise.bin", noise}});
}

class MenuUpdates : public MenuWindow {
protected:
    void SetUp() override {
        MenuWindow::SetUp();
        if (IsSkipped()) return;
        ASSERT_GT(tova_test::release_server().port, 0) << tova_test::release_server().error;
        // SDL_OpenURL runs xdg-open: a stand-in records the address.
        fs::create_directories(home_ / "bin");
        std::ofstream(home_ / "bin" / "xdg-open") << "#!/bin/sh\necho \"$@\" >> " << (home_ / "opened.txt").string()
                                                  << "\n";
        fs::permissions(home_ / "bin" / "xdg-open", fs::perms::owner_all);
    }
    // A portable folder holding the test program as "tova" and the assets.
    fs::path portable_copy(const std::string& name) const {
        const fs::path dir = home_ / name;
        fs::create_directories(dir);
        fs::copy_file(TOVA_UPDATE_TEST_PROGRAM, dir / "tova");
        fs::copy(fs::path(TOVA_BIN).parent_path() / "assets", dir / "assets", fs::copy_options::recursive);
        std::ofstream(dir / ".tova-portable");
        return dir;
    }
    // The menu of program with the release server of config (none when
    // empty) on the demo's title; its network sockets are counted.
    Program start(const fs::path& program, const tova::UpdaterConfig& config, const std::string& log) const {
        // SDL's XInput2 pointer misses xdotool's moves under Xvfb; the core
        // events it falls back to follow them.
        std::vector<std::string> extra = {"PATH=" + (home_ / "bin").string() + ":/usr/bin:/bin",
                                          "SDL_VIDEO_X11_XINPUT2=0",
                                          "LD_PRELOAD=" TOVA_SOCKET_COUNTER,
                                          "TOVA_SOCKET_LOG=" + (home_ / "sockets.txt").string()};
        if (config.configured()) {
            const fs::path file = home_ / "update-test.cfg";
            std::ofstream(file) << "metadata_url = " << config.metadata_url << "\nrelease_page = " << config.release_page
                                << "\ndownload_prefix = " << config.download_prefix
                                << "\npublic_key_hex = " << config.public_key_hex
                                << "\nextra_ca_file = " << config.extra_ca_file << "\n";
            extra.push_back("TOVA_TEST_UPDATE_CONFIG=" + file.string());
        }
        return Program({program.string(), "--use-rom", kDemo}, env(extra), home_ / log);
    }
    bool click_bar_button_until(const std::function<bool()>& effect) const {
        return click_until(kButtonX, kButtonY, effect);
    }
    // Screenshots until done holds for one.
    tova::RgbaImage shot_until(const std::string& name, const std::function<bool(const tova::RgbaImage&)>& done,
                               int ms = 20000) const {
        tova::RgbaImage img;
        wait_until([&] { return done(img = desktop_->shot(name)); }, ms);
        return img;
    }
    void open_gate(const std::string& gate) const {
        std::ofstream(tova_test::release_server().dir / "www" / (gate + ".open"));
    }
    int lines(const std::string& log, const std::string& text) const {
        const std::string all = read_text(home_ / log);
        int n = 0;
        for (auto at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++n;
        return n;
    }
};

TEST_F(MenuUpdates, CheckingThenUpToDateThenTheBarSlidesAway) {
    tova_test::Release r;
    r.tag = "v" TOVA_VERSION;
    tova::UpdaterConfig c = tova_test::publish("current", r, home_ / "sandbox");
    c.metadata_url = tova_test::release_server().url("gate/current-check/current/latest.json");
    // A long answer, so that its first half leaves the check waiting.
    std::ofstream(tova_test::release_server().dir / "www" / "current" / "latest.json")
        << "{\"tag_name\":\"v" TOVA_VERSION "\",\"pad\":\"" << std::string(4096, ' ') << "\"}";
    const fs::path app = portable_copy("portable");
    Program tova = start(app / "tova", c, "menu.log");
    const std::string id = menu_window(tova.pid(), true, false);
    ASSERT_FALSE(id.empty()) << read_text(home_ / "menu.log");

    // 0: checking, the hero walking along an empty track.
    auto img = shot_until("update-0-checking", bar_up);
    ASSERT_TRUE(bar_up(img)) << read_text(home_ / "menu.log");
    EXPECT_EQ(segments(img, kSuccess), 0);
    open_gate("current-check");

    // 1: up to date, the track full in green; then it slides away.
    img = shot_until("update-1-up-to-date", [](const tova::RgbaImage& i) { return segments(i, kSuccess) > 400; });
    const auto seen = std::chrono::steady_clock::now();
    ASSERT_GT(segments(img, kSuccess), 400) << read_text(home_ / "menu.log");
    img = shot_until("update-1-gone", [](const tova::RgbaImage& i) { return !bar_anywhere(i); }, 15000);
    const auto gone_ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - seen).count();
    EXPECT_FALSE(bar_anywhere(img));
    // The bar hides 2,200 ms after the first frame that saw state 1 and
    // takes 280 ms to go; the screenshots only bound that from above.
    std::printf("the up-to-date bar was gone %lld ms after the test first saw it\n", static_cast<long long>(gone_ms));
    EXPECT_EQ(lines("menu.log", "TOVA: latest release " TOVA_VERSION ", this is " TOVA_VERSION), 1);
    // The counter sees the updater's connection: the shipped program's zero
    // below means something.
    EXPECT_GE(lines("sockets.txt", " inet"), 1);
    desktop_->close(id);
    EXPECT_EQ(tova.wait(15000), 0) << read_text(home_ / "menu.log");
}

TEST_F(MenuUpdates, ANewerReleaseWithoutAFileForThisCopyOffersItsPage) {
    tova_test::Release r;  // 0.7.0 with no release file
    const tova::UpdaterConfig c = tova_test::publish("page-only", r, home_ / "sandbox");
    const fs::path app = portable_copy("portable");
    Program tova = start(app / "tova", c, "menu.log");
    const std::string id = menu_window(tova.pid(), true, false);
    ASSERT_FALSE(id.empty()) << read_text(home_ / "menu.log");
    ASSERT_TRUE(wait_until([&] { return lines("menu.log", "TOVA: latest release 0.7.0") == 1; }, 20000))
        << read_text(home_ / "menu.log");
    const auto img = shot_until("update-2-available-download", bar_up);
    ASSERT_TRUE(bar_up(img));
    // The "Download" button, in the menu's pink.
    EXPECT_GT(count(img, kButtonX - 80, kBarTop + 14, kButtonX + 80, kBarTop + 44, {240, 60, 137}, 30), 1000);
    ASSERT_TRUE(click_bar_button_until([&] { return fs::exists(home_ / "opened.txt"); })) << "xdg-open was not run";
    EXPECT_EQ(read_text(home_ / "opened.txt").rfind(c.release_page + "\n", 0), 0u) << read_text(home_ / "opened.txt");
    desktop_->close(id);
    EXPECT_EQ(tova.wait(15000), 0) << read_text(home_ / "menu.log");
}

TEST_F(MenuUpdates, AFailedDownloadOffersTryAgain) {
    tova_test::Release r;
    r.archive = archive_of(1000);
    r.signature = std::string(128, '0');
    const tova::UpdaterConfig c = tova_test::publish("bad-signature", r, home_ / "sandbox");
    const fs::path app = portable_copy("portable");
    Program tova = start(app / "tova", c, "menu.log");
    const std::string id = menu_window(tova.pid(), true, false);
    ASSERT_FALSE(id.empty()) << read_text(home_ / "menu.log");
    ASSERT_TRUE(wait_until([&] { return lines("menu.log", "TOVA: update failed: bad signature") == 1; }, 20000))
        << read_text(home_ / "menu.log");
    auto img = shot_until("update-6-failed-try-again",
                          [](const tova::RgbaImage& i) { return bar_up(i) && segments(i, kFailedSegment) > 400; });
    ASSERT_TRUE(bar_up(img));
    EXPECT_TRUE(click_bar_button_until([&] { return lines("menu.log", "TOVA: update failed: bad signature") >= 2; }))
        << "\"Try again\" did not download again: " << read_text(home_ / "menu.log");
    img = shot_until("update-6-failed-again", bar_up);
    EXPECT_TRUE(bar_up(img));
    // Nothing of the refused file is left: not beside the program, not in the cache.
    EXPECT_FALSE(fs::exists(app / "noise.bin"));
    EXPECT_TRUE(fs::is_empty(home_ / "cache" / "tova")) << "a download folder was left";
    desktop_->close(id);
    EXPECT_EQ(tova.wait(15000), 0) << read_text(home_ / "menu.log");
}

// The whole update as a user meets it: the newer release downloads by
// itself, waits for "Install", the menu says so and closes, and the new
// program starts from the same folder.
TEST_F(MenuUpdates, ANewerReleaseDownloadsInstallsAndTheNewProgramStarts) {
    tova_test::Release r;
    r.archive = archive_of(2 << 20);
    r.route = "gate/download/";
    const tova::UpdaterConfig c = tova_test::publish("newer", r, home_ / "sandbox");
    const fs::path app = portable_copy("portable");
    Program tova = start(app / "tova", c, "menu.log");
    const std::string id = menu_window(tova.pid(), true, false);
    ASSERT_FALSE(id.empty()) << read_text(home_ / "menu.log");

    // 3: the first half arrived; the server holds the rest.
    auto img = shot_until("update-3-downloading", [](const tova::RgbaImage& i) {
        return bar_up(i) && segments(i, kPink) > 300;
    });
    const int filled = segments(img, kPink);
    EXPECT_GT(filled, 300) << read_text(home_ / "menu.log");
    EXPECT_LT(filled, 700) << "about half the track";
    open_gate("download");

    // 5: ready, waiting for the user's consent; nothing was replaced yet.
    img = shot_until("update-5-ready-waiting", [](const tova::RgbaImage& i) {
        return bar_up(i) && segments(i, kPink) > 600 && count(i, kButtonX - 80, kBarTop + 14, kButtonX + 80,
                                                               kBarTop + 44, {240, 60, 137}, 30) > 1000;
    });
    EXPECT_TRUE(fs::is_directory(app / ".tova-update")) << "no staging folder";
    EXPECT_FALSE(fs::exists(app / "noise.bin"));
    EXPECT_FALSE(fs::exists(app / "started.txt"));
    EXPECT_EQ(tova.wait(0), Program::kRunning) << "the menu must not have started a game or closed";

    // "Install": the success line, then the menu closes and the new program runs.
    auto installing = [](const tova::RgbaImage& i) {
        return count(i, kLeft + 24, kBarTop + 12, kLeft + 700, kBarTop + 40, kSuccess, 30) > 100;
    };
    EXPECT_TRUE(click_bar_button_until([&] { return installing(img = desktop_->shot("update-5-installing")); }))
        << "no success message";
    EXPECT_EQ(tova.wait(20000), 0) << read_text(home_ / "menu.log");
    ASSERT_TRUE(wait_until([&] { return fs::exists(app / "started.txt"); }, 10000)) << read_text(home_ / "menu.log");
    EXPECT_NE(read_text(app / "started.txt").find(app.string() + "/tova"), std::string::npos)
        << read_text(app / "started.txt");
    EXPECT_TRUE(fs::exists(app / "tova.tova-old")) << "the old program is kept as its backup";
    EXPECT_EQ(fs::file_size(app / "noise.bin"), std::uintmax_t{2} << 20);
}

// The shipped program names no release server: no bar, no network socket.
TEST_F(MenuUpdates, TheShippedProgramDrawsNoBarAndOpensNoSocket) {
    Program tova = start(TOVA_BIN, {}, "menu.log");
    const std::string id = menu_window(tova.pid(), true, false);
    ASSERT_FALSE(id.empty()) << read_text(home_ / "menu.log");
    // A few seconds of an idle title: the bar would have slid in by then.
    tova::RgbaImage img;
    for (int i = 0; i < 6; ++i) {
        menu_test::pause_ms(500);
        img = desktop_->shot("update-shipped-title");
        EXPECT_FALSE(bar_anywhere(img)) << "frame " << i;
    }
    desktop_->close(id);
    EXPECT_EQ(tova.wait(15000), 0) << read_text(home_ / "menu.log");
    EXPECT_EQ(lines("sockets.txt", " inet"), 0) << read_text(home_ / "sockets.txt");
    EXPECT_EQ(read_text(home_ / "menu.log").find("latest release"), std::string::npos);
}

}  // namespace
