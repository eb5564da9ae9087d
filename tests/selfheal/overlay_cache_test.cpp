// The overlay cache under damage and planted files: each library or folder
// case is refused before any of its code runs, a refused library is built
// again, and the game runs on. Then the file checks under random damage.
#include <gtest/gtest.h>

#include <elf.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "platform/elf_image.h"
#include "platform/shared_object.h"
#include "gba/cart/crc32.h"
#include "runtime/tools/headless_console.h"
#include "selfheal/overlay/include/overlay_abi.h"
#include "selfheal/overlay/overlay_cache_folder.h"
#include "selfheal/overlay/overlay_compile.h"
#include "selfheal/overlay/overlay_headers.h"
#include "selfheal/overlay/overlay_loader.h"
#include "tova_process.h"

namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t kReset = 0x080000C0;  // rt_swi_mix's start-up code (ARM)

// The fuzz tests' random numbers: the same sequence every run.
struct Xorshift {
    std::uint64_t s = 0x9E3779B97F4A7C15ull;
    std::uint64_t operator()() {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        return s;
    }
};

std::vector<unsigned char> read_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_bytes(const std::string& path, const std::vector<unsigned char>& bytes) {
    fs::remove(path);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
    ::chmod(path.c_str(), 0600);
}

// A library with a constructor that leaves marker behind when it runs, and
// the given ABI number in the file (g++: this tcc builds no constructors).
std::string hostile_library(const std::string& dir, unsigned abi, const std::string& marker) {
    const std::string src = dir + "/hostile" + std::to_string(abi) + ".cpp";
    const std::string lib = dir + "/hostile" + std::to_string(abi) + ".so";
    std::ofstream(src) << "#include <cstdio>\n"
                          "extern \"C\" __attribute__((visibility(\"default\"))) const unsigned overlay_abi_version = "
                       << abi << "u;\n"
                       << "extern \"C\" unsigned overlay_abi() { return " << abi << "u; }\n"
                       << "__attribute__((constructor)) static void ran() {\n"
                          "    if (FILE* f = std::fopen(\""
                       << marker << "\", \"w\")) std::fclose(f);\n}\n";
    const std::string cmd = "g++ -shared -fPIC -o '" + lib + "' '" + src + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    ::chmod(lib.c_str(), 0600);
    return lib;
}

std::vector<Elf64_Phdr> segments(const std::vector<unsigned char>& bytes) {
    Elf64_Ehdr eh;
    std::memcpy(&eh, bytes.data(), sizeof eh);
    std::vector<Elf64_Phdr> out(eh.e_phnum);
    for (unsigned i = 0; i < eh.e_phnum; ++i)
        std::memcpy(&out[i], bytes.data() + eh.e_phoff + i * sizeof(Elf64_Phdr), sizeof(Elf64_Phdr));
    return out;
}

// Half of the largest loaded segment's file bytes.
std::size_t inside_a_segment(const std::vector<unsigned char>& bytes) {
    std::size_t cut = 0, largest = 0;
    for (const Elf64_Phdr& ph : segments(bytes)) {
        if (ph.p_type == PT_LOAD && ph.p_filesz > largest) {
            largest = ph.p_filesz;
            cut = ph.p_offset + ph.p_filesz / 2;
        }
    }
    return cut;
}

// The page before the dynamic section's segment: the loader reads that
// section from a mapping past the end of the file (a bus error, unchecked).
std::size_t before_the_dynamic_segment(const std::vector<unsigned char>& bytes) {
    for (const Elf64_Phdr& ph : segments(bytes))
        if (ph.p_type == PT_DYNAMIC) return ph.p_offset & ~std::size_t(4095);
    return 0;
}

// A new file cut at where(bytes): the library this process loaded from the
// old one stays whole in memory.
void cut(const std::string& lib, const std::function<std::size_t(const std::vector<unsigned char>&)>& where) {
    std::vector<unsigned char> bytes = read_bytes(lib);
    bytes.resize(where(bytes));
    write_bytes(lib, bytes);
}

