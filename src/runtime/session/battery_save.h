// The battery save file of a session: configuring the save memory, loading
// the ".sav" image at start-up and writing it back so that a crash or a full
// disk in the middle of a write never costs the old file.
#pragma once

#include <cstdint>
#include <string>

#include "gba/save/gba_save.h"
#include "runtime/session/save_config.h"

namespace oxbow {

enum class FlushResult : int { Nothing = 0, Written = 1, Failed = 2 };

// Selects the kind and size of save memory (an unknown type selects none).
void configure_save_memory(gba::GbaSave& save, const SaveConfiguration& config);

// The cartridge path with its extension replaced by ".sav".
std::string default_battery_path(const std::string& rom_path);

// False, with the message in `error`, when the battery save path names the
// cartridge image itself or an existing file that holds a cartridge image
// rather than a save: the first flush would overwrite it.
bool check_battery_path(const std::string& save_path, const std::string& rom_path, std::string* error);

class BatterySave {
public:
    BatterySave(gba::GbaSave& save, std::string path, bool quiet)
        : save_(save), path_(std::move(path)), quiet_(quiet) {}

    // Fills the configured memory from the file, when there is one. False
    // with `error` set to the whole tagged-less message on a read failure, a
    // file larger than the memory or a refusal of the memory.
    bool load(std::string* error);

    // Writes the memory when it is dirty: staged beside the file, published
    // by one rename; a smaller image first keeps the larger old file as
    // ".prev-size.bak", a larger one keeps the smaller old file as ".bak"
    // (or the first free ".bak.N"). The dirty flag is cleared only after
    // success.
    FlushResult flush();

    const std::string& path() const noexcept { return path_; }
    const std::string& last_error() const noexcept { return error_; }

private:
    gba::GbaSave& save_;
    std::string path_;
    bool quiet_;
    std::string error_;
};

}  // namespace oxbow
