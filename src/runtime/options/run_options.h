// The record the program's entry hands to one run_game call (RunOptions), and
// the session's own option record (Args) that defaults, the game's
// configuration files and the command line fill in that order.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "gba/save/gba_save.h"

struct RovezoRuntimeUiItem;

namespace oxbow {

// Largest internal resolution scale: the high-resolution surfaces of the
// plain 240 x 160 screen stay within the picture processor's 1 GiB cap.
inline constexpr std::int32_t kMaxInternalResolution = 68;

// Largest window scale, for the window, the command line, the menu and the
// settings file alike.
inline constexpr int kMaxWindowScale = 8;

struct GbaNetplayLaunch;
class HostOverlay;

// The view as the view sizing applies it: width = 240 + left + right,
// height = 160 + top + bottom.
struct ViewGeometry {
    std::uint32_t width = 240;
    std::uint32_t left = 0;
    std::uint32_t right = 0;
    std::uint32_t height = 160;
    std::uint32_t top = 0;
    std::uint32_t bottom = 0;
};

// What the run options' frame hook receives at each frame start.
struct FrameHookInfo {
    std::uint64_t frame = 0;
    std::uint32_t view_width = 240;
    std::uint32_t left = 0;
    std::uint32_t right = 0;
    std::uint32_t view_height = 160;
    std::uint32_t top = 0;
    std::uint32_t bottom = 0;
    const std::uint8_t* io = nullptr;
    std::uint64_t io_size = 1024;
    std::uint64_t state_epoch = 0;
};

// The frame's touch input as the host window reports it to a touch policy.
struct TouchInputRecord {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint8_t down = 0;
    std::uint8_t inside = 0;
    std::uint16_t key_mask = 0x3FF;
};

// Appends (data, length) to the text behind `context`.
using AppendFn = void (*)(void* context, const char* data, std::size_t length);

using ViewGeometryFn = void (*)(ViewGeometry* geometry, int drawable_width, int drawable_height);
using ResolutionTestFn = bool (*)(int width, int height);
using PresentationAnchorFn = void (*)(bool* hold_native, bool* anchor_top);
using ExtendedViewMarginsFn = void (*)(std::uint32_t left, std::uint32_t right);
using FrameHookFn = void (*)(const FrameHookInfo* info);
using TouchPolicyFn = std::uint16_t (*)(const TouchInputRecord* touch);
using HostOverlayFn = void (*)(HostOverlay* overlay);
using DebugCommandFn = int (*)(const char* line, AppendFn append, void* context);
using DiagnosticsJsonFn = void (*)(AppendFn append, void* context);
using SolarProviderFn = std::uint8_t (*)();
using MenuGetFn = bool (*)(const char* key, int* value);
using MenuSetFn = bool (*)(const char* key, int value);
using MenuActionFn = bool (*)(const char* key);
using MenuEnabledFn = bool (*)(const char* key);
using MenuGetTextFn = bool (*)(const char* key, char* buffer, std::size_t size);
using MenuSetTextFn = bool (*)(const char* key, const char* text);
using MenuChangedFn = void (*)(const char* key, int value);

// Every field is optional: zero, null or empty means the game does not use
// it. Texts are owned by the entry and live for the whole call.
struct RunOptions {
    std::shared_ptr<GbaNetplayLaunch> netplay;
    // The windows' choices ("--hd-gpu", "--software-menu"), per session.
    std::uint8_t hd_gpu = 0;
    std::uint8_t software_menu = 0;
    const char* title = nullptr;
    const char* rom_sha1 = nullptr;
    std::uint32_t rom_crc32 = 0;
    std::uint64_t mod_profiles = 0;
    ViewGeometryFn view_geometry = nullptr;
    ResolutionTestFn resolution_test = nullptr;
    std::uint16_t extended_view_max_width = 0;
    std::uint16_t resize_view_max_width = 0;
    std::uint16_t resize_view_max_height = 0;
    std::uint8_t resize_view_capable = 0;
    std::uint8_t view_density = 0;
    float min_pixel_mm = 0.0f;
    PresentationAnchorFn presentation_anchor = nullptr;
    std::uint8_t suspend_enabled = 0;
    std::uint8_t window_flag = 0;
    std::uint8_t stretch = 0;
    std::uint8_t fps_readout = 0;
    std::uint8_t assist_tools = 0;
    std::uint8_t rom_archives = 0;
    std::uint8_t assist_default = 0;
    std::uint8_t replay_default = 0;
    std::uint8_t fast_forward_default = 0;
    std::uint8_t state_slots = 0;
    std::uint8_t rewind_seconds = 0;
    std::uint8_t rewind_interval = 0;
    std::uint8_t autosave_seconds = 0;
    ExtendedViewMarginsFn extended_view_margins = nullptr;
    FrameHookFn frame_hook = nullptr;
    TouchPolicyFn touch_policy = nullptr;
    std::uint32_t touch_claims = 0;
    std::int32_t touch_option = 0;
    HostOverlayFn host_overlay = nullptr;
    DebugCommandFn debug_command = nullptr;
    DiagnosticsJsonFn diagnostics_json = nullptr;
    std::uint8_t solar_sensor = 0;
    SolarProviderFn solar_provider = nullptr;
    const RovezoRuntimeUiItem* menu_items = nullptr;
    std::uint64_t menu_item_count = 0;
    MenuGetFn menu_get = nullptr;
    MenuSetFn menu_set = nullptr;
    MenuActionFn menu_action = nullptr;
    MenuEnabledFn menu_enabled = nullptr;
    MenuGetTextFn menu_get_text = nullptr;
    MenuSetTextFn menu_set_text = nullptr;
    MenuChangedFn menu_changed = nullptr;
    std::uint8_t touch_menu_layout = 0;
    float gyro_calibration = 0.0f;
    const char* app_dir = nullptr;
    const char* region = nullptr;
    const char* player_config = nullptr;
    const char* player_keybinds = nullptr;
    const char* rom_cache = nullptr;
    // 1: the run reads the remembered cartridge but never rewrites it.
    std::uint8_t rom_cache_read_only = 0;
    const char* bios_cache = nullptr;
    const char* save_path = nullptr;
    std::uint8_t extended_view_menu = 0;
    std::uint8_t resize_view_menu = 0;
    std::uint8_t gyro_used = 0;
};

// Expected SHA-1 of the retail BIOS image (lower-case hex).
inline constexpr const char* kRetailBiosSha1 = "300c20df6731a33952ded8c436f7f186d25d3492";

// The session's option record; see the command line and configuration
// readers for who fills which field.
struct Args {
    std::string config_path = "game.toml";
    std::string short_name;
    // The game's identity towards online peers ([netplay] of game.toml).
    std::string netplay_game_id;
    std::string netplay_identity_digest;
    std::string netplay_lobby_digest;
    std::string bios_path;
    std::uint8_t bios_path_given = 0;
    std::string bios_sha1 = kRetailBiosSha1;
    std::uint32_t bios_crc32 = 0;
    std::string rom_path;
    std::string rom_sha1;
    std::uint32_t rom_crc32 = 0;
    std::string save_path;
    std::string state_dir;
    std::optional<gba::SaveType> save_type;
    std::uint64_t save_size = 0;
    std::int32_t steps = 16;
    std::int32_t frames = -1;
    std::int32_t scale = 3;
    std::int32_t tcp_port = 0;
    std::uint8_t steps_set = 0;
    std::uint8_t frames_set = 0;
    std::uint8_t run_mode_set = 0;
    std::uint8_t quiet = 0;
    std::uint8_t window = 0;
    std::uint8_t uncapped = 0;
    std::string dump_bmp_path;
    std::string dump_png_path;
    std::string load_state_path;
    std::string replay_diagnostic_path;
    std::string dump_state_path;
    std::string screen;
    std::int32_t fullscreen = 0;
    std::int32_t volume = 100;
    std::int32_t audio_rate = 65536;
    std::uint8_t linear_filter = 0;
    std::uint8_t integer_scale = 0;
    std::uint8_t stretch = 0;
    std::uint8_t scanlines = 0;
    std::int32_t scanline_strength = 35;
    std::uint8_t sharp_filter = 0;
    std::int32_t internal_resolution = 1;
    std::uint8_t affine_filter = 0;
    float gyro_sensitivity = 0.25f;
    std::uint8_t audio_shadow = 0;
    std::uint8_t bios_hle = 0;
    std::uint8_t bios_hle_keep_intro = 0;
    std::int32_t bios_skip_intro = -1;
    std::int32_t view_width = 240;
    std::uint8_t resize_view = 0;
    std::uint8_t touch_emulation = 0;
    std::uint8_t view_density = 0;
    float view_zoom = 1.0f;
    std::int32_t tcp_observe_port = 0;
    std::uint8_t start_paused = 0;
};

// Defaults plus the run options' title, expected digest and CRC-32.
Args make_default_args(const RunOptions& options);

// After the command line: the run options' save path when none was given.
void apply_run_options_save_path(const RunOptions& options, Args& args);

// What the session makes of the run options' tuning fields.
float effective_gyro_calibration(const RunOptions& options);  // finite and > 0, else 1
// The "gyro_sensitivity: ..." line when the game uses the gyro with a
// non-unit calibration, else empty.
std::string gyro_calibration_line(const RunOptions& options, float user_sensitivity);
std::uint32_t effective_state_slots(const RunOptions& options);     // 0 -> 9, at most 10
std::uint32_t effective_rewind_interval(const RunOptions& options); // 0 -> 1
std::uint32_t rewind_depth(const RunOptions& options);              // captures kept; 0 = no rewind

struct AutosaveConditions {
    bool windowed = false;
    bool tcp_port = false;
    bool input_replay = false;
    bool load_state = false;
    bool diagnostic_replay = false;
};
// Frames between suspend autosaves; 0 = none.
std::uint32_t autosave_interval_frames(const RunOptions& options, const AutosaveConditions& conditions);

inline FrameHookInfo make_frame_hook_info(std::uint64_t frame, const ViewGeometry& view, const std::uint8_t* io,
                                          std::uint64_t state_epoch) {
    return FrameHookInfo{frame, 240 + view.left + view.right, view.left, view.right,
                         160 + view.top + view.bottom, view.top, view.bottom, io, 1024, state_epoch};
}

// One entry of the table of value-taking options.
struct CliValueFlag {
    const char* text;
    std::size_t length;
};

inline constexpr std::size_t kCliValueFlagCount = 42;
extern const std::array<CliValueFlag, kCliValueFlagCount> kCliValueFlags;

}  // namespace oxbow
