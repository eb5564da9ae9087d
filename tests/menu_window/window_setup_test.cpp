// The game window's set-up as a player meets it, under one Xvfb: the keys
// and display choices of the user folder, the touch set-up, and quick saves
// into a state folder that is missing or cannot be made.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "host/touch/pad_layout.h"
#include "multiplayer/multiplayer_session.h"
#include "multiplayer/netplay/checkpoint_archive.h"
#include "runtime/image/png_file.h"
#include "tova_process.h"
#include "window_child.h"
#include "xvfb_display.h"

namespace {

namespace fs = std::filesystem;
using tova_test::TempDir;
using window_test::Child;
using window_test::have;
using window_test::read_text;

const std::string kDemo = std::string(TOVA_ROM_DIR) + "/demo.gba";

void pause_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// The KEYINPUT of each console in a two-seat paired file of the demo.
std::vector<std::uint16_t> console_keys(const std::string& path, const std::string& rom_sha1) {
    const std::vector<unsigned char> bytes = tova_test::file_bytes(path);
    const std::string text(bytes.begin(), bytes.end());
    const std::size_t at = text.find("gba-cable/1:");
    if (at == std::string::npos || at < 4) return {};
    std::uint32_t length = 0;
    std::memcpy(&length, bytes.data() + at - 4, 4);
    oxbow::GbaConfirmedCheckpoint checkpoint;
    std::string error;
    if (!oxbow::gba_decode_checkpoint_archive(bytes, text.substr(at, length), checkpoint, &error)) {
        ADD_FAILURE() << error;
        return {};
    }
    oxbow::GbaSessionConfig config;
    config.machines = {{0, "TOVA-DEMO", rom_sha1, 0}, {1, "TOVA-DEMO", rom_sha1, 0}};  // the game id of the demo's game.toml
    config.links = {{0, {0, 1}}};
    config.seats = {0, 1};
    oxbow::GbaMultiplayerSession session(config);
    if (!session.load_state(checkpoint.state, &error)) {
        ADD_FAILURE() << error;
        return {};
    }
    return {session.instance(0).bus.io.read16(0x130), session.instance(1).bus.io.read16(0x130)};
}

class WindowSetup : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!have("Xvfb") || !have("xdotool") || !have("import")) return;
        home_ = new TempDir();
        x_ = new tova_test::Xvfb(home_->path());
    }
    static void TearDownTestSuite() {
        delete x_;
        delete home_;
        x_ = nullptr;
        home_ = nullptr;
    }
    void SetUp() override {
        if (!x_ || x_->display().empty()) GTEST_SKIP() << "Xvfb, xdotool or ImageMagick import missing";
    }

    fs::path user() const { return fs::path(dir_.path()) / "config/tova"; }

    std::unique_ptr<Child> start(const std::string& name, std::vector<std::string> extra,
                                 std::map<std::string, std::string> env = {}) {
        const std::string run = dir_ / name;
        fs::create_directories(run);
        std::vector<std::string> args = {TOVA_BIN, "--rom", kDemo, "--rom-sha1", tova_test::sha1_of_file(kDemo),
                                         "--save", run + "/demo.sav", "--window"};
        args.insert(args.end(), extra.begin(), extra.end());
        env["DISPLAY"] = x_->display();
        env["XDG_CONFIG_HOME"] = dir_ / "config";
        env["XDG_CACHE_HOME"] = dir_ / "cache";
        env["SDL_AUDIODRIVER"] = "dummy";
        return std::make_unique<Child>(args, env, run);
    }
    void xdo(const std::string& what) {
        ASSERT_EQ(std::system(("DISPLAY=" + x_->display() + " xdotool " + what + " >/dev/null").c_str()), 0) << what;
    }
    void keys(const std::vector<std::string>& names) {
        for (const std::string& k : names) {
            xdo("key " + k);
            pause_ms(250);
        }
    }
    // The whole screen, kept beside the test binary for a look.
    oxbow::RgbImage shot(const std::string& name) {
        const std::string path = (fs::current_path() / ("window_setup_" + name + ".png")).string();
        EXPECT_EQ(std::system(("DISPLAY=" + x_->display() + " import -window root -depth 8 PNG24:" + path).c_str()), 0);
        std::cout << "screenshot " << path << "\n";
        oxbow::RgbImage image;
        EXPECT_TRUE(oxbow::read_png(path, image)) << path;
        return image;
    }
    static bool wait_for(const std::function<bool()>& done, int seconds) {
        for (int i = 0; i < seconds * 20; ++i) {
            if (done()) return true;
            pause_ms(50);
        }
        return false;
    }
    void stop(Child& c) {
        kill(c.pid(), SIGTERM);
        ASSERT_EQ(c.wait(), 0) << c.err();
    }

    TempDir dir_;
    static TempDir* home_;
    static tova_test::Xvfb* x_;
};

