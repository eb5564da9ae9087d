// Mutated mod set and file texts, as other players' rooms send them: the
// forms stay inside their records (the sanitizer build runs this), and no
// plan row or file list names a file the text did not give its package.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "room_fixture.h"
#include "room_mods_fake.h"

using lan_room_test::mutate;
using namespace mods_test;

namespace {

// The search is bounded by the field's size, so a missing terminator is reported without reading
// past the field.
bool terminated(const char* text, size_t size) { return std::memchr(text, '\0', size) != nullptr; }

// The entries of a set text as the room splits them.
std::vector<std::string> entries(const std::string& set) {
    std::vector<std::string> out;
    std::string cur;
    for (char c : set) {
        // Runs of separators yield no empty entries: "a@1/x\n\nb@2/y" gives two.
        if (c == ';' || c == '\n' || c == '\r') {
            if (!cur.empty()) out.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    // The last entry usually has no separator after it and would be lost without this.
    if (!cur.empty()) out.push_back(cur);
    return out;
}

// 1 when some entry of the set is "id@ver/files" followed by its end or a blank.
bool entry_gives(const std::vector<std::string>& all, const std::string& id, const std::string& ver,
                 const std::string& files) {
    // For skin, 2 and b.pak the head is "skin@2/b.pak". It matches "skin@2/b.pak more" but not
    // "skin@2/b.pakx", where the name goes on.
    const std::string head = id + "@" + ver + "/" + files;
    for (const std::string& e : all)
        if (e.compare(0, head.size(), head) == 0 &&
            (e.size() == head.size() || std::strchr(" \t", e[head.size()]) != nullptr))
            return true;
    return false;
}

// Each text goes through the three text forms, then through the room's package rows, then through
// a launch.
TEST(NetplayHostFuzz, ModSetAndFileTexts) {
    auto* t = reset(true);
    // The last seed mixes empty entries, doubled marks and a 200-character id with a 300-character
    // file name, to press on the record sizes.
    const std::string seeds[] = {
        "core@1.2/a.pak;skin@2/b.pak more;core@1.2/c.pak",
        "(none)\n",
        "(plan-too-large)",
        "a@1/x\n\nb@2/y\n;;c@@3//z w;" + std::string(200, 'q') + "@9/" + std::string(300, 'f'),
    };
    // A fixed seed repeats the same sequence on each run, so a failure can be reproduced.
    std::mt19937 rng(1108);
    int rows_seen = 0;
    for (int i = 0; i < 4000; ++i) {
        std::string text = mutate(rng, seeds[i % 4]);
        // A mutation can put a zero byte inside the string. Cutting there makes the string and the
        // C functions see the same text.
        text = text.substr(0, std::strlen(text.c_str()));
        char pub[512], check[520], lan[512];
        std::memset(pub, 'x', sizeof pub);
        const int n = nph_mods_published_form(text.c_str(), pub, sizeof pub);
        ASSERT_TRUE(terminated(pub, sizeof pub));
        // A negative result must leave an empty text, not a partial one.
        EXPECT_EQ(n < 0 ? 0u : static_cast<size_t>(n), std::strlen(pub));
        EXPECT_EQ(std::strpbrk(pub, "\r\n"), nullptr);
        // Built from the published form, not the raw text. Even an empty one must end in a
        // newline, which the index below relies on.
        nph_mods_check_form(pub, check, sizeof check);
        EXPECT_EQ(std::strchr(check, ';'), nullptr);
        EXPECT_EQ(check[std::strlen(check) - 1], '\n');
        nph_mods_lan_form(text.c_str(), lan, sizeof lan);
        ASSERT_TRUE(terminated(lan, sizeof lan));
        EXPECT_EQ(std::strchr(lan, '\n'), nullptr);

        // the room's package list over the text, as a two-seat LAN guest sees it
        g_nph.joined_lan = 1;
        std::snprintf(g_nph.lan_room.mod_set, sizeof g_nph.lan_room.mod_set, "%s", text.c_str());
        // Split from the stored field, because the copy above may have cut the text and the rows
        // can only reflect what was kept.
        const std::vector<std::string> all = entries(g_nph.lan_room.mod_set);
        const int count = t->lobby_mods_count(t->context);
        ASSERT_GE(count, 0);
        ASSERT_LE(count, 16);
        // Goes one past the end on purpose: that call must return 0 and zero the row, which the
        // canary would otherwise show as untouched.
        for (int k = 0; k <= count; ++k) {
            RovezoLauncherCNetplayRoomMod row;
            nph_test::canary(row);
            const int got = t->lobby_mods_get(t->context, k, &row);
            EXPECT_EQ(got, k < count ? 1 : 0);
            if (!got) {
                EXPECT_TRUE(nph_test::all_zero(row));
                continue;
            }
            ++rows_seen;
            ASSERT_TRUE(terminated(row.id, sizeof row.id) && terminated(row.version, sizeof row.version) &&
                        terminated(row.plan_files, sizeof row.plan_files) &&
                        terminated(row.set_files, sizeof row.set_files) && terminated(row.note, sizeof row.note));
            EXPECT_NE(row.id[0], '\0');
            EXPECT_EQ(std::strpbrk(row.plan_files, " \t\r\n;"), nullptr);
            // A field filled to its last character may have been cut, so it need not match an
            // entry in full.
            if (std::strlen(row.plan_files) < sizeof row.plan_files - 1) {
                EXPECT_TRUE(entry_gives(all, row.id, row.version, row.plan_files)) << text;
            }
            // each listed file is one this package's entries gave
            std::string files = row.set_files;
            // The <= lets an empty list be checked once as an empty name. "a.pak\nc.pak" is read
            // at 0 and 6, and the step to 12 ends the loop.
            for (size_t at = 0; at <= files.size();) {
                size_t end = files.find('\n', at);
                if (end == std::string::npos) end = files.size();
                const std::string one = files.substr(at, end - at);
                bool found = false;
                for (const std::string& e : all) {
                    const std::string head = std::string(row.id) + "@";
                    if (e.compare(0, head.size(), head) != 0) continue;
                    const size_t slash = e.find('/', head.size());
                    if (slash != std::string::npos && e.compare(slash + 1, one.size(), one) == 0) found = true;
                }
                // Only the last name of a full list can have been cut, so only that one may go
                // unmatched.
                if (end < files.size() || files.size() < sizeof row.set_files - 1) {
                    EXPECT_TRUE(found) << one << " in " << text;
                }
                at = end + 1;
            }
        }
        RovezoLauncherCNetplayLaunch l{};
        // The launch hands the set to the fake's check_mod_set, which records it for the check
        // below.
        nph_arm_lan_launch();
        t->fill_launch(t->context, &l);
        for (const std::string& c : g_mods.checked) EXPECT_EQ(c.back(), '\n');
        // Cleared each time so that a round judges its own calls and the records do not grow over
        // 4000 rounds.
        g_mods.checked.clear();
        g_mods.allowed.clear();
        g_nph.joined_lan = 0;
    }
    // Guards against an empty pass: if the mutations left hardly any valid rows, the checks above
    // would prove little.
    EXPECT_GT(rows_seen, 500);
}

}  // namespace
