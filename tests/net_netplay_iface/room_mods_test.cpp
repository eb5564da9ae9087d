// Room mods with a fake mod runtime: the texts a room carries, what a host
// publishes, the check and adoption on a guest, the package list, the
// download queue, the offer and automatch's gate; and a build without a
// mod runtime.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "net/lan_lobby/knet_lan_lobby_file.h"
#include "room_mods_fake.h"

using namespace mods_test;

namespace {

// Runs the published form on a buffer filled with 'x', so text the call forgot to end would show
// up in the result. A negative answer has to leave an empty text behind, and any other answer has
// to equal the length written.
std::string published(const std::string& runtime) {
    char out[600];
    std::memset(out, 'x', sizeof out);
    const int n = nph_mods_published_form(runtime.c_str(), out, sizeof out);
    EXPECT_EQ(n < 0 ? 0u : static_cast<size_t>(n), std::strlen(out));
    return out;
}
// Turns a set as a room carries it into the text handed to the mod runtime's check, where a line
// break ends every entry.
std::string check_form(const std::string& set) {
    char out[600];
    nph_mods_check_form(set.c_str(), out, sizeof out);
    return out;
}
// The 512-byte buffer is part of the test: with the terminator it leaves room for 511 characters,
// and the form is cut there instead of refused.
std::string lan_form(const std::string& runtime) {
    char out[512];
    nph_mods_lan_form(runtime.c_str(), out, sizeof out);
    return out;
}

TEST(RoomModsText, TheThreeForms) {
    // The first entry is 298 + 5 = 303 characters with its break, the second 292 + 5 = 297, so the
    // runtime text is 600. Without the final break the published form would be 599 and would fit
    // the 600-byte buffer in published(), yet an empty text is expected: the limit belongs to the
    // form and not to the caller's buffer.
    const std::string long_set = std::string(298, 'a') + "@1/x\n" + std::string(292, 'b') + "@1/y\n";
    ASSERT_EQ(long_set.size(), 600u);
    struct Case {
        const char* name;
        std::string runtime, published, lan;
    };
    // The two forms treat breaks differently. The published form drops blank lines and the final
    // break, and keeps one ';' between entries. The LAN form swaps every break for a ';' one for
    // one, so "\n\na@1/x;\nb@2/y" becomes ";;a@1/x;;b@2/y", with the ';' that was already there
    // kept next to the new one.
    const std::vector<Case> cases = {
        {"two entries, a blank line between, a final break", "a@1/x.pak\n\nb@2/y.pak\n", "a@1/x.pak;b@2/y.pak",
         "a@1/x.pak;;b@2/y.pak;"},
        {"leading breaks and an entry ending in ';'", "\n\na@1/x;\nb@2/y", "a@1/x;b@2/y", ";;a@1/x;;b@2/y"},
        {"one entry", "a@1/x\n", "a@1/x", "a@1/x;"},
        {"600 characters", long_set, "", lan_form(long_set)},
        {"511 characters", std::string(505, 'c') + "@1/x\n", std::string(505, 'c') + "@1/x",
         std::string(505, 'c') + "@1/x;"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        EXPECT_EQ(published(k.runtime), k.published);
        EXPECT_EQ(lan_form(k.runtime), k.lan.substr(0, 511));
    }
    char out[512];
    EXPECT_EQ(nph_mods_published_form(long_set.c_str(), out, sizeof out), -1);

    // A set may arrive with or without a final separator, and both give the same text. The last
    // row already ends in a break and must not gain a second one, and the too-large marker passes
    // through like an ordinary entry.
    const std::vector<std::pair<std::string, std::string>> checks = {
        {"a@1/x;b@2/y", "a@1/x\nb@2/y\n"},
        {"a@1/x;b@2/y;", "a@1/x\nb@2/y\n"},
        {"(plan-too-large)", "(plan-too-large)\n"},
        {"a@1/x\n", "a@1/x\n"},
    };
    for (const auto& [set, form] : checks) EXPECT_EQ(check_form(set), form) << set;
}

TEST(RoomModsText, EntriesAndPlanRows) {
    const std::string long_id = std::string(96, 'i') + "@1/x";
    const std::string set = "core@1.2/a.pak extra words;bad;(plan-too-large);@1/x;" + long_id +
                            ";skin@2/;core@1.2/b.pak;notes@1.0";
    KNetLobbyModPkg rows[16];
    const int n = nph_mods_plan_from_set(set.c_str(), rows, 16);
    ASSERT_EQ(n, 3);
    EXPECT_STREQ(rows[0].id, "core");
    EXPECT_STREQ(rows[0].ver, "1.2");
    EXPECT_STREQ(rows[0].files, "a.pak");  // cut at the blank
    EXPECT_STREQ(rows[0].name, "core");
    EXPECT_STREQ(rows[1].id, "skin");
    EXPECT_STREQ(rows[1].files, "");
    EXPECT_STREQ(rows[2].files, "b.pak");
    // A full array ends the walk: the answer is the number of rows written, not the number the set
    // could have filled.
    EXPECT_EQ(nph_mods_plan_from_set(set.c_str(), rows, 1), 1);

    char files[192];
    nph_mods_set_files("core@1.2/a.pak;cored@1/z;core@9/b.pak more;x@1/core", "core", files, sizeof files);
    EXPECT_STREQ(files, "a.pak\nb.pak");
    nph_mods_set_files("core@1.2/a.pak", "", files, sizeof files);
    EXPECT_STREQ(files, "");

    // Decides whether a set asks for mods at all. An empty set and "(none)", with or without one
    // final separator, do not. "(none)x" does, so the marker is compared as a whole entry and not
    // as a prefix.
    EXPECT_EQ(nph_mods_names_mods(""), 0);
    EXPECT_EQ(nph_mods_names_mods("(none)\n"), 0);
    EXPECT_EQ(nph_mods_names_mods("(none);"), 0);
    EXPECT_EQ(nph_mods_names_mods("(none)x"), 1);
    EXPECT_EQ(nph_mods_names_mods("a@1/x"), 1);
}

TEST(RoomMods, HostPublishesItsPlanSetAndAllowance) {
    auto* t = reset(true);
    KNetLobbyModPkg wide{};
    // A runtime may fill a field to its last byte. Publishing then has to cut the text to size - 1
    // and end it, or the strlen calls below would run on into the next field.
    std::memset(&wide, 'w', sizeof wide);  // every field unterminated
    g_mods.plan = {pkg("core", "1.2", "Core", "a.pak"), wide};
    g_mods.mod_set = "core@1.2/a.pak\n\nwide@1/w\n";
    g_room.in_lobby = g_room.is_host = 1;
    testing::internal::CaptureStderr();
    // Publishing reads the plan and the set from the runtime and hands the finished caps to the
    // room, where the fake keeps them in g_room.pushed.
    ASSERT_EQ(t->push_match_caps(t->context), 0);
    const std::string log = testing::internal::GetCapturedStderr();
    const KNetLobbyMatchCaps& c = g_room.pushed;
    ASSERT_EQ(c.mod_plan_count, 2);
    EXPECT_STREQ(c.mod_plan[0].id, "core");
    EXPECT_EQ(std::strlen(c.mod_plan[1].id), sizeof c.mod_plan[1].id - 1);
    EXPECT_EQ(std::strlen(c.mod_plan[1].files), sizeof c.mod_plan[1].files - 1);
    EXPECT_STREQ(c.mod_set, "core@1.2/a.pak;wide@1/w");
    EXPECT_STREQ(c.mod_cosmetic_allow, "palettes");
    // The host's own runtime gets the same allowance as the guests, so host and guests judge
    // cosmetic mods by one list.
    ASSERT_FALSE(g_mods.allowed.empty());
    EXPECT_EQ(g_mods.allowed.front(), "palettes");
    EXPECT_NE(log.find("publishing mod plan (2 package(s)) - peers may join without these"), std::string::npos);
    EXPECT_NE(log.find("netplay:   requires core@1.2 [a.pak]\n"), std::string::npos);

    struct Case {
        const char* name;
        bool with_mods;
        std::string runtime, log;
    };
    // All three cases publish an empty plan and an empty set, so the log line is what tells them
    // apart. The set that is too long is left out whole and not cut, and publishing still succeeds
    // with 0.
    const std::vector<Case> cases = {
        {"no mod runtime", false, "", "publishing mod plan (none) - this build has no mod support\n"},
        {"a runtime with none", true, "(none)\n", "publishing mod plan (none) - vanilla match\n"},
        {"a set too long", true, std::string(298, 'a') + "@1/x\n" + std::string(292, 'b') + "@1/y\n",
         "mod set too long to publish; guests will be asked to match it at launch instead\n"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        t = reset(k.with_mods);
        g_mods.mod_set = k.runtime;
        g_room.in_lobby = g_room.is_host = 1;
        testing::internal::CaptureStderr();
        ASSERT_EQ(t->push_match_caps(t->context), 0);
        EXPECT_NE(testing::internal::GetCapturedStderr().find(k.log), std::string::npos);
        EXPECT_EQ(g_room.pushed.mod_plan_count, 0);
        EXPECT_STREQ(g_room.pushed.mod_set, "");
        // The allowance goes out even when no mods are required, as long as there is a runtime to
        // ask for it.
        EXPECT_STREQ(g_room.pushed.mod_cosmetic_allow, k.with_mods ? "palettes" : "");
    }
}

TEST(RoomMods, TwoSeatLanRecordAndItsPlan) {
    struct Case {
        const char* name;
        std::string runtime;
        int answer;
        const char* record;
        int rows;
        const char* checked;
    };
    // The answer column is what the fake runtime returns for its mod set. With -2 the real text
    // reaches the record. An answer of 600, longer than the record holds, and a failure of -1 both
    // put the marker there, so a guest can tell "could not be written" from "no mods", which is an
    // empty record.
    const std::vector<Case> cases = {
        {"two entries", "core@1.2/a.pak\nskin@2/b.pak more\n", -2, "core@1.2/a.pak;skin@2/b.pak more;", 2,
         "core@1.2/a.pak\nskin@2/b.pak more\n"},
        {"an answer past the record", "core@1.2/a.pak\n", 600, "(plan-too-large)", 0, "(plan-too-large)\n"},
        {"a failed answer", "core@1.2/a.pak\n", -1, "(plan-too-large)", 0, "(plan-too-large)\n"},
        {"nothing", "", 0, "", 0, nullptr},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        auto* t = reset(true);
        g_mods.mod_set = k.runtime;
        g_mods.mod_set_answer = k.answer;
        char bind[64] = "127.0.0.1:0";
        ASSERT_EQ(t->create(t->context, "Den", bind, sizeof bind, "", nullptr, 1, 2), 0);
        KNetLanLobby file{};
        // Reads the room back from the file that create wrote. This copy is used again below,
        // after leave, to play the guest.
        ASSERT_EQ(knet_lan_lobby_read(nph_lan_path(), "TOVA", "1.0", &file), 0);
        EXPECT_STREQ(file.mod_set, k.record);
        // Opening a two-seat LAN room sets no allowance list: the last call the runtime saw is the
        // reset.
        EXPECT_EQ(g_mods.allowed.back(), "(reset)");
        t->leave(t->context);

        // the same record seen by a guest of the room
        g_nph.joined_lan = 1;
        g_nph.lan_room = file;
        g_nph.lan_room.started = 1;
        g_mods.check_answer = 0;
        // A LAN record has no separate plan, so the package rows are worked out from its set. The
        // marker is not a valid entry and yields none.
        ASSERT_EQ(t->lobby_mods_count(t->context), k.rows);
        if (k.rows == 2) {
            RovezoLauncherCNetplayRoomMod row;
            // Both file columns come from the same record here, and "b.pak more" is cut at the
            // blank in each.
            ASSERT_EQ(t->lobby_mods_get(t->context, 1, &row), 1);
            EXPECT_STREQ(row.id, "skin");
            EXPECT_STREQ(row.plan_files, "b.pak");
            EXPECT_STREQ(row.set_files, "b.pak");
        }
        // Listing the packages may have led to checks of its own. Clearing the list leaves just
        // the one made by fill_launch to be looked at.
        g_mods.checked.clear();
        nph_arm_lan_launch();
        RovezoLauncherCNetplayLaunch l{};
        EXPECT_EQ(t->fill_launch(t->context, &l), 1);
        if (k.checked) {
            // The marker is passed to the runtime's check like any other set, and that answer
            // decides the launch. An empty record skips the check altogether.
            ASSERT_FALSE(g_mods.checked.empty());
            EXPECT_EQ(g_mods.checked.back(), k.checked);
        } else {
            EXPECT_TRUE(g_mods.checked.empty());
        }
        // g_nph and the record file outlive the loop body, so both are put back before the next
        // case opens its room.
        g_nph.joined_lan = 0;
        std::remove(nph_lan_path());
    }
}

TEST(RoomMods, LaunchCheckAndRefusals) {
    struct Case {
        const char* name;
        bool with_mods;
        std::vector<std::string> without;
        const char* set;
        int check;
        const char* error;  // null: ready
    };
    // A null error means the launch goes ahead. "(none);" passes without a runtime because it
    // names no mods, while a real set needs a runtime that can check it. The differing case also
    // takes apply_mod_set away, so the guest has no means of adopting the set and the mismatch
    // stands.
    const std::vector<Case> cases = {
        {"no runtime, a set", false, {}, "core@1/a", 0, "mods_unsupported"},
        {"no runtime, a vanilla host's \"(none)\"", false, {}, "(none);", 0, nullptr},
        {"no runtime, no set", false, {}, "", 0, nullptr},
        {"a runtime without a check", true, {"check_mod_set"}, "core@1/a", 0, "mods_unsupported"},
        {"a runtime whose mods differ", true, {"apply_mod_set"}, "core@1/a", 1, "mod_set_mismatch"},
        {"a runtime whose mods match", true, {}, "core@1/a", 0, nullptr},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        auto* t = reset(k.with_mods, k.without);
        g_mods.check_answer = k.check;
        // a two-seat LAN guest's armed launch
        g_nph.joined_lan = 1;
        std::snprintf(g_nph.lan_room.mod_set, sizeof g_nph.lan_room.mod_set, "%s", k.set);
        g_nph.lan_room.started = 1;
        // The room has to be marked as started and the launch armed before fill_launch is asked,
        // or there would be no launch to refuse or fill.
        nph_arm_lan_launch();
        RovezoLauncherCNetplayLaunch l{};
        EXPECT_EQ(t->fill_launch(t->context, &l), k.error ? 0 : 1);
        EXPECT_STREQ(t->last_error(t->context), k.error ? k.error : "");
        // Ends the LAN guest's state and clears its error, so the online check below starts from
        // its own caps alone.
        g_nph.joined_lan = 0;
        t->clear_last_error(t->context);

        // an online launch of the same caps
        guest_in_room({}, k.set);
        const char* reason = nullptr;
        // The online path has to reach the same verdict as the LAN path for the same set. A null
        // code means no refusal, and the reason is filled in just when there is a code.
        const char* code = rovezo_room_mods_launch_refusal(&g_room.caps, &reason);
        EXPECT_STREQ(code ? code : "", k.error ? k.error : "");
        EXPECT_EQ(reason != nullptr, k.error != nullptr);
    }
    reset(false);
    // A plan without a set is enough to refuse: the packages alone show that the host requires
    // mods.
    guest_in_room({pkg("core", "1")}, "");
    const char* reason = nullptr;
    EXPECT_STREQ(rovezo_room_mods_launch_refusal(&g_room.caps, &reason), "mods_unsupported");
    EXPECT_STREQ(reason, "the host requires mods and this build has no mod support");
}

TEST(RoomMods, GuestAdoptsTheHostsSetOncePerSet) {
    auto* t = reset(true);
    guest_in_room({}, "core@1/a;skin@2/b");
    std::snprintf(g_room.caps.mod_cosmetic_allow, sizeof g_room.caps.mod_cosmetic_allow, "hats");
    // An answer of 1 says the local mods differ from the host's set, which is what makes the guest
    // apply it. Three pumps must still apply it just once, because the set already tried is
    // remembered.
    g_mods.check_answer = 1;
    testing::internal::CaptureStderr();
    pump(t, 3);
    EXPECT_NE(testing::internal::GetCapturedStderr().find(
                  "netplay: matched the host's mod configuration:\ncore@1/a\nskin@2/b\n"),
              std::string::npos);
    ASSERT_EQ(g_mods.applied.size(), 1u);
    EXPECT_EQ(g_mods.applied[0], "core@1/a\nskin@2/b\n");
    // One ready message follows the adoption, and the later pumps do not repeat it.
    EXPECT_EQ(g_room.ready_sent, std::vector<int>{1});
    EXPECT_EQ(g_mods.allowed.back(), "hats");

    // a new set that cannot be matched: logged once, tried again only on a change
    std::snprintf(g_room.caps.mod_set, sizeof g_room.caps.mod_set, "core@2/a");
    // Now the apply itself fails, without giving a reason. The count of applied sets goes from 1
    // to 2 and stays there over three pumps.
    g_mods.apply_answer = 1;
    testing::internal::CaptureStderr();
    pump(t, 3);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("netplay: cannot match the host's mod set: (no reason given)\n"), std::string::npos);
    // Searches again from one character past the first hit; finding nothing proves the line was
    // logged once.
    EXPECT_EQ(log.find("cannot match", log.find("cannot match") + 1), std::string::npos);
    EXPECT_EQ(g_mods.applied.size(), 2u);

    // mods that already match are not applied
    std::snprintf(g_room.caps.mod_set, sizeof g_room.caps.mod_set, "core@3/a");
    g_mods.check_answer = 0;
    pump(t);
    EXPECT_EQ(g_mods.applied.size(), 2u);

    // a host forgets, and outside a room the allowance is reset
    g_room.is_host = 1;
    pump(t);
    g_room.in_lobby = 0;
    pump(t);
    EXPECT_EQ(g_mods.allowed.back(), "(reset)");
    EXPECT_EQ(g_mods.applied.size(), 2u);
}

TEST(RoomMods, HostRepublishesWhenItsModsChange) {
    auto* t = reset(true);
    g_room.in_lobby = g_room.is_host = 1;
    g_mods.mod_set = "core@1/a\n";
    testing::internal::CaptureStderr();
    pump(t, 3);
    g_mods.mod_set = "core@2/a\n";
    pump(t, 3);
    const std::string log = testing::internal::GetCapturedStderr();
    // Six pumps, two pushes: one for core@1/a and one for core@2/a. The pumps between find the set
    // unchanged and push nothing.
    EXPECT_EQ(g_room.caps_pushed, 2);
    EXPECT_STREQ(g_room.pushed.mod_set, "core@2/a");
    EXPECT_NE(log.find("netplay: mod configuration changed - republishing to the lobby\n"), std::string::npos);
    // leaving the host's seat forgets the set: hosting again republishes once
    g_room.is_host = 0;
    pump(t);
    g_room.is_host = 1;
    pump(t, 2);
    EXPECT_EQ(g_room.caps_pushed, 3);
}

TEST(RoomMods, PackageListWithLocalState) {
    auto* t = reset(true);
    // One package for each local state: core matches, skin is installed in another version, maps
    // is absent. core appears twice in the set but once in the plan, which is why its set_files
    // lists two files and its plan_files one.
    guest_in_room({pkg("core", "1.2", "", "a.pak"), pkg("skin", "2", "Skins", "b.pak"), pkg("maps", "3")},
                  "core@1.2/a.pak;skin@2/b.pak;core@1.2/c.pak");
    g_mods.installed["core"] = {"1.2", "Core Pack"};
    g_mods.installed["skin"] = {"1", ""};
    struct Row {
        const char *id, *name, *note, *set_files, *plan_files;
        int installed;
    };
    // The name falls back step by step: core has none in the plan and takes the local one, skin
    // has none locally and takes the plan's, maps has neither and shows its id. A wrong version
    // still counts as installed, so the missing count below is 1, for maps.
    const std::vector<Row> rows = {
        {"core", "Core Pack", "", "a.pak\nc.pak", "a.pak", 1},
        {"skin", "Skins", "host runs 2; you have another version", "b.pak", "b.pak", 1},
        {"maps", "maps", "not installed", "", "", 0},
    };
    ASSERT_EQ(t->lobby_mods_count(t->context), 3);
    for (size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(rows[i].id);
        RovezoLauncherCNetplayRoomMod row;
        nph_test::canary(row);
        ASSERT_EQ(t->lobby_mods_get(t->context, static_cast<int>(i), &row), 1);
        EXPECT_STREQ(row.id, rows[i].id);
        EXPECT_STREQ(row.name, rows[i].name);
        EXPECT_STREQ(row.note, rows[i].note);
        EXPECT_STREQ(row.set_files, rows[i].set_files);
        EXPECT_STREQ(row.plan_files, rows[i].plan_files);
        EXPECT_EQ(row.installed, rows[i].installed);
    }
    EXPECT_EQ(t->lobby_mods_missing(t->context), 1);
    RovezoLauncherCNetplayRoomMod row;
    nph_test::canary(row);
    // Index 3 is one past the last row. The call answers 0 and also clears the row, so a caller
    // that ignores the answer does not show old bytes.
    EXPECT_EQ(t->lobby_mods_get(t->context, 3, &row), 0);
    EXPECT_TRUE(nph_test::all_zero(row));

    // without a mod runtime every package says so, and nothing downloads
    t = reset(false);
    guest_in_room({pkg("core", "1.2"), pkg("maps", "3")}, "core@1.2/a.pak");
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(t->lobby_mods_get(t->context, i, &row), 1);
        EXPECT_STREQ(row.note, "this build has no mod support");
        EXPECT_EQ(row.installed, 0);
    }
    // Nothing counts as missing without a runtime, because a package that could not be used is not
    // worth fetching.
    EXPECT_EQ(t->lobby_mods_missing(t->context), 0);
    EXPECT_EQ(t->lobby_mods_can_download(t->context), 0);
    EXPECT_EQ(t->lobby_mods_download(t->context), -1);
    EXPECT_EQ(t->lobby_mods_download_one(t->context, 0), -1);
    g_room.in_lobby = 0;
    EXPECT_EQ(t->lobby_mods_count(t->context), 0);
}

TEST(RoomMods, WhoCanDownload) {
    struct Case {
        const char* name;
        std::vector<std::string> without;
        int host, lan;
        const char* host_id;
        int can;
    };
    // Each refusing case changes a single thing about the online guest in the first row, so a
    // failure names the condition that broke.
    const std::vector<Case> cases = {
        {"an online guest", {}, 0, 0, "host-1", 1},
        {"a runtime that cannot install", {"install_mod"}, 0, 0, "host-1", 0},
        {"the host", {}, 1, 0, "host-1", 0},
        {"a two-seat LAN guest", {}, 0, 1, "host-1", 0},
        {"a host id not known yet", {}, 0, 0, "", 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        auto* t = reset(true, k.without);
        guest_in_room({pkg("maps", "3")}, "");
        g_room.is_host = k.host;
        g_nph.joined_lan = k.lan;
        g_xfer.host_id = k.host_id;
        EXPECT_EQ(t->lobby_mods_can_download(t->context), k.can);
        EXPECT_EQ(t->lobby_mods_download_one(t->context, 0), k.can ? 0 : -1);
        EXPECT_EQ(g_xfer.requested.size(), k.can ? 1u : 0u);
        g_nph.joined_lan = 0;
    }
}

TEST(RoomMods, DownloadAllQueuesBehindATransfer) {
    auto* t = reset(true);
    guest_in_room({pkg("core", "1"), pkg("skin", "2"), pkg("maps", "3")}, "");
    g_mods.installed["skin"] = {"2", ""};
    g_xfer.in_flight = "other";
    testing::internal::CaptureStderr();
    ASSERT_EQ(t->lobby_mods_download(t->context), 0);
    EXPECT_TRUE(g_xfer.requested.empty());
    // skin is installed in the version the host runs, so two of the three packages are queued. The
    // call succeeds although no request has gone out yet.
    EXPECT_EQ(nph_mods_queue_length(), 2);
    pump(t, 2);
    EXPECT_TRUE(g_xfer.requested.empty());
    EXPECT_EQ(t->lobby_mods_progress_one(t->context, 0), -1);  // not the one in flight
    g_xfer.in_flight = "";
    // The answers to the next three requests: 0 accepts, -2 means ask again later. core is
    // accepted, maps is put off once and then accepted, which gives the requests core, maps, maps
    // and an empty queue.
    g_xfer.answers = {0, -2, 0};
    pump(t);  // the first entry at the first pump after the transfer ends
    EXPECT_EQ(g_xfer.requested, (std::vector<std::string>{"core"}));
    // The test sets the transfer in flight by hand. Progress is then reported for row 0, which is
    // core, and -1 for row 2, although maps is still waiting in the queue.
    g_xfer.in_flight = "core";
    EXPECT_EQ(t->lobby_mods_progress_one(t->context, 0), 40);
    EXPECT_EQ(t->lobby_mods_progress_one(t->context, 2), -1);
    g_xfer.in_flight = "";
    pump(t);  // -2: asked again later
    pump(t);
    EXPECT_EQ(g_xfer.requested, (std::vector<std::string>{"core", "maps", "maps"}));
    EXPECT_EQ(nph_mods_queue_length(), 0);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("netplay: downloading all 2 missing mod(s) from the host\n"), std::string::npos);
    EXPECT_NE(log.find("netplay: download-all 1/2: core\n"), std::string::npos);
    EXPECT_NE(log.find("netplay: download-all 2/2: maps\n"), std::string::npos);

    // a refused request ends the whole queue
    g_xfer.requested.clear();
    // With -1 for core, maps is never asked for: one request is recorded after two pumps and the
    // queue is empty.
    g_xfer.answers = {-1};
    testing::internal::CaptureStderr();
    ASSERT_EQ(t->lobby_mods_download(t->context), 0);
    pump(t, 2);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("netplay: download-all stopped at core\n"),
              std::string::npos);
    EXPECT_EQ(g_xfer.requested.size(), 1u);
    EXPECT_EQ(nph_mods_queue_length(), 0);

