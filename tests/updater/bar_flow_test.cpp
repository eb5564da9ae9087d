// The bar driving a whole update as a user sees it: the newer release
// downloads by itself, nothing runs until "Install" is clicked, then after
// the pause the new program starts and the menu is told to close.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "archive_maker.h"
#include "frontend/updater/update_bar.h"
#include "imgui_frame.h"
#include "release_fixture.h"

namespace {
namespace fs = std::filesystem;
using tova::Updater;
using namespace tova_test;

TEST(UpdateBarFlow, DownloadsByItselfAndInstallsOnlyAfterTheClick) {
    ASSERT_GT(release_server().port, 0) << release_server().error;
    TempDir t;
    Release r;
    // The new program is a script that writes started.txt next to itself, so that file's presence
    // proves that the installed copy was run.
    r.archive = make_tar_gz({{Entry::File, "tova", "#!/bin/sh\necho started > \"$(dirname \"$0\")/started.txt\"\n", 0755},
                             {Entry::File, ".tova-portable", ""}});
    const tova::UpdaterConfig config = publish("barflow", r, fs::path(t.path()));
    // An old program has to be in place for the swap to set aside; the last check looks for its
    // backup.
    std::ofstream(config.program_dir / "tova") << "#!/bin/sh\n";
    OffscreenImGui gui;
    Updater u;
    tova::UpdateBarState s;
    u.start(false, config);
    std::uint32_t now = 1000;
    bool quit = false;
    // quit is overwritten by each frame, so a check on it speaks only of the latest one.
    auto frame = [&] { return gui.frame([&] { quit = tova::draw_update_bar(u, s, {}, now); }); };
    EXPECT_EQ(frame(), 0) << "the first frame starts the slide";
    ASSERT_TRUE(wait_for([&] {
        now += 16;
        EXPECT_GT(frame(), 0);
        return u.state() == Updater::Ready || u.state() == Updater::Failed;
    }, 20000));
    ASSERT_EQ(u.state(), Updater::Ready) << u.error();
    EXPECT_TRUE(s.auto_started);
    // Waiting is not consent.
    for (int i = 0; i < 200; ++i) {
        // 200 frames of 16 ms are 3,200 ms of bar time, more than twice the 1,400 ms pause that
        // follows a click.
        now += 16;
        frame();
    }
    EXPECT_FALSE(quit);
    EXPECT_FALSE(fs::exists(config.program_dir / "started.txt"));
    // The middle of a button 180 wide that ends 24 from the right edge, hence the + 90.
    const float bx = gui.width - 24 - 180 + 90, by = gui.height - 92 + 14 + 12;
    // Pointer, press and release each get a frame of their own, so that ImGui knows what is
    // hovered before the button goes down.
    gui.mouse(bx, by, -1);
    now += 16;
    frame();
    gui.mouse(bx, by, 1);
    now += 16;
    frame();
    gui.mouse(bx, by, 0);
    now += 16;
    frame();
    ASSERT_TRUE(s.install_confirmed);
    EXPECT_EQ(tova::update_bar_text({Updater::Ready, true, false, 100, "0.7.0", ""}, s, false, now).message,
              "Done! Installing 0.7.0, TOVA will reopen by itself");
    // 1,300 ms after the release frame is short of the pause, and the next 200 ms bring it to
    // 1,500, past it. Both checks hold even if the pause is counted from the press, 16 ms earlier.
    now += 1300;
    frame();
    EXPECT_FALSE(quit) << "the pause is 1,400 ms";
    now += 200;
    frame();
    EXPECT_TRUE(quit);
    EXPECT_TRUE(wait_for([&] { return fs::exists(config.program_dir / "started.txt"); }, 10000));
    EXPECT_TRUE(fs::exists(config.program_dir / "tova.tova-old"));
}

}  // namespace
