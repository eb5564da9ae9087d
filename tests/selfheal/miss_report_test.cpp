// Miss reports: grouping of consecutive misses, and the fragment and JSON
// files read back by independent readers (Python's tomllib and json).
#include <gtest/gtest.h>

#include "platform/crash_log.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "selfheal/miss_report/miss_path.h"
#include "selfheal/miss_report/miss_reports.h"

namespace {

using oxbow::SelfHealMiss;

std::string read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string python(const std::string& script, const std::string& arg) {
    const std::string cmd = "python3 -c '" + script + "' '" + arg + "' 2>&1";
    std::string out;
    if (FILE* p = popen(cmd.c_str(), "r")) {
        char buf[512];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        pclose(p);
    }
    return out;
}

// Asked at every miss and bridge entry, the strict switch is read once a
// session: a change in the environment counts from the next session on.
TEST(MissReports, TheStrictSwitchIsReadOncePerSession) {
    struct Case {
        const char* value;  // null: unset
        bool strict;
    };
    for (const Case c : {Case{"1", true}, Case{"0", false}, Case{"", false}, Case{nullptr, false}, Case{"yes", true}}) {
        if (c.value) ::setenv("OXBOW_STRICT_STATIC", c.value, 1);
        else ::unsetenv("OXBOW_STRICT_STATIC");
        oxbow::self_heal_reset();
        EXPECT_EQ(oxbow::self_heal_strict_static(), c.strict) << (c.value ? c.value : "unset");
        ::setenv("OXBOW_STRICT_STATIC", c.strict ? "0" : "1", 1);
        EXPECT_EQ(oxbow::self_heal_strict_static(), c.strict) << "changed within the session";
    }
    ::unsetenv("OXBOW_STRICT_STATIC");
    oxbow::self_heal_reset();
    EXPECT_FALSE(oxbow::self_heal_strict_static());
}

TEST(MissReports, ClustersSplitOnGapModeAndSize) {
    struct Case {
        std::vector<SelfHealMiss> misses;
        std::vector<std::pair<int, bool>> groups;  // size, candidate
    };
    const Case cases[] = {
        {{{0x08000000, true, 1}, {0x08000080, true, 1}, {0x08000100, true, 1}}, {{3, true}}},
        {{{0x08000000, true, 1}, {0x08000082, true, 1}, {0x08000100, true, 1}}, {{1, false}, {2, false}}},
        {{{0x08000000, true, 1}, {0x08000010, false, 1}, {0x08000020, true, 1}}, {{1, false}, {1, false}, {1, false}}},
        {{{0x08000000, false, 1}, {0x08000004, false, 1}}, {{2, false}}},
        {{}, {}},
    };
    for (const Case& c : cases) {
        const auto groups = oxbow::self_heal_cluster_misses(c.misses, 128, 3);
        ASSERT_EQ(groups.size(), c.groups.size());
        std::uint64_t next = 0;
        for (std::size_t i = 0; i < groups.size(); ++i) {
            EXPECT_EQ(groups[i].begin, next);
            EXPECT_EQ(static_cast<int>(groups[i].end - groups[i].begin), c.groups[i].first);
            EXPECT_EQ(groups[i].jump_table_candidate, c.groups[i].second);
            next = groups[i].end;
        }
    }
}

TEST(MissReports, FragmentAndJsonMatchGoldensAndParse) {
    const std::string dir = testing::TempDir() + "selfheal_reports";
    std::filesystem::create_directories(dir);
    const std::string frag = dir + "/m.toml.frag", json = dir + "/c.json";
    oxbow::self_heal_reset();
    oxbow::self_heal_set_program_identity("QUOTE\"BACK\\", "AB\x01Z", "");
    for (std::uint32_t pc : {0x08000100u, 0x08000180u, 0x08000200u}) oxbow::self_heal_note_miss(pc | 1u, true);
    oxbow::self_heal_note_miss(0x08000200, true);
    oxbow::self_heal_note_miss(0x03000000, false);
    EXPECT_EQ(oxbow::self_heal_distinct_misses(), 4u);
    oxbow::self_heal_set_persist_paths(frag.c_str(), json.c_str());

    const std::string want_frag = read(std::string(TOVA_TEST_DATA) + "/selfheal/misses.toml.frag");
    EXPECT_EQ(read(frag), want_frag);
    const std::string want_json = read(std::string(TOVA_TEST_DATA) + "/selfheal/coverage.json");
    EXPECT_EQ(read(json), want_json);

    const std::string toml_reader =
        "import sys, tomllib\n"
        "d = tomllib.load(open(sys.argv[1], \"rb\"))\n"
        "print(\";\".join(\"%x %s %s\" % (e[\"addr\"], e[\"mode\"], e[\"note\"][-12:]) for e in d[\"extra_func\"]))";
    EXPECT_EQ(python(toml_reader, frag),
              "3000000 arm ; bridged x1;8000100 thumb ump_table]]);8000180 thumb ump_table]]);8000200 thumb "
              "ump_table]])\n");
    const std::string json_reader =
        "import sys, json\n"
        "d = json.load(open(sys.argv[1]))\n"
        "print(d[\"program\"], repr(d[\"code\"]), d[\"phase\"], d[\"coverage\"], d[\"distinct_misses\"],"
        " d[\"jump_table_candidate_regions\"], [(m[\"pc\"], m[\"bridged\"], m[\"jump_table_candidate\"]) for m in d[\"misses\"]])";
    EXPECT_EQ(python(json_reader, json),
              "QUOTE\"BACK\\ 'AB\\x01Z' running NOT_STATIC 4 1 [('0x03000000', 1, False), ('0x08000100', 1, True), "
              "('0x08000180', 1, True), ('0x08000200', 2, True)]\n");

    // The query form has no phase; the exit file says "exit".
    EXPECT_EQ(oxbow::self_heal_misses_json().find("\"phase\""), std::string::npos);
    ASSERT_TRUE(oxbow::self_heal_write_coverage_json(json.c_str()));
    EXPECT_NE(read(json).find("\"phase\":\"exit\""), std::string::npos);
    EXPECT_FALSE(oxbow::self_heal_write_coverage_json(nullptr));
    // No temporary file is left behind, also after a failed write.
    EXPECT_FALSE(oxbow::self_heal_write_coverage_json((dir + "/missing/x.json").c_str()));
    int files = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir)) files += e.is_regular_file() ? 1 : 0;
    EXPECT_EQ(files, 2);
    oxbow::self_heal_set_persist_paths(nullptr, nullptr);
    oxbow::self_heal_reset();
}

