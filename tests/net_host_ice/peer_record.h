// The record the fabric test's router carries between the peer programs
// over Unix sockets: lobby signals of the hub, raw agent signals of the
// probe and the transfer, and the test's commands and the peers' reports.
#pragma once

#include <cstdint>

namespace host_ice_peer {

enum RecordType : int32_t {
    kHello = 1,    // from: the peer's player id
    kRoom = 2,     // text "id:seat,id:seat", flag the peer's own seat
    kStatus = 3,   // the test asks, the peer answers with its status text
    kTake = 4,     // take every completed agent and carry datagrams over it
    kReport = 5,   // a peer's answer or final result
    kAgent = 100,  // + KNetIceSignal kind: a raw agent signal
};

struct Record {
    char from[64];
    char to[64];
    int32_t seat;
    int32_t type;  // a RecordType, or a hub signal type 131..136
    int32_t flag;
    char text[2048];
};

}  // namespace host_ice_peer
