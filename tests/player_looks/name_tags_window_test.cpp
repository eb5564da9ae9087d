// The hero cartridge on two consoles in a real window under Xvfb, with the
// looks a match installs: the window shows the local console's recoloured
// heroes and draws their name tags through its text overlay. The screenshot
// (kept beside the test binary) is checked against the picture processor's
// shown picture at 3x and against the labels the tag drawer places, and the
// session's hashes are those of a run without looks.
#include <gtest/gtest.h>

#include <SDL.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "../gorsk/tag_overlay.h"
#include "../multiplayer/session_fixture.h"
#include "../session/xvfb_display.h"
#include "gba/ppu/gba_ppu.h"
#include "host/window/host_window.h"
#include "menu/tova_gorsk/player_looks.h"
#include "multiplayer/netplay/netplay_launch.h"
#include "runtime/image/png_file.h"

namespace fs = std::filesystem;

namespace {

constexpr int kScale = 3;
constexpr std::uint64_t kShotFrame = 40;  // away from the game's bank swaps

bool have(const char* tool) {
    return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}


const std::uint8_t* at(const oxbow::RgbImage& img, int x, int y) {
    return &img.pixels[(static_cast<std::size_t>(y) * img.width + static_cast<std::size_t>(x)) * 3];
}

bool inside(const gorsk_test::Call& r, int x, int y) {
    return x >= static_cast<int>(r.x) - 1 && x <= static_cast<int>(r.x + r.w) + 1 && y >= static_cast<int>(r.y) - 1 &&
           y <= static_cast<int>(r.y + r.h) + 1;
}

TEST(NameTagsWindow, TheWindowShowsRecolouredHeroesAndTheirTags) {
    if (!have("Xvfb") || !have("import") || !have("xwininfo"))
        GTEST_SKIP() << "Xvfb, ImageMagick import or xwininfo missing (scripts/deps.sh)";
    const fs::path dir = fs::temp_directory_path() / ("tova_tags_window_" + std::to_string(getpid()));
    fs::create_directories(dir);
    tova_test::Xvfb x(dir.string());
    ASSERT_FALSE(x.display().empty());
    setenv("DISPLAY", x.display().c_str(), 1);
    setenv("SDL_VIDEODRIVER", "x11", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    unsetenv("OXBOW_SCREEN");
    unsetenv("OXBOW_WINDOW_HIDDEN");

    const auto rom = session_test::read_rom("hero_looks");
    ASSERT_FALSE(rom.empty());
    // The peer on seat 0: its own hero green, the other player's blue.
    oxbow::GbaNetplayLaunch launch;
    tova::GorskLooks looks;
    looks.names = {"ANA", "BEA", "", ""};
    looks.colors = {0x00FF80, 0x2040FF, tova::kGorskUnset, tova::kGorskUnset};
    looks.show_names = true;
    tova::install_gorsk_looks(launch, looks);

    oxbow::HostWindow window;
    const char* title = "tova tags";
    ASSERT_TRUE(window.open(kScale, 240, 160, title, nullptr, false, false, false, false, 0));
    tova::attach_player_looks(launch, window);
    auto s = session_test::make_session(rom, 2);
    std::vector<std::uint32_t> hashes;
    std::vector<std::uint8_t> shown, machine;
    oxbow::RgbImage shot;
    gorsk_test::TagOverlay labels({0, 0, 240 * kScale, 160 * kScale}, 240 * kScale, 160 * kScale);
    for (std::uint64_t f = 0; f <= kShotFrame + 20; ++f) {
        s->run_frame(session_test::key_row(f, 2));
        tova::apply_player_looks(launch, *s);
        const gba::GbaPpu& ppu = s->machine(100).ppu;
        window.present(ppu.latched_framebuffer(), ppu.view_width(), ppu.view_height());
        (void)window.pump();
        hashes.push_back(s->state_hash());
        if (f != kShotFrame) continue;
        shown.assign(ppu.latched_framebuffer(), ppu.latched_framebuffer() + gba::kScreenBytes);
        machine.assign(ppu.machine_latched_framebuffer(), ppu.machine_latched_framebuffer() + gba::kScreenBytes);
        tova::draw_tags(&labels);  // where the window's drawer put them
        SDL_Delay(300);
        const std::string path = (fs::current_path() / "name_tags_window.png").string();
        ASSERT_EQ(std::system(("import -window root -depth 8 PNG24:" + path).c_str()), 0);
        ASSERT_TRUE(oxbow::read_png(path, shot));
        std::cout << "screenshot " << path << "\n";
    }
    int ox = 0, oy = 0;
    ASSERT_TRUE(tova_test::window_origin(x.display(), title, &ox, &oy));
    window.close();
    SDL_Quit();

    // Two labels, each a box, a bar and a name, apart from each other.
    std::vector<gorsk_test::Call> boxes, bars, names;
    for (const auto& c : labels.calls) {
        if (c.kind == 't') names.push_back(c);
        else (c.color == 0xC8260C14u ? boxes : bars).push_back(c);
    }
    ASSERT_EQ(boxes.size(), 2u);
    ASSERT_EQ(bars.size(), 2u);
    ASSERT_EQ(names.size(), 2u);
    const auto& first = boxes[0];
    const auto& second = boxes[1];
    EXPECT_TRUE(first.x + first.w < second.x || second.x + second.w < first.x || first.y + first.h < second.y ||
                second.y + second.h < first.y);

    // Outside the labels the window shows the shown picture at 3x, pixel for pixel.
    ASSERT_GE(shot.width, static_cast<std::uint32_t>(ox + 240 * kScale));
    ASSERT_GE(shot.height, static_cast<std::uint32_t>(oy + 160 * kScale));
    int compared = 0, recoloured = 0;
    for (int y = 0; y < 160 * kScale; ++y)
        for (int xx = 0; xx < 240 * kScale; ++xx) {
            bool in_label = false;
            for (const auto& b : boxes) in_label = in_label || inside(b, xx, y);
            if (in_label) continue;
            const std::uint8_t* want = &shown[(static_cast<std::size_t>(y / kScale) * 240 + xx / kScale) * 3];
            const std::uint8_t* got = at(shot, ox + xx, oy + y);
            ASSERT_TRUE(got[0] == want[0] && got[1] == want[1] && got[2] == want[2])
                << xx << "," << y << ": " << int(got[0]) << " " << int(got[1]) << " " << int(got[2]) << " want "
                << int(want[0]) << " " << int(want[1]) << " " << int(want[2]);
            ++compared;
        }
    EXPECT_GT(compared, 200000);
    // The heroes are recoloured: the shown picture differs from the machine's (the game's colours).
    for (std::size_t i = 0; i < shown.size(); i += 3)
        recoloured += shown[i] != machine[i] || shown[i + 1] != machine[i + 1] || shown[i + 2] != machine[i + 2];
    EXPECT_GT(recoloured, 100) << "the shown picture is not recoloured";

    // Bars in the players' colours, names in warm white, boxes dark over the picture.
    const std::uint8_t colours[2][3] = {{0x00, 0xFF, 0x80}, {0x20, 0x40, 0xFF}};
    for (int i = 0; i < 2; ++i) {
        const auto& bar = bars[static_cast<std::size_t>(i)];
        const std::uint32_t rgb = bar.color;
        const std::uint8_t want[3] = {static_cast<std::uint8_t>(rgb & 0xFF), static_cast<std::uint8_t>(rgb >> 8),
                                      static_cast<std::uint8_t>(rgb >> 16)};
        const std::uint8_t* c = colours[want[1] == 0xFF ? 0 : 1];
        const std::uint8_t* got = at(shot, ox + static_cast<int>(bar.x + bar.w / 2), oy + static_cast<int>(bar.y + bar.h / 2));
        EXPECT_TRUE(got[0] == c[0] && got[1] == c[1] && got[2] == c[2])
            << "bar " << i << ": " << int(got[0]) << " " << int(got[1]) << " " << int(got[2]);
        const auto& n = names[static_cast<std::size_t>(i)];
        int white = 0;
        for (int y = static_cast<int>(n.y); y < static_cast<int>(n.y + 14); ++y)
            for (int xx = static_cast<int>(n.x); xx < static_cast<int>(n.x + 40); ++xx) {
                const std::uint8_t* p = at(shot, ox + xx, oy + y);
                // The window's text is smoothed: near the name colour counts.
                white += p[0] >= 195 && p[1] >= 189 && std::abs(p[2] - 223) <= 60;
            }
        EXPECT_GT(white, 60) << "name " << n.text;
    }
    // The session never saw the looks: its hashes are a plain run's.
    auto plain = session_test::make_session(rom, 2);
    for (std::size_t f = 0; f < hashes.size(); ++f) {
        plain->run_frame(session_test::key_row(f, 2));
        ASSERT_EQ(plain->state_hash(), hashes[f]) << f;
    }
    fs::remove_all(dir);
}

}  // namespace
