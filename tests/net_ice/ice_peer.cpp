// One ICE peer for the namespace tests: its agent's signals go over a Unix
// socket (whole KNetIceSignal records both ways); once completed it sends
// --count numbered datagrams, each with the count of the peer's it took so
// far, never more in flight than half the peer's receive ring; takes the
// peer's, and prints what it saw.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "knet_ice.h"
#include "platform/knet_os.h"

namespace {

int g_sock = -1;

constexpr int kWindow = KNET_ICE_RECV_SLOTS / 2;
constexpr size_t kAckBytes = 4;  // a datagram of the count taken alone

void on_emit(const KNetIceSignal* s, void*) {
    if (write(g_sock, s, sizeof *s) != static_cast<ssize_t>(sizeof *s)) std::perror("ice_peer: write");
}

bool read_whole(int fd, void* p, size_t n) {
    auto* b = static_cast<char*>(p);
    while (n) {
        ssize_t r = read(fd, b, n);
        if (r <= 0) return false;
        b += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

// Takes every signal that waits on the socket; false when it closed.
bool take_signals(KNetIceAgent* a) {
    for (;;) {
        pollfd p{g_sock, POLLIN, 0};
        if (poll(&p, 1, 0) <= 0) return true;
        KNetIceSignal s;
        if (!read_whole(g_sock, &s, sizeof s)) return false;
        if (s.kind == KNET_ICE_SIGNAL_LOCAL_DESCRIPTION) s.kind = KNET_ICE_SIGNAL_REMOTE_DESCRIPTION;
        else if (s.kind == KNET_ICE_SIGNAL_LOCAL_CANDIDATE) s.kind = KNET_ICE_SIGNAL_REMOTE_CANDIDATE;
        knet_ice_agent_push_signal(a, &s);
    }
}

std::string arg(int argc, char** argv, const char* name, const char* fallback = "") {
    for (int i = 1; i + 1 < argc; i++)
        if (std::strcmp(argv[i], name) == 0) return argv[i + 1];
    return fallback;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string path = arg(argc, argv, "--socket");
    const std::string stun = arg(argc, argv, "--stun"), turn = arg(argc, argv, "--turn");
    const std::string user = arg(argc, argv, "--user"), pass = arg(argc, argv, "--pass");
    const std::string bind = arg(argc, argv, "--bind");
    const bool offerer = arg(argc, argv, "--offerer", "0") == "1";
    const bool relay = arg(argc, argv, "--force-relay", "0") == "1";
    const int count = std::stoi(arg(argc, argv, "--count", "1000"));
    const int limit_ms = std::stoi(arg(argc, argv, "--limit-ms", "40000"));

    g_sock = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un u{};
    u.sun_family = AF_UNIX;
    std::snprintf(u.sun_path, sizeof u.sun_path, "%s", path.c_str());
    if (connect(g_sock, reinterpret_cast<sockaddr*>(&u), sizeof u) != 0) {
        std::perror("ice_peer: connect");
        return 2;
    }
    KNetIceConfig c{};
    c.stun_host = stun.c_str();
    c.stun_port = 3478;
    c.turn_host = turn.c_str();
    c.turn_user = turn.empty() ? nullptr : user.c_str();
    c.turn_password = turn.empty() ? nullptr : pass.c_str();
    c.bind_address = bind.c_str();
    c.offerer = offerer;
    c.force_relay = relay;
    KNetIceAgent* a = knet_ice_agent_create(&c, on_emit, nullptr);
    if (!a || knet_ice_agent_start_gathering(a) != 0) {
        std::puts("result=create-failed");
        return 3;
    }
    const uint64_t start = knet_os_monotonic_ms();
    int sent = 0, got = 0, bad = 0;
    int acked = 0;  // of ours, the datagrams the peer says it took
    uint64_t ack_at = 0;
    uint64_t done_at = 0;
    uint8_t buf[2048];
    while (knet_os_monotonic_ms() - start < static_cast<uint64_t>(limit_ms)) {
        if (!take_signals(a) && knet_ice_agent_state(a) < KNET_ICE_CONNECTED) break;
        knet_ice_agent_poll(a);
        const int st = knet_ice_agent_state(a);
        if (st == KNET_ICE_FAILED) break;
        if (st == KNET_ICE_COMPLETED) {
            // No more in flight than the peer's receive ring holds by half:
            // a peer the machine does not run for a while must not lose any.
            for (int i = 0; i < 10 && sent < count && sent - acked < kWindow; i++, sent++) {
                uint8_t d[512];
                std::memset(d, sent & 0xff, sizeof d);
                std::memcpy(d, &sent, sizeof sent);
                std::memcpy(d + 4, &got, sizeof got);
                if (knet_ice_agent_send(a, d, sizeof d) != static_cast<int>(sizeof d)) bad++;
            }
            // With nothing left to send, the count the peer waits for goes
            // alone, now and then.
            const uint64_t now = knet_os_monotonic_ms();
            if (sent == count && now - ack_at >= 50) {
                uint8_t d[kAckBytes];
                std::memcpy(d, &got, sizeof got);
                if (knet_ice_agent_send(a, d, sizeof d) != static_cast<int>(sizeof d)) bad++;
                ack_at = now;
            }
        }
        size_t n = 0;
        while (knet_ice_agent_recv(a, buf, sizeof buf, &n) == 0) {
            if (n == kAckBytes) {
                std::memcpy(&acked, buf, sizeof acked);
                continue;
            }
            int seq = -1;
            std::memcpy(&seq, buf, sizeof seq);
            if (n != 512 || buf[511] != (seq & 0xff)) bad++;
            if (n >= 8) {
                int peer_got = 0;
                std::memcpy(&peer_got, buf + 4, sizeof peer_got);
                acked = std::max(acked, peer_got);
            }
            got++;
        }
        if (sent == count && got >= count && !done_at) done_at = knet_os_monotonic_ms();
        // stay a little so the peer's last datagrams and checks are answered
        if (done_at && knet_os_monotonic_ms() - done_at > 1500) break;
        usleep(2000);
    }
    char kind[16], local[96], remote[96];
    knet_ice_agent_selected_info(a, kind, sizeof kind, local, sizeof local, remote, sizeof remote);
    std::printf("state=%s path=%s local=%s remote=%s sent=%d received=%d bad=%d drops=%u\n",
                knet_ice_state_name(knet_ice_agent_state(a)), kind, local, remote, sent, got, bad,
                knet_ice_agent_recv_drops(a));
    knet_ice_agent_destroy(a);
    close(g_sock);
    return 0;
}
