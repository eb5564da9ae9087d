#include "runtime/session/run_game.h"

#include "gba/audio_shadow/hook/m4a_shadow_hook.h"
#include "gba/audio_shadow/mp2k_detect.h"
#include "diagnostics/widescreen/ws_provenance.h"
#include "diagnostics/widescreen/ws_sidecar.h"
#include "multiplayer/netplay/netplay_launch.h"
#include "multiplayer/netplay_runner/netplay_boot.h"
#include "runtime/suspend/suspend.h"
#include "runtime/view/view_sizing.h"
#include "runtime/tcp_session/observe_server.h"
#include "runtime/tcp_session/tcp_headless.h"
#include "selfheal/miss_report/miss_reports.h"
#include "selfheal/overlay/overlay_loader.h"
#include "diagnostics/replay_overlay_hooks.h"
#include "selfheal/translate/translated_catalog.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include "gba/cart/gba_bios.h"
#include "gba/high_resolution/gba_high_resolution_frame.h"
#include "gba/bus/memory_bus.h"
#include "gba/cart/gba_rom_header.h"
#include "gba/io/gba_io.h"
#include "gba/ppu/widescreen_hooks.h"
#include "host/capture/frame_capture.h"
#include "platform/host_stack_budget.h"
#include "runtime/arm/cpu_helpers.h"
#include "runtime/arm/dispatch.h"
#include "runtime/arm/exceptions.h"
#include "runtime/bios/bios_hle.h"
#include "runtime/bridge/bus_bridge.h"
#include "runtime/bridge/device_tick.h"
#include "runtime/bridge/yield.h"
#include "runtime/debug_inputs/debug_inputs.h"
#include "runtime/diagnostics/runtime_trace.h"
#include "runtime/options/command_line.h"
#include "runtime/options/env_switches.h"
#include "runtime/options/game_config.h"
#include "runtime/options/text_readers.h"
#include "runtime/pacing/frame_pacer.h"
#include "runtime/reports/exit_report.h"
#include "runtime/reports/mmio_dump.h"
#include "runtime/reports/wram_trace.h"
#include "runtime/replay_host/session_replay.h"
#include "runtime/session/asset_picker.h"
#include "runtime/session/battery_save.h"
#include "runtime/session/output_paths.h"
#include "runtime/session/session_loop.h"
#include "runtime/session_diagnostics/session_diagnostics.h"
#include "runtime/session_window/session_window.h"
#include "runtime/host_service/host_service.h"
#include "runtime/menu_bridge/runtime_ui_bridge.h"
#include "menu/session_menu_overlay/menu_overlay.h"
#include "runtime/image/image_writers.h"
#include <SDL.h>
#include "runtime/view/session_view.h"
#include "state/savestate/savestate.h"

namespace fs = std::filesystem;

namespace oxbow {

namespace {

constexpr std::size_t kMinRomBytes = 192;
constexpr std::size_t kMaxRomBytes = 64u * 1024 * 1024;
constexpr std::uint64_t kGuestStackBudget = 0x200000;

const char* const kBiosFilter[] = {"GBA BIOS (*.bin;*.BIN)", "*.bin;*.BIN", "All Files (*.*)", "*.*", ""};
const char* const kRomFilter[] = {"GBA ROM (*.gba;*.GBA)", "*.gba;*.GBA", "All Files (*.*)", "*.*", ""};

int fail(const std::string& message) {
    std::fprintf(stderr, "[oxbow:runtime] %s\n", message.c_str());
    return 1;
}

int netplay_fail(const std::string& message) {
    std::fprintf(stderr, "[oxbow:netplay] %s\n", message.c_str());
    return 1;
}

// An enabled launch plays its match in place of the local frame loop.
int run_online_match(const RunOptions& options, Args& args, const AssetResult& rom, const std::string& base,
                     std::uint32_t frame_limit, const SessionSwitches& env) {
    GbaNetplayBoot boot;
    boot.bios = nullptr;  // every peer boots without firmware
    boot.rom = &rom.bytes;
    boot.expected_rom_sha1 = lower_ascii(args.rom_sha1);
    boot.title = options.title && options.title[0] ? options.title : "GBA";
    boot.screen = args.screen;
    std::string error;
    const gba::SaveType detected = gba::detect_save_type(rom.bytes.data(), rom.bytes.size(), nullptr, nullptr);
    if (!resolve_save_configuration(detected, args.save_type, args.save_size,
                                    env.save_type ? env.save_type->c_str() : nullptr, &boot.save, &error))
        return fail(error);
    if (args.save_path.empty() && boot.save.type != gba::SaveType::Unknown)
        args.save_path = default_battery_path(args.rom_path);
    boot.save_path = args.save_path;
    boot.base_dir = base;
    boot.rom_path = args.rom_path;
    boot.bios_path = args.bios_path;
    boot.window_scale = static_cast<std::uint32_t>(std::max(1, args.scale));
    boot.fullscreen = static_cast<std::uint32_t>(std::clamp(args.fullscreen, 0, 2));
    boot.volume = static_cast<std::uint32_t>(std::clamp(args.volume, 0, 100));
    boot.audio_rate = static_cast<std::uint32_t>(std::max(1, args.audio_rate));
    boot.internal_resolution = static_cast<std::uint32_t>(std::max(1, args.internal_resolution));
    boot.frame_limit = frame_limit;
    boot.linear_filter = args.linear_filter;
    boot.sharp_scaling = args.sharp_filter;
    boot.fps_readout = options.fps_readout;
    boot.affine_filter = args.affine_filter;
    boot.stretch = args.stretch;
    boot.hd_gpu = options.hd_gpu;
    boot.software_menu = options.software_menu;
    boot.menu_items = options.menu_items;
    boot.menu_item_count = options.menu_item_count;
    boot.menu_changed = options.menu_changed;
    boot.menu_get = options.menu_get;
    boot.menu_set = options.menu_set;
    boot.menu_action = options.menu_action;
    // Every console of the match runs the cartridge's translated code when this build holds it.
    if (!env.force_interp) {
        const TranslatedCartridge* translated = find_translated_cartridge_by_sha1(rom.sha1.c_str());
        runtime_select_native_program(translated ? translated->program : nullptr);
        std::printf("translated_program=%s\n", translated ? translated->name : "none");
        std::fflush(stdout);
    }
    try {
        const GbaNetplayLaunch& launch = *options.netplay;
        if (!launch.run) return netplay_fail("the online match runner is not part of this build");
        return launch.run(launch, boot);
    } catch (const std::exception& e) {
        return netplay_fail(e.what());
    }
}

std::string base_folder(int argc, char** argv, const RunOptions& options) {
    std::error_code ec;
    fs::path base;
    if (options.app_dir && options.app_dir[0] != '\0') base = fs::absolute(fs::path(options.app_dir), ec);
    else if (argc > 0 && argv && argv[0] && argv[0][0] != '\0')
        base = fs::absolute(fs::path(argv[0]), ec).parent_path();
    else base = fs::current_path(ec);
    if (ec) base = ".";
    return base.lexically_normal().string();
}

// No game hook of an earlier session survives into this one.
void reset_game_hooks() {
    runtime_select_native_program(nullptr);
    gba::g_rom_read16_override = nullptr;
    gba::g_rom_read32_override = nullptr;
    g_runtime_bus_read_override = nullptr;
    g_ws_tilemap_provider = nullptr;
    g_ws_obj_x_provider = nullptr;
    g_ws_obj_attr_x_provider = nullptr;
    g_ws_obj_x_period_provider = nullptr;
    g_ws_obj_window_x_provider = nullptr;
    g_ws_obj_margin_provider = nullptr;
    g_ws_bg_x_provider = nullptr;
    g_ws_bg_xy_provider = nullptr;
    g_ws_affine_filter_provider = nullptr;
    g_ws_affine_filter_enabled = 0;
    g_ws_obj_native_clip = 0;
    g_ws_authored_margin_layers = 0;
    g_ws_pillarbox = 0;
    g_ws_pillarbox_left = 0;
    g_ws_pillarbox_right = 0;
    g_ws_bg_x_provider_layers = 15;
    g_ws_bg_xy_provider_layers = 15;
    g_runtime_force_interp_hook = nullptr;
    g_runtime_ram_dispatch_hook = nullptr;
    g_runtime_dispatch_observer = nullptr;
    g_runtime_observed_pc_count = 0;
}

// The windowed session's in-game menu: its request record and model, and
// the overlay that feeds it the window's input and draws it. Detached and
// destroyed before the window closes.
struct SessionMenu {
    RuntimeUiBridge bridge;
    float gyro_sensitivity = 1.0f;
    std::unique_ptr<MenuOverlay> overlay;

