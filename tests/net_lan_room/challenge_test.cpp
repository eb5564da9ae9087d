// The join challenge of LAN rooms and Direct IP: a per-joiner nonce derived
// from the address, port and 10-second slot, answered by an HMAC proof.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "net/lan_direct/knet_lan_join_nonce.h"
#include "room_fixture.h"

namespace {

using namespace lan_room_test;

sockaddr_in loopback(int port) {
    sockaddr_in a{};
    knet_os_resolve_sockaddr("127.0.0.1", static_cast<uint16_t>(port), &a);
    return a;
}

TEST(JoinNonce, CountsForItsSlotAndTheNextOnlyAndOnlyForItsSender) {
    uint8_t key[KNET_SHA256_BYTES];
    ASSERT_EQ(knet_lan_nonce_key_draw(key), 0);
    const sockaddr_in joiner = loopback(5000);
    const uint64_t t0 = 123450000;  // the start of a slot
    char nonce[2 * KNET_LAN_NONCE_BYTES + 1];
    knet_lan_join_nonce_hex(key, &joiner, t0, nonce);
    EXPECT_EQ(std::strlen(nonce), 32u);
    struct Case {
        const char* what;
        sockaddr_in from;
        uint64_t now;
        int ok;
    } cases[] = {
        {"its own slot", joiner, t0 + 9999, 1},
        {"the next slot", joiner, t0 + 10000, 1},
        {"the end of the next slot", joiner, t0 + 19999, 1},
        {"two slots later", joiner, t0 + 20000, 0},
        {"an earlier slot", joiner, t0 - 1, 0},
        {"another port", loopback(5001), t0, 0},
        {"another address", [] {
             sockaddr_in a{};
             knet_os_resolve_sockaddr("127.0.0.2", 5000, &a);
             return a;
         }(), t0, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(knet_lan_join_nonce_check(key, &c.from, c.now, nonce), c.ok) << c.what;
    uint8_t other[KNET_SHA256_BYTES];
    ASSERT_EQ(knet_lan_nonce_key_draw(other), 0);
    EXPECT_EQ(knet_lan_join_nonce_check(other, &joiner, t0, nonce), 0) << "another room's key";
    EXPECT_EQ(knet_lan_join_nonce_check(key, &joiner, t0, "abc"), 0);
    EXPECT_EQ(knet_lan_join_nonce_check(key, &joiner, t0, nullptr), 0);
    // A stream of other joiners changes nothing: nothing is stored.
    for (int p = 6000; p < 7000; ++p) {
        char scratch[2 * KNET_LAN_NONCE_BYTES + 1];
        const sockaddr_in a = loopback(p);
        knet_lan_join_nonce_hex(key, &a, t0, scratch);
    }
    EXPECT_EQ(knet_lan_join_nonce_check(key, &joiner, t0, nonce), 1);
}

struct PasswordCase {
    const char* room;
    const char* given;
    int rc;  // the member's pump once settled: 0 seated
};

TEST(LanRoomChallenge, PasswordVerdicts) {
    const PasswordCase cases[] = {
        {"s3cret", "s3cret", 0}, {"s3cret", "wrong", KNET_LAN_ERR_PASSWORD}, {"s3cret", "", KNET_LAN_ERR_PASSWORD},
        {"", "s3cret", KNET_LAN_ERR_PASSWORD}, {"", "", 0},
    };
    for (const PasswordCase& c : cases) {
        SCOPED_TRACE(std::string(c.room) + " / " + c.given);
        Lan lan(c.room);
        ASSERT_NE(lan.host, nullptr);
        ASSERT_EQ(lan.open_member(0, c.given), 0);
        lan.run(10);
        EXPECT_EQ(knet_lan_room_pump(lan.member[0]), c.rc);
        EXPECT_EQ(lan.hs().seats[1].member_id != 0, c.rc == 0);
    }
}

// The member talks to a relay socket that forwards to the host, so the test
// sees every datagram and can replay the proof from elsewhere.
struct Relay {
    RawSocket socket;
    std::vector<std::string> from_member;
    bool is_member_type(uint32_t t) {
        return t == LR_JOIN || t == LR_ACK || t == LR_REQUEST || t == LR_LEAVE || t == LR_LAUNCH_ACK ||
               t == LR_PONG || t == LR_CHAT_REQ;
    }
    void step(Lan& lan, int member_port) {
        for (const std::string& d : socket.drain(5)) {
            const uint32_t t = header_of(d).type;
            if (is_member_type(t)) {
                from_member.push_back(d);
                socket.send(d.data(), d.size(), lan.port);
            } else {
                socket.send(d.data(), d.size(), member_port);
            }
        }
    }
};

std::string last_proof_join(const std::vector<std::string>& sent) {
    for (auto it = sent.rbegin(); it != sent.rend(); ++it) {
        if (header_of(*it).type != LR_JOIN) continue;
        KNetLanRoomPacket h{};
        KNetLanRoomReader r;
        knet_lan_room_accept(it->data(), it->size(), &h, &r);
        char game[64], version[32], field[64];
        knet_lan_room_read_text(&r, game, sizeof game);
        knet_lan_room_read_text(&r, version, sizeof version);
        knet_lan_room_read_text(&r, field, sizeof field);
        if (std::strlen(field) == 44) return *it;
    }
    return "";
}

// The same join under another member id.
std::string rejoin_as(const std::string& join, uint32_t id) {
    KNetLanRoomPacket h{};
    KNetLanRoomReader r;
    knet_lan_room_accept(join.data(), join.size(), &h, &r);
    char game[64], version[32], field[64], name[64];
    knet_lan_room_read_text(&r, game, sizeof game);
    knet_lan_room_read_text(&r, version, sizeof version);
    knet_lan_room_read_text(&r, field, sizeof field);
    knet_lan_room_read_text(&r, name, sizeof name);
    return join_packet(id, game, version, field, name, knet_lan_room_read_u32(&r));
}

int refusal_to(const RawSocket& s) {
    for (const std::string& d : s.drain(20)) {
        const KNetLanRoomPacket h = header_of(d);
        if (h.type == LR_REFUSE) return h.value;
        if (h.type == LR_STATE) return 1;
    }
    return 0;
}

TEST(LanRoomChallenge, ProofIsBoundToItsSenderAndSlotsAndNoPasswordTravels) {
    Lan lan("s3cret");
    ASSERT_NE(lan.host, nullptr);
    Relay relay;
    KNetLanRoom* m = nullptr;
    const std::string via = "127.0.0.1:" + std::to_string(relay.socket.port);
    ASSERT_EQ(knet_lan_room_guest_open(&m, "127.0.0.1:0", via.c_str(), "TOVA", "1.0", "s3cret", "Ana", 4), 0);
    knet_lan_room_set_clock(m, test_clock, nullptr);
    // Hold the member back after it sent its proof, so the proof can be replayed.
    for (int k = 0; k < 20 && last_proof_join(relay.from_member).empty(); ++k) {
        g_now += 50;
        knet_lan_room_pump(m);
        relay.step(lan, local_port(m->socket));
        knet_lan_room_pump(lan.host);
        relay.step(lan, local_port(m->socket));
    }
    const std::string proof = last_proof_join(relay.from_member);
    ASSERT_FALSE(proof.empty());
    for (const std::string& d : relay.from_member) EXPECT_EQ(d.find("s3cret"), std::string::npos);
    // The relay's proof reached the host and seated the member; free the
    // seat and replay the same join under fresh ids.
    knet_lan_room_pump(lan.host);
    for (int i = 1; i < 4; ++i) {
        if (lan.hs().seats[i].member_id) {
            ASSERT_EQ(knet_lan_room_kick(lan.host, i), 0);
        }
    }
    const uint32_t fresh = 0xABCD0001;
    const std::string replay = rejoin_as(proof, fresh);
    RawSocket stranger;
    stranger.send(replay.data(), replay.size(), lan.port);
    knet_lan_room_pump(lan.host);
    EXPECT_EQ(refusal_to(stranger), KNET_LAN_ERR_PASSWORD) << "a proof from another port";
    // From the relay's own port within its slots it still counts...
    relay.socket.send(replay.data(), replay.size(), lan.port);
    knet_lan_room_pump(lan.host);
    EXPECT_EQ(refusal_to(relay.socket), 1);
    ASSERT_EQ(knet_lan_room_kick(lan.host, 1), 0);
    (void)relay.socket.drain(5);
    // ...and not once its two slots have passed.
    const std::string late = rejoin_as(proof, fresh + 1);
    g_now += 2 * KNET_LAN_NONCE_SLOT_MS;
    relay.socket.send(late.data(), late.size(), lan.port);
    knet_lan_room_pump(lan.host);
    EXPECT_EQ(refusal_to(relay.socket), KNET_LAN_ERR_PASSWORD) << "a proof after its two slots";
    knet_lan_room_close(&m);
}

// 1,000 join requests from other ports while a real member joins.
TEST(LanRoomChallenge, AFloodOfJoinsFromOtherPortsDoesNotStopARealJoin) {
    Lan lan("s3cret");
    ASSERT_NE(lan.host, nullptr);
    ASSERT_EQ(lan.open_member(0, "s3cret"), 0);
    std::vector<std::unique_ptr<RawSocket>> flood;
    for (int i = 0; i < 50; ++i) flood.push_back(std::make_unique<RawSocket>());
    const std::string join = join_packet(0x77, "TOVA", "1.0", "", "Mallory", 4);
    // The member's first join is challenged; before it answers, 1,000 joins
    // from 50 other ports are challenged too (in bursts the socket buffer holds).
    lan.run(1, 20);  // join sent, challenge on its way back
    for (int sent = 0; sent < 1000; ++sent) {
        flood[static_cast<size_t>(sent % 50)]->send(join.data(), join.size(), lan.port);
        if (sent % 100 == 99) lan.run(1, 1, 0);
    }
    for (auto& f : flood) EXPECT_FALSE(f->drain(1).empty());
    ASSERT_EQ(knet_lan_room_pump(lan.member[0]), 1);  // answers the nonce it got before the flood
    EXPECT_EQ(std::strlen(lan.member[0]->proof), 44u);
    lan.run(1, 1, 0);
    EXPECT_EQ(lan.hs().seats[1].member_id, lan.member[0]->local_id);
    lan.run(10);
    EXPECT_EQ(knet_lan_room_local_slot(lan.member[0]), 1);
    int occupied = 0;
    for (const KNetLanRoomSeat& s : lan.hs().seats) occupied += s.member_id != 0;
    EXPECT_EQ(occupied, 2);
}

// The same for Direct IP: its guest still joins through a stream of
// requests from other ports.
TEST(DirectIpChallenge, AFloodOfJoinsFromOtherPortsDoesNotStopARealJoin) {
    KNetLanLobby room{};
    std::strcpy(room.room_name, "Room");
    std::strcpy(room.game, "TOVA");
    std::strcpy(room.version, "1.0");
    std::strcpy(room.host_name, "Ana");
    std::strcpy(room.password, "s3cret");
    const int port = knet_udp_find_free_port(45000 + (::getpid() % 2000) * 2, 400);
    const std::string ep = "127.0.0.1:" + std::to_string(port);
    std::strcpy(room.host_endpoint, ep.c_str());
    KNetLanDirectHost* host = nullptr;
    ASSERT_EQ(knet_lan_direct_host_open(&host, ep.c_str(), &room), 0);
    std::vector<std::unique_ptr<RawSocket>> flood;
    for (int i = 0; i < 50; ++i) flood.push_back(std::make_unique<RawSocket>());
    const std::string request = "KNETDJ1\nJOIN_REQ\nTOVA\n1.0\n?\nMallory\n\n";
    KNetLanDirectGuest* guest = nullptr;
    ASSERT_EQ(knet_lan_direct_guest_join_begin(ep.c_str(), "TOVA", "1.0", "s3cret", "Bo", nullptr, &guest), 0);
    KNetLanLobby got{};
    (void)knet_lan_direct_host_pump(host, &room, nullptr);  // the guest's request is challenged
    for (int sent = 0; sent < 1000; ++sent) {
        flood[static_cast<size_t>(sent % 50)]->send(request.data(), request.size(), port);
        if (sent % 100 == 99) (void)knet_lan_direct_host_pump(host, &room, nullptr);
    }
    for (auto& f : flood) EXPECT_FALSE(f->drain(1).empty());
    // The stream goes on while the guest answers: each round, requests from
    // other ports arrive just before its proof.
    int rc = 1;
    for (int round = 0; round < 400 && rc == 1; ++round) {
        for (int i = 0; i < 3; ++i) flood[static_cast<size_t>(i)]->send(request.data(), request.size(), port);
        rc = knet_lan_direct_guest_join_poll(guest, &got);
        std::this_thread::sleep_for(std::chrono::microseconds(300));
        (void)knet_lan_direct_host_pump(host, &room, nullptr);
    }
    EXPECT_EQ(rc, 0);
    EXPECT_STREQ(room.guest_name, "Bo");
    knet_lan_direct_guest_close(&guest);
    knet_lan_direct_host_close(&host);
}

}  // namespace
