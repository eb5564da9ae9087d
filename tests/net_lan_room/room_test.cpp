// LAN rooms on loopback, a host and three members in one process on one
// stepped clock: the room's rules as one table of scenarios.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "net/proto/knet_proto.h"
#include "room_fixture.h"

namespace {

using namespace lan_room_test;

// Seats all three members and makes every seat ready.
void all_ready(Lan& lan, bool host_ready = true) {
    // Everyone is seated before anyone turns ready, because a later join changes the roster and
    // makes an earlier ready request stale.
    for (int i = 0; i < 3; ++i) ASSERT_EQ(lan.open_member(i), 0);
    ASSERT_TRUE(lan.seat_all());
    for (int i = 0; i < 3; ++i) ASSERT_EQ(knet_lan_room_set_ready(lan.member[i], 1), 0);
    if (host_ready) {
        ASSERT_EQ(knet_lan_room_set_ready(lan.host, 1), 0);
    }
    // Ten rounds are 200 ms of clock, time for the requests to reach the host and for the answers
    // to come back. Without the host's own flag the room must not count as ready.
    lan.run(10);
    ASSERT_EQ(knet_lan_room_all_ready(lan.host), host_ready ? 1 : 0);
}

// An ASSERT inside run leaves only that lambda, so the scenarios after it still execute.
struct Scenario {
    const char* what;
    std::function<void(Lan&)> run;
};

// Each entry gets a new Lan, but the clock runs on from the entry before. Seat 0 is the host's,
// and members opened in order take seats 1, 2 and 3.
const Scenario kScenarios[] = {
    {"three members join, each sees the same seating",
     [](Lan& lan) {
         for (int i = 0; i < 3; ++i) ASSERT_EQ(lan.open_member(i), 0);
         // The host has not been pumped yet, so this only sends the join. A pump gives 1 while
         // joining, 0 once seated and a negative code when the room has ended for that member.
         EXPECT_EQ(knet_lan_room_pump(lan.member[0]), 1);  // joining
         ASSERT_TRUE(lan.seat_all());
         lan.run(5);
         for (int i = 0; i < 3; ++i) {
             EXPECT_EQ(knet_lan_room_pump(lan.member[i]), 0);
             // The rounds pump members in index order, so their joins reach the host in that order
             // and member i lands on seat i + 1.
             EXPECT_EQ(knet_lan_room_local_slot(lan.member[i]), i + 1);
             EXPECT_EQ(lan.member[i]->state.revision, lan.hs().revision);
             const KNetLanRoomState& a = lan.member[i]->state;
             const KNetLanRoomState& b = lan.hs();
             // The comparison is bytewise over the whole struct, so stale bytes behind a name's
             // terminator would count as a difference too. It stops at the first one to report a
             // single offset per member.
             for (size_t k = 0; k < sizeof a; ++k) {
                 if (reinterpret_cast<const char*>(&a)[k] != reinterpret_cast<const char*>(&b)[k]) {
                     ADD_FAILURE() << "state differs at byte " << k;
                     break;
                 }
             }
         }
         EXPECT_STREQ(lan.hs().seats[2].name, "Bo");
         EXPECT_EQ(knet_lan_room_local_slot(lan.host), 0);
         // Round trips are known to the host alone, and only for other seats; its own seat and a
         // question put to a member both give -1.
         EXPECT_GE(knet_lan_room_member_rtt(lan.host, 1), 0);
         EXPECT_EQ(knet_lan_room_member_rtt(lan.host, 0), -1);  // the host's own seat
         EXPECT_EQ(knet_lan_room_member_rtt(lan.member[0], 1), -1);
     }},
    {"a ready request against an old roster gets -8 and stays clear",
     [](Lan& lan) {
         ASSERT_EQ(lan.open_member(0), 0);
         ASSERT_TRUE(lan.seat_all());
         ASSERT_EQ(knet_lan_room_set_ready(lan.member[0], 1), 0);  // made, not yet sent
         ASSERT_EQ(lan.open_member(1), 0);
         // Mask 2 pumps only Bo. Seating him changes the roster after Ana's request was made,
         // which is what turns that request stale.
         lan.run(10, 20, 2);  // Bo joins while Ana stays silent
         ASSERT_EQ(knet_lan_room_local_slot(lan.member[1]), 2);
         ASSERT_EQ(lan.pump_member(0), 0);  // the request, against the old roster
         // No member is pumped, so the host's answer stays in Ana's socket for the loop below to
         // read directly.
         lan.run(1, 1, 0);
         // Starts at a value that is not the expected code, so a lost or absent answer fails the
         // test.
         int32_t answer = 1;
         char buf[2048];
         while (knet_os_poll_recv(lan.member[0]->socket, 20) > 0) {
             const int n = knet_os_recvfrom(lan.member[0]->socket, buf, sizeof buf, nullptr, nullptr);
             if (n < 0) break;
             const KNetLanRoomPacket h = header_of(std::string(buf, static_cast<size_t>(n)));
             // Ordinary states carry value 0 and are skipped; only the one that answers the
             // request carries a code.
             if (h.type == LR_STATE && h.value != 0) answer = h.value;
         }
         EXPECT_EQ(answer, KNET_LAN_ERR_STALE);
         // The loop above took the answer away from Ana, so her request is still open here. These
         // 200 ms give her time to repeat it and to receive the refusal herself.
         lan.run(10);
         // Bit 1 of the mask is seat 1, Ana's.
         EXPECT_EQ(lan.hs().ready_mask & 2u, 0u);
         EXPECT_EQ(lan.member[0]->request_kind, 0u);  // answered
         // Made again after she has seen Bo's seat, the same request is accepted.
         ASSERT_EQ(knet_lan_room_set_ready(lan.member[0], 1), 0);
         lan.run(10);
         EXPECT_EQ(lan.hs().ready_mask & 2u, 2u);
     }},
    {"new settings clear every ready flag and disarm the start",
     [](Lan& lan) {
         all_ready(lan);
         ASSERT_EQ(knet_lan_room_start(lan.host), 0);
         // Armed is not started: the host still waits until the members have acknowledged the
         // current revision, so a change of settings can withdraw it.
         EXPECT_EQ(lan.host->start_armed, 1);
         // The first number comes back as input_delay and the text as mod_plan, which is how the
         // end of the scenario checks that the members received them.
         ASSERT_EQ(knet_lan_room_set_caps(lan.host, 5, 1, 6, 2, "mods"), 0);
         EXPECT_EQ(lan.hs().ready_mask, 0u);
         EXPECT_EQ(lan.host->start_armed, 0);
         // The roster revision moves along with the revision, so ready requests made under the old
         // settings become stale as well.
         EXPECT_EQ(lan.hs().roster_revision, lan.hs().revision);
         const uint32_t rev = lan.hs().revision;
         // Setting the same values again succeeds without a new revision; a new one would clear
         // the ready flags for nothing.
         EXPECT_EQ(knet_lan_room_set_caps(lan.host, 5, 1, 6, 2, "mods"), 0);  // unchanged
         EXPECT_EQ(lan.hs().revision, rev);
         EXPECT_EQ(knet_lan_room_set_caps(lan.host, 21, 1, 6, 2, "mods"), KNET_LAN_ERR_ARGUMENT);
         EXPECT_EQ(knet_lan_room_set_caps(lan.host, 5, 1, 6, 2, "a\tb"), KNET_LAN_ERR_ARGUMENT);
         EXPECT_EQ(knet_lan_room_set_caps(lan.member[0], 5, 1, 6, 2, ""), KNET_LAN_ERR_ARGUMENT);
         // 400 ms of rounds would let a start that was still armed go through, so started staying
         // 0 shows that it was withdrawn.
         lan.run(20);
         EXPECT_EQ(lan.hs().started, 0u);
         EXPECT_EQ(lan.member[2]->state.input_delay, 5);
         EXPECT_STREQ(lan.member[2]->state.mod_plan, "mods");
     }},
    {"a second join from a seated address and port is refused with -4",
     [](Lan& lan) {
         ASSERT_EQ(lan.open_member(0), 0);
         ASSERT_TRUE(lan.seat_all());
         lan.run(3);
         const uint32_t rev = lan.hs().revision;
         // The join carries a new id but leaves through Ana's own socket, so the host sees the
         // address and port of a member it has already seated.
         const std::string join = join_packet(0x1234, "TOVA", "1.0", "", "Twin", 4);
         sockaddr_in host{};
         knet_os_resolve_sockaddr("127.0.0.1", static_cast<uint16_t>(lan.port), &host);
         knet_os_sendto(lan.member[0]->socket, join.data(), join.size(), &host);
         // Only the host runs. A pump of Ana would take the refusal out of the socket before the
         // test could look at it.
         lan.run(1, 1, 0);
         bool refused = false;
         char buf[2048];
         while (knet_os_poll_recv(lan.member[0]->socket, 20) > 0) {
             const int n = knet_os_recvfrom(lan.member[0]->socket, buf, sizeof buf, nullptr, nullptr);
             if (n < 0) break;
             const KNetLanRoomPacket h = header_of(std::string(buf, static_cast<size_t>(n)));
             // The refusal is matched by the id of the forged join, so other packets waiting for
             // Ana cannot satisfy the check.
             if (h.type == LR_REFUSE && h.member_id == 0x1234) refused = h.value == KNET_LAN_ERR_IDENTITY;
         }
         EXPECT_TRUE(refused);
         EXPECT_EQ(lan.hs().revision, rev);
         ASSERT_EQ(lan.open_member(1, "", "Ana"), 0);  // another port of this machine, even the same name
         ASSERT_TRUE(lan.seat_all());
     }},
    {"a request whose reply was lost is answered again, applied once",
     [](Lan& lan) {
         ASSERT_EQ(lan.open_member(0), 0);
         ASSERT_TRUE(lan.seat_all());
         lan.run(3);
         ASSERT_EQ(knet_lan_room_move(lan.member[0], 1, 3), 0);
         // Sends the move without stepping the clock; the host sees it in the next round.
         ASSERT_EQ(lan.pump_member(0), 0);  // the request goes out
         const uint32_t rev = lan.hs().revision;
         lan.run(1, 1, 0);                  // the host applies it and answers
         EXPECT_EQ(lan.hs().seats[3].member_id, lan.member[0]->local_id);
         EXPECT_EQ(lan.hs().revision, rev + 1);
         char buf[2048];
         // The socket does not block, so the loop ends when it is empty. Ana therefore learns
         // nothing of the move the host has already applied.
         while (knet_os_recvfrom(lan.member[0]->socket, buf, sizeof buf, nullptr, nullptr) >= 0) {}  // lost
         EXPECT_EQ(lan.member[0]->request_kind, 2u);
         // 200 ms are enough for Ana to repeat the open request. The host is left out, so its
         // record can be read before the repeat arrives.
         lan.run(1, 200, 1, false);  // the same sequence again
         // Read at index 3, because the host's record of the member moved along with the seat.
         const uint32_t seq = lan.host->members[3].last_request_seq;
         lan.run(6);
         EXPECT_EQ(lan.host->members[3].last_request_seq, seq);
         // Still one revision beyond the start: the repeat was answered from the recorded sequence
         // and not applied a second time, which would have raised it to rev + 2.
         EXPECT_EQ(lan.hs().revision, rev + 1);
         EXPECT_EQ(lan.member[0]->request_kind, 0u);
         EXPECT_EQ(knet_lan_room_local_slot(lan.member[0]), 3);
         // Seat 0 is the host's, so the target is occupied. In the next call Ana names seat 1,
         // which she has already left.
         EXPECT_EQ(knet_lan_room_move(lan.member[0], 3, 0), KNET_LAN_ERR_SEAT_TAKEN);
         EXPECT_EQ(knet_lan_room_move(lan.member[0], 1, 2), KNET_LAN_ERR_ARGUMENT);  // not its seat
         EXPECT_EQ(knet_lan_room_move(lan.host, 0, 2), 0);  // the host moves itself
         EXPECT_EQ(lan.hs().host_seat, 2u);
     }},
    {"a kicked member's packets get -10 again at most every 200 ms, its join -8",
     [](Lan& lan) {
         ASSERT_EQ(lan.open_member(0), 0);
         ASSERT_EQ(lan.open_member(1), 0);
         ASSERT_TRUE(lan.seat_all());
         const uint32_t old_id = lan.member[1]->local_id;
         EXPECT_EQ(knet_lan_room_kick(lan.host, 0), KNET_LAN_ERR_ARGUMENT);  // the host's own seat
         // Seat 2 is Bo, member index 1.
         ASSERT_EQ(knet_lan_room_kick(lan.host, 2), 0);
         EXPECT_EQ(knet_lan_room_kick(lan.host, 2), KNET_LAN_ERR_ARGUMENT);  // empty now
         lan.run(3);
         // The end code is kept by the member's room, so every later pump repeats it and a caller
         // cannot miss it.
         EXPECT_EQ(knet_lan_room_pump(lan.member[1]), KNET_LAN_ERR_KICKED);
         EXPECT_EQ(knet_lan_room_pump(lan.member[1]), KNET_LAN_ERR_KICKED);  // kept
         // the kicked member keeps sending under its old id from its old port
         sockaddr_in host{};
         knet_os_resolve_sockaddr("127.0.0.1", static_cast<uint16_t>(lan.port), &host);
         // Built by hand and sent through the old socket, because the room object has ended while
         // the host must still recognise the old id and address.
         const std::string ack = packet({LR_ACK, lan.hs().room_id, old_id, 0, lan.hs().revision, 0});
         // Counts the notices and empties the socket in the same pass, so each call reports only
         // what arrived since the one before.
         auto notices = [&] {
             int n = 0;
             char buf[2048];
             while (knet_os_poll_recv(lan.member[1]->socket, 5) > 0) {
                 const int got = knet_os_recvfrom(lan.member[1]->socket, buf, sizeof buf, nullptr, nullptr);
                 if (got < 0) break;
                 const KNetLanRoomPacket h = header_of(std::string(buf, static_cast<size_t>(got)));
                 if (h.type == LR_REMOVED && h.value == KNET_LAN_ERR_KICKED) ++n;
             }
             return n;
         };
         (void)notices();
         for (int k = 0; k < 5; ++k) {  // five within 100 ms: at most one notice
             // One packet every 20 ms spans 100 ms, less than the 200 ms between notices, so at
             // most one of the five may be answered.
             knet_os_sendto(lan.member[1]->socket, ack.data(), ack.size(), &host);
             lan.run(1, 20, 0);
         }
         const int first = notices();
         EXPECT_LE(first, 1);
         // The round below adds another 1 ms, so at least 201 ms have passed since any earlier
         // notice and exactly one new one is due.
         g_now += 200;
         knet_os_sendto(lan.member[1]->socket, ack.data(), ack.size(), &host);
         lan.run(1, 1, 0);
         EXPECT_EQ(notices(), 1);
         // Joining under the kicked id gets its own code, so the id cannot be used to return to
         // the room.
         const std::string join = join_packet(old_id, "TOVA", "1.0", "", "Bo", 4);
         knet_os_sendto(lan.member[1]->socket, join.data(), join.size(), &host);
         lan.run(1, 1, 0);
         char buf[2048];
         bool stale = false;
         while (knet_os_poll_recv(lan.member[1]->socket, 5) > 0) {
             const int got = knet_os_recvfrom(lan.member[1]->socket, buf, sizeof buf, nullptr, nullptr);
             if (got < 0) break;
             const KNetLanRoomPacket h = header_of(std::string(buf, static_cast<size_t>(got)));
             // The result is accumulated, so a later packet of another kind does not erase a
             // refusal already seen.
             stale |= h.type == LR_REFUSE && h.value == KNET_LAN_ERR_STALE;
         }
         EXPECT_TRUE(stale);
         EXPECT_EQ(lan.hs().seats[2].member_id, 0u);
     }},
    {"a member kicked before its seat reached it is refused -8 at its next join, never seated again",
     [](Lan& lan) {
         ASSERT_EQ(lan.open_member(0), 0);
         const uint32_t id = lan.member[0]->local_id;
         // One round is enough, since the member is pumped first and the host reads the join in
         // the same round.
         lan.run(1, 20, 1);  // the join reaches the host, which seats Ana
         ASSERT_EQ(lan.hs().seats[1].member_id, id);
         // Takes everything off Ana's socket unseen by her room. The poll waits up to 20 ms of
         // real time, so packets still on their way are caught too.
         const auto lose_all = [&] {
             char buf[2048];
             while (knet_os_poll_recv(lan.member[0]->socket, 20) > 0)
                 if (knet_os_recvfrom(lan.member[0]->socket, buf, sizeof buf, nullptr, nullptr) < 0) break;
         };
         lose_all();  // her first state
         ASSERT_EQ(knet_lan_room_kick(lan.host, 1), 0);
         lose_all();  // and the removal notice
         // The 200 ms step makes her repeat the join. To her it is still the first attempt, while
         // the host already knows the id as removed.
         lan.run(1, 200, 1);  // she asks to join again, under the same id
         // Waits for the refusal to be in the socket, so the single pump below is certain to find
         // something to read.
         ASSERT_GT(knet_os_poll_recv(lan.member[0]->socket, 20), 0);
         EXPECT_EQ(knet_lan_room_pump(lan.member[0]), KNET_LAN_ERR_STALE);
         EXPECT_EQ(lan.member[0]->joined, 0);
         // Three more host rounds give a wrongly accepted join the time to show up as a seat.
         lan.run(3, 200, 0);
         for (const auto& seat : lan.hs().seats) EXPECT_NE(seat.member_id, id);
     }},
    {"an armed start waits for every acknowledgement; unconfirmed after 10 s it ends -6",
     [](Lan& lan) {
         // Leaves the host as the only seat that is not ready, so the refused start can have no
         // other cause.
         all_ready(lan, false);
         ASSERT_EQ(knet_lan_room_start(lan.host), KNET_LAN_ERR_START);  // the host is not ready
         // A member gets the same code, because only the host may start.
         ASSERT_EQ(knet_lan_room_start(lan.member[0]), KNET_LAN_ERR_START);
         ASSERT_EQ(knet_lan_room_set_ready(lan.host, 1), 0);  // a revision Cy will not acknowledge
         ASSERT_EQ(knet_lan_room_start(lan.host), 0);
         // Mask 3 pumps Ana and Bo. Cy is silent for 30 rounds of 50 ms, 1,500 ms, well below the
         // 10,000 ms after which he would lose his seat and no longer hold up the start.
         lan.run(30, 50, 3);
         EXPECT_EQ(lan.hs().started, 0u);
         EXPECT_EQ(lan.host->start_armed, 1);
         // Mask 4 is Cy alone. His acknowledgement reaches the host in the same round, and the
         // host's start goes out after the members' turn.
         lan.run(1, 50, 4, true);  // Cy acknowledges, the host starts; nobody sees the start yet
         EXPECT_EQ(lan.hs().started, 1u);
         EXPECT_NE(lan.hs().launch_id, 0u);
         EXPECT_EQ(knet_lan_room_set_ready(lan.host, 0), KNET_LAN_ERR_ARGUMENT);  // started
         lan.run(196, 51, 0);  // nobody confirms the launch: 9,996 ms
         EXPECT_EQ(knet_lan_room_pump(lan.host), 0);
         // 9,996 + 51 = 10,047 ms, the first step beyond the limit.
         lan.run(1, 51, 0);
         EXPECT_EQ(knet_lan_room_pump(lan.host), KNET_LAN_ERR_TIMEOUT);
         EXPECT_EQ(knet_lan_room_launch_ready(lan.host), 0);
     }},
    {"silence: members go after 10,000 ms, a member without states ends -6",
     [](Lan& lan) {
         ASSERT_EQ(lan.open_member(0), 0);
         ASSERT_EQ(lan.open_member(1), 0);
         ASSERT_TRUE(lan.seat_all());
         // 50 steps of 200 ms end exactly on the limit, where the seat is still held; it is lost
         // only once the limit is exceeded.
         lan.run(50, 200, 1);  // Bo silent for 10,000 ms
         EXPECT_EQ(lan.hs().seats[2].member_id, lan.member[1]->local_id);
         lan.run(1, 200, 1);   // 10,200 ms
         EXPECT_EQ(lan.hs().seats[2].member_id, 0u);
         // Ana was pumped throughout, and that alone kept her seat.
         EXPECT_EQ(lan.hs().seats[1].member_id, lan.member[0]->local_id);
         EXPECT_EQ(knet_lan_room_pump(lan.member[1]), KNET_LAN_ERR_TIMEOUT);  // the removal notice
         // Ana must take the last waiting states first, or the pump below would read one and move
         // last_state_ms.
         lan.run(1, 1, 1, false);  // the host falls silent; what it sent is taken
         // The clock is set from the recorded arrival, so the limit is tested to the millisecond:
         // 10,000 is still in time, 10,001 is not.
         g_now = lan.member[0]->last_state_ms + 10000;
         EXPECT_EQ(knet_lan_room_pump(lan.member[0]), 0);
         g_now += 1;
         EXPECT_EQ(knet_lan_room_pump(lan.member[0]), KNET_LAN_ERR_TIMEOUT);
     }},
    {"start and launch: the same launch id everywhere, ready 800 ms after the start",
     [](Lan& lan) {
         all_ready(lan);
         ASSERT_EQ(knet_lan_room_start(lan.host), 0);
         lan.run(10);
         ASSERT_EQ(lan.hs().started, 1u);
         for (KNetLanRoom* m : lan.member) {
             EXPECT_EQ(m->state.launch_id, lan.hs().launch_id);
             EXPECT_EQ(knet_lan_room_launch_ready(m), 0);  // 200 ms after the start
         }
         // The host needs no fixed wait: it is ready as soon as every member has confirmed the
         // launch.
         EXPECT_EQ(knet_lan_room_launch_ready(lan.host), 1);
         // 40 rounds of 20 ms add 800 ms to the time already passed, which takes every member
         // beyond its wait.
         lan.run(40);
         for (KNetLanRoom* m : lan.member) EXPECT_EQ(knet_lan_room_launch_ready(m), 1);
         // A started room is frozen: ready flags and seats can no longer be changed from either
         // side.
         EXPECT_EQ(knet_lan_room_set_ready(lan.member[0], 0), KNET_LAN_ERR_ARGUMENT);
         EXPECT_EQ(knet_lan_room_kick(lan.host, 1), KNET_LAN_ERR_ARGUMENT);
         // closes after a confirmed launch are silent: the host sees no leave
         knet_lan_room_close(&lan.member[0]);
         lan.run(3);
         // Still started, with the launch intact, although a member is gone: by now it has left
         // for the game.
         EXPECT_EQ(lan.hs().started, 1u);
     }},
    {"a member that closes within 800 ms of the start sends LR_LEAVE",
     [](Lan& lan) {
         all_ready(lan);
         ASSERT_EQ(knet_lan_room_start(lan.host), 0);
         // Four rounds of 20 ms: long enough for Cy to see the start, far too short for the 800 ms
         // to have passed.
         lan.run(4);
         ASSERT_EQ(lan.member[2]->state.started, 1u);
         knet_lan_room_close(&lan.member[2]);
         // The host reads the leave in the first round, and the other members read the withdrawn
         // start in the second, since members are pumped before the host.
         lan.run(2);
         EXPECT_EQ(lan.hs().started, 0u);
         EXPECT_EQ(lan.hs().launch_id, 0u);
         EXPECT_EQ(lan.hs().seats[3].member_id, 0u);
         EXPECT_EQ(lan.member[0]->state.started, 0u);
     }},
    {"2,048 bytes are dropped, 2,047 pass the acceptance test",
     [](Lan& lan) {
         ASSERT_EQ(lan.open_member(0), 0);
         ASSERT_TRUE(lan.seat_all());
         lan.run(3);
         const KNetLanRoomState before = lan.hs();
         for (size_t size : {2047u, 2048u}) {
             std::string d(size, 'x');
             KNetLanRoomWriter w;
             // A leave with the right room and member ids is the most telling packet here: if
             // either copy were taken as valid, Ana's seat would be freed.
             const KNetLanRoomPacket h = {LR_LEAVE, lan.hs().room_id, lan.member[0]->local_id, 0, 0, 0};
             knet_lan_room_write_begin(&w, &h);
             // The header is 36 bytes and its last four, at offset 32, hold the checksum. The rest
             // of the datagram stays filled with x.
             std::memcpy(d.data(), w.bytes, 36);
             // Computed over the whole datagram once the header is in place, then stored, so the
             // checksum is right at both sizes and only the length decides.
             uint32_t sum = knet_proto_checksum(d.data(), d.size());
             std::memcpy(d.data() + 32, &sum, 4);
             KNetLanRoomPacket got{};
             KNetLanRoomReader body;
             EXPECT_EQ(knet_lan_room_accept(d.data(), d.size(), &got, &body), size == 2047 ? 1 : 0);
             sockaddr_in host{};
             knet_os_resolve_sockaddr("127.0.0.1", static_cast<uint16_t>(lan.port), &host);
             knet_os_sendto(lan.member[0]->socket, d.data(), d.size(), &host);
         }
         // One host round reads both datagrams; Ana is not pumped, so nothing of hers can mix in.
         lan.run(1, 1, 0);
         // neither left the room: a leave must have an empty body
         EXPECT_EQ(lan.hs().seats[1].member_id, before.seats[1].member_id);
         EXPECT_EQ(lan.hs().revision, before.revision);
     }},
    {"chat goes through the host to everybody; a tab is refused with -7",
     [](Lan& lan) {
         ASSERT_EQ(lan.open_member(0), 0);
         ASSERT_EQ(lan.open_member(1), 0);
         ASSERT_TRUE(lan.seat_all());
         EXPECT_EQ(knet_lan_room_send_chat(lan.member[0], "a\tb"), KNET_LAN_ERR_ARGUMENT);
         EXPECT_EQ(knet_lan_room_send_chat(lan.host, "a\tb"), KNET_LAN_ERR_ARGUMENT);
         EXPECT_EQ(knet_lan_room_send_chat(lan.member[0], ""), KNET_LAN_ERR_ARGUMENT);
         // 256 characters are too long for a line. Like the empty text and the tab, this is
         // refused at the call, so nothing reaches the host.
         EXPECT_EQ(knet_lan_room_send_chat(lan.member[0], std::string(256, 'a').c_str()), KNET_LAN_ERR_ARGUMENT);
         ASSERT_EQ(knet_lan_room_send_chat(lan.member[0], "hello"), 0);
         ASSERT_EQ(knet_lan_room_send_chat(lan.host, "welcome"), 0);
         lan.run(5);
         char key[64];
         std::snprintf(key, sizeof key, "lan:%08x", static_cast<unsigned>(lan.member[0]->local_id));
         for (KNetLanRoom* r : {lan.host, lan.member[0], lan.member[1]}) {
             KNetLanChatLine line{};
             std::string seen;
             while (knet_lan_room_take_chat(r, &line)) seen += std::string(line.sender_name) + ":" + line.text + ";";
             EXPECT_NE(seen.find("Ana:hello;"), std::string::npos) << seen;
             EXPECT_NE(seen.find("Host:welcome;"), std::string::npos) << seen;
             // The total must be exactly the 23 characters of the two lines, which rules out
             // duplicates: the sender sees its own line once, not a local copy plus the host's.
             EXPECT_EQ(seen.size(), std::string("Ana:hello;Host:welcome;").size()) << seen;
         }
     }},
    {"joins refused: another version, more seats than accepted, a full room, a started room",
     [](Lan& lan) {
         // Opening succeeds even with a version the host will refuse, because the open does not
         // wait for the host; the refusal arrives with a later pump.
         ASSERT_EQ(lan.open_member(0, "", nullptr, 4, "2.0"), 0);
         // This member accepts at most 3 seats while the room has 4, which the host refuses with
         // the same code as another version.
         ASSERT_EQ(lan.open_member(1, "", nullptr, 3), 0);
         lan.run(5);
         EXPECT_EQ(knet_lan_room_pump(lan.member[0]), KNET_LAN_ERR_IDENTITY);
         EXPECT_EQ(knet_lan_room_pump(lan.member[1]), KNET_LAN_ERR_IDENTITY);
         knet_lan_room_close(&lan.member[0]);
         knet_lan_room_close(&lan.member[1]);
         // These two fail in the open itself: a limit of one seat and a name with a tab are bad
         // arguments whatever the host says.
         EXPECT_EQ(lan.open_member(0, "", nullptr, 1), KNET_LAN_ERR_ARGUMENT);
         EXPECT_EQ(lan.open_member(0, "", "tab\tname"), KNET_LAN_ERR_ARGUMENT);
     }},
};

TEST(LanRoom, Scenarios) {
    for (const Scenario& s : kScenarios) {
        // Adds the scenario's text to each failure reported inside it, since all of them run under
        // one test name.
        SCOPED_TRACE(s.what);
        Lan lan;
        ASSERT_NE(lan.host, nullptr);
        s.run(lan);
    }
}

// Two seats are the host and one guest, so a single member fills the room.
TEST(LanRoom, FullAndStartedRoomsRefuse) {
    Lan lan("", 2);
    ASSERT_EQ(lan.open_member(0), 0);
    ASSERT_TRUE(lan.seat_all());
    ASSERT_EQ(lan.open_member(1), 0);
    lan.run(5);
    EXPECT_EQ(knet_lan_room_pump(lan.member[1]), KNET_LAN_ERR_FULL);
    knet_lan_room_close(&lan.member[1]);
    ASSERT_EQ(knet_lan_room_set_ready(lan.host, 1), 0);
    ASSERT_EQ(knet_lan_room_set_ready(lan.member[0], 1), 0);
    lan.run(5);
    ASSERT_EQ(knet_lan_room_start(lan.host), 0);
    // 100 ms after the start, so the close below still counts as leaving the room and withdraws
    // the start.
    lan.run(5);
    ASSERT_EQ(lan.hs().started, 1u);
    knet_lan_room_close(&lan.member[0]);  // left within 800 ms: the room is open again, but...
    lan.run(3);
    ASSERT_EQ(lan.open_member(1), 0);
    ASSERT_TRUE(lan.seat_all());
    // The roster has changed since the first start, so both flags are set anew for the new pair.
    ASSERT_EQ(knet_lan_room_set_ready(lan.host, 1), 0);
    ASSERT_EQ(knet_lan_room_set_ready(lan.member[1], 1), 0);
    lan.run(5);
    ASSERT_EQ(knet_lan_room_start(lan.host), 0);
    lan.run(5);
    ASSERT_EQ(lan.hs().started, 1u);
    // The room is now both full and started, so the code shows which of the two checks comes
    // first.
    ASSERT_EQ(lan.open_member(2), 0);
    lan.run(5);
    EXPECT_EQ(knet_lan_room_pump(lan.member[2]), KNET_LAN_ERR_STARTED);  // started comes before full
}

// A member trusts only valid states from its host.
TEST(LanRoom, MemberIgnoresInvalidStates) {
    // A bare socket plays the host, which lets the test send states that a real host would not
    // produce.
    RawSocket fake_host;
    KNetLanRoom* m = nullptr;
    const std::string ep = "127.0.0.1:" + std::to_string(fake_host.port);
    ASSERT_EQ(knet_lan_room_guest_open(&m, "127.0.0.1:0", ep.c_str(), "TOVA", "1.0", "", "Ana", 4), 0);
    knet_lan_room_set_clock(m, test_clock, nullptr);
    ASSERT_EQ(knet_lan_room_pump(m), 1);
    const auto joins = fake_host.drain();
    ASSERT_FALSE(joins.empty());
    // The member chooses its own id, and the forged states must seat exactly that id, so it is
    // read from the first join.
    const uint32_t id = header_of(joins[0]).member_id;
    KNetLanRoomState good = room_template(4);
    good.room_id = 77;
    // The host's seat carries the room id as its member id, so both are 77 here.
    good.seats[0].member_id = 77;
    good.seats[1].member_id = id;
    std::strcpy(good.seats[1].name, "Ana");
    good.roster_revision = 2;
    // The revision travels in the packet header, not in the state, so one state can be sent under
    // several revisions.
    auto send_state = [&](const KNetLanRoomState& s, uint32_t revision) {
        KNetLanRoomWriter w;
        const KNetLanRoomPacket h = {LR_STATE, 77, id, 0, revision, 0};
        knet_lan_room_write_begin(&w, &h);
        knet_lan_room_write_state(&w, &s);
        const int n = knet_lan_room_write_end(&w);
        ASSERT_GT(n, 0);
        fake_host.send(w.bytes, static_cast<size_t>(n), local_port(m->socket));
    };
    KNetLanRoomState bad_mask = good;
    bad_mask.ready_mask = 1u << 3;  // an empty seat
    KNetLanRoomState twins = good;
    twins.seats[2] = good.seats[1];
    KNetLanRoomState bad_roster = good;
    // A roster revision of 9 is newer than the 5 the state is sent under, which cannot be.
    bad_roster.roster_revision = 9;
    // Each of the three breaks a single rule, so any one that got through would seat the member
    // and make the pump return 0.
    for (const KNetLanRoomState* s : {&bad_mask, &twins, &bad_roster}) {
        send_state(*s, 5);
        g_now += 1;
        EXPECT_EQ(knet_lan_room_pump(m), 1);  // still joining
    }
    // The revision is again 5, so the refused states must not have been recorded as seen.
    send_state(good, 5);
    EXPECT_EQ(knet_lan_room_pump(m), 0);
    EXPECT_EQ(knet_lan_room_local_slot(m), 1);
    // A newer revision does not help an invalid state: the seated member keeps revision 5 and
    // stays in the room.
    send_state(bad_mask, 6);
    EXPECT_EQ(knet_lan_room_pump(m), 0);
    EXPECT_EQ(m->state.revision, 5u);
    send_state(good, 4);  // older: ignored
    EXPECT_EQ(knet_lan_room_pump(m), 0);
    EXPECT_EQ(m->state.revision, 5u);
    // One revision must stand for one content. A second version of revision 5 cannot come from the
    // same consistent host, so the member ends with -4 instead of choosing between them.
    KNetLanRoomState renamed = good;
    std::strcpy(renamed.room_name, "Other");
    send_state(renamed, 5);  // the same revision, other content
    EXPECT_EQ(knet_lan_room_pump(m), KNET_LAN_ERR_IDENTITY);
    knet_lan_room_close(&m);
}

}  // namespace
