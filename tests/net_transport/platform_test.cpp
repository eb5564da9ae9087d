// Sockets, endpoint texts, interface ranking and free ports (loopback only).
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "loopback.h"
#include "platform/knet_os.h"

using knet_test::Udp;

TEST(Platform, ParseHostPort) {
    struct Case {
        const char* text;
        int rc;
        const char* host;
        uint16_t port;
    } cases[] = {
        {"192.168.1.5:7777", 0, "192.168.1.5", 7777},
        {":7777", 0, "0.0.0.0", 7777},
        {"host:0", 0, "host", 0},
        {"a:b:65535", 0, "a:b", 65535},
        {"host:65536", -1, "", 0},
        {"host:", -1, "", 0},
        {"host:12x", -1, "", 0},
        {"host:-1", -1, "", 0},
        {"nocolon", -1, "", 0},
    };
    for (const Case& c : cases) {
        char host[64] = "";
        uint16_t port = 1;
        EXPECT_EQ(knet_os_parse_hostport(c.text, host, sizeof host, &port), c.rc) << c.text;
        if (c.rc == 0) {
            EXPECT_STREQ(host, c.host) << c.text;
            EXPECT_EQ(port, c.port) << c.text;
        }
    }
    uint16_t port;
    char small[8];
    EXPECT_EQ(knet_os_parse_hostport("abcdefgh:1", small, sizeof small, &port), -1);  // as long as the buffer
    EXPECT_EQ(knet_os_parse_hostport("abcdefg:1", small, sizeof small, &port), 0);
    EXPECT_EQ(knet_os_parse_hostport("abcdefgh:1", nullptr, 0, &port), 0);
    EXPECT_EQ(port, 1);
    EXPECT_EQ(knet_os_parse_hostport(nullptr, small, sizeof small, &port), -1);
    EXPECT_EQ(knet_os_parse_hostport("a:1", small, sizeof small, nullptr), -1);
}

TEST(Platform, ResolveIpv4) {
    sockaddr_in a;
    for (const char* any : {"", "0.0.0.0"}) {
        ASSERT_EQ(knet_os_resolve_sockaddr(any, 7, &a), 0);
        EXPECT_EQ(a.sin_addr.s_addr, 0u);
        EXPECT_EQ(ntohs(a.sin_port), 7);
        EXPECT_EQ(a.sin_family, AF_INET);
    }
    ASSERT_EQ(knet_os_resolve_sockaddr(nullptr, 9, &a), 0);
    EXPECT_EQ(a.sin_addr.s_addr, 0u);
    ASSERT_EQ(knet_os_resolve_sockaddr("127.0.0.9", 80, &a), 0);
    EXPECT_EQ(ntohl(a.sin_addr.s_addr), 0x7F000009u);
    ASSERT_EQ(knet_os_resolve_sockaddr("localhost", 80, &a), 0);
    EXPECT_EQ(ntohl(a.sin_addr.s_addr) >> 24, 127u);
    EXPECT_EQ(knet_os_resolve_sockaddr("no-such-host.invalid", 80, &a), -1);
}

std::vector<std::string> ranked(const std::vector<KNetIpv4Raw>& raw, uint32_t preferred) {
    KNetIpv4Address out[16];
    int n = knet_ipv4_normalize_candidates(raw.data(), raw.size(), preferred, out, 16);
    std::vector<std::string> v;
    for (int i = 0; i < n && i < 16; ++i) v.push_back(std::string(out[i].address) + " " + out[i].name);
    return v;
}

KNetIpv4Raw raw(uint32_t a, const char* name) {
    KNetIpv4Raw r{};
    r.address = a;
    snprintf(r.name, sizeof r.name, "%s", name);
    return r;
}

