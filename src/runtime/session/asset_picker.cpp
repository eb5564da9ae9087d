/*
 * Turns candidate paths into a checked image in memory and remembers a good path for the next
 * start. Each candidate goes through load_and_validate, which fills one AssetResult: ok says
 * whether the bytes may be used, a warning marks an image accepted despite a digest mismatch, and
 * an error says why it was refused. resolve_asset picks the candidates and decides from ok and
 * warning whether to return, go on to the next source or write the cache file. validate_asset_path
 * applies the same checks to a single path and leaves cache and dialog alone. The cache line
 * passes through write_single_line, which shortens it where it can.
 */
#include "runtime/session/asset_picker.h"

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "gba/cart/crc32.h"
#include "gba/cart/rom_input.h"
#include "gba/cart/sha1.h"
#include "platform/utf8.h"
#include "runtime/files/read_file.h"

namespace fs = std::filesystem;

namespace oxbow {

namespace {

// Eight digits and the terminator fill the nine bytes; leading zeros stay, so 0x1A2B gives
// "00001A2B".
std::string hex8(std::uint32_t value) {
    char text[9];
    std::snprintf(text, sizeof text, "%08X", value);
    return text;
}

// Hex digests compare without regard to case. The casts matter because std::tolower is undefined
// for a negative char.
bool same_digest(const std::string& expected, const std::string& actual) {
    if (expected.size() != actual.size()) return false;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(expected[i])) !=
            std::tolower(static_cast<unsigned char>(actual[i])))
            return false;
    }
    return true;
}

// Checks run from cheap to costly: size on disk, read, size in memory, then hashes. Each refusal
// returns with ok still false, and bytes may already be filled by then, so callers must go by ok.
AssetResult load_and_validate(const std::string& path, const AssetSpec& spec) {
    AssetResult r;
    r.path = path;
    const std::string label = spec.label ? spec.label : "asset";
    if (spec.expected_size != 0) {
        std::error_code ec;
        std::uintmax_t size = 0;
        // A path that is not valid UTF-8 is never turned into an fs::path here; the error code set
        // instead leads to the same refusal as an unavailable file.
        if (platform_utf8_valid(path.data(), path.size())) size = fs::file_size(fs::path(path), ec);
        else ec = std::make_error_code(std::errc::invalid_argument);
        if (ec || size != spec.expected_size) {
            r.error = label + " size mismatch or unavailable file: " + path;
            return r;
        }
    }
    std::string message;
    if (spec.use_rom_input) {
        if (!read_rom_input(path, spec.expected_sha1, &r.bytes, &message)) {
            r.error = message;
            return r;
        }
    } else {
        r.bytes = read_file(path, &message);
    }
    // read_file hands back only bytes, so its message is what tells a failure; a message left by a
    // successful read_rom_input refuses the image too.
    if (!message.empty()) {
        r.error = message;
        return r;
    }
    if (r.bytes.empty()) {
        r.error = "read failed: " + path;
        return r;
    }
    // The earlier check asked the file system; this one counts the bytes actually read, which are
    // the ones hashed and returned.
    if (spec.expected_size != 0 && r.bytes.size() != spec.expected_size) {
        r.error = label + " size mismatch: got " + std::to_string(r.bytes.size()) + " bytes, expected " +
                  std::to_string(spec.expected_size) + " bytes.";
        return r;
    }
    r.sha1 = gba::sha1(r.bytes.data(), r.bytes.size()).hex();
    r.crc32 = gba::crc32(r.bytes.data(), r.bytes.size());
    const bool has_sha1 = spec.expected_sha1 && spec.expected_sha1[0] != '\0';
    // An expected CRC of 0 means none was given, as does a null or empty SHA-1. With neither
    // given, everything that was read counts as a match.
    const bool crc_ok = spec.expected_crc32 == 0 || spec.expected_crc32 == r.crc32;
    const bool match = crc_ok && (!has_sha1 || same_digest(spec.expected_sha1, r.sha1));
    if (match) {
        r.ok = true;
        return r;
    }
    std::string text = label + " hash mismatch:\n  SHA-1 got " + r.sha1;
    if (has_sha1) text += std::string("\n        expected ") + spec.expected_sha1;
    text += "\n  CRC32 got " + hex8(r.crc32);
    if (spec.expected_crc32 != 0) text += "\n        expected " + hex8(spec.expected_crc32);
    // strict_hash turns a mismatch into a refusal. Without it the image is accepted with ok set,
    // and the warning is the caller's only sign of the mismatch.
    if (spec.strict_hash) {
        r.error = text;
        return r;
    }
    r.warning = text + "\n\nThis is not the rovezoiled-against image. Behavior is undefined; proceeding anyway.";
    r.ok = true;
    return r;
}

// A bare program name such as "oxbow" has no parent and gives the current folder. "bin/oxbow" is
// made absolute first, so the result no longer depends on the working directory.
fs::path program_folder(const std::string& program_path) {
    if (program_path.empty()) return ".";
    const fs::path p(program_path);
    if (!p.has_parent_path()) return ".";
    std::error_code ec;
    const fs::path absolute = fs::absolute(p, ec);
    return ec ? p.parent_path() : absolute.parent_path();
}

// The binary stream may leave a carriage return before the newline, so "a.gba\r\n" has to be
// trimmed to "a.gba". A file that cannot be opened reads as an empty line.
std::string read_first_line(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return {};
    std::string line;
    std::getline(in, line, '\n');
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    return line;
}

bool exists_quietly(const fs::path& p) {
    std::error_code ec;
    return fs::exists(p, ec) && !ec;
}

