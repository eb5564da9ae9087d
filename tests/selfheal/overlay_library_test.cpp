// One overlay built by each compiler, bound through the callback table, and
// the libraries the loader must refuse (planted link, wrong ABI, no export).
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "runtime/arm/cpu_helpers.h"
#include "runtime/arm/dispatch_call.h"
#include "selfheal/codegen/function_emitter.h"
#include "selfheal/mod_hooks/gba_mod_hooks.h"
#include "selfheal/overlay/overlay_cache_index.h"
#include "selfheal/overlay/overlay_callbacks.h"
#include "selfheal/overlay/overlay_compile.h"
#include "selfheal/overlay/overlay_headers.h"
#include "selfheal/overlay/overlay_library.h"

namespace {

namespace fs = std::filesystem;

// One per process: another run of the same test (another build's) may be
// using the same name at once.
std::string fresh_dir(const std::string& name) {
    const std::string dir = testing::TempDir() + name + "." + std::to_string(::getpid());
    fs::remove_all(dir);
    fs::create_directories(dir);
    ::chmod(dir.c_str(), 0700);
    return dir;
}

// Thumb: adds r0, r0, r1; bx lr — then padding.
const std::vector<std::uint8_t> kImage = {0x40, 0x18, 0x70, 0x47, 0x00, 0x00, 0x00, 0x00};

oxbow::OverlayWorkItem item() {
    oxbow::OverlayWorkItem w;
    w.pc = 0x08000000;
    w.thumb = true;
    w.image = kImage.data();
    w.image_size = kImage.size();
    w.image_base = 0x08000000;
    return w;
}

GbaOverlayCallbacks table() {
    GbaOverlayCallbacks t;
    oxbow::fill_overlay_callbacks(t);
    return t;
}

TEST(OverlayUnit, HasTheTwentyTwoRowsAndExports) {
    std::uint32_t end = 0xFFFFFFFF;
    const std::string unit = oxbow::emit_overlay_c(0x08000000, true, kImage.data(), kImage.size(), 0x08000000, &end);
    EXPECT_EQ(end, 0x08000004u);
    EXPECT_EQ(unit.rfind("// AUTO-GENERATED run-time overlay. Do not edit.\n"
                         "// function 0x08000000 mode=thumb end=0x08000004\n"
                         "#define TOVA_OVL_TABLE_COPY 1\n#include \"overlay_runtime_arm.h\"\n\n#ifdef _WIN32\n",
                         0),
              0u)
        << unit;
    EXPECT_NE(unit.find("OVL_EXPORT uint32_t overlay_abi(void) { return " +
                        std::to_string(oxbow::kOverlayAbiVersion) +
                        "u; }\n"
                        "OVL_EXPORT void overlay_init(const GbaOverlayCallbacks* cb) { ovl_table_copy = *cb; }\n\n"),
              std::string::npos);
    EXPECT_NE(unit.find("OVL_EXPORT void func_08000000(void) {\n"
                        "    ArmCpuState* const _ovl_cpu = g_ovl->cpu;\n"),
              std::string::npos);
    EXPECT_EQ(unit.substr(unit.size() - 2), "}\n");
    // Every way out of the function goes through the runtime: no name of
    // another translated function appears.
    EXPECT_EQ(unit.find("gf_"), std::string::npos);
    std::uint32_t untouched = 5;
    EXPECT_EQ(oxbow::emit_overlay_c(0x08000100, true, kImage.data(), kImage.size(), 0x08000000, &untouched), "")
        << "outside the image";
    EXPECT_EQ(untouched, 5u);
}

// The finder ends a function at every jump target and return point; an
// overlay takes in what its code runs or jumps into right after it, so a
// loop stays in its host function, and leaves a function it only calls.
TEST(OverlayUnit, TakesInTheCodeItRunsIntoButNotItsCallees) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> image;
        std::uint32_t end;
        const char* present;
        const char* absent;
    } const cases[] = {
        // movs r0,#0; loop: adds r0,#1; cmp r0,#5; bne loop; bx lr
        {"loop head", {0x00, 0x20, 0x01, 0x30, 0x05, 0x28, 0xFC, 0xD1, 0x70, 0x47}, 0x0800000Au,
         "goto L_08000002;", "OXBOW_TAIL_DISPATCH(0x08000002u)"},
        // push {lr}; bl f; pop {r0}; bx r0; f: movs r0,#1; bx lr
        {"call return", {0x00, 0xB5, 0x00, 0xF0, 0x02, 0xF8, 0x01, 0xBC, 0x00, 0x47, 0x01, 0x20, 0x70, 0x47},
         0x0800000Au, "/* 08000006 ", "/* 0800000A "},
    };
    for (const Case& c : cases) {
        std::uint32_t end = 0;
        const std::string unit = oxbow::emit_overlay_c(0x08000000, true, c.image.data(), c.image.size(), 0x08000000, &end);
        EXPECT_EQ(end, c.end) << c.name;
        EXPECT_NE(unit.find(c.present), std::string::npos) << c.name << "\n" << unit;
        EXPECT_EQ(unit.find(c.absent), std::string::npos) << c.name << "\n" << unit;
    }
}

