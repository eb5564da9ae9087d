// The listener in this process on a loopback port, with a stand-in
// context: line framing, the overlong line, web requests, the token, stop.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <string>
#include <thread>

#include "diagnostics/debug_server/tcp_debug_server.h"
#include "json_check.h"

namespace {

using oxbow::debug::TcpDebugServer;

int connect_to(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (int i = 0; i < 500; ++i) {
        if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
            timeval tv{30, 0};
            setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
            return fd;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    close(fd);
    return -1;
}

// Connects to [::1]:port, or -1 (no retry: the server is already up).
int connect6_to(int port) {
    const int fd = socket(AF_INET6, SOCK_STREAM, 0);
    if (fd < 0) return -1;
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_port = htons(static_cast<std::uint16_t>(port));
    a.sin6_addr = in6addr_loopback;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    timeval tv{30, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    return fd;
}

bool host_has_ipv6_loopback() {
    const int fd = socket(AF_INET6, SOCK_STREAM, 0);
    if (fd < 0) return false;
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_loopback;
    const bool ok = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(fd);
    return ok;
}

int free_port() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    close(fd);
    return ntohs(a.sin_port);
}

void send_all(int fd, const std::string& s) {
    std::size_t off = 0;
    while (off < s.size()) {
        const ssize_t n = ::send(fd, s.data() + off, s.size() - off, MSG_NOSIGNAL);
        if (n <= 0) return;
        off += static_cast<std::size_t>(n);
    }
}

// Everything the server sends until it closes the connection.
std::string read_all(int fd) {
    std::string out;
    char buf[65536];
    for (;;) {
        const ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0) return out;
        out.append(buf, static_cast<std::size_t>(n));
    }
}

class LineServer : public testing::Test {
protected:
    int connect_to_once() {
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<std::uint16_t>(port_));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const int rc = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        close(fd);
        return rc;
    }
    void start() {
        port_ = free_port();
        thread_ = std::thread([this] { ran_ = server_.run(port_, ctx_); });
    }
    void TearDown() override {
        server_.stop();
        if (thread_.joinable()) thread_.join();
    }
    TcpDebugServer::Context ctx_;
    TcpDebugServer server_;
    std::thread thread_;
    int port_ = 0;
    bool ran_ = false;
};

TEST_F(LineServer, FramingAndQuit) {
    start();
    const int fd = connect_to(port_);
    ASSERT_GE(fd, 0);
    // CR LF, two lines in one packet, a line split over packets, an empty line.
    send_all(fd, "ping\r\n{\"cmd\":\"bogus\"}\n{\"cm");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    send_all(fd, "d\":\"ping\"}\n\n{\"cmd\":\"quit\"}\nping\n");
    EXPECT_EQ(read_all(fd),
              "{\"ok\":true,\"who\":\"oxbow_native\"}\n{\"ok\":false,\"error\":\"unknown command\"}\n"
              "{\"ok\":true,\"who\":\"oxbow_native\"}\n{\"ok\":false,\"error\":\"unknown command\"}\n"
              "{\"ok\":true,\"bye\":true}\n");
    close(fd);
    thread_.join();
    EXPECT_TRUE(ran_);
    EXPECT_LT(connect_to_once(), 0);  // nobody listens after quit
}

// The IPv6 loopback is served beside the IPv4 one, by the same loop, and
// both stop listening after quit.
TEST_F(LineServer, Ipv6LoopbackIsServedToo) {
    if (!host_has_ipv6_loopback()) GTEST_SKIP() << "this host has no IPv6 loopback";
    start();
    const int v4 = connect_to(port_);  // waits until the server is up
    ASSERT_GE(v4, 0);
    send_all(v4, "ping\n");
    char buf[64];
    ASSERT_GT(recv(v4, buf, sizeof buf, 0), 0);
    close(v4);
    const int fd = connect6_to(port_);
    ASSERT_GE(fd, 0);
    send_all(fd, "ping\n{\"cmd\":\"quit\"}\n");
    EXPECT_EQ(read_all(fd), "{\"ok\":true,\"who\":\"oxbow_native\"}\n{\"ok\":true,\"bye\":true}\n");
    close(fd);
    thread_.join();
    EXPECT_TRUE(ran_);
    EXPECT_LT(connect6_to(port_), 0);
    EXPECT_LT(connect_to_once(), 0);
}

