// LAN rooms run through the netplay table by one driver per process in
// network namespaces, then played by tova processes from the descriptions
// the table filled: the four-seat beacon's pace, a two-seat room with a
// Direct IP guest and its rematch, and a four-seat room on the UDP hub.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "direct_ip_launch.h"
#include "fabric_suite.h"
#include "netns_fabric.h"
#include "tova_match.h"
#include "tova_process.h"

namespace {

using netplay_net::ChildProcess;
using netplay_net::FabricOptions;
using netplay_net::monotonic_ms;
using netplay_net::NetnsFabric;

// Starts room drivers in the namespaces of a shared fabric, follows them through their printed
// lines and checks that the descriptions they report really play. run starts a driver, wait_line
// and field pick its progress out of its output, and parse_launch turns a launch line back into a
// record. Those records become options for game processes that must stay equal for kTicks ticks.
// Drivers that go on to a rematch stop after their first launch until touch creates the file in
// their folder, so a test has to do that before it waits for them to exit. The tests that play are
// skipped when the build reports that it has no online match.
constexpr long kTicks = 300;

class LanGlue : public netplay_net::FabricSuite<LanGlue> {
public:
    // Four peers cover the indices 0 to 3 that the four-seat test uses, one driver to each
    // namespace.
    static FabricOptions fabric_options() {
        FabricOptions o;
        o.peers = 4;
        o.broadcast_route = true;
        return o;
    }

protected:
    // A driver in peer's namespace with its own user folder.
    std::unique_ptr<ChildProcess> run(int peer, const char* program, std::vector<std::string> args,
                                      const std::string& tag) {
        // The peer's prefix goes first in the command, which is what places the program in that
        // namespace. A failed start is recorded as a test failure but the object is still
        // returned, so callers never get a null pointer. The tag names the logs, such as
        // two-host.out and two-host.err.
        auto c = std::make_unique<ChildProcess>();
        std::vector<std::string> argv = fabric_->exec_prefix(peer);
        argv.push_back(program);
        argv.insert(argv.end(), args.begin(), args.end());
        const std::string log = dir_.path() + "/" + tag;
        EXPECT_TRUE(c->start(argv, {}, log + ".out", log + ".err"));
        return c;
    }
    // The ".d" ending keeps the folder apart from the logs, which use the same tag in the same
    // directory. Asking twice for one tag gives the same folder.
    std::string folder(const std::string& tag) {
        const std::string d = dir_.path() + "/" + tag + ".d";
        std::filesystem::create_directories(d);
        return d;
    }
    tova_test::TempDir dir_;
};

// Gives the rest of the first line that starts with the word and a space. The space matters:
// "launch" must not match a line such as "launch2 77 0 2". A missing line and a line with nothing
// after the word both give an empty string.
std::string field(const std::string& out, const std::string& word) {
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(word + " ", 0) == 0) return line.substr(word.size() + 1);
    return "";
}

// The driver's launch line back into the table's record.
bool parse_launch(const std::string& text, RovezoLauncherCNetplayLaunch& l) {
    // Cleared first, so nothing from an earlier launch survives in a record that is reused.
    l = RovezoLauncherCNetplayLaunch{};
    std::istringstream in(text);
    std::string bind, peer;
    in >> l.session_id >> l.seat >> l.players >> l.seats >> l.input_delay >> l.rollback >> l.prediction >> bind >> peer;
    for (int i = 0; i < 4; ++i) in >> l.slot_seats[i];
    // One test after all thirteen fields is enough, because a stream that has failed stays failed.
    // A line that was cut short or holds a word in place of a number ends here.
    if (!in) return false;
    snprintf(l.bind_endpoint, sizeof l.bind_endpoint, "%s", bind.c_str());
    // Undoes the driver's placeholder, so that a host's record has an empty peer again.
    snprintf(l.peer_endpoint, sizeof l.peer_endpoint, "%s", peer == "-" ? "" : peer.c_str());
    // The printed line does not carry this flag, so it is set by hand once all the fields were
    // read.
    l.valid = 1;
    return true;
}

