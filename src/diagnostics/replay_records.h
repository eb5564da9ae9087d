// Strict readers of the replay text records. Every field must be there, in
// range, separated by single spaces, with nothing after it.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "diagnostics/diagnostic_replay.h"

namespace oxbow::replay_records {

struct CheckpointRecord {
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
    std::uint64_t hash = 0;
    char mode = 'C';
    // The older "S offset size fnv32" form: no mode, a 32-bit FNV-1a.
    bool short_hash = false;
};

struct InputRecord {
    std::uint64_t frame = 0;
    DiagnosticFrameInput input;
    char marker = 'l';
};

struct FingerprintRecord {
    std::uint64_t frame = 0;
    std::vector<std::uint64_t> hashes;
    bool short_hashes = false;  // eight hex digits each: 32-bit FNV-1a
};

inline constexpr std::uint64_t kMaxCheckpointBytes = 67108864;

// "S offset size hash mode", mode C or R, size 1..64 MiB.
std::optional<CheckpointRecord> parse_checkpoint(std::string_view line);
// "I frame keys gyro solar rtc width height left right top bottom marker".
std::optional<InputRecord> parse_input(std::string_view line);
// "H frame" and its hashes; the hashes stop at the first field that is not
// one (so a damaged field shows as a layout difference). None when the
// frame does not read.
std::optional<FingerprintRecord> parse_fingerprint(std::string_view line);
// Overlay keys: hexadecimal numbers separated by spaces; none on any other
// character.
std::optional<std::vector<std::uint64_t>> parse_overlay_keys(std::string_view text);

}  // namespace oxbow::replay_records