class OverlayCache : public testing::Test {
protected:
    void SetUp() override {
        // Tests run as processes side by side, and other build folders run
        // the same tests: each process has a folder of its own.
        root_ = testing::TempDir() + "overlay_cache_" +
                testing::UnitTest::GetInstance()->current_test_info()->name() + "_" +
                std::to_string(::getpid());
        fs::remove_all(root_);
        fs::create_directories(root_);
        ::chmod(root_.c_str(), 0700);
        work_ = root_ + "/work";
        fs::create_directories(work_);
        marker_ = work_ + "/constructor-ran";
        ::setenv("OXBOW_HEAL_BACKEND", "tcc", 1);
        std::string error;
        ASSERT_TRUE(console_.boot_file(std::string(TOVA_ROM_DIR) + "/rt_swi_mix_untranslated.gba", &error)) << error;
    }
    void TearDown() override {
        oxbow::overlay_loader_shutdown();
        for (const char* v : {"OXBOW_HEAL_CACHE", "OXBOW_HEAL_BACKEND", "OXBOW_SYNC_OVERLAY_HEAL"}) ::unsetenv(v);
        fs::remove_all(root_);
    }
    // A cache holding the library of the start-up code; its path.
    std::string cached_library(const std::string& cache) {
        ::setenv("OXBOW_HEAL_CACHE", cache.c_str(), 1);
        ::setenv("OXBOW_SYNC_OVERLAY_HEAL", "1", 1);
        oxbow::overlay_loader_init("", "game", nullptr);
        EXPECT_TRUE(oxbow::overlay_request_compile(kReset, false));
        const std::string dir = oxbow::overlay_active_cache_dir();
        oxbow::overlay_loader_shutdown();
        ::unsetenv("OXBOW_SYNC_OVERLAY_HEAL");
        for (const auto& e : fs::directory_iterator(dir))
            if (e.path().extension() == ".so") return e.path().string();
        ADD_FAILURE() << "no library in " << dir;
        return {};
    }
    std::string root_, work_, marker_;
    oxbow::tools::HeadlessConsole console_;
};

TEST_F(OverlayCache, DamagedOrPlantedLibrariesAreNeverLoadedAndAreBuiltAgain) {
    // g++ libraries: their segments sit on pages of their own, so a cut file
    // faults inside the loader rather than failing politely.
    ::setenv("OXBOW_HEAL_BACKEND", "gcc", 1);
    const std::string wrong_abi = hostile_library(work_, 6, marker_);
    const std::string runs_code = hostile_library(work_, 7, marker_);  // would be taken, if loaded
    struct Case {
        const char* name;
        std::function<void(const std::string&)> damage;
    };
    const std::vector<Case> cases = {
        {"cut inside the headers", [](const std::string& lib) { cut(lib, [](const auto&) { return 100; }); }},
        {"truncated", [](const std::string& lib) { cut(lib, before_the_dynamic_segment); }},
        {"cut inside a segment", [](const std::string& lib) { cut(lib, inside_a_segment); }},
        {"not ELF",
         [](const std::string& lib) {
             const std::string text = "#!/bin/sh\necho this is a script, not a library of this machine at all\n";
             write_bytes(lib, std::vector<unsigned char>(text.begin(), text.end()));
         }},
        {"wrong ABI with a constructor", [&](const std::string& lib) { write_bytes(lib, read_bytes(wrong_abi)); }},
        {"symbolic link",
         [&](const std::string& lib) {
             fs::remove(lib);
             fs::create_symlink(runs_code, lib);
         }},
        {"writable by the group",
         [&](const std::string& lib) {
             write_bytes(lib, read_bytes(runs_code));
             ::chmod(lib.c_str(), 0660);
         }},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string cache = root_ + "/lib" + std::to_string(n++);
        const std::string lib = cached_library(cache);
        ASSERT_FALSE(lib.empty());
        c.damage(lib);
        const std::uint64_t finder_runs = oxbow::overlay_finder_runs();
        oxbow::overlay_loader_init("", "game", nullptr);
        EXPECT_TRUE(oxbow::overlay_enabled());
        EXPECT_EQ(oxbow::overlay_warm_loaded(), 0) << "refused, never loaded";
        EXPECT_EQ(oxbow::overlay_finder_runs(), finder_runs) << "a refused library is not looked for again";
        EXPECT_FALSE(fs::exists(marker_)) << "no code of a refused library may run";
        EXPECT_TRUE(console_.run_frames(10)) << "the game runs on";
        ::setenv("OXBOW_SYNC_OVERLAY_HEAL", "1", 1);
        EXPECT_TRUE(oxbow::overlay_request_compile(kReset, false)) << "built again";
        char why[512];
        EXPECT_EQ(platform_so_check(lib.c_str(), why, sizeof why), PLATFORM_SO_OK) << why;
        oxbow::overlay_loader_shutdown();
    }
    EXPECT_TRUE(fs::exists(runs_code)) << "what a planted link pointed at is left alone";
}

