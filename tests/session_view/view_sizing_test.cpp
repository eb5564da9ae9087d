// The view of a session: the width cases at start-up, aspect and
// density sizing, the menu's fixed views and the adaptive view through a
// window on SDL's dummy driver.
#include <gtest/gtest.h>

#include <SDL.h>

#include <cstdlib>
#include <string>

#include "gba/ppu/gba_ppu.h"
#include "host/window/host_window.h"
#include "runtime/view/session_view.h"
#include "runtime/view/view_sizing.h"

namespace {

using oxbow::RunOptions;
using oxbow::SessionView;
using oxbow::ViewGeometry;
using oxbow::ViewRequest;

struct StartCase {
    const char* name;
    std::uint16_t game_max;
    std::int32_t cli_width;
    std::optional<std::int32_t> env_width, env_widescreen;
    bool quiet;
    std::uint32_t left, right;
    const char* line;  // expected in the error stream; "" none
};

TEST(SessionView, StartUpWidthCases) {
    const StartCase cases[] = {
        {"not opted in", 240, 320, {}, {}, false, 0, 0,
         "[oxbow:runtime] extended view requested at 320x160, but this game has not opted in; rendering faithful "
         "240x160\n"},
        {"clamped to the game's maximum", 320, 400, {}, {}, false, 40, 40,
         "[oxbow:runtime] requested view 400x160 exceeds this game's validated maximum; clamping to 320x160\n"},
        {"odd pixel goes right", 400, 285, {}, {}, false, 22, 23,
         "[oxbow:runtime] extended view ON: requested=285x160 effective=285x160 margins=22/23; set --view-width 240 "
         "for the faithful view\n"},
        {"OXBOW_WIDESCREEN 40", 400, 240, {}, 40, false, 40, 40, ""},
        {"OXBOW_VIEW_WIDTH wins", 400, 240, 300, 40, false, 30, 30, ""},
        {"above 1280 clamps", 1280, 5000, {}, {}, false, 520, 520, "clamping to 1280x160"},
        {"quiet prints nothing", 320, 400, {}, {}, true, 40, 40, ""},
    };
    for (const StartCase& c : cases) {
        RunOptions options;
        options.extended_view_max_width = c.game_max;
        gba::GbaPpu ppu;
        SessionView view(options, ppu);
        ViewRequest r;
        r.view_width = c.cli_width;
        r.env_view_width = c.env_width;
        r.env_widescreen = c.env_widescreen;
        r.quiet = c.quiet;
        ::testing::internal::CaptureStderr();
        view.start(r);
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(ppu.left_margin, c.left) << c.name;
        EXPECT_EQ(ppu.right_margin, c.right) << c.name;
        EXPECT_EQ(view.view_width(), 240 + c.left + c.right) << c.name;
        EXPECT_EQ(oxbow::g_ws_view_width, 240 + c.left + c.right) << c.name;
        EXPECT_EQ(oxbow::g_ws_active, (c.left | c.right) ? 1u : 0u) << c.name;
        if (c.line[0]) {
            EXPECT_NE(err.find(c.line), std::string::npos) << c.name << ": " << err;
        }
        if (c.quiet) {
            EXPECT_EQ(err, "") << c.name;
        }
        EXPECT_EQ(view.view_mode, (c.left | c.right) ? 1 : 0) << c.name;
    }
}

int g_margin_calls = 0;
void count_margins(std::uint32_t, std::uint32_t) { ++g_margin_calls; }

TEST(SessionView, AdaptiveRequestNeedsTheGameAndAWindow) {
    RunOptions options;
    options.resize_view_max_width = 400;
    gba::GbaPpu ppu;
    ViewRequest r;
    r.resize_view = true;
    {
        SessionView view(options, ppu);
        ::testing::internal::CaptureStderr();
        view.start(r);
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_FALSE(view.resize_driven());
        EXPECT_NE(err.find("capability=no window=no max=400 enabled=no"), std::string::npos) << err;
        EXPECT_NE(err.find("this game has not opted in; rendering faithful/fixed view"), std::string::npos);
    }
    options.resize_view_capable = 1;
    options.extended_view_margins = count_margins;
    {
        SessionView view(options, ppu);
        ::testing::internal::CaptureStderr();
        view.start(r);
        EXPECT_NE(::testing::internal::GetCapturedStderr().find("requires a host window"), std::string::npos);
        EXPECT_FALSE(view.resize_driven());
    }
    r.window = true;
    SessionView view(options, ppu);
    ::testing::internal::CaptureStderr();
    view.start(r);
    (void)::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(view.resize_driven());
    EXPECT_EQ(view.view_mode, 2);
    // No window attached yet: nothing is applied.
    EXPECT_FALSE(view.apply_view(oxbow::split_view(284, 160)));
    EXPECT_EQ(g_margin_calls, 0);
}

TEST(ViewSizing, AspectAndDensity) {
    RunOptions o;
    o.resize_view_max_width = 400;
    ViewGeometry g = oxbow::size_view_by_aspect(1920, 1080, o);
    EXPECT_EQ(g.width, 284u);
    EXPECT_EQ(g.left, 22u);
    EXPECT_EQ(g.height, 160u);
    o.resize_view_max_height = 300;
    g = oxbow::size_view_by_aspect(1000, 1000, o);
    EXPECT_EQ(g.width, 240u);
    EXPECT_EQ(g.height, 240u);
    EXPECT_EQ(g.top, 40u);
    EXPECT_EQ(g.bottom, 40u);
    g = oxbow::size_view_by_aspect(0, 500, o);
    EXPECT_EQ(g.width, 240u);
    EXPECT_EQ(g.height, 160u);
    // Density: 0.3 mm a guest pixel at 96 dpi is 1.13 drawable pixels,
    // so the native fit (4.5) limits; a big window grows up to the maximums.
    o.min_pixel_mm = 0.3f;
    g = oxbow::size_view_by_density(1080, 720, o, 3.7795277, 1.0);
    EXPECT_EQ(g.width, 400u);
    EXPECT_EQ(g.height, 267u);
    g = oxbow::size_view_by_density(1200, 400, o, 3.7795277, 1.0);
    // S = max(3, 1.13) = 3; N = min(2.5, 5) = 2.5; E = min(2.5, max(3, 1.33)) = 2.5
    EXPECT_EQ(g.width, 400u);  // min(400, 480)
    EXPECT_EQ(g.height, 160u);
}

class AdaptiveWindow : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        unsetenv("SDL_VIDEO_DUMMY_SAVE_FRAMES");
    }
    void TearDown() override {
        window_.close();
        SDL_Quit();
    }
    oxbow::HostWindow window_;
};

