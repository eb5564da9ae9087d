// The pure parts of the WebSocket client: the accept key, the URL split,
// client frames and the transmit buffer.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "net/websocket/knet_websocket.h"

namespace {

TEST(WsAcceptKey, Rfc6455SampleAndLimits) {
  char out[29];
  ASSERT_EQ(knet_ws_accept_key("dGhlIHNhbXBsZSBub25jZQ==", out, sizeof out), 0);
  EXPECT_STREQ(out, "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
  EXPECT_EQ(knet_ws_accept_key("dGhlIHNhbXBsZSBub25jZQ==", out, 28), -1);
  EXPECT_EQ(knet_ws_accept_key(nullptr, out, sizeof out), -1);
  EXPECT_EQ(knet_ws_accept_key(std::string(91, 'k').c_str(), out, sizeof out), 0);
  EXPECT_EQ(knet_ws_accept_key(std::string(92, 'k').c_str(), out, sizeof out), -1);
}

TEST(WsUrl, SplitCases) {
  struct Case {
    const char* url;
    int result;
    const char* host;
    int port;
    const char* path;
  } cases[] = {
      {"ws://lobby.example:9000/lobby", 0, "lobby.example", 9000, "/lobby"},
      {"lobby.example", 0, "lobby.example", 8765, "/"},
      {"ws://127.0.0.1:1/a/b?c=d", 0, "127.0.0.1", 1, "/a/b?c=d"},
      {"ws://[::1]:9000/x", 0, "[::1]:9000", 8765, "/x"},
      {"host:12ab/p", 0, "host", 12, "/p"},
      {"wss://lobby.example:9000/lobby", -1, "", 0, ""},
      {"host:/p", -1, "", 0, ""},
      {"host:0", -1, "", 0, ""},
      {"host:65536", -1, "", 0, ""},
      {"", -1, "", 0, ""},
  };
  for (const Case& c : cases) {
    char host[128] = "", path[128] = "";
    int port = 0;
    EXPECT_EQ(knet_ws_parse_url(c.url, host, sizeof host, &port, path, sizeof path), c.result) << c.url;
    if (c.result != 0) continue;
    EXPECT_STREQ(host, c.host) << c.url;
    EXPECT_EQ(port, c.port) << c.url;
    EXPECT_STREQ(path, c.path) << c.url;
  }
  // Long parts are cut to their fields.
  char host[128], path[128];
  int port = 0;
  const std::string long_url = "ws://" + std::string(300, 'h') + "/" + std::string(300, 'p');
  ASSERT_EQ(knet_ws_parse_url(long_url.c_str(), host, sizeof host, &port, path, sizeof path), 0);
  EXPECT_EQ(std::strlen(host), 127u);
  EXPECT_EQ(std::strlen(path), 127u);
}

// Unmasks a client frame: its payload, or "?" when the header is wrong.
std::string payload_of(const std::vector<uint8_t>& f, size_t* header) {
  size_t len = f[1] & 0x7F, at = 2;
  if (len == 126) {
    len = (size_t{f[2]} << 8) | f[3];
    at = 4;
  }
  const bool masked = f[1] & 0x80;
  const uint8_t* key = f.data() + at;
  if (masked) at += 4;
  *header = at;
  if (f.size() != at + len) return "?";
  std::string p(len, '\0');
  for (size_t i = 0; i < len; ++i) p[i] = static_cast<char>(f[at + i] ^ (masked ? key[i & 3] : 0));
  return p;
}

TEST(WsFrame, HeaderSizesAndLimits) {
  struct Case {
    size_t length;
    int masked;
    size_t header;
  } cases[] = {{0, 1, 6}, {125, 1, 6}, {126, 1, 8}, {65535, 1, 8}, {125, 0, 2}, {126, 0, 4}, {65535, 0, 4}};
  for (const Case& c : cases) {
    const std::string text(c.length, 'a' + static_cast<char>(c.length % 26));
    std::vector<uint8_t> out(c.length + 8);
    const int n = knet_ws_frame_text(text.c_str(), c.masked, out.data(), out.size());
    ASSERT_EQ(n, static_cast<int>(c.header + c.length)) << c.length;
    out.resize(static_cast<size_t>(n));
    EXPECT_EQ(out[0], 0x81);
    size_t header = 0;
    EXPECT_EQ(payload_of(out, &header), text) << c.length;
    EXPECT_EQ(header, c.header);
    if (c.length == 126) {
      EXPECT_EQ(out[1] & 0x7F, 126);
      EXPECT_EQ(out[2], 0x00);
      EXPECT_EQ(out[3], 0x7E);
    }
    // One byte short of the whole frame is refused.
    EXPECT_EQ(knet_ws_frame_text(text.c_str(), c.masked, out.data(), c.header + c.length - 1), -1);
  }
  const std::string too_long(65536, 'a');
  std::vector<uint8_t> out(70000);
  EXPECT_EQ(knet_ws_frame_text(too_long.c_str(), 1, out.data(), out.size()), -1);
  EXPECT_EQ(knet_ws_frame_text(nullptr, 1, out.data(), out.size()), -1);
  // Every frame gets a fresh masking key.
  std::vector<uint8_t> a(20), b(20);
  knet_ws_frame_text("same", 1, a.data(), a.size());
  knet_ws_frame_text("same", 1, b.data(), b.size());
  EXPECT_NE(std::memcmp(a.data() + 2, b.data() + 2, 4), 0);
  EXPECT_EQ(knet_ws_frame(9, std::string(126, 'p').data(), 126, 1, out.data(), out.size()), -1);
}

TEST(WsTxBuffer, CapRefusalLeavesBufferUnchanged) {
  KNetWsTxBuffer tx{};
  const std::string chunk(60000, 'c');
  for (int i = 0; i < 4; ++i) ASSERT_EQ(knet_ws_tx_queue_text(&tx, chunk.c_str(), 1), 0);
  EXPECT_EQ(knet_ws_tx_pending(&tx), 4u * 60008u);
  const KNetWsTxBuffer before = tx;
  const std::vector<uint8_t> bytes(tx.data, tx.data + tx.end);
  // 240,032 + 30,000 + 8 would pass 262,144.
  EXPECT_EQ(knet_ws_tx_queue_text(&tx, std::string(30000, 'd').c_str(), 1), -2);
  EXPECT_EQ(std::memcmp(&before, &tx, sizeof tx), 0);
  EXPECT_EQ(std::vector<uint8_t>(tx.data, tx.data + tx.end), bytes);
  // Up to the cap exactly is fine.
  EXPECT_EQ(knet_ws_tx_queue_text(&tx, std::string(262144 - 240032 - 8, 'e').c_str(), 1), 0);
  EXPECT_EQ(knet_ws_tx_queue_text(&tx, std::string(65536, 'f').c_str(), 1), -1);
  EXPECT_EQ(tx.frames_queued, 5u);
  EXPECT_EQ(tx.peak_backlog, 262144u);
  tx.cap_limit = 100;
  knet_ws_tx_free(&tx);
  EXPECT_EQ(tx.data, nullptr);
  EXPECT_EQ(tx.frames_queued, 0u);
  EXPECT_EQ(tx.cap_limit, 100u);
  EXPECT_EQ(knet_ws_tx_queue_text(&tx, std::string(92, 'g').c_str(), 1), 0);
  EXPECT_EQ(knet_ws_tx_queue_text(&tx, "x", 1), -2);
  knet_ws_tx_free(&tx);
  EXPECT_EQ(knet_ws_tx_pending(nullptr), 0u);
  EXPECT_EQ(knet_ws_tx_queue_text(nullptr, "x", 1), -1);
}

// A socket pair whose sending end is non-blocking with a small buffer.
struct Pair {
  int fd[2] = {-1, -1};
  Pair() {
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fd), 0);
    int size = 4096;
    setsockopt(fd[0], SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    knet_os_set_nonblocking(static_cast<knet_socket_t>(fd[0]));
  }
  ~Pair() {
    close(fd[0]);
    close(fd[1]);
  }
  size_t drain() {
    std::vector<char> buf(1 << 20);
    size_t total = 0;
    for (;;) {
      const ssize_t n = recv(fd[1], buf.data(), buf.size(), MSG_DONTWAIT);
      if (n <= 0) return total;
      total += static_cast<size_t>(n);
    }
  }
};

TEST(WsTxBuffer, FlushCountsStallsAndDropsSentFrames) {
  Pair p;
  KNetWsTxBuffer tx{};
  // A frame larger than the socket takes: a would-block inside it.
  ASSERT_EQ(knet_ws_tx_queue_text(&tx, std::string(60000, 'a').c_str(), 1), 0);
  const int left = knet_ws_tx_flush(&tx, static_cast<knet_socket_t>(p.fd[0]));
  ASSERT_GT(left, 0);
  EXPECT_EQ(static_cast<size_t>(left), knet_ws_tx_pending(&tx));
  EXPECT_EQ(tx.would_blocks, 1u);
  EXPECT_EQ(tx.mid_frame_stalls, 1u);
  size_t received = 0;
  while (knet_ws_tx_pending(&tx) > 0) {
    received += p.drain();
    ASSERT_GE(knet_ws_tx_flush(&tx, static_cast<knet_socket_t>(p.fd[0])), 0);
  }
  received += p.drain();
  EXPECT_EQ(received, 60008u);
  EXPECT_EQ(tx.end, 0u);
  EXPECT_EQ(tx.frame_done, 0u);
  // The socket filled with other bytes: a would-block at a frame boundary.
  const std::string filler(4096, 'z');
  while (send(p.fd[0], filler.data(), filler.size(), MSG_DONTWAIT) > 0) {
  }
  while (send(p.fd[0], "z", 1, MSG_DONTWAIT) > 0) {
  }
  const uint64_t stalls = tx.mid_frame_stalls;
  ASSERT_EQ(knet_ws_tx_queue_text(&tx, "hello", 1), 0);
  EXPECT_GT(knet_ws_tx_flush(&tx, static_cast<knet_socket_t>(p.fd[0])), 0);
  EXPECT_EQ(tx.mid_frame_stalls, stalls);
  EXPECT_GE(tx.would_blocks, 2u);
  knet_ws_tx_free(&tx);
  // A closed peer is an error, not a would-block.
  close(p.fd[1]);
  p.fd[1] = -1;
  ASSERT_EQ(knet_ws_tx_queue_text(&tx, "x", 1), 0);
  p.drain();
  EXPECT_EQ(knet_ws_tx_flush(&tx, static_cast<knet_socket_t>(p.fd[0])), -1);
  knet_ws_tx_free(&tx);
}

}  // namespace
