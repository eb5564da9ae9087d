// The strict record readers and the sidecar secret filter.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "diagnostics/diagnostic_replay.h"
#include "diagnostics/replay_records.h"
#include "diagnostics/sidecar_filter.h"
#include "test_files.h"

namespace {

using namespace oxbow::replay_records;

TEST(ReplayRecords, InputRecords) {
    const struct {
        const char* line;
        bool valid;
    } cases[] = {
        {"I 5 03ef 0 -1 -9223372036854775808 240 160 0 0 0 0 h", true},
        {"I 5 03ff 12 255 1700000000 256 170 8 8 4 6 l", true},
        {"I 5 0400 0 -1 0 240 160 0 0 0 0 h", false},      // keys above 0x3FF
        {"I 5 03ff 0 256 0 240 160 0 0 0 0 h", false},     // solar above 255
        {"I 5 03ff 0 -2 0 240 160 0 0 0 0 h", false},
        {"I 5 03ff 0 -1 0 250 160 4 4 0 0 h", false},      // width is not 240 + left + right
        {"I 5 03ff 0 -1 0 240 160 0 0 0 0 x", false},      // marker
        {"I 5 03ff 0 -1 0 240 160 0 0 0 0", false},        // a field short
        {"I 5 03ff 0 -1 0 240 160 0 0 0 0 h extra", false},
        {"I 5  03ff 0 -1 0 240 160 0 0 0 0 h", false},     // two spaces
        {"I -5 03ff 0 -1 0 240 160 0 0 0 0 h", false},
        {"I 5 03ff 0 -1 99999999999999999999 240 160 0 0 0 0 h", false},
        {"I 5 03ff 0 -1 0 65536 160 65296 0 0 0 h", false},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_input(c.line).has_value(), c.valid) << c.line;
    const auto r = parse_input("I 5 03ef 7 -1 -9223372036854775808 240 160 0 0 0 0 h");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->frame, 5u);
    EXPECT_EQ(r->input.keyinput, 0x3EF);
    EXPECT_EQ(r->input.gyro, 7);
    EXPECT_EQ(r->input.rtc_seconds, oxbow::DiagnosticFrameInput::kNoRtc);
    EXPECT_EQ(r->marker, 'h');
}

TEST(ReplayRecords, CheckpointAndFingerprintRecords) {
    const struct {
        const char* line;
        bool valid;
    } cases[] = {
        {"S 0 619170 10e2c7ce654fe2ac C", true},
        {"S 100 1 0 R", true},
        {"S 0 0 10e2c7ce654fe2ac C", false},          // size 0
        {"S 0 67108865 10e2c7ce654fe2ac C", false},   // above 64 MiB
        {"S 0 5 10e2c7ce654fe2ac X", false},
        {"S 0 5 110e2c7ce654fe2ac C", false},         // 17 digits
        {"S 0 5 0x10 C", false},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_checkpoint(c.line).has_value(), c.valid) << c.line;
    const auto f = parse_fingerprint("H 9 00000000000000ff 1 zz 5");
    ASSERT_TRUE(f);
    EXPECT_EQ(f->frame, 9u);
    EXPECT_EQ(f->hashes, (std::vector<std::uint64_t>{0xff, 1})) << "reading stops at a damaged hash";
    EXPECT_FALSE(parse_fingerprint("H x 00"));
    EXPECT_EQ(parse_overlay_keys("1a  2b"), (std::vector<std::uint64_t>{0x1a, 0x2b}));
    EXPECT_EQ(parse_overlay_keys(""), std::vector<std::uint64_t>{});
    EXPECT_FALSE(parse_overlay_keys("1a,2b"));
}

TEST(SidecarFilter, SecretKeys) {
    for (const char* key : {"token", "netplay_secret", "discord-auth-token", "Password", "api_key", "apiKey",
                            "auth", "refresh_token", "session_cookie", "pass"})
        EXPECT_TRUE(rovezo::diagnostics::secret_key(key)) << key;
    for (const char* key : {"replay_capture", "author", "bypass", "keybinds", "volume", "player_name", "compass"})
        EXPECT_FALSE(rovezo::diagnostics::secret_key(key)) << key;
}

TEST(SidecarFilter, SettingsAndArguments) {
    EXPECT_EQ(rovezo::diagnostics::redact_settings_text(
                  "# token = comment stays\n[lobby]\n  auth_token = \"abc\"\r\nname = x\nsecret=1"),
              "# token = comment stays\n[lobby]\n  auth_token = \"<redacted>\"\nname = x\nsecret= \"<redacted>\"");
    EXPECT_EQ(rovezo::diagnostics::redacted_arguments_text(
                  {"tova", "--rom", "a.gba", "--lobby-token", "abc", "--secret=xyz", "password=hunter2", "--frames"}),
              "tova\n--rom\na.gba\n--lobby-token\n<redacted>\n--secret=<redacted>\npassword=<redacted>\n--frames\n");
}

