// The copy of an online match's agreed save over the single-player save,
// made only when it cannot lose progress, and the lookup of the newest
// saved online match.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace tova {

enum class OnlineCopy { unchanged = 0, copied = 1, kept = 2, failed = 3 };

// Copies agreed over the save at save_path when what is on disk is byte for
// byte start (or there is no save, the match was not resumed and start is
// blank), keeping the old save as save_path + ".before-online.bak". On kept
// and failed, reason says why in English; otherwise it is left as it was.
// Never throws for file-system errors; a failed write leaves the save whole.
OnlineCopy copy_online_save(const std::filesystem::path& save_path, const std::vector<std::uint8_t>& start,
                            const std::vector<std::uint8_t>& agreed, bool resumed, std::string& reason);

// "unchanged", "copied", "kept", "failed", or "?" for any other value.
const char* online_copy_name(OnlineCopy copy);

// The "*.paired" regular file in dir/"netplay" written last (the first met
// on a tie); empty when there is none or the folder cannot be listed.
std::filesystem::path newest_online_save(const std::filesystem::path& dir);

}  // namespace tova
