// Random and mutated server bytes through the frame parser (the sanitizer
// pass runs this too): it never reads past what it holds, delivers only
// NUL-terminated texts it can account for, and stops at the first error.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "net/websocket/knet_websocket.h"

namespace {

TEST(WsFuzz, FrameParserOnMutatedStreams) {
  std::mt19937 rng(6455);
  const std::vector<std::vector<uint8_t>> seeds = {
      {0x81, 0x05, 'h', 'e', 'l', 'l', 'o'},
      {0x01, 0x02, 'a', 'b', 0x89, 0x01, 'p', 0x80, 0x02, 'c', 'd'},
      {0x81, 0x7e, 0x00, 0x80},
      {0x88, 0x00},
      {0x8a, 0x00, 0x82, 0x01, 0x00},
  };
  auto rx = std::make_unique<KNetWsRx>();
  size_t texts = 0, errors = 0;
  for (int i = 0; i < 20000; ++i) {
    std::memset(rx.get(), 0, sizeof *rx);
    KNetWsTxBuffer tx{};
    std::vector<uint8_t> stream;
    const int frames = 1 + static_cast<int>(rng() % 6);
    for (int f = 0; f < frames; ++f) {
      const auto& s = seeds[rng() % seeds.size()];
      stream.insert(stream.end(), s.begin(), s.end());
      if (s[1] == 0x7e) stream.insert(stream.end(), 0x80, 'z');
    }
    for (int k = static_cast<int>(rng() % 4); k > 0; --k) {
      const size_t at = rng() % stream.size();
      switch (rng() % 3) {
        case 0: stream[at] = static_cast<uint8_t>(rng()); break;
        case 1: stream.erase(stream.begin() + static_cast<std::ptrdiff_t>(at)); break;
        default: stream.insert(stream.begin() + static_cast<std::ptrdiff_t>(at), static_cast<uint8_t>(rng())); break;
      }
      if (stream.empty()) stream.push_back(0x81);
    }
    size_t delivered = 0;
    auto on_text = [](void* ctx, const char* t, size_t n) {
      ASSERT_EQ(t[n], '\0');
      *static_cast<size_t*>(ctx) += n;
    };
    int r = KNET_WS_RX_MORE;
    for (size_t at = 0; at < stream.size() && r == KNET_WS_RX_MORE;) {
      const size_t n = std::min<size_t>(1 + rng() % 64, stream.size() - at);
      ASSERT_LE(rx->len + n, sizeof rx->buf);
      std::memcpy(rx->buf + rx->len, stream.data() + at, n);
      rx->len += n;
      at += n;
      const char* why = nullptr;
      r = knet_ws_rx_parse(rx.get(), &tx, on_text, &delivered, &why);
      ASSERT_EQ(r == KNET_WS_RX_ERROR, why != nullptr);
    }
    ASSERT_LE(delivered, stream.size());
    texts += delivered > 0;
    errors += r == KNET_WS_RX_ERROR;
    knet_ws_tx_free(&tx);
  }
  EXPECT_GT(texts, 2000u);
  EXPECT_GT(errors, 2000u);
}

}  // namespace
