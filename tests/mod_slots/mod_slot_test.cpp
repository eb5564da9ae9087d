#include "state/mod_slots/mod_state_slot.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "tova_process.h"

namespace {

namespace fs = std::filesystem;
using oxbow::debug::canonical_mod_slot_key;
using oxbow::debug::read_mod_state_slot;
using oxbow::debug::write_mod_state_slot;
using Bytes = std::vector<std::uint8_t>;

using tova_test::TempDir;

fs::path dir_of(const TempDir& t) { return t.path(); }

Bytes read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void write_all(const fs::path& p, const Bytes& b) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

TEST(ModSlotKey, NamesAndTheirKeys) {
    struct Case {
        std::string name;
        const char* key;  // nullptr: refused with the message
        const char* message;
    };
    const Case cases[] = {
        {"Quick-Save_1", "quick-save_1", ""},
        {"QUICK-SAVE_1", "quick-save_1", ""},
        {"9lives", "9lives", ""},
        {"_1", nullptr, "mod state: slot key must start alphanumeric"},
        {"-a", nullptr, "mod state: slot key must start alphanumeric"},
        {"a.b", nullptr, "mod state: slot key contains unsafe characters"},
        {"a b", nullptr, "mod state: slot key contains unsafe characters"},
        {"a/b", nullptr, "mod state: slot key contains unsafe characters"},
        {"\xC3\xA9", nullptr, "mod state: slot key contains unsafe characters"},
        {"", nullptr, "mod state: invalid slot key"},
        {std::string(48, 'k'), "kkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkk", ""},
        {std::string(49, 'k'), nullptr, "mod state: invalid slot key"},
    };
    for (const Case& c : cases) {
        std::string key = "untouched", error = "earlier";
        const bool ok = canonical_mod_slot_key(c.name, &key, &error);
        EXPECT_EQ(ok, c.key != nullptr) << c.name;
        EXPECT_EQ(key, c.key ? c.key : "untouched") << c.name;
        EXPECT_EQ(error, c.key ? "earlier" : c.message) << c.name;
    }
    std::string error;
    EXPECT_FALSE(canonical_mod_slot_key("a", nullptr, &error));
    EXPECT_EQ(error, "mod state: invalid slot key");
}

TEST(ModSlotFolders, DriveRelativeFoldersAreRefusedBothWays) {
    struct Case {
        const char* dir;
        bool drive_relative;
    };
    const Case cases[] = {{"C:", true}, {"C:saves", true}, {"z:x", true}, {"C:\\saves", false},
                          {"C:/saves", false}, {"saves", false}, {"", false}, {"1:", false}, {"C", false}};
    for (const Case& c : cases) EXPECT_EQ(oxbow::debug::is_drive_relative_path(c.dir), c.drive_relative) << c.dir;

    TempDir t;
    const fs::path cwd = fs::current_path();
    fs::current_path(dir_of(t));
    for (const char* dir : {"C:", "C:saves"}) {
        std::string error;
        Bytes out;
        EXPECT_FALSE(write_mod_state_slot(dir, "s", "id", {1}, &error));
        EXPECT_EQ(error, "mod state: drive-relative sidecar directory rejected");
        EXPECT_FALSE(fs::exists(dir));
        EXPECT_FALSE(read_mod_state_slot(dir, "s", "id", &out, &error));
        EXPECT_EQ(error, "mod state: drive-relative sidecar directory rejected");
    }
    for (const char* dir : {"C:\\saves", "C:/saves", "saves"}) {
        std::string error;
        Bytes out;
        EXPECT_TRUE(write_mod_state_slot(dir, "s", "id", {7}, &error)) << dir << ": " << error;
        EXPECT_TRUE(read_mod_state_slot(dir, "s", "id", &out, &error)) << dir;
        EXPECT_EQ(out, Bytes{7});
    }
    // A folder name that is not UTF-8 text is refused, never thrown.
    std::string error;
    Bytes out;
    EXPECT_FALSE(write_mod_state_slot(fs::path("bad\xFF"), "s", "id", {1}, &error));
    EXPECT_EQ(error, "mod state: sidecar directory name is not valid UTF-8");
    EXPECT_FALSE(read_mod_state_slot(fs::path("bad\xFF"), "s", "id", &out, &error));
    EXPECT_EQ(error, "mod state: sidecar directory name is not valid UTF-8");
    fs::current_path(cwd);
}

TEST(ModSlotFiles, SizeLimitsAndTheEmptyRecord) {
    TempDir t;
    std::string error;
    Bytes out = {9};
    ASSERT_TRUE(write_mod_state_slot(dir_of(t), "empty", "", {}, &error));
    EXPECT_EQ(fs::file_size(dir_of(t) / "empty.mods"), 24u);
    ASSERT_TRUE(read_mod_state_slot(dir_of(t), "empty", "", &out, &error));
    EXPECT_TRUE(out.empty());

    const std::string id256(256, 'i');
    const Bytes big(16u * 1024 * 1024, 0x5C);
    ASSERT_TRUE(write_mod_state_slot(dir_of(t), "big", id256, big, &error)) << error;
    EXPECT_EQ(fs::file_size(dir_of(t) / "big.mods"), 16'777'496u);
    ASSERT_TRUE(read_mod_state_slot(dir_of(t), "big", id256, &out, &error));
    EXPECT_EQ(out, big);

    const fs::path fresh = dir_of(t) / "untouched";
    EXPECT_FALSE(write_mod_state_slot(fresh, "x", std::string(257, 'i'), {}, &error));
    EXPECT_EQ(error, "mod state: sidecar identity or payload too large");
    EXPECT_FALSE(write_mod_state_slot(fresh, "x", "", Bytes(16u * 1024 * 1024 + 1), &error));
    EXPECT_EQ(error, "mod state: sidecar identity or payload too large");
    EXPECT_FALSE(fs::exists(fresh));
}

// The read cases, each from two writes A then B of one slot.
TEST(ModSlotFiles, ReadFallsBackToTheBackup) {
    const Bytes A = {'A', 'A'}, B = {'B', 'B', 'B'};
    struct Case {
        const char* name;
        void (*spoil)(const fs::path& dir);
        const char* read_identity;
        bool ok;
        const char* want;  // payload name or the message
    };
    const Case cases[] = {
        {"untouched", [](const fs::path&) {}, "X", true, "B"},
        {"current deleted", [](const fs::path& d) { fs::remove(d / "s.mods"); }, "X", true, "A"},
        {"payload byte flipped", [](const fs::path& d) {
             Bytes b = read_all(d / "s.mods");
             b.back() ^= 1;
             write_all(d / "s.mods", b);
         }, "X", true, "A"},
        {"extra byte", [](const fs::path& d) {
             Bytes b = read_all(d / "s.mods");
             b.push_back(0);
             write_all(d / "s.mods", b);
         }, "X", true, "A"},
        {"cut header", [](const fs::path& d) { write_all(d / "s.mods", Bytes(23, 0)); }, "X", true, "A"},
        {"stale temporary file", [](const fs::path& d) { write_all(d / "s.tmp", Bytes(5, 1)); }, "X", true, "B"},
        {"other identity", [](const fs::path&) {}, "Y", false, "mod state: sidecar identity mismatch"},
        {"both gone", [](const fs::path& d) {
             fs::remove(d / "s.mods");
             fs::remove(d / "s.bak");
         }, "X", false, "mod state: no valid sidecar slot"},
        {"backup of another identity", [](const fs::path& d) { fs::remove(d / "s.mods"); }, "Z", false,
         "mod state: backup identity mismatch"},
    };
    for (const Case& c : cases) {
        TempDir t;
        std::string error;
        ASSERT_TRUE(write_mod_state_slot(dir_of(t), "s", c.read_identity[0] == 'Z' ? "Y" : "X", A, &error));
        ASSERT_TRUE(write_mod_state_slot(dir_of(t), "S", "X", B, &error));
        c.spoil(dir_of(t));
        Bytes out = {0xEE};
        error = "earlier";
        EXPECT_EQ(read_mod_state_slot(dir_of(t), "s", c.read_identity, &out, &error), c.ok) << c.name;
        if (c.ok) {
            EXPECT_EQ(out, std::string(c.want) == "A" ? A : B) << c.name;
            EXPECT_EQ(error, "earlier") << c.name;
        } else {
            EXPECT_EQ(error, c.want) << c.name;
            EXPECT_EQ(out, Bytes{0xEE}) << c.name;
        }
    }
    // ".mods" of identity X is final even when ".bak" holds Y.
    TempDir t;
    std::string error;
    Bytes out;
    ASSERT_TRUE(write_mod_state_slot(dir_of(t), "s", "Y", A, &error));
    ASSERT_TRUE(write_mod_state_slot(dir_of(t), "s", "X", B, &error));
    EXPECT_FALSE(read_mod_state_slot(dir_of(t), "s", "Y", &out, &error));
    EXPECT_EQ(error, "mod state: sidecar identity mismatch");
    EXPECT_FALSE(read_mod_state_slot(dir_of(t), "s", "X", nullptr, &error));
    EXPECT_EQ(error, "mod state: null payload output");
}

// Write failures give their message and keep the current record.
TEST(ModSlotFiles, WriteFailures) {
    TempDir t;
    std::string error;
    Bytes out;
    write_all(dir_of(t) / "file", {1});
    EXPECT_FALSE(write_mod_state_slot(dir_of(t) / "file" / "sub", "s", "id", {1}, &error));
    EXPECT_EQ(error, "mod state: cannot create sidecar directory");

    ASSERT_TRUE(write_mod_state_slot(dir_of(t), "s", "id", {1}, &error));
    fs::create_directories(dir_of(t) / "s.tmp" / "in-the-way");
    EXPECT_FALSE(write_mod_state_slot(dir_of(t), "s", "id", {2}, &error));
    EXPECT_EQ(error, "mod state: temporary sidecar write failed");
    fs::remove_all(dir_of(t) / "s.tmp");

    fs::create_directories(dir_of(t) / "s.bak" / "in-the-way");
    EXPECT_FALSE(write_mod_state_slot(dir_of(t), "s", "id", {3}, &error));
    EXPECT_EQ(error, "mod state: cannot make sidecar backup");
    EXPECT_FALSE(fs::exists(dir_of(t) / "s.tmp"));
    ASSERT_TRUE(read_mod_state_slot(dir_of(t), "s", "id", &out, &error));
    EXPECT_EQ(out, Bytes{1});
}

// The record's layout and CRC field, checked by Python's zlib.
TEST(ModSlotFiles, CrcFieldMatchesPythonZlib) {
    TempDir t;
    std::string error;
    ASSERT_TRUE(write_mod_state_slot(dir_of(t), "crc", "tova/1", {1, 2, 3, 4, 5, 250}, &error));
    const std::string script =
        "import sys, struct, zlib\n"
        "b = open(sys.argv[1], 'rb').read()\n"
        "magic, ver, i, p, crc = struct.unpack('<8sIIII', b[:24])\n"
        "z = b[:20] + b'\\0\\0\\0\\0' + b[24:]\n"
        "ok = magic == b'GBAMODS1' and ver == 1 and i == 6 and p == 6 and len(b) == 36 and "
        "b[24:30] == b'tova/1' and crc == zlib.crc32(z)\n"
        "sys.exit(0 if ok else 1)\n";
    const fs::path py = dir_of(t) / "check.py";
    std::ofstream(py) << script;
    const std::string cmd = "python3 " + py.string() + " " + (dir_of(t) / "crc.mods").string();
    EXPECT_EQ(std::system(cmd.c_str()), 0);
}

// A writer killed at any moment leaves a slot that reads the old or the new payload.
TEST(ModSlotFiles, AKilledWriterLeavesTheOldOrTheNewRecord) {
    TempDir t;
    std::string error;
    const Bytes old_payload(1 << 20, 0x0A), new_payload(1 << 20, 0x0B);
    ASSERT_TRUE(write_mod_state_slot(dir_of(t), "k", "id", old_payload, &error));
    int saw_new = 0;
    for (int moment = 0; moment < 40; ++moment) {
        ASSERT_TRUE(write_mod_state_slot(dir_of(t), "k", "id", old_payload, &error));
        int done[2];
        ASSERT_EQ(pipe(done), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(done[0]);
            for (;;) {
                if (write_mod_state_slot(dir_of(t), "k", "id", new_payload, nullptr)) (void)!write(done[1], "w", 1);
            }
        }
        close(done[1]);
        // The later half waits for one whole write first, so a loaded machine
        // still kills some writers after the new record is in place.
        if (moment >= 20) {
            char c;
            ASSERT_EQ(read(done[0], &c, 1), 1);
        }
        usleep(static_cast<useconds_t>(200 + (moment % 20) * 350));
        kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);
        close(done[0]);
        Bytes out;
        ASSERT_TRUE(read_mod_state_slot(dir_of(t), "k", "id", &out, &error)) << moment << ": " << error;
        ASSERT_TRUE(out == old_payload || out == new_payload) << moment;
        saw_new += out == new_payload;
    }
    EXPECT_GT(saw_new, 0);
}

}  // namespace
