// Reading the release server's answer: a key scan (the text is never parsed
// as a whole), version numbers and the rule for a usable release tag.
#ifndef TOVA_FRONTEND_UPDATER_RELEASE_TEXT_H
#define TOVA_FRONTEND_UPDATER_RELEASE_TEXT_H

#include <cstddef>
#include <string>
#include <vector>

#include "frontend/updater/updater.h"

namespace tova::updater_detail {

// The string value of the first "key" at or after from; the index of its
// closing quote goes to end. Empty when there is none.
std::string json_string(const std::string& text, const std::string& key, std::size_t from, std::size_t* end = nullptr);

std::vector<int> version_numbers(std::string text);

// The release's version from its tag: one leading v removed, then 1 to 32 of
// [0-9A-Za-z._-] that give at least one number; anything else gives "".
std::string version_from_tag(const std::string& tag);

// The portable archive's name for a version.
std::string archive_name(const std::string& version);

// The whole scan of a release text: version, page and the portable archive
// under the download prefix. tag_refused is set when a tag was present but
// unusable.
UpdateInfo scan_release(const std::string& text, const UpdaterConfig& config, bool* tag_refused = nullptr);

}  // namespace tova::updater_detail

#endif