    void attach(HostWindow& window, const RunOptions& options, float sensitivity) {
        gyro_sensitivity = sensitivity;
        bridge.gyro_sensitivity = &gyro_sensitivity;
        if (build_session_menu(bridge, window, options)) overlay = attach_menu_overlay(window, bridge.menu);
        else std::fprintf(stderr, "[oxbow:runtime] the in-game menu could not be built\n");
    }
    ~SessionMenu() {
        overlay.reset();
        destroy_session_menu(bridge);
    }
};

// Cleared on every way out of the session, so no hook outlives it.
struct SessionHooksGuard {
    ~SessionHooksGuard() {
        runtime_set_frame_start_hook({});
        runtime_set_vblank_input_hook({});
        runtime_set_frame_present_hook({});
        runtime_set_host_service_hook({});
        g_runtime_force_interp_hook = nullptr;
        g_runtime_ram_dispatch_hook = nullptr;
        runtime_select_native_program(nullptr);
    }
};

bool load_state_and_resync(SessionMachine& machine, const debug::SnapshotContext& ctx, const std::string& path,
                           std::string* error) {
    if (!debug::load_state(path.c_str(), ctx, error)) return false;
    gba::GbaBus& bus = machine.bus();
    bus.io.set_keyinput(bus.io.keys_host);
    // The master clock keeps the loaded value: it is part of the state, and
    // a save right after the load must give the same bytes.
    ++g_runtime_state_epoch;
    bus.audio.discard_pending_output();
    return true;
}

bool env_flag_on(const char* name) {
    const char* v = std::getenv(name);
    return v && *v && *v != '0';
}

bool write_capture_png(const std::string& path, const unsigned char* rgb, std::uint32_t width, std::uint32_t height) {
    return write_png(path, rgb, static_cast<int>(width), static_cast<int>(height));
}

// The capture script's keys: every event whose frame the present count has
// reached, in order (the last one holds).
struct CaptureKeys {
    std::vector<capture::InputEvent> events;
    std::size_t next = 0;
    void apply(gba::GbaIo& io) {
        bool changed = false;
        std::uint16_t keys = 0x3FF;
        while (next < events.size() && events[next].frame <= capture::frame_index()) {
            keys = events[next++].keys;
            changed = true;
        }
        if (!changed) return;
        io.keys_host = keys;
        io.set_keyinput(keys);
    }
};

int run_session(int argc, char** argv, const RunOptions& options) {
    const std::string base = base_folder(argc, argv, options);
    reset_game_hooks();
    capture::reset();
    SessionHooksGuard hooks_guard;

    // Options: defaults, the game's configuration, then the command line.
    Args args = make_default_args(options);
    find_config_arg(argc, argv, args);
    std::string error;
    if (!load_config(args, &error)) return fail(error);
    if (!parse_cli(argc, argv, args, &error, &capture::parse_arg)) return fail(error);
    CaptureKeys capture_keys;
    if (capture::requested()) {
        if (!capture::load_script(&capture_keys.events)) return 1;
        capture::set_png_writer(&write_capture_png);
    }
    apply_run_options_save_path(options, args);
    const SessionSwitches env = read_session_switches();

    const bool online = options.netplay && options.netplay->enabled;
    if (online && args.frames_set && args.frames < 1) return netplay_fail("invalid netplay frame limit");
    // A match's frame limit ends it with a checkpoint; without one it runs until left.
    const std::uint32_t netplay_frame_limit = args.frames_set ? static_cast<std::uint32_t>(args.frames) : 0;

    const std::string program_path = (argc > 0 && argv && argv[0]) ? argv[0] : "";

    // BIOS: given, remembered, or none.
    gba::GbaBios bios;
    std::string bios_file;
    {
        const std::string cache = player_config_file(base, options.bios_cache, "bios.cfg");
        AssetSpec spec;
        spec.label = "GBA BIOS";
        spec.filter = kBiosFilter;
        spec.title = "Select your GBA BIOS dump (gba_bios.bin)";
        spec.cache_file = cache.c_str();
        spec.expected_size = gba::GbaBios::kSize;
        spec.expected_sha1 = args.bios_sha1.empty() ? kRetailBiosSha1 : args.bios_sha1.c_str();
        spec.expected_crc32 = args.bios_crc32;
        spec.allow_dialog = false;
        std::optional<AssetResult> found;
        if (args.bios_path_given) {
            if (!args.bios_path.empty()) found = validate_asset_path(args.bios_path, spec);
        } else {
            found = resolve_asset("", spec, program_path);
        }
        if (found && !found->ok && !found->error.empty()) {
            std::fprintf(stderr, "[oxbow:runtime] BIOS resolution failed: %s\n", found->error.c_str());
            return 1;
        }
        if (found && found->ok &&
            !bios.load_from_bytes(found->bytes.data(), found->bytes.size(), "", &error))
            return fail(error);
        if (found && found->ok) bios_file = found->path;
    }

    if (args.rom_sha1.empty())
        return fail("missing expected ROM SHA-1; refusing to launch (per-game TOML must set [rom].sha1)");

    // Mode: without a window, a frame or step limit or a debug port the
    // session runs one frame; a windowed one runs until the window closes.
    if (!args.steps_set && !args.frames_set && args.tcp_port < 1 && !args.window &&
        args.replay_diagnostic_path.empty()) {
        args.frames = 1;
        args.frames_set = 1;
    }
    // Only a windowed session without a frame limit or debug port may ask
    // the user for a file; a headless one ends with a clear error instead.
    const bool may_ask_user = args.window && !args.frames_set && args.tcp_port < 1;

    AssetResult rom;
    {
        // Type and size before a byte is read: a FIFO would block the read,
        // a huge file would be read and hashed only to be refused.
        std::error_code type_ec;
        const fs::file_status rom_type = fs::status(args.rom_path, type_ec);
        const bool rom_given_exists = !args.rom_path.empty() && !type_ec && fs::exists(rom_type);
        if (rom_given_exists) {
            if (!fs::is_regular_file(rom_type))
                return fail("--rom \"" + args.rom_path + "\" is not a regular file");
            const std::uintmax_t size = fs::file_size(args.rom_path, type_ec);
            if (!type_ec && (size < kMinRomBytes || size > kMaxRomBytes)) {
                std::fprintf(stderr, "[oxbow:runtime] invalid ROM size: %ju bytes\n", size);
                return 1;
            }
        }
        const std::string cache = player_config_file(base, options.rom_cache, "rom.cfg");
        AssetSpec spec;
        spec.label = args.short_name.empty() ? "game ROM" : args.short_name.c_str();
        spec.filter = kRomFilter;
        spec.title = "Select the game ROM (.gba)";
        spec.cache_file = cache.c_str();
        spec.expected_sha1 = args.rom_sha1.c_str();
        spec.expected_crc32 = args.rom_crc32;
        spec.use_rom_input = options.rom_archives != 0;
        spec.update_cache = options.rom_cache_read_only == 0;
        spec.allow_dialog = may_ask_user;
        rom = resolve_asset(args.rom_path, spec, program_path);
        if (!rom.ok) {
            std::string why = rom.error;
            if (why.empty())
                why = std::string(spec.label) + ": no usable file given (--rom) or remembered in " + cache;
            std::fprintf(stderr, "[oxbow:runtime] ROM resolution failed: %s\n", why.c_str());
            return 1;
        }
        // The remembered cartridge stands in for a --rom that could not be
        // used: say so, or a mistyped path plays another game unnoticed.
        if (!args.rom_path.empty() && rom.path != args.rom_path)
            std::fprintf(stderr, "[oxbow:runtime] --rom \"%s\" %s; playing the cartridge remembered in %s: \"%s\"\n",
                         args.rom_path.c_str(), rom_given_exists ? "was refused" : "was not found",
                         cache.c_str(), rom.path.c_str());
        args.rom_path = rom.path;
    }
    if (rom.bytes.size() < kMinRomBytes || rom.bytes.size() > kMaxRomBytes) {
        std::fprintf(stderr, "[oxbow:runtime] invalid ROM size: %zu bytes\n", rom.bytes.size());
        return 1;
    }
    if (lower_ascii(rom.sha1) != lower_ascii(args.rom_sha1)) {
        std::fprintf(stderr, "[oxbow:runtime] ROM SHA-1 mismatch: got %s expected %s\n", rom.sha1.c_str(),
                     args.rom_sha1.c_str());
        return 1;
    }
    if (options.mod_profiles != 0 && options.rom_sha1 && lower_ascii(rom.sha1) != lower_ascii(options.rom_sha1))
        return fail("compiled mod profiles require the original cartridge; select the exact patch in Mods "
                    "instead of overriding its ROM identity");
    const gba::RomHeader header = gba::parse_rom(rom.bytes.data(), rom.bytes.size());
    if (!header.valid) return fail("invalid ROM header: " + header.error);
    if (online) return run_online_match(options, args, rom, base, netplay_frame_limit, env);

    const bool quiet = args.quiet != 0;
    if (!quiet) {
        if (bios.loaded) std::printf("bios_loaded sha1=%s size=%zu\n", bios.sha1_hex.c_str(), gba::GbaBios::kSize);
        std::printf("rom_loaded sha1=%s size=%zu title=\"%s\" code=%s entry=0x%08x save=%s signature=%s\n",
                    rom.sha1.c_str(), rom.bytes.size(), header.title.c_str(), header.game_code.c_str(),
                    header.entry_word, gba::save_type_name(header.save_type), header.save_tag.c_str());
    }

    const std::string rom_sha1 = rom.sha1;
    SessionMachine machine(std::move(rom.bytes), bios);
    if (args.internal_resolution > 1 && !options.resolution_test) {
        std::fprintf(stderr, "This game has not enabled higher internal resolution.\n");
        return 1;
    }
    if (args.internal_resolution > 1) {
        try {
            machine.ppu().set_internal_resolution(static_cast<std::uint32_t>(args.internal_resolution),
                                                  options.resolution_test);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "[oxbow:video] internal resolution %d refused: %s\n", args.internal_resolution,
                         e.what());
            return 1;
        }
    }
    SessionView view(options, machine.ppu());
    view.set_frame_hook_sources(machine.bus().io.regs.data(), &g_runtime_state_epoch);
    view.start(view_request_from(args, env));
    args.view_width = static_cast<std::int32_t>(view.view_width());