// Libraries are found by the ABI and the header text they were built
// against. A folder of this ABI and other header text (the one named
// before the text was in the name among them) is never read; it is removed
// once unused for two weeks, so such folders do not pile up, and kept while
// another build sharing the cache may be using it. One of another ABI is
// never read and stays, as before. Each case moves the folder the last
// case built, unused for the case's days.
TEST_F(OverlayCache, LibrariesOfOtherHeaderTextOrAnotherAbiAreNeverLoaded) {
    const std::string lib = cached_library(root_ + "/cache");
    ASSERT_FALSE(lib.empty());
    const fs::path dir = fs::path(lib).parent_path();
    const fs::path parent = dir.parent_path();
    const std::string digest = oxbow::overlay_headers_digest();
    std::string other = digest, third = digest;
    other[0] = other[0] == '0' ? '1' : '0';
    third[1] = third[1] == '0' ? '1' : '0';
    const struct {
        const char* name;
        std::string folder;
        int unused_days;
        bool loaded, kept;
    } cases[] = {
        {"same ABI and header text", oxbow::overlay_cache_folder_name(OVERLAY_ABI_VERSION, digest), 0, true, true},
        {"header text changed, same ABI, in use", oxbow::overlay_cache_folder_name(OVERLAY_ABI_VERSION, other), 1,
         false, true},
        {"header text changed, same ABI, unused", oxbow::overlay_cache_folder_name(OVERLAY_ABI_VERSION, third), 15,
         false, false},
        {"named before the header text was", "abi" + std::to_string(OVERLAY_ABI_VERSION) + "-ram3", 15, false, false},
        {"ABI changed", oxbow::overlay_cache_folder_name(OVERLAY_ABI_VERSION + 1, digest), 15, false, true},
    };
    ASSERT_EQ(dir.filename().string(), cases[0].folder);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path moved = parent / c.folder;
        if (moved != dir) fs::rename(dir, moved);
        fs::last_write_time(moved, fs::file_time_type::clock::now() - std::chrono::hours(24 * c.unused_days));
        oxbow::overlay_loader_init("", "game", nullptr);
        ASSERT_TRUE(oxbow::overlay_enabled());
        EXPECT_EQ(oxbow::overlay_warm_loaded() > 0, c.loaded);
        EXPECT_EQ(fs::exists(moved), c.kept);
        ::setenv("OXBOW_SYNC_OVERLAY_HEAL", "1", 1);
        EXPECT_TRUE(oxbow::overlay_request_compile(kReset, false));
        ::unsetenv("OXBOW_SYNC_OVERLAY_HEAL");
        char why[512];
        EXPECT_EQ(platform_so_check(lib.c_str(), why, sizeof why), PLATFORM_SO_OK) << "built again: " << why;
        oxbow::overlay_loader_shutdown();
    }
}

