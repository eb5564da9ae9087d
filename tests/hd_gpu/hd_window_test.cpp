// The GPU renderer chosen in the host window: under Xvfb with Mesa the
// window composes the captured jobs of the picture processor's resolve on
// the GPU and shows exactly the resolve's picture (read back from the
// window's output through the capture seam); a window without OpenGL says
// so and leaves the frame to the software picture.
#include <gtest/gtest.h>

#include <SDL.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "../session/xvfb_display.h"
#include "host/capture/frame_capture.h"
#include "host/window/host_window.h"
#include "resolve_scene.h"

namespace {

struct Shown {
    std::vector<std::vector<std::uint8_t>> frames;
    int width = 0, height = 0;
};

void capture_into(Shown& shown, int width, int height) {
    oxbow::capture::CaptureRequest request;
    request.width = width;
    request.height = height;
    request.receiver = [&shown](const unsigned char* rgb, int w, int h) {
        shown.width = w;
        shown.height = h;
        shown.frames.emplace_back(rgb, rgb + static_cast<std::size_t>(w) * h * 3);
    };
    oxbow::capture::configure(request);
}

class HdWindow : public ::testing::Test {
protected:
    void TearDown() override {
        oxbow::capture::reset();
        SDL_Quit();
    }
};

TEST_F(HdWindow, TheChosenGpuPathShowsTheResolvesPictureExactly) {
    const auto dir = std::filesystem::temp_directory_path() / ("tova_hd_window_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    tova_test::Xvfb x(dir.string());
    ASSERT_FALSE(x.display().empty());
    setenv("DISPLAY", x.display().c_str(), 1);
    setenv("SDL_VIDEODRIVER", "x11", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    unsetenv("OXBOW_SCREEN");
    for (std::uint32_t scale : {2u, 3u}) {
        Shown shown;
        capture_into(shown, static_cast<int>(240 * scale), static_cast<int>(160 * scale));
        oxbow::HostWindow window;
        ASSERT_TRUE(window.open(static_cast<int>(scale), 240, 160, "hd", nullptr, false, false, false, false, 0));
        window.set_hd_gpu(true);  // as the session's --hd-gpu does
        EXPECT_TRUE(window.hd_jobs_available());
        for (bool filter : {false, true}) {
            const hd_test::Resolved s = hd_test::resolve_scene(31 + scale + (filter ? 10 : 0), scale, filter);
            ASSERT_TRUE(window.present_hd(s.jobs)) << "scale " << scale;
            ASSERT_EQ(shown.width, static_cast<int>(240 * scale));
            ASSERT_EQ(shown.height, static_cast<int>(160 * scale));
            EXPECT_EQ(hd_test::count_differing(shown.frames.back(), s.picture), 0u)
                << "scale " << scale << " filter " << filter;
            std::vector<std::uint8_t> back;
            std::uint32_t w = 0, h = 0;
            ASSERT_TRUE(window.readback_hd(back, w, h));
            EXPECT_EQ(w, 240 * scale);
            EXPECT_EQ(hd_test::count_differing(back, s.picture), 0u);
        }
        // Switched off, the window takes no jobs and owns no renderer.
        window.set_hd_gpu(false);
        EXPECT_FALSE(window.hd_jobs_available());
        EXPECT_FALSE(window.present_hd(hd_test::resolve_scene(5, scale, false).jobs));
        std::vector<std::uint8_t> back;
        std::uint32_t w = 0, h = 0;
        EXPECT_FALSE(window.readback_hd(back, w, h));
        window.close();
        oxbow::capture::reset();
    }
    SDL_Quit();  // before the X server goes
    std::filesystem::remove_all(dir);
}

TEST_F(HdWindow, WithoutOpenGlTheWindowSaysSoAndDrawsNothing) {
    setenv("SDL_VIDEODRIVER", "dummy", 1);  // SDL's software renderer only
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    Shown shown;
    capture_into(shown, 480, 320);
    oxbow::HostWindow window;
    ASSERT_TRUE(window.open(2, 240, 160, "hd", nullptr, false, false, false, false, 0));
    window.set_hd_gpu(true);
    const hd_test::Resolved s = hd_test::resolve_scene(3, 2, false);
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(window.present_hd(s.jobs));
    EXPECT_FALSE(window.present_hd(s.jobs));
    const std::string err = ::testing::internal::GetCapturedStderr();
    const std::string line = "the GPU high-resolution renderer is not available";
    ASSERT_NE(err.find(line), std::string::npos) << err;
    EXPECT_EQ(err.find(line), err.rfind(line)) << "said more than once: " << err;
    EXPECT_NE(err.find("drawn in software"), std::string::npos) << err;
    EXPECT_FALSE(window.hd_jobs_available());
    EXPECT_TRUE(shown.frames.empty());  // nothing was presented
    // The software picture still goes through.
    window.present(std::vector<std::uint8_t>(240 * 160 * 3, 40).data());
    EXPECT_EQ(shown.frames.size(), 1u);
    window.close();
}

}  // namespace
