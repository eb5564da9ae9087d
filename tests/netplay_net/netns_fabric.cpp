/*
 * Builds a small test network out of Linux network namespaces, in which vde switches and
 * wirefilter wires join every peer to one hub switch. Peers sit on the hub directly or behind a
 * router namespace that masquerades them, and a wan namespace can hold a coturn relay. The
 * constructor fixes all names, forks a guardian that knows them and only then builds. Closing the
 * pipe to the guardian, by the destructor or by the death of the process, starts the teardown.
 * Loss and cuts are nftables tables loaded into the running peers. Build steps report failure as
 * text, with an empty string for success.
 */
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

// These are the tools that the plain fabric needs. coturn and miniupnpd are not among them, so
// where one is asked for but not installed, the constructor ends with an error instead of the
// fabric counting as unavailable.
const char* const kTools[] = {"/usr/sbin/ip", "/usr/sbin/nft", "/usr/bin/vde_switch", "/usr/bin/wirefilter"};

// The string goes through the shell, so callers must pass text that needs no quoting. A non-zero
// exit, a death by signal and a failure to start the shell all come back as false.
bool sh(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

// Loads an nftables file into a namespace.
bool nft_in(const std::string& dir, const std::string& ns, const std::string& stem, const std::string& text) {
    const std::string path = dir + "/" + stem + ".nft";
    {
        // The inner block closes the stream, so the rules are on disk before nft reads them. A
        // later call with the same stem overwrites the file, which is harmless to rules already
        // loaded.
        std::ofstream out(path);
        out << text;
        if (!out) return false;
    }
    return sh("/usr/sbin/ip netns exec " + ns + " /usr/sbin/nft -f " + path);
}

// A UDP socket bound in the namespace; -1 on failure.
int udp_in(const std::string& ns, const std::string& address, int port) {
    // setns moves only the calling thread, so the way back is taken from thread-self, and it must
    // be open before the switch.
    const int own = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    const int there = open(("/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
    int fd = -1;
    if (own >= 0 && there >= 0 && setns(there, CLONE_NEWNET) == 0) {
        // A socket belongs to the namespace it was created in, so it keeps working there after the
        // thread has gone back.
        fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        inet_pton(AF_INET, address.c_str(), &a.sin_addr);
        if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            close(fd);
            fd = -1;
        }
        if (setns(own, CLONE_NEWNET) != 0) std::abort();  // this thread must not stay in the other namespace
    }
    if (own >= 0) close(own);
    if (there >= 0) close(there);
    return fd;
}

// A missing, empty or unreadable file leaves pid at 0 and gives -1. Values of 1 and below are
// refused because kill would take 0 as the caller's own process group, a negative number as a
// group or every process, and 1 as init.
pid_t read_pid(const std::string& path) {
    std::ifstream in(path);
    long pid = 0;
    in >> pid;
    return pid > 1 ? static_cast<pid_t>(pid) : -1;
}

// Whether a UDP socket on the port is bound in the process's namespace.
bool udp_port_bound(pid_t pid, int port) {
    // This path lists the sockets of the namespace that the process lives in, so the caller need
    // not enter it.
    std::ifstream in("/proc/" + std::to_string(pid) + "/net/udp");
    std::string line;
    std::getline(in, line);  // the heading
    char want[8];
    // The kernel prints ports as four upper-case hex digits after a colon: port 5000 is looked for
    // as :1388, the last five characters of the local address field.
    std::snprintf(want, sizeof want, ":%04X", port);
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string slot, local;
        fields >> slot >> local;
        if (local.size() > 5 && local.compare(local.size() - 5, 5, want) == 0) return true;
    }
    return false;
}

constexpr int kDaemonExitLimitMs = 10000;

// Waits until every process behind the pidfds has exited (the daemons are
// not our children, so their exit is what a pidfd reports); false when one
// still runs at the limit.
bool wait_exited(std::vector<pollfd>& fds, int limit_ms) {
    // The deadline is fixed once, so an early wake-up does not extend the wait: when one process
    // exits after 3 of 10 seconds, the next poll gets the remaining 7.
    const auto end_by = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
    for (;;) {
        // Entries closed below are dropped here, and an empty list counts as success. After a
        // false return the vector holds the descriptors still open, and the caller must close
        // them.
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
    // If the folder is already gone, the error code makes this loop empty, which is what lets a
    // second run pass through.
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec))
        if (entry.path().extension() == ".pid") daemons.push_back(read_pid(entry.path().string()));
    std::vector<pollfd> exits;
    for (pid_t p : daemons)
        if (p > 0) {
            // opened before the signal: the pidfd keeps naming this process
            const int fd = static_cast<int>(syscall(SYS_pidfd_open, p, 0));
            // A process without a pidfd is still signalled, but its exit is not waited for.
            if (fd >= 0) exits.push_back({fd, POLLIN, 0});
            kill(p, SIGTERM);
        }
    // Switches, coturn and miniupnpd run inside the namespaces and get SIGKILL here at once. The
    // hub switch and the wires run outside, so they have the pause below to act on SIGTERM.
    for (const std::string& n : names) sh("for p in $(/usr/sbin/ip netns pids " + n + "); do kill -9 $p; done");
    usleep(100 * 1000);
    for (pid_t p : daemons)
        if (p > 0) kill(p, SIGKILL);
    const bool gone = wait_exited(exits, kDaemonExitLimitMs);
    for (const pollfd& p : exits) close(p.fd);
    // The namespaces go after their processes, since a running process would keep its namespace
    // alive even without the name. The folder goes last because the pid files were read from it.
    for (const std::string& n : names) sh("/usr/sbin/ip netns del " + n);
    std::filesystem::remove_all(dir, ec);
    return gone;
}