void wait_line(ChildProcess& c, const std::string& word, unsigned long long ms) {
    // Ends on the line, on the death of the process or on the time limit, whichever comes first,
    // and does not say which. Callers have to check the output afterwards.
    const unsigned long long end = monotonic_ms() + ms;
    while (field(c.out(), word).empty() && c.running() && monotonic_ms() < end) usleep(20000);
}

// The driver looks only at whether the file exists; the text in it has no meaning.
void touch(const std::string& path) { std::ofstream(path) << "go\n"; }

// The position in the list is used as the peer's namespace and as the order of the seats at once.
// It therefore fits only launches whose match seat equals their peer index, as with host 0 and
// guest 1. The four-seat test cannot assume that and builds its plans itself.
netplay_net::MatchResult play(const std::vector<RovezoLauncherCNetplayLaunch>& launches, NetnsFabric& f,
                              const std::string& dir) {
    std::vector<netplay_net::SeatPlan> plans;
    for (size_t k = 0; k < launches.size(); ++k) {
        netplay_net::SeatPlan p;
        p.prefix = f.exec_prefix(static_cast<int>(k));
        p.netplay = netplay_net::launch_description_options(launches[k]);
        plans.push_back(std::move(p));
    }
    std::filesystem::create_directories(dir);
    return netplay_net::play_demo_match(plans, dir, kTicks, 180000);
}

TEST_F(LanGlue, FourSeatRoomIsAnnouncedOnceASecond) {
    const std::string endpoint = fabric_->address(0) + ":7790";
    // The host announces for 13 seconds and the listener counts for 10, so the room outlasts the
    // whole counting window.
    auto host = run(0, TOVA_LAN_GLUE_DRIVER, {"beacon-host4", "13", endpoint, folder("beacon-host")}, "beacon-host");
    // Counting starts only after the room exists, so the host's start-up time does not eat into
    // the window.
    wait_line(*host, "created", 5000);
    ASSERT_EQ(field(host->out(), "created"), "0") << host->err();
    auto listener = run(1, TOVA_LAN_DRIVER, {"beacon-listen", "10", "lr4:" + endpoint}, "beacon-listen");
    listener->wait_until(monotonic_ms() + 15000);
    host->wait_until(monotonic_ms() + 10000);
    ASSERT_EQ(listener->exit_code(), 0) << listener->out() << listener->err();
    // The leading zero lets a missing line count as 0 instead of making stoi throw, and it does
    // not change a real value: "010" is still read as decimal 10.
    const int datagrams = std::stoi("0" + field(listener->out(), "datagrams"));
    // Ten datagrams are expected in ten seconds. One more or less is allowed because the window
    // can open and close at any point between two announcements.
    EXPECT_GE(datagrams, 9);
    EXPECT_LE(datagrams, 11);
    EXPECT_EQ(host->exit_code(), 0) << host->err();
}

