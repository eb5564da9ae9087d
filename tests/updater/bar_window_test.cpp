// The update bar in a real window under its own Xvfb, in every state a user
// meets, with screenshots written to the build's test-shots/update_bar/*.png.
#include <SDL.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

#include "archive_maker.h"
#include "frontend/updater/update_bar.h"
#include "imgui.h"
#include "imgui_impl_sdlrenderer2.h"
#include "release_fixture.h"
#include "xvfb_display.h"

namespace {
namespace fs = std::filesystem;
using tova::Updater;
using namespace tova_test;

constexpr int kW = 900, kH = 300;

// Owns SDL, the window, the renderer and the ImGui context. The constructor returns at the first
// failure with ok still false, and the destructor tears down only what was reached, so callers
// must check ok before drawing.
struct Window {
    SDL_Window* window = nullptr;
    SDL_Renderer* renderer = nullptr;
    ImFont* big = nullptr;
    bool ok = false;
    Window() {
        if (SDL_Init(SDL_INIT_VIDEO) != 0) return;
        window = SDL_CreateWindow("TOVA update bar", 0, 0, kW, kH, SDL_WINDOW_SHOWN);
        renderer = window ? SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE) : nullptr;
        if (!renderer) return;
        ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        // Without a settings file name, ImGui neither loads nor saves window positions, so one run
        // can't influence the next.
        io.IniFilename = nullptr;
        io.DisplaySize = ImVec2(kW, kH);
        io.Fonts->AddFontDefault();
        const char* lato = "/usr/share/fonts/truetype/lato/Lato-Bold.ttf";
        // The font is optional: without it big stays null, and that null is what the scenes pass
        // on as big_font.
        if (access(lato, R_OK) == 0) big = io.Fonts->AddFontFromFileTTF(lato, 24.0f);
        ok = ImGui_ImplSDLRenderer2_Init(renderer);
    }
    // Goes in reverse order of creation. The backend's textures belong to the renderer, and its
    // shutdown needs the ImGui context, so it has to go before both.
    ~Window() {
        if (ok) ImGui_ImplSDLRenderer2_Shutdown();
        if (ImGui::GetCurrentContext()) ImGui::DestroyContext();
        if (renderer) SDL_DestroyRenderer(renderer);
        if (window) SDL_DestroyWindow(window);
        SDL_Quit();
    }
    // Draws one frame; with shot set, saves it as TOVA_SHOTS/<shot>.png and
    // returns the colour at (x, y) as 0xRRGGBB.
    bool frame(const std::function<bool()>& body, const std::string& shot = "") {
        // Events are taken off the queue and dropped. ImGui gets input only from click_button, so
        // the display's real pointer cannot disturb a scene.
        SDL_Event e;
        while (SDL_PollEvent(&e)) {
        }
        // No platform backend is used here, so the frame time is set by hand; ImGui expects it to
        // be above zero.
        ImGui::GetIO().DeltaTime = 1.0f / 60.0f;
        ImGui_ImplSDLRenderer2_NewFrame();
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(kW, kH));
        ImGui::Begin("title screen", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground);
        // With ImGui's default packing, which puts red in the lowest byte, the lower edge is
        // 0xB0D8F0. That differs from kBarRgb, so a single pixel can tell whether the bar is
        // there.
        ImGui::GetWindowDrawList()->AddRectFilledMultiColor(ImVec2(0, 0), ImVec2(kW, kH), 0xFFE0B070, 0xFFE0B070,
                                                            0xFFF0D8B0, 0xFFF0D8B0);
        ImGui::SetCursorPos(ImVec2(24, 24));
        ImGui::TextUnformatted("(the title screen's content)");
        const bool quit = body();
        ImGui::End();
        ImGui::Render();
        SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
        SDL_RenderClear(renderer);
        ImGui_ImplSDLRenderer2_RenderDrawData(ImGui::GetDrawData());
        // The pixels must be read before SDL_RenderPresent, since the back buffer's content is no
        // longer defined after it.
        if (!shot.empty()) save(shot);
        SDL_RenderPresent(renderer);
        return quit;
    }
    void save(const std::string& name) {
        SDL_Surface* s = SDL_CreateRGBSurfaceWithFormat(0, kW, kH, 32, SDL_PIXELFORMAT_ARGB8888);
        SDL_RenderReadPixels(renderer, nullptr, SDL_PIXELFORMAT_ARGB8888, s->pixels, s->pitch);
        const std::string dir = TOVA_SHOTS;
        fs::create_directories(dir);
        const std::string bmp = dir + "/" + name + ".bmp";
        SDL_SaveBMP(s, bmp.c_str());
        // Samples column 3 of row 260. The pitch is in bytes, so it is divided by 4 to step in
        // pixels, and the mask removes alpha. This has to happen before the surface is freed.
        last_bottom = static_cast<const std::uint32_t*>(s->pixels)[(kH - 40) * (s->pitch / 4) + 3] & 0xFFFFFF;
        SDL_FreeSurface(s);
        // The bitmap is deleted only if the conversion worked. The command's result is not
        // checked, so a machine without convert keeps the .bmp files and the tests still pass.
        std::system(("convert '" + bmp + "' '" + dir + "/" + name + ".png' && rm -f '" + bmp + "'").c_str());
    }
    std::uint32_t last_bottom = 0;  // a pixel inside the bar's place, 0xRRGGBB
};

