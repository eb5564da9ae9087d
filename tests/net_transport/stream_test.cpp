// Stream sockets on loopback: a connect under way finished by the poll, a
// refused one, a send after the peer closed (an error, no SIGPIPE), and the
// multicast options the SSDP search sets.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/knet_os.h"

namespace {

// Port 0 makes bind pick a free port, so callers that pass it read the real one back afterwards.
// Port and address are stored in network byte order.
sockaddr_in loopback(uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

// A listening socket on a free loopback port.
struct Listener {
    int fd = -1;
    uint16_t port = 0;
    Listener() {
        fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a = loopback(0);
        // A failure leaves port at 0, which a test can check before connecting. The backlog lets
        // the kernel complete a connection before accept runs, so one thread can play both sides.
        if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 4) != 0) return;
        socklen_t len = sizeof a;
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
    }
    ~Listener() {
        if (fd >= 0) close(fd);
    }
};

// A loopback port nothing listens on: bound, never listening.
uint16_t closed_port(int* holder) {
    *holder = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = loopback(0);
    // The socket stays bound while the caller holds it, so no other socket can take the port and
    // start listening. The caller closes *holder after its last connect.
    bind(*holder, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(*holder, reinterpret_cast<sockaddr*>(&a), &len);
    return ntohs(a.sin_port);
}

// Connects without blocking and finishes through the poll; 1 or -1.
int connect_nonblocking(knet_socket_t s, uint16_t port) {
    EXPECT_EQ(knet_os_set_nonblocking(s), 0);
    const sockaddr_in a = loopback(port);
    // Zero means connected at once, negative means failed, and a positive result means still under
    // way and goes on to the poll.
    int rc = knet_os_connect(s, reinterpret_cast<const sockaddr*>(&a), sizeof a);
    if (rc == 0) return 1;
    if (rc < 0) return -1;
    // Zero from the finish call means still pending. If all 100 rounds pass that way the function
    // returns 0, which matches neither expected result and so fails the caller's check.
    for (int i = 0; i < 100 && (rc = knet_os_connect_finish(s, 20)) == 0; ++i) {
    }
    return rc;
}

TEST(StreamSocket, ConnectFinishesThroughThePoll) {
    Listener l;
    ASSERT_NE(l.port, 0);
    knet_socket_t s = knet_os_socket_create_stream(AF_INET);
    ASSERT_TRUE(knet_os_socket_valid(s));
    EXPECT_EQ(connect_nonblocking(s, l.port), 1);
    const int peer = accept(l.fd, nullptr, nullptr);
    ASSERT_GE(peer, 0);
    // Starts at a value the call would not leave, so the check for 0 proves that a successful send
    // writes the flag.
    int wb = 7;
    EXPECT_EQ(knet_os_send(s, "ping", 4, &wb), 4);
    EXPECT_EQ(wb, 0);
    char buf[8] = {};
    ASSERT_EQ(recv(peer, buf, sizeof buf, 0), 4);
    EXPECT_EQ(std::string(buf, 4), "ping");
    // nothing to read yet: would-block, not an error
    EXPECT_EQ(knet_os_recv(s, buf, sizeof buf, &wb), -1);
    EXPECT_EQ(wb, 1);
    ASSERT_EQ(send(peer, "pong", 4, 0), 4);
    int n = -1;
    // Retries only while the result is negative with wb set; data, a close or a real error ends
    // the loop. The pauses add up to about 200 ms at most.
    for (int i = 0; i < 100 && (n = knet_os_recv(s, buf, sizeof buf, &wb)) < 0 && wb; ++i) usleep(2000);
    EXPECT_EQ(n, 4);
    close(peer);
    for (int i = 0; i < 100 && (n = knet_os_recv(s, buf, sizeof buf, &wb)) < 0 && wb; ++i) usleep(2000);
    EXPECT_EQ(n, 0) << "the peer's close reads as 0 bytes";
    // Takes the handle's address because it also resets the handle to an invalid value, as the
    // next line checks.
    knet_os_socket_destroy(&s);
    EXPECT_FALSE(knet_os_socket_valid(s));
}

TEST(StreamSocket, ConnectToAClosedPortFailsThroughThePoll) {
    int holder = -1;
    const uint16_t port = closed_port(&holder);
    knet_socket_t s = knet_os_socket_create_stream(AF_INET);
    ASSERT_TRUE(knet_os_socket_valid(s));
    EXPECT_EQ(connect_nonblocking(s, port), -1);
    EXPECT_EQ(knet_os_last_error(), ECONNREFUSED);
    knet_os_socket_destroy(&s);
    // a blocking connect fails at once
    s = knet_os_socket_create_stream(AF_INET);
    const sockaddr_in a = loopback(port);
    EXPECT_EQ(knet_os_connect(s, reinterpret_cast<const sockaddr*>(&a), sizeof a), -1);
    knet_os_socket_destroy(&s);
    // Released only now because both connects above need the port to stay bound and refusing.
    close(holder);
    EXPECT_FALSE(knet_os_socket_valid(knet_os_socket_create_stream(AF_UNIX)));
}

TEST(StreamSocket, SendAfterThePeerClosedIsAnErrorNotASignal) {
    // the default action of SIGPIPE would end this test binary
    struct sigaction old {};
    struct sigaction dfl {};
    // Set explicitly because an ignored SIGPIPE can be inherited from the parent process and would
    // hide a missing guard in the send.
    dfl.sa_handler = SIG_DFL;
    sigaction(SIGPIPE, &dfl, &old);
    Listener l;
    knet_socket_t s = knet_os_socket_create_stream(AF_INET);
    const sockaddr_in a = loopback(l.port);
    ASSERT_EQ(knet_os_connect(s, reinterpret_cast<const sockaddr*>(&a), sizeof a), 0);
    const int peer = accept(l.fd, nullptr, nullptr);
    ASSERT_GE(peer, 0);
    close(peer);
    char block[4096] = {};
    int failed = 0;
    // The first send can succeed, since it only fills the local buffer. The peer's kernel answers
    // with a reset, and a later send then fails; the pause gives the reset time to arrive.
    for (int i = 0; i < 50 && !failed; ++i) {
        int wb = 0;
        if (knet_os_send(s, block, sizeof block, &wb) < 0) failed = 1;
        usleep(1000);
    }
    EXPECT_TRUE(failed);
    EXPECT_EQ(knet_os_last_error(), EPIPE);
    knet_os_socket_destroy(&s);
    sigaction(SIGPIPE, &old, nullptr);
}

TEST(StreamSocket, TimeoutsEndABlockingReceive) {
    Listener l;
    knet_socket_t s = knet_os_socket_create_stream(AF_INET);
    const sockaddr_in a = loopback(l.port);
    ASSERT_EQ(knet_os_connect(s, reinterpret_cast<const sockaddr*>(&a), sizeof a), 0);
    // Nobody accepts or writes, so only the timeout can end the receive. It reports like an empty
    // non-blocking socket: -1 with wb set to 1.
    ASSERT_EQ(knet_os_setsockopt_timeouts(s, 50, 50), 0);
    char b;
    int wb = 0;
    EXPECT_EQ(knet_os_recv(s, &b, 1, &wb), -1);
    EXPECT_EQ(wb, 1);
    EXPECT_EQ(knet_os_setsockopt_timeouts(s, -1, 0), -1);
    knet_os_socket_destroy(&s);
}

TEST(StreamSocket, MulticastOptionsAndLocalAddress) {
    knet_socket_t s = knet_os_socket_create_dgram();
    ASSERT_TRUE(knet_os_socket_valid(s));
    EXPECT_EQ(knet_os_setsockopt_multicast_ttl(s, 2), 0);
    // A TTL must fit in one byte, so 256 is refused; the readback below shows that the earlier 2
    // still stands.
    EXPECT_EQ(knet_os_setsockopt_multicast_ttl(s, 256), -1);
    in_addr lo{};
    lo.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(knet_os_setsockopt_multicast_if(s, lo), 0);
    EXPECT_EQ(knet_os_setsockopt_multicast_loop(s, 0), 0);
    // 9 differs from both values expected below, so an unwritten v cannot pass.
    unsigned char v = 9;
    socklen_t len = sizeof v;
    ASSERT_EQ(getsockopt(static_cast<int>(s), IPPROTO_IP, IP_MULTICAST_TTL, &v, &len), 0);
    EXPECT_EQ(v, 2);
    ASSERT_EQ(getsockopt(static_cast<int>(s), IPPROTO_IP, IP_MULTICAST_LOOP, &v, &len), 0);
    EXPECT_EQ(v, 0);
    const sockaddr_in bind_to = loopback(0);
    ASSERT_EQ(knet_os_bind(s, &bind_to), 0);
    sockaddr_in local{};
    ASSERT_EQ(knet_os_local_address(s, &local), 0);
    EXPECT_NE(local.sin_port, 0);
    knet_os_socket_destroy(&s);
    // The socket is already destroyed: this lookup needs only a destination and yields the local
    // address used to reach it.
    const sockaddr_in towards = loopback(9);
    in_addr from{};
    ASSERT_EQ(knet_os_local_address_towards(&towards, &from), 0);
    EXPECT_EQ(ntohl(from.s_addr), INADDR_LOOPBACK);
}

}  // namespace
