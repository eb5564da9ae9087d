// The adapter choice's variables, the environment a restarted program gets,
// and the adapter's name from a real GL context under Xvfb.
#include <SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "frontend/gpu_preference.h"
#include "xvfb_display.h"

namespace {

std::string env_or_dash(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "-";
}

bool holds(const std::vector<std::string>& env, const std::string& entry) {
    return std::find(env.begin(), env.end(), entry) != env.end();
}

bool names(const std::vector<std::string>& env, const std::string& name) {
    return std::any_of(env.begin(), env.end(), [&](const std::string& e) { return e.rfind(name + "=", 0) == 0; });
}

// One test: the first start-up choice of the process notes what it changes.
TEST(GpuPreference, ChoicesSetTheirVariablesOnlyAtStartUp) {
    setenv("SDL_RENDER_DRIVER", "opengl", 1);  // the user's own, before any choice
    unsetenv("LIBGL_ALWAYS_SOFTWARE");
    unsetenv("DRI_PRIME");
    struct Case {
        const char* choice;
        bool clear;
        const char* render;
        const char* libgl;
        const char* prime;
    };
    const Case cases[] = {
        {"software", false, "software", "1", "-"},  {"integrated", false, "opengl", "-", "0"},
        {"auto", false, "opengl", "-", "-"},        {"something", false, "opengl", "-", "-"},
        {"software", true, "opengl", "-", "-"},     {"integrated", true, "opengl", "-", "-"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.choice) + (c.clear ? " later" : " at start-up"));
        setenv("SDL_RENDER_DRIVER", "opengl", 1);
        unsetenv("LIBGL_ALWAYS_SOFTWARE");
        unsetenv("DRI_PRIME");
        tova::apply_gpu_choice(c.choice, c.clear);
        EXPECT_EQ(env_or_dash("SDL_RENDER_DRIVER"), c.render);
        EXPECT_EQ(env_or_dash("LIBGL_ALWAYS_SOFTWARE"), c.libgl);
        EXPECT_EQ(env_or_dash("DRI_PRIME"), c.prime);
        // A program started again reads the choice afresh: it gets the
        // variables as they were before the first choice.
        const std::vector<std::string> child = tova::environment_without_gpu_choice();
        EXPECT_TRUE(holds(child, "SDL_RENDER_DRIVER=opengl"));
        EXPECT_FALSE(names(child, "LIBGL_ALWAYS_SOFTWARE"));
        EXPECT_FALSE(names(child, "DRI_PRIME"));
        EXPECT_TRUE(names(child, "PATH") == (std::getenv("PATH") != nullptr));
    }
    unsetenv("SDL_RENDER_DRIVER");
    unsetenv("DRI_PRIME");
}

TEST(GpuPreference, AdapterNameFromTheCurrentContext) {
    EXPECT_EQ(tova::graphics_adapter_name(), "");  // no context at all
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("tova_gpu_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    {
        tova_test::Xvfb xvfb(dir.string());
        ASSERT_FALSE(xvfb.display().empty()) << "Xvfb did not start";
        setenv("DISPLAY", xvfb.display().c_str(), 1);
        setenv("SDL_VIDEODRIVER", "x11", 1);
        ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
        SDL_Window* window = SDL_CreateWindow("gpu", 0, 0, 64, 64, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
        ASSERT_NE(window, nullptr) << SDL_GetError();
        EXPECT_EQ(tova::graphics_adapter_name(), "");  // a window, but no context yet
        SDL_GLContext context = SDL_GL_CreateContext(window);
        ASSERT_NE(context, nullptr) << SDL_GetError();
        const std::string name = tova::graphics_adapter_name();
        EXPECT_EQ(name.rfind("llvmpipe", 0), 0u) << name;
        SDL_GL_MakeCurrent(window, nullptr);
        EXPECT_EQ(tova::graphics_adapter_name(), "");
        SDL_GL_DeleteContext(context);
        SDL_DestroyWindow(window);
        SDL_Quit();
    }
    std::filesystem::remove_all(dir);
}

}  // namespace
