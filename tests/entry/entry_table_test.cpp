// The entry's command-line edits, menu, cycle and adapter choice as one
// table: each row runs the whole entry with a recording game, a scripted
// menu and scripted children, in a fresh user folder, and checks the game's
// arguments, its run options and its environment.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "build_identity/build_identity.h"
#include "entry_fixture.h"
#include "host/hqx_filter/hq2x_filter.h"
#include "multiplayer/netplay/netplay_launch.h"
#include "runtime/options/run_options.h"

namespace {

namespace fs = std::filesystem;
using entry_test::EntryScript;
using entry_test::read_text;
using entry_test::write_text;
using tova::MenuOutcome;

// Both the value behind the @rom placeholder and the text expected in rom.cfg, so the two must
// stay the same string.
const std::string kDemo = std::string(TOVA_ROM_DIR) + "/demo.gba";

// A user folder of its own and the placeholders of the rows.
struct Folders {
    // root holds everything a row touches. app is the user folder the entry derives from
    // XDG_CONFIG_HOME, and play stands apart from it as the place where cartridges and their old
    // saves lie.
    fs::path root;
    fs::path app, play, save, states;
    explicit Folders(const std::string& name) {
        // The process id keeps parallel test runs apart and the name keeps the folders of one run
        // apart, as in tova_entry_<pid>_0 for the first row.
        root = fs::temp_directory_path() / ("tova_entry_" + std::to_string(::getpid()) + "_" + name);
        // Process ids are reused, so a run that was killed may have left a folder of this name,
        // and its rom.cfg or crash.log would upset the checks for absent files.
        fs::remove_all(root);
        app = root / "config" / "tova";
        play = root / "play";
        save = app / "saves" / "gorsk-hollow-lantern.sav";
        states = app / "saves" / "states";
        // Creates root and play but not app, so a test that writes settings first has to make the
        // user folder itself.
        fs::create_directories(play);
    }
    ~Folders() { fs::remove_all(root); }
    // Rows are built before their folder exists, so they name paths by placeholder and this fills
    // them in later. Only a whole string is replaced: "@save" becomes the save's path, while
    // "--save" or "my.sav" comes back unchanged.
    std::string expand(const std::string& s) const {
        if (s == "@rom") return kDemo;
        if (s == "@save") return save.string();
        if (s == "@states") return states.string();
        // The bytes 0xFF and 0xFE occur nowhere in valid UTF-8, so this path fails as text
        // whatever follows them.
        if (s == "@bad") return "\xff\xfe/game.gba";
        if (s == "@wrong") return (play / "wrong.gba").string();
        if (s == "@game") return (play / "game.gba").string();
        if (s == "@paired") return (app / "netplay" / "match.paired").string();
        return s;
    }
    // Keeps length and order, because the expected argument list is compared element by element.
    std::vector<std::string> expand(const std::vector<std::string>& v) const {
        std::vector<std::string> out;
        for (const std::string& s : v) out.push_back(expand(s));
        return out;
    }
};

// Inputs come first and expectations after. Rows use designated initializers, which must follow
// the declaration order, so moving a field here can break the rows below. An expectation left out
// is still checked at its default, except err, where empty means unchecked.
struct Row {
    const char* name;
    std::vector<std::string> args{};  // after the program name
    std::string gpu{};                // tova.ini's gpu; empty: no file
    MenuOutcome menu = MenuOutcome::play;
    std::vector<int> children{};
    // A result that no scripted child returns, so exit code 5 shows that the game's own result was
    // passed on, while 0, 1, 42 or 139 came from somewhere else.
    int game_result = 5;
    bool hqx_library = true;
    std::function<void(const Folders&)> prepare{};

