// The software menu renderer chosen for the session window: the window
// (SDL's dummy driver, frames saved) shows exactly what the renderer draws
// over the game picture, and a mouse click in the window reaches the
// renderer's own hit-testing at the same output pixel.
#include <gtest/gtest.h>

#include <SDL.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "../menu/fake_menu_host.h"
#include "dummy_saved_frame.h"
#include "host/window/host_window.h"
#include "menu/runtime_ui_software/runtime_ui_software.h"
#include "menu/session_menu_overlay/menu_overlay.h"
#include "tova_process.h"

namespace fs = std::filesystem;

namespace {

const char* const kOnOff[] = {"Off", "On"};
const RovezoRuntimeUiItem kItems[] = {
    {"display.fullscreen", "Display", "Fullscreen", nullptr, ROVEZO_RUNTIME_UI_TOGGLE, 0, 1, 1, kOnOff, 2, nullptr},
    {"display.scale", "Display", "Window scale", nullptr, ROVEZO_RUNTIME_UI_RANGE, 1, 8, 1, nullptr, 0, nullptr},
    {"audio.volume", "Audio", "Volume", nullptr, ROVEZO_RUNTIME_UI_RANGE, 0, 100, 5, nullptr, 0, nullptr},
    {"system.quit", "System", "Quit", nullptr, ROVEZO_RUNTIME_UI_ACTION, 0, 0, 1, nullptr, 0, nullptr},
};

struct Menu {
    FakeMenuHost host;
    RovezoRuntimeUi* ui = nullptr;
    Menu() {
        host.values = {{"display.scale", 2}, {"audio.volume", 80}};
        RovezoRuntimeUiConfig c = host.config(kItems, sizeof kItems / sizeof kItems[0]);
        ui = rovezo_runtime_ui_create(&c);
        host.ui = ui;
        rovezo_runtime_ui_open(ui);
    }
    ~Menu() { rovezo_runtime_ui_destroy(ui); }
};

// A game picture: bands of two colours.
std::vector<std::uint8_t> game_frame() {
    std::vector<std::uint8_t> f(240 * 160 * 3);
    for (int y = 0; y < 160; ++y)
        for (int x = 0; x < 240; ++x) {
            std::uint8_t* p = &f[static_cast<std::size_t>(y * 240 + x) * 3];
            const bool a = ((x / 8 + y / 8) & 1) != 0;
            p[0] = a ? 192 : 48, p[1] = a ? 160 : 96, p[2] = a ? 64 : 192;
        }
    return f;
}

// What the window must show: the picture at 2x with the menu drawn into it.
oxbow::RgbImage expected(RovezoRuntimeUi* ui, const std::vector<std::uint8_t>& frame) {
    std::vector<std::uint32_t> px(480 * 320);
    for (int y = 0; y < 320; ++y)
        for (int x = 0; x < 480; ++x) {
            const std::uint8_t* s = &frame[static_cast<std::size_t>((y / 2) * 240 + x / 2) * 3];
            px[static_cast<std::size_t>(y * 480 + x)] = 0xFF000000u | s[0] << 16 | s[1] << 8 | s[2];
        }
    rovezo_runtime_ui_render_argb8888(ui, px.data(), 480, 320, 480 * 4);
    oxbow::RgbImage img{480, 320, {}};
    for (std::uint32_t p : px) {
        img.pixels.push_back(static_cast<std::uint8_t>(p >> 16));
        img.pixels.push_back(static_cast<std::uint8_t>(p >> 8));
        img.pixels.push_back(static_cast<std::uint8_t>(p));
    }
    return img;
}

void click(Uint32 window_id, int x, int y) {
    for (Uint32 type : {SDL_MOUSEBUTTONDOWN, SDL_MOUSEBUTTONUP}) {
        SDL_Event e{};
        e.type = type;
        e.button.button = SDL_BUTTON_LEFT;
        e.button.state = type == SDL_MOUSEBUTTONDOWN ? SDL_PRESSED : SDL_RELEASED;
        e.button.clicks = 1;
        e.button.windowID = window_id;
        e.button.x = x;
        e.button.y = y;
        SDL_PushEvent(&e);
    }
}

class SoftwareMenuWindow : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(tmp_.path().empty());
        old_cwd_ = fs::current_path();
        fs::current_path(dir_);
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        setenv("SDL_VIDEO_DUMMY_SAVE_FRAMES", "1", 1);
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        unsetenv("OXBOW_SCREEN");
    }
    void TearDown() override {
        SDL_Quit();
        fs::current_path(old_cwd_);
    }
    tova_test::TempDir tmp_;
    const fs::path dir_{tmp_.path()};
    fs::path old_cwd_;
};

TEST_F(SoftwareMenuWindow, TheWindowShowsTheSoftwareMenuAndItTakesTheMouse) {
    Menu shown, twin;
    oxbow::HostWindow window;
    window.set_software_menu(true);  // as the session's --software-menu does
    ASSERT_TRUE(window.open(2, 240, 160, "menu", nullptr, false, false, false, false, 0));
    auto overlay = oxbow::attach_menu_overlay(window, shown.ui);
    ASSERT_TRUE(overlay);
    const auto frame = game_frame();
    window.present(frame.data());
    const oxbow::RgbImage first = expected(twin.ui, frame);
    EXPECT_TRUE(tova_test::newest_dummy_frame(dir_).pixels == first.pixels) << "the menu as drawn in the window";

    // A click on the second row of the section list, in window pixels.
    RovezoRuntimeUiLayout l{};
    rovezo_runtime_ui_software_layout(twin.ui, 480, 320, &l);
    const int x = l.panel_x + l.panel_width / 2, y = l.header_height + l.row_height + l.row_height / 2 - 3 * l.u;
    // The window's own id: the only SDL window of this test.
    Uint32 id = 0;
    for (Uint32 i = 1; i < 64 && !id; ++i)
        if (SDL_GetWindowFromID(i)) id = i;
    ASSERT_NE(id, 0u);
    click(id, x, y);
    (void)window.pump();
    (void)rovezo_runtime_ui_handle_pointer(twin.ui, 480, 320, x, y, 1);
    (void)rovezo_runtime_ui_handle_pointer(twin.ui, 480, 320, x, y, 0);
    window.present(frame.data());
    const oxbow::RgbImage second = expected(twin.ui, frame);
    EXPECT_FALSE(second.pixels == first.pixels) << "the click changed nothing in the menu";
    EXPECT_TRUE(tova_test::newest_dummy_frame(dir_).pixels == second.pixels) << "the click missed its row";

    // Closed, the picture is the game's alone.
    rovezo_runtime_ui_close(shown.ui);
    window.present(frame.data());
    const oxbow::RgbImage plain = tova_test::newest_dummy_frame(dir_);
    ASSERT_EQ(plain.width, 480u);
    for (int yy = 0; yy < 320; yy += 3)
        for (int xx = 0; xx < 480; xx += 3)
            ASSERT_EQ(0, std::memcmp(&plain.pixels[static_cast<std::size_t>(yy * 480 + xx) * 3],
                                     &frame[static_cast<std::size_t>((yy / 2) * 240 + xx / 2) * 3], 3))
                << xx << "," << yy;
    overlay.reset();
    window.close();
}

}  // namespace
