// The portable swap: roll-back when a move fails, backups kept for the next
// start, and the start-up clean-up that touches regular files only.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "frontend/updater/portable_apply.h"
#include "tova_process.h"

namespace {
namespace fs = std::filesystem;
using namespace tova::updater_detail;

// A file that is missing or cannot be opened reads as an empty string, so in the tests a lost file
// shows up as a text mismatch, not as an exception.
std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
}

// A program folder with an update waiting in it. Files a to d exist in both places, while sub/e is
// in staging only, so it has no old copy that could be backed up. The member order matters: root
// is initialised from folder, and the constructor body then uses both root and staging().
struct Portable {
    tova_test::TempDir folder;
    fs::path root = folder.path();
    Portable() {
        for (const char* f : {"a", "b", "c", "d"}) write(root / f, std::string("old ") + f);
        for (const char* f : {"a", "b", "c", "d", "sub/e"}) write(staging() / f, std::string("new ") + f);
    }
    fs::path staging() const { return root / ".tova-update"; }
};

TEST(PortableApply, AFailedMoveRollsEverythingBack) {
    Portable p;
    // A backup name that is already taken must not stop the new attempt, and the search for
    // ".tova-old" below expects this stale file to be gone too.
    write(p.root / "a.tova-old", "from an earlier attempt");
    int moves = 0;
    const std::string staging = p.staging().string();
    const RenameFn third_move_fails = [&](const char* from, const char* to) {
        // The prefix test counts only moves out of staging. Renames that make or restore a backup
        // start elsewhere, so they neither raise the count nor fail. Here a and b move in and c is
        // refused, which leaves two finished files to undo.
        if (std::string(from).rfind(staging, 0) == 0 && ++moves == 3) return -1;
        return std::rename(from, to);
    };
    testing::internal::CaptureStderr();
    EXPECT_FALSE(apply_portable_update(p.staging(), third_move_fails));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "TOVA: portable update could not replace the files\n");
    // Exactly three means that the swap stops at the refused move and that undoing it takes
    // nothing more out of staging.
    EXPECT_EQ(moves, 3);
    for (const char* f : {"a", "b", "c", "d"}) EXPECT_EQ(read(p.root / f), std::string("old ") + f) << f;
    EXPECT_FALSE(fs::exists(p.root / "sub" / "e"));
    for (auto& e : fs::recursive_directory_iterator(p.root))
        EXPECT_EQ(e.path().string().find(".tova-old"), std::string::npos) << e.path();
    EXPECT_TRUE(fs::exists(p.staging())) << "kept for the next start to remove";
}

TEST(PortableApply, AFailureAtTheFirstFileHasNothingToUndo) {
    Portable p;
    testing::internal::CaptureStderr();
    // This callback refuses every rename, including any that would set an old file aside, so the
    // four files must still be in place under their own names.
    EXPECT_FALSE(apply_portable_update(p.staging(), [](const char*, const char*) { return -1; }));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "TOVA: portable update could not replace the files\n");
    for (const char* f : {"a", "b", "c", "d"}) EXPECT_EQ(read(p.root / f), std::string("old ") + f) << f;
}

TEST(PortableApply, ANewFolderIsMadeAndItsFileUndoneOnRollBack) {
    Portable p;
    write(p.staging() / "z", "new z");  // sorts after sub/e: the sixth move
    int moves = 0;
    const RenameFn sixth_fails = [&](const char* from, const char* to) {
        // Sources inside staging are counted in the order a, b, c, d, sub/e, z. Five moves succeed
        // before z is refused, so the roll-back has to deal with sub/e, the one moved file that
        // replaced nothing.
        if (std::string(from).find(".tova-update") != std::string::npos && ++moves == 6) return -1;
        return std::rename(from, to);
    };
    testing::internal::CaptureStderr();
    EXPECT_FALSE(apply_portable_update(p.staging(), sixth_fails));
    // The text is dropped, but the call is still needed: it ends the capture, and GoogleTest
    // allows only one stderr capture at a time.
    testing::internal::GetCapturedStderr();
    // The roll-back takes back files, not folders: the sub folder made for the update stays
    // behind, empty.
    EXPECT_TRUE(fs::is_directory(p.root / "sub"));
    EXPECT_FALSE(fs::exists(p.root / "sub" / "e")) << "moved, then deleted: it had no backup";
    EXPECT_FALSE(fs::exists(p.root / "z"));
    for (const char* f : {"a", "b", "c", "d"}) EXPECT_EQ(read(p.root / f), std::string("old ") + f) << f;
}

TEST(PortableApply, StartUpCleanUpRemovesOnlyRegularBackups) {
    Portable p;
    write(p.root / "a.tova-old", "backup");
    write(p.root / "one/two/three/deep.tova-old", "three folders down");
    write(p.root / "one/two/three/four/deeper.tova-old", "four folders down");
    // The three nested backups mark the depth limit from both sides: four folders down is still
    // cleaned, five is not.
    write(p.root / "one/two/three/four/five/deepest.tova-old", "five folders down");
    // With nothing in front of the suffix there is no file this could be a backup of, so it has to
    // stay.
    write(p.root / ".tova-old", "only the suffix");
    write(p.root / "target", "must survive");
    // The link and the folder below carry matching names but are not regular files. Neither may be
    // removed, and the link's target must keep its text.
    fs::create_symlink(p.root / "target", p.root / "x.tova-old");
    fs::create_directories(p.root / "dir.tova-old");
    remove_update_leftovers(p.root);
    EXPECT_FALSE(fs::exists(p.staging()));
    EXPECT_FALSE(fs::exists(p.root / "a.tova-old"));
    EXPECT_FALSE(fs::exists(p.root / "one/two/three/deep.tova-old"));
    EXPECT_FALSE(fs::exists(p.root / "one/two/three/four/deeper.tova-old"));
    EXPECT_TRUE(fs::exists(p.root / "one/two/three/four/five/deepest.tova-old")) << "the walk stops there";
    EXPECT_TRUE(fs::exists(p.root / ".tova-old"));
    EXPECT_TRUE(fs::is_symlink(p.root / "x.tova-old"));
    EXPECT_EQ(read(p.root / "target"), "must survive");
    EXPECT_TRUE(fs::is_directory(p.root / "dir.tova-old"));
}

}  // namespace
