// Hostile texts into the description filter, the candidate reader and the
// signal records: no crash, no read past the input (ASan, UBSan).
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "fake_ice_lib.h"
#include "knet_ice.h"

namespace {

// Mixes fragments of candidate lines with raw bytes, so that many texts get past the first checks.
// The result holds no NUL and can overshoot: n is at most max - 1 and the longest piece has 12
// characters, so the size is at most max + 10. max must not be 0.
std::string random_text(std::mt19937& rng, size_t max) {
    static const char* pieces[] = {"a=candidate:", "candidate:", " typ relay", " typ host", " ", "\t", "\r", "\n",
                                   "\r\n", "192.168.", "203.0.113.", "999", ".", "1", "x"};
    std::string s;
    const size_t n = rng() % max;
    while (s.size() < n) {
        if (rng() % 3 == 0)
            s += static_cast<char>(1 + rng() % 255);
        else
            s += pieces[rng() % (sizeof pieces / sizeof pieces[0])];
    }
    return s;
}

TEST(IceFuzz, FilterAndCandidateReader) {
    std::mt19937 rng(69);
    for (int i = 0; i < 20000; i++) {
        // Every tenth text may reach about 6,000 bytes, past the filter's limit of 4,093.
        std::string t = random_text(rng, i % 10 == 0 ? 6000 : 300);
        // an exact-size heap copy so ASan sees any read past its end
        std::vector<char> in(t.begin(), t.end());
        in.push_back('\0');
        const size_t size = 1 + rng() % 4200;
        std::vector<char> out(size);
        if (knet_ice_filter_relay_description(in.data(), out.data(), size) == 0) {
            // On success the terminator must lie inside the output, whatever its size from 1 to
            // 4,200.
            ASSERT_LT(std::strlen(out.data()), size);
            ASSERT_LE(std::strlen(out.data()), 4093u);
        }
        const int c = knet_ice_candidate_address_class(in.data());
        ASSERT_TRUE(c >= -1 && c <= 1);
        (void)knet_ice_candidate_kind(in.data());
    }
}

TEST(IceFuzz, SignalRecords) {
    std::mt19937 rng(70);
    fake_ice::reset();
    for (int round = 0; round < 40; round++) {
        KNetIceConfig c{};
        c.turn_host = "127.0.0.1";
        c.turn_user = "u";
        c.turn_password = "p";
        // The two low bits of the round give all four mixes of offerer and forced relay, ten times
        // each.
        c.offerer = static_cast<uint8_t>(round & 1);
        c.force_relay = static_cast<uint8_t>((round >> 1) & 1);
        KNetIceAgent* a = knet_ice_agent_create_with(&fake_ice::lib, &c, [](const KNetIceSignal*, void*) {}, nullptr);
        ASSERT_NE(a, nullptr);
        knet_ice_agent_start_gathering(a);
        for (int i = 0; i < 300; i++) {
            // Each record is its own heap block, freed right after the push, so ASan sees a read
            // past it or a pointer kept to it.
            auto* s = new KNetIceSignal;
            s->kind = static_cast<uint32_t>(rng() % 8);
            s->flag = static_cast<uint8_t>(rng());
            s->marker = static_cast<uint8_t>(rng());
            // no NUL anywhere in the record's text
            for (auto& ch : s->text) ch = static_cast<char>(1 + rng() % 255);
            if (rng() % 2) {
                // The margin of 16 covers the overshoot of up to 10 and the NUL. Bytes behind the
                // NUL stay non-zero.
                std::string t = random_text(rng, sizeof s->text - 16);
                std::memcpy(s->text, t.c_str(), t.size() + 1);
            }
            knet_ice_agent_push_signal(a, s);
            delete s;
            if (rng() % 50 == 0) knet_ice_agent_restart_force_relay(a);
            knet_ice_agent_poll(a);
        }
        knet_ice_agent_destroy(a);
    }
}

}  // namespace