    // Firmware: there is no translated firmware code, so it is always served
    // natively; the real intro needs a firmware image.
    bool bios_hle = env.bios_hle.value_or(args.bios_hle != 0);
    bool keep_intro = env.bios_hle_keep_intro.value_or(args.bios_hle_keep_intro != 0);
    int skip_intro = env.bios_skip_intro ? (*env.bios_skip_intro ? 1 : 0) : args.bios_skip_intro;
    if (!bios_hle && !quiet)
        std::fprintf(stderr, "[oxbow:runtime] rovezoiled BIOS is not linked; using BIOS HLE boot instead\n");
    if (keep_intro && !quiet)
        std::fprintf(stderr, "[oxbow:runtime] rovezoiled BIOS is not linked; cannot keep the BIOS intro in HLE mode\n");
    bios_hle = true;
    keep_intro = false;
    const int mode = bios.loaded ? gba::kBiosHleFallback : gba::kBiosHleNative;
    if (!bios.loaded && skip_intro == 0)
        return fail("The GBA BIOS intro requires a firmware image and linked BIOS code.");
    if (!quiet) {
        std::printf("bios_backend=%s\n", gba::bios_hle_mode_name(mode));
        std::printf("bios_math_backend=%s\n", gba::bios_native_math_enabled() ? "HLE (Div/DivArm/ArcTan2)" : "LLE");
    }
    std::printf("scanline_backend=HLE (tile-span native-color composition)\n");
    std::printf("memory_backend=HLE (native ordinary RAM)\n");
    if (!quiet) std::printf("dma_ram_backend=%s\n", gba::dma_ram_implementation());
    std::printf("hd_sampler_backend=none\n");
    std::printf("presentation_backend=%s\n", args.window ? "sdl2" : "headless");
    g_force_interp = env.force_interp ? 1 : 0;
    std::fprintf(stderr, "cpu_backend=%s\n", g_force_interp ? "interpreter (OXBOW_FORCE_INTERP)" : "static-rovezoiled");
    if (env.strict_static && g_force_interp) {
        std::fprintf(stderr, "force_interp=REJECTED strict static mode requires the generated native backend\n");
        return 1;
    }
    std::printf("scanline_backend=HLE (tile-span native-color composition)\n");
    if (!quiet) {
        std::printf("force_interp=%s\n", g_force_interp ? "ENABLED" : "DISABLED");
        if (g_force_interp) std::printf("force-interp: main-thread instructions interpreted (rovezo backend disabled)\n");
    }
    std::fflush(stdout);

