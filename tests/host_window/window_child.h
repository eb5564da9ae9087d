// A child process with its own environment, for tests that run the
// program in a real window.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace window_test {

inline std::string read_text(const std::string& path) {
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A child process with its own environment (OXBOW_ and display variables
// of the test's own environment dropped), its output in files.
class Child {
public:
    Child(const std::vector<std::string>& args, const std::map<std::string, std::string>& env, const std::string& dir)
        : out_(dir + "/child.out"), err_(dir + "/child.err") {
        std::vector<std::string> envs;
        for (char** e = environ; *e; ++e) {
            const std::string kv = *e;
            const std::string key = kv.substr(0, kv.find('='));
            if (key.rfind("OXBOW_", 0) == 0 || key == "DISPLAY" || key == "WAYLAND_DISPLAY" ||
                key.rfind("SDL_", 0) == 0 || env.count(key))
                continue;
            envs.push_back(kv);
        }
        for (const auto& [k, v] : env) envs.push_back(k + "=" + v);
        // The user folder and the cache folder stay in the child's folder
        // unless the test names its own.
        for (const auto& [xdg, leaf] : {std::pair<std::string, std::string>{"XDG_CONFIG_HOME", "/config"},
                                        std::pair<std::string, std::string>{"XDG_CACHE_HOME", "/cache"}}) {
            if (env.count(xdg)) continue;
            std::erase_if(envs, [&](const std::string& kv) { return kv.rfind(xdg + "=", 0) == 0; });
            envs.push_back(xdg + "=" + dir + leaf);
        }
        std::vector<char*> argv, envp;
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        for (auto& e : envs) envp.push_back(e.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&fa, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addchdir_np(&fa, dir.c_str());
        if (posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&fa);
    }
    ~Child() {
        if (pid_ > 0 && !waited_) {
            kill(pid_, SIGKILL);
            (void)wait();
        }
    }
    pid_t pid() const { return pid_; }
    std::string out() const { return read_text(out_); }
    std::string err() const { return read_text(err_); }
    bool wait_for_err(const std::string& text, int seconds) const {
        for (int i = 0; i < seconds * 20; ++i) {
            if (err().find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    int wait() {
        int status = 0;
        if (waitpid(pid_, &status, 0) != pid_) return -1;
        waited_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

private:
    std::string out_, err_;
    pid_t pid_ = -1;
    bool waited_ = false;
};

// A recorded KEYINPUT trace lists each change as "frame,word": for how many
// frames the game read `held`, and the last word.
struct KeyTrace {
    long frames_held = 0;
    std::string last;
};

inline KeyTrace read_key_trace(const std::string& path, const std::string& held) {
    std::istringstream lines(read_text(path));
    std::string line;
    KeyTrace t;
    long since = -1;
    while (std::getline(lines, line)) {
        if (line.empty() || line[0] == '#') continue;
        const long frame = std::stol(line.substr(0, line.find(',')));
        if (since >= 0) t.frames_held += frame - since;
        t.last = line.substr(line.find(',') + 1);
        since = t.last == held ? frame : -1;
    }
    return t;
}

inline bool have(const char* tool) {
    return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

}  // namespace window_test
