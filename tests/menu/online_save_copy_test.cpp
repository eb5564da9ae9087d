// The online save copy against real save files: every outcome with its
// reason and the bytes left on disk, and the newest saved online match.
#include <gtest/gtest.h>

#include <linux/capability.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "menu/tova_game_menu/online_save_copy.h"
#include "menu_files_fixture.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

std::optional<Bytes> bytes_of(const fs::path& p)
{
    std::error_code ec;
    if (!fs::is_regular_file(p, ec)) return std::nullopt;
    std::ifstream in(p, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void put(const fs::path& p, const Bytes& b)
{
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), static_cast<long>(b.size()));
}

const Bytes kBlank(0x8000, 0xFF);
const Bytes kOld{1, 2, 3, 4};
const Bytes kNew{9, 8, 7, 6, 5};
const Bytes kOldChanged{1, 2, 0, 4};
const Bytes kOldLonger{1, 2, 3, 4, 5};

struct CopyCase {
    const char* name;
    std::optional<Bytes> disk;  // the single-player save before, none when absent
    Bytes start, agreed;
    bool resumed;
    tova::OnlineCopy outcome;
    const char* reason;
    std::optional<Bytes> disk_after, backup_after;
};

using tova::OnlineCopy;

const CopyCase kCopyCases[] = {
    {"unchanged_without_save", std::nullopt, kOld, kOld, false, OnlineCopy::unchanged, "", std::nullopt,
     std::nullopt},
    {"unchanged_whatever_is_on_disk", kOldChanged, kOld, kOld, true, OnlineCopy::unchanged, "", kOldChanged,
     std::nullopt},
    {"no_save_blank_start", std::nullopt, kBlank, kNew, false, OnlineCopy::copied, "", kNew, std::nullopt},
    {"no_save_empty_start", std::nullopt, Bytes{}, kNew, false, OnlineCopy::copied, "", kNew, std::nullopt},
    {"no_save_not_blank", std::nullopt, Bytes{0xFF, 0x00, 0xFF}, kNew, false, OnlineCopy::kept,
     "there is no save file and that match did not start from a blank cartridge", std::nullopt, std::nullopt},
    {"no_save_resumed", std::nullopt, kBlank, kNew, true, OnlineCopy::kept,
     "there is no save file and that match was resumed", std::nullopt, std::nullopt},
    {"save_one_byte_longer", kOldLonger, kOld, kNew, false, OnlineCopy::kept, "it is not the save that match continued",
     kOldLonger, std::nullopt},
    {"save_changed_since", kOldChanged, kOld, kNew, false, OnlineCopy::kept, "it is not the save that match continued",
     kOldChanged, std::nullopt},
    {"save_is_the_start", kOld, kOld, kNew, false, OnlineCopy::copied, "", kNew, kOld},
    {"resumed_save_is_the_start", kOld, kOld, kNew, true, OnlineCopy::copied, "", kNew, kOld},
    {"empty_save_is_the_start", Bytes{}, Bytes{}, kNew, false, OnlineCopy::copied, "", kNew, Bytes{}},
    {"agreed_empty", kOld, kOld, Bytes{}, false, OnlineCopy::failed, "the agreed save could not be decoded", kOld,
     std::nullopt},
};

class CopyOutcome : public MenuFilesTest, public ::testing::WithParamInterface<CopyCase> {};

TEST_P(CopyOutcome, LeavesTheseBytes)
{
    const CopyCase& c = GetParam();
    const fs::path save = dir / "gorsk-hollow-lantern.sav";
    const fs::path backup = dir / "gorsk-hollow-lantern.sav.before-online.bak";
    if (c.disk) put(save, *c.disk);
    std::string reason;
    EXPECT_EQ(tova::copy_online_save(save, c.start, c.agreed, c.resumed, reason), c.outcome);
    EXPECT_EQ(reason, c.reason);
    EXPECT_EQ(bytes_of(save), c.disk_after);
    EXPECT_EQ(bytes_of(backup), c.backup_after);
    int entries = 0;
    for (const auto& e : fs::directory_iterator(dir)) entries += e.path() != save && e.path() != backup;
    EXPECT_EQ(entries, 0);  // nothing else written beside them
}

INSTANTIATE_TEST_SUITE_P(Cases, CopyOutcome, ::testing::ValuesIn(kCopyCases),
                         CaseName());

using OnlineCopyFiles = MenuFilesTest;

TEST_F(OnlineCopyFiles, ASecondCopyReplacesTheBackup)
{
    const fs::path save = dir / "s.sav";
    put(save, kOld);
    std::string reason;
    ASSERT_EQ(tova::copy_online_save(save, kOld, kNew, false, reason), OnlineCopy::copied);
    const Bytes third{4, 4, 4};
    ASSERT_EQ(tova::copy_online_save(save, kNew, third, false, reason), OnlineCopy::copied);
    EXPECT_EQ(reason, "");
    EXPECT_EQ(bytes_of(save), third);
    EXPECT_EQ(bytes_of(dir / "s.sav.before-online.bak"), kNew);
}

