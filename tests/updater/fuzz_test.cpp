// Mutation fuzz of everything that reads the release server's output: the
// release text scan, json_string, version_numbers, the tag rule and the
// archive check. Each gives a value or a reason; none crashes (the sanitizer
// pass runs this too).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "archive_maker.h"
#include "frontend/updater/release_text.h"
#include "frontend/updater/unpack.h"
#include "tova_process.h"

namespace {
namespace fs = std::filesystem;
using namespace tova::updater_detail;

std::string mutate(std::string s, std::mt19937& rng) {
    const int edits = 1 + static_cast<int>(rng() % 8);
    for (int i = 0; i < edits; ++i) {
        const std::size_t at = s.empty() ? 0 : rng() % s.size();
        switch (rng() % 5) {
        case 0: if (!s.empty()) s[at] = static_cast<char>(rng()); break;
        case 1: s.insert(at, 1, "\"\\:{}[], \t0123456789.vV"[rng() % 23]); break;
        case 2: if (!s.empty()) s.erase(at, 1 + rng() % 16); break;
        case 3: s.insert(at, s.substr(rng() % (s.size() + 1), rng() % 32)); break;
        case 4: s.resize(at); break;
        }
    }
    return s;
}

const char* const kSeed =
    R"({"tag_name":"v0.7.0","name":"TOVA 0.7.0","assets":[{"name":"TOVA-0.7.0-linux-x86_64.tar.gz",)"
    R"("size":2048,"digest":"sha256:ABCDEF0123456789abcdef0123456789abcdef0123456789abcdef0123456789",)"
    R"("browser_download_url":"https://r.test/tova/releases/download/v0.7.0/TOVA-0.7.0-linux-x86_64.tar.gz"},)"
    R"({"name":"x.sig","size":129,"browser_download_url":"https://r.test/tova/releases/download/v0.7.0/x.sig"}]})";

TEST(UpdaterFuzz, ReleaseTextScan) {
    std::mt19937 rng(73);
    tova::UpdaterConfig config;
    config.download_prefix = "https://r.test/tova/releases/download/";
    config.release_page = "https://r.test/tova/releases/latest";
    const char* keys[] = {"tag_name", "browser_download_url", "size", "digest", "", "\"", "\\"};
    int read = 0;
    for (int i = 0; i < 20000; ++i) {
        const std::string text = mutate(kSeed, rng);
        std::string unreadable;
        const tova::UpdateInfo info = scan_release(text, config, nullptr, &unreadable);
        // An unreadable text gives nothing; a read one says nothing.
        if (!unreadable.empty()) {
            EXPECT_TRUE(info.version.empty() && info.zip_url.empty()) << unreadable;
        } else {
            ++read;
        }
        // The version is either empty or passes the tag rule.
        if (!info.version.empty()) {
            EXPECT_LE(info.version.size(), 32u);
            EXPECT_EQ(info.version.find('/'), std::string::npos);
        }
        if (!info.zip_url.empty()) {
            EXPECT_EQ(info.zip_url.rfind(config.download_prefix, 0), 0u);
        }
        std::size_t end = 0;
        const std::string v = json_string(text, keys[rng() % 7], rng() % (text.size() + 2), &end);
        EXPECT_LE(end, text.size());
        version_numbers(v);
        version_numbers(text.substr(0, 40));
        version_from_tag(text.substr(rng() % (text.size() + 1), 40));
        tova::version_newer(v, text.substr(0, 12));
    }
    EXPECT_GT(read, 200) << "some mutations stay JSON";
}

TEST(UpdaterFuzz, ArchiveCheck) {
    const tova_test::TempDir folder;
    const fs::path root = folder.path();
    fs::create_directories(root / "app");
    using tova_test::Entry;
    const std::string seed = tova_test::make_tar_gz({{Entry::File, "tova", "#!/bin/sh\necho hi\n", 0755},
                                                     {Entry::Dir, "assets"},
                                                     {Entry::File, "assets/a.txt", std::string(3000, 'a')},
                                                     {Entry::File, ".tova-portable", ""}});
    std::mt19937 rng(1073);
    int accepted = 0;
    for (int i = 0; i < 1500; ++i) {
        const std::string bytes = i == 0 ? seed : mutate(seed, rng);
        const fs::path file = root / "in.tar.gz";
        std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
        const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        fs::path staging;
        const std::string reason = unpack_archive(fd, root / "app", staging);
        ::close(fd);
        if (reason.empty()) {
            ++accepted;
            EXPECT_TRUE(fs::is_regular_file(staging / "tova"));
        } else {
            EXPECT_EQ(reason, "cannot unpack the update");
            EXPECT_FALSE(fs::exists(root / "app" / ".tova-update"));
        }
        // Nothing but the staging folder ever appears beside the program.
        for (auto& e : fs::directory_iterator(root)) {
            const auto n = e.path().filename();
            EXPECT_TRUE(n == "app" || n == "in.tar.gz") << n;
        }
        for (auto& e : fs::directory_iterator(root / "app")) EXPECT_EQ(e.path().filename(), ".tova-update");
    }
    EXPECT_GE(accepted, 1);
}

}  // namespace