    machine.configure_cartridge_devices(options.solar_sensor != 0 || env.solar);
    {
        // The game's sound engine, re-mixed beside the hardware when asked for.
        machine.console().configure_sound_shadow(args.audio_shadow != 0);
        install_m4a_shadow_hook(machine.bus().audio);
    }

    // Save memory and the battery save.
    SaveConfiguration save_config;
    {
        std::uint32_t tag_offset = 0;
        std::string tag_text;
        const gba::SaveType detected =
            gba::detect_save_type(machine.rom().data(), machine.rom().size(), &tag_offset, &tag_text);
        if (!resolve_save_configuration(detected, args.save_type, args.save_size,
                                        env.save_type ? env.save_type->c_str() : nullptr, &save_config, &error))
            return fail(error);
        if (save_config.source != SaveTypeSource::RomSignature) {
            std::printf("save_config source=%s type=%s size=%zu (detected=%s signature=\"%s\" @ 0x%06X)\n",
                        save_type_source_name(save_config.source), gba::save_type_name(save_config.type),
                        static_cast<std::size_t>(save_config.size), gba::save_type_name(detected),
                        tag_text.c_str(), tag_offset);
            std::fflush(stdout);
        }
        args.save_size = save_config.size;
        configure_save_memory(machine.bus().save, save_config);
        if (save_config.type != gba::SaveType::Unknown && args.save_path.empty())
            args.save_path = default_battery_path(args.rom_path);
    }
    // A played-back recording brings its own save memory in its checkpoints
    // and never touches the player's battery file.
    const bool replay_playback = !args.replay_diagnostic_path.empty();
    if (!replay_playback && save_config.type != gba::SaveType::Unknown &&
        !check_battery_path(args.save_path, args.rom_path, &error))
        return fail(error);
    const auto env_path = [](const std::optional<std::string>& p) { return p.value_or(std::string()); };
    if (!check_output_paths({{"--dump-state", args.dump_state_path},
                             {"--dump-png", args.dump_png_path},
                             {"--dump-bmp", args.dump_bmp_path},
                             {"OXBOW_MMIO_DUMP", env_path(env.mmio_dump)},
                             {"OXBOW_FP_SAVE", env_path(env.fp_save)},
                             {"OXBOW_IRQ_LOG", env_path(env.irq_log)},
                             {"OXBOW_SWI_LOG", env_path(env.swi_log)},
                             {"OXBOW_IWRAM_DUMP", env_path(env.iwram_dump)}},
                            {{"the cartridge", args.rom_path},
                             {"the battery save", save_config.type == gba::SaveType::Unknown ? "" : args.save_path},
                             {"the firmware image", bios_file}},
                            &error))
        return fail(error);
    BatterySave battery(machine.bus().save,
                        save_config.type == gba::SaveType::Unknown || replay_playback ? std::string() : args.save_path,
                        quiet);
    if (!battery.load(&error)) return fail(error);

