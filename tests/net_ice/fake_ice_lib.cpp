/*
 * Stands in for the ICE library: the agent calls the function table lib, whose entries answer from
 * one global Script and record what they were given in a Handle per created agent. The store owns
 * the handles while the script lists plain pointers to them, so reset drops both together. No
 * agent may be alive across a reset, since its later calls would reach a freed handle.
 */
#include "fake_ice_lib.h"

#include <cstring>
#include <memory>

namespace fake_ice {
namespace {

// Handles stay here after the agent destroys them, so a test can still read their destroyed flag
// and records.
std::vector<std::unique_ptr<Handle>>& store() {
    static std::vector<std::unique_ptr<Handle>> s;
    return s;
}

void copy(char* out, size_t size, const std::string& s) {
    std::snprintf(out, size, "%s", s.c_str());
}

void* create(const KNetIceLibConfig* config, KNetIceAgent* owner) {
    // Counted before the refusal, so refused attempts show in creates too.
    script().creates++;
    if (script().refuse_create) return nullptr;
    auto h = std::make_unique<Handle>();
    h->config = *config;
    if (config->stun_host) h->stun = config->stun_host;
    if (config->turn_host) h->turn = config->turn_host;
    // The names were copied above; clearing the pointers keeps tests from reading memory that
    // belongs to the caller.
    h->config.stun_host = h->config.turn_host = nullptr;
    h->owner = owner;
    // The plain pointer must be taken before the move, which leaves h null.
    script().handles.push_back(h.get());
    store().push_back(std::move(h));
    return script().handles.back();
}

Handle* H(void* p) { return static_cast<Handle*>(p); }

}  // namespace

Script& script() {
    static Script s;
    return s;
}

void reset() {
    script() = Script{};
    store().clear();
}

Handle* last() { return script().handles.empty() ? nullptr : script().handles.back(); }

// The entries are matched by position, so their order must follow the members of KNetIceLib.
const KNetIceLib lib = {
    create,
    [](void* h) { H(h)->destroyed = true; },
    [](void* h) {
        H(h)->gathers++;
        return script().gather_result;
    },
    [](void*, char* out, size_t size) {
        copy(out, size, script().description);
        return 0;
    },
    [](void* h, const char* text) {
        // A refused description is not recorded.
        if (script().remote_description_result != 0) return -1;
        H(h)->remote_descriptions.emplace_back(text);
        return 0;
    },
    [](void* h, const char* line) {
        H(h)->remote_candidates.emplace_back(line);
        return 0;
    },
    [](void* h) {
        H(h)->remote_done++;
        return 0;
    },
    [](void* h, const void* data, size_t length) {
        H(h)->sent.emplace_back(static_cast<const char*>(data), length);
        return static_cast<int>(length);
    },
    [](void*, char* local, size_t ls, char* remote, size_t rs) {
        // Fails only when both sides are empty; one scripted side is enough for a pair.
        if (script().selected_local.empty() && script().selected_remote.empty()) return -1;
        copy(local, ls, script().selected_local);
        copy(remote, rs, script().selected_remote);
        return 0;
    },
    [](void*, char* local, size_t ls, char* remote, size_t rs) {
        copy(local, ls, script().address_local);
        copy(remote, rs, script().address_remote);
        return 0;
    },
};

}  // namespace fake_ice