// Checks the swap, plays the first launch, lets both drivers go on and then checks and plays the
// rematch in the same way.
TEST_F(LanGlue, TwoSeatRoomWithADirectGuestPlaysAndRematches) {
    const std::string endpoint = fabric_->address(0) + ":7777";
    const std::string hd = folder("two-host"), gd = folder("two-guest");
    auto host = run(0, TOVA_LAN_GLUE_DRIVER, {"two-host", endpoint, hd}, "two-host");
    // A head start for the host's room; the guest's repeated join attempts cover a slower one.
    usleep(300000);
    auto guest = run(1, TOVA_LAN_GLUE_DRIVER, {"two-guest", endpoint, gd}, "two-guest");
    wait_line(*host, "launch", 40000);
    wait_line(*guest, "launch", 40000);
    const std::string logs = host->out() + host->err() + guest->out() + guest->err();
    EXPECT_NE(host->out().find("swapped with"), std::string::npos) << logs;
    EXPECT_NE(guest->out().find("swap accepted"), std::string::npos) << logs;
    // The first pass ends by releasing both drivers and waiting for "launch2", which is the line
    // the second pass then parses.
    for (const char* tag : {"launch", "launch2"}) {
        SCOPED_TRACE(tag);
        RovezoLauncherCNetplayLaunch h{}, g{};
        ASSERT_TRUE(parse_launch(field(host->out(), tag), h)) << logs << host->out() << guest->out();
        ASSERT_TRUE(parse_launch(field(guest->out(), tag), g)) << logs << host->out() << guest->out();
        EXPECT_EQ(h.session_id, g.session_id);
        EXPECT_EQ(h.slot_seats[0], g.slot_seats[0]);
        EXPECT_EQ(h.slot_seats[1], 1 - h.slot_seats[0]);  // {host seat, 1 - host seat}
        EXPECT_EQ(h.slot_seats[0], 1);                     // the guest asked for seat 0 and got it
        // Match seats are not room seats. After the swap the host holds room seat 1, as its slot
        // entry shows, yet it still plays match seat 0.
        EXPECT_EQ(h.seat, 0);
        EXPECT_EQ(g.seat, 1);
        EXPECT_EQ(std::string(g.peer_endpoint), endpoint);
        const auto r = play({h, g}, *fabric_, dir_.path() + "/" + tag);
        if (!r.runner_missing().empty()) GTEST_SKIP() << "this build plays no online match: " << r.runner_missing();
        EXPECT_EQ(r.inequality(kTicks), "");
        if (std::string(tag) == "launch") {
            // Each process watches its own folder, so both files are needed.
            touch(hd + "/rematch");
            touch(gd + "/rematch");
            wait_line(*host, "launch2", 40000);
            wait_line(*guest, "launch2", 40000);
            EXPECT_NE(guest->err().find("re-seated with the host"), std::string::npos) << guest->err();
            // stoul stops at the first space, so only the session id of the rematch line is
            // compared. The rematch must not reuse the first match's id.
            EXPECT_NE(h.session_id, std::stoul(field(host->out(), "launch2")));
        }
    }
    host->wait_until(monotonic_ms() + 10000);
    guest->wait_until(monotonic_ms() + 10000);
    EXPECT_EQ(host->exit_code(), 0) << host->out() << host->err();
    EXPECT_EQ(guest->exit_code(), 0) << guest->out() << guest->err();
}

// Each driver hands its description to accept_netplay and plays in its own
// process, as the front end will.
TEST_F(LanGlue, TwoSeatDescriptionsPlayedThroughTheHandOff) {
    const std::string endpoint = fabric_->address(0) + ":7778";
    std::vector<netplay_net::SeatPlan> plans;
    const char* modes[] = {"play-two-host", "play-two-guest"};
    for (int k = 0; k < 2; ++k) {
        netplay_net::SeatPlan p;
        p.prefix = fabric_->exec_prefix(k);
        // The match runner puts its own program command after this prefix. With "--" as the last
        // word, the driver receives the game and its arguments just where its play modes expect
        // them. No netplay options are set on the plan, since the room supplies the description.
        for (const std::string& a : {std::string(TOVA_LAN_PLAY_DRIVER), std::string(modes[k]), endpoint,
                                     folder(modes[k]), std::string("--")})
            p.prefix.push_back(a);
        plans.push_back(std::move(p));
    }
    std::filesystem::create_directories(dir_.path() + "/handoff");
    const auto r = netplay_net::play_demo_match(plans, dir_.path() + "/handoff", kTicks, 180000);
    if (!r.runner_missing().empty()) GTEST_SKIP() << "this build plays no online match: " << r.runner_missing();
    EXPECT_EQ(r.inequality(kTicks), "");
    // Stops the test before the two entries below are indexed.
    ASSERT_EQ(r.seats.size(), 2u);
    // the room's prediction, which no --netplay- option carries
    EXPECT_EQ(field(r.seats[0].out, "start"), "seat 0 prediction 9 hook 1") << r.seats[0].out << r.seats[0].err;
    EXPECT_EQ(field(r.seats[1].out, "start"), "seat 1 prediction 9 hook 1") << r.seats[1].out << r.seats[1].err;
}

