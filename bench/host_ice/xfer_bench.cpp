// Blob throughput with one pump every 16.7 ms, the front end's rate: over
// real libnice agents on 127.0.0.1 (loss-free, real time), and over the
// scripted library on the driven clock with 0 % and 10 % of the datagrams
// lost (each pump 16.7 ms of driven time; the figure is bytes per driven
// second, so it shows what the window and the resend rule allow).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <deque>
#include <random>
#include <vector>

#include "fake_ice_lib.h"
#include "host_ice_internal.h"
#include "knet_ice_xfer.h"
#include "platform/knet_os.h"

namespace {

constexpr uint64_t kBlob = 1 << 20;
constexpr uint64_t kPumpUs = 16700;

struct Side {
    KNetIceXfer* x = nullptr;
    std::deque<KNetIceSignal> out;
};

void on_emit(const KNetIceSignal* s, void* ctx) {
    KNetIceSignal c = *s;
    if (c.kind == KNET_ICE_SIGNAL_LOCAL_DESCRIPTION) c.kind = KNET_ICE_SIGNAL_REMOTE_DESCRIPTION;
    else if (c.kind == KNET_ICE_SIGNAL_LOCAL_CANDIDATE) c.kind = KNET_ICE_SIGNAL_REMOTE_CANDIDATE;
    static_cast<Side*>(ctx)->out.push_back(c);
}

void carry(Side& from, Side& to) {
    while (!from.out.empty()) {
        knet_ice_xfer_push_signal(to.x, &from.out.front());
        from.out.pop_front();
    }
}

void* blob() {
    auto* p = static_cast<uint8_t*>(std::malloc(kBlob));
    for (uint64_t i = 0; i < kBlob; i++) p[i] = static_cast<uint8_t>(i * 31);
    return p;
}

bool drain(KNetIceXfer* x) {
    void* got = nullptr;
    uint64_t n = 0;
    if (!knet_ice_xfer_take_blob(x, &got, &n)) return false;
    std::free(got);
    return true;
}

void sleep_until(uint64_t due_us) {
    const uint64_t now_us = knet_os_monotonic_ms() * 1000;
    if (due_us > now_us) usleep(static_cast<useconds_t>(due_us - now_us));
}

void BM_XferNiceLoopback(benchmark::State& state) {
    Side a, b;
    KNetIceConfig ca{}, cb{};
    ca.bind_address = cb.bind_address = "127.0.0.1";
    ca.offerer = 1;
    if (knet_ice_xfer_open(&a.x, &ca, on_emit, &a) != 0 || knet_ice_xfer_open(&b.x, &cb, on_emit, &b) != 0) {
        state.SkipWithError("no agents");
        return;
    }
    const uint64_t end = knet_os_monotonic_ms() + 15000;
    while (knet_os_monotonic_ms() < end && knet_ice_xfer_state(b.x) < KNET_ICE_CONNECTED) {
        carry(a, b);
        carry(b, a);
        knet_ice_xfer_pump(a.x);
        knet_ice_xfer_pump(b.x);
        usleep(2000);
    }
    double bytes = 0, secs = 0;
    for (auto _ : state) {
        knet_ice_xfer_queue_blob(a.x, blob(), kBlob);
        const uint64_t t0 = knet_os_monotonic_ms();
        // two programs at the same rate, half a frame apart, each paced by
        // its frame deadline rather than by a sleep after its work
        uint64_t due_us = knet_os_monotonic_ms() * 1000;
        while (!drain(b.x) && knet_os_monotonic_ms() - t0 < 30000) {
            knet_ice_xfer_pump(a.x);
            sleep_until(due_us += kPumpUs / 2);
            knet_ice_xfer_pump(b.x);
            sleep_until(due_us += kPumpUs - kPumpUs / 2);
        }
        secs += (knet_os_monotonic_ms() - t0) / 1000.0;
        bytes += kBlob;
    }
    state.counters["KB/s"] = secs > 0 ? bytes / 1000.0 / secs : 0;
    knet_ice_xfer_close(&a.x);
    knet_ice_xfer_close(&b.x);
}
BENCHMARK(BM_XferNiceLoopback)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

uint64_t g_now = 1000000;
uint64_t driven(void*) { return g_now; }

void BM_XferScripted(benchmark::State& state) {
    const int loss = static_cast<int>(state.range(0));
    fake_ice::reset();
    knet_ice_set_clock(driven, nullptr);
    KNetIceXfer *a = nullptr, *b = nullptr;
    KNetIceConfig c{};
    knet_ice_xfer_open_with(&fake_ice::lib, &a, &c, nullptr, nullptr);
    fake_ice::Handle* ha = fake_ice::last();
    knet_ice_xfer_open_with(&fake_ice::lib, &b, &c, nullptr, nullptr);
    fake_ice::Handle* hb = fake_ice::last();
    knet_ice_lib_on_state(ha->owner, KNET_ICE_CONNECTED);
    knet_ice_lib_on_state(hb->owner, KNET_ICE_CONNECTED);
    std::mt19937 rng(106);
    auto wire = [&](fake_ice::Handle* from, fake_ice::Handle* to) {
        for (auto& d : from->sent)
            if (static_cast<int>(rng() % 100) >= loss) knet_ice_lib_on_recv(to->owner, d.data(), d.size());
        from->sent.clear();
    };
    double bytes = 0, driven_ms = 0;
    for (auto _ : state) {
        knet_ice_xfer_queue_blob(a, blob(), kBlob);
        const uint64_t t0 = g_now;
        while (!drain(b)) {
            knet_ice_xfer_pump(a);
            wire(ha, hb);
            knet_ice_xfer_pump(b);
            wire(hb, ha);
            g_now += 17;  // 16.7 ms, rounded to the clock's grain
        }
        driven_ms += static_cast<double>(g_now - t0);
        bytes += kBlob;
    }
    state.counters["KB/s"] = bytes / driven_ms;
    knet_ice_xfer_close(&a);
    knet_ice_xfer_close(&b);
    knet_ice_set_clock(nullptr, nullptr);
    fake_ice::reset();
}
BENCHMARK(BM_XferScripted)->Arg(0)->Arg(10)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
