// Where the program's files land: the user folder ($XDG_CONFIG_HOME/tova),
// the cache folder ($XDG_CACHE_HOME/tova), the program's folder and the
// working folder, listed before and after a windowed run, a headless run
// with dispatch misses and two two-process matches.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "child_process.h"
#include "tova_process.h"
#include "xvfb_display.h"

namespace {

namespace fs = std::filesystem;
using netplay_net::ChildProcess;
using tova_test::TempDir;

const std::string kDemo = std::string(TOVA_ROM_DIR) + "/demo.gba";
const std::string kDemoToml = std::string(TOVA_SOURCE_DIR) + "/tests/roms/demo/game.toml";

// Every entry under `root` as "mode relative-path", sorted.
std::vector<std::string> listing(const fs::path& root) {
    std::vector<std::string> out;
    std::error_code ec;
    if (!fs::exists(root, ec)) return out;
    for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::recursive_directory_iterator(); ++it) {
        struct stat st {};
        ::lstat(it->path().c_str(), &st);
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
        out.push_back(std::string(it->is_directory() ? "d " : "f ") + mode + " " +
                      fs::relative(it->path(), root).string());
    }
    std::sort(out.begin(), out.end());
    return out;
}

void print(const std::string& title, const std::vector<std::string>& lines) {
    std::cout << "--- " << title << " (" << lines.size() << ")\n";
    for (const std::string& l : lines) std::cout << "  " << l << "\n";
}

bool has(const std::vector<std::string>& lines, const std::string& entry) {
    return std::find(lines.begin(), lines.end(), entry) != lines.end();
}

// The four folders of one program copy.
struct Layout {
    TempDir root;
    fs::path program = fs::path(root.path()) / "program";
    fs::path work = fs::path(root.path()) / "work";
    fs::path play = fs::path(root.path()) / "play";  // cartridge copies and battery saves
    fs::path config = fs::path(root.path()) / "xdg-config";
    fs::path cache = fs::path(root.path()) / "xdg-cache";
    std::string tova = (program / "tova").string();

    Layout() {
        for (const fs::path& p : {program, work, play}) fs::create_directories(p);
        // A link of the built program, so its folder is one of the test's.
        const fs::path bin = fs::path(TOVA_BIN).parent_path();
        for (const char* name : {"tova", "liboxbow-hqx.so"}) {
            std::error_code ec;
            fs::create_hard_link(bin / name, program / name, ec);
            if (ec) fs::copy_file(bin / name, program / name);
        }
    }
    ChildProcess::Env env(const fs::path& config_home) const {
        return {{"XDG_CONFIG_HOME", config_home.string()}, {"XDG_CACHE_HOME", cache.string()},
                {"SDL_AUDIODRIVER", "dummy"}};
    }
    std::map<std::string, std::vector<std::string>> snapshot() const {
        return {{"user folder", listing(config / "tova")},
                {"cache folder", listing(cache / "tova")},
                {"program folder", listing(program)},
                {"working folder", listing(work)}};
    }
};

// Runs to its end (at most a minute) in `cwd`; the exit code, or -1 when it hung.
int run(const std::vector<std::string>& argv, const ChildProcess::Env& env, const fs::path& logs,
        const fs::path& cwd, ChildProcess& child) {
    std::vector<std::string> full = {"/usr/bin/env", "-C", cwd.string()};
    full.insert(full.end(), argv.begin(), argv.end());
    EXPECT_TRUE(child.start(full, env, (logs.string() + ".out"), (logs.string() + ".err")));
    child.wait_until(netplay_net::monotonic_ms() + 60000);
    return child.hung() ? -1 : child.exit_code();
}

std::vector<std::string> seat_args(const Layout& l, int seat, int port, const std::vector<std::string>& extra) {
    std::vector<std::string> a = {l.tova,
                                  kDemoToml,
                                  "--rom",
                                  kDemo,
                                  "--frames",
                                  "300",
                                  "--save",
                                  (l.play / ("seat" + std::to_string(seat) + ".sav")).string(),
                                  "--netplay-players",
                                  "2",
                                  "--netplay-seat",
                                  std::to_string(seat),
                                  "--netplay-session",
                                  "4242",
                                  "--netplay-bind",
                                  "127.0.0.1:" + std::to_string(port + seat)};
    if (seat == 1) a.insert(a.end(), {"--netplay-peer", "127.0.0.1:" + std::to_string(port)});
    a.insert(a.end(), extra.begin(), extra.end());
    return a;
}

