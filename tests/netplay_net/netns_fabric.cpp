#include "netns_fabric.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace netplay_net {

namespace {

const char* const kTools[] = {"/usr/sbin/ip", "/usr/sbin/nft", "/usr/bin/vde_switch", "/usr/bin/wirefilter"};

bool sh(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

pid_t read_pid(const std::string& path) {
    std::ifstream in(path);
    long pid = 0;
    in >> pid;
    return pid > 1 ? static_cast<pid_t>(pid) : -1;
}

constexpr int kDaemonExitLimitMs = 10000;

// Waits until every process behind the pidfds has exited (the daemons are
// not our children, so their exit is what a pidfd reports); false when one
// still runs at the limit.
bool wait_exited(std::vector<pollfd>& fds, int limit_ms) {
    const auto end_by = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
    for (;;) {
        std::erase_if(fds, [](const pollfd& p) { return p.fd < 0; });
        if (fds.empty()) return true;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end_by - std::chrono::steady_clock::now()).count();
        if (left <= 0) return false;
        const int n = poll(fds.data(), fds.size(), static_cast<int>(left));
        if (n < 0 && errno != EINTR) return false;
        for (pollfd& p : fds)
            if (p.revents != 0) {
                close(p.fd);
                p.fd = -1;
            }
    }
}

// Kills the daemons and whatever still runs in the namespaces, waits for
// the daemons to be gone, removes the namespaces and the folder. Safe to
// run more than once; false when a daemon outlived its SIGKILL.
bool tear_down(const std::string& dir, const std::vector<std::string>& names) {
    std::error_code ec;
    std::vector<pid_t> daemons;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec))
        if (entry.path().extension() == ".pid") daemons.push_back(read_pid(entry.path().string()));
    std::vector<pollfd> exits;
    for (pid_t p : daemons)
        if (p > 0) {
            // opened before the signal: the pidfd keeps naming this process
            const int fd = static_cast<int>(syscall(SYS_pidfd_open, p, 0));
            if (fd >= 0) exits.push_back({fd, POLLIN, 0});
            kill(p, SIGTERM);
        }
    for (const std::string& n : names) sh("for p in $(/usr/sbin/ip netns pids " + n + "); do kill -9 $p; done");
    usleep(100 * 1000);
    for (pid_t p : daemons)
        if (p > 0) kill(p, SIGKILL);
    const bool gone = wait_exited(exits, kDaemonExitLimitMs);
    for (const pollfd& p : exits) close(p.fd);
    for (const std::string& n : names) sh("/usr/sbin/ip netns del " + n);
    std::filesystem::remove_all(dir, ec);
    return gone;
}

// The guardian waits for the pipe to close (the fabric's end, or the test
// process's death) and then tears everything down.
pid_t start_guardian(const std::string& dir, const std::vector<std::string>& names, int* write_end) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        setsid();
        signal(SIGINT, SIG_IGN);
        signal(SIGTERM, SIG_IGN);
        // keep no test output pipe open, or the test runner waits for us
        const int null_fd = open("/dev/null", O_RDWR);
        for (int fd = 0; fd < 1024; ++fd)
            if (fd != fds[0] && fd != null_fd) close(fd);
        dup2(null_fd, 0);
        dup2(null_fd, 1);
        dup2(null_fd, 2);
        char byte;
        while (read(fds[0], &byte, 1) != 0) {
        }
        _exit(tear_down(dir, names) ? 0 : 3);
    }
    close(fds[0]);
    if (pid < 0) {
        close(fds[1]);
        return -1;
    }
    *write_end = fds[1];
    return pid;
}

}  // namespace

std::string NetnsFabric::unavailable_reason() {
    if (geteuid() != 0) return "network namespaces need root";
    if (access("/dev/net/tun", R_OK | W_OK) != 0) return "/dev/net/tun is missing";
    for (const char* tool : kTools)
        if (access(tool, X_OK) != 0) return std::string(tool) + " is missing (scripts/deps.sh installs it)";
    return "";
}

NetnsFabric::NetnsFabric(const FabricOptions& options) : options_(options) {
    error_ = unavailable_reason();
    if (!error_.empty()) return;
    std::string pattern = "/tmp/tvnf.XXXXXX";
    if (!mkdtemp(pattern.data())) {
        error_ = "cannot make the fabric folder";
        return;
    }
    dir_ = pattern;
    static std::atomic<int> serial{0};
    const std::string stem = "tvnf" + std::to_string(getpid()) + "x" + std::to_string(serial++) + "p";
    for (int k = 0; k < options_.peers; ++k) names_.push_back(stem + std::to_string(k));
    guardian_ = start_guardian(dir_, names_, &guard_fd_);
    if (guardian_ < 0) {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
        error_ = "cannot start the fabric's guardian";
        return;
    }
    error_ = build();
}