// The guardian waits for the pipe to close (the fabric's end, or the test
// process's death) and then tears everything down.
pid_t start_guardian(const std::string& dir, const std::vector<std::string>& names, int* write_end) {
    int fds[2];
    // Close-on-exec keeps the write end out of the daemons started later. A daemon that inherited
    // it would hold the pipe open, and the guardian would not see the test process die.
    if (pipe2(fds, O_CLOEXEC) != 0) return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        // In its own session the guardian is not hit by signals sent to the test's process group,
        // and it ignores the two that would usually end it, so it outlives an interrupted test.
        setsid();
        signal(SIGINT, SIG_IGN);
        signal(SIGTERM, SIG_IGN);
        // keep no test output pipe open, or the test runner waits for us
        const int null_fd = open("/dev/null", O_RDWR);
        // This also closes the child's own copy of the write end; with that open, the read below
        // would never report the end of the pipe.
        for (int fd = 0; fd < 1024; ++fd)
            if (fd != fds[0] && fd != null_fd) close(fd);
        dup2(null_fd, 0);
        dup2(null_fd, 1);
        dup2(null_fd, 2);
        char byte;
        // Only a result of 0, the end of the pipe, leaves the loop; a byte or an interrupted read
        // goes round again.
        while (read(fds[0], &byte, 1) != 0) {
        }
        // _exit skips the exit handlers and the buffered output copied from the test process.
        // Status 3 tells the destructor that a daemon outlived its SIGKILL.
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

// Gives the first obstacle found, or an empty string when the fabric can be built. The constructor
// takes the result over as its own error text.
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
    // mkdtemp replaces the six X in place, so the string must be writable and holds the real
    // folder name afterwards.
    std::string pattern = "/tmp/tvnf.XXXXXX";
    if (!mkdtemp(pattern.data())) {
        error_ = "cannot make the fabric folder";
        return;
    }
    dir_ = pattern;
    // The process id separates test processes that run side by side, the serial separates fabrics
    // within one process. Process 4242 names its first fabric's spaces tvnf4242x0p0 for a peer,
    // tvnf4242x0r0 for a router and tvnf4242x0w for the wan.
    static std::atomic<int> serial{0};
    const std::string stem = "tvnf" + std::to_string(getpid()) + "x" + std::to_string(serial++) + "p";
    std::vector<std::string> all;
    for (int k = 0; k < options_.peers; ++k) {
        names_.push_back(stem + std::to_string(k));
        all.push_back(names_.back());
        if (options_.routers) {
            routers_.push_back(stem.substr(0, stem.size() - 1) + "r" + std::to_string(k));
            all.push_back(routers_.back());
        }
    }
    if (options_.wan) {
        wan_ = stem.substr(0, stem.size() - 1) + "w";
        all.push_back(wan_);
    }
    // The guardian must start before the first namespace or daemon exists, so that a crash halfway
    // through build is cleaned up too. It works on a copy of the names made by fork, so the list
    // has to be complete here.
    guardian_ = start_guardian(dir_, all, &guard_fd_);
    if (guardian_ < 0) {
        std::error_code ec;
        // Without a guardian nobody else would remove the folder.
        std::filesystem::remove_all(dir_, ec);
        error_ = "cannot start the fabric's guardian";
        return;
    }
    error_ = build();
}

