/*
 * Signals an agent emits are queued on its own side and reach the other agent only in carry, never
 * from inside the callback. After start, each step polls both agents and then carries a's queue to
 * b and b's to a. connect repeats that until both complete, one fails or the time is up.
 */
#include "ice_pair.h"

#include <unistd.h>

namespace ice_test {

IcePair::IcePair(const KNetIceConfig& a, const KNetIceConfig& b) {
    // The agent gets the address of its Side for the callback, so the pair must stay where it was
    // built.
    a_.agent = knet_ice_agent_create(&a, on_emit, &a_);
    b_.agent = knet_ice_agent_create(&b, on_emit, &b_);
}

IcePair::~IcePair() {
    destroy_a();
    destroy_b();
}

void IcePair::destroy_a() {
    knet_ice_agent_destroy(a_.agent);
    // Null makes step and carry pass over this side; signals for it are dropped.
    a_.agent = nullptr;
}

void IcePair::destroy_b() {
    knet_ice_agent_destroy(b_.agent);
    b_.agent = nullptr;
}

void IcePair::on_emit(const KNetIceSignal* s, void* ctx) { static_cast<Side*>(ctx)->out.push_back(*s); }

void IcePair::carry(Side& from, Side& to) {
    while (!from.out.empty()) {
        KNetIceSignal s = from.out.front();
        from.out.pop_front();
        if (s.kind == KNET_ICE_SIGNAL_LOCAL_DESCRIPTION) s.kind = KNET_ICE_SIGNAL_REMOTE_DESCRIPTION;
        else if (s.kind == KNET_ICE_SIGNAL_LOCAL_CANDIDATE) s.kind = KNET_ICE_SIGNAL_REMOTE_CANDIDATE;
        s.marker = 0;
        if (to.agent) knet_ice_agent_push_signal(to.agent, &s);
    }
}

void IcePair::start() {
    knet_ice_agent_start_gathering(a_.agent);
    knet_ice_agent_start_gathering(b_.agent);
}

void IcePair::step() {
    if (a_.agent) knet_ice_agent_poll(a_.agent);
    if (b_.agent) knet_ice_agent_poll(b_.agent);
    carry(a_, b_);
    carry(b_, a_);
}

bool IcePair::connect(int ms) {
    // Counts only the sleeps: 1000 ms means 200 rounds.
    for (int t = 0; t < ms; t += 5) {
        step();
        if (knet_ice_agent_state(a()) == KNET_ICE_COMPLETED && knet_ice_agent_state(b()) == KNET_ICE_COMPLETED)
            return true;
        if (knet_ice_agent_state(a()) == KNET_ICE_FAILED || knet_ice_agent_state(b()) == KNET_ICE_FAILED) return false;
        usleep(5000);
    }
    return false;
}

std::string path_kind(KNetIceAgent* agent) {
    char kind[16];
    knet_ice_agent_selected_info(agent, kind, sizeof kind, nullptr, 0, nullptr, 0);
    return kind;
}

}  // namespace ice_test
