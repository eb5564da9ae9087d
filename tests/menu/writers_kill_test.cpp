// A writer of each front-end file, in a child process killed by SIGKILL at
// many moments, leaves the old file or the new one, never a torn one.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <random>
#include <string>

#include "menu/tova_game_menu/front_end_files.h"
#include "menu/tova_game_menu/rom_file.h"
#include "menu_files_fixture.h"

namespace {

namespace fs = std::filesystem;

using Write = std::function<void(bool second)>;

class KilledWriter : public MenuFilesTest {
protected:
    // Kills a child that writes the first and the second content in turn,
    // at random moments after its first write; the file must then hold one
    // of the two. Gives how often each was found.
    std::pair<int, int> kill_many_times(const char* name, const Write& write_one, int kills)
    {
        write_one(false);
        const std::string first = read(name);
        write_one(true);
        const std::string second = read(name);
        write_one(false);
        EXPECT_NE(first, second);
        EXPECT_EQ(read(name), first);  // the writes alternate without drift
        std::mt19937 rng(static_cast<unsigned>(kills) * 7919u);
        std::pair<int, int> seen{0, 0};
        for (int k = 0; k < kills; ++k) {
            int ready[2];
            if (pipe(ready) != 0) ADD_FAILURE() << "pipe";
            const pid_t pid = fork();
            if (pid == 0) {
                close(ready[0]);
                for (bool second_one = true;; second_one = !second_one) {
                    write_one(second_one);
                    if (ready[1] >= 0) {
                        (void)!::write(ready[1], "w", 1);
                        close(ready[1]);
                        ready[1] = -1;
                    }
                }
            }
            close(ready[1]);
            char byte = 0;
            EXPECT_EQ(::read(ready[0], &byte, 1), 1);
            close(ready[0]);
            usleep(std::uniform_int_distribution<unsigned>(0, 4000)(rng));
            kill(pid, SIGKILL);
            int status = 0;
            waitpid(pid, &status, 0);
            EXPECT_TRUE(WIFSIGNALED(status));
            const std::string now = read(name);
            if (now == first) ++seen.first;
            else if (now == second) ++seen.second;
            else ADD_FAILURE() << name << " torn after kill " << k << ": " << now.size() << " bytes";
        }
        return seen;
    }
};

TEST_F(KilledWriter, EachFileIsOldOrNewNeverTorn)
{
    tova::Settings a, b;
    a.name = "Ana";
    b.name = "Bo";
    b.lan_host = std::string(63, 'h');
    b.volume = 7;
    const auto settings = kill_many_times(
        "tova.ini", [&](bool second) { tova::save_settings(dir, second ? b : a); }, 40);

    write("keybinds.ini", "[KeyMap]\nfullscreen = F11\n[player1]\na = K\n[guncon]\ntrigger = Mouse1\n");
    tova::KeyBindings ka, kb;
    tova::load_keys(dir, ka);
    kb = ka;
    for (auto& k : kb) k.key_name = "Keypad " + k.key_name;
    const auto keys = kill_many_times(
        "keybinds.ini", [&](bool second) { tova::save_keys(dir, second ? kb : ka); }, 40);
    EXPECT_EQ(read("keybinds.ini").rfind("[KeyMap]\nfullscreen = F11\n[player1]\n", 0), 0u);

    const fs::path demo = fs::path(TOVA_ROM_DIR) / "demo.gba";
    fs::copy_file(demo, dir / "first.gba");
    fs::copy_file(demo, dir / "second copy of the cartridge.gba");
    if (!tova::check_rom(dir / "first.gba").empty()) GTEST_SKIP() << "built for another cartridge than the demo";
    const auto rom = kill_many_times(
        "rom.cfg",
        [&](bool second) { tova::save_rom_path(dir, dir / (second ? "second copy of the cartridge.gba" : "first.gba")); },
        40);

    for (const auto& [old_seen, new_seen] : {settings, keys, rom})
        std::printf("after the kills: first content %d times, second %d\n", old_seen, new_seen);
}

}  // namespace
