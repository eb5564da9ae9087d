/*
 * Carries the cartridge's save memory between the emulated chip and a file on disk.
 * configure_save_memory sets up the chip and check_battery_path vets the file, BatterySave::load
 * copies the file into the memory, and flush writes the memory back once it is marked dirty. Load
 * and flush share the GbaSave object and its dirty flag. Where several memories are enabled, SRAM
 * comes before flash and flash before EEPROM; the helpers and load must keep to that same order,
 * or a size would be checked against one chip and the bytes loaded into another.
 */
#include "runtime/session/battery_save.h"

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "gba/cart/gba_rom_header.h"
#include "runtime/files/read_file.h"
#include "runtime/files/replace_file_preserving.h"
#include "runtime/files/rovezo_atomic_file.h"

namespace fs = std::filesystem;

namespace oxbow {

// A size of 0 picks the usual size for the type. Both flash types go through configure_flash and
// differ here only in that default. Unknown leaves the save object as it was.
void configure_save_memory(gba::GbaSave& save, const SaveConfiguration& config) {
    switch (config.type) {
        case gba::SaveType::Sram: save.configure_sram(config.size ? config.size : 32768); break;
        case gba::SaveType::Eeprom: save.configure_eeprom(config.size ? config.size : 8192); break;
        case gba::SaveType::Flash128K: save.configure_flash(config.size ? config.size : 131072); break;
        case gba::SaveType::Flash64K: save.configure_flash(config.size ? config.size : 65536); break;
        case gba::SaveType::Unknown: break;
    }
}

// Only the last extension is replaced: "roms/a.b.gba" gives "roms/a.b.sav".
std::string default_battery_path(const std::string& rom_path) {
    if (rom_path.empty()) return {};
    fs::path p = fs::path(rom_path);
    p.replace_extension(".sav");
    return p.string();
}

// An empty path or a file that does not exist yet passes, since there is nothing to overwrite.
// error may be null.
bool check_battery_path(const std::string& save_path, const std::string& rom_path, std::string* error) {
    if (save_path.empty()) return true;
    std::error_code ec;
    const fs::path path(save_path);
    if (!fs::exists(path, ec)) return true;
    const auto refuse = [&](const char* why) {
        if (error) *error = "battery save \"" + save_path + "\" " + why + "; refusing to use it (choose another --save)";
        return false;
    };
    // equivalent compares the files, not their names, so another spelling or a link to the
    // cartridge image is caught as well.
    if (!rom_path.empty() && fs::equivalent(path, fs::path(rom_path), ec) && !ec)
        return refuse("is the cartridge image");
    if (!fs::is_regular_file(path, ec)) return refuse("is not a regular file");
    // A save is at most 128 KiB; a larger file is refused when it is loaded.
    // What looks like a cartridge header is a game, not a save.
    std::vector<std::uint8_t> head;
    // The size is asked first, so a file above 131072 bytes is not read here. A failed read is no
    // ground for refusal at this point, and its message is dropped.
    std::string read_error;
    if (fs::file_size(path, ec) <= 131072 && !ec && session::read_file(save_path, head, read_error) &&
        gba::parse_rom(head.data(), head.size()).valid)
        return refuse("holds a cartridge image, not a save");
    return true;
}

namespace {

// EEPROM is also the answer when nothing is enabled; load returns before that could matter.
const char* memory_name(const gba::GbaSave& save) {
    if (save.sram_enabled) return "SRAM";
    if (save.flash_enabled) return "flash";
    return "EEPROM";
}

std::uint64_t memory_size(const gba::GbaSave& save) {
    if (save.sram_enabled) return save.sram_size;
    if (save.flash_enabled) return save.flash_size;
    return save.eeprom_size;
}

// An empty image stands for no save memory, and flush takes it as nothing to do.
std::vector<std::uint8_t> memory_image(const gba::GbaSave& save) {
    if (save.sram_enabled) return save.sram_bytes();
    if (save.flash_enabled) return save.flash_bytes();
    if (save.eeprom_enabled) return save.eeprom_bytes();
    return {};
}

}  // namespace

bool BatterySave::load(std::string* error) {
    if (!save_.sram_enabled && !save_.flash_enabled && !save_.eeprom_enabled) return true;
    if (path_.empty()) return true;
    std::error_code ec;
    const fs::path path = fs::path(path_);
    // An error while looking is not taken for a missing file: the code goes on to read_file, which
    // then settles whether loading fails.
    const bool present = fs::exists(path, ec);
    if (!ec && !present) return true;  // first run: the first flush creates it
    std::vector<std::uint8_t> bytes;
    std::string read_error;
    if (!session::read_file(path_, bytes, read_error)) {
        if (error) *error = read_error;
        return false;
    }
    // An 8192-byte file shows that a smaller EEPROM setting is too small. With 512 bytes
    // configured, the memory grows to 8192 here; this must come before the capacity is taken
    // below, or the file would be refused as too large.
    if (save_.eeprom_enabled && !save_.sram_enabled && !save_.flash_enabled && bytes.size() == 8192 &&
        save_.eeprom_size < 8192) {
        save_.configure_eeprom(8192);
    }
    const std::uint64_t capacity = memory_size(save_);
    if (bytes.size() > capacity) {
        // snprintf cuts the message to fit, so a very long path shortens the text and cannot
        // overrun the buffer.
        char line[512];
        std::snprintf(line, sizeof line, "save file too large: %s (%zu bytes, %s is %zu bytes)", path_.c_str(),
                      bytes.size(), memory_name(save_), static_cast<std::size_t>(capacity));
        if (error) *error = line;
        return false;
    }
    bool loaded = false;
    if (save_.sram_enabled) loaded = save_.load_sram_bytes(bytes.data(), bytes.size());
    else if (save_.flash_enabled) loaded = save_.load_flash_bytes(bytes.data(), bytes.size());
    else loaded = save_.load_eeprom_bytes(bytes.data(), bytes.size());
    if (!loaded) {
        if (error) *error = std::string("failed to load ") + memory_name(save_) + " save " + path_;
        return false;
    }
    if (bytes.size() < capacity) {
        std::fprintf(stderr,
                     "[oxbow:runtime] warning: save file %s is shorter than the %s (%zu of %zu bytes); the rest "
                     "reads as erased\n",
                     path_.c_str(), memory_name(save_), bytes.size(), static_cast<std::size_t>(capacity));
    }
    if (!quiet_) {
        std::printf("save_loaded path=\"%s\" size=%zu/%zu\n", path_.c_str(), bytes.size(),
                    static_cast<std::size_t>(capacity));
        std::fflush(stdout);
    }
    return true;
}

// Backs up a file of another size, writes the image to a staging file, then swaps that in. The
// save path itself is not written before the swap, so a failure in an earlier step leaves the old
// save in place.
FlushResult BatterySave::flush() {
    const std::vector<std::uint8_t> image = memory_image(save_);
    if (image.empty() || path_.empty() || !save_.dirty) return FlushResult::Nothing;

    std::error_code ec;
    const fs::path target = fs::path(path_);
    // ec holds the answer for both size checks below, and an error, as for a missing file, skips
    // them both. The later calls use error codes of their own so that this one is not overwritten.
    const std::uintmax_t old_size = fs::file_size(target, ec);
    if (!ec && image.size() < old_size) {
        // Taken when, say, a 131072-byte file is about to become 65536 bytes. A backup already
        // there is left alone, so the first, larger file survives later shrinks.
        const fs::path backup = fs::path(path_ + ".prev-size.bak");
        std::error_code exists_ec;
        if (!fs::exists(backup, exists_ec) && !exists_ec) {
            std::error_code copy_ec;
            fs::copy_file(target, backup, copy_ec);
            if (copy_ec) {
                std::fprintf(stderr,
                             "[oxbow:runtime] save not written: could not back up %s before shrinking it (%s)\n",
                             path_.c_str(), copy_ec.message().c_str());
                return FlushResult::Failed;
            }
        }
    }

    // A smaller file than the memory is not this game's save (a text file
    // given as --save, a save of another chip): it is kept, not replaced.
    if (!ec && old_size != 0 && image.size() > old_size) {
        // Names run from ".bak" through ".bak.1" to ".bak.99". If all are taken, copy_file fails
        // because it does not overwrite by default, and the save is not written. An empty old file
        // holds nothing to keep and skips this.
        std::string backup = path_ + ".bak";
        std::error_code exists_ec;
        for (int n = 1; fs::exists(backup, exists_ec) && n < 100; ++n) backup = path_ + ".bak." + std::to_string(n);
        std::error_code copy_ec;
        fs::copy_file(target, backup, copy_ec);
        if (copy_ec) {
            std::fprintf(stderr, "[oxbow:runtime] save not written: could not keep %s as %s (%s)\n", path_.c_str(),
                         backup.c_str(), copy_ec.message().c_str());
            return FlushResult::Failed;
        }
        std::fprintf(stderr, "[oxbow:runtime] %s held %ju bytes, not a %zu-byte save: kept as %s\n", path_.c_str(),
                     old_size, image.size(), backup.c_str());
    }

    // The staging file sits beside the save, so creating its folder also creates the save's. A
    // bare file name has no parent folder, and the creation is skipped.
    const std::string staging = path_ + ".tmp";
    const fs::path folder = fs::path(staging).parent_path();
    if (!folder.empty()) {
        std::error_code dir_ec;
        fs::create_directories(folder, dir_ec);
        if (dir_ec) {
            error_ = "could not create save directory " + folder.string() + ": " + dir_ec.message();
            std::fprintf(stderr, "[oxbow:runtime] %s\n", error_.c_str());
            return FlushResult::Failed;
        }
    }
    if (!rovezo_atomic_file_store(staging.c_str(), image.data(), image.size())) {
        error_ = "could not publish save file " + staging;
        std::fprintf(stderr, "[oxbow:runtime] %s\n", error_.c_str());
        return FlushResult::Failed;
    }
    std::string replace_error;
    if (!debug::replace_file_preserving(staging, path_, &replace_error)) {
        error_ = replace_error;
        std::fprintf(stderr, "[oxbow:runtime] save %s\n", replace_error.c_str());
        return FlushResult::Failed;
    }
    // Cleared only after the swap has succeeded. After any failure the flag stays set, so the next
    // flush tries again.
    save_.dirty = false;
    if (!quiet_) {
        std::printf("save_flushed path=\"%s\" size=%zu\n", path_.c_str(), image.size());
        std::fflush(stdout);
    }
    return FlushResult::Written;
}

}  // namespace oxbow
