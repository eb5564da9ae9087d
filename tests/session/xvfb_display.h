// Xvfb on a display number it picks itself, for the life of a test.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace tova_test {

class Xvfb {
public:
    explicit Xvfb(const std::string& dir, const std::string& screen = "1280x800x24") {
        int fds[2];
        if (pipe(fds) != 0) return;
        const std::string fd = std::to_string(fds[1]);
        std::vector<std::string> args = {"/usr/bin/Xvfb", "-displayfd", fd, "-screen", "0", screen, "-nolisten",
                                         "tcp"};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addclose(&fa, fds[0]);
        posix_spawn_file_actions_addopen(&fa, 2, (dir + "/xvfb.err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&fa);
        close(fds[1]);
        // Xvfb writes the number and the newline in two writes and dies if the
        // pipe is closed between them, so read up to the newline.
        std::string got;
        char c = 0;
        while (read(fds[0], &c, 1) == 1 && c != '\n') got.push_back(c);
        close(fds[0]);
        if (!got.empty()) display_ = ":" + std::to_string(std::atoi(got.c_str()));
    }
    ~Xvfb() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    const std::string& display() const { return display_; }

private:
    pid_t pid_ = -1;
    std::string display_;
};

// A window's top-left corner on the display, from xwininfo.
inline bool window_origin(const std::string& display, const char* title, int* x, int* y) {
    const std::string cmd = "DISPLAY=" + display + " xwininfo -name '" + title + "'";
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return false;
    char line[256];
    int found = 0;
    while (std::fgets(line, sizeof line, p)) {
        if (std::sscanf(line, " Absolute upper-left X: %d", x) == 1) ++found;
        if (std::sscanf(line, " Absolute upper-left Y: %d", y) == 1) ++found;
    }
    pclose(p);
    return found == 2;
}

}  // namespace tova_test
