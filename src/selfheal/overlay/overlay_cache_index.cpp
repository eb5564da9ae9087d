/*
 * Finds compiled overlay code on disk for a function by entry address and mode, and loads the
 * build that matches the bytes now in memory. A folder scan turns file names into per-key lists; a
 * lookup then walks one list in the order the folders were added and takes the first entry that
 * fits. What a library file reveals is remembered in its entry, so even const lookups write shared
 * state, and concurrent callers need a lock of their own.
 */
#include "selfheal/overlay/overlay_cache_index.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "gba/cart/crc32.h"
#include "selfheal/overlay/overlay_cache_folder.h"
#include "selfheal/overlay/overlay_compile.h"
#include "selfheal/overlay/overlay_library.h"

namespace oxbow::overlay_detail {

namespace {

bool hex8(const char* text, std::uint32_t* value) {
    // strtoul alone would also take spaces, a sign or "0x", so each character is checked first.
    // Eight hex digits always fit 32 bits.
    for (int i = 0; i < 8; ++i)
        if (!std::isxdigit(static_cast<unsigned char>(text[i]))) return false;
    *value = static_cast<std::uint32_t>(std::strtoul(std::string(text, 8).c_str(), nullptr, 16));
    return true;
}

}  // namespace

bool parse_library_name(const char* name, std::uint32_t* pc, std::uint32_t* crc, bool* thumb) {
    // The length test comes first because the fixed positions read below rely on it: 8 + 1 + 8 + 1
    // + 1 + 3 = 22, as in "08000100_1234ABCD_t.so".
    if (std::strlen(name) != 22 || std::strcmp(name + 19, ".so") != 0) return false;
    if (name[8] != '_' || name[17] != '_' || (name[18] != 'a' && name[18] != 't')) return false;
    // A bad second number returns false with *pc already written, so the outputs count only on
    // true.
    if (!hex8(name, pc) || !hex8(name + 9, crc)) return false;
    *thumb = name[18] == 't';
    return true;
}

bool parse_unit_name(const char* name, std::uint32_t* pc, std::uint32_t* crc, bool* thumb) {
    if (std::strlen(name) != 21 || std::strcmp(name + 19, ".c") != 0) return false;
    // The first 19 characters have the same layout in both kinds of name, so swapping the suffix
    // lets one parser check both.
    std::string library(name, 19);
    library += ".so";
    return parse_library_name(library.c_str(), pc, crc, thumb);
}

bool cut_note_standing(const std::string& dir, const std::string& stem) {
    std::uint32_t pc = 0, crc = 0;
    bool thumb = false;
    // The parser takes hex digits of either case; comparing with overlay_stem leaves one accepted
    // spelling per function.
    if (!parse_library_name((stem + ".so").c_str(), &pc, &crc, &thumb) || overlay_stem(pc, crc, thumb) != stem)
        return false;
    struct stat st;
    const std::string note = dir + "/" + stem + ".cut";
    if (::lstat(note.c_str(), &st) != 0) return false;
    if (::lstat((dir + "/" + stem + ".so").c_str(), &st) != 0) return true;
    ::unlink(note.c_str());
    return false;
}

void OverlayCacheIndex::add_dir(const std::string& dir, HealBackend backend) {
    for (const std::string& name : overlay_folder_entries(dir)) {
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".cut") == 0) {
            // Called only for its side effect of removing an outdated note; the answer does not
            // matter to the index.
            cut_note_standing(dir, name.substr(0, name.size() - 4));
            continue;
        }
        std::uint32_t pc = 0, crc = 0;
        bool thumb = false;
        if (parse_library_name(name.c_str(), &pc, &crc, &thumb))
            add(overlay_key(pc, thumb), crc, dir + "/" + name, backend);
        else if (parse_unit_name(name.c_str(), &pc, &crc, &thumb))
            add_unit(overlay_key(pc, thumb), crc, dir + "/" + name);
    }
}

// One key may hold several libraries, one for each version of the code seen at that address. The
// same path is added once, so scanning a folder again keeps what is already known about its
// entries.
void OverlayCacheIndex::add(std::uint64_t key, std::uint32_t crc, const std::string& path, HealBackend backend) {
    std::vector<Library>& list = libraries_[key];
    for (const Library& lib : list)
        if (lib.path == path) return;
    list.push_back({crc, path, backend});
}