    machine.start_runtime();
    const bool loading_state = !args.load_state_path.empty();
    const bool skip = (bios_hle && !keep_intro) ? skip_intro != 0 : skip_intro > 0;
    machine.boot(bios.loaded, skip && !loading_state);
    if (!loading_state && !quiet)
        std::printf("bios_boot=%s (%s)\n", "HLE", skip ? "intro skipped" : "real intro");
    // The cartridge's code translated into this build, when there is one;
    // whatever it does not cover runs on the interpreter.
    if (!g_force_interp) {
        const TranslatedCartridge* translated = find_translated_cartridge_by_sha1(rom.sha1.c_str());
        runtime_select_native_program(translated ? translated->program : nullptr);
        if (!quiet) std::printf("translated_program=%s\n", translated ? translated->name : "none");
    }

    // The rovezoiler: miss records and reports, and overlays for code the
    // translation does not hold. The guard stops its worker on every way out.
    self_heal_reset();
    self_heal_set_program_identity(header.title.c_str(), header.game_code.c_str(), rom_sha1.c_str());
    const char* frag_env = std::getenv("OXBOW_MISS_FRAG");
    const char* cov_env = std::getenv("OXBOW_COVERAGE_JSON");
    const std::string frag_path =
        frag_env ? frag_env : self_heal_report_path(self_heal_fragment_name(header.game_code));
    const std::string cov_path = cov_env ? cov_env : self_heal_report_path(self_heal_coverage_name(header.game_code));
    self_heal_set_persist_paths(frag_path.c_str(), cov_path.c_str());
    overlay_loader_init("rovezo_cache", lower_ascii(rom_sha1), bios.loaded ? &bios : nullptr);
    struct OverlayLoaderGuard {
        ~OverlayLoaderGuard() { overlay_loader_shutdown(); }
    } overlay_guard;

    ws_provenance_init_from_env();  // a developer probe, inert unless armed

    // Cheats, input trace record or replay, assist script, demo autopilot.
    DebugInputs debug;
    {
        DebugInputSetup setup;
        setup.quiet = quiet;
        setup.windowed = args.window != 0;
        DebugInputReport report;
        const bool ok = debug.setup(env, setup, report, &error);
        std::fputs(report.out.c_str(), stdout);
        std::fputs(report.err.c_str(), stderr);
        if (!ok) return fail(error);
    }
    CheatList& cheats = debug.cheats;
    if (!cheats.empty() || options.frame_hook) {
        gba::GbaBus& bus = machine.bus();
        gba::GbaPpu& ppu = machine.ppu();
        const FrameHookFn frame_hook = options.frame_hook;
        auto notify = [&bus, &ppu, frame_hook] {
            FrameHookInfo info;
            info.frame = ppu.frame_counter;
            info.view_width = ppu.view_width();
            info.left = ppu.left_margin;
            info.right = ppu.right_margin;
            info.view_height = ppu.view_height();
            info.top = ppu.top_margin;
            info.bottom = ppu.bottom_margin;
            info.io = bus.io.regs.data();
            info.io_size = bus.io.regs.size();
            info.state_epoch = g_runtime_state_epoch;
            frame_hook(&info);
        };
        runtime_set_frame_start_hook([&cheats, &bus, frame_hook, notify] {
            cheats.apply(bus);
            if (frame_hook) notify();
        });
        if (frame_hook) notify();  // the game hears about the frame it starts on
    }

    // Changed-byte trace of one memory window (a window spanning no single
    // region watches nothing).
    WramTrace wram_trace;
    if (env.wram_trace && wram_trace.open(env.wram_trace->empty() ? "oxbow_trace.jsonl" : *env.wram_trace)) {
        gba::GbaBus& bus = machine.bus();
        wram_trace.set_window(env.wram_trace_lo, env.wram_trace_hi);
        wram_trace.add_region(0x02000000, bus.ewram.data(), bus.ewram.size());
        wram_trace.add_region(0x03000000, bus.iwram.data(), bus.iwram.size());
        wram_trace.add_region(0x04000000, bus.io.regs.data(), bus.io.regs.size());
        wram_trace.add_region(0x05000000, bus.palette.data(), bus.palette.size());
        wram_trace.add_region(0x06000000, bus.vram.data(), bus.vram.size());
        wram_trace.add_region(0x07000000, bus.oam.data(), bus.oam.size());
    }

    FrameDumper dumper(env.framedump_dir, env.framedump_start, env.framedump_count);

