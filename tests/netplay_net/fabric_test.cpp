// The namespace fabric on its own, measured with plain UDP: the wires' delay
// and jitter, the share nftables drops, a cut that lasts its three seconds
// and heals, and nothing left behind (also when the test process is killed).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "netns_fabric.h"

namespace {

using netplay_net::FabricOptions;
using netplay_net::monotonic_ms;
using netplay_net::NetnsFabric;

constexpr int kPort = 47100;

sockaddr_in endpoint(const std::string& address, int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, address.c_str(), &a.sin_addr);
    return a;
}

bool readable(int fd, int ms) {
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, ms) == 1;
}

// Sends back whatever arrives until stopped; counts what it saw.
struct Echo {
    int fd;
    std::atomic<bool> stop{false};
    std::atomic<int> seen{0};
    std::thread thread;
    explicit Echo(int socket_fd) : fd(socket_fd), thread([this] { run(); }) {}
    ~Echo() {
        stop = true;
        thread.join();
        close(fd);
    }
    void run() {
        char buf[64];
        while (!stop) {
            if (!readable(fd, 20)) continue;
            sockaddr_in from{};
            socklen_t len = sizeof from;
            const ssize_t n = recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
            if (n <= 0) continue;
            ++seen;
            sendto(fd, buf, static_cast<size_t>(n), 0, reinterpret_cast<sockaddr*>(&from), len);
        }
    }
};

struct Probe {
    uint32_t seq;
    uint64_t sent_ms;
};

// Round trips of `count` probes, one every `gap_ms`, from peer `from` to the
// echo at `to`; a lost probe gives no entry.
std::vector<double> round_trips(NetnsFabric& f, int from, int to, int count, int gap_ms) {
    const int fd = f.open_udp(from, 0);
    EXPECT_GE(fd, 0);
    const sockaddr_in target = endpoint(f.address(to), kPort);
    std::vector<double> rtts;
    std::vector<uint64_t> sent(static_cast<size_t>(count), 0);
    uint64_t next = monotonic_ms();
    int issued = 0;
    const uint64_t end_by = next + static_cast<uint64_t>(count * gap_ms) + 1500;
    while (monotonic_ms() < end_by) {
        if (issued < count && monotonic_ms() >= next) {
            Probe p{static_cast<uint32_t>(issued), monotonic_ms()};
            sent[static_cast<size_t>(issued)] = p.sent_ms;
            sendto(fd, &p, sizeof p, 0, reinterpret_cast<const sockaddr*>(&target), sizeof target);
            ++issued;
            next += static_cast<uint64_t>(gap_ms);
        }
        if (!readable(fd, 1)) continue;
        Probe p{};
        if (recv(fd, &p, sizeof p, 0) == static_cast<ssize_t>(sizeof p) && p.seq < static_cast<uint32_t>(count))
            rtts.push_back(static_cast<double>(monotonic_ms() - p.sent_ms));
    }
    close(fd);
    return rtts;
}

#define SKIP_WITHOUT_FABRIC()                                                            \
    do {                                                                                 \
        const std::string why = NetnsFabric::unavailable_reason();                       \
        if (!why.empty()) GTEST_SKIP() << "no network namespaces here: " << why;         \
    } while (0)

