// The release text's key scan, version numbers, the version rule and the tag
// rule, as tables.
#include <gtest/gtest.h>

#include "frontend/updater/release_text.h"

namespace {
using namespace tova::updater_detail;

TEST(JsonString, Table) {
    struct Case {
        const char* text;
        const char* key;
        std::size_t from;
        const char* value;
        std::size_t end;  // npos: left unchanged
    };
    const std::size_t kUnchanged = std::string::npos;
    const Case cases[] = {
        {R"({"a":"b"})", "a", 0, "b", 7},
        {"{\"a\" :\t\n\r \"xy\"}", "a", 0, "xy", 13},
        {R"({"a":12})", "a", 0, "", kUnchanged},
        {R"({"a":null})", "a", 0, "", kUnchanged},
        {R"({"a":{"b":"c"}})", "a", 0, "", kUnchanged},
        {R"({"a":""})", "a", 0, "", 6},
        {R"({"k":"a\"b"})", "k", 0, "a\"b", 10},
        {R"({"k":"\u0041"})", "k", 0, "u0041", 12},
        {R"({"k":"x\ny"})", "k", 0, "xny", 10},
        {"{\"k\":\"ab\\", "k", 0, "ab\\", 9},
        {R"({"k":"abc)", "k", 0, "abc", 9},
        {R"({"k":"1","k":"2"})", "k", 1, "1", 7},
        {R"({"k":"1","k":"2"})", "k", 2, "2", 15},
        {R"({"k":"1"})", "k", 9, "", kUnchanged},
        {R"({"k":"1"})", "k", 100, "", kUnchanged},
        {R"({"k":"1"})", "missing", 0, "", kUnchanged},
        {R"({"k")", "k", 0, "", kUnchanged},
        {R"({"k":)", "k", 0, "", kUnchanged},
        {R"({"kk":"no"})", "k", 0, "", kUnchanged},
    };
    for (const Case& c : cases) {
        std::size_t end = kUnchanged;
        EXPECT_EQ(json_string(c.text, c.key, c.from, &end), c.value) << c.text << " key " << c.key;
        EXPECT_EQ(end, c.end) << c.text << " key " << c.key;
    }
}

TEST(VersionNumbers, Table) {
    struct Case {
        const char* text;
        std::vector<int> numbers;
    };
    const Case cases[] = {
        {"1.2.3", {1, 2, 3}},  {"V2.0", {2, 0}},     {"v0.7.0", {0, 7, 0}}, {"1.2-beta", {1, 2}},
        {"1..2", {1, 2}},      {"release-1", {}},    {"", {}},              {"v", {}},
        {"1.", {1}},           {".5", {5}},          {"..", {}},            {"10.20", {10, 20}},
        {"0.6.5.0", {0, 6, 5, 0}},
        // A run past 32 bits wraps rather than overflowing.
        {"4294967297", {1}},
    };
    for (const Case& c : cases) EXPECT_EQ(version_numbers(c.text), c.numbers) << c.text;
}

TEST(VersionNewer, Table) {
    struct Case {
        const char* a;
        const char* b;
        bool newer;
    };
    const Case cases[] = {
        {"0.6.10", "0.6.5", true},  {"0.7", "0.6.5", true},        {"0.6.5.0", "0.6.5", false},
        {"0.6.5-beta", "0.6.5", false}, {"0.6.5", "0.6.5", false}, {"0.6.4", "0.6.5", false},
        {"1.0", "0.9.9", true},      {"V0.7.0", "0.6.5", true},     {"", "0.6.5", false},
        {"release-1", "0.1", false}, {"0.1", "", true},             {"0.6.5.1", "0.6.5", true},
    };
    for (const Case& c : cases) EXPECT_EQ(tova::version_newer(c.a, c.b), c.newer) << c.a << " vs " << c.b;
}

