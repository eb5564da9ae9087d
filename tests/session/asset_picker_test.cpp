// The cartridge and BIOS picker: explicit path, then the remembered one,
// then the dialog; the checks and their texts; the one-line cache file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "gba/cart/crc32.h"
#include "gba/cart/sha1.h"
#include "runtime/session/asset_picker.h"
#include "tova_process.h"

namespace {

namespace fs = std::filesystem;
using oxbow::AssetResult;
using oxbow::AssetSpec;
using tova_test::TempDir;

// Unsigned wrap-around repeats the pattern every 256 bytes. Seed 1 gives 1, 8, 15 and seed 9 gives
// 9, 16, 23, so two images of one size with different seeds differ at every byte and hash
// differently.
std::vector<std::uint8_t> image(std::size_t size, std::uint8_t seed) {
    std::vector<std::uint8_t> v(size);
    for (std::size_t i = 0; i < size; ++i) v[i] = static_cast<std::uint8_t>(seed + i * 7);
    return v;
}

void write_file(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The temporary stream is destroyed at the end of the statement, so the text is flushed and the
// file closed before the picker reads it. Binary mode keeps "\r\n" and "\n" exactly as given,
// which the cache tests compare.
void write_text(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

std::string read_text(const std::string& path) {
    const auto b = tova_test::file_bytes(path);
    return std::string(b.begin(), b.end());
}

std::string sha1_hex(const std::vector<std::uint8_t>& v) { return gba::sha1(v.data(), v.size()).hex(); }

// Members initialise in declaration order: dir must come before program, and good before
// good_sha1. No file is created at program; its path only tells the picker which folder to use,
// and the tests look for rom.cfg there.
struct Picker : ::testing::Test {
    TempDir dir;
    std::string program = dir / "tova";
    std::vector<std::uint8_t> good = image(4096, 1);
    std::vector<std::uint8_t> wrong = image(4096, 9);
    std::string good_sha1 = sha1_hex(good);
    AssetSpec spec;

    void SetUp() override {
        write_file(dir / "good.gba", good);
        write_file(dir / "wrong.gba", wrong);
        spec.label = "game ROM";
        spec.cache_file = "rom.cfg";
        // The spec is handed a pointer into good_sha1, so that string must stay unchanged while
        // the spec is in use.
        spec.expected_sha1 = good_sha1.c_str();
        spec.allow_dialog = false;
    }
};

// Plays the user: pick hands out the answers in order, then returns an empty path, which the
// picker takes as a cancelled dialog. asked counts the answers handed out, so a call past the end
// leaves it unchanged.
struct ScriptedDialog : oxbow::AssetDialog {
    std::vector<std::string> answers;
    std::vector<std::string> errors;
    std::vector<std::string> warnings;
    int asked = 0;
    std::string pick(const AssetSpec&) override {
        return asked < static_cast<int>(answers.size()) ? answers[static_cast<std::size_t>(asked++)] : "";
    }
    void show_error(const AssetSpec&, const std::string& text) override { errors.push_back(text); }
    void show_warning(const AssetSpec&, const std::string& text) override { warnings.push_back(text); }
};

TEST_F(Picker, ExplicitMatchIsReturnedAndRemembered) {
    const AssetResult r = oxbow::resolve_asset(dir / "good.gba", spec, program);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.sha1, good_sha1);
    EXPECT_EQ(r.crc32, gba::crc32(good.data(), good.size()));
    EXPECT_EQ(r.bytes, good);
    EXPECT_EQ(read_text(dir / "rom.cfg"), "good.gba\n");
}

TEST_F(Picker, AReadOnlyCacheIsReadButNeverRewritten) {
    spec.update_cache = false;
    // The "\r\n" ending shows whether the file was touched, because the picker's own writes end in
    // "\n".
    write_text(dir / "rom.cfg", "good.gba\r\n");
    write_file(dir / "also good.gba", good);
    ASSERT_TRUE(oxbow::resolve_asset(dir / "also good.gba", spec, program).ok);
    EXPECT_EQ(read_text(dir / "rom.cfg"), "good.gba\r\n");
    ScriptedDialog dialog;
    dialog.answers = {dir / "also good.gba"};
    spec.allow_dialog = true;
    // With the remembered file gone, the picker has to go on to the dialog, whose choice must not
    // reach the cache either.
    std::filesystem::remove(dir / "good.gba");
    ASSERT_TRUE(oxbow::resolve_asset("", spec, program, &dialog).ok);
    EXPECT_EQ(dialog.asked, 1);
    EXPECT_EQ(read_text(dir / "rom.cfg"), "good.gba\r\n");
    write_file(dir / "good.gba", good);
    // The script has no answers left, so success here can only come from the cache line.
    const AssetResult remembered = oxbow::resolve_asset("", spec, program, &dialog);
    ASSERT_TRUE(remembered.ok);
    EXPECT_EQ(remembered.path, dir / "good.gba");
}

TEST_F(Picker, MissingExplicitPathFallsBackToTheRememberedOne) {
    write_text(dir / "rom.cfg", "good.gba\r\n");
    // The result's path must also come out without the carriage return of the cache line.
    const AssetResult r = oxbow::resolve_asset(dir / "gone.gba", spec, program);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.path, dir / "good.gba");
}

// strict_hash keeps its default here, so a mismatch fills warning and leaves ok true. With
// strict_hash set, the same text arrives in error and ok is false.
TEST_F(Picker, WrongExplicitImageIsAcceptedWithAWarningButNeverRemembered) {
    write_text(dir / "rom.cfg", "good.gba\n");
    const AssetResult r = oxbow::resolve_asset(dir / "wrong.gba", spec, program);
    ASSERT_TRUE(r.ok);
    EXPECT_NE(r.warning.find("game ROM hash mismatch:\n  SHA-1 got " + sha1_hex(wrong) + "\n        expected " +
                             good_sha1 + "\n  CRC32 got "),
              std::string::npos)
        << r.warning;
    EXPECT_TRUE(r.warning.ends_with("proceeding anyway."));
    EXPECT_EQ(read_text(dir / "rom.cfg"), "good.gba\n");
}

TEST_F(Picker, RememberedWrongImageIsPassedOverSoTheUserIsAskedAgain) {
    write_text(dir / "rom.cfg", "wrong.gba\n");
    const AssetResult none = oxbow::resolve_asset("", spec, program);
    EXPECT_FALSE(none.ok);
    // No file found with the dialog switched off is not a failure to report: ok is false and error
    // stays empty.
    EXPECT_TRUE(none.error.empty());

    spec.allow_dialog = true;
    ScriptedDialog dialog;
    dialog.answers = {dir / "wrong.gba", dir / "good.gba"};
    // Strictness turns the first answer into an error, so the picker shows it and asks again. The
    // second answer matches and replaces wrong.gba in the cache.
    spec.strict_hash = true;
    const AssetResult r = oxbow::resolve_asset("", spec, program, &dialog);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(dialog.asked, 2);
    ASSERT_EQ(dialog.errors.size(), 1u);
    EXPECT_TRUE(dialog.errors[0].ends_with("\n\nPlease pick a different file."));
    EXPECT_EQ(read_text(dir / "rom.cfg"), "good.gba\n");
}

TEST_F(Picker, WithoutADialogAskingTheUserIsAClearError) {
    spec.allow_dialog = true;
    const AssetResult r = oxbow::resolve_asset("", spec, program);
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.error.find("game ROM: no file given"), std::string::npos) << r.error;
    // Unlike the null dialog above, this one exists but has no answers, so its empty path gives
    // the cancelled text.
    ScriptedDialog cancel;
    const AssetResult c = oxbow::resolve_asset("", spec, program, &cancel);
    EXPECT_EQ(c.error, "game ROM: no file selected (dialog cancelled).");
}

