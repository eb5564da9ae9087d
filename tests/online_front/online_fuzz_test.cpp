// The room rows the online screens read and the address texts they judge,
// fed random bytes: rows whose texts fill their arrays without a NUL, and
// random or near-address texts. Built with the sanitizers, a read past a
// field or any undefined step is a failure here.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>

#include "fake_table.h"
#include "frontend/menu_window/online_actions.h"
#include "multiplayer/netplay/netplay_launch.h"
#include "runtime/options/run_options.h"

namespace {

// The field alone in a heap block of its own size: reading past it trips
// the address sanitizer.
template <std::size_t N>
std::string read_alone(const char (&field)[N]) {
    auto block = std::make_unique<char[]>(N);
    std::memcpy(block.get(), field, N);
    return tova::field_text(*reinterpret_cast<const char(*)[N]>(block.get()));
}

template <std::size_t N>
std::string expected(const char (&field)[N]) {
    std::size_t n = 0;
    while (n < N && field[n]) ++n;
    return std::string(field, n);
}

TEST(OnlineFuzz, RandomRowsAreReadWithinTheirFields) {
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
        for (std::size_t i = 0; i < sizeof raw; ++i) bytes[i] = static_cast<unsigned char>(rng());
        switch (round % 4) {
        case 0: break;  // random bytes, NULs anywhere or nowhere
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
        full_fields += row.name.size() == sizeof raw.name;
        (void)tova::short_endpoint(row.id);
        (void)tova::is_private_ipv4(row.id.size() > 4 ? row.id.substr(4) : row.id);
        fake.rows.assign(1, raw);
        f.lan_mode = round % 2 == 0;
        shown += tova::for_each_row(f, [&](int, const tova::RoomRow& r, bool) { (void)tova::row_join_enabled(f, r); });
    }
    EXPECT_GT(shown, 500);
    EXPECT_GT(full_fields, 1000);
}

TEST(OnlineFuzz, AddressTextsNeverCrashTheJudges) {
    std::mt19937 rng(77);
    const std::string alphabet = "0123456789.:x -+[]\t";
    int private_seen = 0;
    for (int round = 0; round < 20000; ++round) {
        std::string text;
        const std::size_t length = rng() % 40;
        for (std::size_t i = 0; i < length; ++i)
            text += round % 3 == 0 ? static_cast<char>(rng()) : alphabet[rng() % alphabet.size()];
        static const unsigned kFirst[] = {10, 172, 192, 8, 300};
        if (round % 5 == 0) text = std::to_string(kFirst[rng() % 5]) + "." + std::to_string(rng() % 300) + "." +
                                   std::to_string(rng() % 300) + "." + std::to_string(rng() % 300);
        const bool yes = tova::is_private_ipv4(text);
        private_seen += yes;
        if (yes) {
            ASSERT_EQ(text.find_first_not_of("0123456789."), std::string::npos) << text;
        }
        const std::string masked = tova::short_endpoint(text);
        ASSERT_FALSE(masked.empty());
        if (!text.empty() && masked != text) {
            ASSERT_EQ(masked.rfind("x.x.x", 0), 0u) << text;
        }
    }
    EXPECT_GT(private_seen, 20);
}

}  // namespace
