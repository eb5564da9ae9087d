// Mutated and cut lobby files, room datagrams and ANNOUNCE texts: nothing
// crashes (the sanitizer build runs this), a refused input changes nothing
// and what is kept stays within its rules.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <unistd.h>

#include "net/lan_beacon/knet_lan_beacon.h"
#include "net/lan_lobby/knet_lan_lobby_file.h"
#include "net/proto/knet_proto.h"
#include "room_fixture.h"
#include "tova_process.h"

namespace {

using namespace lan_room_test;

// Gives the index of the first seat holding this id, or -1 when none of the four does. Empty seats
// hold id 0, so asking for 0 finds a free seat rather than a member.
int seat_of(const KNetLanRoomState& s, uint32_t id) {
    for (int i = 0; i < 4; ++i)
        if (s.seats[i].member_id == id) return i;
    return -1;
}

// The search stops at the buffer's size, so a text that fills its array with no ending zero gives
// false instead of a read past the end.
bool terminated(const char* text, size_t size) { return std::memchr(text, 0, size) != nullptr; }

TEST(LanFuzz, LobbyFileReader) {
    // A fixed seed gives the same sequence of random numbers on each run, so a failing round can
    // be reached again.
    std::mt19937 rng(56);
    // tmpfs where there is one: the accepted joins are flushed to disk
    const tova_test::TempDir tmp("/dev/shm");
    ASSERT_FALSE(tmp.path().empty());
    const std::string dir = tmp.path();
    const std::string path = dir + "/lobby.txt";
    const std::vector<std::string> seeds = {
        "KNET_LAN_LOBBY_3\nRoom\nTOVA\n1.0\n10.0.0.2:7777\nAna\n\nHsHCa1DV08WNlYMYGvgHZlX+AHVr9yhZQLo2cPmfy6A=\n0\n1\n4\n1\n8\n7\n2\nmods\n",
        "KNET_LAN_LOBBY_2\nRoom\nTOVA\n1.0\n10.0.0.2:7777\nAna\nBo\npw\n1\n0\n9\n",
        "KNET_LAN_LOBBY_1\nRoom\nTOVA\n1.0\n10.0.0.2:7777\nAna\n\n\n0\n0\n",
    };
    for (int i = 0; i < 3000; ++i) {
        // Three seeds against the two values of the game argument below: over any six rounds each
        // seed is read once with "TOVA" and once with null.
        const std::string text = mutate(rng, seeds[static_cast<size_t>(i) % seeds.size()]);
        {
            // The inner block closes the stream before the read, so the whole text is in the file
            // by then.
            std::ofstream out(path, std::ios::binary | std::ios::trunc);
            out << text;
        }
        KNetLanLobby r{};
        const int rc = knet_lan_lobby_read(path.c_str(), (i & 1) ? "TOVA" : nullptr, nullptr, &r);
        ASSERT_TRUE(rc == 0 || rc == -1 || rc == -4) << rc;
        if (rc == 0) {
            ASSERT_TRUE(terminated(r.room_name, sizeof r.room_name) && terminated(r.mod_set, sizeof r.mod_set) &&
                        terminated(r.password, sizeof r.password) && terminated(r.guest_name, sizeof r.guest_name));
            ASSERT_TRUE(r.input_delay >= 2 && r.input_delay <= 20 && r.prediction >= 2 && r.prediction <= 16);
            // An OR of the three is at most 1 only while each is 0 or 1; a single 2 would already
            // make it at least 2.
            ASSERT_TRUE((r.rollback | r.started | r.host_seat) <= 1);
            ASSERT_NE(r.host_endpoint[0], 0);
        }
        // Only every tenth round joins. Bit 1 of i alternates over these rounds (0 clear, 10 set,
        // 20 clear, 30 set), so the empty password and "s3cret" take turns.
        if (i % 10 == 0) {
            const int jrc = knet_lan_lobby_join(path.c_str(), nullptr, nullptr, (i & 2) ? "s3cret" : "", "Bo", nullptr);
            // Read back in binary so the comparison is byte for byte. A join that succeeds may
            // rewrite the file; the next round truncates it and starts from a fresh mutation.
            std::ifstream in(path, std::ios::binary);
            std::stringstream after;
            after << in.rdbuf();
            if (jrc != 0) {
                ASSERT_EQ(after.str(), text) << "a refused join changed the file";
            }
        }
    }
}

// Datagrams from a seated member's own socket: cut or broken ones change
// nothing; checksum-fixed mutations may change the room, but only into a
// valid state.
TEST(LanFuzz, RoomPackets) {
    std::mt19937 rng(4);
    Lan lan;
    ASSERT_NE(lan.host, nullptr);
    ASSERT_EQ(lan.open_member(0), 0);
    ASSERT_TRUE(lan.seat_all());
    lan.run(3);
    // Valid datagrams of the seated member, built for its current id.
    auto seeds_for = [&lan] {
        // Room id, member id and revisions are read at the time of the call, so seeds built before
        // a member is seated again carry its old id and must be rebuilt.
        const uint32_t room = lan.hs().room_id, id = lan.member[0]->local_id;
        KNetLanRoomWriter w;
        const KNetLanRoomPacket sh = {LR_STATE, room, id, 0, lan.hs().revision, 0};
        knet_lan_room_write_begin(&w, &sh);
        knet_lan_room_write_state(&w, &lan.hs());
        // The length is checked before the cast below, since a negative value turned into size_t
        // would ask for an enormous string.
        const int n = knet_lan_room_write_end(&w);
        return std::vector<std::string>{
            join_packet(id, "TOVA", "1.0", "", "Ana", 4),
            packet({LR_REQUEST, room, id, 5, lan.hs().revision, 0}, {1, 1, lan.hs().roster_revision}),
            packet({LR_REQUEST, room, id, 6, lan.hs().revision, 0}, {2, 1, 3}),
            packet({LR_CHAT_REQ, room, id, 1, 0, 0}, {}, {"hello"}),
            packet({LR_ACK, room, id, 0, lan.hs().revision, 0}),
            packet({LR_PONG, room, id, 0, 0, 0}),
            std::string(reinterpret_cast<const char*>(w.bytes), static_cast<size_t>(n > 0 ? n : 0)),
        };
    };
    std::vector<std::string> seeds = seeds_for();
    sockaddr_in host{};
    knet_os_resolve_sockaddr("127.0.0.1", static_cast<uint16_t>(lan.port), &host);
    int changed_by_fixed = 0;
    for (int i = 0; i < 4000; ++i) {
        std::string d = mutate(rng, seeds[static_cast<size_t>(i) % seeds.size()]);
        // The checksum takes up bytes 32 to 35, so a datagram needs at least 36 bytes to be given
        // a new one. Even rounds keep whatever checksum the mutation left.
        const bool fix = (i & 1) && d.size() >= 36;
        if (fix) {
            // The sum is computed with its own field zeroed; leaving the old bytes in would give a
            // different value.
            std::memset(&d[32], 0, 4);
            const uint32_t sum = knet_proto_checksum(d.data(), d.size());
            std::memcpy(&d[32], &sum, 4);
        }
        KNetLanRoomPacket h{};
        KNetLanRoomReader body;
        // The verdict is taken on exactly the bytes about to be sent, and decides which check
        // applies after the pump: nothing changed, or still valid.
        const bool accepted = knet_lan_room_accept(d.data(), d.size(), &h, &body) == 1;
        // This has to be a copy, as hs() refers to the host's live state, which the pump below may
        // change.
        const KNetLanRoomState before = lan.hs();
        if (d.empty()) continue;
        knet_os_sendto(lan.member[0]->socket, d.data(), d.size(), &host);
        (void)knet_lan_room_pump(lan.host);
        if (!accepted) {
            ASSERT_EQ(std::memcmp(&before, &lan.hs(), sizeof before), 0) << "a refused datagram changed the room";
        } else {
            ASSERT_TRUE(knet_lan_room_state_valid(&lan.hs()));
            // This count is only printed at the end. No minimum is asserted, because an accepted
            // datagram need not change anything.
            changed_by_fixed += std::memcmp(&before, &lan.hs(), sizeof before) != 0;
        }
        // Both views are asked, the member's own slot and the host's seat table, since a mutation
        // can unseat the member on the host before the member learns of it. Losing a member must
        // still leave the host's status at 0.
        if (knet_lan_room_local_slot(lan.member[0]) < 0 || seat_of(lan.hs(), lan.member[0]->local_id) < 0) {
            ASSERT_EQ(lan.host->status, 0);
            knet_lan_room_close(&lan.member[0]);  // it left or was moved out: seat it again
            ASSERT_EQ(lan.open_member(0), 0);
            ASSERT_TRUE(lan.seat_all());
            seeds = seeds_for();
        }
        // The loop does not pump the member after each send, so replies from the host pile up in
        // its socket. They are thrown away every 64 rounds, until a receive returns a negative
        // value.
        if (i % 64 == 0) {
            char buf[2048];
            while (knet_os_recvfrom(lan.member[0]->socket, buf, sizeof buf, nullptr, nullptr) >= 0) {}
        }
    }
    EXPECT_EQ(lan.host->status, 0);
    std::printf("accepted mutations that changed the room: %d\n", changed_by_fixed);
}

// States a member receives from a stand-in host: it holds only valid ones.
TEST(LanFuzz, MemberStates) {
    std::mt19937 rng(9);
    RawSocket fake_host;
    KNetLanRoom* m = nullptr;
    const std::string ep = "127.0.0.1:" + std::to_string(fake_host.port);
    ASSERT_EQ(knet_lan_room_guest_open(&m, "127.0.0.1:0", ep.c_str(), "TOVA", "1.0", "", "Ana", 4), 0);
    knet_lan_room_set_clock(m, test_clock, nullptr);
    (void)knet_lan_room_pump(m);
    // The member's first pump sends its join, and the header of that join is where the test learns
    // the id that its states must be addressed to.
    const auto joins = fake_host.drain();
    ASSERT_FALSE(joins.empty());
    const uint32_t id = header_of(joins[0]).member_id;
    // A room as the host would describe it: seat 0 carries the room's id, 77, and seat 1 the
    // member's. The header built below repeats the same room id and revision 3.
    KNetLanRoomState s = room_template(4);
    s.room_id = 77;
    s.revision = 3;
    s.roster_revision = 2;
    s.seats[0].member_id = 77;
    s.seats[1].member_id = id;
    std::strcpy(s.seats[1].name, "Ana");
    KNetLanRoomWriter w;
    const KNetLanRoomPacket h = {LR_STATE, 77, id, 0, 3, 0};
    knet_lan_room_write_begin(&w, &h);
    knet_lan_room_write_state(&w, &s);
    std::string seed(reinterpret_cast<const char*>(w.bytes), static_cast<size_t>(knet_lan_room_write_end(&w)));
    for (int i = 0; i < 3000 && m->status >= 0; ++i) {
        std::string d = mutate(rng, seed);
        // Unlike the room packet test, every mutation long enough gets a matching checksum, so the
        // changes reach the checks behind it.
        if (d.size() >= 36) {
            std::memset(&d[32], 0, 4);
            const uint32_t sum = knet_proto_checksum(d.data(), d.size());
            std::memcpy(&d[32], &sum, 4);
        }
        fake_host.send(d.data(), d.size(), local_port(m->socket));
        (void)knet_lan_room_pump(m);
        // Until a state has been taken there is nothing to hold to the rules, so the check waits
        // for the join.
        if (m->joined) {
            ASSERT_TRUE(knet_lan_room_state_valid(&m->state));
        }
        // One millisecond a round, so all 3000 rounds span about three seconds of the test clock.
        g_now += 1;
        if (m->status < 0) {  // a mutation may end the room (-4, -10): start again
            knet_lan_room_close(&m);
            ASSERT_EQ(knet_lan_room_guest_open(&m, "127.0.0.1:0", ep.c_str(), "TOVA", "1.0", "", "Ana", 4), 0);
            knet_lan_room_set_clock(m, test_clock, nullptr);
            (void)knet_lan_room_pump(m);
            const auto again = fake_host.drain();
            ASSERT_FALSE(again.empty());
            // The reopened member has its own id. Both the seat in the state and the header must
            // carry it, or the seed would still describe the closed member.
            const uint32_t nid = header_of(again[0]).member_id;
            s.seats[1].member_id = nid;
            KNetLanRoomPacket nh = h;
            nh.member_id = nid;
            knet_lan_room_write_begin(&w, &nh);
            knet_lan_room_write_state(&w, &s);
            const int n = knet_lan_room_write_end(&w);
            ASSERT_GT(n, 0);
            // keep fuzzing from the new member's seed
            seed.assign(reinterpret_cast<const char*>(w.bytes), static_cast<size_t>(n));
        }
    }
    knet_lan_room_close(&m);
}

// The texts are handed straight to the listener, without a network. Single results are ignored;
// the rules are checked once, on what the cache holds after 20,000 texts.
TEST(LanFuzz, AnnounceTexts) {
    std::mt19937 rng(114);
    KNetLanBeacon* l = static_cast<KNetLanBeacon*>(std::calloc(1, sizeof(KNetLanBeacon)));
    // Zeroed memory would leave descriptor 0 here, which is a valid one on POSIX, so the field is
    // explicitly marked as having no socket.
    l->socket = KNET_INVALID_SOCKET;
    const std::vector<std::string> seeds = {
        "KNETBC1\nANNOUNCE\nlan:192.168.1.20:7777\n192.168.1.20:7777\nTOVA\n1.0\nRoom\npw=1 players=2 max=4 started=0\n",
        "KNETBC1\nANNOUNCE\nlr4:10.0.0.1:9\n10.0.0.1:9\n",
    };
    const char* sources[] = {"192.168.1.35", "8.8.8.8", "127.0.0.1", "0.0.0.0", "172.20.1.1"};
    for (int i = 0; i < 20000; ++i) {
        const std::string t = mutate(rng, seeds[static_cast<size_t>(i) % seeds.size()]);
        sockaddr_in from{};
        from.sin_family = AF_INET;
        // The modulus must match the number of entries in sources.
        inet_pton(AF_INET, sources[rng() % 5], &from.sin_addr);
        (void)knet_lan_beacon_listen_take(l, t.data(), t.size(), (i & 1) ? &from : nullptr);
    }
    for (const KNetLanBeaconRoom& r : l->cache) {
        // An empty id marks an unused cache entry, left so by calloc, and has no endpoint to
        // check.
        if (!r.id[0]) continue;
        // Whatever address a text named or came from, a kept room must point to a private
        // endpoint.
        EXPECT_TRUE(knet_lan_beacon_private_endpoint(r.endpoint)) << r.endpoint;
        EXPECT_TRUE(terminated(r.id, sizeof r.id) && terminated(r.name, sizeof r.name) &&
                    terminated(r.version, sizeof r.version));
    }
    knet_lan_beacon_close(&l);
}

}  // namespace