TEST(NetnsFabric, RoundTripsFollowTheWiresDelayAndJitter) {
    SKIP_WITHOUT_FABRIC();
    struct Case {
        int delay, jitter;
        double min_floor, median_low, median_high;  // ms; a round trip crosses four wire legs
        bool spread;
    };
    const Case cases[] = {
        {0, 0, 0, 0, 15, false},
        {20, 10, 38, 60, 110, true},
        {40, 0, 158, 158, 200, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("wire " + std::to_string(c.delay) + "+-" + std::to_string(c.jitter) + " ms");
        NetnsFabric f(FabricOptions{2, c.delay, c.jitter});
        ASSERT_TRUE(f.ok()) << f.error();
        Echo echo(f.open_udp(1, kPort));
        ASSERT_GE(echo.fd, 0);
        round_trips(f, 0, 1, 3, 20);  // neighbour discovery first
        auto rtts = round_trips(f, 0, 1, 120, 10);
        ASSERT_GE(rtts.size(), 115u);
        std::sort(rtts.begin(), rtts.end());
        const double median = rtts[rtts.size() / 2];
        printf("  wire %d+-%d ms: round trip min %.0f median %.0f max %.0f ms\n", c.delay, c.jitter, rtts.front(),
               median, rtts.back());
        EXPECT_GE(rtts.front(), c.min_floor);
        EXPECT_GE(median, c.median_low);
        EXPECT_LE(median, c.median_high);
        if (c.spread) {
            EXPECT_GE(rtts[rtts.size() * 9 / 10] - rtts[rtts.size() / 10], 10.0);
        }
    }
}

TEST(NetnsFabric, NftablesDropsTheShareAsked) {
    SKIP_WITHOUT_FABRIC();
    NetnsFabric f(FabricOptions{2, 0, 0});
    ASSERT_TRUE(f.ok()) << f.error();
    Echo echo(f.open_udp(1, kPort));
    ASSERT_GE(echo.fd, 0);
    round_trips(f, 0, 1, 3, 20);
    struct Case {
        int loss;
        double low, high;  // share of datagrams that arrive at the far peer
    } const cases[] = {{0, 0.995, 1.0}, {5, 0.92, 0.98}, {20, 0.74, 0.86}, {0, 0.995, 1.0}};
    const int count = 2000;
    for (const Case& c : cases) {
        SCOPED_TRACE("loss " + std::to_string(c.loss) + " %");
        ASSERT_TRUE(f.set_loss(c.loss));
        const int before = echo.seen;
        const auto rtts = round_trips(f, 0, 1, count, 1);
        const double arrived = static_cast<double>(echo.seen - before) / count;
        const double answered = static_cast<double>(rtts.size()) / count;
        printf("  loss %d %%: %.3f arrived, %.3f answered\n", c.loss, arrived, answered);
        EXPECT_GE(arrived, c.low);
        EXPECT_LE(arrived, c.high);
        // the answer crosses the loss a second time, on the way in to peer 0
        EXPECT_NEAR(answered, arrived * arrived, 0.04);
    }
}

TEST(NetnsFabric, ACutLastsItsTimeAndHealsOnlyThatPeer) {
    SKIP_WITHOUT_FABRIC();
    NetnsFabric f(FabricOptions{3, 5, 0});
    ASSERT_TRUE(f.ok()) << f.error();
    Echo one(f.open_udp(1, kPort)), two(f.open_udp(2, kPort));
    ASSERT_GE(one.fd, 0);
    ASSERT_GE(two.fd, 0);
    const int fd = f.open_udp(0, 0);
    ASSERT_GE(fd, 0);
    const sockaddr_in to[2] = {endpoint(f.address(1), kPort), endpoint(f.address(2), kPort)};
    uint64_t last_answer[2] = {0, 0}, longest_gap[2] = {0, 0};
    uint64_t answers_after_heal[2] = {0, 0};
    const uint64_t t0 = monotonic_ms();
    uint64_t next = t0, cut_at = 0, healed_at = 0;
    for (uint64_t now = t0; now < t0 + 6000; now = monotonic_ms()) {
        if (!cut_at && now >= t0 + 1000) {
            ASSERT_TRUE(f.cut(1));
            cut_at = monotonic_ms();
        }
        if (cut_at && !healed_at && now >= cut_at + 3000) {
            ASSERT_TRUE(f.heal(1));
            healed_at = monotonic_ms();
        }
        if (now >= next) {
            for (const sockaddr_in& a : to) sendto(fd, "p", 1, 0, reinterpret_cast<const sockaddr*>(&a), sizeof a);
            next += 10;
        }
        if (!readable(fd, 1)) continue;
        sockaddr_in from{};
        socklen_t len = sizeof from;
        char b;
        if (recvfrom(fd, &b, 1, 0, reinterpret_cast<sockaddr*>(&from), &len) != 1) continue;
        const int k = from.sin_addr.s_addr == to[0].sin_addr.s_addr ? 0 : 1;
        const uint64_t t = monotonic_ms();
        if (last_answer[k]) longest_gap[k] = std::max(longest_gap[k], t - last_answer[k]);
        last_answer[k] = t;
        if (healed_at) ++answers_after_heal[k];
    }
    close(fd);
    printf("  longest silence: cut peer %llu ms, other peer %llu ms\n", (unsigned long long)longest_gap[0],
           (unsigned long long)longest_gap[1]);
    EXPECT_GE(longest_gap[0], 2900u);
    EXPECT_LE(longest_gap[0], 3600u);
    EXPECT_LE(longest_gap[1], 500u);
    EXPECT_GT(answers_after_heal[0], 100u);
    EXPECT_GT(answers_after_heal[1], 100u);
}

bool namespace_exists(const std::string& name) {
    return std::filesystem::exists("/run/netns/" + name);
}

std::vector<pid_t> pids_in(const std::vector<std::string>& pid_files) {
    std::vector<pid_t> pids;
    for (const std::string& f : pid_files) {
        std::ifstream in(f);
        long p = 0;
        in >> p;
        if (p > 1) pids.push_back(static_cast<pid_t>(p));
    }
    return pids;
}

// Handles on the daemons taken while they surely run: what is checked later
// is those processes, never whatever holds their numbers by then (another
// fabric's daemon, on a busy machine whose process numbers wrap).
struct Daemons {
    std::vector<int> fds;
    explicit Daemons(const std::vector<pid_t>& pids) {
        for (pid_t p : pids) fds.push_back(static_cast<int>(syscall(SYS_pidfd_open, p, 0)));
    }
    ~Daemons() {
        for (int fd : fds)
            if (fd >= 0) close(fd);
    }
    size_t running() const {
        size_t n = 0;
        for (int fd : fds) {
            pollfd p{fd, POLLIN, 0};
            if (fd >= 0 && poll(&p, 1, 0) == 0) ++n;
        }
        return n;
    }
};

// A fabric is gone once its destructor returns, and also after the process
// that made it was killed outright.
TEST(NetnsFabric, NothingIsLeftBehind) {
    SKIP_WITHOUT_FABRIC();
    auto expect_gone = [](const std::vector<std::string>& names, const std::string& folder, const Daemons& daemons) {
        for (const std::string& n : names) EXPECT_FALSE(namespace_exists(n)) << n;
        EXPECT_FALSE(std::filesystem::exists(folder));
        EXPECT_EQ(daemons.running(), 0u);
    };
    {
        SCOPED_TRACE("normal end");
        std::vector<std::string> names;
        std::string folder;
        std::unique_ptr<Daemons> daemons;
        {
            NetnsFabric f(FabricOptions{2, 10, 0});
            ASSERT_TRUE(f.ok()) << f.error();
            names = {f.name(0), f.name(1)};
            folder = f.folder();
            EXPECT_EQ(f.daemon_pid_files().size(), 5u);  // hub, two switches, two wires
            daemons = std::make_unique<Daemons>(pids_in(f.daemon_pid_files()));
            EXPECT_EQ(daemons->running(), 5u);
            EXPECT_TRUE(namespace_exists(names[0]));
        }
        expect_gone(names, folder, *daemons);
    }
    {
        SCOPED_TRACE("maker killed");
        int report[2];
        ASSERT_EQ(pipe(report), 0);
        const pid_t maker = fork();
        if (maker == 0) {
            close(report[0]);
            NetnsFabric f(FabricOptions{2, 10, 0});
            std::string line = f.ok() ? f.name(0) + " " + f.name(1) + " " + f.folder() : "failed";
            for (const std::string& p : f.daemon_pid_files()) line += " " + p;
            line += "\n";
            (void)!write(report[1], line.data(), line.size());
            pause();
            _exit(0);
        }
        close(report[1]);
        std::string text;
        char buf[256];
        for (ssize_t n; text.find('\n') == std::string::npos && (n = read(report[0], buf, sizeof buf)) > 0;)
            text.append(buf, static_cast<size_t>(n));
        close(report[0]);
        std::istringstream words(text);
        std::string a, b, folder;
        if (!(words >> a >> b >> folder)) {
            kill(maker, SIGKILL);
            waitpid(maker, nullptr, 0);
            FAIL() << text;
        }
        std::vector<std::string> pid_files;
        for (std::string w; words >> w;) pid_files.push_back(w);
        EXPECT_TRUE(namespace_exists(a));
        EXPECT_EQ(pid_files.size(), 5u);
        const Daemons daemons(pids_in(pid_files));
        EXPECT_EQ(daemons.running(), 5u);
        kill(maker, SIGKILL);
        waitpid(maker, nullptr, 0);
        const uint64_t end_by = monotonic_ms() + 10000;
        while ((namespace_exists(a) || namespace_exists(b) || std::filesystem::exists(folder)) &&
               monotonic_ms() < end_by)
            usleep(50 * 1000);
        expect_gone({a, b}, folder, daemons);
    }
}

// Peers behind NAT routers, a "wan" with coturn, miniupnpd in a router: a
// datagram from a peer reaches "wan" from its router's address, the routers
// keep the peers' own addresses private, and the daemons go with the fabric.
TEST(NetnsFabric, BehindRoutersTrafficLeavesFromTheRoutersAddress) {
    SKIP_WITHOUT_FABRIC();
    if (access("/usr/bin/turnserver", X_OK) != 0 || access("/usr/sbin/miniupnpd", X_OK) != 0)
        GTEST_SKIP() << "coturn or miniupnpd is missing (scripts/deps.sh installs them)";
    std::vector<std::string> names;
    std::string folder;
    std::unique_ptr<Daemons> daemons;
    {
        FabricOptions o(2, 5, 0);
        o.routers = true;
        o.wan = true;
        o.coturn = true;
        o.upnp_router = 0;
        NetnsFabric f(o);
        ASSERT_TRUE(f.ok()) << f.error();
        EXPECT_EQ(f.address(0), "192.168.1.2");
        EXPECT_EQ(f.router_address(1), "203.0.113.2");
        EXPECT_EQ(f.wan_address(), "203.0.113.200");
        names = {f.name(0), f.name(1), f.router_name(0), f.router_name(1), f.wan_name()};
        folder = f.folder();
        // hub, two switches and wires each for the routers and wan, coturn, miniupnpd
        EXPECT_EQ(f.daemon_pid_files().size(), 9u);
        daemons = std::make_unique<Daemons>(pids_in(f.daemon_pid_files()));
        EXPECT_EQ(daemons->running(), 9u);
        const int wan = f.open_wan_udp(kPort);
        ASSERT_GE(wan, 0);
        for (int k = 0; k < 2; ++k) {
            const int fd = f.open_udp(k, 0);
            ASSERT_GE(fd, 0);
            const sockaddr_in to = endpoint(f.wan_address(), kPort);
            sockaddr_in from{};
            bool got = false;
            for (int i = 0; i < 20 && !got; ++i) {
                sendto(fd, "n", 1, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
                if (!readable(wan, 100)) continue;
                socklen_t len = sizeof from;
                char c;
                got = recvfrom(wan, &c, 1, 0, reinterpret_cast<sockaddr*>(&from), &len) == 1;
            }
            ASSERT_TRUE(got) << "peer " << k;
            char text[16];
            inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
            EXPECT_EQ(std::string(text), f.router_address(k));
            // the answer finds its way back through the router
            sendto(wan, "a", 1, 0, reinterpret_cast<const sockaddr*>(&from), sizeof from);
            EXPECT_TRUE(readable(fd, 1000)) << "peer " << k;
            close(fd);
        }
        close(wan);
        // one peer cannot reach the other's private address
        const int a = f.open_udp(0, 0), b = f.open_udp(1, kPort);
        const sockaddr_in to_b = endpoint(f.address(1), kPort);
        for (int i = 0; i < 3; ++i) sendto(a, "x", 1, 0, reinterpret_cast<const sockaddr*>(&to_b), sizeof to_b);
        EXPECT_FALSE(readable(b, 300));
        close(a);
        close(b);
        // Debian's miniupnpd (2.3.1) behind the reserved 203.0.113.0/24 gives
        // no external address and maps nothing: a fabric whose router should
        // map chooses another hub subnet.
        netplay_net::ChildProcess upnpc;
        std::vector<std::string> argv = f.exec_prefix(0);
        for (const char* w : {"/usr/bin/upnpc", "-u", "http://192.168.1.1:5000/rootDesc.xml", "-s"}) argv.push_back(w);
        if (access("/usr/bin/upnpc", X_OK) == 0 && upnpc.start(argv, {}, folder + "/upnpc.out", folder + "/upnpc.err")) {
            upnpc.wait_until(monotonic_ms() + 10000);
            EXPECT_NE(upnpc.out().find("GetExternalIPAddress failed"), std::string::npos) << upnpc.out();
            EXPECT_EQ(upnpc.out().find("ExternalIPAddress = 203."), std::string::npos) << upnpc.out();
        }
    }
    for (const std::string& n : names) EXPECT_FALSE(namespace_exists(n)) << n;
    EXPECT_FALSE(std::filesystem::exists(folder));
    EXPECT_EQ(daemons->running(), 0u);
}

}  // namespace
