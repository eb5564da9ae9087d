// The same-machine LAN lobby file: the format's edge cases, the password
// line, the codes, the private mode, and two processes rewriting it at once.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "net/lan_lobby/knet_lan_lobby_file.h"
#include "tova_process.h"

namespace {

// Drives the lobby file from both sides: raw text goes through the library's reader, and records
// the library publishes are compared with the text on disk. Every fixture test works on one path
// in its own temporary directory, so steps within a test hand state on through that file and their
// order matters. The calls share their codes: -1 for a file that is absent or cut short, -2 for a
// taken guest seat, -3 for a password that does not match, -4 for another game, version or header
// or an empty required field.
std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Replaces the whole file without going through the library, so a test can store text the writer
// would not produce. The stream closes on return, which flushes the text before the next read.
void put(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// A complete record that publish accepts; fields not set here stay zero, so the guest seat is
// empty and the room not started. The password is plain text and must not be null, since it is
// copied with strcpy.
KNetLanLobby room(const char* password = "") {
    KNetLanLobby r{};
    std::strcpy(r.room_name, "Room");
    std::strcpy(r.game, "TOVA");
    std::strcpy(r.version, "1.0");
    std::strcpy(r.host_endpoint, "192.168.1.20:7777");
    std::strcpy(r.host_name, "Ana");
    std::strcpy(r.password, password);
    std::strcpy(r.mod_set, "none");
    r.input_delay = 4;
    r.rollback = 1;
    r.prediction = 8;
    // Larger than 2147483647, so a reader or writer that went through a signed 32-bit number would
    // not give it back.
    r.session_id = 4000000000u;
    r.session_variant = 3;
    return r;
}

// The lines after the header are room, game, version, endpoint, host name, guest name, password,
// started and host seat. Here guest and password are empty, started is 0 and the seat is 1.
const char* kV1 = "KNET_LAN_LOBBY_1\nRoom\nTOVA\n1.0\n10.0.0.2:7777\nAna\n\n\n0\n1\n";

class LanLobbyFile : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(dir_.empty());
        path_ = dir_ + "/netplay_lan_lobby.txt";
    }
    // The race test rewrites the file thousands of times: on tmpfs where
    // there is one the store's flushes to disk cost nothing.
    tova_test::TempDir tmp_{"/dev/shm"};
    // Members are initialised in the order they are declared, so this has to stay below tmp_,
    // whose path it copies.
    const std::string dir_{tmp_.path()};
    std::string path_;
};

// One text and what reading it must give. A null game or version filter accepts any value; check
// may be null and runs only when the expected code is 0.
struct ReadCase {
    const char* what;
    std::string text;
    const char* game;
    const char* version;
    int rc;
    std::function<void(const KNetLanLobby&)> check;
};

