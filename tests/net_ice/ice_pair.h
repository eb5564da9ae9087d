// Two real agents in one process whose signals the test carries, as the
// lobby would: emitted kind 1 arrives as 2, kind 3 as 4, kind 5 as 5.
#pragma once

#include <deque>
#include <string>

#include "knet_ice.h"

namespace ice_test {

struct Side {
    KNetIceAgent* agent = nullptr;
    std::deque<KNetIceSignal> out;  // emitted, not yet carried
};

class IcePair {
public:
    // Both bound to bind (may be empty); a is the offerer.
    IcePair(const KNetIceConfig& a, const KNetIceConfig& b);
    ~IcePair();
    void start();
    // One round: polls both and carries what they emitted.
    void step();
    // Steps until both are completed or ms pass.
    bool connect(int ms);
    KNetIceAgent* a() { return a_.agent; }
    KNetIceAgent* b() { return b_.agent; }
    void destroy_a();
    void destroy_b();

private:
    static void on_emit(const KNetIceSignal* s, void* ctx);
    static void carry(Side& from, Side& to);
    Side a_, b_;
};

std::string path_kind(KNetIceAgent* agent);

}  // namespace ice_test
