#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "runtime/options/command_line.h"

namespace {

struct Parsed {
    bool ok = false;
    std::string error;
    oxbow::Args args;
};

Parsed parse(std::vector<std::string> words, oxbow::CaptureArgFn capture = nullptr) {
    words.insert(words.begin(), "tova");
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    Parsed p;
    p.error = "untouched";
    p.ok = oxbow::parse_cli(static_cast<int>(words.size()), argv.data(), p.args, &p.error);
    if (capture) {
        p.args = oxbow::Args{};
        p.ok = oxbow::parse_cli(static_cast<int>(words.size()), argv.data(), p.args, &p.error, capture);
    }
    return p;
}

std::string config_of(std::vector<std::string> words) {
    words.insert(words.begin(), "tova");
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    oxbow::Args args;
    oxbow::find_config_arg(static_cast<int>(words.size()), argv.data(), args);
    return args.config_path;
}

TEST(CommandLine, OnlyTheProgramLeavesDefaults) {
    const Parsed p = parse({});
    ASSERT_TRUE(p.ok);
    const oxbow::Args d;
    EXPECT_EQ(p.args.config_path, "game.toml");
    EXPECT_EQ(p.args.frames, -1);
    EXPECT_EQ(p.args.steps, 16);
    EXPECT_EQ(p.args.scale, 3);
    EXPECT_EQ(p.args.volume, 100);
    EXPECT_EQ(p.args.audio_rate, 65536);
    EXPECT_EQ(p.args.scanline_strength, 35);
    EXPECT_EQ(p.args.internal_resolution, 1);
    EXPECT_EQ(p.args.bios_skip_intro, -1);
    EXPECT_EQ(p.args.view_width, 240);
    EXPECT_FLOAT_EQ(p.args.gyro_sensitivity, 0.25f);
    EXPECT_EQ(p.args.bios_sha1, oxbow::kRetailBiosSha1);
    EXPECT_EQ(p.args.quiet, 0);
    EXPECT_EQ(p.args.window, 0);
}

struct Accepted {
    std::vector<std::string> words;
    std::function<bool(const oxbow::Args&)> check;
};

TEST(CommandLine, EveryOptionSetsItsField) {
    using A = const oxbow::Args&;
    const std::vector<Accepted> cases = {
        {{"--config", "x.toml"}, [](A a) { return a.config_path == "game.toml"; }},  // the pre-scan's job
        {{"--bios", "b.bin"}, [](A a) { return a.bios_path == "b.bin" && a.bios_path_given == 1; }},
        {{"--bios", ""}, [](A a) { return a.bios_path.empty() && a.bios_path_given == 1; }},
        {{"--rom", "g.gba"}, [](A a) { return a.rom_path == "g.gba"; }},
        {{"--bios-sha1", "ABCdef"}, [](A a) { return a.bios_sha1 == "abcdef"; }},
        {{"--rom-sha1", "ABCdef"}, [](A a) { return a.rom_sha1 == "abcdef"; }},
        {{"--rom-crc32", "0xDEADBEEF"}, [](A a) { return a.rom_crc32 == 0xDEADBEEF; }},
        {{"--rom-crc32", "nonsense"}, [](A a) { return a.rom_crc32 == 0; }},
        {{"--steps", "100"}, [](A a) { return a.steps == 100 && a.steps_set == 1; }},
        {{"--frames", "-1"}, [](A a) { return a.frames == -1 && a.frames_set == 1; }},
        {{"--frames", "300"}, [](A a) { return a.frames == 300 && a.frames_set == 1; }},
        {{"--scale", "4"}, [](A a) { return a.scale == 4; }},
        {{"--tcp", "0"}, [](A a) { return a.tcp_port == 0 && a.quiet == 1; }},
        {{"--tcp", "65535"}, [](A a) { return a.tcp_port == 65535 && a.quiet == 1; }},
        {{"--dump-bmp", "o.bmp"}, [](A a) { return a.dump_bmp_path == "o.bmp"; }},
        {{"--dump-png", "o.png"}, [](A a) { return a.dump_png_path == "o.png"; }},
        {{"--dump-state", "s.st"}, [](A a) { return a.dump_state_path == "s.st"; }},
        {{"--load-state", "l.st"}, [](A a) { return a.load_state_path == "l.st"; }},
        {{"--view-width", "240"}, [](A a) { return a.view_width == 240; }},
        {{"--view-width", "424"}, [](A a) { return a.view_width == 424; }},
        {{"--resize-view"}, [](A a) { return a.resize_view == 1; }},
        {{"--resize-view", "--no-resize-view"}, [](A a) { return a.resize_view == 0; }},
        {{"--touch-emulation"}, [](A a) { return a.touch_emulation == 1; }},
        {{"--view-density"}, [](A a) { return a.view_density == 1; }},
        {{"--start-paused"}, [](A a) { return a.start_paused == 1; }},
        {{"--tcp-observe", "1"}, [](A a) { return a.tcp_observe_port == 1; }},
        {{"--tcp-observe", "65535"}, [](A a) { return a.tcp_observe_port == 65535; }},
        {{"--widescreen", "40"}, [](A a) { return a.view_width == 320; }},
        {{"--widescreen", "0"}, [](A a) { return a.view_width == 240; }},
        {{"--widescreen", "1073741703"}, [](A a) { return a.view_width == 2147483646; }},
        {{"--save", "a.sav"}, [](A a) { return a.save_path == "a.sav"; }},
        {{"--save-path", "b.sav"}, [](A a) { return a.save_path == "b.sav"; }},
        {{"--replay-diagnostic", "r.txt"}, [](A a) { return a.replay_diagnostic_path == "r.txt"; }},
        {{"--state-dir", "st"}, [](A a) { return a.state_dir == "st"; }},
        {{"--screen", "frontlit"}, [](A a) { return a.screen == "frontlit"; }},
        {{"--screen", ""}, [](A a) { return a.screen.empty(); }},
        {{"--fullscreen"}, [](A a) { return a.fullscreen == 1; }},
        {{"--fullscreen=7"}, [](A a) { return a.fullscreen == 2; }},
        {{"--fullscreen=-3"}, [](A a) { return a.fullscreen == 0; }},
        {{"--fullscreen=0x1"}, [](A a) { return a.fullscreen == 1; }},
        {{"--audio-rate", "8000"}, [](A a) { return a.audio_rate == 8000; }},
        {{"--audio-rate", "96000"}, [](A a) { return a.audio_rate == 96000; }},
        {{"--volume", "0x40"}, [](A a) { return a.volume == 64; }},
        {{"--volume", "010"}, [](A a) { return a.volume == 8; }},
        {{"--volume", "0"}, [](A a) { return a.volume == 0; }},
        {{"--integer-scale", "1"}, [](A a) { return a.integer_scale == 1; }},
        {{"--stretch", "1"}, [](A a) { return a.stretch == 1; }},
        {{"--scanlines", "1", "--scanlines", "0"}, [](A a) { return a.scanlines == 0; }},
        {{"--scanline-strength", "100"}, [](A a) { return a.scanline_strength == 100; }},
        {{"--linear-filter", "1"}, [](A a) { return a.linear_filter == 1; }},
        {{"--sharp-filter", "1"}, [](A a) { return a.sharp_filter == 1; }},
        {{"--internal-resolution", "68"}, [](A a) { return a.internal_resolution == 68; }},
        {{"--affine-filter", "1"}, [](A a) { return a.affine_filter == 1; }},
        {{"--gyro-sensitivity", "0.25"}, [](A a) { return a.gyro_sensitivity == 0.25f; }},
        {{"--gyro-sensitivity", "4"}, [](A a) { return a.gyro_sensitivity == 4.0f; }},
        {{"--quiet"}, [](A a) { return a.quiet == 1; }},
        {{"--bios-hle"}, [](A a) { return a.bios_hle == 1; }},
        {{"--bios-hle", "--no-bios-hle"}, [](A a) { return a.bios_hle == 0; }},
        {{"--bios-hle-keep-intro"}, [](A a) { return a.bios_hle_keep_intro == 1; }},
        {{"--bios-skip-intro"}, [](A a) { return a.bios_skip_intro == 1; }},
        {{"--no-bios-skip-intro"}, [](A a) { return a.bios_skip_intro == 0; }},
        {{"--uncapped"}, [](A a) { return a.uncapped == 1; }},
        {{"--window"}, [](A a) { return a.window == 1 && a.run_mode_set == 1 && a.quiet == 1; }},
        {{"--no-window"}, [](A a) { return a.window == 0 && a.run_mode_set == 1 && a.quiet == 0; }},
        {{"--window", "--no-window"}, [](A a) { return a.window == 0 && a.quiet == 1; }},
        {{"--help"}, [](A a) { return a.quiet == 0; }},
        {{"-h"}, [](A a) { return a.quiet == 0; }},
        {{"other.toml"}, [](A a) { return a.config_path == "game.toml"; }},
        {{"--rom", "a.gba", "--rom", "b.gba"}, [](A a) { return a.rom_path == "b.gba"; }},
        {{"--rom", "--quiet"}, [](A a) { return a.rom_path == "--quiet" && a.quiet == 0; }},
    };
    for (const Accepted& c : cases) {
        const Parsed p = parse(c.words);
        std::string joined;
        for (const std::string& w : c.words) joined += w + " ";
        EXPECT_TRUE(p.ok) << joined << ": " << p.error;
        EXPECT_TRUE(c.check(p.args)) << joined;
    }
}

struct Refused {
    std::vector<std::string> words;
    const char* message;
};

TEST(CommandLine, RefusedValuesGiveTheirMessages) {
    const std::vector<Refused> cases = {
        {{"--steps", "x"}, "invalid --steps value"},
        {{"--steps", "-1"}, "invalid --steps value"},
        {{"--frames", "1e3"}, "invalid --frames value"},
        {{"--scale", ""}, "invalid --scale value"},
        {{"--scale", "0"}, "invalid --scale value"},
        {{"--scale", "9"}, "invalid --scale value"},
        {{"--tcp", "abc"}, "invalid --tcp value"},
        {{"--tcp", "-1"}, "invalid --tcp value"},
        {{"--tcp", "65536"}, "invalid --tcp value"},
        {{"--view-width", "239"}, "invalid --view-width value (expected >= 240)"},
        {{"--tcp-observe", "0"}, "invalid --tcp-observe port"},
        {{"--tcp-observe", "65536"}, "invalid --tcp-observe port"},
        {{"--widescreen", "-1"}, "invalid --widescreen value (expected >= 0)"},
        {{"--widescreen", "1073741704"}, "invalid --widescreen value (expected >= 0)"},
        {{"--fullscreen=a"}, "invalid --fullscreen value (expected 0..2)"},
        {{"--fullscreen="}, "invalid --fullscreen value (expected 0..2)"},
        {{"--audio-rate", "7999"}, "invalid --audio-rate value (expected 8000..96000 Hz)"},
        {{"--audio-rate", "96001"}, "invalid --audio-rate value (expected 8000..96000 Hz)"},
        {{"--volume", "101"}, "invalid --volume value (expected 0..100)"},
        {{"--screen", "bogus"}, "invalid --screen value \"bogus\" (expected raw, unlit, frontlit, backlit, classic)"},
        {{"--screen", "Backlit"}, "invalid --screen value \"Backlit\" (expected raw, unlit, frontlit, backlit, classic)"},
        {{"--volume", "50%"}, "invalid --volume value (expected 0..100)"},
        {{"--volume", "-1"}, "invalid --volume value (expected 0..100)"},
        {{"--integer-scale", "2"}, "invalid --integer-scale value (expected 0..1)"},
        {{"--stretch", "2"}, "invalid --stretch value (expected 0..1)"},
        {{"--scanlines", "-1"}, "invalid --scanlines value (expected 0..1)"},
        {{"--scanline-strength", "101"}, "invalid --scanline-strength value (expected 0..100)"},
        {{"--linear-filter", "2"}, "invalid --linear-filter value (expected 0 or 1)"},
        {{"--sharp-filter", "2"}, "invalid --sharp-filter value (expected 0 or 1)"},
        {{"--affine-filter", "-1"}, "invalid --affine-filter value (expected 0 or 1)"},
        {{"--internal-resolution", "0"}, "--internal-resolution must be from 1 through 68"},
        {{"--internal-resolution", "69"}, "--internal-resolution must be from 1 through 68"},
        {{"--gyro-sensitivity", "0.2"}, "invalid --gyro-sensitivity value (expected 0.25..4.00)"},
        {{"--gyro-sensitivity", "4.01"}, "invalid --gyro-sensitivity value (expected 0.25..4.00)"},
        {{"--gyro-sensitivity", "inf"}, "invalid --gyro-sensitivity value (expected 0.25..4.00)"},
        {{"--gyro-sensitivity", "nan"}, "invalid --gyro-sensitivity value (expected 0.25..4.00)"},
        {{"--gyro-sensitivity", "1x"}, "invalid --gyro-sensitivity value (expected 0.25..4.00)"},
        {{"--gyro-sensitivity", ""}, "invalid --gyro-sensitivity value (expected 0.25..4.00)"},
        {{"--rom"}, "missing value for --rom"},
        {{"--frames"}, "missing value for --frames"},
        {{"--config"}, "missing value for --config"},
        {{"--bogus"}, "unknown argument --bogus"},
        {{""}, "unknown argument "},
        {{"-x"}, "unknown argument -x"},
        {{"--quiet", "--frames", "nope", "--bogus"}, "invalid --frames value"},
    };
    for (const Refused& c : cases) {
        const Parsed p = parse(c.words);
        std::string joined;
        for (const std::string& w : c.words) joined += "[" + w + "]";
        EXPECT_FALSE(p.ok) << joined;
        EXPECT_EQ(p.error, c.message) << joined;
    }
}

TEST(CommandLine, FieldsBeforeTheFailingArgumentKeepTheirValues) {
    const Parsed p = parse({"--rom", "g.gba", "--quiet", "--bogus", "--uncapped"});
    EXPECT_FALSE(p.ok);
    EXPECT_EQ(p.args.rom_path, "g.gba");
    EXPECT_EQ(p.args.quiet, 1);
    EXPECT_EQ(p.args.uncapped, 0);
}

TEST(CommandLine, ValueTableListsEveryValueOption) {
    EXPECT_EQ(oxbow::kCliValueFlags.size(), 42u);
    for (const oxbow::CliValueFlag& f : oxbow::kCliValueFlags) EXPECT_EQ(std::string(f.text).size(), f.length);
    EXPECT_STREQ(oxbow::kCliValueFlags.front().text, "--config");
    EXPECT_STREQ(oxbow::kCliValueFlags.back().text, "--exit-at-frame");
    // Each value option of the parser, when last, must report a missing value
    // and never the internal table error.
    for (const char* option : {"--config", "--bios", "--rom", "--bios-sha1", "--rom-sha1", "--rom-crc32",
                               "--steps", "--frames", "--scale", "--tcp", "--tcp-observe", "--dump-bmp",
                               "--dump-png", "--load-state", "--dump-state", "--view-width", "--widescreen",
                               "--save", "--save-path", "--gyro-sensitivity", "--sharp-filter",
                               "--linear-filter", "--affine-filter", "--internal-resolution", "--screen",
                               "--integer-scale", "--stretch", "--scanlines", "--scanline-strength", "--volume",
                               "--audio-rate", "--replay-diagnostic", "--state-dir"}) {
        EXPECT_TRUE(oxbow::is_cli_value_flag(option)) << option;
        const Parsed p = parse({option});
        EXPECT_EQ(p.error, std::string("missing value for ") + option);
    }
    EXPECT_FALSE(oxbow::is_cli_value_flag("--config="));
    EXPECT_FALSE(oxbow::is_cli_value_flag("--quiet"));
}

bool fake_capture(int argc, char** argv, int& index) {
    const std::string arg = argv[index];
    if (arg == "--capture-out" && index + 1 < argc) {
        ++index;
        return true;
    }
    if (arg == "--capture-size") {
        ++index;  // moved but refused
        return false;
    }
    return false;
}

TEST(CommandLine, CaptureOptionsTurnOnWindowQuietAndUncapped) {
    Parsed p = parse({"--capture-out", "dir", "--frames", "5"}, fake_capture);
    ASSERT_TRUE(p.ok) << p.error;
    EXPECT_EQ(p.args.window, 1);
    EXPECT_EQ(p.args.quiet, 1);
    EXPECT_EQ(p.args.uncapped, 1);
    EXPECT_EQ(p.args.run_mode_set, 1);
    EXPECT_EQ(p.args.frames, 5);

    p = parse({"--capture-size", "9"}, fake_capture);
    EXPECT_FALSE(p.ok);
    EXPECT_EQ(p.error, "");

    // A capture option the module refuses without moving on stops the
    // parse too (the module has printed its reason).
    p = parse({"--capture-wav"}, [](int, char**, int&) { return false; });
    EXPECT_FALSE(p.ok);
    EXPECT_EQ(p.error, "invalid capture option --capture-wav");

    // Without the capture module the option is unknown.
    p = parse({"--capture-out", "dir"});
    EXPECT_FALSE(p.ok);
    EXPECT_EQ(p.error, "unknown argument --capture-out");
}

TEST(CommandLinePrescan, FindsTheConfigurationFile) {
    const std::pair<std::vector<std::string>, const char*> cases[] = {
        {{}, "game.toml"},
        {{"--config", "a.toml"}, "a.toml"},
        {{"a.toml", "b.toml"}, "b.toml"},
        {{"a.toml", "--config", "c.toml"}, "c.toml"},
        {{"--config", "c.toml", "d.toml"}, "d.toml"},
        {{"--rom", "game.gba"}, "game.toml"},               // values of value options are skipped
        {{"--capture-out", "dir"}, "game.toml"},            // capture values too
        {{"--quiet", "x.toml"}, "x.toml"},
        {{"", "y.toml"}, "y.toml"},
        {{"--config"}, "game.toml"},                        // no value: a flag
        {{"z.toml", "--rom"}, "z.toml"},
        {{"--config", "--rom"}, "--rom"},
    };
    for (const auto& [words, expected] : cases) EXPECT_EQ(config_of(words), expected);
}

TEST(RunOptionsFold, TitleDigestCrcAndSavePath) {
    oxbow::RunOptions options;
    oxbow::Args a = oxbow::make_default_args(options);
    EXPECT_EQ(a.short_name, "");
    EXPECT_EQ(a.rom_sha1, "");
    EXPECT_EQ(a.rom_crc32, 0u);

    options.title = "TOVA";
    options.rom_sha1 = "ABCDEF0123";
    options.rom_crc32 = 0x1234;
    options.save_path = "saves/x.sav";
    a = oxbow::make_default_args(options);
    EXPECT_EQ(a.short_name, "TOVA");
    EXPECT_EQ(a.rom_sha1, "abcdef0123");
    EXPECT_EQ(a.rom_crc32, 0x1234u);
    oxbow::apply_run_options_save_path(options, a);
    EXPECT_EQ(a.save_path, "saves/x.sav");
    a.save_path = "given.sav";
    oxbow::apply_run_options_save_path(options, a);
    EXPECT_EQ(a.save_path, "given.sav");

    options.save_path = "";
    a = oxbow::make_default_args(options);
    oxbow::apply_run_options_save_path(options, a);
    EXPECT_EQ(a.save_path, "");
}

}  // namespace

