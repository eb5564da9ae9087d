#include "menu/tova_game_menu/online_save_copy.h"

#include <algorithm>
#include <system_error>

#include "menu/tova_game_menu/front_end_files.h"
#include "runtime/files/read_file.h"
#include "runtime/files/rovezo_atomic_file.h"

namespace tova {

namespace {

namespace fs = std::filesystem;

bool store(const fs::path& path, const std::vector<std::uint8_t>& bytes)
{
    return rovezo_atomic_file_store(utf8(path).c_str(), bytes.data(), bytes.size()) == 1;
}

bool blank(const std::vector<std::uint8_t>& save)
{
    return std::all_of(save.begin(), save.end(), [](std::uint8_t b) { return b == 0xFF; });
}

// The outcome for the save on disk; copied means go on with the final write.
OnlineCopy check_disk_save(const fs::path& save_path, const std::vector<std::uint8_t>& start, bool resumed,
                           std::string& reason)
{
    std::error_code ec;
    const fs::file_status status = fs::status(save_path, ec);
    if (ec && status.type() != fs::file_type::not_found) {
        reason = "cannot check the save file: " + ec.message();
        return OnlineCopy::failed;
    }
    if (status.type() == fs::file_type::not_found) {
        if (resumed) {
            reason = "there is no save file and that match was resumed";
            return OnlineCopy::kept;
        }
        if (!blank(start)) {
            reason = "there is no save file and that match did not start from a blank cartridge";
            return OnlineCopy::kept;
        }
        return OnlineCopy::copied;
    }
    const std::uintmax_t size = fs::file_size(save_path, ec);
    if (!ec && size != start.size()) {
        reason = "it is not the save that match continued";
        return OnlineCopy::kept;
    }
    // One byte more than the start save tells a file that grew since.
    std::vector<std::uint8_t> disk;
    if (!oxbow::read_file_prefix(utf8(save_path), start.size() + 1, disk)) {
        reason = "cannot read the save file";
        return OnlineCopy::failed;
    }
    if (disk != start) {
        reason = "it is not the save that match continued";
        return OnlineCopy::kept;
    }
    fs::path backup = save_path;
    backup += ".before-online.bak";
    if (!store(backup, disk)) {
        reason = "cannot write " + utf8(backup.filename());
        return OnlineCopy::failed;
    }
    return OnlineCopy::copied;
}

}  // namespace

OnlineCopy copy_online_save(const fs::path& save_path, const std::vector<std::uint8_t>& start,
                            const std::vector<std::uint8_t>& agreed, bool resumed, std::string& reason)
{
    if (agreed.empty()) {
        reason = "the agreed save could not be decoded";
        return OnlineCopy::failed;
    }
    if (save_path.empty()) {
        reason = "no save file path";
        return OnlineCopy::failed;
    }
    if (agreed == start) return OnlineCopy::unchanged;
    const OnlineCopy disk = check_disk_save(save_path, start, resumed, reason);
    if (disk != OnlineCopy::copied) return disk;
    if (!store(save_path, agreed)) {
        reason = "cannot write the save file";
        return OnlineCopy::failed;
    }
    return OnlineCopy::copied;
}

const char* online_copy_name(OnlineCopy copy)
{
    switch (copy) {
    case OnlineCopy::unchanged: return "unchanged";
    case OnlineCopy::copied: return "copied";
    case OnlineCopy::kept: return "kept";
    case OnlineCopy::failed: return "failed";
    }
    return "?";
}

fs::path newest_online_save(const fs::path& dir)
{
    std::error_code ec;
    fs::directory_iterator it(dir / "netplay", ec);
    if (ec) return {};
    fs::path newest;
    fs::file_time_type newest_time{};
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const fs::path& p = it->path();
        std::error_code e;
        if (p.extension() != ".paired" || !fs::is_regular_file(it->status(e)) || e) continue;
        const fs::file_time_type t = fs::last_write_time(p, e);
        if (e) continue;
        if (newest.empty() || t > newest_time) {
            newest = p;
            newest_time = t;
        }
    }
    return newest;
}

}  // namespace tova