    // nothing missing: nothing queued
    g_mods.installed["core"] = {"1", ""};
    g_mods.installed["maps"] = {"3", ""};
    EXPECT_EQ(t->lobby_mods_download(t->context), -1);
}

TEST(RoomMods, OfferRowsAndTheirReannouncement) {
    auto* t = reset(true);
    g_mods.offers = {pkg("core", "1"), pkg("skin", "2"), pkg("core", "9")};
    g_mods.offer_files = {{"core", "a.pak"}, {"skin", "b.pak"}};
    KNetLobbyModPkg rows[16];
    ASSERT_EQ(rovezo_room_mods_offer_rows(rows, 16, nullptr), 2);
    EXPECT_STREQ(rows[0].ver, "1");  // the first offer of an id stands
    EXPECT_STREQ(rows[0].missing_files, "a.pak");
    EXPECT_STREQ(rows[1].id, "skin");
    EXPECT_EQ(rovezo_room_mods_offer_rows(rows, 1, nullptr), 1);
    EXPECT_EQ(rovezo_room_mods_offer_rows(rows, 0, nullptr), 0);

    guest_in_room({}, "");
    g_room.local_ready = 1;
    // The offer is compared once in 60 pumps, so 59 must stay silent and the next one announces.
    pump(t, 59);
    EXPECT_TRUE(g_room.ready_sent.empty());
    pump(t);
    EXPECT_EQ(g_room.ready_sent, std::vector<int>{1});
    pump(t, 60);  // unchanged: not sent again
    EXPECT_EQ(g_room.ready_sent.size(), 1u);
    g_mods.offer_files["skin"] = "b2.pak";
    // The announcement repeats the player's current ready state. Sending 0 here shows that a
    // changed offer does not make an unready player ready.
    g_room.local_ready = 0;
    testing::internal::CaptureStderr();
    pump(t, 60);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("netplay: mod files changed; re-announcing the offer\n"),
              std::string::npos);
    EXPECT_EQ(g_room.ready_sent, (std::vector<int>{1, 0}));
    // a spectator and a host announce nothing
    g_room.spectator = 1;
    g_mods.offer_files["skin"] = "b3.pak";
    pump(t, 60);
    g_room.spectator = 0;
    g_room.is_host = 1;
    pump(t, 60);
    EXPECT_EQ(g_room.ready_sent.size(), 2u);

    // A runtime that cannot name its offered files gives nothing to compare, so 120 pumps, two
    // full rounds, send nothing.
    t = reset(true, {"offer_files"});
    g_mods.offers = {pkg("core", "1")};
    guest_in_room({}, "");
    pump(t, 120);
    EXPECT_TRUE(g_room.ready_sent.empty());
}

