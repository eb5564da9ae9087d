/*
 * Builds the pieces the room tests share and drives them by hand: time moves only when g_now is
 * changed, and packets move only when a room is pumped. Lan opens a host on a free loopback port,
 * puts that host and each member it opens on the shared clock, and exchanges packets in rounds.
 * RawSocket and the packet helpers speak the same wire format without a room behind them, so a
 * test can forge or inspect single datagrams. Each step depends on real loopback delivery, so the
 * rounds also pause briefly in real time.
 */
#include "room_fixture.h"

#include <chrono>
#include <cstring>
#include <thread>

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

namespace lan_room_test {

// Shared by every room in the process and not reset between fixtures, so tests should measure
// differences, not absolute times.
uint64_t g_now = 1000000;
uint64_t test_clock(void*) { return g_now; }

KNetLanRoomState room_template(uint32_t seats) {
    KNetLanRoomState t{};
    std::strcpy(t.room_name, "Room");
    std::strcpy(t.game, "TOVA");
    std::strcpy(t.version, "1.0");
    std::strcpy(t.host_endpoint, "127.0.0.1:1");
    std::strcpy(t.mod_plan, "none");
    t.seat_count = seats;
    t.host_seat = 0;
    t.input_delay = 3;
    t.prediction = 8;
    std::strcpy(t.seats[0].name, "Host");
    return t;
}

// Index at is computed before the switch and is 0 for an empty string, which keeps both inserts
// valid; the cases that touch an existing byte check for empty first.
std::string mutate(std::mt19937& rng, std::string s) {
    const int edits = 1 + static_cast<int>(rng() % 6);
    for (int e = 0; e < edits; ++e) {
        const size_t at = s.empty() ? 0 : rng() % s.size();
        switch (rng() % 6) {
        case 0:
            if (!s.empty()) s[at] = static_cast<char>(s[at] ^ (1u << (rng() % 8)));
            break;
        case 1:
            if (!s.empty()) s[at] = static_cast<char>(rng());
            break;
        case 2:
            s.insert(at, 1, static_cast<char>(rng()));
            break;
        case 3:
            if (!s.empty()) s.erase(at, 1 + rng() % 8);
            break;
        case 4:
            // Cuts at the chosen position, so a non-empty string loses at least its last byte.
            s.resize(at);
            break;
        default:
            // The literal holds seven characters, among them a zero byte, so the index runs 0 to
            // 6. A run length of 0 leaves the string as it was.
            s.insert(at, std::string(rng() % 200, static_cast<char>("\n\r\0a9:."[rng() % 7])));
            break;
        }
    }
    return s;
}

int local_port(knet_socket_t s) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    getsockname(static_cast<int>(s), reinterpret_cast<sockaddr*>(&a), &len);
    return ntohs(a.sin_port);
}

// Binding to port 0 lets the system choose, and local_port then reads back the real number.
// Non-blocking mode is what lets drain() end once the queue is empty.
RawSocket::RawSocket() {
    sockaddr_in a{};
    knet_os_resolve_sockaddr("127.0.0.1", 0, &a);
    s = knet_os_socket_create_dgram();
    knet_os_bind(s, &a);
    knet_os_set_nonblocking(s);
    port = local_port(s);
}

RawSocket::~RawSocket() { knet_os_socket_destroy(&s); }

void RawSocket::send(const void* data, size_t n, int to_port) const {
    sockaddr_in a{};
    knet_os_resolve_sockaddr("127.0.0.1", static_cast<uint16_t>(to_port), &a);
    knet_os_sendto(s, data, n, &a);
}

std::vector<std::string> RawSocket::drain(int wait_ms) const {
    std::vector<std::string> got;
    if (knet_os_poll_recv(s, wait_ms) <= 0) return got;
    char buf[4096];
    for (;;) {
        const int n = knet_os_recvfrom(s, buf, sizeof buf, nullptr, nullptr);
        if (n < 0) break;
        // A datagram of length 0 is kept as an empty string; only a negative result ends the loop.
        got.emplace_back(buf, static_cast<size_t>(n));
    }
    return got;
}