TEST(Platform, InterfaceRanking) {
    std::vector<KNetIpv4Raw> list = {raw(0x7F000001, "lo"), raw(0xA9FE0304, "ll"), raw(0xCB007107, "pub"),
                                     raw(0x64400101, "cgn"), raw(0xC0A80114, "lan"), raw(0x00000001, "zero"),
                                     raw(0xE0000001, "mcast"), raw(0xAC100001, "")};
    EXPECT_EQ(ranked(list, 0),
              (std::vector<std::string>{"172.16.0.1 Unnamed interface", "192.168.1.20 lan", "100.64.1.1 cgn",
                                        "203.0.113.7 pub", "169.254.3.4 ll", "127.0.0.1 lo"}));
    auto pref = ranked(list, 0x7F000001);
    ASSERT_FALSE(pref.empty());
    EXPECT_EQ(pref[0], "127.0.0.1 lo");
    // the same address twice: listed once, with the name that sorts first
    EXPECT_EQ(ranked({raw(0x0A000001, "eth1"), raw(0x0A000001, "eth0")}, 0),
              (std::vector<std::string>{"10.0.0.1 eth0"}));
    EXPECT_EQ(knet_ipv4_normalize_candidates(list.data(), list.size(), 0, nullptr, 0), 6);
    KNetIpv4Address two[2];
    EXPECT_EQ(knet_ipv4_normalize_candidates(list.data(), list.size(), 0, two, 2), 6);
    EXPECT_STREQ(two[1].address, "192.168.1.20");
    EXPECT_EQ(knet_ipv4_normalize_candidates(nullptr, 1, 0, two, 2), -1);
    EXPECT_EQ(knet_ipv4_normalize_candidates(list.data(), 1, 0, nullptr, 2), -1);
}

TEST(Platform, EnumerateListsLoopback) {
    int n = knet_ipv4_enumerate(nullptr, 0);
    ASSERT_GE(n, 1);
    std::vector<KNetIpv4Address> out((size_t)n);
    ASSERT_EQ(knet_ipv4_enumerate(out.data(), n), n);
    bool loopback = false;
    for (const auto& a : out) loopback |= strncmp(a.address, "127.", 4) == 0;
    EXPECT_TRUE(loopback);
    EXPECT_EQ(knet_ipv4_enumerate(nullptr, 1), -1);
}

TEST(Platform, EndpointSetPort) {
    struct Case {
        const char* text;
        size_t size;
        int port;
        int rc;
        const char* want;
    } cases[] = {
        {"1.2.3.4:80", 64, 9000, 0, "1.2.3.4:9000"},
        {"", 64, 9000, 0, "0.0.0.0:9000"},
        {":5", 64, 9000, 0, "0.0.0.0:9000"},
        {"host", 64, 9000, 0, "host:9000"},
        {"host:x", 64, 9000, 0, "host:9000"},
        {"1.2.3.4:80", 8, 9000, -1, "1.2.3.4"},
        {"1.2.3.4:80", 64, 0, -1, "1.2.3.4:80"},
        {"1.2.3.4:80", 64, 65536, -1, "1.2.3.4:80"},
        {"1.2.3.4:80", 3, 9000, -1, "1.2.3.4:80"},
    };
    for (const Case& c : cases) {
        char buf[64];
        snprintf(buf, sizeof buf, "%s", c.text);
        EXPECT_EQ(knet_endpoint_set_port(buf, c.size, c.port), c.rc) << c.text;
        EXPECT_STREQ(buf, c.want) << c.text;
    }
    std::string long_host(100, 'h');
    char buf[200];
    snprintf(buf, sizeof buf, "%s", long_host.c_str());
    EXPECT_EQ(knet_endpoint_set_port(buf, sizeof buf, 1), 0);
    EXPECT_EQ(std::string(buf), long_host.substr(0, 63) + ":1");
    EXPECT_EQ(knet_endpoint_set_port(nullptr, 10, 1), -1);
}

// Holds the given ports bound so a free-port search must pass them by.
struct PortBlock {
    std::vector<std::unique_ptr<Udp>> held;
    bool all = true;
    PortBlock(int first, int last) {
        for (int p = first; p <= last; ++p) {
            knet_socket_t s = knet_os_socket_create_dgram();
            sockaddr_in a;
            knet_os_resolve_sockaddr(nullptr, (uint16_t)p, &a);
            if (knet_os_bind(s, &a) != 0) all = false;
            auto u = std::make_unique<Udp>();
            knet_os_socket_destroy(&u->s);
            u->s = s;
            held.push_back(std::move(u));
        }
    }
};

TEST(Platform, FreePortSearchRange) {
    int p = knet_udp_find_free_port(0, 0);
    if (p != -1) {
        EXPECT_GE(p, 7777);
        EXPECT_LE(p, 7808);
        EXPECT_EQ(knet_udp_port_available(p), 1);
    }
    EXPECT_EQ(knet_udp_port_available(0), 0);
    EXPECT_EQ(knet_udp_port_available(70000), 0);
    {
        PortBlock block(65530, 65535);
        if (!block.all) GTEST_SKIP() << "a port of 65530..65535 is in use elsewhere";
        EXPECT_EQ(knet_udp_find_free_port(65530, 32), -1);  // stops at 65,535
        EXPECT_EQ(knet_udp_port_available(65533), 0);
    }
    {
        PortBlock block(7777, 7808);
        if (!block.all) GTEST_SKIP() << "a port of 7777..7808 is in use elsewhere";
        EXPECT_EQ(knet_udp_find_free_port(0, 0), -1);  // tries exactly 7777..7808
        EXPECT_EQ(knet_udp_find_free_port(-5, 40) == -1 || knet_udp_find_free_port(-5, 40) > 7808, true);
    }
}

