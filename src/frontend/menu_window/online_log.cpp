/*
 * Formats an event into a fixed buffer, echoes it to the error stream and, once a path has been
 * set, appends it with a local timestamp to the log file. The path is one process-wide variable,
 * so setting it redirects the next call.
 */
#include "frontend/menu_window/online_log.h"

#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <string>
#include <system_error>

#include "platform/private_file.h"
#include "platform/user_dirs.h"

namespace tova {

namespace fs = std::filesystem;

namespace {
fs::path g_online_log;
}

void set_online_log_path(const fs::path& path) { g_online_log = path; }
const fs::path& online_log_path() { return g_online_log; }

int online_log(const char* format, ...) {
    char message[1024];
    va_list args;
    va_start(args, format);
    // A message past 1023 bytes is cut here, so the echo and the file show the same shortened
    // text.
    std::vsnprintf(message, sizeof message, format, args);
    va_end(args);
    const int echoed = std::fprintf(stderr, "TOVA online: %s\n", message);
    if (g_online_log.empty()) return echoed;
    // The log never fails its caller: each step that cannot be done only
    // costs the file's line.
    const fs::path folder = g_online_log.parent_path();
    char why[256];
    if (!folder.empty()) (void)platform_make_private_dir(folder.c_str(), why, sizeof why);
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(g_online_log, ec);
    // A missing file sets ec and skips the move. A file of exactly 524288 bytes stays, one byte
    // more moves it.
    if (!ec && size > kOnlineLogLimit) fs::rename(g_online_log, folder / "online.old.log", ec);
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    char when[32] = "";
    if (localtime_r(&now, &local)) std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &local);
    std::string line = when;
    line += "  ";
    line += message;
    line += '\n';
    (void)private_file_append(g_online_log.c_str(), line.data(), line.size());
    return echoed;
}

}  // namespace tova
