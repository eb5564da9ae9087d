// The ICE clock driven by the test, and the scripted library's handle of an
// agent, for the hub, the probe and the transfer tables.
#pragma once

#include <cstdint>
#include <string>

#include "fake_ice_lib.h"
#include "host_ice_internal.h"

namespace driven {

inline uint64_t& now() {
    static uint64_t t = 1000000;
    return t;
}
inline uint64_t read_clock(void*) { return now(); }

// Installs the driven clock and a fresh scripted library for one test.
struct Scope {
    Scope() {
        fake_ice::reset();
        now() = 1000000;
        knet_ice_set_clock(read_clock, nullptr);
    }
    ~Scope() {
        knet_ice_set_clock(nullptr, nullptr);
        fake_ice::reset();
    }
};

// The live handle the agent runs on (rebuilds make new ones).
inline fake_ice::Handle* handle_of(const KNetIceAgent* agent) {
    auto& hs = fake_ice::script().handles;
    for (auto it = hs.rbegin(); it != hs.rend(); ++it)
        if ((*it)->owner == agent && !(*it)->destroyed) return *it;
    return nullptr;
}

inline void deliver(KNetIceAgent* agent, const std::string& bytes) {
    knet_ice_lib_on_recv(agent, bytes.data(), bytes.size());
}

inline std::string cand(const char* kind) {
    return std::string("candidate:1 1 UDP 2130706431 10.0.0.1 5000 typ ") + kind;
}

}  // namespace driven
