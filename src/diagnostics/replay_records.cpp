#include "diagnostics/replay_records.h"

#include <charconv>
#include <limits>

namespace oxbow::replay_records {

namespace {

std::vector<std::string_view> fields(std::string_view line) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    for (;;) {
        const std::size_t sp = line.find(' ', start);
        out.push_back(line.substr(start, sp == std::string_view::npos ? std::string_view::npos : sp - start));
        if (sp == std::string_view::npos) return out;
        start = sp + 1;
    }
}

template <typename T>
bool number(std::string_view s, T& out, int base = 10) {
    if (s.empty() || s.front() == '+') return false;
    if constexpr (std::is_unsigned_v<T>)
        if (s.front() == '-') return false;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out, base);
    return ec == std::errc() && end == s.data() + s.size();
}

}  // namespace

std::optional<CheckpointRecord> parse_checkpoint(std::string_view line) {
    const auto f = fields(line);
    CheckpointRecord r;
    if (f.size() == 4 && f[0] == "S" && f[3].size() == 8 && number(f[1], r.offset) && number(f[2], r.size) &&
        number(f[3], r.hash, 16)) {
        r.short_hash = true;
        if (r.size < 1 || r.size > kMaxCheckpointBytes) return std::nullopt;
        return r;
    }
    if (f.size() != 5 || f[0] != "S" || !number(f[1], r.offset) || !number(f[2], r.size) ||
        f[3].size() > 16 || !number(f[3], r.hash, 16) || f[4].size() != 1)
        return std::nullopt;
    r.mode = f[4][0];
    if ((r.mode != 'C' && r.mode != 'R') || r.size < 1 || r.size > kMaxCheckpointBytes) return std::nullopt;
    return r;
}

std::optional<InputRecord> parse_input(std::string_view line) {
    const auto f = fields(line);
    if (f.size() != 13 || f[0] != "I") return std::nullopt;
    InputRecord r;
    std::uint32_t keys = 0;
    std::uint32_t geometry[6] = {};
    if (!number(f[1], r.frame) || f[2].size() > 8 || !number(f[2], keys, 16) || !number(f[3], r.input.gyro) ||
        !number(f[4], r.input.solar) || !number(f[5], r.input.rtc_seconds))
        return std::nullopt;
    for (int i = 0; i < 6; ++i)
        if (!number(f[6 + i], geometry[i]) || geometry[i] > 65535) return std::nullopt;
    if (f[12].size() != 1 || (f[12][0] != 'h' && f[12][0] != 'l')) return std::nullopt;
    r.marker = f[12][0];
    if (keys > 0x3FF || r.input.solar < -1 || r.input.solar > 255) return std::nullopt;
    const std::uint32_t w = geometry[0], h = geometry[1], l = geometry[2], rt = geometry[3], t = geometry[4],
                        b = geometry[5];
    if (w < 240 || w != 240 + l + rt || h < 160 || h != 160 + t + b) return std::nullopt;
    r.input.keyinput = static_cast<std::uint16_t>(keys);
    r.input.width = static_cast<std::uint16_t>(w);
    r.input.height = static_cast<std::uint16_t>(h);
    r.input.left = static_cast<std::uint16_t>(l);
    r.input.right = static_cast<std::uint16_t>(rt);
    r.input.top = static_cast<std::uint16_t>(t);
    r.input.bottom = static_cast<std::uint16_t>(b);
    return r;
}

std::optional<FingerprintRecord> parse_fingerprint(std::string_view line) {
    const auto f = fields(line);
    FingerprintRecord r;
    if (f.size() < 2 || f[0] != "H" || !number(f[1], r.frame)) return std::nullopt;
    for (std::size_t i = 2; i < f.size(); ++i) {
        std::uint64_t h = 0;
        if (f[i].size() > 16 || !number(f[i], h, 16)) break;
        if (i == 2) r.short_hashes = f[i].size() == 8;
        else if ((f[i].size() == 8) != r.short_hashes) break;
        r.hashes.push_back(h);
    }
    return r;
}

std::optional<std::vector<std::uint64_t>> parse_overlay_keys(std::string_view text) {
    std::vector<std::uint64_t> keys;
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] == ' ') {
            ++i;
            continue;
        }
        std::size_t j = i;
        while (j < text.size() && text[j] != ' ') ++j;
        std::uint64_t k = 0;
        if (j - i > 16 || !number(text.substr(i, j - i), k, 16)) return std::nullopt;
        keys.push_back(k);
        i = j;
    }
    return keys;
}

}  // namespace oxbow::replay_records