TEST_F(LineServer, OverlongLineWebRequestsAndTheToken) {
    ctx_.token = "0123456789abcdef0123456789abcdef";
    start();
    int fd = connect_to(port_);
    send_all(fd, std::string(TcpDebugServer::kMaxPending, 'x'));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    send_all(fd, "yyyy");
    EXPECT_EQ(read_all(fd), "{\"ok\":false,\"error\":\"line too long\"}\n");
    close(fd);
    for (const char* web : {"GET / HTTP/1.1\r\n", "POST /x HTTP/1.1\r\n", "Host: 127.0.0.1\r\n", "OPTIONS * HTTP/1.1\n"}) {
        fd = connect_to(port_);
        send_all(fd, std::string(web) + "{\"cmd\":\"ping\",\"token\":\"" + ctx_.token + "\"}\n");
        EXPECT_EQ(read_all(fd), "") << web;
        close(fd);
    }
    // A refused token ends the connection: the lines after it are never read.
    const std::string good = "{\"cmd\":\"ping\",\"token\":\"0123456789abcdef0123456789abcdef\"}\n";
    for (const char* bad : {"ping\n", "{\"cmd\":\"ping\",\"token\":\"0123456789abcdef0123456789abcdeX\"}\n",
                            "{\"cmd\":\"ping\",\"token\":\"0123456789abcdef0123456789abcdef0\"}\n"}) {
        fd = connect_to(port_);
        send_all(fd, std::string(bad) + good);
        EXPECT_EQ(read_all(fd), "{\"ok\":false,\"error\":\"missing or wrong token\"}\n") << bad;
        close(fd);
    }
    fd = connect_to(port_);
    send_all(fd, good + good);
    shutdown(fd, SHUT_WR);
    EXPECT_EQ(read_all(fd), "{\"ok\":true,\"who\":\"oxbow_native\"}\n{\"ok\":true,\"who\":\"oxbow_native\"}\n");
    close(fd);
}

// One client is served at a time: a connection that says nothing, or a
// half line, is closed at the first-line deadline, and a wrong token at
// once, so the owner queued behind them gets its answer.
TEST_F(LineServer, SilentAndWrongTokenClientsDoNotLockTheOwnerOut) {
    ctx_.token = "0123456789abcdef0123456789abcdef";
    server_.set_first_line_ms(300);
    start();
    const int silent = connect_to(port_);
    ASSERT_GE(silent, 0);
    const int half = connect_to(port_);
    send_all(half, "{\"cmd\":\"pi");
    const int wrong = connect_to(port_);
    send_all(wrong, "{\"cmd\":\"ping\",\"token\":\"nope\"}\n");
    const int owner = connect_to(port_);
    ASSERT_GE(owner, 0);
    send_all(owner, "{\"cmd\":\"ping\",\"token\":\"" + ctx_.token + "\"}\n");
    char buf[256];
    const ssize_t n = recv(owner, buf, sizeof buf, 0);  // 30 s receive limit
    ASSERT_GT(n, 0);
    EXPECT_EQ(std::string(buf, static_cast<std::size_t>(n)), "{\"ok\":true,\"who\":\"oxbow_native\"}\n");
    EXPECT_EQ(read_all(silent), "");
    EXPECT_EQ(read_all(half), "");
    EXPECT_EQ(read_all(wrong), "{\"ok\":false,\"error\":\"missing or wrong token\"}\n");
    // The owner's own connection stays open past the deadline.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    send_all(owner, "{\"cmd\":\"quit\",\"token\":\"" + ctx_.token + "\"}\n");
    EXPECT_EQ(read_all(owner), "{\"ok\":true,\"bye\":true}\n");
    for (const int fd : {silent, half, wrong, owner}) close(fd);
}

TEST_F(LineServer, StopWhileAClientIdlesAndBeforeRun) {
    start();
    const int fd = connect_to(port_);
    send_all(fd, "ping\n");
    char buf[64];
    ASSERT_GT(recv(fd, buf, sizeof buf, 0), 0);
    server_.stop();
    thread_.join();
    EXPECT_TRUE(ran_);
    EXPECT_EQ(read_all(fd), "");
    close(fd);

    TcpDebugServer early;
    early.stop();
    EXPECT_TRUE(early.run(free_port(), ctx_));  // starts, sees the flag, serves nobody
}

// Random bytes in random packets: the server answers whole lines with JSON
// and never falls over.
TEST_F(LineServer, RandomStreamsGetJsonReplies) {
    start();
    std::mt19937 rng(7);
    std::vector<std::string> replies;
    for (int conn = 0; conn < 20; ++conn) {
        const int fd = connect_to(port_);
        ASSERT_GE(fd, 0);
        std::string stream;
        const int lines = 1 + static_cast<int>(rng() % 30);
        for (int i = 0; i < lines; ++i) {
            const int len = static_cast<int>(rng() % (i % 7 == 0 ? 20000 : 80));
            for (int k = 0; k < len; ++k) {
                char c = static_cast<char>(rng() & 0xFF);
                if (c == '\n') c = ' ';
                stream.push_back(c);
            }
            if (rng() % 3 == 0) stream += "{\"cmd\":\"ping\"}";
            stream += rng() % 2 ? "\n" : "\r\n";
        }
        // Not a web request by chance.
        stream.insert(0, "\n");
        for (std::size_t off = 0; off < stream.size();) {
            const std::size_t n = std::min<std::size_t>(stream.size() - off, 1 + rng() % 3000);
            send_all(fd, stream.substr(off, n));
            off += n;
        }
        shutdown(fd, SHUT_WR);
        const std::string got = read_all(fd);
        close(fd);
        std::size_t count = 0;
        for (std::size_t p = 0, lf; (lf = got.find('\n', p)) != std::string::npos; p = lf + 1, ++count)
            replies.push_back(got.substr(p, lf - p));
        EXPECT_EQ(count, static_cast<std::size_t>(lines) + 1);
    }
    EXPECT_EQ(debug_test::invalid_json(replies), "");
}

}  // namespace
