// A private Xvfb with the tools a user's desktop has, for driving the real
// program: xdotool, screenshots, zenity on the same display, and the
// window manager's close request.
#pragma once

#include <X11/Xlib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "frontend/menu_window/png_texture.h"
#include "xvfb_display.h"

extern char** environ;

namespace menu_test {

namespace fs = std::filesystem;

inline void pause_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Polls until done holds or ms of real time passed (a slow check, such as a
// screenshot on a loaded machine, counts against the time too).
inline bool wait_until(const std::function<bool()>& done, int ms) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < until) {
        if (done()) return true;
        pause_ms(50);
    }
    return done();
}

inline std::string read_text(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The program as a user starts it: its own environment, its output in a file.
class Program {
public:
    Program(const std::vector<std::string>& args, const std::vector<std::string>& env, const fs::path& log) {
        std::vector<char*> argv, envp;
        std::vector<std::string> a = args, e = env;
        for (auto& s : a) argv.push_back(s.data());
        argv.push_back(nullptr);
        for (auto& s : e) envp.push_back(s.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&fa, 1, 2);
        // A group of its own: the menu children it starts go with it.
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attr, 0);
        if (posix_spawn(&pid_, argv[0], &fa, &attr, argv.data(), envp.data()) != 0) pid_ = -1;
        posix_spawnattr_destroy(&attr);
        posix_spawn_file_actions_destroy(&fa);
    }
    ~Program() {
        if (pid_ > 0) kill(-pid_, SIGKILL);
        if (pid_ > 0 && code_ == kRunning) {
            waitpid(pid_, nullptr, 0);
        }
    }
    pid_t pid() const { return pid_; }
    // The exit code, or kRunning.
    int wait(int ms) {
        wait_until([&] {
            int status = 0;
            if (code_ == kRunning && waitpid(pid_, &status, WNOHANG) == pid_)
                code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            return code_ != kRunning;
        }, ms);
        return code_;
    }
    static constexpr int kRunning = -1000;

private:
    pid_t pid_ = -1;
    int code_ = kRunning;
};

class Desktop {
public:
    Desktop(const fs::path& dir, const fs::path& shots) : dir_(dir), shots_(shots), xvfb_(dir.string(), "1280x720x24") {
        fs::create_directories(shots_);
    }
    bool ready() const { return !xvfb_.display().empty(); }
    const std::string& display() const { return xvfb_.display(); }

    int run(const std::string& command) const {
        return std::system(("DISPLAY=" + display() + " " + command + " >/dev/null 2>&1").c_str());
    }
    std::string output(const std::string& command) const {
        std::string out;
        if (FILE* p = popen(("DISPLAY=" + display() + " " + command + " 2>/dev/null").c_str(), "r")) {
            char buf[512];
            while (fgets(buf, sizeof buf, p)) out += buf;
            pclose(p);
        }
        while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
        return out;
    }
    // The first window whose name matches exactly and, when given, whose
    // process is (or is not) pid.
    std::string window(const std::string& name, int ms, pid_t pid = 0, bool same_pid = true) const {
        std::string found;
        wait_until([&] {
            std::istringstream ids(output("xdotool search --onlyvisible --name '^" + name + "$'"));
            for (std::string id; ids >> id;) {
                if (pid == 0) return !(found = id).empty();
                const pid_t owner = std::atoi(output("xdotool getwindowpid " + id).c_str());
                if ((owner == pid) == same_pid && owner > 0) return !(found = id).empty();
            }
            return false;
        }, ms);
        return found;
    }
    void place(const std::string& id, int w, int h) const {
        run("xdotool windowsize " + id + " " + std::to_string(w) + " " + std::to_string(h));
        run("xdotool windowmove " + id + " 0 0");
        pause_ms(300);
    }
    // The pointer glides in a few steps, as a hand moves it: a single jump
    // of it is not always taken as hovering by the window under Xvfb.
    void click(int x, int y, const std::string& modifier = "") const {
        for (int dx : {40, 20, 10, 0}) {
            run("xdotool mousemove " + std::to_string(x - dx) + " " + std::to_string(y));
            pause_ms(50);
        }
        pause_ms(150);
        if (!modifier.empty()) run("xdotool keydown " + modifier);
        run("xdotool mousedown 1");
        pause_ms(80);
        run("xdotool mouseup 1");
        if (!modifier.empty()) run("xdotool keyup " + modifier);
        pause_ms(250);
    }
    void keys(const std::string& names) const {
        // One key a few frames apart: keyboard navigation moves once a frame.
        run("xdotool key --delay 200 " + names);
        pause_ms(400);
    }
    void type(const std::string& text) const {
        run("xdotool type --delay 30 '" + text + "'");
        pause_ms(200);
    }
    void focus(const std::string& id) const {
        run("xdotool windowfocus " + id);
        pause_ms(150);
    }
    // The window manager's "close" for a window.
    void close(const std::string& id) const {
        Display* d = XOpenDisplay(display().c_str());
        if (!d) return;
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = static_cast<Window>(std::stoul(id));
        e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
        e.xclient.format = 32;
        e.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
        e.xclient.data.l[1] = CurrentTime;
        XSendEvent(d, e.xclient.window, False, NoEventMask, &e);
        XCloseDisplay(d);
    }
    tova::RgbaImage shot(const std::string& name) const {
        const fs::path file = shots_ / (name + ".png");
        run("import -window root -depth 8 PNG32:" + file.string());
        return tova::read_png_file(file);
    }

private:
    fs::path dir_, shots_;
    tova_test::Xvfb xvfb_;
};

struct Rgb {
    int r, g, b;
};

inline Rgb pixel(const tova::RgbaImage& img, int x, int y) {
    if (img.pixels.empty() || x < 0 || y < 0 || x >= img.width || y >= img.height) return {-1, -1, -1};
    const std::uint8_t* p = &img.pixels[(static_cast<std::size_t>(y) * img.width + x) * 4];
    return {p[0], p[1], p[2]};
}

inline bool near(Rgb a, Rgb b, int tol = 6) {
    return std::abs(a.r - b.r) <= tol && std::abs(a.g - b.g) <= tol && std::abs(a.b - b.b) <= tol;
}

// Pixels of about this colour in the rectangle.
inline int count(const tova::RgbaImage& img, int x0, int y0, int x1, int y1, Rgb c, int tol = 6) {
    int n = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) n += near(pixel(img, x, y), c, tol);
    return n;
}

}  // namespace menu_test
