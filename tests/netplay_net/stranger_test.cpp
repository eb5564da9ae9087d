// A stranger on loopback beside a three-seat match: over-long datagrams at
// about 1,000 a second, HELLOs for the seats the match does not have, and
// forged BYEs for every seat. The match still ends equal at its tick, the
// stranger is sent nothing, and the frame rate under the flood is printed.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "net/proto/knet_proto.h"
#include "tova_match.h"
#include "tova_process.h"

namespace {

using namespace netplay_net;

constexpr long kTicks = 600;
constexpr std::uint32_t kKnet = 0x4B4E4554u;

// The seat's "fps avg" of its last summary line, or -1.
double fps_avg(const std::string& err) {
    const auto at = err.rfind("fps avg ");
    return at == std::string::npos ? -1.0 : std::atof(err.c_str() + at + 8);
}

TEST(Stranger, AFloodAndForgeriesNeitherEndTheMatchNorReachTheStranger) {
    const int port = free_udp_port();
    const unsigned session = 7300 + static_cast<unsigned>(getpid() % 500);
    const std::string host = "127.0.0.1:" + std::to_string(port);
    std::vector<SeatPlan> plans;
    for (int seat = 0; seat < 3; ++seat) {
        SeatPlan p;
        p.netplay = seat_options(3, seat, session, 3, true, seat == 0 ? host : "127.0.0.1:0", seat == 0 ? "" : host);
        p.env = {{"GBA_NETPLAY_TEST_MASH", "3"}};
        plans.push_back(std::move(p));
    }
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(static_cast<uint16_t>(port));
    std::atomic<bool> stop{false};
    std::atomic<unsigned long> sent{0}, answered{0};
    std::thread stranger([&] {
        std::vector<uint8_t> overlong(3000, 0xA5);
        std::vector<std::vector<uint8_t>> forged;
        uint8_t b[32];
        for (uint8_t seat = 0; seat < 8; ++seat) {
            if (seat >= 3) forged.emplace_back(b, b + knet_proto_encode_hello(b, sizeof b, kKnet, session, seat, 3, 3));
            // HELLOs for the match's own seats, with room for a cookie: the
            // hub answers them only with its challenge, once a second
            const uint8_t none[KNET_HELLO_COOKIE_BYTES] = {};
            if (seat == 1 || seat == 2)
                forged.emplace_back(b, b + knet_proto_encode_hello_cookie(b, sizeof b, kKnet, session, seat, 3, 3, none));
            forged.emplace_back(b, b + knet_proto_encode_bye(b, sizeof b, kKnet, session, seat));
        }
        const unsigned long long t0 = monotonic_ms();
        unsigned long n = 0;
        while (!stop) {
            // a millisecond's share of the flood, then one forgery
            while (n < monotonic_ms() - t0) {
                if (sendto(fd, overlong.data(), overlong.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) > 0) ++sent;
                const auto& f = forged[n % forged.size()];
                sendto(fd, f.data(), f.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
                ++n;
            }
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 1) == 1) {
                uint8_t in[4096];
                while (recv(fd, in, sizeof in, 0) > 0) ++answered;
            }
        }
    });
    tova_test::TempDir dir;  // the seats' files, apart from any other run
    const MatchResult r = play_demo_match(plans, dir.path(), kTicks, 180000);
    stop = true;
    stranger.join();
    close(fd);
    if (!r.runner_missing().empty()) GTEST_SKIP() << r.runner_missing();
    EXPECT_EQ(r.inequality(kTicks), "");
    const double seconds = r.wall_ms / 1000.0;
    EXPECT_GT(sent.load(), static_cast<unsigned long>(seconds * 500));
    // one refusal a second at the most
    EXPECT_LE(answered.load(), static_cast<unsigned long>(seconds) + 1);
    for (size_t k = 0; k < r.seats.size(); ++k)
        printf("  seat %zu: fps avg %.1f under %lu over-long datagrams in %.1f s (%.0f a second)\n", k,
               fps_avg(r.seats[k].err), sent.load(), seconds, sent.load() / seconds);
}

}  // namespace
