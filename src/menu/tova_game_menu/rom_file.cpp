#include "menu/tova_game_menu/rom_file.h"

#include <cstdint>
#include <fstream>
#include <system_error>
#include <vector>

#include "build_identity/build_identity.h"
#include "gba/cart/sha1.h"
#include "menu/tova_game_menu/front_end_files.h"
#include "platform/utf8.h"
#include "runtime/files/read_file.h"

namespace tova {

namespace {

constexpr std::uintmax_t kMaxRomBytes = std::uintmax_t{32} << 20;

std::string first_line(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::string line;
    if (in) std::getline(in, line, '\n');
    return line;
}

}  // namespace

std::filesystem::path load_rom_path(const std::filesystem::path& dir)
{
    std::string line = first_line(dir / "rom.cfg");
    if (line.compare(0, 3, "\xEF\xBB\xBF") == 0) line.erase(0, 3);
    line = trim_text(line);
    // Any other text could not have been written here and names no file we
    // can vouch for.
    if (line.empty() || !platform_utf8_valid(line.data(), line.size())) return {};
    return std::filesystem::path(line);
}

bool save_rom_path(const std::filesystem::path& dir, const std::filesystem::path& rom)
{
    if (!check_rom(rom).empty()) return false;
    return write_lines(dir / "rom.cfg", {utf8(rom)});
}

std::string check_rom(const std::filesystem::path& rom, std::string_view expected_sha1)
{
    if (rom.empty()) return "not-found";
    std::error_code ec;
    if (!std::filesystem::is_regular_file(rom, ec) || ec) return "not-found";
    const std::uintmax_t size = std::filesystem::file_size(rom, ec);
    if (ec || size == 0 || size > kMaxRomBytes) return "wrong-rom";
    // The file is judged by what it holds while it is read: one byte past the
    // limit tells a file that grew meanwhile.
    std::vector<std::uint8_t> bytes;
    if (!oxbow::read_file_prefix(utf8(rom), kMaxRomBytes + 1, bytes)) return "not-found";
    if (bytes.empty() || bytes.size() > kMaxRomBytes) return "wrong-rom";
    const std::string hex = gba::sha1(bytes.data(), bytes.size()).hex();
    return hex.size() == 40 && hex == expected_sha1 ? std::string() : std::string("wrong-rom");
}

std::string check_rom(const std::filesystem::path& rom)
{
    return check_rom(rom, TOVA_ROM_SHA1);
}

}  // namespace tova