constexpr std::uint32_t kBarRgb = 0xFFD6E7;  // the bar's background

// A fake sprite: the menu lends its hero; here a block shows where it stands.
void block_sprite(ImDrawList* d, ImVec2 at, int frame, bool) {
    d->AddRectFilled(at, ImVec2(at.x + 32, at.y + 32), frame ? 0xFF4040C0 : 0xFF6060E0);
    d->AddRectFilled(ImVec2(at.x + 8, at.y + 8), ImVec2(at.x + 14, at.y + 14), 0xFFFFFFFF);
}

// One updater with its bar. Each block of the test makes a new one, so slide times and the flags
// set by clicks do not carry over. now is the bar's clock, and it moves only when the test moves
// it.
struct Scene {
    Updater u;
    tova::UpdateBarState s;
    tova::UpdateBarLook look;
    std::uint32_t now = 1000;
};

std::string archive_with_noise(std::size_t bytes) {
    // The fixed seed gives the same bytes on each run. Noise hardly compresses, so the archive
    // stays about as large as asked: 2 << 20 yields roughly 2 MiB to download.
    std::mt19937 rng(5);
    std::string noise(bytes, '\0');
    for (char& c : noise) c = static_cast<char>(rng());
    return make_tar_gz({{Entry::File, "tova", "#!/bin/sh\necho started > \"$(dirname \"$0\")/started.txt\"\n", 0755},
                        {Entry::File, ".tova-portable", ""},
                        {Entry::File, "noise.bin", noise}});
}

