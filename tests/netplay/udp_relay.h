// A loopback relay between seat 0 and one guest that can hold back and
// re-deliver datagrams of either direction, as a real path that reorders
// does.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "net/proto/knet_proto.h"
#include "loopback_peers.h"
#include "net/session/knet_session.h"
#include "platform/knet_os.h"

namespace netplay_test {

class UdpRelay {
public:
    using Datagram = std::vector<std::uint8_t>;
    // Called for each datagram of seat 0 to the guest: returns the time it is
    // delivered (now for at once); it may also queue copies with `deliver`.
    using Filter = std::function<std::uint64_t(const Datagram&, std::uint64_t now)>;

    UdpRelay() {
        fd_ = knet_os_socket_create_dgram();
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        knet_os_bind(fd_, &a);
        knet_os_set_nonblocking(fd_);
        socklen_t len = sizeof a;
        ::getsockname(static_cast<int>(fd_), reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
    }
    ~UdpRelay() { knet_os_socket_destroy(&fd_); }
    UdpRelay(const UdpRelay&) = delete;
    UdpRelay& operator=(const UdpRelay&) = delete;

    std::string endpoint() const { return "127.0.0.1:" + std::to_string(port_); }
    void set_host_port(std::uint16_t port) {
        host_.sin_family = AF_INET;
        host_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        host_.sin_port = htons(port);
    }
    void set_filter(Filter f) { filter_ = std::move(f); }
    // The same for each datagram of the guest to seat 0.
    void set_guest_filter(Filter f) { guest_filter_ = std::move(f); }
    void deliver(const Datagram& d, std::uint64_t at) { held_.push_back({at, d}); }
    void deliver_to_host(const Datagram& d, std::uint64_t at) { held_up_.push_back({at, d}); }

    // Moves what has arrived and sends what is due.
    void pump() {
        const std::uint64_t now = knet_os_monotonic_ms();
        std::uint8_t buf[2048];
        for (;;) {
            sockaddr_in from{};
            int would_block = 0;
            const int n = knet_os_recvfrom(fd_, buf, sizeof buf, &from, &would_block);
            if (n <= 0) break;
            Datagram d(buf, buf + n);
            if (from.sin_port == host_.sin_port) {
                deliver(d, filter_ ? filter_(d, now) : now);
            } else {
                guest_ = from;
                guest_known_ = true;
                deliver_to_host(d, guest_filter_ ? guest_filter_(d, now) : now);
            }
        }
        flush(held_, guest_, guest_known_, now);
        flush(held_up_, host_, true, now);
    }

private:
    using Queue = std::deque<std::pair<std::uint64_t, Datagram>>;
    void send(const sockaddr_in& to, const Datagram& d) {
        knet_os_sendto(fd_, d.data(), d.size(), &to);
    }
    void flush(Queue& q, const sockaddr_in& to, bool known, std::uint64_t now) {
        for (auto it = q.begin(); it != q.end();) {
            if (it->first <= now && known) {
                send(to, it->second);
                it = q.erase(it);
            } else {
                ++it;
            }
        }
    }

    knet_socket_t fd_ = KNET_INVALID_SOCKET;
    std::uint16_t port_ = 0;
    sockaddr_in host_{};
    sockaddr_in guest_{};
    bool guest_known_ = false;
    Filter filter_, guest_filter_;
    Queue held_, held_up_;
};

// Holds each datagram back by what `delay` answers for its message (0: at
// once); `held` counts those held.
inline UdpRelay::Filter hold_messages(std::uint32_t session_word, std::function<std::uint64_t(const KNetMsg&)> delay,
                                      int& held) {
    return [session_word, delay, &held](const UdpRelay::Datagram& d, std::uint64_t now) -> std::uint64_t {
        KNetMsg m{};
        if (knet_proto_decode(d.data(), d.size(), session_word, &m) != 0) return now;
        const std::uint64_t ms = delay(m);
        if (ms) ++held;
        return now + ms;
    };
}

// Seat 0 (a hub, or a pair host with one guest) and its guests; the last
// guest reaches it through the relay. True once every session runs.
inline bool start_through(UdpRelay& relay, KNetSession* const* sessions, std::size_t count, bool hub) {
    KNetSession* host = sessions[0];
    if ((hub ? knet_session_start_lan_hub(host, "127.0.0.1:0") : knet_session_start_lan(host, "127.0.0.1:0", "")) != 0)
        return false;
    relay.set_host_port(knet_session_local_port(host));
    const std::string direct = "127.0.0.1:" + std::to_string(knet_session_local_port(host));
    for (std::size_t i = 1; i < count; ++i) {
        const std::string to = i + 1 == count ? relay.endpoint() : direct;
        if (knet_session_start_lan(sessions[i], "127.0.0.1:0", to.c_str()) != 0) return false;
    }
    return pump_until_running(sessions, count, [&relay] { relay.pump(); });
}

// Seat 0 re-sends a probe until every seat has answered, so copies of the
// first (arrival) probe may still be on their way after everything that
// follows. This filter lets the first probe through, and when the next probe
// of another kind or value appears, delivers eight copies of the first over
// 160 ms and holds the new one back for 200 ms. `copies` counts what it sent.
inline UdpRelay::Filter late_arrival_copies(UdpRelay& relay, std::uint32_t session_word, int& copies) {
    struct Seen {
        UdpRelay::Datagram first;
        KNetMsg first_msg{};
        std::uint64_t next_at = 0;
    };
    auto seen = std::make_shared<Seen>();
    return [&relay, &copies, session_word, seen](const UdpRelay::Datagram& d, std::uint64_t now) -> std::uint64_t {
        KNetMsg m{};
        if (knet_proto_decode(d.data(), d.size(), session_word, &m) != 0 || m.type != KNET_MSG_STATE_PROBE) return now;
        if (seen->first.empty()) {
            seen->first = d;
            seen->first_msg = m;
            return now;
        }
        const KNetMsg& f = seen->first_msg;
        if (m.xfer_kind == f.xfer_kind && m.detail == f.detail && m.probe_value == f.probe_value) return now;
        if (seen->next_at == 0) {
            seen->next_at = now + 200;
            for (unsigned k = 0; k < 8; ++k, ++copies) relay.deliver(seen->first, now + 20u * k);
        }
        return seen->next_at;
    };
}

}  // namespace netplay_test
