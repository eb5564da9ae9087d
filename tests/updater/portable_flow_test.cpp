// A whole portable update as released: a project installed by cmake --install,
// packed and signed by scripts/make_release.sh, served over HTTPS, downloaded,
// swapped in and started; the next start clears what the swap left.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "release_fixture.h"

namespace {
namespace fs = std::filesystem;
using tova::Updater;
using namespace tova_test;

std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write(const fs::path& p, const std::string& text, bool executable = false) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
    if (executable) fs::permissions(p, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
}

std::string run(const std::string& command) {
    std::string out;
    FILE* f = ::popen(command.c_str(), "r");
    if (!f) return out;
    char buf[512];
    while (std::fgets(buf, sizeof buf, f)) out += buf;
    if (::pclose(f) != 0) out = "FAILED: " + out;
    return out;
}

bool settled(const Updater& u) {
    const int s = u.state();
    return s != Updater::Checking && s != Updater::Downloading && s != Updater::Verifying;
}

TEST(PortableFlow, ReleasedByTheToolInstalledAndRestarted) {
    ASSERT_GT(release_server().port, 0) << release_server().error;
    TempDir t;
    const fs::path root = t.path();
    // A stand-in program of version 0.7.0 whose start is recorded beside it.
    const fs::path project = root / "project";
    write(project / "CMakeLists.txt",
          "cmake_minimum_required(VERSION 3.16)\nproject(standin VERSION 0.7.0 LANGUAGES NONE)\n"
          "install(PROGRAMS tova DESTINATION bin)\ninstall(FILES logo.txt DESTINATION bin/assets)\n");
    write(project / "tova", "#!/bin/sh\necho \"started 0.7.0 in $(pwd)\" > \"$(dirname \"$0\")/started.txt\"\n", true);
    write(project / "logo.txt", "new logo");
    ASSERT_EQ(run("cmake -S " + project.string() + " -B " + (root / "build").string() + " >/dev/null 2>&1 && echo ok"),
              "ok\n");
    const std::string tool = TOVA_RELEASE_SIGN_TOOL;
    const std::string public_key = run(tool + " keygen " + (root / "release.key").string());
    ASSERT_EQ(public_key.size(), 65u) << public_key;
    const std::string published = run("TOVA_RELEASE_SIGN=" + tool + " " + TOVA_SOURCE_DIR + "/scripts/make_release.sh " +
                                      (root / "build").string() + " " + (root / "out").string() + " " +
                                      (root / "release.key").string() + " 2>/dev/null");
    const fs::path archive = root / "out" / "TOVA-0.7.0-linux-x86_64.tar.gz";
    ASSERT_TRUE(fs::is_regular_file(archive)) << published;

    Release r;
    r.archive = read(archive);
    r.signature = read(root / "out" / "TOVA-0.7.0-linux-x86_64.tar.gz.sig");
    r.digest = sha256_hex(r.archive);
    EXPECT_EQ(published, std::to_string(r.archive.size()) + " " + r.digest + "\n");
    tova::UpdaterConfig config = publish("flow", r, root);
    config.public_key_hex = public_key.substr(0, 64);
    const fs::path app = config.program_dir;
    write(app / "tova", "#!/bin/sh\nexit 0\n", true);
    write(app / "assets" / "logo.txt", "old logo");
    write(app / ".tova-portable", "");
    write(app / "settings-of-mine.txt", "kept");

    {
        Updater u;
        u.start(false, config);
        ASSERT_TRUE(wait_for([&] { return settled(u); }, 20000));
        ASSERT_EQ(u.state(), Updater::Available) << u.error();
        u.download();
        ASSERT_TRUE(wait_for([&] { return settled(u); }, 20000));
        ASSERT_EQ(u.state(), Updater::Ready) << u.error();
        EXPECT_TRUE(fs::is_regular_file(app / ".tova-update" / ".tova-portable"));
        ASSERT_TRUE(u.launch_installer());
    }
    ASSERT_TRUE(wait_for([&] { return fs::exists(app / "started.txt") && !read(app / "started.txt").empty(); }, 10000));
    EXPECT_EQ(read(app / "started.txt"), "started 0.7.0 in " + fs::canonical(app).string() + "\n");
    EXPECT_EQ(read(app / "assets" / "logo.txt"), "new logo");
    EXPECT_EQ(read(app / "tova.tova-old"), "#!/bin/sh\nexit 0\n");
    EXPECT_EQ(read(app / "assets" / "logo.txt.tova-old"), "old logo");
    EXPECT_EQ(read(app / "settings-of-mine.txt"), "kept");
    EXPECT_FALSE(fs::exists(app / ".tova-update"));

    // The next start clears the backups, but a link with a backup's name
    // points somewhere that is not ours to delete.
    write(root / "precious", "not the updater's");
    fs::create_symlink(root / "precious", app / "x.tova-old");
    fs::create_directories(app / ".tova-update");
    Updater next;
    next.start(false, config);
    EXPECT_FALSE(fs::exists(app / ".tova-update"));
    EXPECT_FALSE(fs::exists(app / "tova.tova-old"));
    EXPECT_FALSE(fs::exists(app / "assets" / "logo.txt.tova-old"));
    EXPECT_TRUE(fs::is_symlink(app / "x.tova-old"));
    EXPECT_EQ(read(root / "precious"), "not the updater's");
    ASSERT_TRUE(wait_for([&] { return settled(next); }, 20000));
}

}  // namespace
