// The replay writer: its record header, ring wrap-around, flushing, status
// rules, sidecars and what a failing disk does to it.
#include <gtest/gtest.h>

#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "diagnostics/replay_hash.h"
#include "diagnostics/replay_record_header.h"
#include "diagnostics/replay_writer.h"
#include "test_files.h"

namespace {

using rovezo::diagnostics::RecordHeader;
using rovezo::diagnostics::replay_hash;
using rovezo::diagnostics::ReplayWriter;
using diag_test::read_text;
using diag_test::ScratchDir;
namespace fs = std::filesystem;

std::string hex16(std::uint64_t v) {
    char t[17];
    std::snprintf(t, sizeof t, "%016llx", static_cast<unsigned long long>(v));
    return t;
}

std::unique_ptr<ReplayWriter> make(std::uint64_t capacity = 0) {
    return ReplayWriter::create_with_capacity(ReplayWriter::Format::Replay, capacity);
}

// Offers a record until the ring has room for it. The writer can drain
// between a refusal and the status read, so a refusal reads as behind or,
// just after, running again; never as an error.
template <typename F>
void push(ReplayWriter& w, F&& call) {
    for (int i = 0; i < 5000 && !call(); ++i) {
        ASSERT_LE(w.status(), ReplayWriter::kBehind);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

TEST(ReplayRecordHeader, FieldsSitAtTheirOffsetsLittleEndian) {
    RecordHeader h;
    h.kind = 4;
    h.parts = 9;
    h.payload = 0x0102030405060708ull;
    h.frame = 0x1112131415161718ull;
    h.mode = 'R';
    for (std::uint32_t j = 0; j < 12; ++j) h.part_size[j] = 0xA000 + j;
    h.unchanged_mask = 0x00000105;
    std::uint8_t b[136];
    std::memset(b, 0xEE, sizeof b);
    rovezo::diagnostics::encode_record_header(h, b);
    struct Field {
        unsigned offset, width;
        std::uint64_t value;
    };
    std::vector<Field> table = {{0, 4, 4},  {4, 4, 9},   {8, 8, 0x0102030405060708ull}, {16, 8, 0x1112131415161718ull},
                                {24, 4, 'R'}, {28, 4, 0}, {128, 4, 0x105},           {132, 4, 0}};
    for (unsigned j = 0; j < 12; ++j) table.push_back({32 + 8 * j, 8, 0xA000u + j});
    for (const Field& f : table) {
        std::uint64_t v = 0;
        for (unsigned i = 0; i < f.width; ++i) v |= std::uint64_t{b[f.offset + i]} << (8 * i);
        EXPECT_EQ(v, f.value) << "offset " << f.offset;
    }
    const RecordHeader back = rovezo::diagnostics::decode_record_header(b);
    EXPECT_EQ(back.payload, h.payload);
    EXPECT_EQ(back.part_size[11], h.part_size[11]);
    EXPECT_EQ(back.unchanged_mask, h.unchanged_mask);
}

TEST(ReplayWriter, CapacityLimits) {
    const struct {
        std::uint64_t capacity;
        bool made;
    } cases[] = {{0, true}, {136, false}, {137, true}, {33554432, true}, {33554433, false}};
    for (const auto& c : cases) EXPECT_EQ(make(c.capacity) != nullptr, c.made) << c.capacity;
}

TEST(ReplayWriter, StatusRules) {
    ScratchDir dir;
    {  // a record without a segment is invalid, and that sticks
        auto w = make(4096);
        EXPECT_FALSE(w->line("x\n"));
        EXPECT_EQ(w->status(), ReplayWriter::kInvalid);
        EXPECT_FALSE(w->begin(dir / "a.replay", "h\n", {}, {}));
        EXPECT_STREQ(w->shutdown(), "invalid or oversized replay write");
        EXPECT_STREQ(w->shutdown(), "invalid or oversized replay write");
    }
    {  // in the smallest ring every begin is oversized
        auto w = make(137);
        EXPECT_FALSE(w->begin(dir / "b.replay", "", {}, {}));
        EXPECT_EQ(w->status(), ReplayWriter::kInvalid);
    }
    {  // an empty task is refused as "behind" until the next accepted record
        auto w = make(4096);
        EXPECT_FALSE(w->post({}, 10));
        EXPECT_EQ(w->status(), ReplayWriter::kBehind);
        EXPECT_TRUE(w->remove(dir / "missing-file"));
        EXPECT_EQ(w->status(), ReplayWriter::kRunning);
        EXPECT_EQ(w->shutdown(), nullptr);
    }
}

TEST(ReplayWriter, SegmentFileLines) {
    ScratchDir dir;
    const std::string path = dir / "s-000001.replay";
    const std::string cp1(100, 'a'), cp2(37, 'b');
    const std::string ram(300, 'r');
    const std::string save = "battery";
    {
        auto w = make();
        ASSERT_TRUE(w->begin(path, std::string("HEAD\n\0ignored", 13), {}, {}));
        ASSERT_TRUE(w->snapshot(cp1.data(), cp1.size(), 'C'));
        ASSERT_TRUE(w->line("T 1 2 3 4 5\n"));
        const ReplayWriter::Part first[] = {{ram.data(), ram.size(), false}, {nullptr, 0, true}};
        ASSERT_TRUE(w->frame(7, first, 2));
        const ReplayWriter::Part second[] = {{nullptr, 0, true}, {save.data(), save.size(), false}};
        ASSERT_TRUE(w->frame(8, second, 2));
        ASSERT_TRUE(w->frame(9, second, 2));
        ASSERT_TRUE(w->snapshot(cp2.data(), cp2.size(), 'R'));
        ASSERT_TRUE(w->end());
        EXPECT_EQ(w->shutdown(), nullptr);
    }
    const std::string hr = hex16(replay_hash(ram.data(), ram.size()));
    const std::string hs = hex16(replay_hash(save.data(), save.size()));
    const std::string want = "HEAD\nS 0 100 " + hex16(replay_hash(cp1.data(), cp1.size())) + " C\nT 1 2 3 4 5\nH 7 " +
                             hr + " 0000000000000000\nH 8 " + hr + " " + hs + "\nH 9 " + hr + " " + hs + "\nS 100 37 " +
                             hex16(replay_hash(cp2.data(), cp2.size())) + " R\n";
    EXPECT_EQ(read_text(path), want);
    EXPECT_EQ(read_text(path + ".state"), cp1 + cp2);
}

// Records of every size run over the end of a small ring, headers and
// payloads split at any byte; the files still hold exactly what was queued.
TEST(ReplayWriter, RingWrapKeepsEveryRecordWhole) {
    ScratchDir dir;
    const std::string path = dir / "wrap-000001.replay";
    std::string want = "W\n";
    std::string state;
    {
        auto w = make(1024);
        push(*w, [&] { return w->begin(path, "W\n", {}, {}); });
        std::uint32_t seed = 1;
        for (int i = 0; i < 400; ++i) {
            seed = seed * 1103515245u + 12345u;
            const std::size_t n = 1 + (seed >> 8) % 700;
            const std::string bytes(n, static_cast<char>('a' + i % 26));
            if (i % 3 == 0) {
                const std::string text = bytes + "\n";
                push(*w, [&] { return w->line(text); });
                want += text;
            } else if (i % 3 == 1) {
                const ReplayWriter::Part parts[] = {{bytes.data(), n / 2, false}, {bytes.data(), n - n / 2, false}};
                push(*w, [&] { return w->frame(i, parts, 2); });
                want += "H " + std::to_string(i) + " " + hex16(replay_hash(bytes.data(), n / 2)) + " " +
                        hex16(replay_hash(bytes.data(), n - n / 2)) + "\n";
            } else {
                push(*w, [&] { return w->snapshot(bytes.data(), n, 'R'); });
                want += "S " + std::to_string(state.size()) + " " + std::to_string(n) + " " +
                        hex16(replay_hash(bytes.data(), n)) + " R\n";
                state += bytes;
            }
        }
        push(*w, [&] { return w->end(); });
        ASSERT_EQ(w->shutdown(), nullptr);
    }
    EXPECT_EQ(read_text(path), want);
    EXPECT_EQ(read_text(path + ".state"), state);
}

// While a segment is open its lines reach the disk within the flush
// interval; a task sees everything queued before it; end closes the file.
TEST(ReplayWriter, FlushWhileTheSegmentStaysOpen) {
    ScratchDir dir;
    const std::string path = dir / "f-000001.replay";
    auto w = make();
    ASSERT_TRUE(w->begin(path, "HEAD\n", {}, {}));
    ASSERT_TRUE(w->line("first\n"));
    std::string seen;
    for (int i = 0; i < 200 && seen != "HEAD\nfirst\n"; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        seen = read_text(path);
    }
    EXPECT_EQ(seen, "HEAD\nfirst\n") << "not flushed within 2 s";
    ASSERT_TRUE(w->line("second\n"));
    std::string in_task;
    ASSERT_TRUE(w->post([&] { in_task = read_text(path); }, 0));
    ASSERT_TRUE(w->end());
    w->drain();
    EXPECT_EQ(in_task, "HEAD\nfirst\nsecond\n");
    EXPECT_EQ(w->shutdown(), nullptr);
}

TEST(ReplayWriter, SidecarsAreWrittenAndSecretsStayOut) {
    ScratchDir dir;
    const std::string path = dir / "c-000001.replay";
    diag_test::write_text(dir / "config.ini", "[Account]\ntoken = abc123\nname=me\n[Diagnostics]\nreplay_capture=1\n");
    diag_test::write_text(dir / "save.bin", std::string("\0\1token=x", 10));
    {
        auto w = make();
        ASSERT_TRUE(w->begin(path, "H\n",
                             {{dir / "config.ini", path + ".config.ini"},
                              {dir / "does-not-exist", path + ".missing"},
                              {"", path + ".empty"},
                              {dir / "save.bin", path + ".sav"}},
                             {{"--rom\nx.gba\n", path + ".args.txt"}}));
        ASSERT_TRUE(w->end());
        EXPECT_EQ(w->shutdown(), nullptr);
    }
    EXPECT_EQ(read_text(path + ".config.ini"),
              "[Account]\ntoken = \"<redacted>\"\nname=me\n[Diagnostics]\nreplay_capture=1\n");
    EXPECT_EQ(read_text(path + ".sav"), std::string("\0\1token=x", 10));  // binary copies stay byte for byte
    EXPECT_EQ(read_text(path + ".args.txt"), "--rom\nx.gba\n");
    EXPECT_FALSE(std::filesystem::exists(path + ".missing"));
    EXPECT_FALSE(std::filesystem::exists(path + ".empty"));
}

// A game's settings with a secret in an inline table and in a multi-line
// string: the sidecar keeps neither, and sidecars and the checkpoint file
// are the owner's alone, even where an older file stood.
TEST(ReplayWriter, StructuredSecretsStayOutAndFilesAreOwnerOnly) {
    ScratchDir dir;
    const std::string path = dir / "g-000001.replay";
    diag_test::write_text(dir / "game.toml",
                          "title = \"x\"\nlogin = { user = \"me\", token = \"inline-secret\" }\n"
                          "password = \"\"\"\nmulti-line-secret\n\"\"\"\nscale = 2\n");
    diag_test::write_text(path + ".state", "old");
    std::filesystem::permissions(path + ".state", std::filesystem::perms::all);
    {
        auto w = make();
        ASSERT_TRUE(w->begin(path, "H\n", {{dir / "game.toml", path + ".game.toml"}}, {{"--rom\n", path + ".args.txt"}}));
        ASSERT_TRUE(w->end());
        EXPECT_EQ(w->shutdown(), nullptr);
    }
    const std::string side = read_text(path + ".game.toml");
    EXPECT_EQ(side, "title = \"x\"\nlogin = { user = \"me\", token = \"<redacted>\" }\npassword = \"<redacted>\"\nscale = 2\n");
    for (const std::string& file : {path + ".game.toml", path + ".args.txt", path + ".state"}) {
        const auto perms = std::filesystem::status(file).permissions();
        EXPECT_EQ(perms & (std::filesystem::perms::group_all | std::filesystem::perms::others_all),
                  std::filesystem::perms::none)
            << file;
    }
}

// Format 1 keeps the two recordings made before at a path, with their
// checkpoint files; the oldest beyond them goes.
TEST(ReplayWriter, SavFormatKeepsTwoPreviousRecordings) {
    ScratchDir dir;
    const std::string path = dir / "p-000001.replay";
    for (int take = 1; take <= 4; ++take) {
        auto w = ReplayWriter::create(ReplayWriter::Format::SavCheckpoints);
        ASSERT_TRUE(w);
        ASSERT_TRUE(w->begin(path, "take " + std::to_string(take) + "\n", {}, {}));
        const std::string bytes = "state " + std::to_string(take);
        ASSERT_TRUE(w->snapshot(bytes.data(), bytes.size(), 'C'));
        ASSERT_TRUE(w->end());
        EXPECT_EQ(w->shutdown(), nullptr);
    }
    EXPECT_EQ(read_text(path).substr(0, 7), "take 4\n");
    EXPECT_EQ(read_text(path + ".previous-1").substr(0, 7), "take 3\n");
    EXPECT_EQ(read_text(path + ".previous-2").substr(0, 7), "take 2\n");
    EXPECT_EQ(read_text(path + ".previous-1.sav"), "state 3");
    EXPECT_FALSE(fs::exists(path + ".previous-3"));
    // The "S" line of the short form: offset, size, 32-bit FNV-1a.
    char expect[64];
    std::snprintf(expect, sizeof expect, "S 0 7 %08x\n", rovezo::diagnostics::replay_fnv32("state 4", 7));
    EXPECT_EQ(read_text(path).substr(7), expect);
    EXPECT_EQ(rovezo::diagnostics::replay_fnv32("a", 1), 0xE40C292Cu);  // the published FNV-1a value
    EXPECT_FALSE(ReplayWriter::create(static_cast<ReplayWriter::Format>(3)));
}

// Every file the writer makes, pointed at /dev/full: the first failed
// write or close stops the writer with code 3 and says why.
TEST(ReplayWriter, FullDiskStopsWithCode3) {
    const struct {
        const char* which;
        const char* suffix;
    } cases[] = {{"segment file", ""}, {"checkpoint file", ".state"}, {"sidecar", ".args.txt"}};
    for (const auto& c : cases) {
        ScratchDir dir;
        const std::string path = dir / "full-000001.replay";
        std::filesystem::create_symlink("/dev/full", path + c.suffix);
        auto w = make();
        const std::string checkpoint(100000, 'c');
        ASSERT_TRUE(w->begin(path, "HEAD\n", {}, {{"args\n", path + ".args.txt"}})) << c.which;
        (void)w->snapshot(checkpoint.data(), checkpoint.size(), 'C');
        (void)w->end();
        EXPECT_STREQ(w->shutdown(), "replay file write failed") << c.which;
        EXPECT_EQ(w->status(), ReplayWriter::kWriteFailed) << c.which;
        EXPECT_NE(w->error_detail().find("No space left on device"), std::string::npos) << w->error_detail();
        EXPECT_FALSE(w->remove(dir / "x")) << "a failed writer takes nothing more";
    }
}

TEST(ReplayWriter, PathsMustBeUtf8) {
    errno = 0;
    EXPECT_EQ(rovezo::diagnostics::file_open("bad-\xff.replay", "wb"), nullptr);
    EXPECT_EQ(errno, EINVAL);
    errno = 0;
    EXPECT_EQ(rovezo::diagnostics::file_remove("bad-\xc0\x80"), -1);
    EXPECT_EQ(errno, EINVAL);
}

}  // namespace
