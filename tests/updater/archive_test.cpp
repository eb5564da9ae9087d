// Unpacking untrusted release archives: what is refused, and that nothing
// lands outside the staging folder.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "archive_maker.h"
#include "frontend/updater/unpack.h"
#include "tova_process.h"

namespace {
namespace fs = std::filesystem;
using tova_test::Entry;
using tova_test::make_tar_gz;
using tova::updater_detail::unpack_archive;
using tova::updater_detail::UnpackLimits;

// app() plays the program folder, and the download lies beside it in root. A listing of root
// therefore shows anything written in either place.
struct Folder {
    tova_test::TempDir folder;
    fs::path root = folder.path();
    Folder() { fs::create_directories(root / "app"); }
    fs::path app() const { return root / "app"; }
};

// Stores the bytes as a file and returns a read-only descriptor that the caller must close. The
// temporary stream is destroyed at the end of its statement, so the data is flushed before the
// file is opened.
int fd_of(const Folder& f, const std::string& bytes) {
    const fs::path p = f.root / "download.tar.gz";
    std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
    return ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
}

std::vector<fs::path> tree(const fs::path& root) {
    std::vector<fs::path> out;
    for (auto& e : fs::recursive_directory_iterator(root)) out.push_back(e.path().lexically_relative(root));
    // Directory iteration has no fixed order, so the list is sorted to make it comparable with a
    // literal one.
    std::sort(out.begin(), out.end());
    return out;
}

TEST(Unpack, GoodArchiveLandsInStaging) {
    Folder f;
    const int fd = fd_of(f, make_tar_gz({{Entry::Dir, "./", "", 0755},
                                         {Entry::File, "./tova", "#!/bin/sh\n", 04755},
                                         {Entry::Dir, "./assets", "", 0755},
                                         {Entry::File, "./assets/logo.png", "png"},
                                         {Entry::File, ".tova-portable", ""}}));
    fs::path staging;
    EXPECT_EQ(unpack_archive(fd, f.app(), staging), "");
    ::close(fd);
    // The returned path is the resolved one, so the expected value goes through canonical as well;
    // otherwise a temporary folder reached through a link would fail the comparison.
    EXPECT_EQ(staging, fs::canonical(f.app()) / ".tova-update");
    // The "./" prefixes are gone, and the "./" entry itself adds nothing to the listing.
    EXPECT_EQ(tree(staging), (std::vector<fs::path>{".tova-portable", "assets", "assets/logo.png", "tova"}));
    struct stat st {};
    ASSERT_EQ(::lstat((staging / "tova").c_str(), &st), 0);
    // tova was packed with mode 04755. The mask 07777 keeps the set-id and sticky bits in the
    // comparison, so a result of 0755 shows that 04000 was dropped while the execute bits
    // survived.
    EXPECT_EQ(st.st_mode & 07777, 0755u) << "no set-id bits from a download";
    EXPECT_EQ(st.st_uid, ::getuid());
}

TEST(Unpack, RefusesUnsafeOrIncompleteArchives) {
    const Entry tova{Entry::File, "tova", "x"};
    struct Case {
        const char* what;
        std::vector<Entry> entries;
    };
    // The cases with a bad path, link or special file also hold a valid tova, so the bad entry
    // alone must cause the refusal. The last three hold only ordinary entries but lack a regular
    // file named tova at the top level.
    const Case cases[] = {
        {"climbs out", {tova, {Entry::File, "../outside", "x"}}},
        {"climbs out deeper", {tova, {Entry::File, "assets/../../outside", "x"}}},
        {"absolute path", {tova, {Entry::File, "/tmp/tova-unpack-absolute", "x"}}},
        {"symlink", {tova, {Entry::Symlink, "link", "/etc/passwd"}}},
        {"symlink then a file through it", {{Entry::Symlink, "d", ".."}, {Entry::File, "d/outside", "x"}, tova}},
        {"hard link", {tova, {Entry::Hardlink, "hard", "tova"}}},
        {"device", {tova, {Entry::CharDevice, "null"}}},
        {"fifo", {tova, {Entry::Fifo, "pipe"}}},
        {"no tova", {{Entry::File, "readme", "x"}}},
        {"tova in a folder", {{Entry::Dir, "TOVA-0.7.0"}, {Entry::File, "TOVA-0.7.0/tova", "x"}}},
        {"tova is a folder", {{Entry::Dir, "tova"}, {Entry::File, "tova/x", "x"}}},
    };
    for (const Case& c : cases) {
        Folder f;
        const int fd = fd_of(f, make_tar_gz(c.entries));
        fs::path staging;
        EXPECT_EQ(unpack_archive(fd, f.app(), staging), "cannot unpack the update") << c.what;
        ::close(fd);
        EXPECT_FALSE(fs::exists(f.app() / ".tova-update")) << c.what;
        // Staging sits inside app, so "../outside", "assets/../../outside" and "d/outside" would
        // each end up as app/outside. Listing all of root would reveal that file, as well as any
        // remains of staging.
        EXPECT_EQ(tree(f.root), (std::vector<fs::path>{"app", "download.tar.gz"})) << c.what;
        EXPECT_FALSE(fs::exists("/tmp/tova-unpack-absolute")) << c.what;
    }
}

TEST(Unpack, RefusesNonArchives) {
    // The last input is an empty download, which must be refused like the damaged ones and not
    // taken for an archive without entries.
    for (const std::string& bytes : {std::string("\x1f\x8bnot really"), std::string("PK\x03\x04zip"), std::string()}) {
        Folder f;
        const int fd = fd_of(f, bytes);
        fs::path staging;
        EXPECT_EQ(unpack_archive(fd, f.app(), staging), "cannot unpack the update");
        ::close(fd);
        EXPECT_FALSE(fs::exists(f.app() / ".tova-update"));
    }
}

TEST(Unpack, RefusesTooManyEntriesAndTooManyBytes) {
    {
        Folder f;
        std::vector<Entry> entries{{Entry::File, "tova", "x"}};
        // With tova this makes 100,001 entries holding one byte of file data in total, so under
        // the default limits it is the count that has to trigger the refusal.
        for (int i = 0; i < 100000; ++i) entries.push_back({Entry::Dir, "d" + std::to_string(i)});
        const int fd = fd_of(f, make_tar_gz(entries));
        fs::path staging;
        EXPECT_EQ(unpack_archive(fd, f.app(), staging), "cannot unpack the update");
        ::close(fd);
        EXPECT_FALSE(fs::exists(f.app() / ".tova-update"));
    }
    {
        Folder f;
        const int fd = fd_of(f, make_tar_gz({{Entry::File, "tova", "x"}, {Entry::File, "big", std::string(5000, 'a')}}));
        fs::path staging;
        UnpackLimits limits;
        // The two files hold 1 + 5000 = 5001 bytes, over the 4096 allowed. A run of 5000 equal
        // letters compresses to far less than that, so the limit has to be applied to the unpacked
        // size. tova fits on its own, so staging may already hold a file when the refusal comes.
        limits.max_bytes = 4096;
        EXPECT_EQ(unpack_archive(fd, f.app(), staging, limits), "cannot unpack the update");
        ::close(fd);
        EXPECT_FALSE(fs::exists(f.app() / ".tova-update"));
    }
}

TEST(Unpack, ReplacesAStagingFolderThatIsALink) {
    Folder f;
    fs::create_directories(f.root / "elsewhere");
    // Unpacking through this link would put tova into elsewhere. The link itself has to be
    // replaced by a real folder, with its target left untouched.
    fs::create_directory_symlink(f.root / "elsewhere", f.app() / ".tova-update");
    const int fd = fd_of(f, make_tar_gz({{Entry::File, "tova", "x"}}));
    fs::path staging;
    EXPECT_EQ(unpack_archive(fd, f.app(), staging), "");
    ::close(fd);
    EXPECT_FALSE(fs::is_symlink(staging));
    EXPECT_TRUE(fs::is_empty(f.root / "elsewhere"));
}

}  // namespace