TEST_F(LanGlue, FourSeatRoomFromTheBeaconRowsPlaysOnTheHub) {
    const std::string endpoint = fabric_->address(0) + ":7791";
    std::vector<std::unique_ptr<ChildProcess>> c;
    std::vector<std::string> dirs;
    dirs.push_back(folder("four-host"));
    // "3" is the number of guests without the host, and "Cy" is the member to be kicked, which
    // must be one of the names below.
    c.push_back(run(0, TOVA_LAN_GLUE_DRIVER, {"four-host", endpoint, "3", "Cy", dirs[0]}, "four-host"));
    const char* names[] = {"Ana", "Bo", "Cy"};
    // Peer k runs names[k - 1], so Ana, Bo and Cy are c[1], c[2] and c[3]. The checks at the end
    // rely on Cy being c[3].
    for (int k = 1; k < 4; ++k) {
        const std::string tag = std::string("four-") + names[k - 1];
        dirs.push_back(folder(tag));
        c.push_back(run(k, TOVA_LAN_GLUE_DRIVER, {"four-member", names[k - 1], dirs.back()}, tag));
    }
    std::string logs;
    for (auto& p : c) wait_line(*p, "launch", 60000);
    for (auto& p : c) logs += "---\n" + p->out() + p->err();
    std::vector<RovezoLauncherCNetplayLaunch> launches(4);
    for (int k = 0; k < 4; ++k) {
        SCOPED_TRACE(k);
        ASSERT_TRUE(parse_launch(field(c[k]->out(), "launch"), launches[k])) << logs;
        EXPECT_EQ(launches[k].session_id, launches[0].session_id);
        EXPECT_EQ(launches[k].players, 4);
        for (int i = 0; i < 4; ++i) EXPECT_EQ(launches[k].slot_seats[i], launches[0].slot_seats[i]);
        if (k) {
            EXPECT_EQ(std::string(c[k]->out()).find("joined lr4:" + endpoint) != std::string::npos, true);
            EXPECT_EQ(std::string(launches[k].peer_endpoint), endpoint);
        }
    }
    // the seats of the match are the seats of the room's members, one each
    std::vector<int> local(4);
    // Counts how many processes claim each match seat. With four processes and four seats, a count
    // of one everywhere means that no seat is missing or taken twice.
    for (int k = 0; k < 4; ++k) local[launches[k].seat]++;
    for (int n : local) EXPECT_EQ(n, 1);
    // one process per match seat, in match-seat order
    std::vector<RovezoLauncherCNetplayLaunch> by_seat(4);
    std::vector<int> peer_of(4);
    // Turns the list from process order into seat order. If process 1 got match seat 2, then
    // by_seat[2] is its launch and peer_of[2] is 1.
    for (int k = 0; k < 4; ++k) by_seat[launches[k].seat] = launches[k], peer_of[launches[k].seat] = k;
    std::vector<netplay_net::SeatPlan> plans;
    for (int s = 0; s < 4; ++s) {
        netplay_net::SeatPlan p;
        // The game for a seat must run in the namespace of the driver that was given the seat,
        // because the endpoints in its description belong to that peer.
        p.prefix = fabric_->exec_prefix(peer_of[s]);
        p.netplay = netplay_net::launch_description_options(by_seat[s]);
        plans.push_back(std::move(p));
    }
    std::filesystem::create_directories(dir_.path() + "/hub");
    const auto r = netplay_net::play_demo_match(plans, dir_.path() + "/hub", kTicks, 180000);
    // Comes before the skip below, so the drivers are released and can finish even when the build
    // plays no match.
    for (const std::string& d : dirs) touch(d + "/rematch");
    for (auto& p : c) p->wait_until(monotonic_ms() + 40000);
    if (!r.runner_missing().empty()) GTEST_SKIP() << "this build plays no online match: " << r.runner_missing();
    EXPECT_EQ(r.inequality(kTicks), "");
    EXPECT_EQ(field(c[0]->out(), "rejoined"), "4") << c[0]->out() << c[0]->err();
    EXPECT_EQ(field(c[0]->out(), "kicked"), "Cy");
    EXPECT_EQ(field(c[0]->out(), "back"), "Cy");
    // The member prints the bare word, which field cannot find because it needs a space after it.
    // Only the host's line carries the name.
    EXPECT_NE(c[3]->out().find("kicked\n"), std::string::npos) << c[3]->out();
    for (int k = 0; k < 4; ++k) EXPECT_EQ(c[k]->exit_code(), 0) << c[k]->out() << c[k]->err();
}

}  // namespace