TEST(UpdateBarWindow, EveryStateAsAUserSeesIt) {
    if (access("/usr/bin/Xvfb", X_OK) != 0) GTEST_SKIP() << "Xvfb missing (scripts/deps.sh)";
    ASSERT_GT(release_server().port, 0) << release_server().error;
    TempDir t;
    const fs::path root = t.path();
    // Declared before the window so that the display outlives it, and DISPLAY must be set before
    // Window's constructor calls SDL_Init.
    Xvfb x(root.string());
    ASSERT_FALSE(x.display().empty());
    setenv("DISPLAY", x.display().c_str(), 1);
    // SDL_OpenURL runs xdg-open: a stand-in records the address.
    fs::create_directories(root / "bin");
    std::ofstream(root / "bin" / "xdg-open") << "#!/bin/sh\necho \"$@\" >> " << (root / "opened.txt").string() << "\n";
    fs::permissions(root / "bin" / "xdg-open", fs::perms::owner_all);
    setenv("PATH", ((root / "bin").string() + ":" + getenv("PATH")).c_str(), 1);
    Window w;
    ASSERT_TRUE(w.ok) << SDL_GetError();

    // Draws a frame for each poll and then asks done. Bar time grows by 16 ms per poll however
    // long the poll really takes, while timeout_ms limits the wait itself.
    auto run_until = [&](Scene& sc, const std::function<bool()>& done, int timeout_ms) {
        return wait_for([&] {
            sc.now += 16;
            w.frame([&] { return tova::draw_update_bar(sc.u, sc.s, sc.look, sc.now); });
            return done();
        }, timeout_ms);
    };
    // Draws at the current bar time without moving it, and hands back the bar's request to close
    // the menu. An empty name draws the frame without saving it.
    auto shot = [&](Scene& sc, const std::string& name) {
        return w.frame([&] { return tova::draw_update_bar(sc.u, sc.s, sc.look, sc.now); }, name);
    };
    auto click_button = [&](Scene& sc) {
        // With the window at 900 by 300 this is the point (786, 234).
        const float bx = kW - 24 - 180 + 90, by = kH - 92 + 14 + 12;
        ImGuiIO& io = ImGui::GetIO();
        bool quit = false;
        io.AddMousePosEvent(bx, by);
        // -1 only lets the pointer's new position take effect for a frame; 1 and 0 then press and
        // release.
        for (int down : {-1, 1, 0}) {
            if (down >= 0) io.AddMouseButtonEvent(0, down != 0);
            sc.now += 16;
            // The frame stands on the left of || so that it is drawn even when quit is already
            // true.
            quit = w.frame([&] { return tova::draw_update_bar(sc.u, sc.s, sc.look, sc.now); }) || quit;
        }
        // Moves the pointer off the window so that later shots do not show the button as hovered.
        io.AddMousePosEvent(-1, -1);
        return quit;
    };

    {   // 0: checking, while the answer is held half-sent until the shot is taken.
        Release r;
        r.tag = "v0.1.0";
        const tova::UpdaterConfig c0 = publish("shot0", r, root / "s0");
        std::ofstream(release_server().dir / "www" / "shot0" / "latest.json")
            << "{\"tag_name\":\"v0.1.0\",\"pad\":\"" << std::string(600000, ' ') << "\"}";
        tova::UpdaterConfig c = c0;
        c.metadata_url = release_server().url("gate/shot0/shot0/latest.json");
        Scene sc;
        sc.look.draw_sprite = block_sprite;
        sc.look.big_font = w.big;
        sc.u.start(false, c);
        // 30 frames of 16 ms are 480 ms, longer than the 280 ms slide, so the bar is fully in for
        // the shot.
        for (int i = 0; i < 30; ++i, sc.now += 16) shot(sc, "");
        ASSERT_EQ(sc.u.state(), Updater::Checking);
        shot(sc, "0-checking");
        EXPECT_EQ(w.last_bottom, kBarRgb);
        // Creating this file lets the held answer finish. It must come after the shot and the
        // check for Checking, or the state could change before either.
        std::ofstream(release_server().dir / "www" / "shot0.open") << "";
        // 1: up to date, then gone 2,480 ms after the first frame that saw it.
        ASSERT_TRUE(run_until(sc, [&] { return sc.u.state() == Updater::UpToDate; }, 60000));
        shot(sc, "");  // the bar may have read the state before the change: it sees it now
        const std::uint32_t seen = sc.now;
        // 300 ms is just past the 280 ms slide in, and the 2,500 ms used below is just past the
        // end of the slide out at 2,480.
        sc.now = seen + 300;
        shot(sc, "1-up-to-date");
        EXPECT_EQ(w.last_bottom, kBarRgb);
        sc.now = seen + 2200 + 300;
        shot(sc, "1-gone");
        EXPECT_NE(w.last_bottom, kBarRgb);
    }
    {   // 2: a newer release without a file for this copy: "Download" opens the page.
        // No archive is set on this release, so there is nothing to download and the updater rests
        // in Available.
        Release r;
        const tova::UpdaterConfig c = publish("shot2", r, root / "s2");
        Scene sc;
        sc.look.draw_sprite = block_sprite;
        sc.look.big_font = w.big;
        sc.u.start(false, c);
        ASSERT_TRUE(run_until(sc, [&] { return sc.u.state() == Updater::Available; }, 60000));
        sc.now += 400;
        shot(sc, "2-available-no-file");
        click_button(sc);
        // The opener runs as a process of its own, so its file may appear some time after the
        // click.
        EXPECT_TRUE(wait_for([&] { return fs::exists(root / "opened.txt"); }, 30000));
        std::ifstream in(root / "opened.txt");
        const std::string opened((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(opened, c.release_page + "\n");
    }
    {   // 3, 5 and the whole flow: downloads by itself, waits for "Install".
        Release r;
        r.archive = archive_with_noise(2 << 20);
        // The slow route leaves time to catch the download between 30% and its end for the shot.
        r.route = "slow/";
        const tova::UpdaterConfig c = publish("shot3", r, root / "s3");
        std::ofstream(c.program_dir / "tova") << "#!/bin/sh\n";
        Scene sc;
        sc.look.draw_sprite = block_sprite;
        sc.look.big_font = w.big;
        sc.u.start(false, c);
        ASSERT_TRUE(run_until(sc, [&] { return sc.u.progress() >= 30; }, 60000)) << sc.u.error();
        shot(sc, "3-downloading");
        ASSERT_TRUE(run_until(sc, [&] { return sc.u.state() == Updater::Ready || sc.u.state() == Updater::Failed; },
                              90000));
        ASSERT_EQ(sc.u.state(), Updater::Ready) << sc.u.error();
        // Five seconds of bar time are well over the 1,400 ms pause, so an install that did not
        // wait for the click would have begun by the next frame.
        sc.now += 5000;
        shot(sc, "5-ready-waiting");
        EXPECT_FALSE(fs::exists(c.program_dir / "started.txt"));
        // The click must not close the menu yet: its three frames take up only 48 ms of bar time.
        EXPECT_FALSE(click_button(sc));
        sc.now += 100;
        shot(sc, "5-installing");
        // With the 100 ms above this is 1,500 ms after the click, so the pause is over and the
        // next frame asks to close.
        sc.now += 1400;
        EXPECT_TRUE(shot(sc, "")) << "the menu is told to close";
        EXPECT_TRUE(wait_for([&] { return fs::exists(c.program_dir / "started.txt"); }, 30000));
    }
    {   // 6: a failed download offers "Try again".
        Release r;
        r.archive = archive_with_noise(1000);
        // This signature was not made for the archive, so the download itself succeeds and the
        // check that follows it fails.
        r.signature = std::string(128, '0');
        const tova::UpdaterConfig c = publish("shot6", r, root / "s6");
        Scene sc;
        sc.look.draw_sprite = block_sprite;
        sc.look.big_font = w.big;
        sc.look.spanish = false;
        sc.u.start(false, c);
        ASSERT_TRUE(run_until(sc, [&] { return sc.u.state() == Updater::Failed; }, 60000));
        sc.now += 400;
        shot(sc, "6-failed-try-again");
        EXPECT_EQ(sc.u.error(), "bad signature");
        click_button(sc);
        // The updater may already have moved on since the click, so each stage of a retry is
        // accepted, up to a second failure.
        EXPECT_TRUE(sc.u.state() == Updater::Downloading || sc.u.state() == Updater::Verifying ||
                    sc.u.state() == Updater::Failed);
        // The signature is still the wrong one, so the retry has to end in Failed again and not
        // stay stuck on the way.
        ASSERT_TRUE(run_until(sc, [&] { return sc.u.state() == Updater::Failed; }, 60000));
    }
}

}  // namespace
