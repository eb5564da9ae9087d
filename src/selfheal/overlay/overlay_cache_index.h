// The libraries in the overlay cache folders by key, read from their names
// once at start-up, so a function whose library is there is loaded from its
// code bytes alone: the library records where the function ends, and the
// CRC of those bytes picks the library. No finder runs for it.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "selfheal/overlay/include/overlay_abi.h"
#include "selfheal/overlay/overlay_types.h"

namespace oxbow::overlay_detail {

// Names "%08X_%08X_%c.so": entry, CRC-32 of the code bytes, 'a' or 't'.
bool parse_library_name(const char* name, std::uint32_t* pc, std::uint32_t* crc, bool* thumb);
// Kept C units beside them: "%08X_%08X_%c.c".
bool parse_unit_name(const char* name, std::uint32_t* pc, std::uint32_t* crc, bool* thumb);
// A build an exit cut short leaves the note "<stem>.cut", stem as
// overlay_stem makes it. True when dir holds stem's note and no library of
// it; a note whose library another run built since is removed.
bool cut_note_standing(const std::string& dir, const std::string& stem);

class OverlayCacheIndex {
public:
    void clear() {
        libraries_.clear();
        units_.clear();
    }
    // Every library and kept unit named as ours in dir (a missing folder adds nothing).
    void add_dir(const std::string& dir, HealBackend backend);
    void add(std::uint64_t key, std::uint32_t crc, const std::string& path, HealBackend backend);
    bool has(std::uint64_t key) const { return libraries_.count(key) != 0; }
    std::vector<std::uint64_t> keys() const;
    // Loads the library of the function at pc built from the bytes image
    // holds now (image covers base .. base + size). False when none fits or
    // the one that fits may not be loaded. gcc_only: tcc libraries are passed over.
    bool load(std::uint32_t pc, bool thumb, const std::uint8_t* image, std::uint64_t size, std::uint32_t base,
              const GbaOverlayCallbacks* callbacks, OverlayCompiled* out, bool gcc_only = false) const;
    // Whether some library of the key records no code end (built by an
    // earlier version); such a library is found only through the finder.
    bool has_unrecorded(std::uint64_t key) const;
    // A kept unit (see overlay_read_unit) for the code at pc as image holds it now.
    bool unit_for(std::uint32_t pc, bool thumb, const std::uint8_t* image, std::uint64_t size, std::uint32_t base,
                  std::string* unit, std::uint32_t* end) const;
    void add_unit(std::uint64_t key, std::uint32_t crc, const std::string& path);

private:
    struct Library {
        std::uint32_t crc = 0;
        std::string path;
        HealBackend backend = HealBackend::Tcc;
        mutable std::uint32_t end = 0;  // read from the file on first use
        mutable bool read = false;
        mutable bool sound = false;    // read with end: passes the checks, this ABI
        mutable bool refused = false;  // refused at load (and removed): never asked again
    };
    std::uint32_t end_of(const Library& lib) const;
    std::map<std::uint64_t, std::vector<Library>> libraries_;
    struct Unit {
        std::uint32_t crc = 0;
        std::string path;
    };
    std::map<std::uint64_t, std::vector<Unit>> units_;
};

}  // namespace oxbow::overlay_detail
