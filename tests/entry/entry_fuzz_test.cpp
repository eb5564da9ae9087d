// The entry on random command lines built from its own options, the
// session's and broken bytes: it never throws out or ends with a negative
// code, shows the menu at most once, and whenever the game runs it gets the
// firmware pair first. Unit-labelled so the sanitizer pass runs it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "entry_fixture.h"

namespace {

namespace fs = std::filesystem;

const std::vector<std::string> kPieces = {
    "--menu-child", "--use-rom", "--continue-online", "--no-menu", "--hqx", "--bios", "--rom", "--save",
    "--save-path", "--state-dir", "--dump", "--dump-png", "--dum", "--frames", "--tcp", "--netplay-seat",
    "--netplay-resume", "--netplay-bind", "--netplay-session", "--window", "--config", "2", "3", "4", "5", "0",
    "", "x.gba", "\xFF\xFE", "\xC3", "\xED\xA0\x80", "/", "..", "a b", std::string(1, '\0') + "z", "--", "-",
};

TEST(EntryFuzz, RandomCommandLines) {
    const fs::path root = fs::temp_directory_path() / ("tova_entry_fuzz_" + std::to_string(::getpid()));
    fs::remove_all(root);
    const char* saved_xdg = std::getenv("XDG_CONFIG_HOME");
    const std::string saved = saved_xdg ? saved_xdg : "";
    setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    std::mt19937 rng(20261228);
    auto below = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };
    for (int round = 0; round < 400; ++round) {
        std::vector<std::string> args = {"tova"};
        const std::size_t n = below(9);
        for (std::size_t i = 0; i < n; ++i) {
            std::string piece = kPieces[below(kPieces.size())];
            if (below(8) == 0) piece += static_cast<char>(below(256));
            args.push_back(piece);
        }
        entry_test::EntryScript script;
        script.menu = static_cast<tova::MenuOutcome>(below(3));
        script.children = {42, static_cast<int>(below(300)) - 10};
        std::string err;
        const int code = entry_test::run_scripted(args, script, err);
        SCOPED_TRACE(testing::PrintToString(args));
        EXPECT_GE(code, 0);
        EXPECT_LE(script.menu_calls, 1);
        EXPECT_LE(script.child_args.size(), 2u);
        if (!script.game.called) continue;
        ASSERT_GE(script.game.args.size(), 3u);
        EXPECT_EQ(script.game.args[1], "--bios");
        EXPECT_EQ(script.game.args[2], "");
    }
    if (saved_xdg) setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
    else unsetenv("XDG_CONFIG_HOME");
    fs::remove_all(root);
}

}  // namespace
