// The menu window's state record and what its screens share: the screen
// ids, the picture handle, the picture filters and the common Back test.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "frontend/updater/update_bar_state.h"
#include "frontend/updater/updater.h"
#include "menu/tova_game_menu/front_end_files.h"

namespace oxbow {
struct RunOptions;
}
struct RovezoLauncherCNetplayCallbacks;

namespace tova {

enum Screen : int { kWelcome = 0, kTitle = 1, kOnline = 2, kCreate = 3, kRoom = 4, kOptions = 5 };

// A GL picture; id 0 means none loaded.
struct Texture {
    unsigned id = 0;
    int width = 0;
    int height = 0;
    bool loaded() const { return id != 0; }
};

struct ImageFilter {
    const char* id;
    const char* spanish;
    const char* english;
    bool linear;
    int hqx_scale;
};
inline constexpr ImageFilter kImageFilters[5] = {
    {"nearest", "Píxeles nítidos", "Sharp pixels", false, 0},
    {"smooth", "Suave", "Smooth", true, 0},
    {"hq2x", "HQ2x", "HQ2x", true, 2},
    {"hq3x", "HQ3x", "HQ3x", true, 3},
    {"hq4x", "HQ4x", "HQ4x", true, 4},
};

// The scaler library beside the program.
inline constexpr const char* kHqxLibrary = "liboxbow-hqx.so";

struct Front {
    std::filesystem::path app_dir;      // the user folder: settings, keys, cartridge
    std::filesystem::path program_dir;  // beside the executable: assets, scaler library
    oxbow::RunOptions* options = nullptr;
    Settings settings;
    bool hqx_available = false;
    KeyBindings keys;
    std::filesystem::path rom_path;
    int screen = kTitle;
    int shown_screen = 0;
    int previous_screen = 0;
    bool entered_by_nav = false;
    std::string notice;
    bool notice_is_error = false;
    Texture logo, hero, scene, wing_left, wing_right, plate;
    bool launch = false;
    bool quit = false;
    int capture_key = -1;
    // Options screen: the hero colour forced by TOVA_GORSK_COLOR.
    std::string color_override;
    // Unstarted unless the build names a release server.
    Updater updater;
    UpdateBarState update_bar;
    // Set by the update bar when the installer could not start.
    bool update_install_failed = false;
    // The adapter choice made while the menu runs; its environment is set
    // when the menu has returned.
    bool gpu_changed = false;

    // The online screens: the netplay table (null until set up), the mode
    // and the edit fields, which keep what was typed between visits.
    RovezoLauncherCNetplayCallbacks* netplay = nullptr;
    bool lan_mode = false;
    char name_buf[25] = {};
    char lan_host_buf[64] = {};
    std::string local_version;
    std::uint32_t next_poll_at = 0;
    char room_name_buf[64] = {};
    char join_password_buf[64] = {};
    std::string selected_room_id;
    char lan_password_buf[64] = {};
    int seats = 4;
    bool private_room = false;
    char room_password_buf[64] = {};
    std::vector<std::string> local_addresses;
    // The room the player is in, for the room screen.
    std::string room_name;
    std::string host_address;
    bool room_pending = false;
    bool lan_ready = false;
    bool room_logged = false;
    int logged_members = -1;
    std::uint32_t room_wait_since = 0;
    std::string connection_line;
    char chat_input[200] = {};
    int last_chat_seq = -1;
    // Colours announced in the room, by display name.
    std::map<std::string, std::uint32_t> player_colors;
    int announced_members = -1;
    std::uint32_t announced_color = 0;
    int announce_repeats = 0;
    std::uint32_t next_announce_at = 0;
    // Newest chat sequence read for colours: only later lines are parsed.
    std::uint32_t colors_read_seq = 0;
    // RBE_RB_AUTO_DELAY of the host's accepted start request, held only
    // once the launch goes ahead.
    std::string start_auto_delay;
    // Environment variables for the match, set once the menu has returned:
    // the updater's thread may read the environment while the menu runs.
    std::map<std::string, std::string> held_env;
};

// Chosen once at start-up.
extern bool g_spanish;
// A key capture, a text field or a popup is active.
extern bool g_nav_busy;
// The last input was a key or a gamepad rather than the mouse.
extern bool g_nav_input;

inline const char* tr(const char* english, const char* spanish) { return g_spanish ? spanish : english; }

// Escape or the gamepad's right face button this frame, with nothing busy.
bool back_pressed();

void screen_menu(Front& f);
void draw_welcome(Front& f);
void screen_options(Front& f);
void pick_rom(Front& f);
// Screen 2, the room list with its joins; it sets netplay up on its first frame.
void screen_online(Front& f);
// Screen 3.
void screen_create(Front& f);
// Screen 4: the members, the chat, ready and start, and the launch.
void screen_room(Front& f);
// The update bar along the current window's bottom edge, and its actions.
void draw_update_bar(Front& f);
// Whether the Play buttons are usable: not while an update downloads or
// installs.
bool play_allowed(const Front& f);

}  // namespace tova
