// Direct IP over loopback: joins and refusals, the password challenge, the
// re-sent JOIN_OK, clamps, chat cleaning and the guest's host-address checks.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include "net/lan_direct/knet_lan_direct.h"

namespace {

int free_port() { return knet_udp_find_free_port(39000 + (::getpid() % 4000), 200); }

std::string endpoint(int port) { return "127.0.0.1:" + std::to_string(port); }

KNetLanLobby host_room(const char* password) {
    KNetLanLobby room{};
    std::strcpy(room.room_name, "Room");
    std::strcpy(room.game, "TOVA");
    std::strcpy(room.version, "1.0");
    std::strcpy(room.host_name, "Ana");
    std::strcpy(room.password, password);
    std::strcpy(room.mod_set, "none");
    room.input_delay = 4;
    room.rollback = 1;
    room.prediction = 8;
    return room;
}

struct Host {
    KNetLanDirectHost* host = nullptr;
    KNetLanLobby room;
    int port = 0;
    int admitted = 0;
    explicit Host(const char* password) : room(host_room(password)) {
        port = free_port();
        std::strcpy(room.host_endpoint, endpoint(port).c_str());
        EXPECT_EQ(knet_lan_direct_host_open(&host, room.host_endpoint, &room), 0);
    }
    ~Host() { knet_lan_direct_host_close(&host); }
    void pump() { admitted += knet_lan_direct_host_pump(host, &room, nullptr); }
};

// Joins with the host pumped in between; the join's final code.
int join(Host& h, const char* version, const char* password, const char* name, KNetLanDirectGuest** guest,
         KNetLanLobby* got) {
    *guest = nullptr;
    int rc = knet_lan_direct_guest_join_begin(endpoint(h.port).c_str(), "TOVA", version, password, name, nullptr, guest);
    if (rc != 0) return rc;
    for (int i = 0; i < 400 && (rc = knet_lan_direct_guest_join_poll(*guest, got)) == 1; ++i) {
        h.pump();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return rc;
}

// A plain socket standing in for a host or a stranger.
struct RawPeer {
    knet_socket_t s = KNET_INVALID_SOCKET;
    int port = 0;
    RawPeer() {
        sockaddr_in a{};
        knet_os_resolve_sockaddr("127.0.0.1", 0, &a);
        s = knet_os_socket_create_dgram();
        knet_os_bind(s, &a);
        socklen_t len = sizeof a;
        getsockname(static_cast<int>(s), reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
    }
    ~RawPeer() { knet_os_socket_destroy(&s); }
    std::string receive(sockaddr_in* from = nullptr, int wait_ms = 1000) {
        if (knet_os_poll_recv(s, wait_ms) <= 0) return "";
        char buf[4096];
        sockaddr_in f{};
        const int n = knet_os_recvfrom(s, buf, sizeof buf, &f, nullptr);
        if (from) *from = f;
        return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : "";
    }
    void send(const std::string& text, int to_port) {
        sockaddr_in a{};
        knet_os_resolve_sockaddr("127.0.0.1", static_cast<uint16_t>(to_port), &a);
        knet_os_sendto(s, text.data(), text.size(), &a);
    }
    void send_to(const std::string& text, const sockaddr_in& to) { knet_os_sendto(s, text.data(), text.size(), &to); }
};

TEST(LanDirect, PasswordRoomAdmitsTheRightPasswordOnly) {
    Host h("s3cret");
    KNetLanLobby got{};
    KNetLanDirectGuest* g = nullptr;
    EXPECT_EQ(join(h, "1.0", "wrong", "Bo", &g, &got), KNET_LAN_ERR_PASSWORD);
    EXPECT_EQ(knet_lan_direct_guest_join_poll(g, &got), KNET_LAN_ERR_PASSWORD);  // the code is kept
    knet_lan_direct_guest_close(&g);
    EXPECT_EQ(join(h, "1.0", "", "Bo", &g, &got), KNET_LAN_ERR_PASSWORD);
    knet_lan_direct_guest_close(&g);
    EXPECT_EQ(h.room.guest_name[0], 0);
    EXPECT_EQ(h.admitted, 0);

    EXPECT_EQ(join(h, "1.0", "s3cret", "Bo", &g, &got), 0);
    EXPECT_EQ(h.admitted, 1);
    EXPECT_STREQ(h.room.guest_name, "Bo");
    EXPECT_STREQ(got.guest_name, "Bo");
    EXPECT_STREQ(got.host_name, "Ana");
    EXPECT_STREQ(got.room_name, "Room");
    EXPECT_STREQ(got.mod_set, "none");
    EXPECT_EQ(got.input_delay, 4);
    EXPECT_EQ(got.rollback, 1);
    EXPECT_EQ(got.prediction, 8);
    EXPECT_EQ(got.password[0], 0);

    // Seat taken: the right identity gets "full", a wrong version "identity".
    KNetLanDirectGuest* second = nullptr;
    EXPECT_EQ(join(h, "1.0", "s3cret", "Cy", &second, &got), KNET_LAN_ERR_FULL);
    knet_lan_direct_guest_close(&second);
    EXPECT_EQ(join(h, "2.0", "s3cret", "Cy", &second, &got), KNET_LAN_ERR_IDENTITY);
    knet_lan_direct_guest_close(&second);
    EXPECT_STREQ(h.room.guest_name, "Bo");

    // The guest leaves; a started room refuses the next one.
    EXPECT_EQ(knet_lan_direct_guest_leave(g), 0);
    for (int i = 0; i < 50 && h.room.guest_name[0]; ++i) {
        h.pump();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_EQ(h.room.guest_name[0], 0);
    knet_lan_direct_guest_close(&g);
    h.room.started = 1;
    EXPECT_EQ(join(h, "1.0", "s3cret", "Cy", &second, &got), KNET_LAN_ERR_STARTED);
    knet_lan_direct_guest_close(&second);
}

TEST(LanDirect, PasswordNeverTravelsAndAProofCannotBeReplayed) {
    Host h("s3cret");
    RawPeer relay;  // the guest talks to this socket, which forwards to the host
    KNetLanDirectGuest* g = nullptr;
    ASSERT_EQ(knet_lan_direct_guest_join_begin(endpoint(relay.port).c_str(), "TOVA", "1.0", "s3cret", "Bo", nullptr, &g), 0);
    sockaddr_in guest_addr{};
    std::string request = relay.receive(&guest_addr);
    EXPECT_EQ(request.find("s3cret"), std::string::npos);
    EXPECT_EQ(request, "KNETDJ1\nJOIN_REQ\nTOVA\n1.0\n?\nBo\n\n");
    relay.send(request, h.port);
    h.pump();
    const std::string challenge = relay.receive();
    ASSERT_EQ(challenge.rfind("KNETDJ1\nJOIN_CHALLENGE\n", 0), 0u) << challenge;
    relay.send_to(challenge, guest_addr);
    KNetLanLobby got{};
    EXPECT_EQ(knet_lan_direct_guest_join_poll(g, &got), 1);
    const std::string proofed = relay.receive();
    EXPECT_EQ(proofed.find("s3cret"), std::string::npos);
    EXPECT_NE(proofed.find(challenge.substr(challenge.find("GE\n") + 3, 32)), std::string::npos);

    // The same proof from another socket: its nonce belongs to the relay's
    // address and port, so it is only challenged again; and the stranger's
    // challenge does not replace the relay's nonce, whose proof still joins.
    RawPeer stranger;
    stranger.send(proofed, h.port);
    h.pump();
    EXPECT_EQ(stranger.receive().rfind("KNETDJ1\nJOIN_CHALLENGE\n", 0), 0u);
    EXPECT_EQ(h.admitted, 0);
    relay.send(proofed, h.port);
    h.pump();
    EXPECT_EQ(relay.receive().rfind("KNETDJ1\nJOIN_OK\n", 0), 0u);
    EXPECT_EQ(h.admitted, 1);
    knet_lan_direct_guest_close(&g);
}

// Three wrong passwords from one address, then a wait that doubles: even
// the right password is refused until it passes.
TEST(LanDirect, WrongPasswordsMakeTheAddressWait) {
    Host h("s3cret");
    KNetLanLobby got{};
    KNetLanDirectGuest* g = nullptr;
    for (int i = 0; i < KNET_GUESS_FREE_PER_ADDRESS; ++i) {
        EXPECT_EQ(join(h, "1.0", "guess", "Bo", &g, &got), KNET_LAN_ERR_PASSWORD);
        knet_lan_direct_guest_close(&g);
    }
    const auto waited_from = std::chrono::steady_clock::now();
    EXPECT_EQ(join(h, "1.0", "s3cret", "Bo", &g, &got), KNET_LAN_ERR_PASSWORD);
    knet_lan_direct_guest_close(&g);
    EXPECT_EQ(h.admitted, 0);
    std::this_thread::sleep_until(waited_from + std::chrono::milliseconds(KNET_GUESS_FIRST_WAIT_MS + 50));
    EXPECT_EQ(join(h, "1.0", "s3cret", "Bo", &g, &got), 0);
    EXPECT_EQ(h.admitted, 1);
    knet_lan_direct_guest_close(&g);
}

TEST(LanGuesses, PerAddressAndInAllWithGrowingWaits) {
    KNetGuesses g{};
    auto from = [](uint32_t host, uint16_t port) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(0x0A000000u + host);
        a.sin_port = htons(port);
        return a;
    };
    const sockaddr_in a = from(1, 1000), a_other_port = from(1, 2000), b = from(2, 1000);
    EXPECT_EQ(knet_guesses_wrong(&g, &a, 10), 0u);
    EXPECT_EQ(knet_guesses_wrong(&g, &a_other_port, 20), 0u);  // one address, whatever the port
    EXPECT_EQ(knet_guesses_wrong(&g, &a, 30), KNET_GUESS_FIRST_WAIT_MS);
    EXPECT_FALSE(knet_guesses_allowed(&g, &a, 30 + KNET_GUESS_FIRST_WAIT_MS - 1));
    EXPECT_TRUE(knet_guesses_allowed(&g, &b, 40));
    EXPECT_TRUE(knet_guesses_allowed(&g, &a, 30 + KNET_GUESS_FIRST_WAIT_MS));
    EXPECT_EQ(knet_guesses_wrong(&g, &a, 2000), 2 * KNET_GUESS_FIRST_WAIT_MS);  // doubled
    knet_guesses_right(&g, &a);
    EXPECT_TRUE(knet_guesses_allowed(&g, &a, 2001));
    // many addresses guessing wrong make everyone wait
    KNetGuesses all{};
    for (uint32_t i = 0; i + 1 < KNET_GUESS_FREE_IN_ALL; ++i) {
        const sockaddr_in x = from(100 + i, 1);
        EXPECT_EQ(knet_guesses_wrong(&all, &x, 5000), 0u);
    }
    const sockaddr_in last = from(500, 1);
    EXPECT_EQ(knet_guesses_wrong(&all, &last, 5000), KNET_GUESS_FIRST_WAIT_MS);
    EXPECT_FALSE(knet_guesses_allowed(&all, &b, 5001));
    EXPECT_TRUE(knet_guesses_allowed(&all, &b, 5000 + KNET_GUESS_FIRST_WAIT_MS));
    for (int i = 0; i < 40; ++i) (void)knet_guesses_wrong(&all, &last, 9000);
    EXPECT_FALSE(knet_guesses_allowed(&all, &b, 9000 + KNET_GUESS_LONGEST_WAIT_MS - 1));
    EXPECT_TRUE(knet_guesses_allowed(&all, &b, 9000 + KNET_GUESS_LONGEST_WAIT_MS));
}

// A stranger's JOIN_OK or JOIN_NAK neither ends a join nor moves it: only
// the address joined answers it.
TEST(LanDirect, OnlyTheAddressJoinedAnswersTheJoin) {
    Host h("");
    RawPeer relay, stranger;
    KNetLanDirectGuest* g = nullptr;
    ASSERT_EQ(knet_lan_direct_guest_join_begin(endpoint(relay.port).c_str(), "TOVA", "1.0", "", "Bo", nullptr, &g), 0);
    sockaddr_in guest_addr{};
    const std::string request = relay.receive(&guest_addr);
    relay.send(request, h.port);
    h.pump();
    const std::string ok = relay.receive();
    ASSERT_EQ(ok.rfind("KNETDJ1\nJOIN_OK\n", 0), 0u) << ok;
    KNetLanLobby got{};
    stranger.send_to("KNETDJ1\nJOIN_NAK\npassword\n", guest_addr);
    stranger.send_to(ok, guest_addr);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(knet_lan_direct_guest_join_poll(g, &got), 1);
    relay.send_to(ok, guest_addr);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(knet_lan_direct_guest_join_poll(g, &got), 0);
    EXPECT_EQ(ntohs(g->host_addr.sin_port), relay.port);
    knet_lan_direct_guest_close(&g);
}

TEST(LanDirect, LostJoinOkIsSentAgainWithoutAMembershipChange) {
    for (const char* password : {"", "pw"}) {
        Host h(password);
        KNetLanDirectGuest* g = nullptr;
        KNetLanLobby got{};
        ASSERT_EQ(join(h, "1.0", password, "Bo", &g, &got), 0);
        EXPECT_EQ(h.admitted, 1);
        // The kept request again, as a poll 400 ms later would send it.
        sockaddr_in host_addr{};
        knet_os_resolve_sockaddr("127.0.0.1", static_cast<uint16_t>(h.port), &host_addr);
        knet_os_sendto(g->socket, g->request, std::strlen(g->request), &host_addr);
        h.pump();
        EXPECT_EQ(h.admitted, 1);
        ASSERT_EQ(knet_os_poll_recv(g->socket, 1000), 1);
        char buf[2048];
        const int n = knet_os_recvfrom(g->socket, buf, sizeof buf, nullptr, nullptr);
        ASSERT_GT(n, 0);
        EXPECT_EQ(std::string(buf, static_cast<std::size_t>(n)).rfind("KNETDJ1\nJOIN_OK\n", 0), 0u) << password;
        knet_lan_direct_guest_close(&g);
    }
}

TEST(LanDirect, NumbersAreClampedBothWays) {
    Host h("");
    h.room.prediction = 0;
    h.room.input_delay = 25;
    KNetLanDirectGuest* g = nullptr;
    KNetLanLobby got{};
    ASSERT_EQ(join(h, "1.0", "", "", &g, &got), 0);
    EXPECT_EQ(got.prediction, 4);
    EXPECT_EQ(got.input_delay, 20);
    EXPECT_STREQ(got.guest_name, "Player");
    knet_lan_direct_guest_close(&g);

    // A raw host answers a guest, then sends settings lines of every kind.
    RawPeer fake;
    ASSERT_EQ(knet_lan_direct_guest_join_begin(endpoint(fake.port).c_str(), "TOVA", "1.0", "", "Bo", nullptr, &g), 0);
    sockaddr_in guest{};
    fake.receive(&guest);
    fake.send_to("KNETDJ1\nJOIN_OK\n\n\n\n1\n\n\n\n3\n1\n1\n7 x\nmods\n", guest);
    ASSERT_EQ(knet_os_poll_recv(g->socket, 1000), 1);
    ASSERT_EQ(knet_lan_direct_guest_join_poll(g, &got), 0);
    EXPECT_EQ(got.prediction, 2);
    EXPECT_EQ(got.input_delay, 3);
    EXPECT_EQ(got.host_seat, 1);
    EXPECT_EQ(got.session_variant, 7);
    EXPECT_STREQ(got.room_name, "LAN Lobby");
    EXPECT_STREQ(got.host_endpoint, endpoint(fake.port).c_str());
    EXPECT_STREQ(got.game, "TOVA");

    struct Case {
        const char* message;
        int result;
        int delay, rollback, prediction;
        unsigned session;
    };
    const Case cases[] = {
        {"KNETDJ1\nSTART\nx\nmaybe\n12\n77\n1\nm\n", 1, 2, 1, 12, 77},   // rollback kept, delay to 2
        {"KNETDJ1\nSTART\n 9\n0\n99\n5\n1\nm\n", 1, 9, 0, 12, 5},        // prediction out of range keeps 12
        {"KNETDJ1\nCAPS\n21\n1\n-3\n2\nm\n", 0, 2, 1, 12, 5},
        {"KNETDJ1\nKICK\n", 2, 2, 1, 12, 5},
    };
    for (const Case& c : cases) {
        fake.send_to(c.message, guest);
        ASSERT_EQ(knet_os_poll_recv(g->socket, 1000), 1);
        EXPECT_EQ(knet_lan_direct_guest_pump(g, &got, nullptr), c.result) << c.message;
        EXPECT_EQ(got.input_delay, c.delay) << c.message;
        EXPECT_EQ(got.rollback, c.rollback) << c.message;
        EXPECT_EQ(got.prediction, c.prediction) << c.message;
        EXPECT_EQ(got.session_id, c.session) << c.message;
    }

    // START, CAPS, KICK and CLOSE from another address change nothing.
    RawPeer stranger;
    for (const char* m : {"KNETDJ1\nSTART\n20\n0\n16\n1\n0\n\n", "KNETDJ1\nCAPS\n20\n0\n16\n0\n\n", "KNETDJ1\nKICK\n",
                          "KNETDJ1\nCLOSE\n"}) {
        stranger.send_to(m, guest);
        ASSERT_EQ(knet_os_poll_recv(g->socket, 1000), 1);
        EXPECT_EQ(knet_lan_direct_guest_pump(g, &got, nullptr), 0) << m;
    }
    EXPECT_EQ(got.input_delay, 2);
    EXPECT_EQ(got.session_id, 5u);
    knet_lan_direct_guest_close(&g);
}

TEST(LanDirect, NakCodes) {
    struct Case {
        const char* reply;
        int code;
    };
    const Case cases[] = {{"password", -3}, {"full", -2}, {"identity", -4}, {"started", -5}, {"odd", -1}, {nullptr, -1}};
    for (const Case& c : cases) {
        RawPeer fake;
        KNetLanDirectGuest* g = nullptr;
        ASSERT_EQ(knet_lan_direct_guest_join_begin(endpoint(fake.port).c_str(), "TOVA", "1.0", "", "Bo", nullptr, &g), 0);
        sockaddr_in guest{};
        fake.receive(&guest);
        fake.send_to(std::string("KNETDJ1\nJOIN_NAK\n") + (c.reply ? std::string(c.reply) + "\n" : ""), guest);
        ASSERT_EQ(knet_os_poll_recv(g->socket, 1000), 1);
        KNetLanLobby got{};
        EXPECT_EQ(knet_lan_direct_guest_join_poll(g, &got), c.code);
        knet_lan_direct_guest_close(&g);
    }
}

TEST(LanDirect, ChatCleaningAndRing) {
    char out[256];
    struct Case {
        std::string text;
        int ok;
        std::string cleaned;
    };
    const Case cases[] = {
        {"\x01\x02\t\x1f", 0, ""},
        {"a\r\nb", 1, "a  b"},
        {"caf\xc3\xa9\x7f", 1, "caf\xc3\xa9\x7f"},
        {std::string(300, 'x'), 1, std::string(255, 'x')},
        {"\x01" + std::string(260, 'y'), 1, std::string(255, 'y')},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(knet_lan_chat_clean(c.text.c_str(), out), c.ok);
        EXPECT_EQ(std::string(out), c.cleaned);
    }
    Host h("");
    EXPECT_EQ(knet_lan_direct_host_send_chat(h.host, "k", "Ana", "\x01\x02"), KNET_LAN_ERR_ARGUMENT);
    for (int i = 0; i < 18; ++i) EXPECT_EQ(knet_lan_direct_host_send_chat(h.host, "k", "Ana", std::to_string(i).c_str()), 0);
    KNetLanChatLine line{};
    int taken = 0;
    std::string first;
    while (knet_lan_direct_host_take_chat(h.host, &line)) {
        if (!taken++) first = line.text;
    }
    EXPECT_EQ(taken, 16);
    EXPECT_EQ(first, "2");  // the two oldest were dropped

    // A guest's chat comes back through the host, cleaned.
    KNetLanDirectGuest* g = nullptr;
    KNetLanLobby got{};
    ASSERT_EQ(join(h, "1.0", "", "Bo", &g, &got), 0);
    EXPECT_EQ(knet_lan_direct_guest_send_chat(g, "Bo", "hi\r\nthere"), 0);
    for (int i = 0; i < 100 && !knet_lan_direct_host_take_chat(h.host, &line); ++i) {
        h.pump();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_STREQ(line.text, "hi  there");
    EXPECT_STREQ(line.sender_name, "Bo");
    KNetLanChatLine relayed{};
    for (int i = 0; i < 100 && !knet_lan_direct_guest_take_chat(g, &relayed); ++i) {
        knet_lan_direct_guest_pump(g, &got, nullptr);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_STREQ(relayed.text, "hi  there");
    knet_lan_direct_guest_close(&g);
}

TEST(LanDirect, ArgumentChecksAndBlockingJoinTimeout) {
    KNetLanDirectHost* h = nullptr;
    KNetLanLobby room{};
    EXPECT_EQ(knet_lan_direct_host_open(&h, "", &room), KNET_LAN_ERR_ARGUMENT);
    EXPECT_EQ(knet_lan_direct_host_open(&h, "127.0.0.1:0", &room), KNET_LAN_ERR_ARGUMENT);
    EXPECT_EQ(knet_lan_direct_host_open(&h, "127.0.0.1", &room), KNET_LAN_ERR_ARGUMENT);
    EXPECT_EQ(knet_lan_direct_host_open(nullptr, "127.0.0.1:5000", &room), KNET_LAN_ERR_ARGUMENT);
    // A port another room already holds is refused rather than shared.
    int taken = 0;
    {
        RawPeer probe;
        taken = probe.port;
    }
    KNetLanDirectHost* first = nullptr;
    ASSERT_EQ(knet_lan_direct_host_open(&first, endpoint(taken).c_str(), &room), 0);
    EXPECT_EQ(knet_lan_direct_host_open(&h, endpoint(taken).c_str(), &room), KNET_LAN_ERR_SOCKET);
    EXPECT_EQ(h, nullptr);
    knet_lan_direct_host_close(&first);
    KNetLanDirectGuest* g = nullptr;
    EXPECT_EQ(knet_lan_direct_guest_join_begin(":5000", "TOVA", "1", "", "", nullptr, &g), KNET_LAN_ERR_ARGUMENT);
    EXPECT_EQ(knet_lan_direct_guest_join_begin("127.0.0.1:5000", "", "1", "", "", nullptr, &g), KNET_LAN_ERR_ARGUMENT);
    EXPECT_EQ(knet_lan_direct_guest_join_begin("127.0.0.1:0", "TOVA", "1", "", "", nullptr, &g), KNET_LAN_ERR_ARGUMENT);

    RawPeer silent;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(knet_lan_direct_guest_join(endpoint(silent.port).c_str(), "TOVA", "1", "", "", nullptr, 0, &room, &g),
              KNET_LAN_ERR_TIMEOUT);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    EXPECT_GE(ms, 1990);
    EXPECT_LT(ms, 4000);
    EXPECT_EQ(g, nullptr);
    // The request went out again about every 400 ms.
    int requests = 0;
    while (!silent.receive(nullptr, 0).empty()) ++requests;
    EXPECT_GE(requests, 4);
}

}  // namespace
