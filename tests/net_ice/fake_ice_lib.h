// A scripted ICE library for the agent's rules: records what the agent asks
// and lets a test play the library's callbacks.
#pragma once

#include <string>
#include <vector>

#include "ice_internal.h"

namespace fake_ice {

struct Handle {
    KNetIceLibConfig config{};
    std::string stun, turn;
    KNetIceAgent* owner = nullptr;
    int gathers = 0;
    std::vector<std::string> remote_descriptions, remote_candidates;
    int remote_done = 0;
    std::vector<std::string> sent;
    bool destroyed = false;
};

struct Script {
    std::string description = "v=0\r\na=ice-ufrag:u\r\na=ice-pwd:p\r\n";
    int gather_result = 0;
    int remote_description_result = 0;
    std::string selected_local, selected_remote;  // empty: nothing selected
    std::string address_local = "10.0.0.1:5000", address_remote = "10.0.0.2:6000";
    std::vector<Handle*> handles;  // every handle made, oldest first; destroyed ones stay
    int creates = 0;
    bool refuse_create = false;
};

Script& script();
void reset();
Handle* last();
extern const KNetIceLib lib;

}  // namespace fake_ice