TEST_F(OnlineCopyFiles, FailuresKeepTheSaveWhole)
{
    std::string reason = "caller's";
    EXPECT_EQ(tova::copy_online_save(fs::path(), kOld, kNew, false, reason), OnlineCopy::failed);
    EXPECT_EQ(reason, "no save file path");

    // The backup's place is taken by a folder: the save stays as it was.
    const fs::path save = dir / "s.sav";
    put(save, kOld);
    fs::create_directories(dir / "s.sav.before-online.bak" / "x");
    EXPECT_EQ(tova::copy_online_save(save, kOld, kNew, false, reason), OnlineCopy::failed);
    EXPECT_EQ(reason, "cannot write s.sav.before-online.bak");
    EXPECT_EQ(bytes_of(save), kOld);

    // A folder where the save should be cannot be read.
    fs::create_directory(dir / "folder.sav");
    EXPECT_EQ(tova::copy_online_save(dir / "folder.sav", kOld, kNew, false, reason), OnlineCopy::failed);
    EXPECT_EQ(reason, "cannot read the save file");

    // A status that fails for another reason than absence.
    fs::create_symlink("loop.sav", dir / "loop.sav");
    EXPECT_EQ(tova::copy_online_save(dir / "loop.sav", kOld, kNew, false, reason), OnlineCopy::failed);
    EXPECT_EQ(reason, "cannot check the save file: Too many levels of symbolic links");

    // No save and a blank start, but the final write has no folder to go to.
    EXPECT_EQ(tova::copy_online_save(dir / "none" / "s.sav", kBlank, kNew, false, reason), OnlineCopy::failed);
    EXPECT_EQ(reason, "cannot write the save file");
    EXPECT_FALSE(fs::exists(dir / "none"));
}

// Runs the copy in a child that, even as root, must respect the folder's
// permissions; gives the outcome and the reason.
std::pair<int, std::string> copy_without_override(const fs::path& save, const Bytes& start, const Bytes& agreed)
{
    int out[2];
    if (pipe(out) != 0) return {-1, "pipe"};
    const pid_t pid = fork();
    if (pid == 0) {
        close(out[0]);
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct caps[2]{};
        if (syscall(SYS_capget, &header, caps) != 0) _exit(2);
        for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER}) caps[0].effective &= ~(1u << cap);
        if (syscall(SYS_capset, &header, caps) != 0) _exit(3);
        std::string reason;
        const int outcome = static_cast<int>(tova::copy_online_save(save, start, agreed, false, reason));
        const std::string text = std::to_string(outcome) + " " + reason;
        if (write(out[1], text.data(), text.size()) != static_cast<ssize_t>(text.size())) _exit(4);
        _exit(0);
    }
    close(out[1]);
    std::string text;
    char buf[256];
    for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || text.empty()) return {-1, "child failed"};
    return {std::stoi(text), text.substr(text.find(' ') + 1)};
}

TEST_F(OnlineCopyFiles, AReadOnlyFolderFailsAndKeepsTheOldSave)
{
    const fs::path folder = dir / "saves";
    fs::create_directory(folder);
    put(folder / "s.sav", kOld);
    fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
    const auto [outcome, reason] = copy_without_override(folder / "s.sav", kOld, kNew);
    fs::permissions(folder, fs::perms::owner_all);
    EXPECT_EQ(outcome, static_cast<int>(OnlineCopy::failed));
    EXPECT_EQ(reason, "cannot write s.sav.before-online.bak");
    EXPECT_EQ(bytes_of(folder / "s.sav"), kOld);
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
}

TEST(OnlineCopyName, WordsAndTheUnknown)
{
    EXPECT_STREQ(tova::online_copy_name(OnlineCopy::unchanged), "unchanged");
    EXPECT_STREQ(tova::online_copy_name(OnlineCopy::copied), "copied");
    EXPECT_STREQ(tova::online_copy_name(OnlineCopy::kept), "kept");
    EXPECT_STREQ(tova::online_copy_name(OnlineCopy::failed), "failed");
    EXPECT_STREQ(tova::online_copy_name(static_cast<OnlineCopy>(7)), "?");
}

using NewestOnlineSave = MenuFilesTest;

TEST_F(NewestOnlineSave, TheLaterPairedFileOnly)
{
    EXPECT_TRUE(tova::newest_online_save(dir).empty());  // no netplay folder
    const fs::path net = dir / "netplay";
    fs::create_directory(net);
    EXPECT_TRUE(tova::newest_online_save(dir).empty());
    const auto now = fs::file_time_type::clock::now();
    const auto at = [&](const char* name, int hours_ago) {
        std::ofstream(net / name) << "x";
        fs::last_write_time(net / name, now - std::chrono::hours(hours_ago));
    };
    at("session-old.paired", 5);
    at("session-new.paired", 2);
    at("session-caps.PAIRED", 0);
    at("session-other.paired.bak", 0);
    at("paired", 0);
    fs::create_directory(net / "x.paired");
    fs::last_write_time(net / "x.paired", now);
    fs::create_directories(net / "sub");
    at("sub/session-deep.paired", 0);
    EXPECT_EQ(tova::newest_online_save(dir), net / "session-new.paired");
    fs::last_write_time(net / "session-old.paired", now - std::chrono::hours(1));
    EXPECT_EQ(tova::newest_online_save(dir), net / "session-old.paired");
}

}  // namespace