// A relative choice is meant from the working directory, while write_single_line resolves relative
// values against the cache file's folder. Making it absolute here keeps it pointing at the same
// file.
void write_cache(const fs::path& cache_path, const std::string& chosen) {
    std::error_code ec;
    fs::path absolute = fs::absolute(fs::path(chosen), ec);
    if (ec) absolute = fs::path(chosen);
    oxbow_seam::write_single_line(cache_path.string(), absolute.string());
}

}  // namespace

AssetResult resolve_asset(const std::string& explicit_path, const AssetSpec& spec,
                          const std::string& program_path, AssetDialog* dialog) {
    const fs::path folder = program_folder(program_path);
    const fs::path cache_file = fs::path(spec.cache_file ? spec.cache_file : "asset.cfg");
    const fs::path cache_path = cache_file.is_absolute() ? cache_file : folder / cache_file;
    const std::string label = spec.label ? spec.label : "asset";

    // An explicit path that does not exist is passed over without an error, and the remembered one
    // is tried. One that exists but is refused ends the search only when no dialog is allowed.
    if (!explicit_path.empty() && exists_quietly(fs::path(explicit_path))) {
        AssetResult r = load_and_validate(explicit_path, spec);
        if (r.ok) {
            // Only an image that matches its digests is worth remembering: a
            // remembered wrong image would be refused at every later start.
            if (spec.remember && spec.update_cache && r.warning.empty()) write_cache(cache_path, explicit_path);
            return r;
        }
        if (!spec.allow_dialog) return r;
    }

    if (spec.remember) {
        const std::string line = read_first_line(cache_path);
        if (!line.empty()) {
            fs::path remembered(line);
            if (!remembered.is_absolute()) remembered = folder / remembered;
            if (exists_quietly(remembered)) {
                AssetResult r = load_and_validate(remembered.string(), spec);
                // A remembered image whose digest no longer matches counts as
                // refused, so the user is asked again instead of locked out.
                if (r.ok && r.warning.empty()) return r;
            }
        }
    }

    // The empty result, with neither ok nor error set, tells the caller that no source gave a
    // usable image and that asking was ruled out.
    if (!spec.allow_dialog) return AssetResult{};
    if (!dialog) {
        AssetResult r;
        r.error = label + ": no file given and none remembered (pass --rom with the path of the image)";
        return r;
    }
    // The loop ends only with an accepted file or a cancelled dialog; a refused file shows its
    // error and asks again. A file accepted with a warning is returned but not remembered.
    for (;;) {
        const std::string chosen = dialog->pick(spec);
        if (chosen.empty()) {
            AssetResult r;
            r.error = label + ": no file selected (dialog cancelled).";
            return r;
        }
        AssetResult r = load_and_validate(chosen, spec);
        if (r.ok) {
            if (!r.warning.empty()) dialog->show_warning(spec, r.warning);
            else if (spec.remember && spec.update_cache) write_cache(cache_path, chosen);
            return r;
        }
        dialog->show_error(spec, r.error + "\n\nPlease pick a different file.");
    }
}

AssetResult validate_asset_path(const std::string& path, const AssetSpec& spec) {
    const std::string label = spec.label ? spec.label : "asset";
    AssetResult r;
    if (path.empty()) {
        r.error = label + ": no file selected.";
        return r;
    }
    std::error_code ec;
    if (fs::is_regular_file(fs::path(path), ec) && !ec) return load_and_validate(path, spec);
    r.path = path;
    r.error = label + ": file is missing or is not a regular file.";
    return r;
}

}  // namespace oxbow

namespace oxbow_seam {

void write_single_line(const std::string& file, const std::string& value) {
    if (value.empty()) return;
    std::string line = value;
    try {
        // The old line has to be read before the file is opened for writing below, since that
        // truncates it.
        std::string existing = oxbow::read_first_line(fs::path(file));
        while (!existing.empty() && (existing.back() == ' ' || existing.back() == '\t' ||
                                     existing.back() == '\r' || existing.back() == '\n'))
            existing.pop_back();
        const fs::path base = fs::weakly_canonical(fs::absolute(fs::path(file)).parent_path());
        fs::path target(value);
        if (!target.is_absolute()) target = base / target;
        bool keep_existing = false;
        // A relative line that already names the same file is kept as spelled, even if it gets
        // there through a link. equivalent compares the files themselves, not the text.
        if (!existing.empty() && fs::path(existing).is_relative()) {
            std::error_code ec;
            keep_existing = fs::equivalent(base / fs::path(existing), target, ec) && !ec;
        }
        if (keep_existing) {
            line = existing;
        } else {
            std::error_code ec;
            // Links are resolved on both sides before comparing. With base /opt/oxbow,
            // /opt/oxbow/roms/a.gba becomes "roms/a.gba", while /home/a.gba would start with ".."
            // and is written as a full path. An empty relative path means that none exists, as
            // between two drives.
            const fs::path canonical = fs::weakly_canonical(target, ec);
            const fs::path relative = ec ? fs::path() : canonical.lexically_relative(base);
            if (!relative.empty() && !relative.is_absolute() && *relative.begin() != "..")
                line = relative.generic_string();
            else
                line = target.lexically_normal().string();
        }
    } catch (const fs::filesystem_error&) {
        // The calls without an error code throw; the value is then written just as it was given.
        line = value;
    }
    std::ofstream out(fs::path(file), std::ios::trunc);
    if (out) out << line << '\n';
}

}  // namespace oxbow_seam
