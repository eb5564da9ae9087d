// The WebSocket client against Debian's python3-websockets server (one
// process for the whole binary): texts both ways, fragments, the server's
// pings answered, each protocol error closing, and handshake answers that
// must be refused.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "tova_process.h"
#include "net/websocket/knet_websocket.h"

namespace {

using netplay_net::ChildProcess;
using netplay_net::monotonic_ms;

std::string python_with_websockets() {
  for (const char* py : {"/usr/bin/python3", "/bin/python3"})
    if (access(py, X_OK) == 0 && std::system((std::string(py) + " -c 'import websockets' 2>/dev/null").c_str()) == 0)
      return py;
  return "";
}

struct Peer {
  tova_test::TempDir folder;  // removed after the destructor has ended the peer
  ChildProcess child;
  int plain = 0, pinging = 0, raw = 0;
  std::string dir = folder.path();
  Peer() {
    const std::string py = python_with_websockets();
    if (py.empty() || dir.empty()) return;
    const std::string script = std::string(TOVA_TEST_DATA) + "/../net_websocket/ws_peer.py";
    if (!child.start({py, script, "--lifetime", "300", "--dir", dir}, {}, dir + "/out", dir + "/err")) return;
    for (const auto until = monotonic_ms() + 15000; monotonic_ms() < until && !plain;) {
      std::istringstream line(child.out());
      line >> plain >> pinging >> raw;
      if (!raw) plain = 0;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  ~Peer() { child.kill_group(9); }
};

Peer& peer() {
  static Peer p;
  return p;
}

// Leaves bytes for the peer to send: the path part that names them.
std::string staged(const std::string& bytes) {
  static int n = 0;
  const std::string name = "piece" + std::to_string(++n);
  std::ofstream(peer().dir + "/" + name, std::ios::binary) << bytes;
  return name;
}

#define NEED_PEER()                                                                      \
  do {                                                                                   \
    if (python_with_websockets().empty()) GTEST_SKIP() << "python3-websockets missing";  \
    ASSERT_GT(peer().plain, 0) << "the websockets peer did not start: " << peer().child.err(); \
  } while (0)

struct Client {
  std::unique_ptr<KNetWsConn> c = std::make_unique<KNetWsConn>();
  std::vector<std::string> texts;
  Client() { knet_ws_init(c.get()); }
  ~Client() { knet_ws_close(c.get()); }

  // Connects and finishes the handshake: the step's last result.
  int open(int port, const std::string& path) {
    const std::string url = "ws://127.0.0.1:" + std::to_string(port) + path;
    if (knet_ws_connect(c.get(), url.c_str()) != 0) return -9;
    for (const auto until = monotonic_ms() + 5000; monotonic_ms() < until;) {
      const int r = knet_ws_handshake_step(c.get());
      if (r != 0) return r;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return 0;
  }
  // Pumps until want texts arrived, the connection ended (-1) or ms passed.
  int pump(size_t want, unsigned ms) {
    auto on_text = [](void* ctx, const char* t, size_t n) { static_cast<Client*>(ctx)->texts.emplace_back(t, n); };
    for (const auto until = monotonic_ms() + ms; monotonic_ms() < until;) {
      if (knet_ws_receive(c.get(), on_text, this) != 0) return -1;
      if (texts.size() >= want) return 0;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return 0;
  }
  // Sends and flushes until nothing is left.
  bool send(const std::string& text) {
    int r = knet_ws_send_text(c.get(), text.c_str());
    for (const auto until = monotonic_ms() + 5000; r > 0 && monotonic_ms() < until;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      r = knet_ws_tx_flush(&c->tx, c->socket);
    }
    return r == 0;
  }
};

TEST(WsServer, TextsBothWaysUpTo65535Bytes) {
  NEED_PEER();
  Client cl;
  ASSERT_EQ(cl.open(peer().plain, "/echo"), 1);
  const size_t sizes[] = {0, 1, 125, 126, 4092, 4093, 65535};
  for (size_t n : sizes) {
    std::string text(n, '\0');
    for (size_t i = 0; i < n; ++i) text[i] = static_cast<char>('a' + (i * 7 + n) % 26);
    ASSERT_TRUE(cl.send(text)) << n;
    ASSERT_EQ(cl.pump(cl.texts.size() + 1, 5000), 0) << n;
    ASSERT_FALSE(cl.texts.empty());
    EXPECT_EQ(cl.texts.back(), text) << n;
  }
  EXPECT_EQ(knet_ws_send_text(cl.c.get(), std::string(65536, 'x').c_str()), -1);

  Client big;
  ASSERT_EQ(big.open(peer().plain, "/big"), 1);
  ASSERT_EQ(big.pump(1, 5000), 0);
  ASSERT_EQ(big.texts.size(), 1u);
  EXPECT_EQ(big.texts[0], std::string(65535, 'x'));

  Client frag;
  ASSERT_EQ(frag.open(peer().plain, "/fragments"), 1);
  ASSERT_EQ(frag.pump(2, 5000), 0);
  ASSERT_EQ(frag.texts.size(), 2u);
  EXPECT_EQ(frag.texts[0], "abcdef");
  EXPECT_EQ(frag.texts[1], std::string(65535, 'y'));
}

TEST(WsServer, PingsEverySecondAreAnswered) {
  NEED_PEER();
  Client cl;
  ASSERT_EQ(cl.open(peer().pinging, "/ping"), 1);
  // The server pings every second and drops us a second after a ping goes
  // unanswered; its text comes 3.5 s in.
  EXPECT_EQ(cl.pump(1, 8000), 0);
  ASSERT_EQ(cl.texts.size(), 1u);
  EXPECT_EQ(cl.texts[0], "still open after pings");
  EXPECT_GE(cl.c->tx.frames_queued, 3u);  // the pongs
}

TEST(WsServer, EachProtocolErrorClosesWithOneLine) {
  NEED_PEER();
  struct Case {
    std::string bytes;
    const char* reason;
  } cases[] = {
      {std::string("\x81\x85\x01\x02\x03\x04hello", 10), "masked server frame"},
      {std::string("\x81\x7f\0\0\0\0\0\0\0\x05hello", 15), "64-bit frame length"},
      {"\xc1\x02hi", "reserved bits set"},
      {"\x83\x02hi", "unknown opcode"},
      {"\x09\x02hi", "fragmented control frame"},
      {std::string("\x89\x7e\x00\x7e", 4) + std::string(126, 'p'), "control frame over 125 bytes"},
      {"\x80\x02hi", "continuation without a message"},
      {"\x01\x01" "a" "\x81\x01" "b", "new message inside a fragmented one"},
  };
  for (const Case& c : cases) {
    Client cl;
    ASSERT_EQ(cl.open(peer().plain, "/bad/" + staged(c.bytes)), 1) << c.reason;
    testing::internal::CaptureStderr();
    const int r = cl.pump(1, 5000);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(r, -1) << c.reason;
    EXPECT_TRUE(cl.texts.empty()) << c.reason;
    EXPECT_EQ(err, std::string("knet: lobby websocket protocol error (") + c.reason + "); closing the connection\n");
    EXPECT_FALSE(knet_os_socket_valid(cl.c->socket));
    EXPECT_EQ(cl.c->handshake_done, 0);
  }
  // A close frame ends the connection without a line.
  Client closing;
  ASSERT_EQ(closing.open(peer().plain, "/bad/" + staged(std::string("\x81\x02hi\x88\x00", 6))), 1);
  testing::internal::CaptureStderr();
  EXPECT_EQ(closing.pump(5, 5000), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(closing.texts, std::vector<std::string>{"hi"});
}

TEST(WsServer, HandshakeAnswersRefusedOrAccepted) {
  NEED_PEER();
  const std::string good = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n";
  struct Case {
    const char* name;
    std::string answer;
    int result;
  } cases[] = {
      {"accepted", good + "Sec-WebSocket-Accept: {accept}\r\n\r\n", 1},
      {"blanks around the value, any case", good + "sec-websocket-ACCEPT:   {accept}  \r\n\r\n", 1},
      {"wrong accept", good + "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n", -1},
      {"no accept", good + "\r\n", -1},
      {"101 outside the status line", "HTTP/1.1 200 OK 101\r\nX-Status: 101\r\nSec-WebSocket-Accept: {accept}\r\n\r\n",
       -1},
      {"header too long", good + "X-Pad: " + std::string(4100, 'p') + "\r\nSec-WebSocket-Accept: {accept}\r\n\r\n", -1},
      {"closed during the handshake", "HTTP/1.1 101 Switching", -1},
  };
  for (const Case& c : cases) {
    Client cl;
    EXPECT_EQ(cl.open(peer().raw, "/raw/" + staged(c.answer)), c.result) << c.name;
  }
  // Frame bytes in the same answer are delivered at once.
  Client cl;
  ASSERT_EQ(cl.open(peer().raw, "/raw/" + staged(good + "Sec-WebSocket-Accept: {accept}\r\n\r\n\x81\x05" "early")), 1);
  ASSERT_EQ(cl.pump(1, 3000), 0);
  EXPECT_EQ(cl.texts, std::vector<std::string>{"early"});
}

TEST(WsServer, ConnectFailures) {
  auto c = std::make_unique<KNetWsConn>();
  knet_ws_init(c.get());
  EXPECT_EQ(knet_ws_connect(c.get(), "wss://127.0.0.1:9/x"), -1);
  // A port nobody listens on: bound, then closed.
  const int port = tova_test::free_loopback_port(SOCK_STREAM);
  ASSERT_GT(port, 0);
  const std::string url = "ws://127.0.0.1:" + std::to_string(port) + "/";
  EXPECT_EQ(knet_ws_connect(c.get(), url.c_str()), -3);
  EXPECT_FALSE(knet_os_socket_valid(c->socket));
  EXPECT_EQ(knet_ws_handshake_step(c.get()), -1);
  knet_ws_close(c.get());
}

}  // namespace