namespace {

TEST(RunOptionsFold, GyroCalibration) {
    oxbow::RunOptions o;
    for (float bad : {0.0f, -2.0f, INFINITY, NAN}) {
        o.gyro_calibration = bad;
        o.gyro_used = 1;
        EXPECT_EQ(oxbow::effective_gyro_calibration(o), 1.0f);
        EXPECT_EQ(oxbow::gyro_calibration_line(o, 0.5f), "");
    }
    o.gyro_calibration = 1.5f;
    EXPECT_EQ(oxbow::gyro_calibration_line(o, 2.0f), "gyro_sensitivity: user=2.00x calibration=1.50 effective=3.00x\n");
    o.gyro_used = 0;
    EXPECT_EQ(oxbow::gyro_calibration_line(o, 2.0f), "");
}

TEST(RunOptionsFold, SlotsRewindAndAutosave) {
    oxbow::RunOptions o;
    const std::pair<int, unsigned> slots[] = {{0, 9}, {1, 1}, {10, 10}, {200, 10}};
    for (const auto& [in, out] : slots) {
        o.state_slots = static_cast<std::uint8_t>(in);
        EXPECT_EQ(oxbow::effective_state_slots(o), out) << in;
    }
    o.rewind_seconds = 0;
    o.rewind_interval = 15;
    EXPECT_EQ(oxbow::rewind_depth(o), 0u);
    o.rewind_seconds = 10;
    EXPECT_EQ(oxbow::rewind_depth(o), (15u + 600u - 1u) / 15u + 1u);
    o.rewind_interval = 0;
    EXPECT_EQ(oxbow::effective_rewind_interval(o), 1u);
    EXPECT_EQ(oxbow::rewind_depth(o), 601u);

    o.suspend_enabled = 1;
    o.autosave_seconds = 30;
    oxbow::AutosaveConditions c;
    c.windowed = true;
    EXPECT_EQ(oxbow::autosave_interval_frames(o, c), 1800u);
    for (bool oxbow::AutosaveConditions::*blocker :
         {&oxbow::AutosaveConditions::tcp_port, &oxbow::AutosaveConditions::input_replay,
          &oxbow::AutosaveConditions::load_state, &oxbow::AutosaveConditions::diagnostic_replay}) {
        oxbow::AutosaveConditions b = c;
        b.*blocker = true;
        EXPECT_EQ(oxbow::autosave_interval_frames(o, b), 0u);
    }
    c.windowed = false;
    EXPECT_EQ(oxbow::autosave_interval_frames(o, c), 0u);
    c.windowed = true;
    o.suspend_enabled = 0;
    EXPECT_EQ(oxbow::autosave_interval_frames(o, c), 0u);
}

TEST(RunOptionsFold, FrameHookInfoFromTheView) {
    oxbow::ViewGeometry v;
    v.left = 40;
    v.right = 44;
    v.top = 2;
    v.bottom = 3;
    std::uint8_t io[1024] = {};
    const oxbow::FrameHookInfo i = oxbow::make_frame_hook_info(77, v, io, 5);
    EXPECT_EQ(i.frame, 77u);
    EXPECT_EQ(i.view_width, 324u);
    EXPECT_EQ(i.view_height, 165u);
    EXPECT_EQ(i.left, 40u);
    EXPECT_EQ(i.bottom, 3u);
    EXPECT_EQ(i.io, io);
    EXPECT_EQ(i.io_size, 1024u);
    EXPECT_EQ(i.state_epoch, 5u);
}

}  // namespace