TEST(Platform, LauncherPortTexts) {
    struct Case {
        const char* text;
        int port;
    } const cases[] = {
        {"192.168.1.5:7800", 7800}, {"h:0", 7777},  {"h:70000", 7777}, {"h:65535", 65535}, {"h:", 7777},
        {"nocolon", 7777},          {"", 7777},     {"h:12x", 7777},   {"a:b:9", 9},        {":1", 1},
        {"h:99999999999999999999", 7777},
    };
    for (const Case& c : cases) EXPECT_EQ(launcher_endpoint_port(c.text), c.port) << c.text;
    EXPECT_EQ(launcher_endpoint_port(nullptr), 7777);

    char small[15];
    EXPECT_EQ(launcher_udp_prepare_guest_bind(small, sizeof small), -1);
    EXPECT_EQ(launcher_udp_prepare_guest_bind(nullptr, 64), -1);
    PortBlock taken(7778, 7778);
    if (!taken.all) GTEST_SKIP() << "port 7778 is in use elsewhere";
    char text[16];
    ASSERT_EQ(launcher_udp_prepare_guest_bind(text, sizeof text), 0);
    // 7779 unless another program on this machine holds it just now
    const int next = knet_udp_find_free_port(7779, 31);
    EXPECT_EQ(std::string(text), "0.0.0.0:" + std::to_string(next));
}

TEST(Platform, OverlongDatagramFailsAndSocketsWork) {
    Udp a, b;
    std::vector<uint8_t> big(1300, 0x42), small(10, 0x17);
    ASSERT_EQ(a.send_to(b.port(), big), 1300);
    ASSERT_EQ(a.send_to(b.port(), small), 10);
    ASSERT_EQ(knet_os_poll_recv(b.s, 500), 1);
    uint8_t buf[1200];
    int wb = 7;
    sockaddr_in from;
    EXPECT_EQ(knet_os_recvfrom(b.s, buf, sizeof buf, &from, &wb), -1);
    EXPECT_EQ(wb, 0);
    ASSERT_EQ(knet_os_poll_recv(b.s, 500), 1);
    EXPECT_EQ(knet_os_recvfrom(b.s, buf, sizeof buf, &from, &wb), 10);
    EXPECT_EQ(ntohs(from.sin_port), a.port());
    EXPECT_EQ(knet_os_recvfrom(b.s, buf, sizeof buf, &from, &wb), -1);
    EXPECT_EQ(wb, 1);  // nothing waiting on a non-blocking socket
    EXPECT_EQ(knet_os_poll_recv(b.s, 0), 0);
    EXPECT_EQ(knet_os_poll_recv(KNET_INVALID_SOCKET, 0), -1);
    EXPECT_EQ(knet_os_socket_valid(KNET_INVALID_SOCKET), 0);
    knet_socket_t s = knet_os_socket_create_dgram();
    knet_os_socket_destroy(&s);
    EXPECT_EQ(s, KNET_INVALID_SOCKET);
    knet_os_socket_destroy(&s);
    knet_os_socket_destroy(nullptr);
}

TEST(Platform, ClockSleepAndRandom) {
    uint64_t t0 = knet_os_monotonic_ms();
    knet_os_sleep_micros(3000);
    EXPECT_GE(knet_os_monotonic_ms() - t0, 2u);
    knet_os_sleep_micros(0);
    EXPECT_GT(knet_os_wall_ms(), 1700000000000ull);
    uint8_t r[64] = {};
    EXPECT_EQ(knet_os_random_bytes(r, sizeof r), 0);
    int nonzero = 0;
    for (uint8_t x : r) nonzero += x != 0;
    EXPECT_GT(nonzero, 32);
    EXPECT_EQ(knet_os_random_bytes(nullptr, 0), 0);
    EXPECT_EQ(knet_os_random_bytes(nullptr, 4), -1);
    EXPECT_EQ(knet_os_startup(), 0);
}