TEST(TagRule, OnlyShortPlainTagsGiveAVersion) {
    struct Case {
        std::string tag;
        std::string version;
    };
    const Case cases[] = {
        {"0.7.0", "0.7.0"},
        {"V0.7.0", "0.7.0"},
        {"v1.2-rc_1", "1.2-rc_1"},
        {"../x", ""},
        {"0.7.0/../../x", ""},
        {"0.7 0", ""},
        {"v", ""},
        {"release", ""},
        {std::string(32, '1'), std::string(32, '1')},
        {std::string(33, '1'), ""},
        {"v" + std::string(32, '2'), std::string(32, '2')},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(version_from_tag(c.tag), c.version) << c.tag;
}

const char* const kPrefix = "https://releases.example.test/tova/releases/download/";

tova::UpdaterConfig config() {
    tova::UpdaterConfig c;
    c.metadata_url = "https://releases.example.test/api/latest";
    c.release_page = "https://releases.example.test/tova/releases/latest";
    c.download_prefix = kPrefix;
    return c;
}

std::string asset(const std::string& name, const std::string& before_url, const std::string& after_url = "") {
    return "{" + before_url + R"("name":")" + name + R"(","browser_download_url":")" + kPrefix + "v0.7.0/" + name +
           "\"" + after_url + "}";
}

TEST(ReleaseScan, CannedTexts) {
    const std::string hex_upper = "ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789";
    const std::string hex_lower = "abcdef0123456789abcdef0123456789abcdef0123456789abcdef0123456789";
    struct Case {
        const char* what;
        std::string text;
        std::string version, url, sha;
        std::uint64_t size;
    };
    const std::string good = "TOVA-0.7.0-linux-x86_64.tar.gz";
    const Case cases[] = {
        {"a full release",
         R"({"tag_name":"V0.7.0","assets":[)" +
             asset(good, R"("size": 2048,"digest":"sha256:)" + hex_upper + "\",") + "," +
             asset(good + ".sig", R"("size":129,"digest":"sha256:00",)") + "]}",
         "0.7.0", std::string(kPrefix) + "v0.7.0/" + good, hex_lower, 2048},
        {"no digest, no size", R"({"tag_name":"0.7.0","assets":[)" + asset(good, "") + "]}", "0.7.0",
         std::string(kPrefix) + "v0.7.0/" + good, "", 0},
        {"size and digest after the address are still the file's own",
         R"({"tag_name":"0.7.0","assets":[)" + asset(good, "", R"(,"size":5,"digest":"sha256:)" + hex_lower + "\"") +
             "]}",
         "0.7.0", std::string(kPrefix) + "v0.7.0/" + good, hex_lower, 5},
        {"a file's size and digest never come from its neighbour",
         R"({"tag_name":"0.7.0","assets":[)" + asset("x.sig", "", R"(,"size":7,"digest":"sha256:)" + hex_lower + "\"") +
             "," + asset(good, "") + "]}",
         "0.7.0", std::string(kPrefix) + "v0.7.0/" + good, "", 0},
        {"an address in another member is no file",
         std::string(R"({"tag_name":"0.7.0","assets":[{"name":"browser_download_url","label":")") + kPrefix +
             "v0.7.0/TOVA-6.6.6-linux-x86_64.tar.gz\",\"browser_download_url\":\"" + kPrefix + "v0.7.0/x.sig\"}]}",
         "0.7.0", "", "", 0},
        {"an address outside the assets is no file",
         std::string(R"({"tag_name":"0.7.0","author":{"browser_download_url":")") + kPrefix + "v0.7.0/" + good +
             "\"},\"assets\":[]}",
         "0.7.0", "", "", 0},
        {"a size that is no whole number is none",
         R"({"tag_name":"0.7.0","assets":[)" + asset(good, R"("size":-4,)") + "," + asset(good, R"("size":"9",)") +
             "," + asset(good, R"("size":2.5,)") + "]}",
         "0.7.0", std::string(kPrefix) + "v0.7.0/" + good, "", 0},
        {"another digest kind", R"({"tag_name":"0.7.0","assets":[)" + asset(good, R"("digest":"sha512:ab",)") + "]}",
         "0.7.0", std::string(kPrefix) + "v0.7.0/" + good, "", 0},
        {"outside the prefix",
         R"({"tag_name":"0.7.0","assets":[{"browser_download_url":"https://elsewhere.test/TOVA-0.7.0-linux-x86_64.tar.gz"}]})",
         "0.7.0", "", "", 0},
        {"the wrong kinds", R"({"tag_name":"0.7.0","assets":[)" + asset("TOVA-Setup-0.7.0.zip", "") + "," +
                                asset("TOVA-0.7.0-Windows-x64.zip", "") + "," + asset("tova-0.7.0.deb", "") + "]}",
         "0.7.0", "", "", 0},
        {"any TOVA- name of the right ending",
         R"({"tag_name":"0.7.0","assets":[)" + asset("TOVA-Setup-0.7.0-linux-x86_64.tar.gz", "") + "]}", "0.7.0",
         std::string(kPrefix) + "v0.7.0/TOVA-Setup-0.7.0-linux-x86_64.tar.gz", "", 0},
        {"a later match replaces an earlier one",
         R"({"tag_name":"0.7.0","assets":[)" + asset("TOVA-0.6.9-linux-x86_64.tar.gz", R"("size":1,)") + "," +
             asset(good, R"("size":2,)") + "]}",
         "0.7.0", std::string(kPrefix) + "v0.7.0/" + good, "", 2},
        {"a tag that is a path", R"({"tag_name":"../../etc","assets":[]})", "", "", "", 0},
        {"no tag", R"({"name":"0.7.0"})", "", "", "", 0},
        {"a number tag", R"({"tag_name":7})", "", "", "", 0},
    };
    for (const Case& c : cases) {
        const tova::UpdateInfo info = scan_release(c.text, config());
        EXPECT_EQ(info.version, c.version) << c.what;
        EXPECT_EQ(info.zip_url, c.url) << c.what;
        EXPECT_EQ(info.zip_sha256, c.sha) << c.what;
        EXPECT_EQ(info.zip_size, c.size) << c.what;
        EXPECT_EQ(info.page_url, config().release_page) << c.what;
        EXPECT_TRUE(info.installer_url.empty()) << c.what;
    }
}

