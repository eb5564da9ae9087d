// Real tova processes playing online matches over loopback with SDL's dummy
// drivers: two peers to a frame limit and on from their paired files, a
// SIGTERM to one peer saving the match on both, a hub with three guests,
// and our link cartridge with one peer's wall clock a day ahead.
#include <gtest/gtest.h>

#include <signal.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <chrono>
#include <cstdlib>
#include <map>
#include <thread>
#include <fstream>
#include <memory>
#include <algorithm>
#include <string>
#include <vector>

#include "peer_process.h"
#include "runtime/image/png_file.h"
#include "tova_process.h"
#include "xvfb_display.h"

namespace {

using Peer = window_test::Child;

const std::string kDemo = std::string(TOVA_ROM_DIR) + "/demo.gba";
const std::string kDemoToml = std::string(TOVA_SOURCE_DIR) + "/tests/roms/demo/game.toml";
const std::string kLink = std::string(TOVA_ROM_DIR) + "/link_cable.gba";

// The text from the first place marker stands to the end of its line, or empty.
std::string line_from(const std::string& text, const std::string& marker) {
    const std::size_t at = text.find(marker);
    if (at == std::string::npos) return {};
    return text.substr(at, std::min(text.find('\n', at), text.size()) - at);
}

// The digits right after key in line ("tick=" of "... tick=600 ..."), or empty.
std::string number_after(const std::string& line, const std::string& key) {
    const std::size_t at = line.find(key);
    if (at == std::string::npos) return {};
    std::size_t end = at + key.size();
    while (end < line.size() && line[end] >= '0' && line[end] <= '9') ++end;
    return line.substr(at + key.size(), end - at - key.size());
}

struct MatchSpec {
    std::string toml = kDemoToml;
    std::string rom = kDemo;
    std::uint32_t players = 2;
    std::uint32_t frames = 0;  // 0: until a peer leaves
    std::uint32_t session = 0;
    bool delay_sync = false;
    std::vector<std::string> resume;      // one paired file per seat, or empty
    std::map<std::string, std::string> env = {{"GBA_NETPLAY_TEST_MASH", "30"}};
    std::vector<std::string> seat1_prefix;  // e.g. faketime for seat 1
    bool dummy_video = true;
};

// The end of a peer's error stream without the per-tick engine lines.
std::string quiet_tail(const std::string& err) {
    std::string kept;
    std::size_t at = 0;
    while (at < err.size()) {
        std::size_t end = err.find('\n', at);
        if (end == std::string::npos) end = err.size();
        const std::string line = err.substr(at, end - at);
        if (line.rfind("rbe: ", 0) != 0 && line.find("hitch ") == std::string::npos) kept += line + "\n";
        at = end + 1;
    }
    return kept.size() > 4000 ? kept.substr(kept.size() - 4000) : kept;
}

// The peer itself, under its hang-limit wrapper.
pid_t child_of(pid_t wrapper) {
    std::ifstream in("/proc/" + std::to_string(wrapper) + "/task/" + std::to_string(wrapper) + "/children");
    pid_t child = -1;
    in >> child;
    return child;
}

// SIGTERM to the peer itself: timeout(1) passes a signal on twice (to the
// child and to its group), and a second quit leaves without saving.
void terminate_peer(const window_test::Child& wrapper) {
    const pid_t peer = child_of(wrapper.pid());
    ASSERT_GT(peer, 0) << "no peer under wrapper " << wrapper.pid();
    ASSERT_EQ(kill(peer, SIGTERM), 0);
}

struct Match {
    tova_test::TempDir dir;
    std::vector<std::unique_ptr<Peer>> peers;
    std::vector<std::string> pairs;