// Starts a daemon that writes its pid file and waits until the file holds
// the pid, so no one reads it half written.
bool NetnsFabric::daemon(const std::string& command, const std::string& pid_file) {
    if (!sh(command)) return false;
    // Up to 500 tries 10 ms apart give the daemon about five seconds. A stale pid file at this
    // path would end the wait too early, so it must be gone before a restart.
    for (int i = 0; i < 500; ++i) {
        if (read_pid(pid_file) > 0) {
            pid_files_.push_back(pid_file);
            return true;
        }
        usleep(10 * 1000);
    }
    return false;
}

std::string NetnsFabric::build() {
    auto fail = [](const std::string& what) { return "cannot make the fabric: " + what; };
    // The hub comes first because every wire plugs into it.
    if (!daemon("/usr/bin/vde_switch -d -s " + dir_ + "/hub -p " + dir_ + "/hub.pid", dir_ + "/hub.pid"))
        return fail("hub switch");
    std::string wire = "";
    // A delay of 8 and a jitter of 2 give -d 8+2U; with both at 0 the option is left out. The
    // delay counts per wire, so two peers are twice this value apart.
    if (options_.wire_delay_ms > 0 || options_.wire_jitter_ms > 0)
        wire = " -d " + std::to_string(options_.wire_delay_ms) + "+" + std::to_string(options_.wire_jitter_ms) + "U";
    for (int k = 0; k < options_.peers; ++k) {
        if (options_.routers) {
            const std::string e = build_router(k, wire);
            if (!e.empty()) return fail(e);
            continue;
        }
        const std::string& n = names_[static_cast<size_t>(k)];
        const std::string sw = dir_ + "/s" + std::to_string(k);
        if (!sh("/usr/sbin/ip netns add " + n)) return fail("namespace " + n);
        // The switch has to run in the peer's namespace for tap0 to appear there. Its socket
        // folder is on the shared file system, where the wire, which runs outside, can reach it.
        if (!daemon("/usr/sbin/ip netns exec " + n + " /usr/bin/vde_switch -d -t tap0 -s " + sw + " -p " + sw + ".pid",
                    sw + ".pid"))
            return fail("switch of " + n);
        const std::string wpid = dir_ + "/w" + std::to_string(k) + ".pid";
        if (!daemon("/usr/bin/wirefilter -v " + sw + ":" + dir_ + "/hub" + wire + " --daemon --pidfile " + wpid, wpid))
            return fail("wire of " + n);
        if (!sh("/usr/sbin/ip -n " + n + " link set lo up") || !sh("/usr/sbin/ip -n " + n + " link set tap0 up") ||
            !sh("/usr/sbin/ip -n " + n + " addr add " + address(k) + "/24 dev tap0"))
            return fail("addresses of " + n);
        // Peers without routers have no default route, so a packet to the limited broadcast
        // address needs this one to leave through tap0.
        if (options_.broadcast_route && !sh("/usr/sbin/ip -n " + n + " route add 255.255.255.255/32 dev tap0"))
            return fail("broadcast route of " + n);
    }
    // The wire of the wan gets no delay option, so traffic between a peer and the wan is delayed
    // once, by the peer's wire. The chain stops at the first step that fails.
    if (options_.wan) {
        const std::string sw = dir_ + "/sw";
        if (!sh("/usr/sbin/ip netns add " + wan_) ||
            !daemon("/usr/sbin/ip netns exec " + wan_ + " /usr/bin/vde_switch -d -t tap0 -s " + sw + " -p " + sw +
                        ".pid",
                    sw + ".pid") ||
            !daemon("/usr/bin/wirefilter -v " + sw + ":" + dir_ + "/hub --daemon --pidfile " + dir_ + "/ww.pid",
                    dir_ + "/ww.pid") ||
            !sh("/usr/sbin/ip -n " + wan_ + " link set lo up") || !sh("/usr/sbin/ip -n " + wan_ + " link set tap0 up") ||
            !sh("/usr/sbin/ip -n " + wan_ + " addr add " + wan_address() + "/24 dev tap0"))
            return fail("the wan namespace");
        if (options_.coturn) {
            const std::string e = start_coturn();
            if (!e.empty()) return fail(e);
        }
    }
    // An upnp_router outside the range of peers, such as -1, means that no router starts with
    // miniupnpd.
    if (options_.routers && options_.upnp_router >= 0 && options_.upnp_router < options_.peers) {
        const std::string e = start_miniupnpd(options_.upnp_router, options_.upnp_methods);
        if (!e.empty()) return fail(e);
    }
    return "";
}