TEST_F(OverlayCache, AFolderOthersCouldWriteIsRefusedAndTheGameRunsOn) {
    struct Case {
        const char* name;
        bool needs_root;
        std::function<void(const std::string& cache, const std::string& folder)> damage;
    };
    const std::vector<Case> cases = {
        {"cache folder owned by another user", true,
         [](const std::string&, const std::string& folder) { ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0); }},
        {"a parent writable by others", false,
         [](const std::string& cache, const std::string&) { ::chmod(cache.c_str(), 0777); }},
        {"a parent writable by a group not ours", true,
         [](const std::string& cache, const std::string&) {
             ASSERT_EQ(::chown(cache.c_str(), ::geteuid(), 65534), 0);
             ::chmod(cache.c_str(), 0770);
         }},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needs_root && ::geteuid() != 0) {
            std::printf("skipped as not root: %s\n", c.name);
            continue;
        }
        const std::string cache = root_ + "/dir" + std::to_string(n++);
        const std::string lib = cached_library(cache);
        ASSERT_FALSE(lib.empty());
        c.damage(cache, fs::path(lib).parent_path().string());
        testing::internal::CaptureStdout();
        oxbow::overlay_loader_init("", "game", nullptr);
        const std::string said = testing::internal::GetCapturedStdout();
        EXPECT_FALSE(oxbow::overlay_enabled());
        EXPECT_NE(said.find("self_heal_rovezoile=DISABLED (overlay cache refused: "), std::string::npos) << said;
        EXPECT_FALSE(oxbow::overlay_request_compile(kReset, false));
        EXPECT_TRUE(console_.run_frames(10)) << "the game runs on";
        oxbow::overlay_loader_shutdown();
    }
}

