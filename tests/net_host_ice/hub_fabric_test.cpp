// Real hubs, probes and transfers in the namespace fabric: a host and three
// guests behind NAT routers (coturn's STUN in "wan"), whose lobby signals a
// router in this test carries; then blobs between two peers at 10 % and
// 30 % loss and a large one without. One fabric for the binary; needs root.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "ice_fabric_skip.h"
#include "netns_fabric.h"
#include "peer_record.h"
#include "unix_listener.h"

namespace {

using host_ice_peer::Record;
using netplay_net::ChildProcess;
using netplay_net::monotonic_ms;
using netplay_net::NetnsFabric;

// Runs real peer programs in separate network namespaces and judges them by what they report. Each
// check opens a Router on a Unix socket, starts its peers one by one, and then has to keep calling
// pump(), since signals travel between peers only while it runs. Hub peers answer status requests
// with a line that rows() and field() take apart; the probe and transfer peers print their result
// to standard output instead. All checks share one fabric and run in sequence, so any packet loss
// set for a transfer has to be cleared afterwards.
constexpr int kWireDelayMs = 10;  // each way on each wire: a round trip crosses four

// Built on the first call and kept until the program exits, so a skipped test creates no
// namespaces.
NetnsFabric& fabric() {
    static std::unique_ptr<NetnsFabric> f;
    if (!f) {
        f = std::make_unique<NetnsFabric>(netplay_net::ice_fabric_options(4, kWireDelayMs));
    }
    return *f;
}

// The lobby's part: peers by player id, their seats, records carried.
class Router {
public:
    explicit Router(const std::string& path) : path_(path), listen_(netplay_net::listen_unix(path)) {}
    // Removing the socket file matters because the three blob runs use the same path one after
    // another. In each check the router is declared before the child processes, so it is destroyed
    // after them.
    ~Router() {
        for (auto& [id, fd] : fds_) close(fd);
        if (listen_ >= 0) close(listen_);
        unlink(path_.c_str());
    }
    const std::string& path() const { return path_; }
    bool ok() const { return listen_ >= 0; }
    // Seats that pump() stamps on forwarded signals; an id without an entry counts as seat 0. The
    // test changes this table itself when a player moves.
    std::map<std::string, int> seats;
    // Report texts by sender, oldest first. Readers look at the last one.
    std::map<std::string, std::vector<std::string>> reports;

