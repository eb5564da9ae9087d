// The entry's fatal handlers and its process cycle with real processes: this
// program starts itself as the crashing child or as the menu child.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "entry_fixture.h"
#include "frontend/crash_handlers.h"
#include "frontend/entry.h"
#include "selfheal/miss_report/miss_reports.h"

extern "C" {
void crash_object_write(void);
int crash_object_read(const volatile int* p);
}

extern char** environ;

namespace {

namespace fs = std::filesystem;
using entry_test::read_text;
using entry_test::write_text;

// ---- the children -------------------------------------------------------

int crash_child(const std::string& mode) {
    const char* log = std::getenv("TOVA_CRASH_LOG");
    tova::install_crash_handlers(mode == "no path" ? fs::path() : fs::path(log ? log : ""));
    if (mode == "write" || mode == "no path") crash_object_write();
    if (mode == "read") return crash_object_read(nullptr);
    if (mode == "terminate") throw std::runtime_error("x");
    if (mode == "fatal") {
        oxbow::self_heal_reset();
        oxbow::self_heal_note_miss(0x08000200, false);
        oxbow::self_heal_fatal_abort("overlay compiler stopped: %s\n", "no toolchain");
    }
    return 3;
}

// One step of the cycle's script per menu child: "42" plays a game, "0"
// closes the menu, "segv" crashes in the game.
int menu_child(int argc, char** argv) {
    const fs::path script = std::getenv("TOVA_CYCLE_SCRIPT");
    const fs::path seen = script.string() + ".seen";
    const std::string done = read_text(seen);
    const char* render = std::getenv("SDL_RENDER_DRIVER");
    write_text(seen, done + (render ? "R" : "."));
    std::vector<std::string> steps;
    std::string all = read_text(script), step;
    for (char c : all) {
        if (c == '\n') steps.push_back(step), step.clear();
        else step += c;
    }
    const std::string what = done.size() < steps.size() ? steps[done.size()] : "0";
    entry_test::EntryScript s;
    s.menu = what == "0" ? tova::MenuOutcome::closed : tova::MenuOutcome::play;
    tova::EntryServices services = entry_test::scripted_services(s);
    if (what == "segv")
        services.run_game = [](int, char**, const oxbow::RunOptions&) {
            crash_object_write();
            return 0;
        };
    return tova::run_entry(argc, argv, services);
}

// ---- the parent's side --------------------------------------------------

// A sanitized child leaves the fatal signals alone, so that what came before
// the crash handler is the default action and the child dies by the signal.
std::string child_asan_options() {
    const char* own = std::getenv("ASAN_OPTIONS");
    return std::string(own && own[0] ? own + std::string(":") : "") +
           "handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0:handle_abort=0";
}

struct Death {
    int status = 0;
    std::string err;
};

// This program as a crashing child with mode, its error stream collected.
Death run_crash_child(const std::string& mode, const fs::path& log, const fs::path& err_file) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        if (std::string(*e).rfind("ASAN_OPTIONS=", 0) != 0) env.emplace_back(*e);
    env.push_back("ASAN_OPTIONS=" + child_asan_options());
    env.push_back("TOVA_CRASH_CHILD=" + mode);
    env.push_back("TOVA_CRASH_LOG=" + log.string());
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    char self[] = "/proc/self/exe";
    char* argv[] = {self, nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    Death d;
    EXPECT_EQ(posix_spawn(&pid, self, &actions, nullptr, argv, envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    EXPECT_EQ(waitpid(pid, &d.status, 0), pid);
    d.err = read_text(err_file);
    return d;
}

// The offset of a function of the test object from the object's base.
unsigned long long object_offset(const void* function) {
    Dl_info info{};
    EXPECT_NE(dladdr(function, &info), 0);
    return reinterpret_cast<std::uintptr_t>(function) - reinterpret_cast<std::uintptr_t>(info.dli_fbase);
}

// The "+0x..." of a crash line.
unsigned long long line_offset(const std::string& text) {
    const std::size_t at = text.find("libtova_crash_test_object.so+0x");
    if (at == std::string::npos) return 0;
    return std::stoull(text.substr(at + 31), nullptr, 16);
}

int count(const std::string& text, const std::string& what) {
    int n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

class CrashLines : public testing::Test {
protected:
    fs::path root = fs::temp_directory_path() / ("tova_crash_" + std::to_string(::getpid()));
    fs::path log = root / "netplay" / "crash.log";
    void SetUp() override {
        fs::remove_all(root);
        fs::create_directories(root);
        setenv("XDG_CACHE_HOME", (root / "cache").c_str(), 1);
    }
    void TearDown() override { fs::remove_all(root); }
};

// A fault inside a shared object names the object, its offset from the
// object's base and the kind of access; the child still dies by the signal.
TEST_F(CrashLines, FaultInASharedObject) {
    struct Case {
        const char* mode;
        const void* function;
        const char* kind;
    };
    const Case cases[] = {{"write", reinterpret_cast<const void*>(&crash_object_write), " (write)\n"},
                          {"read", reinterpret_cast<const void*>(&crash_object_read), " (read)\n"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        fs::remove(log);
        const Death d = run_crash_child(c.mode, log, root / "err.txt");
        ASSERT_TRUE(WIFSIGNALED(d.status)) << d.status;
        EXPECT_EQ(WTERMSIG(d.status), SIGSEGV);
        const std::string text = read_text(log);
        EXPECT_EQ(count(text, "\n"), 1) << text;
        EXPECT_NE(text.find(": crash: signal 11 (SIGSEGV) at libtova_crash_test_object.so+0x"), std::string::npos)
            << text;
        EXPECT_NE(text.find(c.kind), std::string::npos) << text;
        const unsigned long long offset = line_offset(text);
        const unsigned long long start = object_offset(c.function);
        EXPECT_GE(offset, start) << text;
        EXPECT_LT(offset, start + 64) << text;
        EXPECT_NE(d.err.find("TOVA crash: crash: signal 11 (SIGSEGV)"), std::string::npos) << d.err;
    }
}

// An uncaught exception and a fatal stop of the recompiler each give their
// one line (the abort after them adds none); without a path nothing is
// written, not even to the error stream.
TEST_F(CrashLines, TerminateFatalStopAndNoPath) {
    Death d = run_crash_child("terminate", log, root / "err.txt");
    ASSERT_TRUE(WIFSIGNALED(d.status));
    EXPECT_EQ(WTERMSIG(d.status), SIGABRT);
    std::string text = read_text(log);
    EXPECT_EQ(count(text, "\n"), 1) << text;
    EXPECT_EQ(count(text, ": crash: std::terminate: x\n"), 1) << text;

    fs::remove(log);
    d = run_crash_child("fatal", log, root / "err.txt");
    ASSERT_TRUE(WIFSIGNALED(d.status));
    EXPECT_EQ(WTERMSIG(d.status), SIGABRT);
    text = read_text(log);
    const std::size_t at = text.find(": overlay compiler stopped: no toolchain\n");
    ASSERT_NE(at, std::string::npos) << text;
    EXPECT_EQ(text.substr(at + 41),
              "session dispatch misses: 1 distinct PCs\n  pc=0x08000200 (arm) count=1\n");
    EXPECT_EQ(count(text, "TOVA "), 1) << text;

    fs::remove(log);
    d = run_crash_child("no path", log, root / "err.txt");
    ASSERT_TRUE(WIFSIGNALED(d.status));
    EXPECT_FALSE(fs::exists(log));
    EXPECT_EQ(d.err.find("TOVA crash"), std::string::npos) << d.err;
}

// The cycle with real menu children of this program.
class Cycle : public testing::Test {
protected:
    fs::path root = fs::temp_directory_path() / ("tova_cycle_" + std::to_string(::getpid()));
    fs::path app = root / "config" / "tova";
    fs::path script = root / "script";
    void SetUp() override {
        fs::remove_all(root);
        fs::create_directories(app);
        setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
        setenv("XDG_CACHE_HOME", (root / "cache").c_str(), 1);
        setenv("TOVA_CYCLE_SCRIPT", script.c_str(), 1);
        unsetenv("SDL_RENDER_DRIVER");
        const char* asan = std::getenv("ASAN_OPTIONS");
        had_asan_options = asan != nullptr;
        if (asan) asan_options = asan;
        setenv("ASAN_OPTIONS", child_asan_options().c_str(), 1);
    }
    void TearDown() override {
        if (had_asan_options) setenv("ASAN_OPTIONS", asan_options.c_str(), 1);
        else unsetenv("ASAN_OPTIONS");
        fs::remove_all(root);
    }
    bool had_asan_options = false;
    std::string asan_options;
    int parent(const std::string& steps) {
        write_text(script, steps);
        entry_test::EntryScript s;
        tova::EntryServices services = entry_test::scripted_services(s);
        services.run_self_and_wait = &tova::run_self_and_wait;
        char name[] = "tova";
        char* argv[] = {name, nullptr};
        const int code = tova::run_entry(1, argv, services);
        EXPECT_TRUE(s.game.called);
        return code;
    }
};

// Children ending 42, 42 and 0 end the cycle with 0; each child starts with
// the environment as it was before the parent's adapter choice.
TEST_F(Cycle, ChildrenUntilOneEndsWithZero) {
    write_text(app / "tova.ini", "gpu = software\n");
    EXPECT_EQ(parent("42\n42\n0\n"), 0);
    EXPECT_EQ(read_text(script.string() + ".seen"), "...");
    EXPECT_FALSE(fs::exists(app / "netplay" / "crash.log")) << read_text(app / "netplay" / "crash.log");
    unsetenv("SDL_RENDER_DRIVER");
    unsetenv("LIBGL_ALWAYS_SOFTWARE");
}

// A child killed by SIGSEGV: its own crash line, then the parent's line
// with the code 128 + 11, which the parent exits with.
TEST_F(Cycle, ChildKilledBySegv) {
    EXPECT_EQ(parent("42\nsegv\n"), 139);
    const std::string text = read_text(app / "netplay" / "crash.log");
    EXPECT_NE(text.find(": crash: signal 11 (SIGSEGV) at libtova_crash_test_object.so+0x"), std::string::npos)
        << text;
    EXPECT_NE(text.find(": TOVA closed unexpectedly (exit code 0x0000008B)\n"), std::string::npos) << text;
    EXPECT_EQ(count(text, "\n"), 2) << text;
}

}  // namespace

int main(int argc, char** argv) {
    if (const char* mode = std::getenv("TOVA_CRASH_CHILD")) return crash_child(mode);
    if (argc == 2 && std::string(argv[1]) == "--menu-child") return menu_child(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
