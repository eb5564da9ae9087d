// Finds, reads and checks one image a session needs (the cartridge or the
// BIOS): an explicit path first, then the path remembered in a one-line
// cache file, then (where the session allows one) the file dialog.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace oxbow {

struct AssetSpec {
    const char* label = "asset";
    const char* const* filter = nullptr;  // (description, pattern) pairs closed by ""
    const char* title = nullptr;
    const char* cache_file = "asset.cfg";
    std::uint64_t expected_size = 0;
    const char* expected_sha1 = nullptr;
    std::uint32_t expected_crc32 = 0;
    bool strict_hash = false;
    bool remember = true;
    // Off: the cache file is only read; some other part of the program owns it.
    bool update_cache = true;
    bool use_rom_input = false;
    bool allow_dialog = true;
};

struct AssetResult {
    bool ok = false;
    std::string path;
    std::vector<std::uint8_t> bytes;
    std::string sha1;
    std::uint32_t crc32 = 0;
    std::string warning;  // accepted although a digest did not match
    std::string error;    // why it was refused; empty when nothing was found
};

// The user's side of the picker: the open-file dialog and its boxes. No
// build has one yet; without it, asking the user ends the resolution with
// an error instead of waiting for an answer that cannot come.
struct AssetDialog {
    virtual ~AssetDialog() = default;
    // The chosen path, empty when cancelled.
    virtual std::string pick(const AssetSpec& spec) = 0;
    virtual void show_error(const AssetSpec& spec, const std::string& text) = 0;
    virtual void show_warning(const AssetSpec& spec, const std::string& text) = 0;
};

AssetResult resolve_asset(const std::string& explicit_path, const AssetSpec& spec,
                          const std::string& program_path, AssetDialog* dialog = nullptr);
AssetResult validate_asset_path(const std::string& path, const AssetSpec& spec);

}  // namespace oxbow

namespace oxbow_seam {
// Rewrites a one-line cache file with a path, relative to the file's folder
// when the path lies inside it. Failures are silent.
void write_single_line(const std::string& file, const std::string& value);
}  // namespace oxbow_seam
