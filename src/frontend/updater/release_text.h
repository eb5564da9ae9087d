// Reading the release server's answer: the release as JSON, version numbers
// and the rule for a usable release tag.
#ifndef TOVA_FRONTEND_UPDATER_RELEASE_TEXT_H
#define TOVA_FRONTEND_UPDATER_RELEASE_TEXT_H

#include <cstddef>
#include <string>
#include <vector>

#include "frontend/updater/updater.h"

namespace tova::updater_detail {

// The largest release text read.
inline constexpr std::size_t kMaxReleaseText = std::size_t{1} << 20;

// The string value of the first "key" at or after from; the index of its
// closing quote goes to end. Empty when there is none.
std::string json_string(const std::string& text, const std::string& key, std::size_t from, std::size_t* end = nullptr);

std::vector<int> version_numbers(std::string text);

// The release's version from its tag: one leading v removed, then 1 to 32 of
// [0-9A-Za-z._-] that give at least one number; anything else gives "".
std::string version_from_tag(const std::string& tag);

// The portable archive's name for a version.
std::string archive_name(const std::string& version);

// The release text read as one JSON object (strict, at most kMaxReleaseText
// bytes, no member named twice): version, page and the portable archive
// under the download prefix from the "assets" entries. tag_refused is set
// when a tag was present but unusable; error says why a text that is not
// such an object gave nothing but the page.
UpdateInfo scan_release(const std::string& text, const UpdaterConfig& config, bool* tag_refused = nullptr,
                        std::string* error = nullptr);

}  // namespace tova::updater_detail

#endif