    int exit_code = 0;
    // Zero by default, so a row that says nothing about the menu asserts that it was not shown.
    int menu_calls = 0;
    // The game's arguments after the program name; {"-"}: no game.
    std::vector<std::string> game{};
    std::string err{};          // in the error stream ("" any)
    // Compared exactly: the empty default asserts that the reader accepted the arguments. The
    // recording game still returns game_result after a parse error, which is why such rows can
    // expect exit code 5.
    std::string parse_error{};  // of the session's reader on the game's arguments
    unsigned hqx = 0;
    std::string crash{};        // in crash.log; "" no crash.log
    std::function<void(const Folders&, const EntryScript&)> check{};
};

// What every direct game gets first: saves in the user folder, built-in firmware.
std::vector<std::string> direct(std::vector<std::string> rest) {
    // The entry puts these ahead of what the user typed. The values are still placeholders, and
    // EveryRow expands them once the row's folder exists.
    std::vector<std::string> v = {"--bios", "", "--save", "@save", "--state-dir", "@states"};
    v.insert(v.end(), rest.begin(), rest.end());
    return v;
}

// Used on both sides: the scripted menu appends these to the arguments, and rows that go through
// the menu expect them at the end of the game's list.
const std::vector<std::string> kMenuAdds = {"--rom", "@rom", "--scale", "3"};

// Order does not matter to the rows, since EveryRow gives each a fresh folder and resets the
// process-wide state before running it.
std::vector<Row> rows() {
    std::vector<Row> r;
    // The menu child, named twice.
    r.push_back({.name = "menu child twice", .args = {"--menu-child", "--menu-child"}, .exit_code = 42,
                 .menu_calls = 1, .game = direct(kMenuAdds)});
    // --use-rom.
    r.push_back({.name = "use-rom last", .args = {"--no-menu", "--use-rom"}, .exit_code = 5,
                 .game = direct({"--use-rom"}), .parse_error = "unknown argument --use-rom",
                 .check = [](const Folders& f, const EntryScript&) { EXPECT_FALSE(fs::exists(f.app / "rom.cfg")); }});
    // A rejected path is dropped together with its option, so neither reaches the game, and no
    // rom.cfg is left to name a bad cartridge.
    r.push_back({.name = "use-rom not UTF-8", .args = {"--no-menu", "--use-rom", "@bad"}, .exit_code = 5,
                 .game = direct({}),
                 .check = [](const Folders& f, const EntryScript&) { EXPECT_FALSE(fs::exists(f.app / "rom.cfg")); }});
    // The file exists and can be read, but 256 bytes of 'x' are not the expected cartridge, so the
    // choice is not remembered and the game starts without it.
    r.push_back({.name = "use-rom another cartridge", .args = {"--no-menu", "--use-rom", "@wrong"},
                 .prepare = [](const Folders& f) { write_text(f.play / "wrong.gba", std::string(256, 'x')); },
                 .exit_code = 5, .game = direct({}),
                 .check = [](const Folders& f, const EntryScript&) { EXPECT_FALSE(fs::exists(f.app / "rom.cfg")); }});
    // The menu is closed so that no game runs: rom.cfg is written even so, which shows the choice
    // is stored before the menu's outcome is known.
    r.push_back({.name = "use-rom the cartridge", .args = {"--use-rom", "@rom"}, .menu = MenuOutcome::closed,
                 .exit_code = 0, .menu_calls = 1, .game = {"-"},
                 .check = [](const Folders& f, const EntryScript&) {
                     EXPECT_EQ(read_text(f.app / "rom.cfg"), kDemo + "\n");
                 }});
    // --continue-online.
    r.push_back({.name = "continue-online twice with a match",
                 .args = {"--continue-online", "--continue-online"},
                 .prepare = [](const Folders& f) { write_text(f.app / "netplay" / "match.paired", "pair"); },
                 .exit_code = 0, .menu_calls = 1, .game = direct({"--continue-online", "--rom", "@rom", "--scale", "3"}),
                 .err = "TOVA: continuing online match ",
                 .parse_error = "unknown argument --continue-online",
                 .check = [](const Folders& f, const EntryScript& s) {
                     // The first --continue-online is taken and turned into the resume path. The
                     // second stays in the arguments, and the session's reader then calls it
                     // unknown, unlike --menu-child, where both copies are removed.
                     EXPECT_EQ(s.game.resume_path, (f.app / "netplay" / "match.paired").string());
                     EXPECT_FALSE(s.game.netplay_enabled);
                 }});
    // Applies to the row just pushed, so it must stay directly behind it. The child's 0 ends the
    // cycle and gives the row its exit code 0 in place of the game's 5.
    r.back().children = {0};
    // Without match.paired the option is still removed and the start goes on as an ordinary one,
    // with a notice and an empty resume path.
    r.push_back({.name = "continue-online without a match", .args = {"--continue-online", "--no-menu"},
                 .exit_code = 5, .game = direct({}),
                 .err = "TOVA: no saved online match in netplay/; starting a new one\n",
                 .check = [](const Folders&, const EntryScript& s) { EXPECT_EQ(s.game.resume_path, ""); }});
    // --hqx.
    r.push_back({.name = "hqx 3 then 4", .args = {"--no-menu", "--hqx", "3", "--hqx", "4"}, .exit_code = 5,
                 .game = direct({}), .hqx = 4,
                 .check = [](const Folders&, const EntryScript& s) { EXPECT_EQ(s.probed, std::vector<unsigned>{4}); }});
    // An unusable value is removed along with its option and costs only the filter: the scale
    // stays 0 and the game still runs.
    r.push_back({.name = "hqx 5", .args = {"--no-menu", "--hqx", "5"}, .exit_code = 5, .game = direct({}),
                 .err = "TOVA: invalid --hqx value \"5\" (expected 2, 3 or 4); using the normal picture\n"});
    r.push_back({.name = "hqx without the library", .args = {"--no-menu", "--hqx", "2"}, .hqx_library = false,
                 .exit_code = 5, .game = direct({}),
                 .err = "TOVA: --hqx 2: the HQx filter is not available; using the normal picture\n"});
    // Firmware and a missing value.
    r.push_back({.name = "two bios pairs", .args = {"--no-menu", "--bios", "a.bin", "--bios", "b.bin"},
                 .exit_code = 5, .game = direct({})});
    // With no value behind it there is no pair to remove, so the lone --bios is passed on and the
    // session's reader reports it.
    r.push_back({.name = "bios last", .args = {"--no-menu", "--bios"}, .exit_code = 5, .game = direct({"--bios"}),
                 .parse_error = "missing value for --bios"});
    r.push_back({.name = "rom alone", .args = {"--rom"}, .exit_code = 5, .game = direct({"--rom"}),
                 .parse_error = "missing value for --rom"});
    // Direct starts: none shows the menu or starts a child.
    r.push_back({.name = "dump", .args = {"--dump-png", "x.png"}, .exit_code = 5,
                 .game = direct({"--dump-png", "x.png"})});
    // Options are matched whole: "--dum" is not taken for --dump-png, so the command line counts
    // as no direct start and the menu opens.
    r.push_back({.name = "dump prefix", .args = {"--dum"}, .menu = MenuOutcome::closed, .exit_code = 0,
                 .menu_calls = 1, .game = {"-"}});
    for (const char* option : {"--rom", "--tcp", "--frames", "--steps", "--load-state"}) {
        // The names are string literals, so the const char* kept in the row outlives the loop.
        r.push_back({.name = option, .args = {option, "1"}, .exit_code = 5, .game = direct({option, "1"})});
    }
    r.push_back({.name = "--no-window", .args = {"--no-window"}, .exit_code = 5, .game = direct({"--no-window"})});
    // The user's own save options stay, and only theirs.
    r.push_back({.name = "save kept", .args = {"--no-menu", "--save", "my.sav"}, .exit_code = 5,
                 .game = {"--bios", "", "--state-dir", "@states", "--save", "my.sav"}});
    // --save-path also holds back the entry's own --save, while --state-dir is still added: the
    // two defaults are decided separately.
    r.push_back({.name = "save-path kept", .args = {"--no-menu", "--save-path", "my.sav"}, .exit_code = 5,
                 .game = {"--bios", "", "--state-dir", "@states", "--save-path", "my.sav"}});
    r.push_back({.name = "state-dir kept", .args = {"--no-menu", "--state-dir", "st"}, .exit_code = 5,
                 .game = {"--bios", "", "--save", "@save", "--state-dir", "st"}});
    // The one-time copy of the files next to the cartridge.
    r.push_back({.name = "old save copied", .args = {"--rom", "@game"},
                 .prepare = [](const Folders& f) {
                     write_text(f.play / "game.sav", "old save");
                     // The slot files lose the cartridge's name on the way: game.state1 becomes
                     // states/state1. Slot 2 has no source and must not appear as an empty file.
                     write_text(f.play / "game.state1", "one");
                     write_text(f.play / "game.state9", "nine");
                 },
                 .exit_code = 5, .game = direct({"--rom", "@game"}), .err = "TOVA: copied the save next to the ROM into ",
                 .check = [](const Folders& f, const EntryScript&) {
                     EXPECT_EQ(read_text(f.save), "old save");
                     EXPECT_EQ(read_text(f.states / "state1"), "one");
                     EXPECT_EQ(read_text(f.states / "state9"), "nine");
                     EXPECT_FALSE(fs::exists(f.states / "state2"));
                 }});
    r.push_back({.name = "old save not copied over a save", .args = {"--rom", "@game"},
                 .prepare = [](const Folders& f) {
                     write_text(f.play / "game.sav", "old save");
                     write_text(f.play / "game.state1", "one");
                     // An existing save stops the whole copy, not just that of the save: state1
                     // stays behind even though its slot is free, so old states never join a newer
                     // save.
                     write_text(f.save, "kept");
                 },
                 .exit_code = 5, .game = direct({"--rom", "@game"}),
                 .check = [](const Folders& f, const EntryScript&) {
                     EXPECT_EQ(read_text(f.save), "kept");
                     EXPECT_FALSE(fs::exists(f.states / "state1"));
                 }});
    // The menu and the cycle.
    r.push_back({.name = "menu closed", .args = {"--dum"}, .menu = MenuOutcome::closed, .exit_code = 0,
                 .menu_calls = 1, .game = {"-"}});
    r.push_back({.name = "menu cannot open", .args = {}, .menu = MenuOutcome::failed, .exit_code = 1,
                 .menu_calls = 1, .game = {"-"}});
    // The first game runs in this process, then children take over. 42 asks for another child, so
    // 42, 42, 0 starts three of them and the last one's 0 becomes the exit code.
    r.push_back({.name = "cycle 42 42 0", .args = {}, .children = {42, 42, 0}, .exit_code = 0, .menu_calls = 1,
                 .game = direct(kMenuAdds),
                 .check = [](const Folders&, const EntryScript& s) {
                     EXPECT_EQ(s.child_args, (std::vector<std::string>{"--menu-child", "--menu-child", "--menu-child"}));
                 }});
    // 139 is 128 + 11, the shell's form for death by SIGSEGV, and 0x8B in the log. The code is
    // passed on unchanged.
    r.push_back({.name = "child killed by SIGSEGV", .args = {}, .children = {42, 139}, .exit_code = 139,
                 .menu_calls = 1, .game = direct(kMenuAdds),
                 .crash = "TOVA " TOVA_VERSION ": TOVA closed unexpectedly (exit code 0x0000008B)\n"});
    // The log shows -1 as an unsigned 32-bit number, 0xFFFFFFFF, but the exit code becomes 1.
    r.push_back({.name = "child cannot start", .args = {}, .children = {-1}, .exit_code = 1, .menu_calls = 1,
                 .game = direct(kMenuAdds), .crash = ": TOVA closed unexpectedly (exit code 0xFFFFFFFF)\n"});
    // A code other than 42 or 0 ends the cycle and counts as an unexpected close, even without a
    // signal.
    r.push_back({.name = "child ends 3", .args = {}, .children = {3}, .exit_code = 3, .menu_calls = 1,
                 .game = direct(kMenuAdds), .crash = "(exit code 0x00000003)\n"});
    // A bad netplay value: no menu, no game.
    r.push_back({.name = "bad netplay value", .args = {"--netplay-seat", "x"}, .exit_code = 2, .game = {"-"},
                 .err = "TOVA: invalid value for --netplay-seat\n"});
    // The adapter choice from the settings, seen by the game.
    for (const char* gpu : {"software", "integrated", "auto", "bogus"}) {
        Row row{.name = gpu, .args = {"--no-menu"}, .gpu = gpu, .exit_code = 5, .game = direct({})};
        // gpu is captured by value because the check runs long after this loop has ended. "-"
        // stands for a variable that is not set, so "auto" and the unknown "bogus" must both leave
        // all three alone.
        row.check = [gpu](const Folders&, const EntryScript& s) {
            const std::string g = gpu;
            EXPECT_EQ(s.game.sdl_render_driver, g == "software" ? "software" : "-");
            EXPECT_EQ(s.game.libgl_always_software, g == "software" ? "1" : "-");
            EXPECT_EQ(s.game.dri_prime, g == "integrated" ? "0" : "-");
        };
        r.push_back(row);
    }
    return r;
}

TEST(EntryTable, EveryRow) {
    const char* saved_xdg = std::getenv("XDG_CONFIG_HOME");
    // Copied because setenv may invalidate the pointer from getenv. Afterwards saved_xdg serves
    // only to tell unset from set but empty.
    const std::string saved = saved_xdg ? saved_xdg : "";
    int index = 0;
    for (const Row& row : rows()) {
        SCOPED_TRACE(row.name);
        Folders f(std::to_string(index++));
        setenv("XDG_CONFIG_HOME", (f.root / "config").c_str(), 1);
        // The entry runs inside this process, so variables set for the "software" row would
        // otherwise still be there when "integrated" expects "-".
        for (const char* v : {"SDL_RENDER_DRIVER", "LIBGL_ALWAYS_SOFTWARE", "DRI_PRIME"}) unsetenv(v);
        // The scale is process-wide too: the 4 left by "hqx 3 then 4" would otherwise show up in
        // "hqx 5", which expects 0.
        oxbow::set_hqx_scale(0);
        fs::create_directories(f.app);
        if (!row.gpu.empty()) write_text(f.app / "tova.ini", "gpu = " + row.gpu + "\n");
        // Runs after the user folder exists and before the entry starts, so the files it writes
        // are found as if left from earlier.
        if (row.prepare) row.prepare(f);

        EntryScript script;
        script.menu = row.menu;
        script.menu_adds = f.expand(kMenuAdds);
        script.game_result = row.game_result;
        script.children = row.children;
        script.hqx_library = row.hqx_library;
        std::vector<std::string> args = {"tova"};
        for (const std::string& a : f.expand(row.args)) args.push_back(a);
        std::string err;
        const int code = entry_test::run_scripted(args, script, err);

        EXPECT_EQ(code, row.exit_code);
        EXPECT_EQ(script.menu_calls, row.menu_calls);
        if (!row.err.empty()) {
            EXPECT_NE(err.find(row.err), std::string::npos) << err;
        }
        // {"-"} means no game may run. An empty list would instead mean a game started with
        // nothing but the program name.
        if (row.game == std::vector<std::string>{"-"}) {
            EXPECT_FALSE(script.game.called);
        } else {
            ASSERT_TRUE(script.game.called);
            std::vector<std::string> want = {"tova"};
            for (const std::string& a : f.expand(row.game)) want.push_back(a);
            // The whole list is compared, so an extra, missing or reordered argument fails the
            // row.
            EXPECT_EQ(script.game.args, want);
            EXPECT_EQ(script.game.parse_error, row.parse_error);
            EXPECT_EQ(script.game.hqx_scale, row.hqx);
            EXPECT_EQ(script.game.title, "TOVA");
            EXPECT_EQ(script.game.rom_sha1, TOVA_ROM_SHA1);
            EXPECT_EQ(script.game.app_dir, f.app.string());
            EXPECT_EQ(script.game.region, "default");
            EXPECT_EQ(script.game.touch_option, -1);
            EXPECT_EQ(script.game.state_slots, 9);
            EXPECT_EQ(script.game.rom_cache_read_only, 1);
            EXPECT_TRUE(script.game.menu_items);
            EXPECT_TRUE(script.game.netplay);
        }
        const fs::path crash = f.app / "netplay" / "crash.log";
        if (row.crash.empty()) {
            // Rows without crash text assert that there is no log at all. The streamed read_text
            // is evaluated only on failure, so a missing file is not read here.
            EXPECT_FALSE(fs::exists(crash)) << read_text(crash);
        } else {
            EXPECT_NE(read_text(crash).find(row.crash), std::string::npos) << read_text(crash);
            EXPECT_NE(err.find("TOVA crash: TOVA closed unexpectedly"), std::string::npos) << err;
        }
        // Last, but still inside the row's scope: the destructor of f deletes the files these
        // checks read.
        if (row.check) row.check(f, script);
    }
    if (saved_xdg) setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
    else unsetenv("XDG_CONFIG_HOME");
}

// Usage on request, and a bare command line while there is no menu window.
TEST(EntryTable, UsageWithoutAMenuWindow) {
    EntryScript script;
    tova::EntryServices s = entry_test::scripted_services(script);
    // An empty run_frontend stands for a program without a menu window. A bare command line then
    // has nothing to open, so it prints the usage to stderr and ends with 1, while --help prints
    // to stdout and ends with 0.
    s.run_frontend = nullptr;
    // run_entry takes main's argv of char*, which a string literal cannot convert to, hence the
    // local arrays and the closing nullptr.
    char name[] = "tova";
    char* bare[] = {name, nullptr};
    testing::internal::CaptureStderr();
    EXPECT_EQ(tova::run_entry(1, bare, s), 1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("usage: tova"), std::string::npos);
    char help[] = "--help";
    char* asked[] = {name, help, nullptr};
    testing::internal::CaptureStdout();
    EXPECT_EQ(tova::run_entry(2, asked, s), 0);
    const std::string out = testing::internal::GetCapturedStdout();
    for (const char* option : {"--use-rom", "--continue-online", "--no-menu"})
        EXPECT_NE(out.find(option), std::string::npos) << option;
    char short_help[] = "-h";
    char* asked_short[] = {name, short_help, nullptr};
    testing::internal::CaptureStdout();
    EXPECT_EQ(tova::run_entry(2, asked_short, s), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), out);
    EXPECT_FALSE(script.game.called);
    EXPECT_EQ(script.menu_calls, 0);
}