    const std::uint64_t step_value = static_cast<std::uint64_t>(args.steps < 0 ? 0 : args.steps);
    std::uint64_t seen_frame = 0;
    std::uint64_t halted_cycles = 0;
    std::uint64_t steps_done = 0;
    const std::uint64_t irq_forced_steps_at_start = g_irq_forced_steps;
    debug::SnapshotContext snapshot;
    snapshot.bus = &machine.bus();
    snapshot.ppu = &machine.ppu();
    snapshot.rom_sha1 = rom_sha1.c_str();
    snapshot.steps = &steps_done;
    snapshot.halted_cycles = &halted_cycles;
    snapshot.seen_ppu_frame = &seen_frame;
    if (loading_state) {
        if (!load_state_and_resync(machine, snapshot, args.load_state_path, &error)) {
            std::fprintf(stderr, "[oxbow:runtime] --load-state \"%s\" failed: %s\n", args.load_state_path.c_str(),
                         error.c_str());
            return 1;
        }
        std::printf("savestate_loaded path=\"%s\" pc=0x%08x frame=%llu\n", args.load_state_path.c_str(),
                    g_cpu.R[15], static_cast<unsigned long long>(machine.ppu().frame_counter));
        std::fflush(stdout);
    } else if (options.suspend_enabled) {
        // A suspend state whose marker still matches the battery save picks
        // the game up where it was left; anything else boots normally.
        (void)resume_from_suspend(
            SuspendFiles::locate(args.state_dir, args.rom_path), battery.path(),
            [&](const std::string& path, std::string* why) { return load_state_and_resync(machine, snapshot, path, why); },
            [&machine] { return machine.ppu().frame_counter; });
    }

    if (args.tcp_port > 0) {
        SaveScheduler tcp_scheduler(machine.bus().save, [] {});
        SessionLoop tcp_loop(machine, tcp_scheduler, dumper, LoopSettings{});
        TcpHeadlessSession tcp;
        tcp.port = args.tcp_port;
        tcp.bus = &machine.bus();
        tcp.ppu = &machine.ppu();
        tcp.slice = [&tcp_loop] { tcp_loop.run_slice(); };
        tcp.stopped = [] { return runtime_session_stopped() != 0; };
        tcp.arm_thread = [] {
            host_stack_guard_arm_current(kGuestStackBudget);
            runtime_mark_present_stack_base();
        };
        tcp.save_state = [&snapshot](const std::string& path, std::string* why) {
            return debug::save_state(path.c_str(), snapshot, why);
        };
        tcp.load_state = [&machine, &snapshot](const std::string& path, std::string* why) {
            return load_state_and_resync(machine, snapshot, path, why);
        };
        tcp.misses = [] { return self_heal_misses_json(); };
        tcp.halt_steps = &tcp_loop.counters().halted_slices;
        tcp.last_step_cycles = &tcp_loop.counters().last_halted_cycles;
        tcp.folder = std::filesystem::current_path().string();
        tcp.require_token = debug_token_required();
        const bool served = run_tcp_headless(tcp);
        const bool save_failed = battery.flush() == FlushResult::Failed;
        write_session_diagnostics(options, "exit", machine.ppu().frame_counter);
        std::fflush(stdout);
        return served && !save_failed ? 0 : 1;
    }

    SessionReplay diagnostic_replay;
    SessionLoop* running_loop = nullptr;
    // Recordings of untranslated code carry which overlays were active, and
    // playback makes exactly those active.
    set_replay_overlay_hooks({overlay_adopt_parked, overlay_active_keys,
                              [](const std::vector<std::uint64_t>& keys, std::string& why) {
                                  return overlay_replay_set_active(keys, &why);
                              },
                              overlay_set_adoption_mode});
    {
        const SessionReplayStart start{argc, argv, &options, &args, &env, base, rom_sha1, !cheats.empty()};
        if (!diagnostic_replay.start(start, machine.bus(), machine.ppu(), snapshot, [&running_loop] {
                if (running_loop) running_loop->resync_frame();
            }))
            return SessionReplay::kStartFailed;
    }
    // The widescreen side-car, a developer probe (OXBOW_WS_WIP). Its active
    // fill runs guest code outside the machine's timeline.
    if (env_flag_on("OXBOW_WS_WIP")) {
        const char* refusal = nullptr;
        if (debug.recording() || debug.replaying() || diagnostic_replay.active())
            refusal = "an input or diagnostic replay records or plays";
        ws_sidecar_init_from_env(refusal);
    }