std::string packet(const KNetLanRoomPacket& h, const std::vector<uint32_t>& numbers,
                   const std::vector<std::string>& texts, bool texts_first) {
    KNetLanRoomWriter w;
    knet_lan_room_write_begin(&w, &h);
    auto put_numbers = [&] {
        for (uint32_t v : numbers) knet_lan_room_write_u32(&w, v);
    };
    if (!texts_first) put_numbers();
    // The size includes the terminating zero, which travels with each text.
    for (const std::string& t : texts) knet_lan_room_write_text(&w, t.c_str(), t.size() + 1);
    if (texts_first) put_numbers();
    const int n = knet_lan_room_write_end(&w);
    return n < 0 ? std::string() : std::string(reinterpret_cast<const char*>(w.bytes), static_cast<size_t>(n));
}

std::string join_packet(uint32_t member_id, const char* game, const char* version, const char* field,
                        const char* name, uint32_t seats) {
    return packet({LR_JOIN, 0, member_id, 0, 0, 0}, {seats}, {game, version, field, name});
}

KNetLanRoomPacket header_of(const std::string& d) {
    KNetLanRoomPacket h{};
    KNetLanRoomReader r;
    if (!knet_lan_room_accept(d.data(), d.size(), &h, &r)) return KNetLanRoomPacket{};
    return h;
}

Lan::Lan(const char* password, uint32_t seats) {
    // The process id spreads the starting ports four apart, so test binaries running side by side
    // begin their search in different places: id 1234 starts at 45936.
    port = knet_udp_find_free_port(41000 + (::getpid() % 3000) * 4, 400);
    const KNetLanRoomState t = room_template(seats);
    const std::string bind = endpoint();
    if (knet_lan_room_host_open(&host, bind.c_str(), &t, password) == 0) knet_lan_room_set_clock(host, test_clock, nullptr);
}

Lan::~Lan() {
    for (KNetLanRoom*& m : member) knet_lan_room_close(&m);
    knet_lan_room_close(&host);
}

std::string Lan::endpoint() const { return "127.0.0.1:" + std::to_string(port); }

int Lan::open_member(int i, const char* password, const char* name, int max_seats, const char* version) {
    static const char* names[] = {"Ana", "Bo", "Cy"};
    const std::string host_ep = endpoint();
    const int rc = knet_lan_room_guest_open(&member[i], "127.0.0.1:0", host_ep.c_str(), "TOVA", version, password,
                                            name ? name : names[i], max_seats);
    if (rc == 0) knet_lan_room_set_clock(member[i], test_clock, nullptr);
    return rc;
}

int Lan::pump_member(int i) { return knet_lan_room_pump(member[i]); }

// Members are pumped before the host, so a request sent in a round reaches the host in that round
// and its answer is read in the next. Bit i of the mask selects member i: 2 is the second member
// alone, 0 is none.
void Lan::run(int rounds, uint64_t step_ms, unsigned members, bool host_too) {
    for (int k = 0; k < rounds; ++k) {
        g_now += step_ms;
        for (int i = 0; i < 3; ++i)
            if ((members >> i & 1) && member[i]) (void)knet_lan_room_pump(member[i]);
        // loopback delivers at once; a short pause lets the kernel queue it
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        if (host_too && host) (void)knet_lan_room_pump(host);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

// Looks before it pumps, so an already seated room costs no clock time. 100 rounds of 50 ms are
// 5,000 ms, half of the silence limit.
bool Lan::seat_all() {
    for (int k = 0; k < 100; ++k) {
        bool all = true;
        for (KNetLanRoom* m : member)
            if (m && knet_lan_room_local_slot(m) < 0) all = false;
        if (all) return true;
        run(1, 50);
    }
    return false;
}

}  // namespace lan_room_test
