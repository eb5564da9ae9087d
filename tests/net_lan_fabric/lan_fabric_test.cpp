// The beacon and a four-seat LAN room between processes in network
// namespaces (one hub segment of private addresses): every listener hears
// the room within a second, and a host with three members joins, moves,
// kicks, rejoins, chats and launches, also with 20 % of the datagrams lost.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "fabric_suite.h"
#include "netns_fabric.h"

namespace {

using netplay_net::ChildProcess;
using netplay_net::FabricOptions;
using netplay_net::monotonic_ms;
using netplay_net::NetnsFabric;

class LanFabric : public netplay_net::FabricSuite<LanFabric> {
public:
    static FabricOptions fabric_options() {
        FabricOptions o;
        o.peers = 4;
        o.broadcast_route = true;
        return o;
    }

protected:
    std::unique_ptr<ChildProcess> run(int peer, const std::vector<std::string>& args, const std::string& tag) {
        auto c = std::make_unique<ChildProcess>();
        std::vector<std::string> argv = fabric_->exec_prefix(peer);
        argv.push_back(TOVA_LAN_DRIVER);
        argv.insert(argv.end(), args.begin(), args.end());
        const std::string log = fabric_->folder() + "/" + tag;
        // one mark per room, so a mover of one room never frees the rejoiner of another
        const std::string room = tag.substr(0, tag.find_first_not_of("room0123456789"));
        EXPECT_TRUE(c->start(argv, {{"LAN_MARKS", fabric_->folder() + "/" + room}}, log + ".out",
                             log + ".err"));
        return c;
    }
};

// The value after "word " in the child's output, or "".
std::string field(const std::string& out, const std::string& word) {
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(word + " ", 0) == 0) return line.substr(word.size() + 1);
    return "";
}

TEST_F(LanFabric, EveryListenerHearsTheRoomWithinASecondAtItsSourceAddress) {
    ASSERT_TRUE(fabric_->set_loss(0));
    std::vector<std::unique_ptr<ChildProcess>> listeners;
    for (int k = 1; k < 4; ++k) listeners.push_back(run(k, {"beacon-listen", "5", "lan:10.232.0.1:7777"}, "listen" + std::to_string(k)));
    // the listeners are bound before the first announcement goes out
    const unsigned long long ready_by = monotonic_ms() + 5000;
    for (auto& l : listeners)
        while (field(l->out(), "listening").empty() && monotonic_ms() < ready_by) usleep(10000);
    // The announcement names another private address: the listeners reach
    // the room where it came from.
    auto pub = run(0, {"beacon-publish", "3", "lan:192.168.77.7:7777", "192.168.77.7:7777"}, "publish");
    pub->wait_until(monotonic_ms() + 10000);
    ASSERT_EQ(pub->exit_code(), 0) << pub->err();
    const unsigned long long first = std::stoull("0" + field(pub->out(), "first_send"));
    const int sends = std::stoi("0" + field(pub->out(), "sends"));
    EXPECT_GE(sends, 3);  // one a second over three seconds: at 0, 1, 2 (and 3)
    EXPECT_LE(sends, 4);
    for (size_t i = 0; i < listeners.size(); ++i) {
        listeners[i]->wait_until(monotonic_ms() + 10000);
        SCOPED_TRACE("listener " + std::to_string(i + 1));
        ASSERT_EQ(listeners[i]->exit_code(), 0) << listeners[i]->out() << listeners[i]->err();
        std::istringstream heard(field(listeners[i]->out(), "heard"));
        unsigned long long at = 0;
        std::string endpoint;
        heard >> at >> endpoint;
        EXPECT_EQ(endpoint, "10.232.0.1:7777");
        EXPECT_LT(at - first, 1000u);
        EXPECT_EQ(std::stoi("0" + field(listeners[i]->out(), "datagrams")), sends);
    }
}

// Host in peer 0, members in peers 1..3: each runs to its launch. Each
// driver ends by itself once its room stops changing (30 s without a
// change) or at its cap (300 s): the wait here is only a backstop above that.
void four_seat_room(LanFabric* t, const std::vector<std::unique_ptr<ChildProcess>>& children, bool lossless) {
    const unsigned long long deadline = monotonic_ms() + 330000;
    std::vector<std::string> launches;
    std::string all;
    for (size_t i = 0; i < children.size(); ++i) {
        children[i]->wait_until(deadline);
        all += "--- " + std::to_string(i) + "\n" + children[i]->out() + children[i]->err();
    }
    for (size_t i = 0; i < children.size(); ++i) {
        SCOPED_TRACE(i == 0 ? "host" : "member " + std::to_string(i));
        ASSERT_EQ(children[i]->exit_code(), 0) << all;
        const std::string launch = field(children[i]->out(), "launch");
        ASSERT_FALSE(launch.empty());
        launches.push_back(launch.substr(0, 8));
        if (lossless) {
            if (i == 0) EXPECT_EQ(field(children[i]->out(), "chat"), "4");
            else EXPECT_NE(launch.find("chat 4"), std::string::npos) << launch;
        }
    }
    (void)t;
    for (const std::string& l : launches) EXPECT_EQ(l, launches[0]) << "one launch id everywhere";
    EXPECT_NE(children[0]->out().find("kicked Cy"), std::string::npos);
    EXPECT_NE(children[0]->out().find("rejoined"), std::string::npos);
    EXPECT_FALSE(field(children[1]->out(), "move").empty()) << children[1]->out();
}

TEST_F(LanFabric, FourProcessesJoinMoveKickRejoinChatAndLaunch) {
    for (int loss : {0, 20}) {
        SCOPED_TRACE("loss " + std::to_string(loss));
        ASSERT_TRUE(fabric_->set_loss(loss));
        const std::string host = "10.232.0.1:" + std::to_string(7700 + loss);
        std::vector<std::unique_ptr<ChildProcess>> c;
        const std::string tag = "room" + std::to_string(loss);
        c.push_back(run(0, {"room-host", host, "4", "Cy"}, tag + "host"));
        usleep(200000);
        c.push_back(run(1, {"room-member", host, "Ana", "move"}, tag + "a"));
        c.push_back(run(2, {"room-member", host, "Bo", "plain"}, tag + "b"));
        c.push_back(run(3, {"room-member", host, "Cy", "rejoin"}, tag + "c"));
        four_seat_room(this, c, loss == 0);
    }
    ASSERT_TRUE(fabric_->set_loss(0));
}

}  // namespace
