#include "platform/private_file.h"
#include "runtime/files/rovezo_atomic_file.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace {

mode_t mode_of(const std::string& p) {
    struct stat st {};
    EXPECT_EQ(0, ::lstat(p.c_str(), &st));
    return st.st_mode & 07777;
}

// Secrets (the sign-in record, the debug token) go through the private
// store: the old file is replaced whole, owner-only, nothing left beside it,
// so a crash never leaves half a secret.
TEST(PrivateFile, TheStoreReplacesASecretWholeOwnerOnlyAndLeavesNoTemporary) {
    TempDir dir;
    const std::string f = dir.file("secret");
    spit(f, "an older and much longer secret line\n");
    ASSERT_EQ(0, ::chmod(f.c_str(), 0644));
    const ino_t old_inode = [&] { struct stat st {}; ::stat(f.c_str(), &st); return st.st_ino; }();

    ASSERT_EQ(1, rovezo_atomic_file_store_private(f.c_str(), "new\n", 4));
    EXPECT_EQ("new\n", slurp(f));
    EXPECT_EQ(0600u, mode_of(f));
    struct stat st {};
    ::stat(f.c_str(), &st);
    EXPECT_NE(old_inode, st.st_ino) << "written in place";
    EXPECT_EQ(std::vector<std::string>{"secret"}, dir.entries());

    ASSERT_EQ(1, rovezo_atomic_file_store_private(f.c_str(), "", 0));
    EXPECT_EQ("", slurp(f));
}

TEST(PrivateFile, RefusesASymlinkAndAMissingFolder) {
    TempDir dir;
    const std::string target = dir.file("elsewhere");
    spit(target, "keep");
    const std::string link = dir.file("secret");
    ASSERT_EQ(0, ::symlink(target.c_str(), link.c_str()));
    errno = 0;
    EXPECT_EQ(-1, private_file_write(link.c_str(), "x", 1));
    EXPECT_EQ(ELOOP, errno);
    EXPECT_EQ("keep", slurp(target));

    EXPECT_EQ(-1, private_file_write(dir.file("no/such/secret").c_str(), "x", 1));
    EXPECT_EQ(2u, dir.entries().size());
}

}  // namespace