TEST(RoomMods, NeedRows) {
    RovezoLauncherCNetplayNeedMod need;
    nph_test::canary(need);
    const KNetLobbyModPkg named = pkg("core", "1.2", "Core Pack"), bare = pkg("maps", "3");
    ASSERT_EQ(rovezo_room_mods_need_row(&named, &need), 1);
    EXPECT_STREQ(need.name, "Core Pack");
    EXPECT_STREQ(need.version, "1.2");
    ASSERT_EQ(rovezo_room_mods_need_row(&bare, &need), 1);
    EXPECT_STREQ(need.name, "maps");
    nph_test::canary(need);
    // A missing package still clears the row, while a missing row is refused without being written
    // to.
    EXPECT_EQ(rovezo_room_mods_need_row(nullptr, &need), 0);
    EXPECT_TRUE(nph_test::all_zero(need));
    EXPECT_EQ(rovezo_room_mods_need_row(&bare, nullptr), 0);
}

int g_check_answer;
// Stands in for the game's own check. It writes a reason for answer 2 but leaves it empty for 1,
// so the gate has to supply its default text in that case.
int automatch_check(void*, const char* ruleset, char* reason, int size) {
    std::snprintf(reason, static_cast<size_t>(size), "%s", g_check_answer == 2 ? "no turbo in ranked" : "");
    EXPECT_STREQ(ruleset, "ranked");
    return g_check_answer;
}

