// The remembered cartridge ("rom.cfg" in the folder the caller passes) and
// the check that a file is the one cartridge image this build plays.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace tova {

// The first line's path (a leading byte-order mark and blanks dropped);
// empty when there is none or it is not UTF-8. Never throws.
std::filesystem::path load_rom_path(const std::filesystem::path& dir);
// Remembers the path, only when check_rom passes it, so a wrong image is
// never remembered. True when "rom.cfg" now names it.
bool save_rom_path(const std::filesystem::path& dir, const std::filesystem::path& rom);

// Empty when the file is the cartridge image with the given SHA-1 (40
// lower-case hex digits); "not-found" when there is no path, no regular file
// or it cannot be read; "wrong-rom" when its size is not 1 byte..32 MiB or
// its digest differs. Reads at most 32 MiB + 1 byte. Never throws.
std::string check_rom(const std::filesystem::path& rom, std::string_view expected_sha1);
// The same against the build's cartridge.
std::string check_rom(const std::filesystem::path& rom);

}  // namespace tova
