// STUN Binding: the response parser's cases, RFC 5769's IPv4 sample, the
// discovery's schedule and codes against a responder in this test that
// counts the requests, and a real coturn on 127.0.0.1.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "net/stun/knet_stun.h"
#include "platform/knet_os.h"
#include "tova_process.h"

namespace {

using Bytes = std::vector<uint8_t>;

const uint8_t kTx[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};

void put16(Bytes& b, uint32_t v) {
    b.push_back(static_cast<uint8_t>(v >> 8));
    b.push_back(static_cast<uint8_t>(v));
}
void put32(Bytes& b, uint32_t v) {
    put16(b, v >> 16);
    put16(b, v & 0xFFFF);
}

struct Attr {
    uint16_t type;
    Bytes value;
};

Attr address(uint16_t type, uint32_t a, uint16_t p, uint8_t family = 1, uint8_t first = 0) {
    Attr at{type, {}};
    at.value.push_back(first);
    at.value.push_back(family);
    const bool x = type == 0x0020;
    put16(at.value, x ? p ^ 0x2112u : p);
    put32(at.value, x ? a ^ 0x2112A442u : a);
    return at;
}

// A Binding success response; length_fix adds to the header's length.
Bytes response(const std::vector<Attr>& attrs, const uint8_t* tx = kTx, int length_fix = 0, uint16_t type = 0x0101,
               uint32_t cookie = 0x2112A442u) {
    Bytes body;
    for (const Attr& a : attrs) {
        put16(body, a.type);
        put16(body, static_cast<uint32_t>(a.value.size()));
        body.insert(body.end(), a.value.begin(), a.value.end());
        while (body.size() % 4) body.push_back(0);
    }
    Bytes m;
    put16(m, type);
    put16(m, static_cast<uint32_t>(static_cast<int>(body.size()) + length_fix));
    put32(m, cookie);
    m.insert(m.end(), tx, tx + 12);
    m.insert(m.end(), body.begin(), body.end());
    return m;
}

uint32_t ip(const char* text) {
    in_addr a{};
    inet_pton(AF_INET, text, &a);
    return ntohl(a.s_addr);
}

TEST(StunParse, CasesAsATable) {
    const uint32_t A = ip("198.51.100.7"), B = ip("203.0.113.9");
    const uint8_t other_tx[12] = {9};
    Bytes short_attr = response({address(0x0020, A, 4000)});
    short_attr[23] = 12;  // value length past the end
    Bytes odd_len = response({Attr{0x8022, {'a', 'b', 'c'}}});
    odd_len.resize(odd_len.size() - 1);  // padding missing
    odd_len[3] = static_cast<uint8_t>(odd_len.size() - 20);
    struct Case {
        const char* name;
        Bytes msg;
        int rc;
        uint32_t addr;
        uint16_t port;
    } const cases[] = {
        {"xor only", response({address(0x0020, A, 4000)}), 0, A, 4000},
        {"plain only", response({address(0x0001, A, 4001)}), 0, A, 4001},
        {"both: xor wins", response({address(0x0020, B, 5000), address(0x0001, A, 4001)}), 0, B, 5000},
        {"both, plain last: xor wins", response({address(0x0001, A, 4001), address(0x0020, B, 5000)}), 0, B, 5000},
        {"later xor replaces", response({address(0x0020, A, 1), address(0x0020, B, 2)}), 0, B, 2},
        {"unknown attributes skipped", response({Attr{0x8022, {'x'}}, address(0x0020, A, 7)}), 0, A, 7},
        {"other transaction", response({address(0x0020, A, 4000)}, other_tx), 1, 0, 0},
        {"IPv6 family", response({address(0x0020, A, 4000, 2)}), -1, 0, 0},
        {"nonzero first byte", response({address(0x0001, A, 4000, 1, 1)}), -1, 0, 0},
        {"port 0", response({address(0x0020, A, 0)}), -1, 0, 0},
        {"address 0.x", response({address(0x0020, ip("0.1.2.3"), 9)}), -1, 0, 0},
        {"address 224.x", response({address(0x0020, ip("224.0.0.1"), 9)}), -1, 0, 0},
        {"plain port 0", response({address(0x0001, A, 0)}), -1, 0, 0},
        {"no address attribute", response({Attr{0x8022, {'x'}}}), -1, 0, 0},
        {"empty body", response({}), -1, 0, 0},
        {"length not the datagram's", response({address(0x0020, A, 9)}, kTx, 4), -1, 0, 0},
        {"length not a multiple of 4", response({address(0x0020, A, 9)}, kTx, -2), -1, 0, 0},
        {"value past the end", short_attr, -1, 0, 0},
        {"padding past the end", odd_len, -1, 0, 0},
        {"a request, not a response", response({address(0x0020, A, 9)}, kTx, 0, 0x0001), -1, 0, 0},
        {"an error response", response({address(0x0020, A, 9)}, kTx, 0, 0x0111), -1, 0, 0},
        {"wrong cookie", response({address(0x0020, A, 9)}, kTx, 0, 0x0101, 0x2112A443u), -1, 0, 0},
        {"short", Bytes(19, 0), -1, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        uint32_t a = 0;
        uint16_t p = 0;
        EXPECT_EQ(knet_stun_parse_binding_response_ex(c.msg.data(), c.msg.size(), kTx, &a, &p), c.rc);
        if (c.rc == 0) {
            EXPECT_EQ(a, c.addr);
            EXPECT_EQ(p, c.port);
            uint32_t a2 = 0;
            EXPECT_EQ(knet_stun_parse_binding_response(c.msg.data(), c.msg.size(), kTx, &a2), 0);
            EXPECT_EQ(a2, c.addr);
        }
    }
    uint32_t a;
    const Bytes ok = response({address(0x0020, A, 4000)});
    EXPECT_EQ(knet_stun_parse_binding_response_ex(ok.data(), ok.size(), nullptr, &a, nullptr), -1);
    EXPECT_EQ(knet_stun_parse_binding_response_ex(ok.data(), ok.size(), kTx, nullptr, nullptr), -1);
    EXPECT_EQ(knet_stun_parse_binding_response_ex(nullptr, 40, kTx, &a, nullptr), -1);
}

// RFC 5769, 2.2: the sample IPv4 response (SOFTWARE, XOR-MAPPED-ADDRESS,
// MESSAGE-INTEGRITY, FINGERPRINT).
TEST(StunParse, Rfc5769SampleIpv4Response) {
    const uint8_t sample[] = {
        0x01, 0x01, 0x00, 0x3c, 0x21, 0x12, 0xa4, 0x42, 0xb7, 0xe7, 0xa7, 0x01, 0xbc, 0x34, 0xd6, 0x86,
        0xfa, 0x87, 0xdf, 0xae, 0x80, 0x22, 0x00, 0x0b, 0x74, 0x65, 0x73, 0x74, 0x20, 0x76, 0x65, 0x63,
        0x74, 0x6f, 0x72, 0x20, 0x00, 0x20, 0x00, 0x08, 0x00, 0x01, 0xa1, 0x47, 0xe1, 0x12, 0xa6, 0x43,
        0x00, 0x08, 0x00, 0x14, 0x2b, 0x91, 0xf5, 0x99, 0xfd, 0x9e, 0x90, 0xc3, 0x8c, 0x74, 0x89, 0xf9,
        0x2a, 0xf9, 0xba, 0x53, 0xf0, 0x6b, 0xe7, 0xd7, 0x80, 0x28, 0x00, 0x04, 0xc0, 0x7d, 0x4c, 0x96,
    };
    uint32_t a = 0;
    uint16_t p = 0;
    ASSERT_EQ(knet_stun_parse_binding_response_ex(sample, sizeof sample, sample + 8, &a, &p), 0);
    EXPECT_EQ(a, ip("192.0.2.1"));
    EXPECT_EQ(p, 32853);
    // cut anywhere, it is refused
    for (size_t n = 0; n < sizeof sample; ++n)
        EXPECT_EQ(knet_stun_parse_binding_response_ex(sample, n, sample + 8, &a, &p), -1) << n;
    uint8_t request[20];
    knet_stun_binding_request(request, kTx);
    const uint8_t head[8] = {0, 1, 0, 0, 0x21, 0x12, 0xa4, 0x42};
    EXPECT_EQ(std::memcmp(request, head, 8), 0);
    EXPECT_EQ(std::memcmp(request + 8, kTx, 12), 0);
}

// A STUN responder on 127.0.0.1 in this test: records when each request
// came and answers as the case says. A stranger on another port may send
// first.
struct Responder {
    enum Mode { kSilent, kAnswer, kMalformed, kOtherTxThenAnswer, kStranger };
    int fd = -1, stranger = -1;
    uint16_t port = 0;
    Mode mode;
    std::atomic<bool> stop{false};
    std::mutex m;
    std::vector<uint64_t> arrivals;
    std::thread thread;

    explicit Responder(Mode md) : mode(md) {
        fd = open_socket(&port);
        uint16_t unused;
        stranger = open_socket(&unused);
        thread = std::thread([this] { run(); });
    }
    ~Responder() {
        stop = true;
        thread.join();
        close(fd);
        close(stranger);
    }
    static int open_socket(uint16_t* port) {
        const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof a;
        getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
        *port = ntohs(a.sin_port);
        return s;
    }
    std::vector<uint64_t> times() {
        std::lock_guard<std::mutex> g(m);
        return arrivals;
    }
    void run() {
        uint8_t buf[512];
        while (!stop) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 10) != 1) continue;
            sockaddr_in from{};
            socklen_t len = sizeof from;
            const ssize_t n = recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
            if (n != 20) continue;
            size_t count;
            {
                std::lock_guard<std::mutex> g(m);
                arrivals.push_back(knet_os_monotonic_ms());
                count = arrivals.size();
            }
            const uint8_t other[12] = {0xEE};
            Bytes answer = response({address(0x0020, ntohl(from.sin_addr.s_addr), ntohs(from.sin_port))}, buf + 8);
            if (mode == kSilent) continue;
            if (mode == kMalformed) answer = response({address(0x0020, 0x01020304, 0)}, buf + 8);
            if (mode == kOtherTxThenAnswer && count == 1)
                answer = response({address(0x0020, 0x01020304, 9)}, other);
            // the stranger's answer is well formed, of the right transaction
            const int via = mode == kStranger ? stranger : fd;
            sendto(via, answer.data(), answer.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
        }
    }
};

