// A LAN room on loopback: one host and up to three members in this process,
// all on one stepped clock, plus raw sockets standing in for strangers.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <netinet/in.h>

#include "net/lan_room/knet_lan_room.h"

namespace lan_room_test {

extern uint64_t g_now;
uint64_t test_clock(void*);

KNetLanRoomState room_template(uint32_t seats = 4);

struct RawSocket {
    knet_socket_t s = KNET_INVALID_SOCKET;
    int port = 0;
    RawSocket();
    ~RawSocket();
    RawSocket(const RawSocket&) = delete;
    RawSocket& operator=(const RawSocket&) = delete;
    void send(const void* data, size_t n, int to_port) const;
    // Every datagram waiting (up to wait_ms for the first).
    std::vector<std::string> drain(int wait_ms = 20) const;
};

// One to six random edits (bit flips, bytes, cuts, runs of line ends and
// separators) of a valid input, for the fuzz tests.
std::string mutate(std::mt19937& rng, std::string s);

// A datagram of ours, checksummed; a writer that failed gives "".
std::string packet(const KNetLanRoomPacket& h, const std::vector<uint32_t>& numbers = {},
                   const std::vector<std::string>& texts = {}, bool texts_first = true);
std::string join_packet(uint32_t member_id, const char* game, const char* version, const char* field,
                        const char* name, uint32_t seats);
// Header of a datagram ({} when it is not one of ours).
KNetLanRoomPacket header_of(const std::string& datagram);
int local_port(knet_socket_t s);

class Lan {
public:
    explicit Lan(const char* password = "", uint32_t seats = 4);
    ~Lan();
    KNetLanRoom* host = nullptr;
    KNetLanRoom* member[3] = {nullptr, nullptr, nullptr};
    int port = 0;
    std::string endpoint() const;
    // Opens member i (not yet pumped); the open's code.
    int open_member(int i, const char* password = "", const char* name = nullptr, int max_seats = 4,
                    const char* version = "1.0");
    // Rounds of: clock step, host pump, member pumps (those in the mask).
    void run(int rounds, uint64_t step_ms = 20, unsigned members = 7, bool host_too = true);
    // Pumps until every opened member is seated, at most 100 rounds; 1 when they are.
    bool seat_all();
    int pump_member(int i);
    const KNetLanRoomState& hs() const { return host->state; }
};

}  // namespace lan_room_test
