// A download cancelled half-way, beside a thread that changes the process's
// environment as the menu does: no race, nothing left, and destroying the
// updater returns at once. Built by the thread-sanitizer pass.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <random>
#include <thread>

#include "archive_maker.h"
#include "release_fixture.h"

namespace {
namespace fs = std::filesystem;
using tova::Updater;
using namespace tova_test;

std::string big_archive() {
    std::mt19937 rng(6);
    std::string noise(2 << 20, '\0');
    for (char& c : noise) c = static_cast<char>(rng());
    return make_tar_gz({{Entry::File, "tova", "#!/bin/sh\n", 0755}, {Entry::File, "noise.bin", noise}});
}

struct EnvironmentChurn {
    std::atomic<bool> stop{false};
    std::thread thread{[this] {
        for (int i = 0; !stop.load(); ++i) {
            setenv("TOVA_MENU_CHURN", (i & 1) ? "a" : "bb", 1);
            setenv("SDL_VIDEO_X11_WMCLASS", "tova", 1);
            unsetenv("TOVA_MENU_CHURN");
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }};
    ~EnvironmentChurn() {
        stop.store(true);
        thread.join();
    }
};

TEST(UpdaterCancel, DestroyMidDownloadReturnsWithinASecond) {
    ASSERT_GT(release_server().port, 0) << release_server().error;
    TempDir t;
    Release r;
    r.archive = big_archive();
    r.route = "slow/";
    const tova::UpdaterConfig config = publish("cancel", r, fs::path(t.path()));
    EnvironmentChurn churn;
    long long destroy_ms = 0;
    int seen_progress = 0;
    {
        auto u = std::make_unique<Updater>();
        u->start(false, config);
        ASSERT_TRUE(wait_for([&] { return u->state() == Updater::Available || u->state() == Updater::Failed; },
                             20000));
        ASSERT_EQ(u->state(), Updater::Available) << u->error();
        u->download();
        ASSERT_TRUE(wait_for([&] { return u->progress() >= 10; }, 20000)) << u->error();
        seen_progress = u->progress();
        EXPECT_EQ(u->state(), Updater::Downloading);
        const auto before = std::chrono::steady_clock::now();
        u.reset();
        destroy_ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - before)
                         .count();
    }
    EXPECT_GE(seen_progress, 10);
    EXPECT_LT(seen_progress, 100);
    EXPECT_LT(destroy_ms, 1000);
    EXPECT_TRUE(fs::is_empty(config.cache_dir)) << "the cancelled download's folder is gone";
    EXPECT_FALSE(fs::exists(config.program_dir / ".tova-update"));
    std::printf("destroyed mid-download in %lld ms at %d%%\n", destroy_ms, seen_progress);
}

TEST(UpdaterCancel, StartAgainMidDownloadCancelsAndJoins) {
    ASSERT_GT(release_server().port, 0) << release_server().error;
    TempDir t;
    Release r;
    r.archive = big_archive();
    r.route = "slow/";
    const tova::UpdaterConfig config = publish("restart", r, fs::path(t.path()));
    EnvironmentChurn churn;
    Updater u;
    u.start(false, config);
    ASSERT_TRUE(wait_for([&] { return u.state() == Updater::Available; }, 20000)) << u.error();
    u.download();
    ASSERT_TRUE(wait_for([&] { return u.progress() >= 5; }, 20000));
    u.start(false, config);  // a new check; the old download is cancelled and joined first
    EXPECT_EQ(u.state(), Updater::Checking);
    EXPECT_EQ(u.progress(), 0);
    ASSERT_TRUE(wait_for([&] { return u.state() == Updater::Available; }, 20000)) << u.error();
    EXPECT_TRUE(fs::is_empty(config.cache_dir));
}

}  // namespace