struct Outcome {
    int rc;
    std::string out;
    uint64_t elapsed;
    std::vector<uint64_t> sends;  // ms after the first
};

Outcome discover(Responder& r, int timeout_ms, const char* bind = nullptr) {
    KNetExternalIpv4Config c;
    knet_external_ipv4_config_init(&c);
    c.stun_host = "127.0.0.1";
    c.stun_port = r.port;
    c.timeout_ms = timeout_ms;
    char out[64] = "junk";
    const uint64_t t0 = knet_os_monotonic_ms();
    const int rc = bind ? knet_external_udp_endpoint_discover(&c, bind, out, sizeof out)
                        : knet_external_ipv4_discover(&c, out, sizeof out);
    Outcome run{rc, out, knet_os_monotonic_ms() - t0, {}};
    usleep(30 * 1000);
    const auto t = r.times();
    for (uint64_t x : t) run.sends.push_back(x - (t.empty() ? 0 : t.front()));
    return run;
}

// The schedule in real time on a shared machine: generous margins.
void expect_near_ms(uint64_t got, uint64_t want) {
    EXPECT_GE(got + 40, want);
    EXPECT_LE(got, want + 120);
}

TEST(StunDiscover, ScheduleClampsAndCodes) {
    struct Case {
        const char* name;
        Responder::Mode mode;
        int timeout;
        int rc;
        std::vector<uint64_t> sends;
        uint64_t elapsed;
    } const cases[] = {
        {"default limit: two sends, -4 at 750 ms", Responder::kSilent, 0, -4, {0, 250}, 750},
        {"5,000 is cut to 1,000: three sends", Responder::kSilent, 5000, -4, {0, 250, 750}, 1000},
        {"900: sends at 0, 250, 750", Responder::kSilent, 900, -4, {0, 250, 750}, 900},
        {"malformed answers: -5", Responder::kMalformed, 0, -5, {0, 250}, 750},
        {"a stranger's answer is ignored", Responder::kStranger, 0, -4, {0, 250}, 750},
        {"another transaction waits on, no new send", Responder::kOtherTxThenAnswer, 0, 0, {0, 250}, 250},
        {"an answer ends it at once", Responder::kAnswer, 0, 0, {0}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Responder r(c.mode);
        const Outcome run = discover(r, c.timeout);
        EXPECT_EQ(run.rc, c.rc);
        EXPECT_EQ(run.out, c.rc == 0 ? "127.0.0.1" : "");
        ASSERT_EQ(run.sends.size(), c.sends.size());
        for (size_t i = 0; i < c.sends.size(); ++i) expect_near_ms(run.sends[i], c.sends[i]);
        expect_near_ms(run.elapsed, c.elapsed);
    }
}

TEST(StunDiscover, BindEndpointsAndArguments) {
    Responder r(Responder::kAnswer);
    EXPECT_EQ(discover(r, 0, "127.0.0.1:0").rc, -1);
    EXPECT_EQ(discover(r, 0, "nocolon").rc, -1);
    EXPECT_EQ(discover(r, 0, "no.such.host.invalid:4000").rc, -2);
    const int port = knet_udp_find_free_port(41000 + getpid() % 2000, 200);
    ASSERT_GT(port, 0);
    const Outcome run = discover(r, 0, (":" + std::to_string(port)).c_str());
    EXPECT_EQ(run.rc, 0);
    EXPECT_EQ(run.out, "127.0.0.1:" + std::to_string(port));
    EXPECT_TRUE(r.times().size() <= 5u);

    // nothing named: -2 without asking anyone
    EXPECT_STREQ(knet_stun_default_host(), "");
    char out[32] = "x";
    EXPECT_EQ(knet_external_ipv4_discover(nullptr, out, sizeof out), -2);
    EXPECT_STREQ(out, "");
    EXPECT_EQ(knet_external_ipv4_discover(nullptr, nullptr, 5), -1);
    EXPECT_EQ(knet_external_ipv4_discover(nullptr, out, 0), -1);
    KNetExternalIpv4Config c;
    knet_external_ipv4_config_init(&c);
    EXPECT_EQ(c.stun_port, 19302);
    EXPECT_EQ(c.timeout_ms, 750);
    c.stun_host = "127.0.0.1";
    c.stun_port = r.port;
    char tiny[9];
    EXPECT_EQ(knet_external_ipv4_discover(&c, tiny, sizeof tiny), -1);  // "127.0.0.1" needs 10
    EXPECT_STREQ(tiny, "");
    EXPECT_EQ(knet_external_udp_endpoint_discover(&c, nullptr, out, sizeof out), -1);
}

// Debian's coturn as the server, STUN only, on a port of its own.
TEST(StunDiscover, AgainstCoturnOnLoopback) {
    if (access("/usr/bin/turnserver", X_OK) != 0) GTEST_SKIP() << "coturn is missing (scripts/deps.sh installs it)";
    const tova_test::TempDir tmp;
    ASSERT_FALSE(tmp.path().empty());
    const std::string dir = tmp.path();
    const int port = knet_udp_find_free_port(43000 + getpid() % 4000, 300);
    ASSERT_GT(port, 0);
    netplay_net::ChildProcess turn;
    ASSERT_TRUE(turn.start({"/usr/bin/turnserver", "-n", "--listening-ip=127.0.0.1",
                            "--listening-port=" + std::to_string(port), "--stun-only", "--no-tls", "--no-dtls",
                            "--no-cli", "--db=" + dir + "/turndb", "--pidfile=" + dir + "/turn.pid",
                            "--log-file=stdout", "--simple-log"},
                           {}, dir + "/out", dir + "/err"));
    KNetExternalIpv4Config c;
    knet_external_ipv4_config_init(&c);
    c.stun_host = "127.0.0.1";
    c.stun_port = static_cast<uint16_t>(port);
    c.timeout_ms = 1000;
    int rc = -4;
    char out[64] = "";
    const int local = knet_udp_find_free_port(port + 1, 300);
    // the server takes a moment to listen
    for (int i = 0; i < 30 && rc != 0; ++i) {
        rc = knet_external_udp_endpoint_discover(&c, ("127.0.0.1:" + std::to_string(local)).c_str(), out, sizeof out);
        if (rc != 0) usleep(100 * 1000);
    }
    EXPECT_EQ(rc, 0) << turn.out();
    EXPECT_EQ(std::string(out), "127.0.0.1:" + std::to_string(local));
    turn.kill_group(SIGTERM);
    turn.wait_until(netplay_net::monotonic_ms() + 5000);
}

}  // namespace
