#include "ffmpeg_hqx.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "tova_process.h"

extern char** environ;

namespace fs = std::filesystem;

namespace tova_test {

namespace {

// Runs argv with stdin from /dev/null and both outputs into `log`; the exit status.
int run(const std::vector<std::string>& argv, const std::string& log) {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string read_text(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// A scratch folder, empty when it could not be made.
struct WorkDir {
    tova_test::TempDir dir;
    const fs::path path{dir.path()};
};

}  // namespace

std::string ffmpeg_with_hqx() {
    const char* path_env = std::getenv("PATH");
    if (!path_env) return {};
    std::stringstream dirs(path_env);
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        const fs::path candidate = fs::path(dir.empty() ? "." : dir) / "ffmpeg";
        if (access(candidate.c_str(), X_OK) != 0) continue;
        WorkDir work;
        if (work.path.empty()) return {};
        const std::string log = (work.path / "filters.txt").string();
        if (run({candidate.string(), "-hide_banner", "-filters"}, log) != 0) return {};
        return read_text(log).find(" hqx ") != std::string::npos ? candidate.string() : std::string{};
    }
    return {};
}

std::optional<std::vector<std::uint8_t>> ffmpeg_hqx(const std::string& ffmpeg, const std::vector<std::uint8_t>& rgb,
                                                     int width, int height, int scale, std::string& error) {
    WorkDir work;
    if (work.path.empty()) {
        error = "cannot make a temporary folder";
        return std::nullopt;
    }
    const std::string in = (work.path / "in.rgb").string(), out = (work.path / "out.rgb").string(),
                      log = (work.path / "ffmpeg.log").string();
    {
        std::ofstream f(in, std::ios::binary);
        f.write(reinterpret_cast<const char*>(rgb.data()), static_cast<std::streamsize>(rgb.size()));
    }
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    const int rc = run({ffmpeg, "-v", "error", "-f", "rawvideo", "-pix_fmt", "rgb24", "-s", size, "-i", in, "-vf",
                        "hqx=" + std::to_string(scale), "-f", "rawvideo", "-pix_fmt", "rgb24", "-y", out},
                       log);
    if (rc != 0) {
        error = "ffmpeg exited with " + std::to_string(rc) + ": " + read_text(log);
        return std::nullopt;
    }
    std::ifstream f(out, std::ios::binary);
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    const std::size_t want = static_cast<std::size_t>(width) * height * scale * scale * 3;
    if (bytes.size() != want) {
        error = "ffmpeg wrote " + std::to_string(bytes.size()) + " bytes, expected " + std::to_string(want);
        return std::nullopt;
    }
    return bytes;
}

}  // namespace tova_test
