/*
 * Turns a release server's JSON answer into the version, page and archive details of an update,
 * and decides which of two versions is newer. The scan takes the version from the release tag and
 * picks the archive among the assets by its address; the tag check and the comparison share one
 * routine that reads the numbers out of a version text. No state is kept between calls, and input
 * that does not fit leaves fields empty or zero.
 */
#include "frontend/updater/release_text.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "host/json/json_reader.h"

namespace tova::updater_detail {
namespace {

bool is_space(char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }

bool ends_with(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// A file's size: a whole number from 0 up; anything else is no size (0).
std::uint64_t asset_size(const oxbow::json::Value& asset) {
    const oxbow::json::Value* v = asset.get("size");
    if (!v || v->type != oxbow::json::ValueType::number || v->number < 0 || v->number != std::trunc(v->number))
        return 0;
    const std::int64_t n = asset.integer("size", 0);
    // The test comes before the cast because a negative value would turn into a huge unsigned
    // size.
    return n > 0 ? static_cast<std::uint64_t>(n) : 0;
}

// "sha256:" and the hex digits, in lower case; empty for any other form.
std::string asset_digest(const oxbow::json::Value& asset) {
    std::string v = asset.str("digest", "");
    // The prefix is 7 characters long, and the prefix alone counts as no digest. "sha256:AB12"
    // gives "ab12".
    if (v.size() <= 7 || v.compare(0, 7, "sha256:") != 0) return {};
    v.erase(0, 7);
    for (char& c : v)
        if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
    return v;
}

}  // namespace

// A plain text search, not a parse: it takes the first quoted key, at whatever depth, then the
// next colon. When there is no string value, end is left untouched.
std::string json_string(const std::string& text, const std::string& key, std::size_t from, std::size_t* end) {
    const std::string needle = "\"" + key + "\"";
    // from is tested against the size first, so the unsigned subtraction cannot wrap.
    if (from >= text.size() || text.size() - from < needle.size()) return {};
    const std::size_t k = text.find(needle, from);
    if (k == std::string::npos) return {};
    std::size_t i = text.find(':', k + needle.size());
    if (i == std::string::npos) return {};
    ++i;
    while (i < text.size() && is_space(text[i])) ++i;
    if (i >= text.size() || text[i] != '"') return {};
    ++i;
    std::string out;
    while (i < text.size() && text[i] != '"') {
        // The backslash is dropped and the next character kept as it is, so an escaped quote does
        // not end the value.
        if (text[i] == '\\' && i + 1 < text.size()) ++i;
        out.push_back(text[i]);
        ++i;
    }
    if (end) *end = i;
    return out;
}

// Reads dot-separated digit runs and stops at the first other character: "v1.2.3" gives 1, 2, 3,
// "1.2-rc1" gives 1, 2, and "beta" gives nothing. An empty part is skipped, so "1..2" gives 1, 2.
std::vector<int> version_numbers(std::string text) {
    std::vector<int> out;
    if (text.empty()) return out;
    if (text[0] == 'v' || text[0] == 'V') text.erase(0, 1);
    auto digit = [&](std::size_t i) { return i < text.size() && text[i] >= '0' && text[i] <= '9'; };
    std::size_t i = 0;
    for (;;) {
        if (digit(i)) {
            // Unsigned arithmetic, then the low 32 bits: a long run wraps
            // instead of overflowing a signed integer.
            std::uint32_t v = 0;
            for (; digit(i); ++i) v = v * 10u + static_cast<std::uint32_t>(text[i] - '0');
            out.push_back(static_cast<int>(v));
        }
        // A dot at the very end stops the reading, since nothing can follow it.
        if (i + 1 < text.size() && text[i] == '.')
            ++i;
        else
            return out;
    }
}

namespace {

// The narrow alphabet leaves out slashes and spaces, so an accepted version adds no path separator
// to the name that archive_name builds.
bool valid_tag_text(const std::string& v) {
    if (v.empty() || v.size() > 32) return false;
    for (char c : v) {
        const bool ok = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '.' ||
                        c == '_' || c == '-';
        if (!ok) return false;
    }
    return true;
}

}  // namespace

std::string version_from_tag(const std::string& tag) {
    std::string v = tag;
    if (!v.empty() && (v[0] == 'v' || v[0] == 'V')) v.erase(0, 1);
    // "v1.4" gives "1.4"; "latest" has permitted characters but no number and gives "".
    if (!valid_tag_text(v) || version_numbers(v).empty()) return {};
    return v;
}

std::string archive_name(const std::string& version) { return "TOVA-" + version + "-linux-x86_64.tar.gz"; }

UpdateInfo scan_release(const std::string& text, const UpdaterConfig& config, bool* tag_refused,
                        std::string* error) {
    UpdateInfo info;
    // Set before parsing, so each return below still offers the page.
    info.page_url = config.release_page;
    if (tag_refused) *tag_refused = false;
    if (error) error->clear();
    oxbow::json::ParseOptions options;
    options.strict = true;
    options.max_size = kMaxReleaseText;
    options.unique_keys = true;
    const oxbow::json::ParseResult parsed = oxbow::json::parse(text, options);
    if (!parsed.ok || parsed.value.type != oxbow::json::ValueType::object) {
        if (error) *error = parsed.ok ? "the release text is no JSON object" : "the release text is not JSON (" + parsed.error + ")";
        return info;
    }
    const oxbow::json::Value& release = parsed.value;
    const std::string tag = release.str("tag_name", "");
    info.version = version_from_tag(tag);
    // A missing or empty tag is not a refused one; both leave the version empty, and this flag
    // tells them apart.
    if (tag_refused) *tag_refused = !tag.empty() && info.version.empty();
    const oxbow::json::Value* assets = release.get("assets");
    // An empty prefix would match every address, so it means no download. The version and page are
    // still returned.
    if (config.download_prefix.empty() || !assets || assets->type != oxbow::json::ValueType::array) return info;
    // Each file's address, size and digest come from its own entry; a later
    // matching file replaces an earlier one.
    for (const oxbow::json::Value& asset : assets->array) {
        const std::string url = asset.str("browser_download_url", "");
        if (url.compare(0, config.download_prefix.size(), config.download_prefix) != 0 ||
            url.find("/TOVA-") == std::string::npos || !ends_with(url, "-linux-x86_64.tar.gz"))
            continue;
        info.zip_url = url;
        info.zip_size = asset_size(asset);
        info.zip_sha256 = asset_digest(asset);
    }
    return info;
}

}  // namespace tova::updater_detail

namespace tova {

// Compares number by number, so 1.10 is newer than 1.9. Missing numbers count as 0, which makes
// 1.2 and 1.2.0 equal and lets a b without numbers act as 0.
bool version_newer(const std::string& a, const std::string& b) {
    const std::vector<int> va = updater_detail::version_numbers(a), vb = updater_detail::version_numbers(b);
    if (va.empty()) return false;
    for (std::size_t i = 0; i < std::max(va.size(), vb.size()); ++i) {
        const int x = i < va.size() ? va[i] : 0, y = i < vb.size() ? vb[i] : 0;
        if (x != y) return x > y;
    }
    return false;
}

}  // namespace tova
