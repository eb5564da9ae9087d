#include "runtime/options/command_line.h"

#include <cmath>
#include <cstdlib>
#include <string_view>

#include "host/color_lut/color_lut.h"
#include "runtime/options/text_readers.h"

namespace oxbow {

bool is_cli_value_flag(std::string_view option) {
    for (const CliValueFlag& f : kCliValueFlags) {
        if (std::string_view(f.text, f.length) == option) return true;
    }
    return false;
}

void find_config_arg(int argc, char** argv, Args& args) {
    int i = 1;
    while (i < argc) {
        const std::string_view arg = argv[i] ? argv[i] : "";
        if (arg.empty()) {
            i += 1;
        } else if (arg == "--config" && i + 1 < argc) {
            args.config_path = argv[i + 1] ? argv[i + 1] : "";
            i += 2;
        } else if (is_cli_value_flag(arg) && i + 1 < argc) {
            i += 2;
        } else if (arg[0] != '-') {
            args.config_path = std::string(arg);
            i += 1;
        } else {
            i += 1;
        }
    }
}

namespace {

class CliParser {
public:
    CliParser(int argc, char** argv, Args& args, std::string* error)
        : argc_(argc), argv_(argv), args_(args), error_(error) {}

    bool run(CaptureArgFn capture);

private:
    std::string_view arg(int i) const { return argv_[i] ? argv_[i] : ""; }
    void fail(std::string message) {
        if (error_) *error_ = std::move(message);
    }
    // The value of a value-taking option, or false with the message set.
    bool take_value(std::string_view option, std::string_view& value);
    // A value read with parse_int and checked against [lo, hi].
    bool take_int(std::string_view option, std::int32_t lo, std::int32_t hi, std::int32_t& out,
                  const std::string& message);
    bool take_text(std::string_view option, std::string& out);
    bool parse_one(std::string_view a);