TEST_F(LanLobbyFile, ReaderEdgeCases) {
    const std::string long_name(120, 'n');
    const ReadCase cases[] = {
        {"version 1: ten lines, defaults", kV1, nullptr, nullptr, 0,
         [](const KNetLanLobby& r) {
             EXPECT_EQ(r.input_delay, 2);
             EXPECT_EQ(r.rollback, 0);
             EXPECT_EQ(r.prediction, 4);
             EXPECT_EQ(r.host_seat, 1);
             EXPECT_EQ(r.started, 0);
         }},
        {"version 2 without line 11", "KNET_LAN_LOBBY_2\nRoom\nTOVA\n1.0\n10.0.0.2:7777\nAna\n\n\n0\n1\n", nullptr,
         nullptr, -1, nullptr},
        {"version 2 delay clamped", "KNET_LAN_LOBBY_2\nRoom\nTOVA\n1.0\n10.0.0.2:7777\nAna\n\n\n0\n1\n99\n", nullptr,
         nullptr, 0, [](const KNetLanLobby& r) { EXPECT_EQ(r.input_delay, 20); }},
        {"version 3 ends after line 13", "KNET_LAN_LOBBY_3\nRoom\nTOVA\n1.0\n10.0.0.2:7777\nAna\nBo\n\n1\n0\nx\n5\n1\n",
         nullptr, nullptr, 0,
         [](const KNetLanLobby& r) {
             EXPECT_EQ(r.session_id, 0u);
             EXPECT_EQ(r.session_variant, 0);
             EXPECT_STREQ(r.mod_set, "");
             // The 0 is then raised to the smallest delay, 2, just as the 99 of the case above is
             // lowered to 20.
             EXPECT_EQ(r.input_delay, 2);  // not a number counts as 0
             EXPECT_EQ(r.rollback, 1);
             EXPECT_EQ(r.prediction, 2);   // a file saying 1 reads as 2
             EXPECT_EQ(r.started, 1);
             EXPECT_STREQ(r.guest_name, "Bo");
         }},
        {"version 3 missing line 13", "KNET_LAN_LOBBY_3\nRoom\nTOVA\n1.0\n10.0.0.2:7777\nAna\n\n\n0\n0\n4\n1\n",
         nullptr, nullptr, -1, nullptr},
        {"CRLF line ends", "KNET_LAN_LOBBY_1\r\nRoom\r\nTOVA\r\n1.0\r\n10.0.0.2:7777\r\nAna\r\n\r\n\r\n1\r\n1\r\n",
         "TOVA", "1.0", 0, [](const KNetLanLobby& r) { EXPECT_EQ(r.started, 1); }},
        {"room name of 120 characters",
         "KNET_LAN_LOBBY_3\n" + long_name + "\nTOVA\n1.0\n10.0.0.2:7777\nAna\n\n\n0\n0\n4\n1\n8\n7\n2\nmods\n", "TOVA",
         nullptr, 0,
         [long_name](const KNetLanLobby& r) {
             // The name is cut to 95 characters and the other 25 are dropped. If they were taken
             // as the next line, every later field would shift by one, which the checks on game
             // and session below would show.
             EXPECT_EQ(std::string(r.room_name), long_name.substr(0, 95));
             EXPECT_STREQ(r.game, "TOVA");
             EXPECT_EQ(r.session_id, 7u);
             EXPECT_EQ(r.session_variant, 2);
             EXPECT_STREQ(r.mod_set, "mods");
         }},
        {"empty game filter accepts any game", kV1, "", "", 0, nullptr},
        {"a filter differing in case", kV1, "tova", nullptr, -4, nullptr},
        {"another version", kV1, "TOVA", "1.1", -4, nullptr},
        {"unknown header", "KNET_LAN_LOBBY_9\nRoom\nTOVA\n1.0\n10.0.0.2:7777\nAna\n\n\n0\n1\n", nullptr, nullptr, -4,
         nullptr},
        {"no host endpoint", "KNET_LAN_LOBBY_1\nRoom\nTOVA\n1.0\n\nAna\n\n\n0\n1\n", nullptr, nullptr, -4, nullptr},
        {"cut short", "KNET_LAN_LOBBY_1\nRoom\nTOVA\n", nullptr, nullptr, -1, nullptr},
        {"empty file", "", nullptr, nullptr, -1, nullptr},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.what);
        put(path_, c.text);
        KNetLanLobby r{};
        // The pattern shows a field that a successful read leaves unset, which a zeroed record
        // would hide wherever 0 is expected, and it lets the comparison below notice a refused
        // read that wrote into the record.
        std::memset(&r, 0x5A, sizeof r);
        const KNetLanLobby before = r;
        EXPECT_EQ(knet_lan_lobby_read(path_.c_str(), c.game, c.version, &r), c.rc);
        if (c.rc == 0 && c.check) c.check(r);
        if (c.rc != 0) {
            EXPECT_EQ(std::memcmp(&r, &before, sizeof r), 0) << "a failed read filled the record";
        }
    }
    std::remove(path_.c_str());
    KNetLanLobby r{};
    // An absent file gives the same -1 as one cut short, so a caller cannot tell them apart by the
    // code.
    EXPECT_EQ(knet_lan_lobby_read(path_.c_str(), nullptr, nullptr, &r), -1);
    EXPECT_EQ(knet_lan_lobby_read(nullptr, nullptr, nullptr, &r), -1);
}

