// The beacon's text, endpoint rule, source rewrite, cache and freshness.
// Nothing here sends: broadcasts run only inside the namespace fabric.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include <arpa/inet.h>

#include "net/lan_beacon/knet_lan_beacon.h"

namespace {

uint64_t g_now = 500000;
uint64_t clock_fn(void*) { return g_now; }

std::string announce(const std::string& id, const std::string& endpoint, const std::string& stats = "pw=1 players=2 max=4 started=0") {
    std::string t = "KNETBC1\nANNOUNCE\n" + id + "\n" + endpoint + "\nTOVA\n1.0\nRoom\n";
    if (!stats.empty()) t += stats + "\n";
    return t;
}

sockaddr_in source(const char* address) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, address, &a.sin_addr);
    a.sin_port = htons(40000);
    return a;
}

struct Listener {
    KNetLanBeacon* b = nullptr;
    Listener() {
        // a closed listener record: the cache works without a socket
        b = static_cast<KNetLanBeacon*>(std::calloc(1, sizeof(KNetLanBeacon)));
        b->socket = KNET_INVALID_SOCKET;
        knet_lan_beacon_set_clock(b, clock_fn, nullptr);
    }
    ~Listener() { knet_lan_beacon_close(&b); }
};

TEST(LanBeacon, PrivateEndpointRule) {
    const struct {
        const char* text;
        int ok;
    } cases[] = {
        {"10.0.0.1:1", 1},          {"172.16.0.1:7777", 1},   {"172.31.255.255:65535", 1},
        {"192.168.1.20:7777", 1},   {"127.0.0.1:7777", 0},    {"8.8.8.8:7777", 0},
        {"172.15.0.1:7777", 0},     {"172.32.0.1:7777", 0},   {"192.169.0.1:7777", 0},
        {"192.168.1.20:7777x", 0},  {"192.168.1.20", 0},      {"192.168.1.20:", 0},
        {"192.168.1.20:0", 0},      {"192.168.1.20:65536", 0}, {"192.168.1.256:1", 0},
        {"192.168.1:7777", 0},      {" 192.168.1.20:7777", 0}, {"192.168.1.20:+7", 0},
        {"192.168.01.20:7777", 1},  {"1922.168.1.20:7777", 0}, {"", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(knet_lan_beacon_private_endpoint(c.text), c.ok) << c.text;
    EXPECT_EQ(knet_lan_beacon_private_endpoint(nullptr), 0);
}

TEST(LanBeacon, ReceivedAnnouncements) {
    struct Case {
        const char* what;
        std::string text;
        const char* from;  // null: injected, no rewrite
        int cached;
        const char* id;
        const char* endpoint;
    };
    const Case cases[] = {
        {"the rewrite example", announce("lan:192.168.1.20:7777", "192.168.1.20:7777"), "192.168.1.35", 1,
         "lan:192.168.1.35:7777", "192.168.1.35:7777"},
        {"a four-seat id is rewritten too", announce("lr4:10.0.0.5:9000", "10.0.0.5:9000"), "10.0.0.9", 1,
         "lr4:10.0.0.9:9000", "10.0.0.9:9000"},
        {"another id keeps its text", announce("room-7", "10.0.0.5:9000"), "10.0.0.9", 1, "room-7", "10.0.0.9:9000"},
        {"from loopback: no rewrite", announce("lan:10.0.0.5:1", "10.0.0.5:1"), "127.0.0.1", 1, "lan:10.0.0.5:1",
         "10.0.0.5:1"},
        {"from 0.0.0.0: no rewrite", announce("lan:10.0.0.5:1", "10.0.0.5:1"), "0.0.0.0", 1, "lan:10.0.0.5:1",
         "10.0.0.5:1"},
        {"a public source would make it public: dropped", announce("lan:192.168.1.20:7777", "192.168.1.20:7777"),
         "203.0.113.7", 0, nullptr, nullptr},
        {"loopback endpoint", announce("lan:127.0.0.1:7777", "127.0.0.1:7777"), nullptr, 0, nullptr, nullptr},
        {"public endpoint", announce("lan:8.8.8.8:7777", "8.8.8.8:7777"), nullptr, 0, nullptr, nullptr},
        {"a character after the port", announce("lan:x", "192.168.1.20:7777x"), nullptr, 0, nullptr, nullptr},
        {"empty id", announce("", "192.168.1.20:7777"), nullptr, 0, nullptr, nullptr},
        {"foreign tag", "KNETBC2\nANNOUNCE\nlan:a\n10.0.0.1:1\n", nullptr, 0, nullptr, nullptr},
        {"another command", "KNETBC1\nLEAVE\nlan:a\n10.0.0.1:1\n", nullptr, 0, nullptr, nullptr},
        {"cut after the endpoint", "KNETBC1\nANNOUNCE\nlan:a\n10.0.0.1:1", nullptr, 1, "lan:a", "10.0.0.1:1"},
        {"CRLF lines", "KNETBC1\r\nANNOUNCE\r\nlan:a\r\n10.0.0.1:1\r\n", nullptr, 1, "lan:a", "10.0.0.1:1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Listener l;
        const sockaddr_in from = c.from ? source(c.from) : sockaddr_in{};
        EXPECT_EQ(knet_lan_beacon_listen_take(l.b, c.text.data(), c.text.size(), c.from ? &from : nullptr), c.cached);
        EXPECT_EQ(knet_lan_beacon_count(l.b), c.cached);
        if (!c.cached) continue;
        KNetLanBeaconRoom r{};
        ASSERT_EQ(knet_lan_beacon_get(l.b, 0, &r), 1);
        EXPECT_STREQ(r.id, c.id);
        EXPECT_STREQ(r.endpoint, c.endpoint);
        char ep[64];
        EXPECT_EQ(knet_lan_beacon_lookup(l.b, c.id, ep, sizeof ep), 1);
        EXPECT_STREQ(ep, c.endpoint);
    }
}

TEST(LanBeacon, StatisticsLineAndFieldCuts) {
    Listener l;
    const std::string no_stats = announce("lan:a", "10.0.0.1:1", "");
    ASSERT_EQ(knet_lan_beacon_listen_inject(l.b, no_stats.data(), no_stats.size()), 1);
    KNetLanBeaconRoom r{};
    ASSERT_EQ(knet_lan_beacon_get(l.b, 0, &r), 1);
    EXPECT_EQ(r.has_password + r.players + r.max_players + r.started, 0);
    EXPECT_STREQ(r.name, "Room");
    const std::string stats = announce("lan:b", "10.0.0.1:2", "pw=7 players=3 max=4 started=9");
    ASSERT_EQ(knet_lan_beacon_listen_inject(l.b, stats.data(), stats.size()), 1);
    ASSERT_EQ(knet_lan_beacon_get(l.b, 1, &r), 1);
    EXPECT_EQ(r.has_password, 1);
    EXPECT_EQ(r.players, 3);
    EXPECT_EQ(r.max_players, 4);
    EXPECT_EQ(r.started, 1);
    const std::string long_text = "KNETBC1\nANNOUNCE\n" + std::string(60, 'i') + "\n10.0.0.1:3\n" + std::string(90, 'g') +
                                  "\n" + std::string(50, 'v') + "\n" + std::string(80, 'n') + "\n";
    ASSERT_EQ(knet_lan_beacon_listen_inject(l.b, long_text.data(), long_text.size()), 1);
    ASSERT_EQ(knet_lan_beacon_get(l.b, 2, &r), 1);
    EXPECT_EQ(std::strlen(r.id), 39u);
    EXPECT_EQ(std::strlen(r.game), 63u);
    EXPECT_EQ(std::strlen(r.version), 31u);
    EXPECT_EQ(std::strlen(r.name), 63u);
    EXPECT_EQ(knet_lan_beacon_get(l.b, 3, &r), 0);
}

TEST(LanBeacon, CacheOfThirtyTwoAndFiveSecondsFresh) {
    Listener l;
    for (int i = 0; i < 32; ++i) {
        const std::string t = announce("lan:" + std::to_string(i), "10.0.0.1:" + std::to_string(i + 1));
        ASSERT_EQ(knet_lan_beacon_listen_inject(l.b, t.data(), t.size()), 1);
        g_now += 10;
    }
    EXPECT_EQ(knet_lan_beacon_count(l.b), 32);
    const std::string again = announce("lan:0", "10.0.0.1:1");  // refreshes, no new entry
    ASSERT_EQ(knet_lan_beacon_listen_inject(l.b, again.data(), again.size()), 1);
    const std::string extra = announce("lan:new", "10.0.0.1:999");
    ASSERT_EQ(knet_lan_beacon_listen_inject(l.b, extra.data(), extra.size()), 1);
    EXPECT_EQ(knet_lan_beacon_count(l.b), 32);
    char ep[64];
    EXPECT_EQ(knet_lan_beacon_lookup(l.b, "lan:1", ep, sizeof ep), 0) << "the one heard longest ago goes";
    EXPECT_EQ(knet_lan_beacon_lookup(l.b, "lan:0", ep, sizeof ep), 1);
    EXPECT_EQ(knet_lan_beacon_lookup(l.b, "lan:new", ep, 4), 1);
    EXPECT_STREQ(ep, "10.");  // cut to size - 1

    const uint64_t heard = g_now;
    g_now = heard + 5000;
    EXPECT_EQ(knet_lan_beacon_lookup(l.b, "lan:new", ep, sizeof ep), 1);
    EXPECT_GE(knet_lan_beacon_count(l.b), 2);
    g_now = heard + 5001;
    EXPECT_EQ(knet_lan_beacon_lookup(l.b, "lan:new", ep, sizeof ep), 0);
    EXPECT_EQ(knet_lan_beacon_count(l.b), 0);
    KNetLanBeaconRoom r{};
    EXPECT_EQ(knet_lan_beacon_get(l.b, 0, &r), 0);
}

TEST(LanBeacon, FormatAndSetRoom) {
    KNetLanBeaconRoom room{};
    std::strcpy(room.id, "lan:192.168.1.20:7777");
    std::strcpy(room.endpoint, "192.168.1.20:7777");
    std::strcpy(room.game, "TOVA");
    std::strcpy(room.version, "1.0");
    std::strcpy(room.name, "Two\nlines");
    room.has_password = 5;
    room.players = 1;
    room.max_players = 2;
    char text[512];
    const int n = knet_lan_beacon_format_announce(&room, text, sizeof text);
    EXPECT_EQ(std::string(text, static_cast<size_t>(n > 0 ? n : 0)),
              "KNETBC1\nANNOUNCE\nlan:192.168.1.20:7777\n192.168.1.20:7777\nTOVA\n1.0\nTwo lines\n"
              "pw=1 players=1 max=2 started=0\n");
    EXPECT_EQ(knet_lan_beacon_format_announce(&room, text, 31), -1);
    EXPECT_EQ(knet_lan_beacon_format_announce(&room, text, 40), -1);  // does not fit
    EXPECT_EQ(knet_lan_beacon_format_announce(nullptr, text, sizeof text), -1);
    KNetLanBeaconRoom pub = room;
    std::strcpy(pub.endpoint, "8.8.8.8:7777");
    EXPECT_EQ(knet_lan_beacon_format_announce(&pub, text, sizeof text), -1);

    KNetLanBeacon* p = nullptr;
    ASSERT_EQ(knet_lan_beacon_publish_open(&p, 0), 0);  // opens, never ticks here
    EXPECT_EQ(p->port, KNET_LAN_BEACON_PORT);
    EXPECT_EQ(knet_lan_beacon_publish_set_room(p, &room), 0);
    EXPECT_STREQ(p->announced.id, room.id);
    EXPECT_EQ(knet_lan_beacon_publish_set_room(p, &pub), -1);
    EXPECT_EQ(p->announced.id[0], 0) << "a refused room clears the announcement";
    EXPECT_EQ(knet_lan_beacon_publish_tick(p), 0);  // nothing announced: nothing sent
    EXPECT_EQ(knet_lan_beacon_publish_set(p, "lr4:10.1.2.3:5", "10.1.2.3:5", "TOVA"), 0);
    EXPECT_EQ(knet_lan_beacon_publish_set(p, "lr4:x", ":5", "TOVA"), -1);
    EXPECT_EQ(knet_lan_beacon_listen_inject(p, text, 10), 0);
    EXPECT_EQ(knet_lan_beacon_listen_pump(p), 0);
    knet_lan_beacon_close(&p);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(knet_lan_beacon_publish_tick(nullptr), -1);
    EXPECT_EQ(knet_lan_beacon_count(nullptr), 0);
}

}  // namespace