// Values are judged by their parsed key: inside inline tables and arrays,
// under a table header, and over the lines a string or an array spans.
TEST(SidecarFilter, StructuredValuesLoseTheirSecrets) {
    const struct {
        const char* text;
        const char* filtered;
    } cases[] = {
        {"login = { user = \"me\", token = \"t0p\" }\n", "login = { user = \"me\", token = \"<redacted>\" }\n"},
        {"login = { user = \"me\", inner = { password = 'pw', n = 1 } }\n",
         "login = { user = \"me\", inner = { password = \"<redacted>\", n = 1 } }\n"},
        {"accounts = [ { name = \"a\", api_key = \"k1\" },\n  { name = \"b\", api_key = \"k2\" } ]\nafter = 1\n",
         "accounts = [ { name = \"a\", api_key = \"<redacted>\" },\n  { name = \"b\", api_key = \"<redacted>\" } ]\n"
         "after = 1\n"},
        {"token = \"\"\"\nline one\nline two\"\"\"\nname = x\n", "token = \"<redacted>\"\nname = x\n"},
        {"secret = '''\nabc\n'''  # note\nkeep = 2", "secret = \"<redacted>\"\nkeep = 2"},
        {"tokens = [\n  \"a\",\n  \"b\",\n]\nname = y\n", "tokens = \"<redacted>\"\nname = y\n"},
        {"motd = \"\"\"\ntoken = not a key here\n\"\"\"\n", "motd = \"\"\"\ntoken = not a key here\n\"\"\"\n"},
        {"[login]\nuser = \"me\"\ntoken = \"abc\"\n[video]\nscale = 2\n",
         "[login]\nuser = \"me\"\ntoken = \"<redacted>\"\n[video]\nscale = 2\n"},
        {"[netplay.auth]\nserver = \"x\"\n", "[netplay.auth]\nserver = \"<redacted>\"\n"},
        {"login.password = \"pw\"\n\"api key\" = 5\n", "login.password = \"<redacted>\"\n\"api key\" = \"<redacted>\"\n"},
        // A value that never closes ends with its line: what follows is
        // still read as keys.
        {"path = [C:\\x\ntoken = abc\n", "path = [C:\\x\ntoken = \"<redacted>\"\n"},
        {"motd = \"\"\"never closed\ntoken = abc\n", "motd = \"\"\"never closed\ntoken = \"<redacted>\"\n"},
        {"name = It's me\npass = x\n", "name = It's me\npass = \"<redacted>\"\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(rovezo::diagnostics::redact_settings_text(c.text), c.filtered) << c.text;
}

// Random settings-like text: the filter always returns, within bounds, and
// keeps no value that stood after a secret key on its own line.
TEST(SidecarFilter, RandomTextFuzz) {
    std::mt19937 rng(55);
    static constexpr const char* kBits[] = {"token", " = ", "\"", "'", "\"\"\"", "'''", "[", "]", "{", "}",
                                            ",", "\n", "#", "x", "login", ".", "\\", "\r\n", ";", "="};
    for (int round = 0; round < 3000; ++round) {
        std::string text;
        const int n = static_cast<int>(rng() % 40);
        for (int i = 0; i < n; ++i) text += rng() % 5 == 0 ? std::string(1, static_cast<char>(rng())) : kBits[rng() % 20];
        const std::string out = rovezo::diagnostics::redact_settings_text(text + "\ntoken = SECRETVALUE\n");
        EXPECT_EQ(out.find("SECRETVALUE"), std::string::npos) << text;
    }
}

TEST(ReplaySetting, SavedSwitch) {
    diag_test::ScratchDir dir;
    const struct {
        const char* text;
        bool found, enabled;
    } cases[] = {
        {"[Diagnostics]\nreplay_capture = 0\n", true, false},
        {"[Diagnostics]\nreplay_capture =\n", true, true},
        {"[Other]\nreplay_capture = 1\n", false, false},
        {" [ Diagnostics ] \n; replay_capture = 0\nreplay_capture=0\nreplay_capture = yes\n", true, true},
        {"[diagnostics]\nreplay_capture = 1\n", false, false},
    };
    for (const auto& c : cases) {
        diag_test::write_text(dir / "config.ini", c.text);
        const auto [found, enabled] = oxbow::diagnostic_replay_saved_setting(dir / "config.ini");
        EXPECT_EQ(found, c.found) << c.text;
        EXPECT_EQ(enabled, c.enabled) << c.text;
    }
    EXPECT_EQ(oxbow::diagnostic_replay_saved_setting(dir / "missing.ini"), std::make_pair(false, false));
    EXPECT_TRUE(oxbow::diagnostic_replay_setting(dir / "missing.ini", true));
}

}  // namespace