std::string NetnsFabric::build() {
    auto fail = [](const std::string& what) { return "cannot make the fabric: " + what; };
    if (!sh("/usr/bin/vde_switch -d -s " + dir_ + "/hub -p " + dir_ + "/hub.pid")) return fail("hub switch");
    std::string wire = "";
    if (options_.wire_delay_ms > 0 || options_.wire_jitter_ms > 0)
        wire = " -d " + std::to_string(options_.wire_delay_ms) + "+" + std::to_string(options_.wire_jitter_ms) + "U";
    for (int k = 0; k < options_.peers; ++k) {
        const std::string& n = names_[static_cast<size_t>(k)];
        const std::string sw = dir_ + "/s" + std::to_string(k);
        if (!sh("/usr/sbin/ip netns add " + n)) return fail("namespace " + n);
        if (!run_in(k, "/usr/bin/vde_switch -d -t tap0 -s " + sw + " -p " + sw + ".pid"))
            return fail("switch of " + n);
        if (!sh("/usr/bin/wirefilter -v " + sw + ":" + dir_ + "/hub" + wire + " --daemon --pidfile " + dir_ + "/w" +
                std::to_string(k) + ".pid"))
            return fail("wire of " + n);
        if (!sh("/usr/sbin/ip -n " + n + " link set lo up") || !sh("/usr/sbin/ip -n " + n + " link set tap0 up") ||
            !sh("/usr/sbin/ip -n " + n + " addr add " + address(k) + "/24 dev tap0"))
            return fail("addresses of " + n);
    }
    return "";
}

NetnsFabric::~NetnsFabric() {
    if (guard_fd_ >= 0) close(guard_fd_);
    if (guardian_ > 0) {
        int status = 0;
        if (waitpid(guardian_, &status, 0) == guardian_ && WIFEXITED(status) && WEXITSTATUS(status) == 3)
            std::fprintf(stderr, "netns fabric %s: a switch or wire daemon still ran %d ms after SIGKILL\n",
                         dir_.c_str(), kDaemonExitLimitMs);
    }
}

std::string NetnsFabric::address(int peer) const { return "10.232.0." + std::to_string(peer + 1); }

std::vector<std::string> NetnsFabric::exec_prefix(int peer) const {
    return {"/usr/sbin/ip", "netns", "exec", name(peer)};
}

bool NetnsFabric::run_in(int peer, const std::string& command) const {
    return sh("/usr/sbin/ip netns exec " + name(peer) + " " + command);
}

bool NetnsFabric::nft_file(int peer, const std::string& text) const {
    const std::string path = dir_ + "/rules" + std::to_string(peer) + ".nft";
    {
        std::ofstream out(path);
        out << text;
        if (!out) return false;
    }
    return run_in(peer, "/usr/sbin/nft -f " + path);
}

bool NetnsFabric::set_loss(int percent) {
    bool good = true;
    for (int k = 0; k < options_.peers; ++k) {
        run_in(k, "/usr/sbin/nft delete table inet tova_loss");
        if (percent <= 0) continue;
        std::ostringstream t;
        t << "table inet tova_loss {\n  chain input {\n    type filter hook input priority 0; policy accept;\n"
          << "    meta l4proto udp numgen random mod 100 < " << percent << " drop\n  }\n}\n";
        good = nft_file(k, t.str()) && good;
    }
    return good;
}

bool NetnsFabric::cut(int peer) {
    return nft_file(peer,
                    "table inet tova_cut {\n"
                    "  chain input {\n    type filter hook input priority -10; policy accept;\n"
                    "    meta l4proto udp drop\n  }\n"
                    "  chain output {\n    type filter hook output priority -10; policy accept;\n"
                    "    meta l4proto udp drop\n  }\n}\n");
}

bool NetnsFabric::heal(int peer) { return run_in(peer, "/usr/sbin/nft delete table inet tova_cut"); }

int NetnsFabric::open_udp(int peer, int port) const {
    const int own = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    const int there = open(("/run/netns/" + name(peer)).c_str(), O_RDONLY | O_CLOEXEC);
    int fd = -1;
    if (own >= 0 && there >= 0 && setns(there, CLONE_NEWNET) == 0) {
        fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        inet_pton(AF_INET, address(peer).c_str(), &a.sin_addr);
        if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            close(fd);
            fd = -1;
        }
        if (setns(own, CLONE_NEWNET) != 0) std::abort();  // this thread must not stay in the peer's namespace
    }
    if (own >= 0) close(own);
    if (there >= 0) close(there);
    return fd;
}

}  // namespace netplay_net