// The router takes the peer's switch and wire; a veth pair joins it to the
// peer, whose traffic leaves masqueraded as the router's hub address. The
// chains are the ones miniupnpd adds its rules to.
std::string NetnsFabric::build_router(int k, const std::string& wire) {
    const std::string& n = names_[static_cast<size_t>(k)];
    const std::string& r = routers_[static_cast<size_t>(k)];
    const std::string sw = dir_ + "/s" + std::to_string(k);
    // Each peer gets a private subnet of its own: for k = 0 it is 192.168.1, with the router at .1
    // and the peer at .2.
    const std::string lan = "192.168." + std::to_string(k + 1);
    if (!sh("/usr/sbin/ip netns add " + r) || !sh("/usr/sbin/ip netns add " + n)) return "namespaces of " + n;
    if (!daemon("/usr/sbin/ip netns exec " + r + " /usr/bin/vde_switch -d -t tap0 -s " + sw + " -p " + sw + ".pid",
                sw + ".pid"))
        return "switch of " + r;
    const std::string wpid = dir_ + "/w" + std::to_string(k) + ".pid";
    if (!daemon("/usr/bin/wirefilter -v " + sw + ":" + dir_ + "/hub" + wire + " --daemon --pidfile " + wpid, wpid))
        return "wire of " + r;
    const std::string ip = "/usr/sbin/ip ";
    // The order matters: both namespaces must exist before the veth pair is made across them, and
    // the default route is accepted only once eth0 is up and has an address in the router's
    // subnet.
    if (!sh(ip + "-n " + r + " link set lo up") || !sh(ip + "-n " + r + " link set tap0 up") ||
        !sh(ip + "-n " + r + " addr add " + router_address(k) + "/24 dev tap0") ||
        !sh(ip + "link add lan0 netns " + r + " type veth peer name eth0 netns " + n) ||
        !sh(ip + "-n " + r + " link set lan0 up") || !sh(ip + "-n " + r + " addr add " + lan + ".1/24 dev lan0") ||
        !sh(ip + "-n " + n + " link set lo up") || !sh(ip + "-n " + n + " link set eth0 up") ||
        !sh(ip + "-n " + n + " addr add " + address(k) + "/24 dev eth0") ||
        !sh(ip + "-n " + n + " route add default via " + lan + ".1") ||
        !sh(ip + "netns exec " + r + " /usr/sbin/sysctl -qw net.ipv4.ip_forward=1"))
        return "addresses of " + r;
    // The jump precedes the masquerade, so miniupnpd's rules are tried first. The optional input
    // chain drops new UDP flows from the hub that end at the router itself; replies to masqueraded
    // traffic and ports that a mapping redirects to the peer do not match it. The optional hub_udp
    // chain runs at -150, ahead of address translation at -100, and lets in UDP from the wan
    // address only, so peers can reach each other just through the relay.
    const std::string rules =
        "table inet filter {\n"
        "  chain forward {\n    type filter hook forward priority 0; policy accept;\n    jump miniupnpd\n  }\n"
        "  chain miniupnpd {\n  }\n"
        "  chain prerouting {\n    type nat hook prerouting priority -100; policy accept;\n"
        "    jump prerouting_miniupnpd\n  }\n"
        "  chain postrouting {\n    type nat hook postrouting priority 100; policy accept;\n"
        "    jump postrouting_miniupnpd\n    oifname \"tap0\" masquerade\n  }\n"
        "  chain prerouting_miniupnpd {\n  }\n  chain postrouting_miniupnpd {\n  }\n" +
        std::string(options_.routers_drop_unsolicited
                        ? "  chain input {\n    type filter hook input priority 0; policy accept;\n"
                          "    iifname \"tap0\" meta l4proto udp ct state new drop\n  }\n"
                        : "") +
        std::string(options_.routers_relay_only && options_.wan
                        ? "  chain hub_udp {\n    type filter hook prerouting priority -150; policy accept;\n"
                          "    iifname \"tap0\" meta l4proto udp ip saddr != " + wan_address() + " drop\n  }\n"
                        : "") +
        "}\n";
    if (!nft_in(dir_, r, "router" + std::to_string(k), rules)) return "nftables of " + r;
    return "";
}

