#include "tova_match.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>

#include "tova_process.h"

namespace netplay_net {

namespace {

const std::string kDemo = std::string(TOVA_ROM_DIR) + "/demo.gba";
const std::string kDemoToml = std::string(TOVA_SOURCE_DIR) + "/tests/roms/demo/game.toml";
const char kNoRunner[] = "the online match runner is not part of this build";

// The number after `key` on its line, or -1.
long long number_after(const std::string& text, const std::string& key) {
    const auto at = text.find(key);
    if (at == std::string::npos) return -1;
    return std::strtoll(text.c_str() + at + key.size(), nullptr, 10);
}

// The end of a long log, where a failure says why, without the lines that
// repeat every frame or datagram (hitches, link simulator overflow).
std::string tail(const std::string& text) {
    std::string kept;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        end = end == std::string::npos ? text.size() : end + 1;
        const std::string line = text.substr(at, end - at);
        if (line.find("LINK SIMULATOR OVERFLOW") == std::string::npos && line.find("host_window: hitch") == std::string::npos)
            kept += line;
        at = end;
    }
    return kept.size() > 2500 ? "..." + kept.substr(kept.size() - 2500) : kept;
}

}  // namespace

std::string MatchResult::runner_missing() const {
    for (const SeatResult& s : seats)
        if (s.err.find(kNoRunner) != std::string::npos) return kNoRunner;
    return "";
}

// Every seat that went wrong, so that a seat that failed first is not hidden
// behind the one that then waited for it.
std::string MatchResult::inequality(long ticks) const {
    std::string all;
    for (size_t k = 0; k < seats.size(); ++k) {
        const SeatResult& s = seats[k];
        const std::string who = "seat " + std::to_string(k) + ": ";
        if (s.hung) all += who + "hung (killed at the limit)\n" + tail(s.err);
        else if (s.exit_code != 0) all += who + "exit " + std::to_string(s.exit_code) + "\n" + tail(s.err);
        else if (s.agreed_tick != ticks) all += who + "agreed at " + std::to_string(s.agreed_tick) + "\n" + tail(s.out);
        else if (s.paired.empty()) all += who + "no paired file\n";
        else if (s.paired != seats[0].paired) all += who + "paired file differs from seat 0's\n";
    }
    return all;
}

MatchResult play_demo_match(const std::vector<SeatPlan>& plans, const std::string& dir, long ticks,
                            unsigned long long hang_ms,
                            const std::function<void(std::vector<ChildProcess*>&)>& during) {
    MatchResult result;
    const unsigned long long t0 = monotonic_ms();
    std::vector<std::unique_ptr<ChildProcess>> children;
    for (size_t k = 0; k < plans.size(); ++k) {
        const std::string stem = dir + "/seat" + std::to_string(k);
        std::vector<std::string> argv = plans[k].prefix;
        for (const std::string& a : {std::string(TOVA_BIN), kDemoToml, std::string("--rom"), kDemo,
                                     std::string("--frames"), std::to_string(ticks), std::string("--save"),
                                     stem + ".sav", std::string("--netplay-checkpoint"), stem + ".paired"})
            argv.push_back(a);
        argv.insert(argv.end(), plans[k].netplay.begin(), plans[k].netplay.end());
        // the dummy drivers unless the plan names a driver of its own
        ChildProcess::Env env = plans[k].env;
        for (const char* driver : {"SDL_VIDEODRIVER", "SDL_AUDIODRIVER"}) {
            bool named = false;
            for (const auto& kv : env) named = named || kv.first == driver;
            if (!named) env.emplace_back(driver, "dummy");
        }
        children.push_back(std::make_unique<ChildProcess>());
        children.back()->start(argv, env, stem + ".out", stem + ".err");
    }
    if (during) {
        std::vector<ChildProcess*> running;
        for (auto& c : children) running.push_back(c.get());
        during(running);
    }
    for (auto& c : children) c->wait_until(t0 + hang_ms);
    result.wall_ms = monotonic_ms() - t0;
    for (size_t k = 0; k < children.size(); ++k) {
        SeatResult s;
        s.exit_code = children[k]->exit_code();
        s.hung = children[k]->hung();
        s.out = children[k]->out();
        s.err = children[k]->err();
        s.agreed_tick = static_cast<long>(number_after(s.out, "netplay agreed tick="));
        s.replay = number_after(s.out, "netplay replay=");
        s.paired = tova_test::file_bytes(dir + "/seat" + std::to_string(k) + ".paired");
        result.seats.push_back(std::move(s));
    }
    return result;
}

std::vector<std::string> seat_options(int players, int seat, unsigned session, int delay, bool rollback,
                                      const std::string& bind, const std::string& peer) {
    std::vector<std::string> o = {"--netplay-players", std::to_string(players), "--netplay-seat", std::to_string(seat),
                                  "--netplay-session", std::to_string(session), "--netplay-delay",
                                  std::to_string(delay), rollback ? "--netplay-rollback" : "--netplay-delay-sync",
                                  "--netplay-bind", bind};
    if (!peer.empty()) {
        o.push_back("--netplay-peer");
        o.push_back(peer);
    }
    return o;
}

int free_udp_port() { return tova_test::free_loopback_port(SOCK_DGRAM); }

}  // namespace netplay_net
