// Swapping an unpacked update into a portable folder: each file moves over
// its old self, which is kept as "<name>.tova-old" until the next start, and
// every move is undone when one fails.
#ifndef TOVA_FRONTEND_UPDATER_PORTABLE_APPLY_H
#define TOVA_FRONTEND_UPDATER_PORTABLE_APPLY_H

#include <filesystem>
#include <functional>

namespace tova::updater_detail {

using RenameFn = std::function<int(const char* from, const char* to)>;

// Moves every regular file of staging into its parent folder, then starts the
// new program there. False after a roll-back or when the start fails.
// started_pid receives the new program's process id.
bool apply_portable_update(const std::filesystem::path& staging, const RenameFn& rename_fn = {},
                           long* started_pid = nullptr);

// What an earlier update left in the program folder: the staging folder and
// backups (regular files only, at most three folders deep).
void remove_update_leftovers(const std::filesystem::path& program_dir);

// Whether the copy in program_dir is portable (its folder holds the marker).
bool is_portable_copy(const std::filesystem::path& program_dir);

}  // namespace tova::updater_detail

#endif