TEST_F(Picker, ChecksAndTheirTexts) {
    AssetSpec bios;
    bios.label = "GBA BIOS";
    bios.expected_size = 16384;
    bios.allow_dialog = false;
    // One byte more than the expected 16384.
    write_file(dir / "big.bin", image(16385, 3));
    EXPECT_EQ(oxbow::validate_asset_path(dir / "big.bin", bios).error,
              "GBA BIOS size mismatch or unavailable file: " + (dir / "big.bin"));
    write_file(dir / "empty.gba", {});
    // The fixture's spec sets no expected size, so an empty file gets past that check and is
    // reported as a failed read.
    EXPECT_EQ(oxbow::validate_asset_path(dir / "empty.gba", spec).error, "read failed: " + (dir / "empty.gba"));
    EXPECT_EQ(oxbow::validate_asset_path("", spec).error, "game ROM: no file selected.");
    EXPECT_EQ(oxbow::validate_asset_path(dir.path(), spec).error,
              "game ROM: file is missing or is not a regular file.");

    // Upper-case digests match; 39 digits never do.
    const std::string upper = [&] {
        std::string s = good_sha1;
        for (char& ch : s) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        return s;
    }();
    spec.expected_sha1 = upper.c_str();
    spec.strict_hash = true;
    EXPECT_TRUE(oxbow::validate_asset_path(dir / "good.gba", spec).ok);
    // A correct prefix of the 40-digit digest must not count as a match.
    const std::string short_digest = good_sha1.substr(0, 39);
    spec.expected_sha1 = short_digest.c_str();
    EXPECT_FALSE(oxbow::validate_asset_path(dir / "good.gba", spec).ok);

    // Only a CRC-32 expected: no SHA-1 "expected" line, eight upper-case digits.
    spec.expected_sha1 = nullptr;
    // strict_hash is still set from above, so the mismatch lands in error. The small value shows
    // the zero padding: 0xABCD prints as 0000ABCD.
    spec.expected_crc32 = 0x0000ABCD;
    const AssetResult r = oxbow::validate_asset_path(dir / "good.gba", spec);
    char crc[9];
    std::snprintf(crc, sizeof crc, "%08X", gba::crc32(good.data(), good.size()));
    EXPECT_EQ(r.error, "game ROM hash mismatch:\n  SHA-1 got " + good_sha1 + "\n  CRC32 got " + crc +
                           "\n        expected 0000ABCD");
}

