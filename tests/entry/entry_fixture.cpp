#include "entry_fixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "host/hqx_filter/hq2x_filter.h"
#include "multiplayer/netplay/netplay_launch.h"
#include "runtime/options/command_line.h"
#include "runtime/options/run_options.h"

namespace entry_test {

namespace {

std::string env_or_dash(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "-";
}

}  // namespace

tova::EntryServices scripted_services(EntryScript& script) {
    tova::EntryServices s;
    s.run_game = [&script](int argc, char** argv, const oxbow::RunOptions& o) {
        GameSeen& g = script.game;
        g.called = true;
        g.args.assign(argv, argv + argc);
        EXPECT_EQ(argv[argc], nullptr);
        oxbow::Args parsed;
        if (!oxbow::parse_cli(argc, argv, parsed, &g.parse_error)) {
            EXPECT_FALSE(g.parse_error.empty());
        }
        g.title = o.title ? o.title : "";
        g.rom_sha1 = o.rom_sha1 ? o.rom_sha1 : "";
        g.app_dir = o.app_dir ? o.app_dir : "";
        g.region = o.region ? o.region : "";
        g.touch_option = o.touch_option;
        g.state_slots = o.state_slots;
        g.rom_cache_read_only = o.rom_cache_read_only;
        g.menu_items = o.menu_items != nullptr && o.menu_item_count > 0;
        g.netplay = o.netplay != nullptr;
        g.netplay_enabled = o.netplay && o.netplay->enabled;
        g.resume_path = o.netplay ? o.netplay->resume_path.string() : "";
        g.hqx_scale = oxbow::hqx_scale();
        g.sdl_render_driver = env_or_dash("SDL_RENDER_DRIVER");
        g.libgl_always_software = env_or_dash("LIBGL_ALWAYS_SOFTWARE");
        g.dri_prime = env_or_dash("DRI_PRIME");
        return script.game_result;
    };
    s.run_frontend = [&script](std::vector<std::string>& args, oxbow::RunOptions&, const std::filesystem::path&) {
        ++script.menu_calls;
        if (script.menu == tova::MenuOutcome::play) args.insert(args.end(), script.menu_adds.begin(), script.menu_adds.end());
        return script.menu;
    };
    s.run_self_and_wait = [&script](const char* arg) {
        script.child_args.emplace_back(arg);
        const std::size_t n = script.child_args.size();
        // A script that runs out ends the cycle rather than looping forever.
        return n <= script.children.size() ? script.children[n - 1] : 0;
    };
    s.hqx_probe = [&script](std::uint32_t scale) {
        script.probed.push_back(scale);
        return script.hqx_library;
    };
    return s;
}

int run_scripted(const std::vector<std::string>& args, EntryScript& script, std::string& err) {
    std::vector<std::string> copy = args;
    std::vector<char*> argv;
    for (std::string& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    testing::internal::CaptureStderr();
    const int code = tova::run_entry(static_cast<int>(copy.size()), argv.data(), scripted_services(script));
    err = testing::internal::GetCapturedStderr();
    return code;
}

std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_text(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

}  // namespace entry_test