    SaveScheduler scheduler(machine.bus().save, [&battery] { (void)battery.flush(); });
    LoopSettings settings;
    std::unique_ptr<SessionWindow> window;
    std::unique_ptr<ObserveServer> observe;
    std::optional<FramePacer> pacer;
    std::optional<HostService> host_service;
    std::optional<SessionMenu> menu;
    if (args.window) {
        const bool touch_emulation = env.touch_emulation ? *env.touch_emulation : args.touch_emulation != 0;
        window = SessionWindow::open(args, options, machine.ppu(), view.resize_driven(), base, touch_emulation);
        if (!window) return 1;
        view.attach_window(&window->window());
        set_audio_probe_compile_clock(overlay_game_thread_compile_ns);
        menu.emplace();
        menu->attach(window->window(), options, args.gyro_sensitivity);
        // Long guest slices keep the window responsive.
        runtime_set_host_service_hook([&window] { window->window().service_events(); });
        // Debug requests are answered between frames, on this thread.
        if (const int port = observe_port(args.tcp_observe_port, env.tcp_observe)) {
            ObserveSetup setup;
            setup.port = port;
            setup.bus = &machine.bus();
            setup.ppu = &machine.ppu();
            setup.save_state = [&snapshot](const std::string& path, std::string* why) {
                return debug::save_state(path.c_str(), snapshot, why);
            };
            setup.load_state = [&machine, &snapshot, &running_loop](const std::string& path, std::string* why) {
                if (!load_state_and_resync(machine, snapshot, path, why)) return false;
                if (running_loop) running_loop->resync_frame();
                return true;
            };
            setup.misses = [] { return self_heal_misses_json(); };
            // Entering or leaving a pause drops the sound queued so far.
            const auto drop_sound = [&machine, &window] {
                machine.bus().audio.discard_pending_output();
                window->window().reset_audio();
            };
            setup.pause = [&host_service, drop_sound] {
                if (!host_service) return;
                host_service->set_paused(true);
                drop_sound();
            };
            setup.resume = [&host_service, drop_sound] {
                if (!host_service) return;
                drop_sound();
                host_service->set_paused(false);
            };
            setup.paused = [&host_service] { return host_service && host_service->paused(); };
            setup.folder = std::filesystem::current_path().string();
            setup.require_token = debug_token_required();
            observe = start_observe(setup);
            if (!observe) return 1;
        }
        pacer.emplace(FramePacer::kGbaFramesPerSecond);
        HostServiceSetup hs;
        hs.window = &window->window();
        hs.bus = &machine.bus();
        hs.ppu = &machine.ppu();
        hs.snapshot = &snapshot;
        hs.script = debug.assist.empty() ? nullptr : &debug.assist;
        hs.pacer = &*pacer;
        hs.state_dir = args.state_dir;
        hs.rom_path = args.rom_path;
        // Recorded or scripted keys stand in for the player's.
        hs.player_keys = !debug.replaying() && !debug.autopilot && !diagnostic_replay.playing() &&
                         capture_keys.events.empty();
        hs.loads_allowed = !diagnostic_replay.playing();
        hs.replay_playing = diagnostic_replay.playing();
        hs.gyro_sensitivity = &menu->gyro_sensitivity;
        hs.gyro_calibration = effective_gyro_calibration(options);
        hs.fullscreen_mode = args.fullscreen;
        hs.rewind_depth = rewind_depth(options);
        hs.rewind_interval = effective_rewind_interval(options);
        hs.load_state = [&machine, &snapshot](const std::string& path, std::string* why) {
            return load_state_and_resync(machine, snapshot, path, why);
        };
        hs.resync = [&running_loop] {
            if (running_loop) running_loop->resync_frame();
        };
        hs.flush_battery = [&battery] { return static_cast<int>(battery.flush()); };
        hs.battery_path = battery.path();
        hs.suspend_enabled = options.suspend_enabled;
        hs.menu = menu->bridge.menu ? &menu->bridge : nullptr;
        host_service.emplace(std::move(hs));
        capture_keys.apply(machine.bus().io);
        settings.present = [&window, &machine, &view, &host_service, &pacer, &observe, &capture_keys,
                            base_period = pacer->period_ns] {
            if (observe) {
                observe->poll();
                if (observe->finished()) return false;  // "quit", or the port was taken
            }
            (void)view.update_view();  // a new view drops the stale frame
            if (ws_sidecar_enabled()) {
                if (!ws_sidecar_active_mode()) ws_sidecar_sync_frame();
                else if (machine.ppu().view_width() > 240) ws_sidecar_active_fill();
            }
            window->push_audio(machine.bus().audio);
            window->present(machine.ppu());
            if (capture::requested()) {
                if (capture::should_exit()) return false;
                capture_keys.apply(machine.bus().io);
            }
            if (!host_service->step()) return false;
            // Fast-forward shortens the frame period by the window's multiplier.
            pacer->period_ns = host_service->fast_forward_active()
                                   ? base_period / host_service->fast_forward_multiplier()
                                   : base_period;
            // Paused: the window and the debug port stay live, the guest waits.
            while (host_service->paused()) {
                SDL_Delay(10);
                if (observe) {
                    observe->poll();
                    if (observe->finished()) return false;
                }
                if (!host_service->step()) return false;
            }
            return true;
        };
        pacer->uncapped = args.uncapped != 0;
        settings.pacer = &*pacer;
    }
    settings.frame_limit = args.frames_set ? args.frames : -1;
    if (args.steps_set) settings.step_limit = static_cast<std::int64_t>(step_value);
    SessionLoop loop(machine, scheduler, dumper, settings);
    // A playback's keys come from the recording alone.
    if (debug.replaying() && !diagnostic_replay.playing()) loop.set_input_replay(&debug.replay);
    if (debug.recording()) loop.set_input_recorder(&debug.recorder);
    if (debug.autopilot && !diagnostic_replay.playing()) loop.set_autopilot(&*debug.autopilot);
    if (wram_trace.is_open()) loop.set_wram_trace(&wram_trace);
    running_loop = &loop;
    if (diagnostic_replay.active())
        loop.set_frame_boundary({[&diagnostic_replay] { diagnostic_replay.frame_end(); },
                                 [&diagnostic_replay](char marker) { return diagnostic_replay.frame_begin(marker); }},
                                env.present_in_place);
    else if (env.present_in_place && loop.install_headless_present_hook())
        std::fprintf(stderr, "[oxbow:runtime] headless present-in-place ON (unwind at final frame only; "
                             "OXBOW_PRESENT_IN_PLACE=0 to disable)\n");

    // The thread about to run guest code arms its stack budget.
    host_stack_guard_arm_current(kGuestStackBudget);
    const auto started = std::chrono::steady_clock::now();
    loop.run();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    if (loop.guest_stopped())
        std::fprintf(stderr, "[oxbow:runtime] guest stopped: %s\n", runtime_session_stop_message());
    debug.recorder.close();
    const bool played_back = diagnostic_replay.playing();
    const int replay_status = diagnostic_replay.finish(0);
    observe.reset();
    runtime_set_host_service_hook({});
    menu.reset();
    const std::uint64_t hd_presented = window ? window->hd_presented() : 0;
    window.reset();  // closes the window and prints its session health
    capture::finish();

