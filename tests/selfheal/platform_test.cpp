// The platform layer under the overlay compiler: the child runner (argv, no
// standard input, one log, the time limit) and the checks a library must
// pass before it may be loaded, and the rename that publishes its files.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/file_publish.h"
#include "platform/process_spawn.h"
#include "platform/shared_object.h"
#include "platform/user_dirs.h"

namespace {

// Wipes whatever an earlier run left under this name, so checks that a file is absent start out
// true and later copies and symlinks don't collide with old ones. Each test needs its own name,
// because a second call with the same name deletes the first caller's files.
std::string fresh_dir(const char* name) {
    const std::string dir = testing::TempDir() + name;
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

std::string read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Passes args to platform_spawn_wait as a plain argv and hands its result back unchanged: the
// child's exit code, or one of the PLATFORM_SPAWN_ values the tests compare against. args must not
// be empty, since args[0] is also the program path.
int run(const std::vector<std::string>& args, const std::string& log, unsigned timeout_ms, std::string* error = nullptr) {
    std::vector<char*> argv;
    // The pointers borrow the strings' own buffers, so args has to outlive the call. The cast is
    // there only because the argv array holds char*.
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    // An argv ends at its null pointer; without this entry the reader would run past the vector.
    argv.push_back(nullptr);
    char why[256];
    const int rc = platform_spawn_wait(args[0].c_str(), argv.data(), nullptr, log.c_str(), timeout_ms, nullptr, why,
                                       sizeof why);
    if (error) *error = why;
    return rc;
}

// With sh -c, the argument after the script becomes $0, so printf shows exactly what the child
// received. The leading cat returns at once only if standard input is empty; with an inherited
// terminal it would wait until the limit.
TEST(ProcessSpawn, ArgumentsAreNotParsedStdinIsEmptyBothStreamsGoToTheLog) {
    const std::string dir = fresh_dir("spawn_log");
    const std::string log = dir + "/x.log";
    // A shell would split this argument or expand it; an argv does not.
    EXPECT_EQ(run({"/bin/sh", "-c", "cat; printf 'out %s\\n' \"$0\"; echo err >&2; exit 3", "a b;$(touch " + dir + "/pwned)"},
                  log, 10000),
              3);
    // Nothing comes before "out", so cat read no bytes, and "err" follows in the same file, so
    // both streams share the log. The $(touch ...) text appears literally, which the missing pwned
    // file confirms.
    EXPECT_EQ(read(log), "out a b;$(touch " + dir + "/pwned)\nerr\n");
    EXPECT_FALSE(std::filesystem::exists(dir + "/pwned"));
    std::string error;
    EXPECT_EQ(run({dir + "/no-such-program"}, log, 1000, &error), PLATFORM_SPAWN_FAILED);
    EXPECT_NE(error.find("posix_spawn"), std::string::npos) << error;
}

// The shell records its own pid, starts a 1000 second sleep in the background and waits for it, so
// only the 300 ms limit can end the run in time.
TEST(ProcessSpawn, AChildThatNeverEndsIsKilledAtTheLimit) {
    const std::string dir = fresh_dir("spawn_kill");
    const std::string pidfile = dir + "/pid";
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(run({"/bin/sh", "-c", "echo $$ > " + pidfile + "; sleep 1000 & wait", }, dir + "/log", 300),
              PLATFORM_SPAWN_TIMED_OUT);
    // The bound sits far above 300 ms to tolerate a slow machine and far below the 1000 second
    // sleep, so passing means the limit ended the wait.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    const pid_t pid = static_cast<pid_t>(std::stol(read(pidfile)));
    // Signal 0 delivers nothing and only asks whether the pid exists. A killed child that has not
    // been reaped still exists, so this also requires the runner to have collected it.
    EXPECT_NE(::kill(pid, 0), 0) << "the child must be gone";
}

TEST(ProcessSpawn, FindsOnlyExecutableFilesInAbsolutePathFolders) {
    char out[4096];
    ASSERT_TRUE(platform_find_program("sh", out, sizeof out));
    EXPECT_EQ(out[0], '/');
    EXPECT_FALSE(platform_find_program("tova-no-such-program", out, sizeof out));
}

// The file system as one without RENAME_NOREPLACE shows it: renameat2
// fails with EINVAL for this process from here on.
bool refuse_renameat2() {
    // The architecture is tested first because system call numbers differ between architectures.
    // On x86-64 the jump skips one instruction, the early allow, and goes on to load the call
    // number. If that is renameat2, execution falls through to the EINVAL return; any other number
    // skips it and reaches the final allow.
    sock_filter code[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_renameat2, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EINVAL & SECCOMP_RET_DATA)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program = {static_cast<unsigned short>(sizeof code / sizeof code[0]), code};
    // An unprivileged process may install a filter only after setting no-new-privs, hence the
    // order. The filter can't be removed afterwards, so this must run in a process that is about
    // to exit.
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// In a child: each step's failure is its own exit code.
int rename_without_the_flag(const std::string& dir) {
    if (!refuse_renameat2()) return 2;
    const std::string a = dir + "/a", b = dir + "/b", c = dir + "/c";
    // Checks that the filter works before relying on it. The file a doesn't exist yet, so an
    // unfiltered call would fail with a different errno and return 3 here.
    if (::syscall(__NR_renameat2, AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_NOREPLACE) == 0 || errno != EINVAL)
        return 3;
    // The temporary stream closes at the end of the statement, so the text is in the file before
    // the rename.
    std::ofstream(a) << "first";
    if (!platform_rename_unsynced(a.c_str(), b.c_str()) || std::filesystem::exists(a) || read(b) != "first") return 4;
    std::ofstream(a) << "second";
    // b is taken now, so the publish must fail and leave both files as they were. a keeps
    // "second", which the next step moves to the unused name c.
    if (platform_rename_unsynced(a.c_str(), b.c_str()) || read(b) != "first" || read(a) != "second") return 5;
    if (!platform_rename(a.c_str(), c.c_str(), 0) || std::filesystem::exists(a) || read(c) != "second") return 6;
    return 0;
}

TEST(FilePublish, WithoutRenameNoReplaceALinkPublishesAndStillRefusesAnExistingName) {
    const std::string dir = fresh_dir("file_publish_fallback");
    // EXPECT_EXIT runs the statement in a child process, which keeps the filter out of the other
    // tests. A failing exit code names the step: 4, for example, means the first publish went
    // wrong.
    EXPECT_EXIT(std::exit(rename_without_the_flag(dir)), testing::ExitedWithCode(0), "");
}

TEST(SharedObjectCheck, RefusesLinksWritableFilesAndNonElf) {
    const std::string dir = fresh_dir("so_check");
    // A real shared object of this machine: the C library.
    const std::string good = dir + "/good.so";
    std::filesystem::copy_file("/lib/x86_64-linux-gnu/libc.so.6", good);
    ::chmod(good.c_str(), 0600);
    char why[512];
    EXPECT_EQ(platform_so_check(good.c_str(), why, sizeof why), PLATFORM_SO_OK) << why;
    EXPECT_EQ(platform_so_check((dir + "/absent.so").c_str(), why, sizeof why), PLATFORM_SO_MISSING);

    const std::string link = dir + "/link.so";
    std::filesystem::create_symlink(good, link);
    // The link points at the very file accepted above, so the link itself is the reason for
    // refusal.
    EXPECT_EQ(platform_so_check(link.c_str(), why, sizeof why), PLATFORM_SO_REFUSED);
    EXPECT_NE(std::string(why).find("symbolic link"), std::string::npos) << why;

    const std::string writable = dir + "/gw.so";
    // Same bytes as the accepted file; only the group write bit in 0620 differs.
    std::filesystem::copy_file(good, writable);
    ::chmod(writable.c_str(), 0620);
    EXPECT_EQ(platform_so_check(writable.c_str(), why, sizeof why), PLATFORM_SO_REFUSED);
    EXPECT_NE(std::string(why).find("writable"), std::string::npos) << why;

    const std::string text = dir + "/text.so";
    std::ofstream(text) << "#!/bin/sh\necho not a library, not even close to one at all\n";
    ::chmod(text.c_str(), 0600);
    EXPECT_EQ(platform_so_check(text.c_str(), why, sizeof why), PLATFORM_SO_REFUSED);
    EXPECT_NE(std::string(why).find("ELF"), std::string::npos) << why;

    const std::string arm = dir + "/arm.so";  // an ELF object, but not for this machine
    std::filesystem::copy_file(std::string(TOVA_ROM_DIR) + "/rt_swi_mix_untranslated.elf", arm);
    ::chmod(arm.c_str(), 0600);
    EXPECT_EQ(platform_so_check(arm.c_str(), why, sizeof why), PLATFORM_SO_REFUSED);
    // The name has no slash, and dlopen would search the library folders for such a name, so it
    // has to be turned down.
    EXPECT_EQ(platform_so_open("relative.so", why, sizeof why), nullptr);
}

TEST(UserDirs, CacheFolderIsAbsoluteAndPrivate) {
    const std::string dir = fresh_dir("user_dirs");
    ::setenv("XDG_CACHE_HOME", (dir + "/xdg").c_str(), 1);
    char out[4096];
    ASSERT_TRUE(platform_user_cache_dir(out, sizeof out));
    EXPECT_EQ(std::string(out), dir + "/xdg");
    ::setenv("XDG_CACHE_HOME", "relative/cache", 1);
    // A relative XDG_CACHE_HOME is ignored, not resolved against the working directory; the result
    // falls back to an absolute path containing /.cache.
    ASSERT_TRUE(platform_user_cache_dir(out, sizeof out));
    EXPECT_EQ(out[0], '/');
    EXPECT_NE(std::string(out).find("/.cache"), std::string::npos);
    ::unsetenv("XDG_CACHE_HOME");

    // None of a, b and c exists yet, so the call has to create the parents too.
    const std::string priv = dir + "/a/b/c";
    ASSERT_TRUE(platform_make_private_dir(priv.c_str(), nullptr, 0));
    struct stat st;
    ASSERT_EQ(::stat(priv.c_str(), &st), 0);
    // The mask 07777 keeps the set-id and sticky bits in the comparison, so a stray one fails the
    // check as well.
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    ::chmod(priv.c_str(), 0777);
    ASSERT_TRUE(platform_make_private_dir(priv.c_str(), nullptr, 0));
    ASSERT_EQ(::stat(priv.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u) << "an existing folder is made private again";
    // The target is a folder that was just accepted as private, so the refusal comes from the
    // link.
    std::filesystem::create_symlink(priv, dir + "/ln");
    EXPECT_FALSE(platform_make_private_dir((dir + "/ln").c_str(), nullptr, 0));
    EXPECT_FALSE(platform_make_private_dir("relative", nullptr, 0));
}

// The user folder and the cache folder follow the XDG variables, then HOME;
// the user folder is made private at once, a relative variable is ignored.
TEST(UserDirs, AppFolderAndCacheFolderFollowXdgThenHome) {
    const std::string dir = fresh_dir("app_dirs");
    char out[4096], why[256];
    struct Case {
        std::string config, cache;  // empty: unset
        std::string want_app, want_cache;
    };
    const std::string home = dir + "/home";
    // The rows cover absolute, relative and unset variables. The last two expect the same folders
    // under home, so the third round also shows that existing folders are accepted.
    const std::vector<Case> cases = {
        {dir + "/xc", dir + "/xk", dir + "/xc/tova", dir + "/xk/tova"},
        {"relative", "relative", home + "/.config/tova", home + "/.cache/tova"},
        {"", "", home + "/.config/tova", home + "/.cache/tova"},
    };
    // Copied into a string because a later setenv may invalidate the pointer getenv returned. An
    // unset HOME is stored as empty, which the end of the test turns back into unset.
    const std::string saved_home = std::getenv("HOME") ? std::getenv("HOME") : "";
    ::setenv("HOME", home.c_str(), 1);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        if (!c.config.empty()) ::setenv("XDG_CONFIG_HOME", c.config.c_str(), 1);
        else ::unsetenv("XDG_CONFIG_HOME");
        if (!c.cache.empty()) ::setenv("XDG_CACHE_HOME", c.cache.c_str(), 1);
        else ::unsetenv("XDG_CACHE_HOME");
        ASSERT_TRUE(platform_user_app_dir(out, sizeof out, why, sizeof why)) << why;
        EXPECT_EQ(std::string(out), c.want_app) << i;
        struct stat st;
        // Nothing in the test creates this folder, so a successful stat shows that the call above
        // made it.
        ASSERT_EQ(::stat(out, &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0700u) << out;
        ASSERT_TRUE(platform_user_app_cache_dir(out, sizeof out));
        EXPECT_EQ(std::string(out), c.want_cache) << i;
        ASSERT_TRUE(platform_user_cache_subdir("reports", out, sizeof out, why, sizeof why)) << why;
        EXPECT_EQ(std::string(out), c.want_cache + "/reports");
        ASSERT_EQ(::stat(out, &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0700u) << out;
    }
    // A user folder that is a file cannot be used, and says so.
    ::setenv("XDG_CONFIG_HOME", (dir + "/blocked").c_str(), 1);
    std::filesystem::create_directories(dir + "/blocked");
    // A plain file now occupies the path where the tova folder would go, so it can't be created,
    // and the message must name that path.
    std::ofstream(dir + "/blocked/tova") << "not a folder";
    EXPECT_FALSE(platform_user_app_dir(out, sizeof out, why, sizeof why));
    EXPECT_NE(std::string(why).find("blocked/tova"), std::string::npos) << why;
    ::unsetenv("XDG_CONFIG_HOME");
    ::unsetenv("XDG_CACHE_HOME");
    if (saved_home.empty()) ::unsetenv("HOME");
    else ::setenv("HOME", saved_home.c_str(), 1);
}

}  // namespace