std::string NetnsFabric::start_coturn() {
    const std::string conf = dir_ + "/turnserver.conf";
    {
        std::ofstream out(conf);
        // coturn listens and relays on the wan address only and asks for the fabric's fixed user.
        // The relay ports 49152 to 49400 allow 249 relayed addresses at a time.
        out << "listening-ip=" << wan_address() << "\nrelay-ip=" << wan_address() << "\nlistening-port="
            << kFabricTurnPort << "\nmin-port=49152\nmax-port=49400\nlt-cred-mech\nuser=" << kFabricTurnUser << ":"
            << kFabricTurnPassword << "\nrealm=" << kFabricTurnRealm
            << "\nno-tls\nno-dtls\nno-cli\nno-ipv6\nsimple-log\npidfile=" << dir_ << "/turn.pid\nuserdb=" << dir_
            << "/turndb\nlog-file=" << dir_ << "/turn.log\n";
        if (!out) return "coturn's configuration";
    }
    if (!daemon("/usr/sbin/ip netns exec " + wan_ + " /usr/bin/turnserver -c " + conf + " -o", dir_ + "/turn.pid"))
        return "coturn (see " + dir_ + "/turn.log)";
    // Its pid file comes before its sockets; an agent that asks earlier
    // meets a closed port and never gathers its relay candidate.
    const pid_t turn = read_pid(dir_ + "/turn.pid");
    // Waits up to about ten seconds. The loop also ends when the tries run out, so the check is
    // made once more to tell the two apart.
    for (int i = 0; i < 1000 && !udp_port_bound(turn, kFabricTurnPort); ++i) usleep(10 * 1000);
    if (!udp_port_bound(turn, kFabricTurnPort)) return "coturn does not listen (see " + dir_ + "/turn.log)";
    // Its sockets come before its authentication threads and user
    // database; on a loaded machine the gap is seconds, and an agent whose
    // allocation falls in it never gathers its relay candidate. Opening the
    // database is the last of its start.
    const auto started = [&] {
        // The log is opened afresh on each call, so lines written since the last look are seen.
        std::ifstream log(dir_ + "/turn.log");
        for (std::string line; std::getline(log, line);)
            if (line.find("DB connection success") != std::string::npos) return true;
        return false;
    };
    for (int i = 0; i < 2000 && !started(); ++i) usleep(10 * 1000);
    if (!started()) return "coturn did not open its user database (see " + dir_ + "/turn.log)";
    return "";
}