    // Exit sequence.
    const LoopCounters& counters = loop.counters();
    gba::GbaBus& bus = machine.bus();
    gba::GbaPpu& ppu = machine.ppu();
    if (env.mmio_dump && !env.mmio_dump->empty()) {
        std::string message;
        if (write_mmio_dump(*env.mmio_dump, message)) std::fputs(message.c_str(), stderr);
    }
    ExitOutcome outcome;
    outcome.save_not_written = battery.flush() == FlushResult::Failed;
    if (settings.frame_limit >= 0) {
        SessionLineInfo line;
        line.start_frame = loop.start_frame();
        line.end_frame = ppu.frame_counter;
        line.presented = counters.frames_presented;
        line.view_width = ppu.view_width();
        line.uncapped = args.uncapped != 0;
        line.seconds = seconds;
        std::fputs(format_session_line(line).c_str(), stdout);
    }
    write_session_diagnostics(options, "exit", ppu.frame_counter);
    if (!args.dump_state_path.empty()) {
        // This run's counters go on from the loaded ones.
        // Slices the machine finished: one the frame limit cut short goes
        // on in a run loaded from this state, which counts it when it ends.
        steps_done += counters.slices - (loop.ended_mid_slice() && counters.slices ? 1 : 0) +
                      (g_irq_forced_steps - irq_forced_steps_at_start);
        halted_cycles += counters.halted_cycles;
        if (counters.slices) seen_frame = counters.last_frame_seen;
        if (!debug::save_state(args.dump_state_path.c_str(), snapshot, &error)) {
            std::fprintf(stderr, "%s", format_final_snapshot_failed(error).c_str());
            return 1;
        }
    }
    if (ws_sidecar_active_mode()) ws_sidecar_active_fill();
    (void)write_exit_picture(bus, ppu, args.dump_bmp_path, args.dump_png_path);
    if (const gba::GbaHighResolutionFrame* hd = ppu.high_resolution_frame()) {
        PresentationInfo p;
        p.scale = hd->scale;
        p.effective_width = hd->pixels() ? hd->scale * hd->width : ppu.view_width();
        p.effective_height = hd->pixels() ? hd->scale * hd->height : ppu.view_height();
        p.complete_frames = hd->complete_frames;
        p.affine_lines = hd->affine_lines;
        p.samples = hd->samples;
        p.hd_presented = hd_presented;
        p.deferred = hd->deferred_rendering() ? 1 : 0;
        p.captured_lines = hd->captured_lines;
        std::fputs(format_presentation_lines(p).c_str(), stdout);
    }
    FinalLineInfo final_line;
    final_line.pc = g_cpu.R[15];
    final_line.unmapped = static_cast<std::size_t>(bus.unmapped_count);
    final_line.io_unhandled = static_cast<std::size_t>(bus.io.io_unhandled);
    final_line.steps = counters.slices;
    final_line.cycles = counters.halted_cycles;
    final_line.vcount = ppu.vcount;
    final_line.ppu_frames = ppu.frame_counter;
    final_line.frames_presented = static_cast<int>(counters.frames_presented);
    std::fputs(format_final_line(final_line).c_str(), stdout);
    std::fputs(format_nonzero_line(bus.palette, bus.vram, bus.oam).c_str(), stdout);
    // The diagnostic logs their switches name.
    const auto save_log = [](const std::optional<std::string>& path, const char* what,
                             std::uint32_t (*save)(const char*)) {
        if (!path) return;
        const std::uint32_t records = save(path->c_str());
        // 0 is also what a failed write answers: only a file written says saved.
        std::error_code ec;
        if (records == 0 && (!fs::is_regular_file(*path, ec) || fs::file_size(*path, ec) == 0 || ec)) {
            std::fprintf(stderr, "[oxbow:runtime] %s not saved: nothing was written to \"%s\"\n", what,
                         path->c_str());
            return;
        }
        std::printf("%s_saved path=\"%s\" records=%u\n", what, path->c_str(), records);
    };
    save_log(env.fp_save, "fp_ring", runtime_fp_save_file);
    save_log(env.irq_log, "irq_log", runtime_irq_log_save_file);
    save_log(env.swi_log, "swi_log", runtime_swi_log_save_file);
    if (env.iwram_dump) {
        std::string out_line, err_line;
        write_iwram_dump(*env.iwram_dump, bus.iwram, out_line, err_line);
        std::fputs(out_line.c_str(), stdout);
        std::fputs(err_line.c_str(), stderr);
    }
    if (const char* ws_dump = std::getenv("OXBOW_WS_PROBE_DUMP"); ws_dump && *ws_dump && ws_provenance_armed())
        (void)ws_provenance_dump(ws_dump, static_cast<int>(g_ws_extra));
    if (const char* sc_dump = std::getenv("OXBOW_WS_SC_DUMP"); sc_dump && *sc_dump && ws_sidecar_enabled())
        (void)ws_sidecar_dump(sc_dump, static_cast<int>(g_ws_extra));
    overlay_loader_shutdown();
    self_heal_write_report(frag_path.empty() ? nullptr : frag_path.c_str());
    if (!cov_path.empty()) self_heal_write_coverage_json(cov_path.c_str());
    std::fflush(stdout);
    if (played_back && replay_status != 0) return replay_status;
    if (loop.guest_stopped() || capture::failed()) return 1;
    return exit_code(outcome);
}

}  // namespace

int run_game(int argc, char** argv, const RunOptions& options) {
    // File-system and allocation failures anywhere in a session end it with
    // a tagged line, never with an exception escaping to the caller.
    try {
        return run_session(argc, argv, options);
    } catch (const std::exception& e) {
        return fail(e.what());
    }
}

}  // namespace oxbow
