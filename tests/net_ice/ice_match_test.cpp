// The match runner on ICE links: one driver program per seat in its
// namespace connects its agents through signals this test carries, then
// plays the demo headless; the seats end on byte-identical paired files.
// Two seats over server-reflexive pairs behind NAT routers, four through the
// host's hub over TURN relays, and a guest whose agent never completes.
// Needs root; one fabric for the binary.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "knet_ice.h"
#include "ice_fabric_skip.h"
#include "netns_fabric.h"
#include "tova_match.h"
#include "unix_listener.h"

namespace {

using netplay_net::ChildProcess;
using netplay_net::monotonic_ms;
using netplay_net::NetnsFabric;

NetnsFabric& fabric() {
    static std::unique_ptr<NetnsFabric> f;
    if (!f) {
        f = std::make_unique<NetnsFabric>(netplay_net::ice_fabric_options(4, 1));
    }
    return *f;
}

// Carries the seats' signals: the host's go to the guest its seat byte
// names, a guest's go to the host marked with that guest's seat.
class SignalRelay {
public:
    explicit SignalRelay(const std::string& path) : path_(path), listen_(netplay_net::listen_unix(path)) {}
    ~SignalRelay() {
        for (auto& [seat, fd] : seats_) close(fd);
        if (listen_ >= 0) close(listen_);
        unlink(path_.c_str());
    }
    // Until every seat connected and hung up again, or the deadline.
    void run(size_t seats, unsigned long long deadline) {
        size_t closed = 0;
        while (monotonic_ms() < deadline && (seats_.size() < seats || closed < seats)) {
            std::vector<pollfd> p{{listen_, POLLIN, 0}};
            std::vector<uint32_t> who;
            for (auto& [seat, fd] : seats_) {
                p.push_back({fd, POLLIN, 0});
                who.push_back(seat);
            }
            if (poll(p.data(), p.size(), 100) <= 0) continue;
            if (p[0].revents & POLLIN) {
                int fd = accept(listen_, nullptr, nullptr);
                uint32_t seat = 0;
                if (fd >= 0 && recv(fd, &seat, sizeof seat, MSG_WAITALL) == sizeof seat) {
                    seats_[seat] = fd;
                    for (auto& held : held_[seat]) send(fd, &held, sizeof held, MSG_NOSIGNAL);
                    held_.erase(seat);
                }
            }
            for (size_t i = 1; i < p.size(); i++) {
                if (!(p[i].revents & (POLLIN | POLLHUP))) continue;
                KNetIceSignal s;
                const int fd = seats_[who[i - 1]];
                if (fd < 0) continue;
                if (recv(fd, &s, sizeof s, MSG_WAITALL) != static_cast<ssize_t>(sizeof s)) {
                    close(fd);
                    seats_[who[i - 1]] = -1;
                    closed++;
                    continue;
                }
                const uint32_t to = who[i - 1] == 0 ? s.marker : 0;
                auto it = seats_.find(to);
                if (it == seats_.end())
                    held_[to].push_back(s);  // that seat has not connected yet
                else if (it->second >= 0)
                    send(it->second, &s, sizeof s, MSG_NOSIGNAL);
            }
        }
    }

private:
    std::string path_;
    int listen_ = -1;
    std::map<uint32_t, int> seats_;
    std::map<uint32_t, std::vector<KNetIceSignal>> held_;
};

std::vector<netplay_net::SeatPlan> plans(int players, const std::vector<std::string>& ice, unsigned session) {
    NetnsFabric& f = fabric();
    std::vector<netplay_net::SeatPlan> out;
    for (int k = 0; k < players; k++) {
        netplay_net::SeatPlan p;
        p.prefix = f.exec_prefix(k);
        p.program = TOVA_ICE_DRIVER;
        p.netplay = {"--ice-socket", f.folder() + "/signals.sock"};
        p.netplay.insert(p.netplay.end(), ice.begin(), ice.end());
        // the endpoints only satisfy the option check: ICE links replace them
        for (auto& w : netplay_net::seat_options(players, k, session, 2, true, "127.0.0.1:0",
                                                 k == 0 ? "" : "127.0.0.1:9"))
            p.netplay.push_back(w);
        out.push_back(p);
    }
    return out;
}

std::string folder(const std::string& name) {
    const std::string d = fabric().folder() + "/" + name;
    std::filesystem::create_directories(d);
    return d;
}


netplay_net::MatchResult play(const std::vector<netplay_net::SeatPlan>& p, const std::string& dir, long ticks) {
    SignalRelay relay(fabric().folder() + "/signals.sock");
    return netplay_net::play_demo_match(p, dir, ticks, 150000, [&](std::vector<ChildProcess*>&) {
        relay.run(p.size(), monotonic_ms() + 60000);
    });
}

TEST(IceMatch, TwoSeatsOverServerReflexive) {
    SKIP_WITHOUT_COUNTERPARTS();
    auto r = play(plans(2, {"--ice-stun", fabric().wan_address()}, 691), folder("srflx"), 300);
    ASSERT_EQ(r.runner_missing(), "");
    EXPECT_EQ(r.inequality(300), "");
    for (auto& s : r.seats) {
        EXPECT_NE(s.out.find("state=completed path=srflx"), std::string::npos) << s.out;
        EXPECT_EQ(s.err.find("agent released by the hand-over"), std::string::npos) << s.err;
    }
}

TEST(IceMatch, FourSeatsThroughTheHostsHubOverRelays) {
    SKIP_WITHOUT_COUNTERPARTS();
    const std::string wan = fabric().wan_address();
    auto r = play(plans(4, {"--ice-stun", wan, "--ice-turn", wan, "--ice-force-relay"}, 692), folder("relay"), 300);
    ASSERT_EQ(r.runner_missing(), "");
    EXPECT_EQ(r.inequality(300), "");
    for (auto& s : r.seats) EXPECT_NE(s.out.find("state=completed path=relay"), std::string::npos) << s.out;
}

TEST(IceMatch, AnAgentNotCompletedFailsTheTransportAndIsReleasedOnce) {
    SKIP_WITHOUT_COUNTERPARTS();
    // the guest alone: nobody answers its agent
    auto p = plans(2, {"--ice-wait-ms", "1500"}, 693);
    p.erase(p.begin());
    SignalRelay relay(fabric().folder() + "/signals.sock");
    auto r = netplay_net::play_demo_match(p, folder("alone"), 60, 60000, [&](std::vector<ChildProcess*>&) {
        relay.run(1, monotonic_ms() + 10000);
    });
    ASSERT_EQ(r.seats.size(), 1u);
    const auto& s = r.seats[0];
    EXPECT_EQ(s.exit_code, 1) << s.err;
    EXPECT_NE(s.err.find("cannot open netplay transport: the ICE links are not connected"), std::string::npos) << s.err;
    size_t released = 0;
    for (size_t at = s.err.find("agent released by the hand-over"); at != std::string::npos;
         at = s.err.find("agent released by the hand-over", at + 1))
        released++;
    EXPECT_EQ(released, 1u) << s.err;
}

}  // namespace