TempDir* WindowSetup::home_ = nullptr;
tova_test::Xvfb* WindowSetup::x_ = nullptr;

// tova.ini's scale (the in-game menu saves it) opens the next windowed
// start at that scale; the command line's own scale wins.
TEST_F(WindowSetup, SavedScaleOpensTheWindowAndTheCommandLineWins) {
    fs::create_directories(user());
    std::ofstream(user() / "tova.ini") << "[tova]\nscale = 4\n";
    {
        auto tova = start("saved", {});
        EXPECT_TRUE(tova->wait_for_err("host_window: presentation drawable=960x640", 30)) << tova->err();
        stop(*tova);
    }
    auto tova = start("given", {"--scale", "2"});
    EXPECT_TRUE(tova->wait_for_err("host_window: presentation drawable=480x320", 30)) << tova->err();
    stop(*tova);
}

// A key chosen in the in-game menu is in force on the next start.
TEST_F(WindowSetup, AKeyChosenInTheMenuIsTheOneTheGameReads) {
    {
        auto tova = start("choose", {});
        ASSERT_TRUE(tova->wait_for_err("host_window: presentation drawable=720x480", 30)) << tova->err();
        xdo("mousemove 640 400");
        pause_ms(300);
        // Display, Audio, System, Keyboard; its first row is A, four steps right give "A".
        keys({"F1", "Down", "Down", "Down", "Return", "Right", "Right", "Right", "Right"});
        EXPECT_TRUE(wait_for([&] { return read_text(user() / "keybinds.ini").find("\na = A\n") != std::string::npos; }, 5))
            << read_text(user() / "keybinds.ini");
        stop(*tova);
    }
    const std::string record = dir_ / "local.trace";
    auto tova = start("play", {}, {{"OXBOW_INPUT_RECORD", record}});
    ASSERT_TRUE(tova->wait_for_err("host_window: presentation drawable=720x480", 30)) << tova->err();
    pause_ms(400);
    xdo("mousemove 640 400 keydown a sleep 0.8 keyup a");
    pause_ms(300);
    stop(*tova);
    const window_test::KeyTrace seen = window_test::read_key_trace(record, "0x03FE");
    EXPECT_GE(seen.frames_held, 20) << read_text(record);
    EXPECT_EQ(seen.last, "0x03FF");

    // Online: seat 0 in a window with the same user folder, seat 1 headless
    // with an empty one; "a" held on seat 0 until the match ends at tick 300.
    const int port = tova_test::free_loopback_port(SOCK_DGRAM);
    const auto seat = [&](int s) {
        const std::string run = dir_ / ("seat" + std::to_string(s));
        fs::create_directories(run);
        std::vector<std::string> args = {TOVA_BIN, std::string(TOVA_SOURCE_DIR) + "/tests/roms/demo/game.toml",
                                         "--rom", kDemo, "--frames", "300", "--save", run + "/demo.sav",
                                         "--netplay-checkpoint", run + "/match.paired", "--netplay-players", "2",
                                         "--netplay-seat", std::to_string(s), "--netplay-session", "61",
                                         "--netplay-bind", "127.0.0.1:" + std::to_string(port + s)};
        if (s == 1) args.insert(args.end(), {"--netplay-peer", "127.0.0.1:" + std::to_string(port)});
        else args.push_back("--window");
        std::map<std::string, std::string> env = {{"SDL_AUDIODRIVER", "dummy"}, {"XDG_CACHE_HOME", dir_ / "cache"}};
        if (s == 0) env.insert({{"DISPLAY", x_->display()}, {"XDG_CONFIG_HOME", dir_ / "config"}});
        else env.insert({{"SDL_VIDEODRIVER", "dummy"}, {"XDG_CONFIG_HOME", run + "/config"}});
        return std::make_unique<Child>(args, env, run);
    };
    auto seat0 = seat(0);
    auto seat1 = seat(1);
    ASSERT_TRUE(seat0->wait_for_err("host_window: presentation drawable=", 30)) << seat0->err();
    xdo("mousemove 640 400 keydown a");
    const int code0 = seat0->wait(), code1 = seat1->wait();
    xdo("keyup a");
    ASSERT_EQ(code0, 0) << seat0->err();
    ASSERT_EQ(code1, 0) << seat1->err();
    const std::vector<std::uint16_t> keys = console_keys(dir_ / "seat0/match.paired", tova_test::sha1_of_file(kDemo));
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_EQ(keys[0], 0x3FE) << "seat 0's console at the agreed tick";
    EXPECT_EQ(keys[1], 0x3FF) << "seat 1's console at the agreed tick";
}