// A text that two readers could take differently, or that is no release
// object, gives nothing but the page, and says why.
TEST(ReleaseScan, AmbiguousOrBrokenTextsGiveNothing) {
    const std::string good = std::string(kPrefix) + "v0.7.0/TOVA-0.7.0-linux-x86_64.tar.gz";
    struct Case {
        const char* what;
        std::string text;
        const char* error;
    };
    const Case cases[] = {
        {"the tag twice", R"({"tag_name":"0.6.0","assets":[],"tag_name":"9.9.9"})",
         "the release text is not JSON (duplicate key at offset 32)"},
        {"an address twice in one file",
         R"({"tag_name":"0.7.0","assets":[{"browser_download_url":")" + good +
             R"(","browser_download_url":"https://elsewhere.test/x"}]})",
         "duplicate key"},
        {"a digest twice", R"({"tag_name":"0.7.0","assets":[{"digest":"sha256:aa","digest":"sha256:bb"}]})",
         "duplicate key"},
        {"cut short", R"({"tag_name":"0.7.0","assets":[{"browser_download_url":")" + good + "\"",
         "the release text is not JSON"},
        {"trailing text", R"({"tag_name":"0.7.0"} {"tag_name":"9.9.9"})", "trailing characters"},
        {"an array", R"([{"tag_name":"0.7.0"}])", "the release text is no JSON object"},
        {"not UTF-8", "{\"tag_name\":\"0.7.0\",\"name\":\"\xff\"}", "not valid UTF-8"},
        {"past the size limit", R"({"tag_name":"0.7.0","body":")" + std::string(kMaxReleaseText, 'x') + "\"}",
         "text longer than"},
    };
    for (const Case& c : cases) {
        std::string error;
        bool refused = true;
        const tova::UpdateInfo info = scan_release(c.text, config(), &refused, &error);
        EXPECT_NE(error.find(c.error), std::string::npos) << c.what << ": " << error;
        EXPECT_FALSE(refused) << c.what;
        EXPECT_EQ(info.version, "") << c.what;
        EXPECT_EQ(info.zip_url, "") << c.what;
        EXPECT_EQ(info.page_url, config().release_page) << c.what;
    }
    std::string error = "stale";
    EXPECT_EQ(scan_release(R"({"tag_name":"0.7.0"})", config(), nullptr, &error).version, "0.7.0");
    EXPECT_EQ(error, "");
}

TEST(ReleaseScan, RefusedTagIsReported) {
    bool refused = false;
    scan_release(R"({"tag_name":"../x"})", config(), &refused);
    EXPECT_TRUE(refused);
    scan_release(R"({"tag_name":"0.7.0"})", config(), &refused);
    EXPECT_FALSE(refused);
    scan_release(R"({})", config(), &refused);
    EXPECT_FALSE(refused);
}

}  // namespace