    // Starts one peer program in a namespace and waits for its hello.
    bool start(ChildProcess& p, const std::vector<std::string>& prefix, const std::string& id,
               const std::vector<std::string>& args, const std::string& base) {
        // The prefix makes the peer run inside its namespace; the socket path works from there
        // because it is a file and not a network address.
        std::vector<std::string> argv = prefix;
        argv.insert(argv.end(), {TOVA_HOST_ICE_PEER, "--socket", path_, "--id", id});
        argv.insert(argv.end(), args.begin(), args.end());
        if (!p.start(argv, {}, base + ".out", base + ".err")) return false;
        // Peers are started one at a time, so the next connection is taken to be the one just
        // launched. The hello is read only to know that the peer is up; the id comes from the
        // caller.
        pollfd q{listen_, POLLIN, 0};
        if (poll(&q, 1, 15000) != 1) return false;
        const int fd = accept(listen_, nullptr, nullptr);
        Record r;
        if (fd < 0 || recv(fd, &r, sizeof r, MSG_WAITALL) != static_cast<ssize_t>(sizeof r)) return false;
        fds_[id] = fd;
        return true;
    }
    void send_to(const std::string& id, int type, int flag = 0, const std::string& text = "") {
        Record r{};
        std::snprintf(r.to, sizeof r.to, "%s", id.c_str());
        r.type = type;
        r.flag = flag;
        std::snprintf(r.text, sizeof r.text, "%s", text.c_str());
        auto it = fds_.find(id);
        // A record for a peer that is not connected is dropped without an error. MSG_NOSIGNAL
        // keeps a peer that has just exited from killing the test with SIGPIPE.
        if (it != fds_.end()) send(it->second, &r, sizeof r, MSG_NOSIGNAL);
    }
    // Carries records for ms; the sender's seat goes with each signal.
    void pump(int ms) {
        const unsigned long long end = monotonic_ms() + static_cast<unsigned long long>(ms);
        do {
            // The poll list is rebuilt on each pass because peers that hang up are removed from
            // fds_. ids[i] names the owner of ps[i] and is a copy, so it stays valid after the
            // erase.
            std::vector<pollfd> ps;
            std::vector<std::string> ids;
            for (auto& [id, fd] : fds_) {
                ps.push_back({fd, POLLIN, 0});
                ids.push_back(id);
            }
            // The short timeout lets the loop notice the end of its time while all peers are
            // silent. With no peers left this is just a 20 ms sleep.
            if (poll(ps.data(), ps.size(), 20) <= 0) continue;
            for (size_t i = 0; i < ps.size(); i++) {
                if (!(ps[i].revents & (POLLIN | POLLHUP))) continue;
                Record r;
                // A short read means the peer has closed its end or died, which is normal once a
                // program finishes, so it is forgotten quietly.
                if (recv(ps[i].fd, &r, sizeof r, MSG_WAITALL) != static_cast<ssize_t>(sizeof r)) {
                    close(ps[i].fd);
                    fds_.erase(ids[i]);
                    continue;
                }
                // The sender's name is set from the connection it came in on, whatever the peer
                // wrote there itself.
                std::snprintf(r.from, sizeof r.from, "%s", ids[i].c_str());
                // Reports are for the test and are not forwarded.
                if (r.type == host_ice_peer::kReport) {
                    reports[ids[i]].emplace_back(r.text);
                    continue;
                }
                r.seat = seats.count(ids[i]) ? seats[ids[i]] : 0;
                auto to = fds_.find(r.to);
                if (to != fds_.end()) send(to->second, &r, sizeof r, MSG_NOSIGNAL);
            }
        } while (monotonic_ms() < end);
    }
    // Asks each peer for its status until ok(id, text) holds for all, or
    // the time runs out; the last answers.
    template <class Ok>
    std::map<std::string, std::string> until(const std::vector<std::string>& ids, int limit_ms, Ok ok) {
        // Holds the newest answer of each peer. A peer that has not answered has an empty text,
        // which the callers' conditions reject. Each round lasts about 300 ms, the time given for
        // the answers to come in.
        std::map<std::string, std::string> last;
        const unsigned long long end = monotonic_ms() + static_cast<unsigned long long>(limit_ms);
        while (monotonic_ms() < end) {
            for (auto& id : ids) send_to(id, host_ice_peer::kStatus);
            pump(300);
            bool all = true;
            for (auto& id : ids) {
                if (!reports[id].empty()) last[id] = reports[id].back();
                all = all && ok(id, last[id]);
            }
            if (all) break;
        }
        return last;
    }

private:
    std::string path_;
    int listen_ = -1;
    std::map<std::string, int> fds_;
};

// The defaults stand in for missing values: a row cut off before its round trip keeps -1 and so
// counts as not measured.
struct Row {
    std::string id;
    int seat = -1, state = 0, generation = 0, rtt = -1;
    std::string kind;
};

// The first item is the summary and is skipped; each later one is a peer. "g1 1 4 srflx 1 41"
// gives seat 1, state 4, kind srflx, generation 1 and a round trip of 41. The order must match
// status_text() in the peer program.
std::vector<Row> rows(const std::string& status) {
    std::vector<Row> out;
    std::stringstream s(status);
    std::string item;
    std::getline(s, item, ';');
    while (std::getline(s, item, ';')) {
        Row r;
        std::stringstream f(item);
        f >> r.id >> r.seat >> r.state >> r.kind >> r.generation >> r.rtt;
        out.push_back(r);
    }
    return out;
}

// Every row completed and measured, as many as expected.
bool connected(const std::string& status, size_t count) {
    auto rs = rows(status);
    if (rs.size() != count) return false;
    for (auto& r : rs)
        if (r.state != 4 || r.rtt < 0) return false;
    return true;
}

// Finds the value after the first "key=", up to a space, a line end or the end of the text:
// "bytes" in "result=sent bytes=5 sha256=ab" gives "5". The match is not bound to a whole word, so
// a key must not be the tail of an earlier one. A missing key gives an empty string.
std::string field(const std::string& line, const std::string& key) {
    const size_t at = line.find(key + "=");
    if (at == std::string::npos) return "";
    const size_t from = at + key.size() + 1;
    return line.substr(from, line.find_first_of(" \n", from) - from);
}

void check_hub(NetnsFabric& f) {
    Router router(f.folder() + "/hub.sock");
    ASSERT_TRUE(router.ok());
    const std::vector<std::string> ids = {"host", "g1", "g2", "g3"};
    ChildProcess procs[4];
    for (int k = 0; k < 4; k++) {
        router.seats[ids[k]] = k;
        ASSERT_TRUE(router.start(procs[k], f.exec_prefix(k), ids[k],
                                 {"--mode", "hub", "--host", k == 0 ? "1" : "0", "--stun", f.wan_address()},
                                 f.folder() + "/hub" + std::to_string(k)))
            << ids[k];
    }
    // A room record carries the receiver's own seat in its flag and the other members as id:seat
    // pairs. The host gets all guests while each guest gets only the host, which is why the host
    // must show three rows and a guest one.
    router.send_to("host", host_ice_peer::kRoom, 0, "g1:1,g2:2,g3:3");
    for (int k = 1; k < 4; k++) router.send_to(ids[k], host_ice_peer::kRoom, k, "host:0");
    auto ready = [](const std::string& id, const std::string& st) { return connected(st, id == "host" ? 3 : 1); };
    auto last = router.until(ids, 90000, ready);
    for (auto& id : ids) {
        ASSERT_TRUE(ready(id, last[id])) << id << ": " << last[id];
        // Each link is looked at from both ends: the host's row for g1 and g1's row for the host
        // must show the same generation.
        for (const Row& r : rows(last[id])) {
            EXPECT_EQ(r.kind, "srflx") << id << " to " << r.id;
            // 1 unless a connect took past the guest's 25 s restart (a loaded machine)
            EXPECT_GE(r.generation, 1) << id << " to " << r.id;
            const std::string& other = last[r.id];
            for (const Row& back : rows(other))
                if (back.id == id) {
                    EXPECT_EQ(back.generation, r.generation) << id << " and " << r.id << " agree";
                }
            // whole milliseconds at both ends: a round trip of 40 can read 39
            EXPECT_GE(r.rtt, 4 * kWireDelayMs - 1) << id << " to " << r.id;
        }
        if (id != "host") {
            EXPECT_EQ(field(last[id], "path"), "direct") << last[id];
            EXPECT_GE(std::stoi(field(last[id], "reports")), 1) << last[id];
        }
    }
    EXPECT_EQ(rows(last["host"])[2].seat, 3);

    // g3 leaves and comes back at seat 4: both ends build again
    router.seats["g3"] = 4;
    router.send_to("host", host_ice_peer::kRoom, 0, "g1:1,g2:2");
    // The pause gives the host time to run updates with g3 absent. Without it the two room records
    // could arrive together and the departure might go unnoticed.
    router.pump(200);
    router.send_to("host", host_ice_peer::kRoom, 0, "g1:1,g2:2,g3:4");
    router.send_to("g3", host_ice_peer::kRoom, 4, "host:0");
    // On the host, g3's row must already show seat 4, since a status from before the move would
    // still show 3. The guest's own status has only the host's row, so there the seat test has
    // nothing to check.
    auto moved = [&](const std::string& id, const std::string& st) {
        if (!ready(id, st)) return false;
        for (const Row& r : rows(st))
            if (r.id == "g3" && r.seat != 4) return false;
        return true;
    };
    last = router.until({"host", "g3"}, 90000, moved);
    ASSERT_TRUE(moved("host", last["host"])) << last["host"];
    ASSERT_TRUE(moved("g3", last["g3"])) << last["g3"];

    // the hand-over: frozen agents that carry datagrams
    for (auto& id : ids) router.send_to(id, host_ice_peer::kTake);
    // Old status lines are thrown away so that only the hand-over report can end the wait. Nothing
    // is lost by clearing after the requests went out, as reports are added only inside pump().
    router.reports.clear();
    const unsigned long long end = monotonic_ms() + 30000;
    auto finished = [&] {
        for (auto& id : ids)
            if (router.reports[id].empty() || router.reports[id].back().rfind("took=", 0) != 0) return false;
        return true;
    };
    while (!finished() && monotonic_ms() < end) router.pump(200);
    for (auto& id : ids) {
        ASSERT_FALSE(router.reports[id].empty()) << id << procs[&id - &ids[0]].err();
        const std::string& took = router.reports[id].back();
        EXPECT_EQ(took.rfind(id == "host" ? "took=3 " : "took=1 ", 0), 0u) << id << ": " << took;
        // The report looks like "took=3 carried g1=14 g2=13 g3=14"; the 7 skips the word
        // "carried", leaving the pairs. At least ten datagrams must have arrived from each peer.
        std::stringstream s(took.substr(took.find("carried") + 7));
        std::string pair;
        while (s >> pair) EXPECT_GE(std::stoi(pair.substr(pair.find('=') + 1)), 10) << id << ": " << took;
    }
    netplay_net::wait_all({&procs[0], &procs[1], &procs[2], &procs[3]}, monotonic_ms() + 15000);
    for (auto& p : procs) EXPECT_EQ(p.exit_code(), 0) << p.err().substr(0, 4000);  // LeakSanitizer's too
}

void check_rtt(NetnsFabric& f) {
    Router router(f.folder() + "/rtt.sock");
    ASSERT_TRUE(router.ok());
    ChildProcess a, b;
    const std::vector<std::string> common = {"--mode", "rtt", "--stun", f.wan_address(), "--limit-ms", "60000"};
    auto with = [&](std::vector<std::string> v, std::vector<std::string> more) {
        v.insert(v.end(), more.begin(), more.end());
        return v;
    };
    ASSERT_TRUE(router.start(a, f.exec_prefix(0), "a", with(common, {"--peer", "b", "--offerer", "1"}), f.folder() + "/rtt0"));
    ASSERT_TRUE(router.start(b, f.exec_prefix(1), "b", with(common, {"--peer", "a"}), f.folder() + "/rtt1"));
    // Ten seconds more than the peer's own limit, so that a probe that gets no answer ends by
    // itself and still prints its figures.
    const unsigned long long end = monotonic_ms() + 70000;
    while (a.running() && monotonic_ms() < end) router.pump(100);
    // Only the offering side stops after enough samples. The other would run to its time limit, so
    // it is stopped by SIGTERM and its exit code is not checked.
    b.kill_group(15);
    netplay_net::wait_all({&a, &b}, monotonic_ms() + 10000);
    const std::string out = a.out();
    EXPECT_EQ(a.exit_code(), 0) << a.err().substr(0, 4000);
    ASSERT_FALSE(field(out, "rtt").empty()) << a.err();
    EXPECT_GE(std::stoi(field(out, "rtt")), 4 * kWireDelayMs) << out;
    EXPECT_GE(std::stoi(field(out, "samples")), 8) << out;
    EXPECT_EQ(field(out, "path"), "srflx") << out;
}

// One blob from peer 0 to peer 1 at loss percent, set once both are
// connected (at 30 % the connectivity checks themselves may not get
// through); both lines.
std::vector<std::string> blob(NetnsFabric& f, int loss, unsigned long long bytes, int limit_ms) {
    Router router(f.folder() + "/xfer.sock");
    EXPECT_TRUE(router.ok());
    ChildProcess a, b;
    const std::string limit = std::to_string(limit_ms);
    EXPECT_TRUE(router.start(a, f.exec_prefix(0), "a",
                             {"--mode", "xfer", "--peer", "b", "--offerer", "1", "--stun", f.wan_address(), "--bytes",
                              std::to_string(bytes), "--limit-ms", limit},
                             f.folder() + "/xfer0"));
    EXPECT_TRUE(router.start(b, f.exec_prefix(1), "b",
                             {"--mode", "xfer", "--peer", "a", "--stun", f.wan_address(), "--limit-ms", limit},
                             f.folder() + "/xfer1"));
    // The peers count limit_ms from their own start, connecting included, and give up before this
    // deadline, so a stalled transfer still leaves a result line to read.
    const unsigned long long end = monotonic_ms() + static_cast<unsigned long long>(limit_ms) + 10000;
    auto connected = [](ChildProcess& p) { return p.out().find("connected\n") != std::string::npos; };
    while (!(connected(a) && connected(b)) && a.running() && b.running() && monotonic_ms() < end) router.pump(100);
    EXPECT_TRUE(f.set_loss(loss));
    // The sender holds its blob back until this record arrives, so the transfer runs entirely
    // under the loss set just above.
    router.send_to("a", host_ice_peer::kTake);
    while ((a.running() || b.running()) && monotonic_ms() < end) router.pump(100);
    // The fabric is shared, so the loss must not carry over into the next transfer, which has to
    // connect first.
    f.set_loss(0);
    netplay_net::wait_all({&a, &b}, monotonic_ms() + 10000);
    if (a.out().empty() || b.out().empty()) ADD_FAILURE() << a.err() << b.err();
    EXPECT_EQ(a.exit_code(), 0) << a.err().substr(0, 4000);  // a leak or a double free fails the peer
    EXPECT_EQ(b.exit_code(), 0) << b.err().substr(0, 4000);
    return {a.out(), b.out()};
}

void check_blob(NetnsFabric& f, int loss, unsigned long long bytes, int limit_ms) {
    SCOPED_TRACE("loss " + std::to_string(loss) + "% bytes " + std::to_string(bytes));
    auto out = blob(f, loss, bytes, limit_ms);
    EXPECT_EQ(field(out[0], "result"), "sent") << out[0];
    EXPECT_EQ(field(out[1], "result"), "received") << out[1];
    EXPECT_EQ(field(out[1], "bytes"), std::to_string(bytes)) << out[1];
    // The length is checked because two missing hashes would otherwise compare as equal.
    EXPECT_EQ(field(out[0], "sha256").size(), 64u) << out[0];
    EXPECT_EQ(field(out[0], "sha256"), field(out[1], "sha256"));
    std::printf("[ figures ] %d %% loss, %llu bytes: %s ms from the start\n", loss, bytes,
                field(out[0], "ms").c_str());
}

// An ASSERT inside a helper leaves only that helper, so a failed hub check does not stop the probe
// and the transfers from running.
TEST(HostIceFabric, AFourPeerRoomTheProbeAndBlobsOverLoss) {
    SKIP_WITHOUT_COUNTERPARTS();
    NetnsFabric& f = fabric();
    {
        SCOPED_TRACE("hub");
        check_hub(f);
    }
    {
        SCOPED_TRACE("round-trip probe");
        check_rtt(f);
    }
    // 5242881 bytes, one more than 5 MiB, so the blob does not end on a round size.
    check_blob(f, 0, 5ull * 1024 * 1024 + 1, 60000);
    check_blob(f, 10, 1024 * 1024, 90000);
    check_blob(f, 30, 1024 * 1024, 240000);  // about 110 s here: go-back-N waits 200 ms per loss
}

}  // namespace
