// "rom.cfg" read from hand-written files, and the cartridge check against
// the build's digest on real, sparse and changed files.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "build_identity/build_identity.h"
#include "gba/cart/sha1.h"
#include "menu/tova_game_menu/rom_file.h"
#include "menu_files_fixture.h"

namespace {

namespace fs = std::filesystem;

const fs::path kDemo = fs::path(TOVA_ROM_DIR) / "demo.gba";

std::string file_text(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string demo_sha1()
{
    const std::string bytes = file_text(kDemo);
    return gba::sha1(bytes.data(), bytes.size()).hex();
}

using RomFile = MenuFilesTest;

struct PathCase {
    const char* name;
    std::string file;
    std::string path;
};

class RomPathLoad : public RomFile, public ::testing::WithParamInterface<PathCase> {};

TEST_P(RomPathLoad, GivesTheFirstLinesPath)
{
    write("rom.cfg", GetParam().file);
    EXPECT_EQ(tova::load_rom_path(dir).string(), GetParam().path);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RomPathLoad,
    ::testing::Values(PathCase{"plain", "/games/g.gba\n", "/games/g.gba"},
                      PathCase{"no_line_break", "/games/g.gba", "/games/g.gba"},
                      PathCase{"bom", "\xEF\xBB\xBF/games/g.gba\n", "/games/g.gba"},
                      PathCase{"only_bom", "\xEF\xBB\xBF", ""}, PathCase{"bom_and_break", "\xEF\xBB\xBF\r\n", ""},
                      PathCase{"two_lines", "/a.gba\n/b.gba\n", "/a.gba"},
                      PathCase{"blanks_around", " \t/games/g 1.gba \r\n", "/games/g 1.gba"},
                      PathCase{"only_blanks", "  \t \r\n/b.gba\n", ""}, PathCase{"empty", "", ""},
                      PathCase{"first_line_empty", "\n/b.gba\n", ""},
                      PathCase{"non_ascii", "/juegos/Gorsk ñandú 月.gba\n", "/juegos/Gorsk ñandú 月.gba"},
                      PathCase{"invalid_utf8", "/games/\xC3(.gba\n", ""},
                      PathCase{"cut_sequence_at_end", "/games/g\xE6\x9C\n", ""},
                      PathCase{"overlong_slash", "/games\xC0\xAFg.gba\n", ""},
                      PathCase{"bom_twice", "\xEF\xBB\xBF\xEF\xBB\xBF/g.gba\n", "\xEF\xBB\xBF/g.gba"}),
    CaseName());

TEST_F(RomFile, MissingFileGivesNoPath)
{
    EXPECT_TRUE(tova::load_rom_path(dir).empty());
    fs::create_directory(dir / "rom.cfg");
    EXPECT_TRUE(tova::load_rom_path(dir).empty());
}

TEST_F(RomFile, TheBuildPlaysTheDemoByDefault)
{
    EXPECT_EQ(std::string(TOVA_ROM_SHA1).size(), 40u);
    EXPECT_EQ(std::string(TOVA_IDENTITY_DIGEST).size(), 64u);
    EXPECT_EQ(std::string(TOVA_LOBBY_DIGEST).size(), 64u);
    EXPECT_STRNE(TOVA_VERSION, "");
    if (demo_sha1() != TOVA_ROM_SHA1) GTEST_SKIP() << "built for another cartridge than the demo";
    EXPECT_STREQ(TOVA_GAME_ID, "TOVA-DEMO");
}

TEST_F(RomFile, SaveRemembersOnlyACheckedImageUnderANonAsciiName)
{
    if (demo_sha1() != TOVA_ROM_SHA1) GTEST_SKIP() << "built for another cartridge than the demo";
    const fs::path rom = dir / "Gorsk ñandú 月.bin";
    fs::copy_file(kDemo, rom);
    ASSERT_TRUE(tova::save_rom_path(dir, rom));
    EXPECT_EQ(read("rom.cfg"), rom.string() + "\n");
    EXPECT_EQ(tova::load_rom_path(dir), rom);

    // A wrong image, a folder, nothing: the remembered path stays, byte for byte.
    const std::string before = read("rom.cfg");
    write("other.gba", "not a cartridge");
    for (const fs::path& p : {dir / "other.gba", dir, dir / "missing.gba", fs::path()})
        EXPECT_FALSE(tova::save_rom_path(dir, p)) << p;
    EXPECT_EQ(read("rom.cfg"), before);
    int entries = 0;
    for (const auto& e : fs::directory_iterator(dir)) entries += e.path().filename().string().find("rom.cfg") == 0;
    EXPECT_EQ(entries, 1);  // no temporary file beside it
}

// A file of that many bytes that takes no disk space.
void sparse(const fs::path& p, off_t size)
{
    const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, size), 0);
    ::close(fd);
}

TEST_F(RomFile, CheckCodesForSizesKindsAndBytes)
{
    const std::string expected = demo_sha1();
    fs::copy_file(kDemo, dir / "demo.gba");
    fs::copy_file(kDemo, dir / "cartridge.image.txt");
    fs::copy_file(kDemo, dir / "changed.gba");
    {
        const std::string image = file_text(kDemo);
        const std::size_t middle = image.size() / 2;
        std::fstream f(dir / "changed.gba", std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(static_cast<std::streamoff>(middle));
        f.put(static_cast<char>(0x5A ^ image[middle]));
    }
    ASSERT_EQ(fs::file_size(dir / "changed.gba"), fs::file_size(kDemo));
    sparse(dir / "empty.gba", 0);
    sparse(dir / "max.gba", 33554432);
    sparse(dir / "over.gba", 33554433);
    fs::create_directory(dir / "folder.gba");
    const struct {
        const char* file;
        const char* code;
    } cases[] = {
        {"demo.gba", ""},
        {"cartridge.image.txt", ""},
        {"changed.gba", "wrong-rom"},
        {"empty.gba", "wrong-rom"},
        {"over.gba", "wrong-rom"},
        {"folder.gba", "not-found"},
        {"missing.gba", "not-found"},
    };
    // The build's own digest where it is the demo's.
    const bool built_for_demo = expected == TOVA_ROM_SHA1;
    const auto check = [&](const fs::path& p) {
        return built_for_demo ? tova::check_rom(p) : tova::check_rom(p, expected);
    };
    for (const auto& c : cases) EXPECT_EQ(check(dir / c.file), c.code) << c.file;
    EXPECT_EQ(check(fs::path()), "not-found");
    EXPECT_EQ(tova::check_rom(dir / "demo.gba", std::string(40, '0')), "wrong-rom");
    // A full 32 MiB image is hashed, not refused by size.
    const std::string zeros(33554432, '\0');
    EXPECT_EQ(tova::check_rom(dir / "max.gba", gba::sha1(zeros.data(), zeros.size()).hex()), "");
}

TEST_F(RomFile, UnreadableFileIsNotFound)
{
    // Readable by status, refused at the open: a path that is not UTF-8.
    const fs::path odd = dir / "bad\xFF.gba";
    fs::copy_file(kDemo, odd);
    EXPECT_EQ(tova::check_rom(odd, demo_sha1()), "not-found");
}

}  // namespace