// Writer and reader treat small predictions differently: a record with 0 is written as 4, while a
// file saying 1 is read as 2. The delay has the same floor of 2 on both sides, so the 1 set here
// is stored as 2.
TEST_F(LanLobbyFile, WriterRoundTripsAndKeepsTheFormatsAsymmetry) {
    KNetLanLobby r = room("s3cret");
    // A line break kept in a name would push every later field down a line. Both the newline and
    // the carriage return become a space, giving "Two lines " with a space at its end.
    std::strcpy(r.room_name, "Two\nlines\r");
    r.prediction = 0;
    r.input_delay = 1;
    ASSERT_EQ(knet_lan_lobby_publish(path_.c_str(), &r), 0);
    const std::string text = slurp(path_);
    EXPECT_EQ(text,
              "KNET_LAN_LOBBY_3\nTwo lines \nTOVA\n1.0\n192.168.1.20:7777\nAna\n\n"
              "HsHCa1DV08WNlYMYGvgHZlX+AHVr9yhZQLo2cPmfy6A=\n0\n0\n2\n1\n4\n4000000000\n3\nnone\n");
    EXPECT_EQ(text.find("s3cret"), std::string::npos);
    struct stat st{};
    ASSERT_EQ(stat(path_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Publishing leaves a second file beside the lobby, with ".lock" added to its name, and it
    // must be private to the owner as well.
    ASSERT_EQ(stat((path_ + ".lock").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    KNetLanLobby got{};
    ASSERT_EQ(knet_lan_lobby_read(path_.c_str(), "TOVA", "1.0", &got), 0);
    EXPECT_STREQ(got.room_name, "Two lines ");
    EXPECT_EQ(got.prediction, 4);  // a record holding 0 is written as 4
    EXPECT_EQ(got.input_delay, 2);
    EXPECT_EQ(got.session_id, 4000000000u);
    EXPECT_EQ(got.session_variant, 3);
    // One above the upper limit: 17 comes back as 16.
    r.prediction = 17;
    ASSERT_EQ(knet_lan_lobby_publish(path_.c_str(), &r), 0);
    ASSERT_EQ(knet_lan_lobby_read(path_.c_str(), nullptr, nullptr, &got), 0);
    EXPECT_EQ(got.prediction, 16);

    // A file left readable by others is tightened by the next write.
    chmod(path_.c_str(), 0644);
    ASSERT_EQ(knet_lan_lobby_publish(path_.c_str(), &r), 0);
    ASSERT_EQ(stat(path_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // Each round empties one of the three fields a lobby cannot do without; room() supplies a
    // fresh record so that just one is missing at a time.
    for (const char* field : {"game", "version", "endpoint"}) {
        KNetLanLobby bad = room();
        if (std::strcmp(field, "game") == 0) bad.game[0] = 0;
        if (std::strcmp(field, "version") == 0) bad.version[0] = 0;
        if (std::strcmp(field, "endpoint") == 0) bad.host_endpoint[0] = 0;
        EXPECT_EQ(knet_lan_lobby_publish(path_.c_str(), &bad), -4) << field;
    }
    EXPECT_EQ(knet_lan_lobby_publish(path_.c_str(), nullptr), -4);
    // The record is good here and the path is not, hence -1 and not the -4 of a refused record.
    EXPECT_EQ(knet_lan_lobby_publish((dir_ + "/no/such/dir/file").c_str(), &r), -1);
}

// One join attempt. room_password may be null only when file holds text, because room() copies it;
// password is what the guest gives and may be null.
struct JoinCase {
    const char* what;
    std::string file;  // empty: published from a record with room_password
    const char* room_password;
    const char* password;
    const char* game;
    int rc;
};

TEST_F(LanLobbyFile, JoinEdgeCases) {
    const std::string plain = "KNET_LAN_LOBBY_1\nRoom\nTOVA\n1.0\n10.0.0.2:7777\nAna\n\nletmein\n1\n0\n";
    const std::string taken = "KNET_LAN_LOBBY_1\nRoom\nTOVA\n1.0\n10.0.0.2:7777\nAna\nCy\n\n0\n0\n";
    const std::string wrong = "KNET_LAN_LOBBY_X\nRoom\nTOVA\n1.0\n10.0.0.2:7777\nAna\n\n\n0\n0\n";
    // The digest cases cover a prefix of the password, an empty one and the stored line itself,
    // which does not count as the password. A room without a password refuses a guest who gives
    // one.
    const JoinCase cases[] = {
        {"no password room, no password", "", "", nullptr, "TOVA", 0},
        {"no password room, a password given", "", "", "pw", "TOVA", -3},
        {"digest line, its password", "", "s3cret", "s3cret", "TOVA", 0},
        {"digest line, another password", "", "s3cret", "s3cre", "TOVA", -3},
        {"digest line, no password", "", "s3cret", "", "TOVA", -3},
        {"digest line typed as text", "", "s3cret", "HsHCa1DV08WNlYMYGvgHZlX+AHVr9yhZQLo2cPmfy6A=", "TOVA", -3},
        {"plain line of an older writer", plain, nullptr, "letmein", "TOVA", 0},
        {"plain line, wrong text", plain, nullptr, "letmei", "TOVA", -3},
        {"guest seat taken", taken, nullptr, "", "TOVA", -2},
        {"another game", "", "", "", "OTHER", -4},
        {"not a lobby file", wrong, nullptr, "", "TOVA", -4},
    };
    for (const JoinCase& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.file.empty()) {
            KNetLanLobby r = room(c.room_password);
            // Set so that the check for 0 after a successful join proves the join cleared it; the
            // plain text file has 1 on that line for the same use.
            r.started = 1;
            ASSERT_EQ(knet_lan_lobby_publish(path_.c_str(), &r), 0);
        } else {
            put(path_, c.file);
        }
        // Kept to show that a refused join leaves every byte as it was, not just the fields a read
        // returns.
        const std::string before = slurp(path_);
        KNetLanLobby got{};
        EXPECT_EQ(knet_lan_lobby_join(path_.c_str(), c.game, "1.0", c.password, "Bo", &got), c.rc);
        const std::string after = slurp(path_);
        if (c.rc != 0) {
            EXPECT_EQ(after, before) << "a refused join changed the file";
            continue;
        }
        EXPECT_STREQ(got.guest_name, "Bo");
        EXPECT_EQ(got.started, 0);
        // The file is read again because the record filled by join does not prove what was stored.
        KNetLanLobby back{};
        ASSERT_EQ(knet_lan_lobby_read(path_.c_str(), nullptr, nullptr, &back), 0);
        EXPECT_STREQ(back.guest_name, "Bo");
        EXPECT_EQ(back.started, 0);
        EXPECT_STREQ(back.password, got.password);  // the password line is written back unchanged
        // The seat now belongs to Bo, so a second guest with the right password still gets -2. The
        // null record shows that a caller need not take the result.
        EXPECT_EQ(knet_lan_lobby_join(path_.c_str(), c.game, "1.0", c.password, "Cy", nullptr), -2);
    }
    EXPECT_EQ(knet_lan_lobby_join((dir_ + "/missing").c_str(), "TOVA", "1.0", "", "Bo", nullptr), -1);
}

// One file passes through all the steps, each starting from what the last one stored: the started
// flag set by one call is what the next must clear.
TEST_F(LanLobbyFile, LeaveKickStartAndSeat) {
    KNetLanLobby r = room();
    ASSERT_EQ(knet_lan_lobby_publish(path_.c_str(), &r), 0);
    // A null guest name is allowed and is stored as "Player".
    ASSERT_EQ(knet_lan_lobby_join(path_.c_str(), "TOVA", "1.0", "", nullptr, nullptr), 0);
    KNetLanLobby got{};
    ASSERT_EQ(knet_lan_lobby_read(path_.c_str(), nullptr, nullptr, &got), 0);
    EXPECT_STREQ(got.guest_name, "Player");

    // Any nonzero value counts as started: the 7 is stored as 1.
    knet_lan_lobby_set_started(path_.c_str(), 7);
    ASSERT_EQ(knet_lan_lobby_read(path_.c_str(), nullptr, nullptr, &got), 0);
    EXPECT_EQ(got.started, 1);
    // Changing the host's seat also takes back the start, which is why the flag was set just
    // before.
    EXPECT_EQ(knet_lan_lobby_set_host_slot(path_.c_str(), 1), 0);
    ASSERT_EQ(knet_lan_lobby_read(path_.c_str(), nullptr, nullptr, &got), 0);
    EXPECT_EQ(got.started, 0);
    EXPECT_EQ(got.host_seat, 1);
    // The seat is 0 or 1, and the 3 is stored as 0, not refused. Coming after seat 1, the 0 read
    // back is a real change.
    EXPECT_EQ(knet_lan_lobby_set_host_slot(path_.c_str(), 3), 0);
    ASSERT_EQ(knet_lan_lobby_read(path_.c_str(), nullptr, nullptr, &got), 0);
    EXPECT_EQ(got.host_seat, 0);

    EXPECT_EQ(knet_lan_lobby_kick(path_.c_str()), 0);
    ASSERT_EQ(knet_lan_lobby_read(path_.c_str(), nullptr, nullptr, &got), 0);
    EXPECT_STREQ(got.guest_name, "");
    // The join works only because the kick freed the seat; otherwise it would give -2.
    ASSERT_EQ(knet_lan_lobby_join(path_.c_str(), "TOVA", "1.0", "", "Bo", nullptr), 0);
    knet_lan_lobby_set_started(path_.c_str(), 1);
    // With 0 the guest leaves: the seat is emptied and the start cleared, but the room stays. With
    // 1, as below, the host leaves and the file is removed.
    EXPECT_EQ(knet_lan_lobby_leave(path_.c_str(), 0), 0);
    ASSERT_EQ(knet_lan_lobby_read(path_.c_str(), nullptr, nullptr, &got), 0);
    EXPECT_STREQ(got.guest_name, "");
    EXPECT_EQ(got.started, 0);

    EXPECT_EQ(knet_lan_lobby_leave(path_.c_str(), 1), 0);
    EXPECT_EQ(access(path_.c_str(), F_OK), -1);
    EXPECT_EQ(knet_lan_lobby_leave(path_.c_str(), 1), -1);
    // Once the file is gone the calls report -1 and must not bring it back, which the access check
    // after set_started confirms.
    EXPECT_EQ(knet_lan_lobby_leave(path_.c_str(), 0), -1);
    EXPECT_EQ(knet_lan_lobby_set_host_slot(path_.c_str(), 1), -1);
    knet_lan_lobby_set_started(path_.c_str(), 1);  // nothing happens
    EXPECT_EQ(access(path_.c_str(), F_OK), -1);
    EXPECT_EQ(knet_lan_lobby_leave("", 1), -1);
    EXPECT_EQ(knet_lan_lobby_leave(nullptr, 0), -1);
}

// The host republishes while the same-machine guest joins and leaves and a
// reader lists the room: no join is written over, no read fails or is torn.
TEST_F(LanLobbyFile, TwoProcessesRewriteWithoutLosingAJoin) {
    constexpr int kRounds = 1000;
    KNetLanLobby host = room("pw");
    ASSERT_EQ(knet_lan_lobby_publish(path_.c_str(), &host), 0);
    const char* path = path_.c_str();

    const pid_t guest = fork();
    ASSERT_GE(guest, 0);
    // The children end through _exit, so they run neither the fixture's destructors nor the test
    // runner's own shutdown, which belong to the parent. Each kind of failure has its own exit
    // code, from 2 to 7, that the parent prints.
    if (guest == 0) {
        int lost = 0;
        for (int i = 0; i < kRounds; ++i) {
            // Only this process takes or frees the seat. If a republish put the guest back after a
            // leave, this join would find the seat taken and end with 2.
            if (knet_lan_lobby_join(path, "TOVA", "1.0", "pw", "Bo", nullptr) != 0) _exit(2);
            // Leaves the host time to republish between the join and the read, the moment at which
            // a guest could be lost.
            usleep(50);
            KNetLanLobby r{};
            // A republish between the join and this read must keep the guest.
            if (knet_lan_lobby_read(path, "TOVA", "1.0", &r) != 0) _exit(3);
            if (std::strcmp(r.guest_name, "Bo") != 0) ++lost;
            if (knet_lan_lobby_leave(path, 0) != 0) _exit(4);
        }
        _exit(lost == 0 ? 0 : 5);
    }
    const pid_t reader = fork();
    ASSERT_GE(reader, 0);
    if (reader == 0) {
        for (int i = 0;; ++i) {
            KNetLanLobby r{};
            // The room was published before the fork and a guest's leave keeps the file, so it
            // must be readable at every moment, even in the middle of a rewrite.
            if (knet_lan_lobby_read(path, "TOVA", "1.0", &r) != 0) _exit(6);
            // room name and mod set are written together: "Room N" / "mods N"
            if (std::strncmp(r.room_name, "Room", 4) != 0 || std::strcmp(r.mod_set + 4, r.room_name + 4) != 0)
                _exit(7);
            // The only successful way out of the loop: the parent creates this file once the
            // writers are done.
            if (access((std::string(path) + ".stop").c_str(), F_OK) == 0) _exit(0);
        }
    }
    int joins_seen = 0;
    for (int i = 0; i < kRounds; ++i) {
        // The number follows four characters in both strings, so round 12 gives " 12" from offset
        // 4 in each, and a mix of two rounds differs. The first published pair, "Room" and "none",
        // ends at that offset and matches too.
        std::snprintf(host.room_name, sizeof host.room_name, "Room %d", i);
        std::snprintf(host.mod_set, sizeof host.mod_set, "mods %d", i);
        // Republish puts the guest it finds in the file into this record. Without clearing it, a
        // name from an earlier round would be counted again below.
        host.guest_name[0] = 0;
        ASSERT_EQ(knet_lan_lobby_republish(path, &host), 0);
        joins_seen += host.guest_name[0] != 0;
    }
    int status = 0;
    // The guest is awaited before the stop file is made, so the reader keeps checking for as long
    // as either writer is at work.
    ASSERT_EQ(waitpid(guest, &status, 0), guest);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "guest exit " << WEXITSTATUS(status);
    put(path_ + ".stop", "");
    ASSERT_EQ(waitpid(reader, &status, 0), reader);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "reader exit " << WEXITSTATUS(status);
    std::remove((path_ + ".stop").c_str());
    KNetLanLobby end{};
    ASSERT_EQ(knet_lan_lobby_read(path, nullptr, nullptr, &end), 0);
    EXPECT_STREQ(end.guest_name, "");  // the last leave was not written over either
    // Printed and not checked, because how often a republish falls between a join and a leave
    // depends on scheduling.
    std::printf("republishes that carried the guest: %d of %d\n", joins_seen, kRounds);
}

}  // namespace