// Shift+F1 into a --state-dir whose folders do not exist yet makes them
// (private) and writes state1; a folder that cannot be made fails with a
// line in the window.
TEST_F(WindowSetup, QuickSaveMakesAMissingStateFolderAndAFailureShowsInTheWindow) {
    const fs::path nested = fs::path(dir_.path()) / "states/a/b";
    {
        auto tova = start("nested", {"--state-dir", nested.string()});
        ASSERT_TRUE(tova->wait_for_err("host_window: presentation drawable=720x480", 30)) << tova->err();
        xdo("mousemove 640 400");
        pause_ms(300);
        keys({"shift+F1"});
        EXPECT_TRUE(wait_for([&] { return tova->out().find("savestate_saved slot=1 ") != std::string::npos; }, 5))
            << tova->out() << tova->err();
        stop(*tova);
        EXPECT_NE(tova->out().find("savestate_saved slot=1 path=\"" + (nested / "state1").string() + "\""),
                  std::string::npos)
            << tova->out();
        EXPECT_GT(fs::file_size(nested / "state1"), 1000u);
        struct stat st {};
        ASSERT_EQ(::stat(nested.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0700u);
    }
    // Under a plain file no folder can be made, whoever runs the test.
    std::ofstream(dir_ / "plain.txt") << "a file";
    const std::string blocked = dir_ / "plain.txt/states";
    auto tova = start("blocked", {"--state-dir", blocked});
    ASSERT_TRUE(tova->wait_for_err("host_window: presentation drawable=720x480", 30)) << tova->err();
    xdo("mousemove 640 400");
    pause_ms(500);
    const oxbow::RgbImage before = shot("before_failed_save");
    keys({"shift+F1"});
    EXPECT_TRUE(tova->wait_for_err("savestate save (slot 1) failed: ", 5)) << tova->err();
    pause_ms(300);
    const oxbow::RgbImage after = shot("failed_save");
    stop(*tova);
    // The alert box lies across the middle of the picture (720x480 centred
    // on the 1280x800 screen): many pixels there change, the corners do not.
    int changed = 0;
    for (int y = 380; y < 420; ++y)
        for (int x = 440; x < 840; ++x) {
            const std::size_t i = (static_cast<std::size_t>(y) * after.width + static_cast<std::size_t>(x)) * 3;
            if (std::abs(after.pixels[i] - before.pixels[i]) + std::abs(after.pixels[i + 1] - before.pixels[i + 1]) +
                    std::abs(after.pixels[i + 2] - before.pixels[i + 2]) >
                90)
                ++changed;
        }
    EXPECT_GT(changed, 2000) << "no alert over the picture";
    EXPECT_FALSE(fs::exists(blocked));
}

// A request on the observe port and its one-line answer.
std::string ask(int port, const std::string& line) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string reply;
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        const std::string out = line + "\n";
        if (send(fd, out.data(), out.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(out.size())) {
            char c = 0;
            while (recv(fd, &c, 1, 0) == 1 && c != '\n') reply.push_back(c);
        }
    }
    if (fd >= 0) close(fd);
    return reply;
}


