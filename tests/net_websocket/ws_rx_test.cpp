// Server frames through the parser: texts, fragments, pings, and every
// protocol error, whole and fed one byte at a time.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "net/websocket/knet_websocket.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes frame(uint8_t b0, const std::string& payload, bool masked = false) {
  Bytes f;
  f.reserve(payload.size() + 8);
  f.push_back(b0);
  const size_t n = payload.size();
  if (n > 125) {
    f.push_back(static_cast<uint8_t>((masked ? 0x80 : 0) | 126));
    f.push_back(static_cast<uint8_t>(n >> 8));
    f.push_back(static_cast<uint8_t>(n));
  } else {
    f.push_back(static_cast<uint8_t>((masked ? 0x80 : 0) | n));
  }
  for (int i = 0; masked && i < 4; ++i) f.push_back(0);
  f.insert(f.end(), payload.begin(), payload.end());
  return f;
}

Bytes join(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

struct Outcome {
  std::vector<std::string> texts;
  int result = 0;
  std::string error;
  std::vector<std::string> pongs;
};

// Feeds bytes in pieces of step and parses after each piece.
Outcome run(const Bytes& bytes, size_t step) {
  auto rx = std::make_unique<KNetWsRx>();
  KNetWsTxBuffer tx{};
  Outcome o;
  auto on_text = [](void* ctx, const char* text, size_t n) {
    EXPECT_EQ(std::strlen(text), n);
    static_cast<Outcome*>(ctx)->texts.emplace_back(text, n);
  };
  for (size_t at = 0; at < bytes.size() && o.result == 0; at += step) {
    const size_t n = std::min(step, bytes.size() - at);
    std::memcpy(rx->buf + rx->len, bytes.data() + at, n);
    rx->len += n;
    const char* why = nullptr;
    o.result = knet_ws_rx_parse(rx.get(), &tx, on_text, &o, &why);
    if (why) o.error = why;
  }
  // Pongs queued: unmask each and keep its payload.
  for (size_t at = 0; at < tx.end;) {
    const uint8_t* f = tx.data + at;
    EXPECT_EQ(f[0], 0x8A);
    EXPECT_TRUE(f[1] & 0x80);
    const size_t len = f[1] & 0x7F;
    std::string p(len, '\0');
    for (size_t i = 0; i < len; ++i) p[i] = static_cast<char>(f[6 + i] ^ f[2 + (i & 3)]);
    o.pongs.push_back(p);
    at += 6 + len;
  }
  knet_ws_tx_free(&tx);
  return o;
}

TEST(WsRx, MessagesFragmentsAndControlFrames) {
  const std::string big(65535, 'b');
  struct Case {
    const char* name;
    Bytes bytes;
    std::vector<std::string> texts;
    int result;
    std::vector<std::string> pongs;
  } cases[] = {
      {"text", frame(0x81, "hello"), {"hello"}, KNET_WS_RX_MORE, {}},
      {"empty text", frame(0x81, ""), {""}, KNET_WS_RX_MORE, {}},
      {"16-bit length", frame(0x81, std::string(126, 'x')), {std::string(126, 'x')}, KNET_WS_RX_MORE, {}},
      {"65,535 bytes", frame(0x81, big), {big}, KNET_WS_RX_MORE, {}},
      {"two in one read", join({frame(0x81, "a"), frame(0x81, "b")}), {"a", "b"}, KNET_WS_RX_MORE, {}},
      {"fragments", join({frame(0x01, "ab"), frame(0x00, "cd"), frame(0x80, "ef")}), {"abcdef"}, KNET_WS_RX_MORE,
       {}},
      {"ping between fragments", join({frame(0x01, "ab"), frame(0x89, "p1"), frame(0x80, "cd")}), {"abcd"},
       KNET_WS_RX_MORE, {"p1"}},
      {"ping", frame(0x89, "are you there"), {}, KNET_WS_RX_MORE, {"are you there"}},
      {"pong and binary dropped", join({frame(0x8A, "x"), frame(0x82, "bin"), frame(0x02, "b"), frame(0x80, "c"),
                                        frame(0x81, "after")}),
       {"after"}, KNET_WS_RX_MORE, {}},
      {"close", join({frame(0x81, "last"), frame(0x88, ""), frame(0x81, "never")}), {"last"}, KNET_WS_RX_CLOSED, {}},
  };
  for (const Case& c : cases) {
    for (size_t step : {c.bytes.size(), size_t{1}, size_t{3}}) {
      const Outcome o = run(c.bytes, step);
      EXPECT_EQ(o.texts, c.texts) << c.name << " in pieces of " << step;
      EXPECT_EQ(o.result, c.result) << c.name << " " << o.error;
      EXPECT_EQ(o.pongs, c.pongs) << c.name;
    }
  }
}

TEST(WsRx, ProtocolErrorsEndTheConnection) {
  Bytes long_length = {0x81, 127, 0, 0, 0, 0, 0, 0, 0, 5, 'h', 'e', 'l', 'l', 'o'};
  struct Case {
    Bytes bytes;
    const char* error;
  } cases[] = {
      {frame(0x81, "masked", true), "masked server frame"},
      {long_length, "64-bit frame length"},
      {frame(0xC1, "rsv1"), "reserved bits set"},
      {frame(0x91, "rsv3"), "reserved bits set"},
      {frame(0x83, "op3"), "unknown opcode"},
      {frame(0x8B, "opB"), "unknown opcode"},
      {frame(0x09, "ping"), "fragmented control frame"},
      {frame(0x89, std::string(126, 'p')), "control frame over 125 bytes"},
      {frame(0x80, "stray"), "continuation without a message"},
      {join({frame(0x01, "a"), frame(0x81, "b")}), "new message inside a fragmented one"},
      {join({frame(0x01, std::string(65535, 'a')), frame(0x80, "b")}), "text over 65,535 bytes"},
  };
  for (const Case& c : cases) {
    const Outcome o = run(c.bytes, c.bytes.size());
    EXPECT_EQ(o.result, KNET_WS_RX_ERROR) << c.error;
    EXPECT_EQ(o.error, c.error);
    EXPECT_TRUE(o.texts.empty()) << c.error;
    // The error is seen as soon as the header is, before the payload.
    if (c.bytes.size() > 4 && c.bytes[0] != 0x01) {
      EXPECT_EQ(run(Bytes(c.bytes.begin(), c.bytes.begin() + 2), 2).result, KNET_WS_RX_ERROR) << c.error;
    }
  }
}

}  // namespace