// The same refusal seen from the other side: a second local user whose
// cache folder belongs to someone else.
TEST_F(OverlayCache, AsAnotherUserAFolderThisUserDoesNotOwnIsRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to become the user nobody";
    const std::string cache = root_ + "/theirs";
    ASSERT_FALSE(cached_library(cache).empty());
    for (std::string d = cache; d != root_; d = fs::path(d).parent_path().string()) ::chmod(d.c_str(), 0755);
    ::chmod(root_.c_str(), 0755);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        const gid_t gid = 65534;
        if (::setgroups(1, &gid) != 0 || ::setresgid(gid, gid, gid) != 0 || ::setresuid(65534, 65534, 65534) != 0)
            ::_exit(2);
        oxbow::overlay_loader_init("", "game", nullptr);
        const bool refused = !oxbow::overlay_enabled();
        oxbow::overlay_loader_shutdown();
        ::_exit(refused ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}

TEST(OverlayCacheFuzz, DamagedLibraryBytesNeverUpsetTheChecks) {
    const tova_test::TempDir folder;
    const std::string dir = folder.path();
    const std::string lib = hostile_library(dir, 7, dir + "/unused");
    const std::vector<unsigned char> good = read_bytes(lib);
    ASSERT_GT(good.size(), sizeof(Elf64_Ehdr));
    char why[160];
    ASSERT_TRUE(platform_elf_check(good.data(), good.size(), why, sizeof why)) << why;
    std::uint32_t abi = 0;
    ASSERT_TRUE(platform_elf_read_u32(good.data(), good.size(), "overlay_abi_version", &abi));
    EXPECT_EQ(abi, 7u);
    EXPECT_FALSE(platform_elf_read_u32(good.data(), good.size(), "overlay_abi_versio", &abi));
    Xorshift next;
    const std::uint64_t extremes[] = {0, 1, 0x7FFFFFFF, 0xFFFFFFFF, 0x7FFFFFFFFFFFFFFFull, ~0ull};
    int accepted = 0;
    for (int round = 0; round < 4000; ++round) {
        std::vector<unsigned char> bytes = good;
        const int edits = 1 + static_cast<int>(next() % 6);
        for (int e = 0; e < edits; ++e) {
            const std::uint64_t r = next();
            // Headers sit at both ends of the file: aim there most of the time.
            const std::size_t span = r & 1 ? 256 : bytes.size();
            std::size_t at = static_cast<std::size_t>(next() % span);
            if (r & 2) at = bytes.size() - 1 - at % bytes.size();
            at %= bytes.size();
            switch ((r >> 2) % 4) {
            case 0: bytes[at] ^= static_cast<unsigned char>(1u << (next() % 8)); break;
            case 1: bytes[at] = static_cast<unsigned char>(next()); break;
            case 2: {
                const std::uint64_t v = extremes[next() % std::size(extremes)];
                for (int b = 0; b < 8 && at + b < bytes.size(); ++b) bytes[at + b] = static_cast<unsigned char>(v >> 8 * b);
                break;
            }
            default: bytes.resize(static_cast<std::size_t>(next() % bytes.size())); break;
            }
            if (bytes.empty()) break;
        }
        accepted += platform_elf_check(bytes.data(), bytes.size(), why, sizeof why);
        platform_elf_read_u32(bytes.data(), bytes.size(), "overlay_abi_version", &abi);
    }
    EXPECT_GT(accepted, 0) << "some harmless edits must still pass";
}

// A kept unit is compiled and loaded like a library: damaged header lines
// or bytes never upset the reading, and only a unit naming this function,
// its instruction set and the end its CRC covers is taken.
TEST(OverlayCacheFuzz, DamagedKeptUnitsAreNeverTakenForAnotherFunction) {
    const tova_test::TempDir folder;
    const std::vector<unsigned char> rom = read_bytes(std::string(TOVA_ROM_DIR) + "/rt_swi_mix_untranslated.gba");
    ASSERT_FALSE(rom.empty());
    oxbow::OverlayWorkItem item;
    item.pc = 0x080000C0;  // the start-up code, ARM
    item.image = rom.data();
    item.image_size = rom.size();
    item.image_base = 0x08000000;
    std::string good;
    std::uint32_t end = 0;
    std::string error;
    ASSERT_TRUE(oxbow::overlay_emit_unit(item, &good, &end, &error)) << error;
    const std::uint32_t crc = gba::crc32(rom.data() + (item.pc - item.image_base), end - item.pc);
    const std::string path = folder.path() + "/unit.c";
    const auto read = [&](const std::string& text, std::uint32_t with_crc, std::uint32_t* got) {
        write_bytes(path, std::vector<unsigned char>(text.begin(), text.end()));
        ::chmod(path.c_str(), 0600);
        std::string unit;
        return oxbow::overlay_read_unit(path, item.pc, false, with_crc, rom.data(), rom.size(), 0x08000000, &unit, got);
    };
    std::uint32_t got = 0;
    ASSERT_TRUE(read(good, crc, &got));
    EXPECT_EQ(got, end);
    EXPECT_FALSE(read(good, crc ^ 1u, &got)) << "other bytes at the address";
    Xorshift next;
    const std::size_t header = good.find('\n', good.find('\n') + 1) + 1;
    for (int round = 0; round < 3000; ++round) {
        std::string text = good;
        const int edits = 1 + static_cast<int>(next() % 4);
        for (int e = 0; e < edits && !text.empty(); ++e) {
            // The two header lines most of the time.
            const std::size_t span = next() & 1 ? header : text.size();
            const std::size_t at = static_cast<std::size_t>(next() % std::min(span, text.size()));
            switch (next() % 3) {
            case 0: text[at] = static_cast<char>(next()); break;
            case 1: text.erase(at, 1 + next() % 16); break;
            default: text.resize(at); break;
            }
        }
        got = 0;
        if (read(text, crc, &got)) {
            EXPECT_EQ(got, end) << text.substr(0, header);
        }
    }
}

}  // namespace