    int argc_;
    char** argv_;
    Args& args_;
    std::string* error_;
    int i_ = 1;
};

bool CliParser::take_value(std::string_view option, std::string_view& value) {
    if (!is_cli_value_flag(option)) {
        fail("internal: value flag " + std::string(option) + " is missing from kCliValueFlags");
        return false;
    }
    if (i_ + 1 < argc_) {
        ++i_;
        value = arg(i_);
        return true;
    }
    fail("missing value for " + std::string(option));
    return false;
}

bool CliParser::take_int(std::string_view option, std::int32_t lo, std::int32_t hi, std::int32_t& out,
                         const std::string& message) {
    std::string_view value;
    if (!take_value(option, value)) return false;
    std::int32_t parsed = 0;
    if (!parse_int(value, parsed) || parsed < lo || parsed > hi) {
        fail(message);
        return false;
    }
    out = parsed;
    return true;
}

bool CliParser::take_text(std::string_view option, std::string& out) {
    std::string_view value;
    if (!take_value(option, value)) return false;
    out = std::string(value);
    return true;
}

constexpr std::int32_t kIntMin = INT32_MIN;
constexpr std::int32_t kIntMax = INT32_MAX;
// Largest N for which 240 + 2N still fits a signed 32-bit value.
constexpr std::int32_t kWidescreenMax = 0x3FFFFF87;

bool CliParser::parse_one(std::string_view a) {
    std::string_view value;
    std::int32_t n = 0;
    auto flag01 = [&](std::uint8_t& field, std::int32_t maximum) {
        const std::string message =
            "invalid " + std::string(a) + " value (expected 0.." + std::to_string(maximum) + ")";
        if (!take_int(a, 0, maximum, n, message)) return false;
        field = n != 0;
        return true;
    };
    auto filter01 = [&](std::uint8_t& field) {
        if (!take_int(a, 0, 1, n, "invalid " + std::string(a) + " value (expected 0 or 1)")) return false;
        field = n != 0;
        return true;
    };

    if (a == "--config") return take_value(a, value);
    if (a == "--bios") {
        if (!take_text(a, args_.bios_path)) return false;
        args_.bios_path_given = 1;
        return true;
    }
    if (a == "--rom") return take_text(a, args_.rom_path);
    if (a == "--bios-sha1" || a == "--rom-sha1") {
        if (!take_value(a, value)) return false;
        (a == "--bios-sha1" ? args_.bios_sha1 : args_.rom_sha1) = lower_ascii(value);
        return true;
    }
    if (a == "--rom-crc32") {
        if (!take_value(a, value)) return false;
        args_.rom_crc32 = parse_hex_u32(value);
        return true;
    }
    if (a == "--steps") {
        // A count of slices: never negative.
        if (!take_int(a, 0, kIntMax, args_.steps, "invalid --steps value")) return false;
        args_.steps_set = 1;
        return true;
    }
    if (a == "--frames") {
        if (!take_int(a, kIntMin, kIntMax, args_.frames, "invalid --frames value")) return false;
        args_.frames_set = 1;
        return true;
    }
    // The window's own scale range.
    if (a == "--scale") return take_int(a, 1, 8, args_.scale, "invalid --scale value");
    if (a == "--tcp") {
        // 0 means no debug server; anything else must be a port.
        if (!take_int(a, 0, 65535, args_.tcp_port, "invalid --tcp value")) return false;
        args_.quiet = 1;
        return true;
    }
    if (a == "--dump-bmp") return take_text(a, args_.dump_bmp_path);
    if (a == "--dump-png") return take_text(a, args_.dump_png_path);
    if (a == "--dump-state") return take_text(a, args_.dump_state_path);
    if (a == "--load-state") return take_text(a, args_.load_state_path);
    if (a == "--view-width")
        return take_int(a, 240, kIntMax, args_.view_width, "invalid --view-width value (expected >= 240)");
    if (a == "--resize-view") return args_.resize_view = 1, true;
    if (a == "--no-resize-view") return args_.resize_view = 0, true;
    if (a == "--touch-emulation") return args_.touch_emulation = 1, true;
    if (a == "--view-density") return args_.view_density = 1, true;
    if (a == "--start-paused") return args_.start_paused = 1, true;
    if (a == "--tcp-observe")
        return take_int(a, 1, 65535, args_.tcp_observe_port, "invalid --tcp-observe port");
    if (a == "--widescreen") {
        if (!take_int(a, 0, kWidescreenMax, n, "invalid --widescreen value (expected >= 0)")) return false;
        args_.view_width = 240 + 2 * n;
        return true;
    }
    if (a == "--save" || a == "--save-path") return take_text(a, args_.save_path);
    if (a == "--replay-diagnostic") return take_text(a, args_.replay_diagnostic_path);
    if (a == "--state-dir") return take_text(a, args_.state_dir);
    if (a == "--screen") {
        if (!take_text(a, args_.screen)) return false;
        runtime::ScreenKind kind{};
        if (args_.screen.empty() || runtime::screen_kind_from_name(args_.screen, kind)) return true;
        fail("invalid --screen value \"" + args_.screen + "\" (expected " + runtime::kScreenModelNames + ")");
        return false;
    }
    if (a == "--fullscreen") return args_.fullscreen = 1, true;
    if (a.substr(0, 13) == "--fullscreen=") {
        if (!parse_int(a.substr(13), n)) {
            fail("invalid --fullscreen value (expected 0..2)");
            return false;
        }
        args_.fullscreen = n < 0 ? 0 : (n > 2 ? 2 : n);
        return true;
    }
    if (a == "--audio-rate")
        return take_int(a, 8000, 96000, args_.audio_rate, "invalid --audio-rate value (expected 8000..96000 Hz)");
    if (a == "--volume") return take_int(a, 0, 100, args_.volume, "invalid --volume value (expected 0..100)");
    if (a == "--integer-scale") return flag01(args_.integer_scale, 1);
    if (a == "--stretch") return flag01(args_.stretch, 1);
    if (a == "--scanlines") return flag01(args_.scanlines, 1);
    if (a == "--scanline-strength") {
        const std::string message = "invalid --scanline-strength value (expected 0..100)";
        return take_int(a, 0, 100, args_.scanline_strength, message);
    }
    if (a == "--linear-filter") return filter01(args_.linear_filter);
    if (a == "--sharp-filter") return filter01(args_.sharp_filter);
    if (a == "--internal-resolution")
        return take_int(a, 1, kMaxInternalResolution, args_.internal_resolution,
                        "--internal-resolution must be from 1 through 68");
    if (a == "--affine-filter") return filter01(args_.affine_filter);
    if (a == "--gyro-sensitivity") {
        if (!take_value(a, value)) return false;
        const std::string copy(value);
        char* end = nullptr;
        const float f = copy.empty() ? 0.0f : std::strtof(copy.c_str(), &end);
        if (copy.empty() || end != copy.c_str() + copy.size() || !std::isfinite(f) || f < 0.25f || f > 4.0f) {
            fail("invalid --gyro-sensitivity value (expected 0.25..4.00)");
            return false;
        }
        args_.gyro_sensitivity = f;
        return true;
    }
    if (a == "--quiet") return args_.quiet = 1, true;
    if (a == "--bios-hle") return args_.bios_hle = 1, true;
    if (a == "--no-bios-hle") return args_.bios_hle = 0, true;
    if (a == "--bios-hle-keep-intro") return args_.bios_hle_keep_intro = 1, true;
    if (a == "--bios-skip-intro") return args_.bios_skip_intro = 1, true;
    if (a == "--no-bios-skip-intro") return args_.bios_skip_intro = 0, true;
    if (a == "--uncapped") return args_.uncapped = 1, true;
    if (a == "--window") {
        args_.window = 1;
        args_.run_mode_set = 1;
        args_.quiet = 1;
        return true;
    }
    if (a == "--no-window") {
        args_.window = 0;
        args_.run_mode_set = 1;
        return true;
    }
    if (a == "--help" || a == "-h") return true;
    if (!a.empty() && a[0] != '-') return true;  // the configuration file, taken by the pre-scan
    fail("unknown argument " + std::string(a));
    return false;
}

bool CliParser::run(CaptureArgFn capture) {
    for (i_ = 1; i_ < argc_; ++i_) {
        if (capture) {
            const int before = i_;
            if (capture(argc_, argv_, i_)) {
                args_.run_mode_set = 1;
                args_.quiet = 1;
                args_.window = 1;
                args_.uncapped = 1;
                continue;
            }
            if (i_ != before) {
                fail("");
                return false;
            }
            // The capture module has printed why it refused its own option.
            const std::string_view a = arg(i_);
            if (a.substr(0, 10) == "--capture-" || a == "--input-script" || a == "--exit-at-frame") {
                fail("invalid capture option " + std::string(a));
                return false;
            }
        }
        if (!parse_one(arg(i_))) return false;
    }
    return true;
}

}  // namespace

bool parse_cli(int argc, char** argv, Args& args, std::string* error, CaptureArgFn capture) {
    if (argc < 2) return true;
    return CliParser(argc, argv, args, error).run(capture);
}

}  // namespace oxbow
