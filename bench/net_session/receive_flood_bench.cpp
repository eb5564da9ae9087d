// What one frame's receive pass costs a match's session on loopback, quiet
// and under a stranger's flood of 1,000 over-long datagrams a second (17 a
// frame) with as many forged ones, the peer's two good datagrams behind them.
// Under callgrind, --toggle-collect='*frame_pass*' gives host instructions
// per frame: the total over the 200 frames of one run, divided by 200.
#include <benchmark/benchmark.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "net/proto/knet_proto.h"
#include "net/session/knet_session.h"

namespace {

constexpr uint32_t kSessionWord = 0x4B4E4554u;
constexpr uint32_t kMatch = 4242;

struct Sender {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ~Sender() { close(fd); }
    int port() const {
        sockaddr_in a{};
        socklen_t n = sizeof a;
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
        return ntohs(a.sin_port);
    }
    void bind_any() const {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    void send_to(int port, const std::vector<uint8_t>& d) const {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(static_cast<uint16_t>(port));
        sendto(fd, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }
};

void no_input(uint32_t, KNetInputSample* out, void*) { *out = KNetInputSample{}; }
void no_rows(uint32_t, const KNetInputSample*, int, void*) {}

[[gnu::noinline]] void frame_pass(KNetSession* s) { knet_session_pump(s); }

void BM_ReceivePass(benchmark::State& state) {
    const bool flood = state.range(0) != 0;
    Sender peer, stranger;
    peer.bind_any();
    stranger.bind_any();
    KNetSessionConfig c{};
    c.seat_count = 2;
    c.local_seat = 0;
    c.input_delay = 3;
    c.input_redundancy = 3;
    c.session_word = kSessionWord;
    c.match_word = kMatch;
    c.seat_mask = 3;
    KNetSessionHooks h{};
    h.local_input = &no_input;
    h.remote_inputs = &no_rows;
    KNetSession* s = knet_session_create(&c, &h);
    const std::string to = "127.0.0.1:" + std::to_string(peer.port());
    if (!s || knet_session_start_lan(s, "127.0.0.1:0", to.c_str()) != 0) {
        state.SkipWithError("no session");
        return;
    }
    const int port = knet_session_local_port(s);
    std::vector<uint8_t> ready(32), forged(32), overlong(3000, 0xA5);
    ready.resize(static_cast<size_t>(knet_proto_encode_ready(ready.data(), ready.size(), kSessionWord, kMatch, 1)));
    forged.resize(static_cast<size_t>(knet_proto_encode_bye(forged.data(), forged.size(), kSessionWord, kMatch, 1)));
    for (auto _ : state) {
        state.PauseTiming();
        if (flood) {
            for (int i = 0; i < 17; ++i) {
                stranger.send_to(port, overlong);
                stranger.send_to(port, forged);
            }
        }
        peer.send_to(port, ready);
        peer.send_to(port, ready);
        state.ResumeTiming();
        frame_pass(s);
    }
    knet_session_destroy(s);
}
// A fixed count, so that a callgrind total divides by 200 frames.
BENCHMARK(BM_ReceivePass)->Arg(0)->Arg(1)->ArgName("flood")->Iterations(200);

}  // namespace
