// Two (or more) matches in one process, each over its own session of our
// link cartridge, joined over loopback.
#pragma once

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "../multiplayer/session_fixture.h"
#include "gba/cart/sha1.h"
#include "multiplayer/netplay_match/netplay_match.h"
#include "platform/knet_os.h"

namespace match_test {

// Sets up a group of matches in one process and drives them together. Pair::open builds a session
// and a match per seat, opens seat 0 on a loopback port and connects the others to it; run then
// polls the peers in turn until all have ended or the time is up. open has to succeed before run
// is of use. Because the peers share one process, settings meant for a single peer are switched on
// only while that peer is polled.
inline const std::string kIdentity = "gba-cable/1:TOVA-TEST:link";

inline oxbow::GbaNetplayMatchOptions options(std::uint32_t seats, std::uint32_t seat, bool rollback,
                                             std::uint32_t finish_tick) {
    oxbow::GbaNetplayMatchOptions o;
    o.session_config.seat_count = static_cast<std::uint8_t>(seats);
    o.session_config.local_seat = static_cast<std::uint8_t>(seat);
    o.session_config.input_delay = 2;
    o.session_config.input_redundancy = 3;
    o.session_config.match_word = 1234;
    o.session_config.session_word = 0x4B4E4554u;
    // One bit for each seat: 2 seats give 3 and 4 seats give 15.
    o.session_config.seat_mask = (1u << seats) - 1u;
    o.identity = kIdentity;
    o.identity_word = 0x1D3u;
    o.start_seconds = 1700000000;
    o.prediction = 8;
    o.rollback = rollback ? 1 : 0;
    o.finish_tick = finish_tick;
    return o;
}

struct Peer {
    // Declared before match, which is built on a reference to it. Members are destroyed in reverse
    // order, so when a Peer is destroyed the match goes first.
    std::unique_ptr<oxbow::GbaMultiplayerSession> session;
    std::unique_ptr<oxbow::GbaNetplayMatch> match;
    std::vector<std::string> env;  // set around this peer's polls only
    // Counts the polls that returned 1.
    std::uint32_t live = 0;
};

struct Pair {
    std::vector<std::uint8_t> rom;
    std::vector<Peer> peers;
    // When set: the endpoint the last guest reaches seat 0 through (a relay),
    // given seat 0's port.
    std::function<std::string(std::uint16_t)> route_last_guest;

    bool open(std::uint32_t seats, bool rollback, std::uint32_t finish_tick) {
        rom = session_test::read_rom("link_cable");
        if (rom.empty() || !session_test::select_program(rom, true)) return false;
        peers.resize(seats);
        for (std::uint32_t s = 0; s < seats; ++s) {
            peers[s].session = session_test::make_session(rom, seats);
            peers[s].match = std::make_unique<oxbow::GbaNetplayMatch>(*peers[s].session,
                                                                      options(seats, s, rollback, finish_tick));
            // Each seat presses its own reproducible keys.
            peers[s].match->input_source = [s](std::uint32_t tick) { return session_test::keys(tick, s); };
        }
        KNetSession* hub = peers[0].match->peer;
        // More than two seats need the hub form. Port 0 lets the system choose a free port, so the
        // number has to be read back before the guests can be pointed at it.
        const int rc = seats > 2 ? knet_session_start_lan_hub(hub, "127.0.0.1:0")
                                 : knet_session_start_lan(hub, "127.0.0.1:0", "");
        if (rc != 0) return false;
        const auto port = static_cast<std::uint16_t>(knet_session_local_port(hub));
        const std::string ep = "127.0.0.1:" + std::to_string(port);
        for (std::uint32_t s = 1; s < seats; ++s) {
            // Only the last seat takes the detour, and only when a route is set. With two seats
            // that is the sole guest.
            const std::string to = s + 1 == seats && route_last_guest ? route_last_guest(port) : ep;
            if (knet_session_start_lan(peers[s].match->peer, "127.0.0.1:0", to.c_str()) != 0) return false;
        }
        return true;
    }

    // A failed match counts as over too, so run returning early does not mean success and tests
    // still have to check the state.
    static bool over(const oxbow::GbaNetplayMatch& m) {
        return m.state == oxbow::GbaNetplayMatchState::checkpointed || m.state == oxbow::GbaNetplayMatchState::failed;
    }

    // Polls every peer until all are over or the time passes; `each` runs
    // after every round.
    template <typename Each>
    void run(std::uint64_t ms, Each each) {
        const std::uint64_t end = knet_os_monotonic_ms() + ms;
        while (knet_os_monotonic_ms() < end) {
            bool all = true;
            for (Peer& p : peers) {
                // The environment belongs to the whole process. Leaving a variable set after the
                // poll would apply it to the other peers as well.
                for (const std::string& e : p.env) setenv(e.c_str(), "1", 1);
                if (p.match->poll(true) == 1) ++p.live;
                for (const std::string& e : p.env) unsetenv(e.c_str());
                all = all && over(*p.match);
            }
            // Called when no peer is being visited, so the callback may remove entries from peers.
            // It also runs after the final round, before the return.
            each();
            if (all) return;
            knet_os_sleep_micros(200);
        }
    }
    void run(std::uint64_t ms) {
        run(ms, [] {});
    }
};

}  // namespace match_test
