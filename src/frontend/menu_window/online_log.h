// The log of online play: one line per event in the user folder's
// netplay/online.log, echoed to the error stream.
#pragma once

#include <cstdint>
#include <filesystem>

namespace tova {

// Empty until the online screen first opens; then only the echo is written.
void set_online_log_path(const std::filesystem::path& path);
const std::filesystem::path& online_log_path();

// Remote text goes in as a "%s" argument, never as the format. Returns what
// the echo wrote.
int online_log(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Past this size the log moves to online.old.log before the next line.
inline constexpr std::uintmax_t kOnlineLogLimit = 0x80000;

}  // namespace tova