    void start(const MatchSpec& m, const std::string& tag) {
        const int port = netplay_process::free_udp_port();
        ASSERT_GT(port, 0);
        std::map<std::string, std::string> env = m.env;
        if (m.dummy_video) env["SDL_VIDEODRIVER"] = "dummy";
        env["SDL_AUDIODRIVER"] = "dummy";
        for (std::uint32_t seat = 0; seat < m.players; ++seat) {
            const std::string folder = dir / (tag + std::to_string(seat));
            pairs.push_back(folder + "/match.paired");
            std::vector<std::string> args = {TOVA_BIN, m.toml, "--rom", m.rom, "--save", folder + "/own.sav",
                                             "--netplay-seat", std::to_string(seat), "--netplay-players",
                                             std::to_string(m.players), "--netplay-session", std::to_string(m.session),
                                             "--netplay-checkpoint", pairs.back()};
            if (seat == 0) {
                args.insert(args.end(), {"--netplay-bind", "127.0.0.1:" + std::to_string(port)});
            } else {
                args.insert(args.end(), {"--netplay-bind", "127.0.0.1:0", "--netplay-peer",
                                         "127.0.0.1:" + std::to_string(port)});
            }
            if (m.frames) args.insert(args.end(), {"--frames", std::to_string(m.frames)});
            if (m.delay_sync) args.push_back("--netplay-delay-sync");
            if (!m.resume.empty()) args.insert(args.end(), {"--netplay-resume", m.resume[seat]});
            peers.push_back(netplay_process::start_peer(args, env, folder,
                                                        seat == 1 ? m.seat1_prefix : std::vector<std::string>{}));
            ASSERT_GT(peers.back()->pid(), 0);
        }
    }