// Two seats on loopback, each with its own user folder and working folder.
void play_match(const Layout& l, const std::vector<fs::path>& users, const std::vector<fs::path>& cwds,
                const std::vector<std::string>& extra, const std::string& name) {
    const int port = tova_test::free_loopback_port(SOCK_DGRAM);
    ChildProcess seats[2];
    for (int s = 0; s < 2; ++s) {
        std::vector<std::string> argv = {"/usr/bin/env", "-C", cwds[s].string()};
        const auto a = seat_args(l, s, port, extra);
        argv.insert(argv.end(), a.begin(), a.end());
        ChildProcess::Env env = l.env(users[s]);
        env.emplace_back("SDL_VIDEODRIVER", "dummy");
        const std::string logs = (l.play / (name + std::to_string(s))).string();
        ASSERT_TRUE(seats[s].start(argv, env, logs + ".out", logs + ".err"));
    }
    for (auto& s : seats) s.wait_until(netplay_net::monotonic_ms() + 60000);
    for (auto& s : seats) {
        ASSERT_FALSE(s.hung()) << s.err();
        ASSERT_EQ(s.exit_code(), 0) << s.err();
        EXPECT_NE(s.out().find("netplay agreed tick=300"), std::string::npos) << s.out();
    }
}

TEST(UserFolder, EveryFileInItsPlaceAfterAWindowAHeadlessRunWithMissesAndMatches) {
    Layout l;
    const auto before = l.snapshot();
    for (const auto& [title, lines] : before) print("before: " + title, lines);
    const std::string sha1 = tova_test::sha1_of_file(kDemo);

    // A windowed run, when a display server can be started.
    if (fs::exists("/usr/bin/Xvfb")) {
        tova_test::Xvfb x(l.root.path());
        ASSERT_FALSE(x.display().empty());
        ChildProcess child;
        auto env = l.env(l.config);
        env.emplace_back("DISPLAY", x.display());
        const int code = run({l.tova, "--rom", kDemo, "--rom-sha1", sha1, "--save", (l.play / "window.sav").string(),
                              "--window", "--frames", "60"},
                             env, l.play / "window", l.work, child);
        EXPECT_EQ(code, 0) << child.err();
    }
    // Headless on a copy the translation does not hold: every guest function misses.
    {
        std::vector<unsigned char> bytes = tova_test::file_bytes(kDemo);
        bytes.back() ^= 0xFF;
        const fs::path copy = l.play / "untranslated.gba";
        std::ofstream(copy, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                    static_cast<std::streamsize>(bytes.size()));
        ChildProcess child;
        auto env = l.env(l.config);
        env.emplace_back("OXBOW_SELFHEAL_ROVEZOILE", "0");
        const int code = run({l.tova, "--rom", copy.string(), "--rom-sha1", tova_test::sha1_of_file(copy.string()),
                              "--save", (l.play / "untranslated.sav").string(), "--frames", "60"},
                             env, l.play / "headless", l.work, child);
        ASSERT_EQ(code, 0) << child.err();
        EXPECT_NE(child.out().find("self_heal_coverage=NOT_STATIC dispatch_misses="), std::string::npos)
            << child.out();
    }
    // A match with the default paired files: each seat's user folder.
    const fs::path other_user = fs::path(l.root.path()) / "xdg-config-seat1";
    play_match(l, {l.config, other_user}, {l.work, l.work}, {}, "match");
    // A match with a bare paired-file name: each seat's working folder.
    const fs::path work0 = fs::path(l.root.path()) / "work-seat0", work1 = fs::path(l.root.path()) / "work-seat1";
    fs::create_directories(work0);
    fs::create_directories(work1);
    play_match(l, {l.config, other_user}, {work0, work1}, {"--netplay-checkpoint", "x.paired"}, "bare");

    const auto after = l.snapshot();
    for (const auto& [title, lines] : after) print("after: " + title, lines);
    print("after: seat 1's user folder", listing(other_user / "tova"));
    print("after: seat working folders", listing(work0));

    EXPECT_EQ(after.at("program folder"), before.at("program folder")) << "nothing is written beside the executable";
    EXPECT_EQ(after.at("working folder"), before.at("working folder")) << "nothing is written in the working folder";
    struct stat st {};
    ASSERT_EQ(::stat((l.config / "tova").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u) << "the user folder is private";
    const auto& user = after.at("user folder");
    EXPECT_TRUE(has(user, "f 0644 netplay/session-4242-seat0.paired") ||
                has(user, "f 0600 netplay/session-4242-seat0.paired"))
        << "the default paired file is in the user folder's netplay folder";
    const auto& cache = after.at("cache folder");
    EXPECT_TRUE(has(cache, "d 0700 reports"));
    bool coverage = false, fragment = false;
    for (const std::string& e : cache) {
        coverage = coverage || e.find(" reports/rovezo_coverage_") != std::string::npos;
        fragment = fragment || e.find(" reports/rovezo_master_misses_") != std::string::npos;
    }
    EXPECT_TRUE(coverage && fragment) << "the miss reports are in the cache folder";

    // Both seats' files are the same agreed checkpoint.
    const auto paired0 = tova_test::file_bytes((l.config / "tova/netplay/session-4242-seat0.paired").string());
    EXPECT_FALSE(paired0.empty());
    EXPECT_EQ(paired0, tova_test::file_bytes((other_user / "tova/netplay/session-4242-seat1.paired").string()));
    const auto bare0 = tova_test::file_bytes((work0 / "x.paired").string());
    EXPECT_FALSE(bare0.empty()) << "a bare --netplay-checkpoint name lands in the working folder";
    EXPECT_EQ(bare0, tova_test::file_bytes((work1 / "x.paired").string()));
}

}  // namespace