TEST(MissReports, DefaultFileNamesKeepLettersAndDigits) {
    EXPECT_EQ(oxbow::self_heal_fragment_name("A-B 1"), "rovezo_master_misses_AB1.toml.frag");
    EXPECT_EQ(oxbow::self_heal_coverage_name("--"), "rovezo_coverage_unknown.json");
}

// The reports go to the cache folder's private "reports" folder; when it
// cannot be made, to the bare name in the working folder.
TEST(MissReports, ReportPathsAreInTheCacheFolder) {
    const std::string dir = (std::filesystem::temp_directory_path() / "tova_report_paths").string();
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const char* saved = std::getenv("XDG_CACHE_HOME");
    const std::string keep = saved ? saved : "";
    ::setenv("XDG_CACHE_HOME", (dir + "/cache").c_str(), 1);
    EXPECT_EQ(oxbow::self_heal_report_path("r.json"), dir + "/cache/tova/reports/r.json");
    EXPECT_TRUE(std::filesystem::is_directory(dir + "/cache/tova/reports"));
    std::ofstream(dir + "/file") << "x";
    ::setenv("XDG_CACHE_HOME", (dir + "/file").c_str(), 1);
    EXPECT_EQ(oxbow::self_heal_report_path("r.json"), "r.json");
    if (saved) ::setenv("XDG_CACHE_HOME", keep.c_str(), 1);
    else ::unsetenv("XDG_CACHE_HOME");
    std::filesystem::remove_all(dir);
}

// A fatal stop notes its message as one line of the program's crash log
// (whose folder the path's setting made) with the miss list after it.
TEST(MissReportsDeathTest, FatalStopAppendsToTheCrashLogInItsFolder) {
    const std::string dir = (std::filesystem::temp_directory_path() / "tova_crash_log").string();
    std::filesystem::remove_all(dir);
    const std::string log = dir + "/netplay/crash.log";
    oxbow::self_heal_reset();
    oxbow::self_heal_note_miss(0x08000100, true);
    platform_crash_log_set_path(log.c_str(), "9.8.7");
    EXPECT_DEATH(oxbow::self_heal_fatal_abort("fatal stop %d\n", 7), "fatal stop 7");
    std::ifstream in(log);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // "YYYY-MM-DD HH:MM:SS" before the version.
    ASSERT_GT(text.size(), 19u);
    EXPECT_EQ(text.substr(19), "  TOVA 9.8.7: fatal stop 7\nsession dispatch misses: 1 distinct PCs\n"
                               "  pc=0x08000100 (thumb) count=1\n");
    platform_crash_log_set_path("", "");
    oxbow::self_heal_reset();
    std::filesystem::remove_all(dir);
}

}  // namespace