// Replaces the router's miniupnpd while the fabric runs. In methods, bit 1 turns on UPnP and bit 2
// NAT-PMP, so 3 offers both and 0 only stops the daemon. False also covers a fabric without
// routers and a peer out of range.
bool NetnsFabric::set_upnp(int peer, int methods) {
    if (!options_.routers || peer < 0 || peer >= options_.peers) return false;
    const std::string pid_file = dir_ + "/upnp" + std::to_string(peer) + ".pid";
    const pid_t old = read_pid(pid_file);
    if (old > 0) {
        std::vector<pollfd> exits;
        const int fd = static_cast<int>(syscall(SYS_pidfd_open, old, 0));
        // If the old process is already gone, no pidfd opens, the list stays empty and the wait
        // succeeds at once.
        if (fd >= 0) exits.push_back({fd, POLLIN, 0});
        kill(old, SIGTERM);  // it removes its rules on the way out
        const bool gone = wait_exited(exits, kDaemonExitLimitMs);
        for (const pollfd& p : exits) close(p.fd);
        // A new daemon must not start beside the old one, which would still hold the port and
        // could remove rules while the new one adds its own.
        if (!gone) return false;
        // With the old file left in place, daemon would read the old pid and report success before
        // the new process had written its own.
        std::remove(pid_file.c_str());
        std::erase(pid_files_, pid_file);
    }
    return methods == 0 || start_miniupnpd(peer, methods).empty();
}

std::string NetnsFabric::start_miniupnpd(int k, int methods) {
    const std::string conf = dir_ + "/miniupnpd" + std::to_string(k) + ".conf";
    const std::string pid = dir_ + "/upnp" + std::to_string(k) + ".pid";
    {
        std::ofstream out(conf);
        out << "ext_ifname=tap0\nlistening_ip=lan0\nhttp_port=5000\nenable_upnp="
            << ((methods & 1) ? "yes" : "no") << "\nenable_natpmp=" << ((methods & 2) ? "yes" : "no")
            << "\nsecure_mode=yes\nsystem_uptime=yes\nuuid=3d3cec3a-8cf0-11e0-98ee-001a6bd2d07b\nlease_file=" << dir_
            << "/upnp" << k << ".leases\nallow 1024-65535 192.168." << (k + 1)
            << ".0/24 1024-65535\ndeny 0-65535 0.0.0.0/0 0-65535\n";
        if (!out) return "miniupnpd's configuration";
    }
    if (!daemon("/usr/sbin/ip netns exec " + router_name(k) + " /usr/sbin/miniupnpd -f " + conf + " -P " + pid, pid))
        return "miniupnpd in " + router_name(k);
    return "";
}

NetnsFabric::~NetnsFabric() {
    // Closing the write end is the signal to tear down. The wait after it keeps the destructor
    // from returning until the guardian has finished, so a following test does not overlap with
    // these daemons.
    if (guard_fd_ >= 0) close(guard_fd_);
    if (guardian_ > 0) {
        int status = 0;
        if (waitpid(guardian_, &status, 0) == guardian_ && WIFEXITED(status) && WEXITSTATUS(status) == 3)
            std::fprintf(stderr, "netns fabric %s: a switch or wire daemon still ran %d ms after SIGKILL\n",
                         dir_.c_str(), kDaemonExitLimitMs);
    }
}

