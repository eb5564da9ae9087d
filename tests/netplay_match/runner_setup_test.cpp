// The runner's start-up pieces before any window: the paired file's path and
// its checks, the cartridge checks, the match identity, the session layout,
// the console set-up by save type, and the test key pattern.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "../multiplayer/session_fixture.h"
#include "gba/cart/sha1.h"
#include "multiplayer/netplay_runner/match_setup.h"

namespace oxbow {
namespace {

namespace fs = std::filesystem;

std::string message_of(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

struct Fixture {
    fs::path dir = fs::path(::testing::TempDir()) / "runner-setup";
    std::vector<std::uint8_t> rom = session_test::read_rom("link_cable");
    GbaNetplayLaunch launch;
    GbaNetplayBoot boot;

    Fixture() {
        fs::remove_all(dir);
        fs::create_directories(dir);
        launch.enabled = 1;
        launch.game_id = "TOVA-TEST";
        launch.identity_digests = {std::string(64, 'a'), std::string(64, 'b')};
        launch.session_id = 1234;
        boot.rom = &rom;
        boot.expected_rom_sha1 = gba::sha1(rom.data(), rom.size()).hex();
        boot.base_dir = dir;
        boot.save = {gba::SaveType::Sram, 32768, SaveTypeSource::RomSignature};
        boot.save_path = dir / "own.sav";
        boot.rom_path = dir / "game.gba";
    }
};

TEST(RunnerSetup, PairedFilePathAndItsChecks) {
    Fixture f;
    EXPECT_EQ(gba_netplay_checkpoint_path(f.launch, f.boot), f.dir / "netplay" / "session-1234-seat0.paired");
    f.launch.seat = 1;  // another seat on the same computer writes its own file
    EXPECT_EQ(gba_netplay_checkpoint_path(f.launch, f.boot), f.dir / "netplay" / "session-1234-seat1.paired");
    f.launch.seat = 0;
    f.launch.checkpoint_path = f.dir / "mine.paired";
    EXPECT_EQ(gba_netplay_checkpoint_path(f.launch, f.boot), f.dir / "mine.paired");
    const char* refusal = "paired checkpoint must not replace a cartridge save, ROM or BIOS";
    // The same file named another way is still the same file.
    for (const fs::path& target : {f.boot.save_path, f.dir / "sub" / ".." / "game.gba", fs::path("")}) {
        GbaNetplayBoot b = f.boot;
        b.bios_path = f.dir / "bios.bin";
        const fs::path checked = target.empty() ? b.bios_path : target;
        EXPECT_EQ(message_of([&] { check_netplay_paths(checked, b); }), refusal) << checked;
    }
    EXPECT_EQ(message_of([&] { check_netplay_paths(f.dir / "other.paired", f.boot); }), "");
    EXPECT_FALSE(fs::exists(f.dir / "netplay"));  // checks create nothing
}

// A bare file name is the working folder's file, so it has a folder to create
// and is still checked against the save it must not replace.
TEST(RunnerSetup, PairedFileNamedRelativeToTheWorkingFolder) {
    Fixture f;
    const fs::path was = fs::current_path();
    fs::current_path(f.dir);
    f.launch.checkpoint_path = "mine.paired";
    const fs::path named = gba_netplay_checkpoint_path(f.launch, f.boot);
    f.launch.checkpoint_path = "own.sav";
    const std::string replaced = message_of([&] { check_netplay_paths(f.launch.checkpoint_path, f.boot); });
    f.boot.save_path = "own.sav";
    const std::string relative_save = message_of([&] { check_netplay_paths(f.dir / "own.sav", f.boot); });
    fs::current_path(was);
    EXPECT_EQ(named, f.dir / "mine.paired");
    EXPECT_FALSE(named.parent_path().empty());
    EXPECT_EQ(replaced, "paired checkpoint must not replace a cartridge save, ROM or BIOS");
    EXPECT_EQ(relative_save, replaced);
}

TEST(RunnerSetup, CartridgeAndSaveHardwareChecks) {
    Fixture f;
    EXPECT_EQ(message_of([&] { check_netplay_assets(f.boot); }), "");
    struct Case {
        const char* name;
        void (*change)(GbaNetplayBoot&);
        const char* message;
    } cases[] = {
        {"no cartridge", [](GbaNetplayBoot& b) { b.rom = nullptr; }, "netplay asset verification failed"},
        {"digest in capitals",
         [](GbaNetplayBoot& b) {
             for (char& c : b.expected_rom_sha1) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
         },
         "netplay asset verification failed"},
        {"digest one short", [](GbaNetplayBoot& b) { b.expected_rom_sha1.pop_back(); },
         "netplay asset verification failed"},
        {"SRAM of 8 KiB", [](GbaNetplayBoot& b) { b.save.size = 8192; }, "invalid netplay save hardware"},
        {"no save hardware", [](GbaNetplayBoot& b) { b.save = {gba::SaveType::Unknown, 0, {}}; }, ""},
    };
    for (const Case& c : cases) {
        GbaNetplayBoot b = f.boot;
        c.change(b);
        EXPECT_EQ(message_of([&] { check_netplay_assets(b); }), c.message) << c.name;
    }
}

TEST(RunnerSetup, IdentityTextAndWord) {
    Fixture f;
    const std::string id = gba_netplay_match_identity(f.launch, f.boot, "");
    EXPECT_EQ(id, "gba-cable/1:TOVA-TEST:" + std::string(64, 'a') + ":" + f.boot.expected_rom_sha1 +
                      ":no-bios:1:32768:0:1:native-hle");
    f.launch.device = 1;
    f.launch.players = 3;
    f.launch.seat_ports = {2, 0, 1, 3};
    EXPECT_EQ(gba_netplay_match_identity(f.launch, f.boot, "").substr(0, 15), "gba-wireless/1:");
    EXPECT_NE(gba_netplay_match_identity(f.launch, f.boot, "").find(":32768:2:0:1:native-hle"), std::string::npos);
    // The first four bytes of the SHA-1, little-endian (SHA-1("abc") = a9993e36...).
    EXPECT_EQ(gba_netplay_identity_word("abc"), 0x363E99A9u);
}

TEST(RunnerSetup, SessionLayoutAndConsoleSetUpBySaveType) {
    Fixture f;
    ASSERT_TRUE(session_test::select_program(f.rom, true));
    f.launch.players = 3;
    f.launch.seat_ports = {2, 0, 1, 3};
    const GbaSessionConfig c = gba_netplay_session_config(f.launch, f.boot);
    ASSERT_EQ(c.machines.size(), 3u);
    EXPECT_EQ(c.machines[2].id, 2u);
    EXPECT_EQ(c.machines[2].cartridge_identity, f.boot.expected_rom_sha1);
    EXPECT_EQ(c.seats, (std::vector<std::uint32_t>{2, 0, 1}));
    ASSERT_EQ(c.links.size(), 1u);
    EXPECT_EQ(c.links[0].machine_ids, (std::vector<std::uint32_t>{0, 1, 2}));

    GbaMultiplayerSession session(c);
    struct Case {
        gba::SaveType type;
        std::uint64_t size;
        std::size_t sram, flash, eeprom;
    } cases[] = {
        {gba::SaveType::Sram, 32768, 32768, 0, 0},
        {gba::SaveType::Flash128K, 131072, 0, 131072, 0},
        {gba::SaveType::Eeprom, 8192, 0, 0, 8192},
    };
    std::size_t index = 0;
    for (const Case& k : cases) {
        GbaNetplayBoot b = f.boot;
        b.save = {k.type, k.size, {}};
        GbaInstance& console = session.instance(index++);
        set_up_netplay_console(console, f.launch, b);
        EXPECT_EQ(console.bus.save.sram_bytes().size(), k.sram);
        EXPECT_EQ(console.bus.save.flash_bytes().size(), k.flash);
        EXPECT_EQ(console.bus.save.eeprom_bytes().size(), k.eeprom);
        EXPECT_EQ(netplay_save_image(console.bus.save).size(), k.sram + k.flash + k.eeprom);
    }
    GbaNetplayBoot none = f.boot;
    none.save = {gba::SaveType::Unknown, 0, {}};
    GbaMultiplayerSession other(c);
    EXPECT_EQ(message_of([&] { set_up_netplay_console(other.instance(0), f.launch, none); }),
              "netplay cartridge save type is not configured");
}

TEST(RunnerSetup, MashPattern) {
    // Seat 1 with mash 30: B for ticks 0..29, nothing for 30..59, Up+A next.
    EXPECT_EQ(gba_netplay_mash_word(1, 0, 30), 0x0002);
    EXPECT_EQ(gba_netplay_mash_word(1, 29, 30), 0x0002);
    EXPECT_EQ(gba_netplay_mash_word(1, 30, 30), 0x0000);
    EXPECT_EQ(gba_netplay_mash_word(1, 60, 30), 0x0041);
    EXPECT_EQ(gba_netplay_mash_word(0, 0, 1), 0x0010);
    EXPECT_EQ(gba_netplay_mash_word(0, 7, 1), 0x0001);
    EXPECT_EQ(gba_netplay_mash_word(3, 8 * 600, 600), gba_netplay_mash_word(3, 0, 600));  // period of 8 steps
}

}  // namespace
}  // namespace oxbow
