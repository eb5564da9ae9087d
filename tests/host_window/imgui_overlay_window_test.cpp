// The window's own Dear ImGui layer draws the host overlay: under Xvfb the
// drawer gets an overlay that writes text, rectangles keep their rounded
// corners, circles are round and centred text sits on its point (screenshot
// of the window). Beside it, the overlay's mapping into a draw list.
#include <gtest/gtest.h>

#include <SDL.h>

#include <cfloat>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "../session/xvfb_display.h"
#include "host/overlay/imgui_overlay.h"
#include "host/window/host_window.h"
#include "imgui.h"
#include "runtime/image/png_file.h"
#include "window_child.h"

namespace fs = std::filesystem;

namespace {


struct Seen {
    int calls = 0;
    bool text = false;
    float width = 0;
};
Seen g_seen;

constexpr oxbow::OverlayColor kRed = 0xFF0000FFu, kGreen = 0xFF00FF00u, kWhite = 0xFFFFFFFFu;

void drawer(oxbow::HostOverlay* o) {
    ++g_seen.calls;
    g_seen.text = o->text_supported();
    g_seen.width = o->text_width("TOVA", 40, oxbow::OverlaySpace::drawable);
    // View space at scale 3: (60, 60) to (240, 180) with corners of 30.
    o->fill_rect(20, 20, 60, 40, 10, kRed, oxbow::OverlaySpace::view);
    o->fill_circle(200, 40, 10, kGreen, oxbow::OverlaySpace::view);  // (600, 120), radius 30
    o->text(360, 300, 40, kWhite, "TOVA", oxbow::OverlayAlign::center, oxbow::OverlaySpace::drawable);
}

TEST(ImGuiOverlayWindow, TheWindowsOwnLayerDrawsTheHostOverlay) {
    using window_test::have;
    if (!have("Xvfb") || !have("import") || !have("xwininfo")) GTEST_SKIP() << "Xvfb, import or xwininfo missing";
    const fs::path dir = fs::temp_directory_path() / ("tova_imgui_overlay_" + std::to_string(getpid()));
    fs::create_directories(dir);
    tova_test::Xvfb x(dir.string());
    ASSERT_FALSE(x.display().empty());
    setenv("DISPLAY", x.display().c_str(), 1);
    setenv("SDL_VIDEODRIVER", "x11", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    unsetenv("OXBOW_SCREEN");
    unsetenv("OXBOW_WINDOW_HIDDEN");
    const char* title = "tova imgui overlay";
    oxbow::HostWindow window;
    ASSERT_TRUE(window.open(3, 240, 160, title, nullptr, false, false, false, false, 0));
    window.set_host_overlay(&drawer);
    const std::vector<std::uint8_t> frame(240 * 160 * 3, 40);  // a grey game picture
    for (int i = 0; i < 30; ++i) {
        window.present(frame.data());
        (void)window.pump();
        SDL_Delay(10);
    }
    const std::string path = (fs::current_path() / "imgui_overlay_window.png").string();
    ASSERT_EQ(std::system(("DISPLAY=" + x.display() + " import -window root -depth 8 PNG24:" + path).c_str()), 0);
    std::printf("screenshot %s\n", path.c_str());
    int ox = 0, oy = 0;
    ASSERT_TRUE(tova_test::window_origin(x.display(), title, &ox, &oy));
    window.close();
    SDL_Quit();
    oxbow::RgbImage shot;
    ASSERT_TRUE(oxbow::read_png(path, shot));
    auto px = [&](int gx, int gy) {
        const std::uint8_t* p = &shot.pixels[(static_cast<std::size_t>(oy + gy) * shot.width + (ox + gx)) * 3];
        return std::uint32_t{p[0]} << 16 | std::uint32_t{p[1]} << 8 | p[2];
    };
    EXPECT_GT(g_seen.calls, 0);
    EXPECT_TRUE(g_seen.text) << "the ImGui overlay writes text";
    EXPECT_GT(g_seen.width, 40.0f);
    EXPECT_EQ(px(5, 400), 0x282828u) << "the game picture";
    EXPECT_EQ(px(150, 120), 0xFF0000u) << "inside the rectangle";
    EXPECT_EQ(px(150, 62), 0xFF0000u) << "its top edge";
    EXPECT_EQ(px(62, 62), 0x282828u) << "a rounded corner";
    EXPECT_EQ(px(600, 120), 0x00FF00u) << "the circle's centre";
    EXPECT_EQ(px(600 + 24, 120 + 24), 0x282828u) << "round, not square";
    // The text (smoothed): bright pixels in its line, their middle on x = 360.
    double sum = 0;
    int bright = 0;
    for (int gy = 300; gy < 345; ++gy)
        for (int gx = 250; gx < 470; ++gx) {
            const std::uint32_t c = px(gx, gy);
            if ((c >> 16) > 160 && ((c >> 8) & 255) > 160 && (c & 255) > 160) sum += gx, ++bright;
        }
    ASSERT_GT(bright, 100) << path;
    EXPECT_NEAR(sum / bright, 360.0, 6.0);
    fs::remove_all(dir);
}

// Mapping into a draw list, without a window: a context with its font.
class ImGuiOverlayList : public ::testing::Test {
protected:
    void SetUp() override {
        context_ = ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.DisplaySize = ImVec2(1000, 700);
        unsigned char* pixels = nullptr;
        int w = 0, h = 0;
        io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
        ImGui::NewFrame();
        state_.drawable_width = 1000;
        state_.drawable_height = 700;
        state_.game = {100, 60, 720, 480, 3};
        state_.view_width = 240;
        state_.view_height = 160;
    }
    void TearDown() override {
        ImGui::EndFrame();
        ImGui::DestroyContext(context_);
    }
    // The horizontal and vertical extent of what the list holds.
    static void extent(const ImDrawList* list, ImVec2& lo, ImVec2& hi) {
        lo = ImVec2(FLT_MAX, FLT_MAX);
        hi = ImVec2(-FLT_MAX, -FLT_MAX);
        for (const ImDrawVert& v : list->VtxBuffer) {
            lo = ImVec2(std::min(lo.x, v.pos.x), std::min(lo.y, v.pos.y));
            hi = ImVec2(std::max(hi.x, v.pos.x), std::max(hi.y, v.pos.y));
        }
    }
    ImGuiContext* context_ = nullptr;
    oxbow::OverlayState state_;
};

TEST_F(ImGuiOverlayList, ViewSpaceScalesPointsAndLengths) {
    using S = oxbow::OverlaySpace;
    struct Case {
        const char* what;
        void (*draw)(oxbow::ImGuiOverlay&);
        ImVec2 lo, hi;  // expected extent, within two pixels (the smoothing fringe)
    };
    const Case cases[] = {
        {"a rectangle at (10, 20), 20 x 10 guest pixels",
         [](oxbow::ImGuiOverlay& o) { o.fill_rect(10, 20, 20, 10, 0, 0xFFFFFFFFu, S::view); }, {130, 120}, {190, 150}},
        {"the same in drawable pixels", [](oxbow::ImGuiOverlay& o) { o.fill_rect(10, 20, 20, 10, 0, 0xFFFFFFFFu, S::drawable); },
         {10, 20}, {30, 30}},
        {"a circle of radius 5 around (0, 0)", [](oxbow::ImGuiOverlay& o) { o.fill_circle(0, 0, 5, 0xFFFFFFFFu, S::view); },
         {85, 45}, {115, 75}},
        {"a vertical line 4 wide", [](oxbow::ImGuiOverlay& o) { o.line(10, 20, 10, 40, 4, 0xFFFFFFFFu, S::view); },
         {124, 120}, {136, 180}},
        {"a quarter arc from 12 to 3 o'clock",
         [](oxbow::ImGuiOverlay& o) { o.arc(500, 300, 100, 1, 0, 0.25f, 0xFFFFFFFFu, S::drawable); }, {500, 200}, {600, 300}},
    };
    for (const Case& c : cases) {
        ImDrawList* list = ImGui::GetBackgroundDrawList();
        list->_ResetForNewFrame();
        list->PushClipRectFullScreen();
        list->PushTextureID(ImGui::GetIO().Fonts->TexID);
        oxbow::ImGuiOverlay o(state_, 0, list);
        c.draw(o);
        ImVec2 lo, hi;
        extent(list, lo, hi);
        EXPECT_NEAR(lo.x, c.lo.x, 2.0f) << c.what;
        EXPECT_NEAR(lo.y, c.lo.y, 2.0f) << c.what;
        EXPECT_NEAR(hi.x, c.hi.x, 2.0f) << c.what;
        EXPECT_NEAR(hi.y, c.hi.y, 2.0f) << c.what;
    }
}

TEST_F(ImGuiOverlayList, TextWidthIsInTheCallersSpace) {
    ImDrawList* list = ImGui::GetBackgroundDrawList();
    oxbow::ImGuiOverlay o(state_, 0, list);
    const float drawable = o.text_width("TOVA", 30, oxbow::OverlaySpace::drawable);
    EXPECT_GT(drawable, 30.0f);
    // A guest size of 10 is 30 drawable pixels, and the width comes back in guest pixels.
    EXPECT_NEAR(o.text_width("TOVA", 10, oxbow::OverlaySpace::view), drawable / 3, 0.01f);
    EXPECT_EQ(o.text_width("", 30, oxbow::OverlaySpace::drawable), 0.0f);
    EXPECT_EQ(o.text_width(nullptr, 30, oxbow::OverlaySpace::drawable), 0.0f);
    // Nothing at all without a game rectangle: the view's points go to the origin.
    oxbow::OverlayState empty = state_;
    empty.game = {};
    oxbow::ImGuiOverlay none(empty, 0, list);
    float x = -1, y = -1;
    none.to_drawable(10, 20, oxbow::OverlaySpace::view, &x, &y);
    EXPECT_EQ(x, 0.0f);
    EXPECT_EQ(y, 0.0f);
}

}  // namespace