bool g_hold = false;
void anchor_policy(bool* hold, bool* top) {
    *hold = g_hold;
    *top = true;
}
int g_geometry_calls = 0;
void geometry_hook(ViewGeometry*, int, int) { ++g_geometry_calls; }

TEST_F(AdaptiveWindow, FollowsTheDrawableAndTheMenuModes) {
    RunOptions options;
    options.resize_view_capable = 1;
    options.resize_view_max_width = 400;
    options.extended_view_max_width = 320;
    options.presentation_anchor = anchor_policy;
    options.view_geometry = geometry_hook;
    gba::GbaPpu ppu;
    SessionView view(options, ppu);
    ViewRequest r;
    r.resize_view = true;
    r.window = true;
    r.quiet = true;
    view.start(r);
    ASSERT_TRUE(window_.open(3, 240, 160, "adaptive", nullptr, false, false, true, false, 0));
    view.attach_window(&window_);
    // 720 x 480 is 3:2: nothing to change.
    EXPECT_FALSE(view.update_view());
    window_.adjust_scale(-2);  // 240 x 160
    EXPECT_FALSE(view.update_view());
    // Holding the native view skips the sizing and its geometry hook.
    g_hold = true;
    const int calls = g_geometry_calls;
    EXPECT_FALSE(view.update_view());
    EXPECT_EQ(g_geometry_calls, calls + 1);  // only apply_view's own call
    g_hold = false;
    // The menu's fixed 16:9 view with a maximum of 320 is 284 wide.
    view.view_mode = 1;
    view.view_mode_changed = true;
    EXPECT_TRUE(view.update_view());
    EXPECT_EQ(ppu.left_margin, 22u);
    EXPECT_EQ(ppu.right_margin, 22u);
    EXPECT_FALSE(view.resize_driven());
    view.view_mode = 0;
    view.view_mode_changed = true;
    EXPECT_TRUE(view.update_view());
    EXPECT_EQ(ppu.view_width(), 240u);
    // Back to adaptive: the window's surface follows the view.
    view.view_mode = 2;
    view.view_mode_changed = true;
    EXPECT_FALSE(view.update_view());  // still 3:2
    EXPECT_TRUE(view.resize_driven());
    EXPECT_TRUE(view.apply_view(oxbow::split_view(320, 160)));
    EXPECT_EQ(ppu.view_width(), 320u);
    EXPECT_FALSE(view.apply_view(oxbow::split_view(320, 160)));  // unchanged: no work
}

}  // namespace
