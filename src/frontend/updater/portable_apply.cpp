/*
 * Swaps the files of a staging folder into the folder that holds it by renaming them, then starts
 * the program found there. An existing target is first renamed to a backup, and each finished move
 * is recorded so that a later failure can undo them in reverse. The backups outlive the swap and
 * are cleared by a separate clean-up call.
 */
#include "frontend/updater/portable_apply.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <system_error>
#include <vector>

#include "frontend/updater/unpack.h"
#include "platform/process_spawn.h"

namespace tova::updater_detail {
namespace fs = std::filesystem;
namespace {

bool regular_file(const fs::path& p) {
    // lstat judges a symbolic link itself and not what it points to, so a link does not count as a
    // regular file.
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool exists_no_follow(const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0;
}

struct Moved {
    fs::path target;
    bool had_old;
};

void roll_back(const std::vector<Moved>& moved, const RenameFn& rename_fn) {
    for (auto it = moved.rbegin(); it != moved.rend(); ++it) {
        std::error_code ec;
        fs::remove(it->target, ec);
        // The new file has just been removed, so the backup can take its name back. Where nothing
        // was replaced, removal alone restores the former state.
        if (it->had_old) rename_fn((it->target.string() + kBackupSuffix).c_str(), it->target.c_str());
    }
    std::fputs("TOVA: portable update could not replace the files\n", stderr);
}

}  // namespace

bool apply_portable_update(const fs::path& staging, const RenameFn& rename_given, long* started_pid) {
    const RenameFn rename_fn = rename_given ? rename_given : RenameFn([](const char* a, const char* b) {
        return std::rename(a, b);
    });
    // The staging path must have no trailing slash, or parent_path would give the staging folder
    // itself.
    const fs::path target_dir = staging.parent_path();
    std::vector<fs::path> files;
    std::error_code ec;
    // The list is complete before the first move, because renaming files out of a tree while
    // walking it would disturb the walk.
    for (fs::recursive_directory_iterator it(staging, ec), end; !ec && it != end; it.increment(ec))
        if (regular_file(it->path())) files.push_back(it->path());
    std::sort(files.begin(), files.end());  // a fixed order: the same roll-back every time
    std::vector<Moved> moved;
    for (const fs::path& from : files) {
        const fs::path rel = from.lexically_relative(staging);
        const fs::path target = target_dir / rel;
        const std::string backup = target.string() + kBackupSuffix;
        fs::create_directories(target.parent_path(), ec);
        if (regular_file(backup)) fs::remove(backup, ec);
        const bool had_old = exists_no_follow(target);
        // A folder or link in the target's place is not replaced; it makes the whole update roll
        // back.
        if (had_old && (!regular_file(target) || rename_fn(target.c_str(), backup.c_str()) != 0)) {
            roll_back(moved, rename_fn);
            return false;
        }
        if (rename_fn(from.c_str(), target.c_str()) != 0) {
            // This file is not in moved yet, so roll_back would miss its backup.
            if (had_old) rename_fn(backup.c_str(), target.c_str());
            roll_back(moved, rename_fn);
            return false;
        }
        moved.push_back({target, had_old});
    }
    fs::remove_all(staging, ec);
    const std::string program = (target_dir / kProgramName).string();
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    char why[256] = "";
    const long pid = platform_spawn_detached(program.c_str(), argv, target_dir.c_str(), why, sizeof why);
    if (started_pid) *started_pid = pid;
    if (pid < 0) std::fprintf(stderr, "TOVA: cannot start the updated program: %s\n", why);
    // A failed start also gives false, but the new files stay in place: the roll-back covers
    // failed moves.
    return pid >= 0;
}

void remove_update_leftovers(const fs::path& program_dir) {
    std::error_code ec;
    fs::remove_all(program_dir / kStagingName, ec);
    const std::string suffix = kBackupSuffix;
    std::vector<fs::path> old;
    for (fs::recursive_directory_iterator it(program_dir, ec), end; !ec && it != end; it.increment(ec)) {
        if (it.depth() > 3) it.disable_recursion_pending();
        const std::string name = it->path().filename().string();
        // The name must be longer than the suffix, so a file called just ".tova-old" is kept.
        if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0 &&
            regular_file(it->path()))
            old.push_back(it->path());
    }
    for (const fs::path& p : old) fs::remove(p, ec);
}

bool is_portable_copy(const fs::path& program_dir) {
    // An empty path would make the marker a relative name, looked up in the current directory.
    return !program_dir.empty() && regular_file(program_dir / kPortableMarker);
}

}  // namespace tova::updater_detail