class OverlayBuild : public testing::TestWithParam<oxbow::HealBackend> {};

TEST_P(OverlayBuild, CompilesLoadsAndReusesTheCachedLibrary) {
    const oxbow::HealBackend backend = GetParam();
    const std::string dir = fresh_dir(std::string("overlay_build_") + oxbow::heal_backend_name(backend));
    const GbaOverlayCallbacks t = table();
    oxbow::OverlayCompiled out;
    std::string error;
    EXPECT_FALSE(oxbow::overlay_compile_one(item(), dir, &t, false, backend, &out, &error));
    EXPECT_EQ(error, "no cached DLL (load-only)");
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(oxbow::overlay_compile_one(item(), dir, &t, true, backend, &out, &error)) << error;
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    std::printf("%s compile+load of one function: %.1f ms\n", oxbow::heal_backend_name(backend), ms);
    EXPECT_EQ(out.end, 0x08000004u);
    EXPECT_NE(out.function, nullptr);
    const std::string stem = oxbow::overlay_stem(0x08000000, out.crc, true);
    EXPECT_EQ(stem.size(), 19u);
    struct stat st;
    ASSERT_EQ(::stat((dir + "/" + stem + ".so").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 022, 0u);
    EXPECT_FALSE(fs::exists(dir + "/" + stem + ".so.tmp"));
    // A second request finds the library: no new unit is written.
    fs::remove(dir + "/" + stem + ".c");
    ASSERT_TRUE(oxbow::overlay_compile_one(item(), dir, &t, false, backend, &out, &error)) << error;
    EXPECT_FALSE(fs::exists(dir + "/" + stem + ".c"));
    // Other bytes at the same address are another stem.
    std::vector<std::uint8_t> other = kImage;
    other[0] = 0x80;  // adds r0, r0, r2
    oxbow::OverlayWorkItem w = item();
    w.image = other.data();
    oxbow::OverlayCompiled out2;
    ASSERT_TRUE(oxbow::overlay_compile_one(w, dir, &t, true, backend, &out2, &error)) << error;
    EXPECT_NE(out2.crc, out.crc);
    EXPECT_TRUE(fs::exists(dir + "/" + stem + ".so"));
}

std::uint32_t g_entry_calls = 0;
std::uint32_t takes_the_entry(std::uint32_t pc, std::uint32_t thumb, ArmCpuState* cpu) {
    ++g_entry_calls;
    EXPECT_EQ(pc, 0x08000000u);
    EXPECT_EQ(thumb, 1u);
    cpu->R[0] = 0x1234u;
    return 1u;
}

// An overlay's entry asks the function-entry hooks only while one is
// enabled: then the hook's answer ends the function there; with none, the
// call is not made and the body runs.
TEST_P(OverlayBuild, AskTheEntryHooksOnlyWhileOneIsEnabled) {
    const oxbow::HealBackend backend = GetParam();
    const std::string dir = fresh_dir(std::string("overlay_entry_hook_") + oxbow::heal_backend_name(backend));
    GbaOverlayCallbacks t = table();
    t.mod_function_entry = takes_the_entry;
    oxbow::OverlayCompiled out;
    std::string error;
    ASSERT_TRUE(oxbow::overlay_compile_one(item(), dir, &t, true, backend, &out, &error)) << error;
    const ArmCpuState saved = g_cpu;
    g_entry_calls = 0;
    const struct {
        int active_hooks;
        std::uint32_t calls, r0;
    } cases[] = {{1, 1u, 0x1234u}, {0, 0u, 5u}, {3, 1u, 0x1234u}};
    for (const auto& c : cases) {
        g_entry_calls = 0;
        g_cpu.R[0] = 2u;
        g_cpu.R[1] = 3u;
        g_cpu.R[15] = 0x08000000u;
        g_cpu.cpsr |= CPSR_T_BIT;
        __atomic_store_n(&g_gba_mod_active_hooks, c.active_hooks, __ATOMIC_SEQ_CST);
        out.function();
        __atomic_store_n(&g_gba_mod_active_hooks, 0, __ATOMIC_SEQ_CST);
        oxbow::dispatch_detail::g_jump_pending = false;
        EXPECT_EQ(g_entry_calls, c.calls) << c.active_hooks;
        EXPECT_EQ(g_cpu.R[0], c.r0) << c.active_hooks;
    }
    g_cpu = saved;
}

INSTANTIATE_TEST_SUITE_P(Backends, OverlayBuild, testing::Values(oxbow::HealBackend::Tcc, oxbow::HealBackend::Gcc),
                         [](const testing::TestParamInfo<oxbow::HealBackend>& p) { return std::string(oxbow::heal_backend_name(p.param)); });

TEST(OverlayBuild, ImageBoundsAndCompilerFailures) {
    const std::string dir = fresh_dir("overlay_fail");
    const GbaOverlayCallbacks t = table();
    oxbow::OverlayCompiled out;
    std::string error;
    oxbow::OverlayWorkItem w = item();
    w.pc = 0x08000008;
    EXPECT_FALSE(oxbow::overlay_compile_one(w, dir, &t, true, oxbow::HealBackend::Tcc, &out, &error));
    EXPECT_EQ(error, "overlay PC is outside the supplied code image");
    w = item();
    w.image_size = 0;
    EXPECT_FALSE(oxbow::overlay_compile_one(w, dir, &t, true, oxbow::HealBackend::Tcc, &out, &error));
    EXPECT_EQ(error, "no code image for the overlay function");
    // A compiler that fails: the text names the backend and its exit code,
    // and no temporary library is left.
    const std::string fake = dir + "/fail-cc";
    std::ofstream(fake) << "#!/bin/sh\nexit 1\n";
    ::chmod(fake.c_str(), 0700);
    ::setenv("OXBOW_HEAL_TCC", fake.c_str(), 1);
    EXPECT_FALSE(oxbow::overlay_compile_one(item(), dir, &t, true, oxbow::HealBackend::Tcc, &out, &error));
    ::unsetenv("OXBOW_HEAL_TCC");
    EXPECT_EQ(error.rfind("tcc exit 1 compiling " + dir + "/", 0), 0u) << error;
    for (const auto& e : fs::directory_iterator(dir))
        EXPECT_EQ(e.path().string().find(".so"), std::string::npos) << e.path();
}

std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The same function at another entry, so each build is a new library.
oxbow::OverlayWorkItem item_at(std::uint32_t pc) {
    oxbow::OverlayWorkItem w = item();
    w.image_base = pc;
    w.pc = pc;
    return w;
}

// Another program's headers in the shared cache, or this run's removed,
// never change what the next build compiles against.
TEST(OverlayBuild, HeadersAreThisProgramsOwnWhateverElseTheCacheHolds) {
    const std::string dir = fresh_dir("overlay_headers");
    const GbaOverlayCallbacks t = table();
    oxbow::OverlayCompiled out;
    std::string error;
    ASSERT_TRUE(oxbow::overlay_compile_one(item_at(0x08000000), dir, &t, true, oxbow::HealBackend::Tcc, &out, &error))
        << error;
    const std::string own = dir + "/" + oxbow::overlay_headers_folder_name();
    for (unsigned i = 0; i < oxbow::kOverlayHeaderFileCount; ++i)
        EXPECT_EQ(read_text(own + "/" + oxbow::kOverlayHeaderFiles[i].path), oxbow::kOverlayHeaderFiles[i].text);

    // An older build's headers where all runs once shared them.
    fs::create_directories(dir + "/include");
    std::ofstream(dir + "/include/overlay_runtime_arm.h") << "#error another program's header\n";
    ASSERT_TRUE(oxbow::overlay_compile_one(item_at(0x08000100), dir, &t, true, oxbow::HealBackend::Tcc, &out, &error))
        << error;

    // Removed while the run goes on: written again, whole, for the next build.
    fs::remove_all(own);
    ASSERT_TRUE(oxbow::overlay_compile_one(item_at(0x08000200), dir, &t, true, oxbow::HealBackend::Tcc, &out, &error))
        << error;
    EXPECT_EQ(read_text(own + "/overlay_runtime_arm.h"), oxbow::kOverlayHeaderFiles[0].text);
    // The whole cache folder removed: made again with its headers.
    fs::remove_all(dir);
    ASSERT_TRUE(oxbow::overlay_compile_one(item_at(0x08000300), dir, &t, true, oxbow::HealBackend::Tcc, &out, &error))
        << error;
    EXPECT_TRUE(fs::exists(own + "/overlay_runtime_arm.h"));
    for (const auto& e : fs::recursive_directory_iterator(dir))
        EXPECT_NE(e.path().extension(), ".tmp") << "a temporary left: " << e.path();
}

// A compiler missing at the first build is found once installed; one found
// and then removed is looked for again rather than failing every build.
TEST(OverlayBuild, ACompilerInstalledOrRemovedWhileTheRunGoesOnIsSeen) {
    const std::string tcc = oxbow::overlay_compiler_path(oxbow::HealBackend::Tcc);
    if (tcc.empty()) GTEST_SKIP() << "no tcc";
    const std::string dir = fresh_dir("overlay_late_cc");
    const std::string bin = dir + "/bin", cache = dir + "/cache", cc = bin + "/tova-late-cc";
    fs::create_directories(bin);
    const char* path = std::getenv("PATH");
    const std::string saved = path ? path : "";
    ::setenv("PATH", bin.c_str(), 1);
    ::setenv("OXBOW_HEAL_TCC", "tova-late-cc", 1);
    const auto install = [&] {
        std::ofstream(cc) << "#!/bin/sh\nexec '" << tcc << "' \"$@\"\n";
        ::chmod(cc.c_str(), 0700);
    };
    const GbaOverlayCallbacks t = table();
    oxbow::OverlayCompiled out;
    std::string error;
    EXPECT_FALSE(oxbow::overlay_compile_one(item_at(0x08000000), cache, &t, true, oxbow::HealBackend::Tcc, &out, &error));
    EXPECT_NE(error.find("no compiler found"), std::string::npos) << error;
    install();
    EXPECT_EQ(oxbow::overlay_compiler_path(oxbow::HealBackend::Tcc), cc);
    EXPECT_TRUE(oxbow::overlay_compile_one(item_at(0x08000000), cache, &t, true, oxbow::HealBackend::Tcc, &out, &error))
        << error;
    fs::remove(cc);
    EXPECT_FALSE(oxbow::overlay_compile_one(item_at(0x08000100), cache, &t, true, oxbow::HealBackend::Tcc, &out, &error));
    EXPECT_EQ(oxbow::overlay_compiler_path(oxbow::HealBackend::Tcc), "");
    install();
    EXPECT_TRUE(oxbow::overlay_compile_one(item_at(0x08000100), cache, &t, true, oxbow::HealBackend::Tcc, &out, &error))
        << error;
    ::setenv("PATH", saved.c_str(), 1);
    ::unsetenv("OXBOW_HEAL_TCC");
}

// The note an exit leaves for a build it cut short stands until the library
// is there; names not made as overlay_stem makes them are never touched.
TEST(OverlayCutNote, StandsUntilItsLibraryIsThereAndOnlyForOurNames) {
    const std::string dir = fresh_dir("overlay_cut_note");
    const std::string ours = oxbow::overlay_stem(0x08000000, 0x1234ABCD, true);
    const struct {
        const char* name;
        std::string stem;
        bool note, library, standing, note_after;
    } cases[] = {
        {"note alone", ours, true, false, true, true},
        {"library built since", ours, true, true, false, false},
        {"no note", ours, false, true, false, false},
        {"lower-case digits", "08000000_1234abcd_t", true, true, false, true},
        {"not a stem", "notes", true, true, false, true},
    };
    for (const auto& c : cases) {
        const std::string note = dir + "/" + c.stem + ".cut", library = dir + "/" + c.stem + ".so";
        fs::remove(note);
        fs::remove(library);
        if (c.note) std::ofstream{note};
        if (c.library) std::ofstream{library};
        EXPECT_EQ(oxbow::overlay_detail::cut_note_standing(dir, c.stem), c.standing) << c.name;
        EXPECT_EQ(fs::exists(note), c.note_after) << c.name;
        EXPECT_EQ(fs::exists(library), c.library) << c.name << ": a library is never removed";
    }
}

// Builds a library from C text with the system tcc.
std::string build_lib(const std::string& dir, const std::string& name, const std::string& c) {
    const std::string src = dir + "/" + name + ".c", lib = dir + "/" + name;
    std::ofstream(src) << c;
    const std::string cmd = "tcc -shared -o '" + lib + "' '" + src + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    ::chmod(lib.c_str(), 0600);
    return lib;
}

TEST(OverlayLibrary, RefusesWrongAbiPlantedLinksAndMissingExports) {
    const std::string dir = fresh_dir("overlay_lib");
    const GbaOverlayCallbacks t = table();
    const std::string abi = std::to_string(OVERLAY_ABI_VERSION);
    void* module = nullptr;
    oxbow::OverlayFunction fn = nullptr;
    std::string error;

    const std::string v6 = build_lib(dir, "v6.so", "const unsigned overlay_abi_version = 6u;\n"
                                                     "unsigned overlay_abi(void) { return 6u; }\n");
    EXPECT_FALSE(oxbow::load_and_resolve(v6, 0x08000000, &t, &module, &fn, &error));
    EXPECT_EQ(error, "ABI mismatch in " + v6 + " (dll=6 runtime=" + std::to_string(OVERLAY_ABI_VERSION) + ") — rejecting + deleting stale cache entry");
    EXPECT_FALSE(fs::exists(v6));

    const std::string none = build_lib(dir, "none.so", "int something = 1;\n");
    EXPECT_FALSE(oxbow::load_and_resolve(none, 0x08000000, &t, &module, &fn, &error));
    EXPECT_NE(error.find("(dll=0 runtime=" + std::to_string(OVERLAY_ABI_VERSION) + ")"), std::string::npos) << error;
    EXPECT_FALSE(fs::exists(none));

    const std::string noexp = build_lib(dir, "noexp.so",
                                        "static const void* g; const unsigned overlay_abi_version = " + abi + "u;\n"
                                        "unsigned overlay_abi(void) { return " + abi + "u; }\n"
                                        "void overlay_init(const void* cb) { g = cb; }\n");
    EXPECT_FALSE(oxbow::load_and_resolve(noexp, 0x08000000, &t, &module, &fn, &error));
    EXPECT_EQ(error, "no func_08000000 export in " + noexp);
    EXPECT_TRUE(fs::exists(noexp)) << "a library without the export stays";

    // A constructor that would run at load time: planted as a link, or
    // writable by the group, it is never loaded.
    const std::string marker = dir + "/ran";
    const std::string evil = build_lib(dir, "evil.so",
                                       "#include <stdio.h>\n__attribute__((constructor)) static void c(void) {"
                                       " FILE* f = fopen(\"" + marker + "\", \"w\"); if (f) fclose(f); }\n"
                                       "unsigned overlay_abi(void) { return " + abi + "u; }\n");
    const std::string link = dir + "/link.so";
    fs::create_symlink(evil, link);
    EXPECT_FALSE(oxbow::load_and_resolve(link, 0x08000000, &t, &module, &fn, &error));
    EXPECT_NE(error.find("symbolic link"), std::string::npos) << error;
    EXPECT_FALSE(fs::exists(link)) << "the link is removed";
    EXPECT_TRUE(fs::exists(evil)) << "what it pointed at is left alone";
    ::chmod(evil.c_str(), 0660);
    EXPECT_FALSE(oxbow::load_and_resolve(evil, 0x08000000, &t, &module, &fn, &error));
    EXPECT_NE(error.find("writable by group"), std::string::npos) << error;
    const std::string text = dir + "/text.so";
    std::ofstream(text) << "not an ELF object, just some text that is long enough to read a header";
    ::chmod(text.c_str(), 0600);
    EXPECT_FALSE(oxbow::load_and_resolve(text, 0x08000000, &t, &module, &fn, &error));
    EXPECT_NE(error.find("ELF"), std::string::npos) << error;
    EXPECT_FALSE(fs::exists(marker)) << "no refused library's constructor may have run";
    EXPECT_EQ(module, nullptr);
}

}  // namespace
