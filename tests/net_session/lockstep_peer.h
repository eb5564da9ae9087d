// One lockstep peer over a real peer session: seeded inputs per seat and
// tick, and an FNV chain over every admitted row. Shared by the in-process
// session tests and the one-peer-per-process lockstep program.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "net/session/knet_session.h"
#include "platform/knet_os.h"

namespace knet_test {

// The input of a seat at a tick: a pure function of the match seed.
inline void seeded_payload(uint32_t seed, int seat, uint32_t tick, KNetInputSample* out) {
    uint32_t x = seed ^ (uint32_t)(seat + 1) * 0x9E3779B9u ^ tick * 0x85EBCA6Bu;
    x ^= x >> 15;
    x *= 0x2C1B3C6Du;
    x ^= x >> 12;
    out->length = 4 + (tick % 3);
    for (int i = 0; i < out->length; ++i) out->payload[i] = (uint8_t)(x >> (8 * (i % 4))) ^ (uint8_t)i;
}

struct LockstepPeer {
    KNetSession* s = nullptr;
    uint32_t seed = 0;
    int seat = 0;
    uint32_t tick = 0;  // next tick to admit
    uint32_t chain = 0x811C9DC5u;
    std::vector<uint8_t> delay_at;  // committed delay when each tick was admitted
    uint32_t stop_at = UINT32_MAX;  // rows of this tick and later are not recorded
    int sample_calls = 0;
    const uint64_t* frozen_ms = nullptr;  // the session's clock, when a test holds it still

    static uint64_t now_ms(void* ctx) {
        auto* p = (LockstepPeer*)ctx;
        return p->frozen_ms ? *p->frozen_ms : knet_os_monotonic_ms();
    }

    static void local_input(uint32_t tick, KNetInputSample* out, void* ctx) {
        auto* p = (LockstepPeer*)ctx;
        p->sample_calls++;
        seeded_payload(p->seed, p->seat, tick, out);
    }

    static void remote_inputs(uint32_t tick, const KNetInputSample* row, int seats, void* ctx) {
        auto* p = (LockstepPeer*)ctx;
        if (tick >= p->stop_at) return;
        uint8_t buf[4];
        knet_put32(buf, tick);
        p->mix(buf, 4);
        for (int i = 0; i < seats; ++i) {
            uint8_t len[2];
            knet_put16(len, row[i].length);
            p->mix(len, 2);
            p->mix(row[i].payload, row[i].length);
        }
        p->delay_at.push_back(knet_session_committed_delay(p->s));
    }

    void mix(const uint8_t* d, size_t n) {
        for (size_t i = 0; i < n; ++i) chain = (chain ^ d[i]) * 16777619u;
    }

    bool create(int seats, int local_seat, uint8_t delay, uint32_t match_seed) {
        seed = match_seed;
        seat = local_seat;
        KNetSessionConfig c{};
        c.seat_count = (uint8_t)seats;
        c.local_seat = (uint8_t)local_seat;
        c.input_delay = delay;
        c.input_redundancy = 3;
        c.match_word = 0x4D415443u ^ match_seed;
        c.session_word = 0x53455353u;
        KNetSessionHooks h{};
        h.local_input = &LockstepPeer::local_input;
        h.remote_inputs = &LockstepPeer::remote_inputs;
        h.now_ms = &LockstepPeer::now_ms;
        h.context = this;
        s = knet_session_create(&c, &h);
        return s != nullptr;
    }

    // One frame: pump, then admit the ticks that are ready (a few at most).
    // At stop_at it keeps trying, so its confirms are still repeated.
    int step(int max_ticks = 4) {
        knet_session_pump(s);
        int n = 0;
        while (n < max_ticks && knet_session_try_admit(s, tick) && tick < stop_at) {
            knet_session_advance(s);
            ++tick;
            ++n;
        }
        return n;
    }
    bool done() const { return tick >= stop_at; }

    ~LockstepPeer() { knet_session_destroy(s); }
};

}  // namespace knet_test