TEST(CacheLine, RelativeInsideTheFolderAbsoluteOutsideAndKeptWhenSame) {
    TempDir dir;
    fs::create_directories(dir / "roms");
    write_text(dir / "roms/game.gba", "x");
    // This file lies in the parent of the temporary folder, so the test removes it itself at the
    // end.
    write_text(dir / "../tova_outside_game.gba", "x");
    const std::string cache = dir / "rom.cfg";
    oxbow_seam::write_single_line(cache, dir / "roms/game.gba");
    EXPECT_EQ(read_text(cache), "roms/game.gba\n");
    // This spelling names the same file, so the line must survive as it is; a rewrite would drop
    // the leading "./".
    write_text(cache, "./roms/game.gba\n");
    oxbow_seam::write_single_line(cache, dir / "roms/game.gba");
    EXPECT_EQ(read_text(cache), "./roms/game.gba\n");
    // Resolving the ".." first gives the plain absolute path, which is then expected back
    // unchanged.
    const std::string outside = fs::weakly_canonical(dir / "../tova_outside_game.gba").string();
    oxbow_seam::write_single_line(cache, outside);
    EXPECT_EQ(read_text(cache), outside + "\n");
    // An empty path leaves the remembered line in place instead of clearing it.
    oxbow_seam::write_single_line(cache, "");
    EXPECT_EQ(read_text(cache), outside + "\n");
    fs::remove(outside);
}

}  // namespace