void OverlayCacheIndex::add_unit(std::uint64_t key, std::uint32_t crc, const std::string& path) {
    std::vector<Unit>& list = units_[key];
    for (const Unit& u : list)
        if (u.path == path) return;
    list.push_back({crc, path});
}

bool OverlayCacheIndex::unit_for(std::uint32_t pc, bool thumb, const std::uint8_t* image, std::uint64_t size,
                                 std::uint32_t base, std::string* unit, std::uint32_t* end) const {
    const auto it = units_.find(overlay_key(pc, thumb));
    if (it == units_.end()) return false;
    // Each unit is checked against the current image by overlay_read_unit; the first it accepts
    // wins.
    for (const Unit& u : it->second)
        if (overlay_read_unit(u.path, pc, thumb, u.crc, image, size, base, unit, end)) return true;
    return false;
}

std::vector<std::uint64_t> OverlayCacheIndex::keys() const {
    std::vector<std::uint64_t> out;
    for (const auto& [key, list] : libraries_) out.push_back(key);
    return out;
}

std::uint32_t OverlayCacheIndex::end_of(const Library& lib) const {
    // The file is read once, and an end of 0 is remembered too, so a library without a recorded
    // end is not opened again here.
    if (!lib.read) {
        lib.end = overlay_library_code_end(lib.path, &lib.sound);
        lib.read = true;
    }
    return lib.end;
}

bool OverlayCacheIndex::has_unrecorded(std::uint64_t key) const {
    const auto it = libraries_.find(key);
    if (it == libraries_.end()) return false;
    // Only a sound library lacks just its end: for a damaged, planted or
    // refused one no finder run is made.
    for (const Library& lib : it->second)
        if (end_of(lib) == 0 && lib.sound && !lib.refused) return true;
    return false;
}

bool OverlayCacheIndex::load(std::uint32_t pc, bool thumb, const std::uint8_t* image, std::uint64_t size,
                             std::uint32_t base, const GbaOverlayCallbacks* callbacks, OverlayCompiled* out,
                             bool gcc_only) const {
    const auto it = libraries_.find(overlay_key(pc, thumb));
    // With pc below base the unsigned subtractions further down would wrap and point outside the
    // image.
    if (it == libraries_.end() || !image || pc < base) return false;
    for (const Library& lib : it->second) {
        if (lib.refused || (gcc_only && lib.backend != HealBackend::Gcc)) continue;
        // A library not read yet is read once: the read that finds its end
        // is the one that is loaded.
        CheckedLibrary checked;
        // Taken before read is set, since it also decides below whether the contents just checked
        // are loaded or the path is opened again.
        const bool fresh = !lib.read;
        if (fresh) {
            check_library(lib.path, &checked);
            lib.end = checked_code_end(checked, &lib.sound);
            lib.read = true;
        }
        const std::uint32_t end = lib.end;
        // An end of 0 drops out here as well. With base 0x02000000 and size 0x40000, an end of
        // 0x02040000 still fits and 0x02040004 does not.
        if (end <= pc || std::uint64_t(end - base) > size) continue;
        const std::uint8_t* code = image + (pc - base);
        // A mismatch is not remembered: the bytes in memory may change, and this library may fit
        // on a later call.
        if (gba::crc32(code, end - pc) != lib.crc) continue;
        void* module = nullptr;
        OverlayFunction function = nullptr;
        std::string error;
        const bool loaded = fresh ? load_checked(lib.path, checked, pc, callbacks, &module, &function, &error)
                                  : load_and_resolve(lib.path, pc, callbacks, &module, &function, &error);
        if (!loaded) {
            // Unlike a CRC mismatch this lasts for the life of the entry; the search goes on with
            // the next library.
            lib.refused = true;
            continue;
        }
        // The result is written only after a successful load, so a false return leaves *out as it
        // was.
        out->pc = pc;
        out->thumb = thumb;
        out->crc = lib.crc;
        out->end = end;
        out->module = module;
        out->function = function;
        // Emptied so that a reused result does not carry the code bytes of an earlier function.
        out->code.clear();
        out->backend = lib.backend;
        return true;
    }
    return false;
}

}  // namespace oxbow::overlay_detail