// A program that takes a room's launch itself: a refusal runs no game, a
// launch runs one game without the menu and starts no menu-and-game cycle,
// even on a command line that names no direct start.
TEST(EntryTable, ATakenLaunchRunsOneGame) {
    const char* saved_xdg = std::getenv("XDG_CONFIG_HOME");
    const std::string saved = saved_xdg ? saved_xdg : "";
    Folders f("taken");
    setenv("XDG_CONFIG_HOME", (f.root / "config").c_str(), 1);
    for (const bool taken : {false, true}) {
        SCOPED_TRACE(taken);
        EntryScript script;
        // Differs from the refusal's 1 and from what the scripted children return, so a 7 can only
        // be the game's own result.
        script.game_result = 7;
        // Never used if the entry behaves: a cycle would record these children in child_args and
        // end with their 0 in place of 7.
        script.children = {42, 0};
        tova::EntryServices s = entry_test::scripted_services(script);
        int calls = 0;
        std::string app_seen;
        // Captures by reference so that the call count and folder can be read after run_entry
        // returns. The return value decides whether the game runs, and enabled, set through
        // options, must reach the game as netplay_enabled.
        s.take_launch = [&](oxbow::RunOptions& options, const std::string& app_dir) {
            ++calls;
            app_seen = app_dir;
            if (taken) options.netplay->enabled = 1;
            return taken;
        };
        char name[] = "tova", config[] = "--window";
        char* argv[] = {name, config, nullptr};
        // Keeps the entry's messages out of the test output. The text is dropped, as only the exit
        // code and the record matter here.
        testing::internal::CaptureStderr();
        EXPECT_EQ(tova::run_entry(2, argv, s), taken ? 7 : 1);
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(calls, 1);
        EXPECT_EQ(app_seen, f.app.string());
        EXPECT_EQ(script.game.called, taken);
        EXPECT_EQ(script.game.netplay_enabled, taken);
        EXPECT_EQ(script.menu_calls, 0);
        EXPECT_TRUE(script.child_args.empty());
    }
    if (saved_xdg) setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
    else unsetenv("XDG_CONFIG_HOME");
}

}  // namespace