TEST(RoomMods, AutomatchGate) {
    struct Case {
        const char* name;
        bool with_mods;
        std::string unapproved, exempt;
        int check;
        int answer;
        std::string reason, exempt_out;
    };
    // The exemption limit is 767 characters: 768 is refused though the test's buffer holds 1024,
    // so the limit is not the caller's. Without a runtime the unapproved mod and the exemptions
    // are never looked at, and the gate lets the player through.
    const std::vector<Case> cases = {
        {"an unapproved mod, first line only", true, "Turbo\nand more", "", 0, -1,
         "Turbo is not on this queue's approved list", ""},
        {"the check's own reason", true, "", "", 2, -1, "no turbo in ranked", ""},
        {"the check with no reason", true, "", "", 1, -1, "Turn off sim-affecting mods to queue", ""},
        {"too many exemptions", true, "", std::string(768, 'e'), 0, -1,
         "too many mod exemptions to declare to the server", ""},
        {"767 characters of exemptions", true, "", std::string(767, 'e'), 0, 0, "", std::string(767, 'e')},
        {"exemptions pass through", true, "", "hats\nshirts\n", 0, 0, "", "hats\nshirts\n"},
        {"no mod runtime", false, "Turbo", "x", 0, 0, "", ""},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        reset(k.with_mods);
        g_mods.unapproved = k.unapproved;
        g_mods.exempt = k.exempt;
        g_check_answer = k.check;
        g_nph.cfg.automatch_check = automatch_check;
        // Neither buffer is initialised, so the gate has to end both texts on every path, refusals
        // and passes alike.
        char reason[160], exempt[1024];
        EXPECT_EQ(rovezo_room_mods_automatch_gate("ranked", "hats", reason, sizeof reason, exempt, sizeof exempt),
                  k.answer);
        EXPECT_EQ(reason, k.reason);
        EXPECT_EQ(exempt, k.exempt_out);
        if (k.with_mods) {
            EXPECT_EQ(g_mods.allowed.back(), "hats");
        }
    }
}

}  // namespace