    // Every peer ended with 0 and printed the same agreed tick and replay
    // count; the paired files are byte for byte the same. The replay count
    // is each seat's own: a seat held longer than an episode's time-out may
    // have replayed an episode the others gave up, so a match with such a
    // pause compares only the rest.
    void expect_equal_end(std::uint32_t tick, bool same_replays = true) {
        // Every seat's end first, so a failure shows each side of the match.
        std::string failed;
        for (std::size_t seat = 0; seat < peers.size(); ++seat) {
            const int code = peers[seat]->wait();
            if (code != 0)
                failed += "seat " + std::to_string(seat) + " ended with " + std::to_string(code) + "\n" +
                          quiet_tail(peers[seat]->err()) + "\n";
        }
        if (!failed.empty())
            for (std::size_t seat = 0; seat < peers.size(); ++seat)
                if (failed.find("seat " + std::to_string(seat) + " ended") == std::string::npos)
                    failed += "seat " + std::to_string(seat) + " ended with 0\n" + quiet_tail(peers[seat]->err()) + "\n";
        ASSERT_TRUE(failed.empty()) << failed;
        std::string replay_line;
        for (std::size_t seat = 0; seat < peers.size(); ++seat) {
            Peer& p = *peers[seat];
            const std::string out = p.out();
            const std::string agreed = line_from(out, "netplay agreed tick=");
            ASSERT_FALSE(agreed.empty()) << out;
            if (tick) {
                EXPECT_EQ(number_after(agreed, "tick="), std::to_string(tick)) << "seat " << seat;
            }
            EXPECT_FALSE(number_after(agreed, "bytes=").empty()) << agreed;
            EXPECT_EQ(number_after(agreed, "machine="), std::to_string(seat));
            const std::string replay = line_from(out, "netplay replay=");
            ASSERT_FALSE(number_after(replay, "replay=").empty()) << out;
            EXPECT_NE(replay.find(" view=0"), std::string::npos) << replay;
            if (seat == 0) {
                replay_line = replay;
            } else if (same_replays) {
                EXPECT_EQ(replay, replay_line) << "seat " << seat;
            }
            EXPECT_NE(out.find("netplay saved pair=" + pairs[seat]), std::string::npos) << out;
        }
        const auto first = tova_test::file_bytes(pairs[0]);
        ASSERT_GT(first.size(), 1000u);
        for (std::size_t seat = 1; seat < pairs.size(); ++seat)
            EXPECT_TRUE(tova_test::file_bytes(pairs[seat]) == first) << "seat " << seat << " holds another file";
    }
};

TEST(NetplayProcesses, PairPlaysSixHundredTicksAndResumesEqual) {
    Match first;
    MatchSpec spec;
    spec.frames = 600;
    spec.session = 1234;
    first.start(spec, "first");
    first.expect_equal_end(600);
    if (HasFailure()) return;

    // Each seat continues from its own paired file.
    Match again;
    spec.frames = 300;
    spec.resume = first.pairs;
    again.start(spec, "again");
    again.expect_equal_end(300);
    EXPECT_FALSE(tova_test::file_bytes(again.pairs[0]) == tova_test::file_bytes(first.pairs[0]))
        << "the resumed match did not move on";
}

TEST(NetplayProcesses, DelaySyncPairEndsEqual) {
    Match m;
    MatchSpec spec;
    spec.frames = 240;
    spec.session = 99;
    spec.delay_sync = true;
    m.start(spec, "delay");
    m.expect_equal_end(240);
}

TEST(NetplayProcesses, SigtermToOnePeerSavesAndLeavesOnBoth) {
    Match m;
    MatchSpec spec;
    spec.session = 4321;
    m.start(spec, "term");
    ASSERT_TRUE(m.peers[1]->wait_for_err("RB boot digest agreed", 60)) << m.peers[1]->err();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    ASSERT_NO_FATAL_FAILURE(terminate_peer(*m.peers[1]));
    m.expect_equal_end(0);
    // Both stopped at the boundary 64 ticks after the request.
    const std::string planned =
        number_after(line_from(m.peers[0]->err(), "gba checkpoint planned seat=0 "), "target=");
    ASSERT_FALSE(planned.empty()) << m.peers[0]->err();
    EXPECT_NE(m.peers[0]->out().find("netplay agreed tick=" + planned + " "), std::string::npos);
}

TEST(NetplayProcesses, HubAndThreeGuestsEndEqual) {
    Match m;
    MatchSpec spec;
    spec.players = 4;
    spec.frames = 300;
    spec.session = 4444;
    m.start(spec, "hub");
    m.expect_equal_end(300);
}

// Our link cartridge (its own configuration with the image's digest); the
// second peer's wall clock runs a day ahead, which only seeds the clocks.
TEST(NetplayProcesses, LinkCartridgeWithOneClockADayAheadEndsEqual) {
    if (std::system("command -v faketime >/dev/null 2>&1") != 0) GTEST_SKIP() << "faketime missing (scripts/deps.sh)";
    Match m;
    const std::string toml = m.dir / "link.toml";
    std::ofstream(toml) << "[game]\nshort_name = \"link\"\n\n[rom]\nsha1 = \"" << tova_test::sha1_of_file(kLink)
                        << "\"\n\n[save]\ntype = \"sram\"\n\n[netplay]\ngame_id = \"TOVA-LINK\"\n"
                        << "identity_digest = \"" << std::string(64, 'a') << "\"\nlobby_digest = \""
                        << std::string(64, 'b') << "\"\n";
    MatchSpec spec;
    spec.toml = toml;
    spec.rom = kLink;
    spec.frames = 300;
    spec.session = 777;
    spec.seat1_prefix = {"/usr/bin/faketime", "-f", "+1d"};
    m.start(spec, "link");
    m.expect_equal_end(300);
}

bool xdo(const std::string& display, const std::string& what) {
    return std::system(("DISPLAY=" + display + " xdotool " + what + " >/dev/null 2>&1").c_str()) == 0;
}

// Two peers with real windows on the display; player 2's window moved
// aside, player 1's raised over it.
void open_match_windows(Match& m, const tova_test::Xvfb& x, std::uint32_t session, const std::string& tag,
                        const std::string& move) {
    ASSERT_FALSE(x.display().empty());
    MatchSpec spec;
    spec.session = session;
    spec.dummy_video = false;
    spec.env["DISPLAY"] = x.display();
    m.start(spec, tag);
    // Every seat running before the test acts: a seat still connecting when
    // its window is closed leaves at once without saving.
    for (const auto& peer : m.peers) ASSERT_TRUE(peer->wait_for_err("RB boot digest agreed", 60)) << peer->err();
    // A loaded machine may still show a waiting status in the title for a while.
    const auto xdo_soon = [&](const std::string& what) {
        for (int tries = 0; tries < 40; ++tries) {
            if (xdo(x.display(), what)) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        }
        return false;
    };
    std::this_thread::sleep_for(std::chrono::seconds(2));
    EXPECT_TRUE(xdo_soon("search --name '^TOVA - Online - Player 2$' windowmove %1 " + move));
    ASSERT_TRUE(xdo_soon("search --name '^TOVA - Online - Player 1$' windowraise %1"))
        << "no window titled 'TOVA - Online - Player 1'";
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
}

// Root screenshot of the display, read back.
oxbow::RgbImage root_shot(const std::string& display, const std::string& file) {
    oxbow::RgbImage image;
    if (std::system(("DISPLAY=" + display + " import -window root -depth 8 PNG24:" + file).c_str()) == 0)
        oxbow::read_png(file, image);
    return image;
}

bool have_window_tools() {
    return window_test::have("Xvfb") && window_test::have("xdotool") && window_test::have("import");
}

// In a real window: the title names the online seat and the window shows
// the running picture (the screenshot was looked at).
TEST(NetplayProcesses, WindowUnderXvfbShowsTheOnlineTitleAndThePicture) {
    if (!have_window_tools()) GTEST_SKIP() << "Xvfb, xdotool or ImageMagick import missing (scripts/deps.sh)";
    Match m;
    tova_test::Xvfb x(m.dir.path());
    ASSERT_NO_FATAL_FAILURE(open_match_windows(m, x, 5, "window", "640 400"));
    const std::string shot = m.dir / "online-window.png";
    const oxbow::RgbImage image = root_shot(x.display(), shot);
    ASSERT_GT(image.width, 0u) << "no screenshot " << shot;
    // The first window's picture (720 x 480 at 280, 160): the demo's
    // checkerboard and sprites, not an empty or single-colour window.
    std::map<std::uint32_t, int> colours;
    for (std::uint32_t y = 170; y < 630 && y < image.height; y += 3)
        for (std::uint32_t x0 = 290; x0 < 630 && x0 < image.width; x0 += 3) {
            const std::uint8_t* p = &image.pixels[(static_cast<std::size_t>(y) * image.width + x0) * 3];
            ++colours[(p[0] << 16) | (p[1] << 8) | p[2]];
        }
    EXPECT_GE(colours.size(), 4u) << "screenshot " << shot;
    ASSERT_NO_FATAL_FAILURE(terminate_peer(*m.peers[1]));
    m.expect_equal_end(0);
    std::fprintf(stderr, "screenshot: %s\n", shot.c_str());
    if (std::getenv("NETPLAY_KEEP_SHOT")) std::filesystem::copy_file(shot, std::getenv("NETPLAY_KEEP_SHOT"),
                                                                      std::filesystem::copy_options::overwrite_existing);
}


// Pixels in [x0, x1) x [y0, y1) of the shot that the test accepts.
template <class Pred>
int count_pixels(const oxbow::RgbImage& image, std::uint32_t x0, std::uint32_t y0, std::uint32_t x1, std::uint32_t y1,
                 Pred pred) {
    int n = 0;
    for (std::uint32_t y = y0; y < y1 && y < image.height; ++y)
        for (std::uint32_t x = x0; x < x1 && x < image.width; ++x) {
            const std::uint8_t* p = &image.pixels[(static_cast<std::size_t>(y) * image.width + x) * 3];
            n += pred(p[0], p[1], p[2]) ? 1 : 0;
        }
    return n;
}

// The performance hotkey (F) turns the readout on: the fps line and the
// network line are written in the window's top-left corner; while player 2
// is silent the window shows the waiting alert across the picture's middle.
TEST(NetplayProcesses, WindowShowsTheReadoutAndTheWaitingAlertAsText) {
    if (!have_window_tools()) GTEST_SKIP() << "Xvfb, xdotool or ImageMagick import missing (scripts/deps.sh)";
    Match m;
    tova_test::Xvfb x(m.dir.path());
    ASSERT_NO_FATAL_FAILURE(open_match_windows(m, x, 6, "readout", "1000 700"));
    const oxbow::RgbImage plain = root_shot(x.display(), m.dir / "plain.png");
    ASSERT_GT(plain.width, 0u);

    ASSERT_TRUE(xdo(x.display(), "search --name '^TOVA - Online - Player 1$' windowfocus --sync %1 key f"));
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    // The window title carries the fps once the readout is on.
    EXPECT_TRUE(xdo(x.display(), "search --name '^TOVA - Online - Player 1 .*fps$'"))
        << "the hotkey did not turn the readout on";
    const std::string readout_file = m.dir / "readout.png";
    const oxbow::RgbImage readout = root_shot(x.display(), readout_file);
    ASSERT_EQ(readout.width, plain.width);

    // The window's picture is 720 x 480 at (280, 160). The readout's letters
    // are near-white grey (smoothed at their edges) in dark boxes at its top
    // left; left of the game's own title the demo's picture there is green
    // with no white.
    const auto letter = [](int r, int g, int b) {
        return r >= 190 && g >= 190 && b >= 190 && std::abs(r - g) < 12 && std::abs(g - b) < 12;
    };
    const auto dark = [](int r, int g, int b) { return r < 40 && g < 40 && b < 40; };
    const int fps_line = count_pixels(readout, 280, 160, 500, 187, letter);
    const int net_line = count_pixels(readout, 280, 187, 500, 215, letter);
    const int boxes = count_pixels(readout, 280, 160, 500, 215, dark);
    std::fprintf(stderr, "readout corner: fps line %d, net line %d, box %d; without: %d, %d (%s)\n", fps_line,
                 net_line, boxes, count_pixels(plain, 280, 160, 500, 215, letter),
                 count_pixels(plain, 280, 160, 500, 215, dark), readout_file.c_str());
    EXPECT_LT(count_pixels(plain, 280, 160, 500, 215, letter), 20);
    EXPECT_LT(count_pixels(plain, 280, 160, 500, 215, dark), 200);
    EXPECT_GT(fps_line, 30) << readout_file;
    EXPECT_GT(net_line, 120) << readout_file;
    EXPECT_GT(boxes, 1500) << readout_file;

    // Player 2 stops answering: player 1's window shows the alert's text
    // (its colour, smoothed only at the letters' edges) in the middle of the
    // picture; no colour of the demo comes that close to it.
    const pid_t seat2 = child_of(m.peers[1]->pid());
    ASSERT_GT(seat2, 0);
    ASSERT_EQ(kill(seat2, SIGSTOP), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(3500));
    const std::string alert_file = m.dir / "alert.png";
    const oxbow::RgbImage alert = root_shot(x.display(), alert_file);
    ASSERT_EQ(kill(seat2, SIGCONT), 0);
    const auto alert_letter = [](int r, int g, int b) {
        return r >= 243 && std::abs(g - 236) <= 12 && std::abs(b - 150) <= 15;
    };
    const int alert_pixels = count_pixels(alert, 280, 160 + 160, 280 + 720, 160 + 320, alert_letter);
    std::fprintf(stderr, "alert letters: %d (%s)\n", alert_pixels, alert_file.c_str());
    EXPECT_EQ(count_pixels(readout, 280, 160 + 160, 280 + 720, 160 + 320, alert_letter), 0);
    EXPECT_GT(alert_pixels, 60) << alert_file;
    EXPECT_TRUE(m.peers[0]->wait_for_err("every player is answering again", 30)) << m.peers[0]->err();

    ASSERT_NO_FATAL_FAILURE(terminate_peer(*m.peers[1]));
    // Seat 2 was stopped past the episode time-out.
    m.expect_equal_end(0, false);
    if (const char* keep = std::getenv("NETPLAY_KEEP_SHOT"))
        for (const char* f : {"plain.png", "readout.png", "alert.png"})
            std::filesystem::copy_file(m.dir / f, std::string(keep) + "-" + f,
                                       std::filesystem::copy_options::overwrite_existing);
}

}  // namespace