// With --touch-emulation the mouse is a finger: on the pad's A (shown by
// config.ini's saved choice) it presses the GBA's A, on the pad's menu
// button it opens the menu; a touch script sent to the observe port plays.
TEST_F(WindowSetup, TouchEmulationPressesThePadAndAQueuedScriptPlays) {
    fs::create_directories(user());
    std::ofstream(user() / "config.ini") << "[Touch]\npad_visible = 1\n";
    const std::string record = dir_ / "touch.trace";
    const int port = tova_test::free_loopback_port(SOCK_STREAM);
    auto tova = start("touch", {"--touch-emulation", "--tcp-observe", std::to_string(port)},
                      {{"OXBOW_INPUT_RECORD", record}, {"OXBOW_TOUCH_DPI", "101.6"}, {"OXBOW_TCP_TOKEN", "0"}});
    ASSERT_TRUE(tova->wait_for_err("host_window: presentation drawable=720x480", 30)) << tova->err();
    EXPECT_TRUE(tova->wait_for_err("emulation=on", 5)) << tova->err();

    oxbow::PadGeometry g;
    g.px_per_mm = 4;
    g.drawable_w = g.game_w = 720;
    g.drawable_h = g.game_h = 480;
    const oxbow::PadLayout pad = oxbow::compute_pad_layout(g);
    const int ox = (1280 - 720) / 2, oy = (800 - 480) / 2;
    const std::string at_a = std::to_string(ox + static_cast<int>(pad.a_center_x)) + " " +
                             std::to_string(oy + static_cast<int>(pad.a_center_y));
    pause_ms(500);
    const oxbow::RgbImage shown = shot("touch_pad");
    // The saved choice shows the pad: A's red fill over the picture, read
    // beside the button's letter, half a radius right of the centre.
    const std::size_t a_px =
        (static_cast<std::size_t>(oy + static_cast<int>(pad.a_center_y)) * shown.width +
         static_cast<std::size_t>(ox + static_cast<int>(pad.a_center_x + pad.a_radius / 2))) * 3;
    EXPECT_GT(shown.pixels[a_px], shown.pixels[a_px + 1] + 60) << "no pad at A";
    xdo("mousemove " + at_a + " mousedown 1 sleep 0.8 mouseup 1");
    pause_ms(300);

    // The script: one finger down and up in the middle of the picture.
    const std::string script =
        "{\"cmd\":\"touch_script\",\"steps\":[{\"f\":0,\"phase\":\"down\",\"pointer\":7,\"x\":120,\"y\":80},"
        "{\"f\":6,\"phase\":\"up\",\"pointer\":7,\"x\":120,\"y\":80}]}";
    const std::string queued = ask(port, script);
    EXPECT_NE(queued.find("\"ok\":true"), std::string::npos) << queued;
    std::string events;
    EXPECT_TRUE(wait_for(
        [&] {
            events = ask(port, "{\"cmd\":\"touch_events\"}");
            return events.find("\"pointer\":7") != std::string::npos && events.find("\"up\"") != std::string::npos;
        },
        5))
        << events;

    const std::string at_menu = std::to_string(ox + static_cast<int>(pad.menu_rect.x + pad.menu_rect.width / 2)) +
                                " " + std::to_string(oy + static_cast<int>(pad.menu_rect.y + pad.menu_rect.height / 2));
    xdo("mousemove " + at_menu + " click 1");
    pause_ms(600);
    const oxbow::RgbImage menu = shot("touch_menu");
    // Display, Audio, System, Input: its first row switches the pad off,
    // and the choice is written to config.ini's "[Touch]".
    keys({"Down", "Down", "Down", "Return"});
    (void)shot("touch_input_rows");
    keys({"Return"});
    EXPECT_TRUE(tova->wait_for_err("host_window: touch pad hidden", 5)) << tova->err();
    stop(*tova);
    const std::string config = read_text(user() / "config.ini");
    EXPECT_NE(config.find("[Touch]\npad_visible = 0\n"), std::string::npos) << config;
    // The menu's near-black panel over the dimmed game, inside its left edge.
    const std::size_t mid = (static_cast<std::size_t>(400) * menu.width + 315) * 3;
    EXPECT_LT(menu.pixels[mid] + menu.pixels[mid + 1] + menu.pixels[mid + 2], 120)
        << int(menu.pixels[mid]) << "," << int(menu.pixels[mid + 1]) << "," << int(menu.pixels[mid + 2]);

    const window_test::KeyTrace seen = window_test::read_key_trace(record, "0x03FE");
    EXPECT_GE(seen.frames_held, 20) << read_text(record);
}

}  // namespace
