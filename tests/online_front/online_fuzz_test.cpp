// The room rows the online screens read and the address texts they judge,
// fed random bytes: rows whose texts fill their arrays without a NUL, and
// random or near-address texts; account handles, error codes and the lobby's
// status records as they come from outside. Built with the sanitizers, a read past a
// field or any undefined step is a failure here.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>

#include "fake_table.h"
#include "frontend/menu_window/online_actions.h"
#include "frontend/menu_window/online_log.h"
#include "frontend/menu_window/room_connection.h"
#include "multiplayer/netplay/netplay_launch.h"
#include "runtime/options/run_options.h"

namespace {

// The field alone in a heap block of its own size: reading past it trips
// the address sanitizer.
template <std::size_t N>
std::string read_alone(const char (&field)[N]) {
    // The copy fills the block exactly and adds no terminator, so for a text that fills its field,
    // even one byte read past N lies outside the allocation.
    auto block = std::make_unique<char[]>(N);
    std::memcpy(block.get(), field, N);
    return tova::field_text(*reinterpret_cast<const char(*)[N]>(block.get()));
}

// A second, plain reading of a field to compare read_row against: it stops at the first NUL or at
// N, whichever comes first. The bytes 'a', 'b', 0, 'c' give "ab", and a field with no NUL gives
// all N characters.
template <std::size_t N>
std::string expected(const char (&field)[N]) {
    std::size_t n = 0;
    while (n < N && field[n]) ++n;
    return std::string(field, n);
}

TEST(OnlineFuzz, RandomRowsAreReadWithinTheirFields) {
    // The seed is fixed, so a failing round comes up again on the next run.
    std::mt19937 rng(640064);
    online_test::Fake fake;
    tova::Front f;
    f.netplay = &fake.table;
    auto launch = std::make_shared<oxbow::GbaNetplayLaunch>();
    launch->game_id = "tova-b8ke";
    oxbow::RunOptions options;
    options.netplay = launch;
    f.options = &options;
    f.local_version = "v1";
    std::snprintf(f.name_buf, sizeof f.name_buf, "Ana");
    int shown = 0, full_fields = 0;
    for (int round = 0; round < 3000; ++round) {
        RovezoLauncherCNetplayLobby raw;
        auto* bytes = reinterpret_cast<unsigned char*>(&raw);
        // The whole record is filled first, so the members that no case below sets keep random
        // values too.
        for (std::size_t i = 0; i < sizeof raw; ++i) bytes[i] = static_cast<unsigned char>(rng());
        switch (round % 4) {
        case 0: break;  // random bytes, NULs anywhere or nowhere
        // The id keeps a known prefix and is filled behind it, so the text after the prefix also
        // runs to the end of the array.
        case 1:         // every text full, no NUL at all
            std::memset(raw.id, 'l', sizeof raw.id);
            std::memcpy(raw.id, "lr4:", 4);
            std::memset(raw.name, 'n', sizeof raw.name);
            std::memset(raw.game, 'g', sizeof raw.game);
            std::memset(raw.version, 'v', sizeof raw.version);
            break;
        case 2:  // a row this copy shows, its name full
            online_test::put(raw.id, "lr4:10.0.0." + std::to_string(round % 256) + ":7777");
            online_test::put(raw.game, "tova-b8ke");
            online_test::put(raw.version, "v1");
            std::memset(raw.name, static_cast<int>('A' + round % 26), sizeof raw.name);
            break;
        default:  // the same with a random version, full
            online_test::put(raw.id, "lan:192.168.0.2:7777");
            online_test::put(raw.game, "tova-b8ke");
            // 1 + rng() % 255 gives 1 to 255 and never 0, so the version has no NUL and fills its
            // array.
            for (char& c : raw.version) c = static_cast<char>(1 + rng() % 255);
            break;
        }
        const tova::RoomRow row = tova::read_row(raw);
        ASSERT_EQ(row.id, expected(raw.id));
        ASSERT_EQ(row.name, expected(raw.name));
        ASSERT_EQ(row.game, expected(raw.game));
        ASSERT_EQ(row.version, expected(raw.version));
        ASSERT_EQ(read_alone(raw.name), row.name);
        ASSERT_EQ(read_alone(raw.id), row.id);
        // Cases 1 and 2 fill the name in 750 rounds each, which gives at least 1500 of the 3000
        // and passes the floor of 1000 checked at the end.
        full_fields += row.name.size() == sizeof raw.name;
        (void)tova::short_endpoint(row.id);
        (void)tova::is_private_ipv4(row.id.size() > 4 ? row.id.substr(4) : row.id);
        // The fake's list holds just this round's row, so the front end walks the same bytes that
        // read_row was given above.
        fake.rows.assign(1, raw);
        // Even rounds are in LAN mode, so the full-name rows of case 2 are walked in LAN mode and
        // the rows of case 3 in online mode.
        f.lan_mode = round % 2 == 0;
        shown += tova::for_each_row(f, [&](int, const tova::RoomRow& r, bool) { (void)tova::row_join_enabled(f, r); });
    }
    // These floors keep the test from passing emptily: without them a change that hid every row
    // would leave the join check in the callback unrun.
    EXPECT_GT(shown, 500);
    EXPECT_GT(full_fields, 1000);
}

TEST(OnlineFuzz, AddressTextsNeverCrashTheJudges) {
    std::mt19937 rng(77);
    const std::string alphabet = "0123456789.:x -+[]\t";
    int private_seen = 0;
    for (int round = 0; round < 20000; ++round) {
        std::string text;
        // The length runs from 0 to 39, so empty texts occur and the masking check below has to
        // allow for them.
        const std::size_t length = rng() % 40;
        for (std::size_t i = 0; i < length; ++i)
            text += round % 3 == 0 ? static_cast<char>(rng()) : alphabet[rng() % alphabet.size()];
        static const unsigned kFirst[] = {10, 172, 192, 8, 300};
        if (round % 5 == 0) text = std::to_string(kFirst[rng() % 5]) + "." + std::to_string(rng() % 300) + "." +
                                   std::to_string(rng() % 300) + "." + std::to_string(rng() % 300);
        const bool yes = tova::is_private_ipv4(text);
        private_seen += yes;
        if (yes) {
            // A yes is allowed only for digits and dots, so a private address with a port or a
            // leading space must be answered no.
            ASSERT_EQ(text.find_first_not_of("0123456789."), std::string::npos) << text;
        }
        const std::string masked = tova::short_endpoint(text);
        ASSERT_FALSE(masked.empty());
        // The text either comes back unchanged or starts with the mask. rfind with position 0
        // tests the prefix alone, so a mask further in would not pass.
        if (!text.empty() && masked != text) {
            ASSERT_EQ(masked.rfind("x.x.x", 0), 0u) << text;
        }
    }
    // 4000 rounds write a dotted text and about a fifth of them start with 10, so 20 is a low
    // floor that still proves the yes branch ran.
    EXPECT_GT(private_seen, 20);
}

// Checks the shape of the bytes: each lead byte must be followed by as many continuation bytes as
// it announces. An empty string passes.
bool valid_utf8(const std::string& s) {
    for (std::size_t i = 0; i < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        // The lead byte gives the length: 0xE2 gives 3, while a stray continuation byte such as
        // 0x82 matches no pattern and gives 0.
        const std::size_t n = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
        // The second test catches a character cut at the end: "\xE2\x82" announces 3 bytes but
        // only 2 are there.
        if (n == 0 || i + n > s.size()) return false;
        for (std::size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        i += n;
    }
    return true;
}

// Handles become the player's name within 24 bytes and whole characters;
// error codes and sentences are values, never formats.
TEST(OnlineFuzz, HandlesAndErrorCodesStayTextWithinTheirFields) {
    std::mt19937 rng(7272);
    online_test::Fake fake;
    std::string& handle = fake.joined_id;
    // The recording table's joined-id slot holds the handle it reports.
    fake.table.account_handle = [](void* c) -> const char* { return static_cast<online_test::Fake*>(c)->joined_id.c_str(); };
    tova::Front f;
    f.netplay = &fake.table;
    // Characters of one to four bytes, so a cut can fall inside one, and printf conversions that
    // would change the text if it were used as a format.
    static const char* const kChars[] = {"a", "%", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x8E\xAE", "%n", "%s"};
    int cut = 0;
    for (int round = 0; round < 2000; ++round) {
        handle.clear();
        const bool valid = round % 2 == 0;
        // There is at least one part and no part is empty or NUL, so the handle is never empty and
        // neither may the name be.
        const std::size_t parts = 1 + rng() % 30;
        for (std::size_t i = 0; i < parts; ++i)
            handle += valid ? std::string(kChars[rng() % 7]) : std::string(1, static_cast<char>(1 + rng() % 255));
        // Cleared each round so that a name left from the round before cannot satisfy the checks.
        std::memset(f.name_buf, 0, sizeof f.name_buf);
        tova::follow_player_name(f, static_cast<unsigned>(round));
        // strnlen stops at the buffer's end. A name without a NUL would give the full size and
        // fail the next check.
        const std::string name(f.name_buf, strnlen(f.name_buf, sizeof f.name_buf));
        ASSERT_LT(name.size(), sizeof f.name_buf);
        ASSERT_EQ(handle.rfind(name, 0), 0u);
        ASSERT_FALSE(name.empty());
        if (valid) {
            ASSERT_TRUE(valid_utf8(name)) << handle;
            // Keeping whole characters may cost up to 3 bytes: a 4-byte character that starts
            // after 21 bytes would end at 25, so the name stays at 21, and 21 + 3 still reaches
            // 24.
            ASSERT_GE(name.size() + 3, std::min<std::size_t>(handle.size(), 24)) << handle;
        }
        cut += name.size() < handle.size();

        std::string code;
        for (std::size_t i = 0, n = 1 + rng() % 60; i < n; ++i)
            code += round % 3 ? std::string(kChars[rng() % 7]) : std::string(1, static_cast<char>(1 + rng() % 255));
        fake.error = code;
        // One call has three effects to check: the code is returned unchanged, the notice contains
        // it, and the fake's error is emptied.
        ASSERT_EQ(tova::lobby_error(f), code);
        ASSERT_NE(f.notice.find(code), std::string::npos);
        ASSERT_TRUE(fake.error.empty());
    }
    EXPECT_GT(cut, 400);
}

// Status records of random bytes: texts read within their arrays, counts
// outside the peer table ignored.
TEST(OnlineFuzz, RandomStatusRecordsGiveALineAndNeverReadPastThem) {
    std::mt19937 rng(1522);
    int lines = 0;
    for (int round = 0; round < 20000; ++round) {
        tova::LobbyLinks l;
        // Takes either record type and overwrites every byte, so counts, states and texts are all
        // arbitrary.
        auto fill = [&](auto& record) {
            auto* bytes = reinterpret_cast<unsigned char*>(&record);
            for (std::size_t i = 0; i < sizeof record; ++i) bytes[i] = static_cast<unsigned char>(rng());
        };
        fill(l.ice_status);
        fill(l.relay_status);
        l.ice = rng() % 2;
        l.relay = rng() % 2;
        // A random int is hardly ever a small mode or role, so two rounds in three set one of them
        // to 0, 1 or 2 to reach the branches behind it.
        if (round % 3 == 0) l.ice_status.mode = static_cast<int>(rng() % 3);
        if (round % 3 == 1) l.relay_status.role = static_cast<int>(rng() % 3);
        // Gives -1 to 8, so negative, empty and small counts are met; in the other rounds the
        // count is any int.
        if (round % 5 == 0) l.ice_status.peer_count = static_cast<int>(rng() % 10) - 1;
        for (int i = 0, n = static_cast<int>(rng() % 5); i < n; ++i)
            l.members.push_back({rng() % 2 == 0, rng() % 3 == 0, rng() % 2 == 0});
        l.member_count = static_cast<int>(l.members.size());
        // The record is copied to a heap block of its own, so a read past its end trips the
        // address sanitizer.
        const auto alone = std::make_unique<tova::LobbyLinks>(l);
        const tova::ConnectionLine line = tova::online_connection_line(*alone);
        lines += !line.text.empty();
        ASSERT_LT(line.text.size(), 512u);
        (void)tova::host_relay_ready(*alone);
    }
    EXPECT_GT(lines, 3000);
}

}  // namespace