// Returns the first three parts of the address without a trailing dot, since callers append a dot
// and the host number. A hub_subnet in the options must have the same form.
std::string NetnsFabric::hub() const {
    if (!options_.hub_subnet.empty()) return options_.hub_subnet;
    return options_.routers ? "203.0.113" : "10.232.0";
}

std::string NetnsFabric::address(int peer) const {
    if (options_.routers) return "192.168." + std::to_string(peer + 1) + ".2";
    return hub() + "." + std::to_string(peer + 1);
}

std::string NetnsFabric::router_address(int peer) const { return hub() + "." + std::to_string(peer + 1); }
std::string NetnsFabric::router_lan_address(int peer) const { return "192.168." + std::to_string(peer + 1) + ".1"; }
// Hosts on the hub count up from 1, so 200 stays free as long as there are fewer than 200 peers.
std::string NetnsFabric::wan_address() const { return hub() + ".200"; }

std::vector<std::string> NetnsFabric::router_exec_prefix(int peer) const {
    return {"/usr/sbin/ip", "netns", "exec", router_name(peer)};
}

std::vector<std::string> NetnsFabric::wan_exec_prefix() const { return {"/usr/sbin/ip", "netns", "exec", wan_}; }

std::vector<std::string> NetnsFabric::exec_prefix(int peer) const {
    return {"/usr/sbin/ip", "netns", "exec", name(peer)};
}

bool NetnsFabric::run_in(int peer, const std::string& command) const {
    // The command is appended to a shell line, so anything after a semicolon or a pipe sign would
    // run outside the namespace.
    return sh("/usr/sbin/ip netns exec " + name(peer) + " " + command);
}

bool NetnsFabric::nft_file(int peer, const std::string& text) const {
    return nft_in(dir_, name(peer), "rules" + std::to_string(peer), text);
}

bool NetnsFabric::set_loss(int percent) {
    bool good = true;
    for (int k = 0; k < options_.peers; ++k) {
        // Loading a file adds to a table that already exists, so the old table must go first: 10 %
        // on top of 5 % would drop about 14.5 %. The result is ignored because the first call
        // finds no table.
        run_in(k, "/usr/sbin/nft delete table inet tova_loss");
        if (percent <= 0) continue;
        std::ostringstream t;
        // The generator yields 0 to 99, so a limit of 5 drops 5 in 100 on average. Only the
        // receiving side drops, so a datagram between two peers faces the loss once.
        t << "table inet tova_loss {\n  chain input {\n    type filter hook input priority 0; policy accept;\n"
          << "    meta l4proto udp numgen random mod 100 < " << percent << " drop\n  }\n}\n";
        // nft_file stands before the && so that the remaining peers still get their rules after
        // one has failed.
        good = nft_file(k, t.str()) && good;
    }
    return good;
}

bool NetnsFabric::cut(int peer) {
    // Drops UDP in both directions while the interface and the sockets stay as they are. The table
    // is separate from the loss table, so heal can remove it without changing the loss.
    return nft_file(peer,
                    "table inet tova_cut {\n"
                    "  chain input {\n    type filter hook input priority -10; policy accept;\n"
                    "    meta l4proto udp drop\n  }\n"
                    "  chain output {\n    type filter hook output priority -10; policy accept;\n"
                    "    meta l4proto udp drop\n  }\n}\n");
}

// Returns false when the peer was not cut, since there is no table to delete.
bool NetnsFabric::heal(int peer) { return run_in(peer, "/usr/sbin/nft delete table inet tova_cut"); }

// The caller owns the returned descriptor and must close it.
int NetnsFabric::open_udp(int peer, int port) const { return udp_in(name(peer), address(peer), port); }

int NetnsFabric::open_wan_udp(int port) const { return wan_.empty() ? -1 : udp_in(wan_, wan_address(), port); }

}  // namespace netplay_net
