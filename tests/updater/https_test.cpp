// The release check and the download against a local HTTPS server: every
// outcome and every reason, with nothing left behind after a failure.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "archive_maker.h"
#include "build_identity/build_identity.h"
#include "release_fixture.h"

namespace {
namespace fs = std::filesystem;
using tova::Updater;
using namespace tova_test;

#define NEED_SERVER() ASSERT_GT(release_server().port, 0) << release_server().error

std::string good_archive() {
    static const std::string a = make_tar_gz({{Entry::File, "tova", "#!/bin/sh\nexit 0\n", 0755},
                                              {Entry::File, ".tova-portable", ""},
                                              {Entry::File, "assets/logo.txt", "logo"}});
    return a;
}

bool settled(const Updater& u) { return u.state() != Updater::Checking && u.state() != Updater::Downloading &&
                                        u.state() != Updater::Verifying; }

bool empty_dir(const fs::path& p) { return !fs::exists(p) || fs::is_empty(p); }

TEST(UpdaterCheck, UpToDateAndNewer) {
    NEED_SERVER();
    struct Case {
        const char* tag;
        const char* pretend;
        int state;
        std::string log;
    };
    static const std::string long_tag(33, '9');
    const Case cases[] = {
        {"v" TOVA_VERSION, nullptr, Updater::UpToDate,
         "TOVA: latest release " TOVA_VERSION ", this is " TOVA_VERSION "\n"},
        {"V0.7.0", nullptr, Updater::Available, "TOVA: latest release 0.7.0, this is " TOVA_VERSION "\n"},
        {"0.7.0", "0.8", Updater::UpToDate, "TOVA: latest release 0.7.0, this is 0.8\n"},
        {"0.7.0", "", Updater::Available, "TOVA: latest release 0.7.0, this is " TOVA_VERSION "\n"},
        {"../x", nullptr, Updater::UpToDate,
         "TOVA: the release's tag is not a version; ignored\nTOVA: latest release , this is " TOVA_VERSION "\n"},
        {long_tag.c_str(), nullptr, Updater::UpToDate, ""},
    };
    int n = 0;
    for (const Case& c : cases) {
        TempDir t;
        Release r;
        r.tag = c.tag;
        r.archive = good_archive();
        const tova::UpdaterConfig config = publish("check" + std::to_string(n++), r, fs::path(t.path()));
        if (c.pretend) setenv("TOVA_UPDATE_PRETEND_VERSION", c.pretend, 1);
        Updater u;
        testing::internal::CaptureStderr();
        u.start(false, config);
        const bool done = wait_for([&] { return settled(u); }, 20000);
        const std::string log = testing::internal::GetCapturedStderr();
        unsetenv("TOVA_UPDATE_PRETEND_VERSION");
        ASSERT_TRUE(done) << c.tag;
        EXPECT_EQ(u.state(), c.state) << c.tag << " " << u.error();
        if (!c.log.empty()) {
            EXPECT_EQ(log, c.log) << c.tag;
        }
        EXPECT_TRUE(u.can_self_update()) << c.tag << ": a portable copy with an archive published";
        EXPECT_FALSE(u.busy());
    }
}

TEST(UpdaterCheck, FailuresSayWhy) {
    NEED_SERVER();
    TempDir t;
    Release r;
    r.archive = good_archive();
    const tova::UpdaterConfig base = publish("checkfail", r, fs::path(t.path()));
    // A body past the metadata limit.
    std::ofstream(release_server().dir / "www" / "checkfail" / "huge.json")
        << "{\"tag_name\":\"0.7.0\",\"x\":\"" << std::string((1 << 20) + 10, 'x') << "\"}";
    // A release naming its tag twice: two readers could take different ones.
    std::ofstream(release_server().dir / "www" / "checkfail" / "twice.json")
        << R"({"tag_name":"0.7.0","assets":[],"tag_name":"9.9.9"})";
    struct Case {
        const char* what;
        std::string url;
        bool trust;
        std::string error;
    };
    const Case cases[] = {
        {"the authority is not trusted", base.metadata_url, false, "no connection"},
        {"forbidden", release_server().url("status/403/x"), true, "server answered 403"},
        {"short body", release_server().url("short/checkfail/latest.json"), true, "incomplete download"},
        {"plain http", "http://127.0.0.1:" + std::to_string(release_server().port) + "/checkfail/latest.json", true,
         "bad url"},
        {"redirected to plain http", release_server().url("to-http/checkfail/latest.json"), true,
         "redirect to an insecure address"},
        {"six redirects", release_server().url("hop/6/checkfail/latest.json"), true, "too many redirects"},
        {"too much", release_server().url("checkfail/huge.json"), true, "download too large"},
        {"the tag twice", release_server().url("checkfail/twice.json"), true,
         "the release text is not JSON (duplicate key at offset 32)"},
        {"nobody listens", "https://127.0.0.1:1/latest.json", true, "no connection"},
    };
    for (const Case& c : cases) {
        tova::UpdaterConfig config = base;
        config.metadata_url = c.url;
        if (!c.trust) config.extra_ca_file.clear();
        Updater u;
        u.start(false, config);
        ASSERT_TRUE(wait_for([&] { return settled(u); }, 20000)) << c.what;
        EXPECT_EQ(u.state(), Updater::Failed) << c.what;
        EXPECT_EQ(u.error(), c.error) << c.what;
        EXPECT_FALSE(u.download_failed()) << c.what;
        // A failed check is checked again from the start.
        u.retry();
        EXPECT_EQ(u.state(), Updater::Checking) << c.what;
        ASSERT_TRUE(wait_for([&] { return settled(u); }, 20000)) << c.what;
        EXPECT_EQ(u.error(), c.error) << c.what;
    }
    // Five redirects are still followed.
    tova::UpdaterConfig config = base;
    config.metadata_url = release_server().url("hop/5/checkfail/latest.json");
    Updater u;
    u.start(false, config);
    ASSERT_TRUE(wait_for([&] { return settled(u); }, 20000));
    EXPECT_EQ(u.state(), Updater::Available) << u.error();
}

TEST(UpdaterCheck, NothingStartedReadsAsUpToDate) {
    Updater u;
    EXPECT_FALSE(u.started());
    EXPECT_EQ(u.state(), Updater::UpToDate);
    EXPECT_FALSE(u.busy());
    EXPECT_EQ(u.progress(), 0);
    EXPECT_FALSE(u.can_self_update());
    EXPECT_FALSE(u.launch_installer());
    u.retry();
    u.download();
    EXPECT_FALSE(u.started());
}

TEST(UpdaterDownload, ReadyHoldsAnUnpackedUpdateAndNoDownload) {
    NEED_SERVER();
    TempDir t;
    Release r;
    r.archive = good_archive();
    const tova::UpdaterConfig config = publish("good", r, fs::path(t.path()));
    Updater u;
    u.start(false, config);
    ASSERT_TRUE(wait_for([&] { return settled(u); }, 20000));
    ASSERT_EQ(u.state(), Updater::Available) << u.error();
    u.download();
    ASSERT_TRUE(wait_for([&] { return settled(u); }, 20000));
    ASSERT_EQ(u.state(), Updater::Ready) << u.error();
    EXPECT_EQ(u.progress(), 100);
    EXPECT_TRUE(u.busy());
    EXPECT_TRUE(fs::is_regular_file(config.program_dir / ".tova-update" / "tova"));
    EXPECT_TRUE(fs::is_regular_file(config.program_dir / ".tova-update" / "assets" / "logo.txt"));
    EXPECT_TRUE(empty_dir(config.cache_dir)) << "the download's folder goes after unpacking";
    // An installed copy only ever gets the release page.
    Updater installed;
    installed.start(true, config);
    ASSERT_TRUE(wait_for([&] { return settled(installed); }, 20000));
    EXPECT_EQ(installed.state(), Updater::Available);
    EXPECT_FALSE(installed.can_self_update());
}

TEST(UpdaterDownload, EveryRefusalSaysWhyAndLeavesNothing) {
    NEED_SERVER();
    const std::string good = good_archive();
    std::string not_gzip = good;
    not_gzip[0] = 'P';
    not_gzip[1] = 'K';
    struct Case {
        const char* what;
        Release release;
        std::string error;
    };
    auto with = [&](auto edit) {
        Release r;
        r.archive = good;
        edit(r);
        return r;
    };
    const Case cases[] = {
        {"larger than published", with([&](Release& r) { r.size = static_cast<long long>(good.size()) + 7; }),
         "wrong size"},
        {"over the published size", with([&](Release& r) { r.size = static_cast<long long>(good.size()) - 7; }),
         "download too large"},
        {"not gzip", with([&](Release& r) {
             r.archive = not_gzip;
             r.signature = sign_release(r.file_name, not_gzip.size(), sha256_hex(not_gzip));
         }),
         "not an archive"},
        {"three bytes", with([&](Release& r) { r.archive = "\x1f\x8b\x08"; }), "empty download"},
        {"another digest", with([&](Release& r) { r.digest = sha256_hex("other"); }), "checksum mismatch"},
        {"no digest published", with([&](Release& r) { r.digest = ""; }), "checksum mismatch"},
        {"signed for another name",
         with([&](Release& r) { r.signature = sign_release("TOVA-0.6.0-linux-x86_64.tar.gz", good.size(),
                                                           sha256_hex(good)); }),
         "bad signature"},
        {"signature of garbage", with([&](Release& r) { r.signature = std::string(128, 'a'); }), "bad signature"},
        {"no signature file", with([&](Release& r) { r.signature = ""; }), "bad signature"},
        {"cut short", with([&](Release& r) {
             r.route = "short/";
             r.size = 0;
         }),
         "incomplete download"},
        {"announced past the published size", with([&](Release& r) { r.route = "short/"; }), "download too large"},
        {"redirected to plain http", with([&](Release& r) { r.route = "to-http/"; }),
         "redirect to an insecure address"},
        {"forbidden", with([&](Release& r) { r.route = "status/403/"; }), "server answered 403"},
        {"signed, but the archive holds no tova", with([&](Release& r) {
             r.archive = make_tar_gz({{Entry::File, "readme", "x"}});
             r.signature = "auto";
         }),
         "cannot unpack the update"},
    };
    int n = 0;
    for (const Case& c : cases) {
        TempDir t;
        const tova::UpdaterConfig config = publish("fail" + std::to_string(n++), c.release, fs::path(t.path()));
        Updater u;
        u.start(false, config);
        ASSERT_TRUE(wait_for([&] { return settled(u); }, 20000)) << c.what;
        ASSERT_EQ(u.state(), Updater::Available) << c.what << " " << u.error();
        testing::internal::CaptureStderr();
        u.download();
        ASSERT_TRUE(wait_for([&] { return settled(u); }, 20000)) << c.what;
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(u.state(), Updater::Failed) << c.what;
        EXPECT_EQ(u.error(), c.error) << c.what;
        EXPECT_TRUE(u.download_failed()) << c.what;
        EXPECT_EQ(log, "TOVA: update failed: " + c.error + "\n") << c.what;
        EXPECT_TRUE(empty_dir(config.cache_dir)) << c.what;
        EXPECT_FALSE(fs::exists(config.program_dir / ".tova-update")) << c.what;
        // "Try again" downloads again without a new check.
        u.retry();
        EXPECT_TRUE(u.state() == Updater::Downloading || u.state() == Updater::Verifying ||
                    u.state() == Updater::Failed)
            << c.what;
        ASSERT_TRUE(wait_for([&] { return settled(u); }, 20000)) << c.what;
        EXPECT_EQ(u.error(), c.error) << c.what;
    }
}

}  // namespace
