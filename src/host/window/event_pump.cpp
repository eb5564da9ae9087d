// The window's event pump: routes each pending event to the in-game menu,
// the quick-save keys, the hotkeys and the controllers, then samples the
// keyboard, the controller and the motion sensors into one result.
#include <SDL.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "host/input/pad_binds.h"
#include "host/input/ri_binding.h"
#include "host/window/backend.h"
#include "host/window/window_imgui.h"
#include "host/window/window_touch.h"
#include "host/window/host_window.h"

namespace oxbow {

extern HostWindow* g_haptic_window;

namespace {

std::atomic<unsigned char> g_settings_menu_requested{0};

// The menu's input kinds (RovezoRuntimeUiInput).
constexpr int kMenuBack = 1;
constexpr int kMenuUp = 2;
constexpr int kMenuDown = 3;
constexpr int kMenuLeft = 4;
constexpr int kMenuRight = 5;
constexpr int kMenuAccept = 6;

constexpr std::int32_t kStickPress = 16000;
constexpr std::uint32_t kNavFirstRepeatMs = 380;
constexpr std::uint32_t kNavRepeatMs = 90;
constexpr std::uint32_t kRewindRepeatMs = 500;

bool reached(std::uint32_t now, std::uint32_t when) { return static_cast<std::int32_t>(now - when) >= 0; }

std::string guid_text(SDL_Joystick* joystick) {
    char text[40] = {};
    SDL_JoystickGetGUIDString(SDL_JoystickGetGUID(joystick), text, sizeof text);
    return text;
}

void close_controller(PumpState& in) {
    if (!in.controller) return;
    if (in.controller_gyro) SDL_GameControllerSetSensorEnabled(in.controller, SDL_SENSOR_GYRO, SDL_FALSE);
    SDL_GameControllerClose(in.controller);
    in.controller = nullptr;
    in.controller_id = -1;
    in.controller_gyro = false;
}

// The controller bindings from the mapping store: the open pad's own
// entry, else the file's default mapping, else the built-in one.
void fill_pad_tables(PumpState& in) {
    // Before the player's folder is known the built-in mapping applies, so
    // no input.ini is ever created beside the program.
    const bool stored = !in.input_dir.empty();
    const std::string file = in.input_dir + "/input.ini";
    const std::string guid = in.controller ? guid_text(SDL_GameControllerGetJoystick(in.controller)) : "";
    if (stored) vyx_pad_binds_init(&kVyxGbaPadSpec, file.c_str());
    const int d = stored ? vyx_pad_binds_deadzone(&kVyxGbaPadSpec, file.c_str(), guid.c_str())
                         : kVyxGbaPadSpec.default_deadzone;
    in.pad_axis_threshold = d * 32767 < 200 ? 1 : d * 32767 / 100;
    for (int i = 0; i < kPadSlots; ++i) {
        char label[48] = "(unbound)";
        if (stored) vyx_pad_binds_label(&kVyxGbaPadSpec, file.c_str(), guid.c_str(), i, label, sizeof label);
        else if (kVyxGbaPadDefaults[i][0]) std::snprintf(label, sizeof label, "%s", kVyxGbaPadDefaults[i]);
        std::string text = label;
        in.pad_buttons[i] = SDL_GameControllerGetButtonFromString(text.c_str());
        in.pad_axes[i] = -1;
        in.pad_axis_dirs[i] = 0;
        if (!text.empty() && (text.back() == '+' || text.back() == '-')) {
            in.pad_axis_dirs[i] = text.back() == '+' ? 1 : -1;
            text.pop_back();
            in.pad_axes[i] = SDL_GameControllerGetAxisFromString(text.c_str());
        }
    }
}

bool open_game_controller(PumpState& in, int index) {
    SDL_GameController* pad = SDL_GameControllerOpen(index);
    if (!pad) return false;
    if (!in.player_guid.empty() && guid_text(SDL_GameControllerGetJoystick(pad)) != in.player_guid) {
        SDL_GameControllerClose(pad);
        return false;
    }
    in.controller = pad;
    in.controller_id = SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(pad));
    fill_pad_tables(in);
    in.controller_gyro = SDL_GameControllerHasSensor(pad, SDL_SENSOR_GYRO) &&
                         SDL_GameControllerSetSensorEnabled(pad, SDL_SENSOR_GYRO, SDL_TRUE) == 0;
    const char* name = SDL_GameControllerName(pad);
    std::fprintf(stderr, "host_window: controller=%s id=%d gyro=%s\n", name ? name : "unknown",
                 static_cast<int>(in.controller_id), in.controller_gyro ? "enabled" : "unavailable");
    return true;
}

void open_first_controller(PumpState& in) {
    for (int i = 0; i < SDL_NumJoysticks() && !in.controller; ++i)
        if (SDL_IsGameController(i)) (void)open_game_controller(in, i);
}

bool pad_attached(const PumpState& in) { return in.controller && SDL_GameControllerGetAttached(in.controller); }

bool assist_pad_down(SDL_GameController* pad, std::int32_t code) {
    RovezoInputDevice sample{};
    if (code >= 1 && code <= 21) {
        if (SDL_GameControllerGetButton(pad, static_cast<SDL_GameControllerButton>(code - 1)))
            sample.buttons = 1u << (code - 1);
    } else if (code >= 100 && code <= 111) {
        sample.axes[code / 2 - 50] = SDL_GameControllerGetAxis(pad, static_cast<SDL_GameControllerAxis>(code / 2 - 50));
    } else {
        return false;
    }
    return ri_binding_held(&sample, static_cast<std::uint32_t>(code), 15999) != 0;
}

void send_menu(PumpState& in, int kind, bool pressed, bool repeat) {
    if (in.menu.handle_input) in.menu.handle_input(in.menu.model, kind, pressed, repeat);
}

void toggle_menu(PumpState& in) {
    if (in.menu_open()) {
        if (in.menu.close) in.menu.close(in.menu.model);
    } else if (in.menu.open) {
        in.menu.open(in.menu.model);
    }
}

int stick_direction(std::int16_t value) { return value > kStickPress ? 1 : value < -kStickPress ? -1 : 0; }

// True when the menu routing ended the event.
bool route_to_menu(PumpState& in, const SDL_Event& e) {
    const std::uint32_t now = SDL_GetTicks();
    const bool open = in.menu_open();
    const bool button = e.type == SDL_CONTROLLERBUTTONDOWN || e.type == SDL_CONTROLLERBUTTONUP;
    const bool down = e.type == SDL_CONTROLLERBUTTONDOWN;
    if (button) {
        const int b = e.cbutton.button;
        if (b == SDL_CONTROLLER_BUTTON_LEFTSTICK || b == SDL_CONTROLLER_BUTTON_RIGHTSTICK) {
            if (down) toggle_menu(in);
            return true;
        }
        if (b == SDL_CONTROLLER_BUTTON_START && open) {
            if (down) {
                in.pad_start_latch = true;
                if (in.menu.close) in.menu.close(in.menu.model);
            }
            return true;
        }
    }
    if (e.type == SDL_KEYDOWN) {
        const SDL_Scancode sc = e.key.keysym.scancode;
        if (sc == SDL_SCANCODE_ESCAPE && !open) {
            if (in.menu.open) in.menu.open(in.menu.model);
            return true;
        }
        if (sc == SDL_SCANCODE_F1 && !(e.key.keysym.mod & KMOD_SHIFT)) {
            if (!e.key.repeat) toggle_menu(in);
            return true;
        }
    }
    if (in.menu.wants_text_input && in.menu.wants_text_input(in.menu.model)) return true;
    if (e.type == SDL_CONTROLLERAXISMOTION && open) {
        const int axis = e.caxis.axis;
        if (axis != SDL_CONTROLLER_AXIS_LEFTX && axis != SDL_CONTROLLER_AXIS_LEFTY) return true;
        std::int32_t& stored = axis == SDL_CONTROLLER_AXIS_LEFTX ? in.nav_stick_x : in.nav_stick_y;
        const int dir = stick_direction(e.caxis.value);
        if (dir == stored) return true;
        const auto kind_of = [axis](int d) {
            if (axis == SDL_CONTROLLER_AXIS_LEFTX) return d > 0 ? kMenuRight : kMenuLeft;
            return d > 0 ? kMenuDown : kMenuUp;
        };
        if (stored != 0) {
            send_menu(in, kind_of(stored), false, false);
            if (in.nav_held == kind_of(stored)) in.nav_held = -1;
        }
        stored = dir;
        if (dir != 0) {
            send_menu(in, kind_of(dir), true, false);
            in.nav_held = kind_of(dir);
            in.nav_first_ms = in.nav_last_ms = now;
        }
        return true;
    }
    if (e.type == SDL_KEYDOWN || e.type == SDL_KEYUP) {
        int kind = 0;
        switch (e.key.keysym.scancode) {
            case SDL_SCANCODE_RETURN:
            case SDL_SCANCODE_SPACE: kind = kMenuAccept; break;
            case SDL_SCANCODE_ESCAPE:
            case SDL_SCANCODE_AC_BACK: kind = kMenuBack; break;
            case SDL_SCANCODE_RIGHT: kind = kMenuRight; break;
            case SDL_SCANCODE_LEFT: kind = kMenuLeft; break;
            case SDL_SCANCODE_DOWN: kind = kMenuDown; break;
            case SDL_SCANCODE_UP: kind = kMenuUp; break;
            default: break;
        }
        // With the menu closed every key goes on to the ordinary handling,
        // so chords on Return, Space and the arrows (Alt+Return) still work.
        if (!open) return false;
        if (kind) send_menu(in, kind, e.type == SDL_KEYDOWN, e.key.repeat != 0);
        return true;
    }
    if (button) {
        const int b = e.cbutton.button;
        if (b == SDL_CONTROLLER_BUTTON_GUIDE) {
            if (down) toggle_menu(in);
            return true;
        }
        if (!open) return false;
        int kind = 0;
        bool nav = false;
        switch (b) {
            case SDL_CONTROLLER_BUTTON_A: kind = kMenuAccept; break;
            case SDL_CONTROLLER_BUTTON_B: kind = kMenuBack; break;
            case SDL_CONTROLLER_BUTTON_DPAD_UP: kind = kMenuUp; nav = true; break;
            case SDL_CONTROLLER_BUTTON_DPAD_DOWN: kind = kMenuDown; nav = true; break;
            case SDL_CONTROLLER_BUTTON_DPAD_LEFT: kind = kMenuLeft; nav = true; break;
            case SDL_CONTROLLER_BUTTON_DPAD_RIGHT: kind = kMenuRight; nav = true; break;
            default: return true;
        }
        send_menu(in, kind, down, false);
        if (nav && down) {
            in.nav_held = kind;
            in.nav_first_ms = in.nav_last_ms = now;
        } else if (nav && in.nav_held == kind) {
            in.nav_held = -1;
        }
        return true;
    }
    return false;
}

void handle_key(PumpState& in, const SDL_KeyboardEvent& key, HostPumpResult& r) {
    const SDL_Keycode code = key.keysym.sym;
    const bool shift = (key.keysym.mod & KMOD_SHIFT) != 0;
    if (code == SDLK_AC_BACK) return;  // the back gesture belongs to the touch layer
    if (code == SDLK_ESCAPE) {
        r.quit = true;
        return;
    }
    if (code == SDLK_F1) {
        if (shift) r.save_slot = 1;
        else if (!in.menu_attached()) r.quit = true;
        else r.load_slot = 1;
        return;
    }
    if (code >= SDLK_F2 && code <= SDLK_F9) {
        (shift ? r.save_slot : r.load_slot) = static_cast<std::int32_t>(code - SDLK_F1) + 1;
        return;
    }
    bool* flags[kHotkeyCount] = {&r.toggle_fullscreen, &r.toggle_pause, nullptr,         &r.window_bigger,
                                 &r.window_smaller,    &r.volume_up,    &r.volume_down,  &r.toggle_perf,
                                 &r.solar_brighter,    &r.solar_dimmer, &r.solar_live};
    for (int i = 0; i < kHotkeyCount; ++i) {
        const HostHotkey& h = in.hotkeys[static_cast<std::size_t>(i)];
        if (h.keycode != 0 && h.keycode == code && hotkey_modifiers_match(h, key.keysym.mod) && flags[i])
            *flags[i] = true;
    }
}

void handle_event(Backend& b, const SDL_Event& e, HostPumpResult& r) {
    PumpState& in = b.input;
    // The GPU renderer's textures are gone with the targets; it starts again on its next frame.
    if (e.type == SDL_RENDER_TARGETS_RESET || e.type == SDL_RENDER_DEVICE_RESET)
        drop_hd_renderer(b, e.type == SDL_RENDER_DEVICE_RESET);
    if (in.menu_attached() && route_to_menu(in, e)) return;
    switch (e.type) {
        case SDL_QUIT: r.quit = true; break;
        case SDL_APP_WILLENTERBACKGROUND:
        case SDL_APP_DIDENTERBACKGROUND:
            if (!in.in_background) {
                in.in_background = true;
                r.entered_background = true;
            }
            break;
        case SDL_APP_TERMINATING:
            r.terminating = true;
            r.quit = true;
            break;
        case SDL_CONTROLLERDEVICEADDED:
            if (!in.controller && e.cdevice.which >= 0 && SDL_IsGameController(e.cdevice.which))
                (void)open_game_controller(in, e.cdevice.which);
            break;
        case SDL_CONTROLLERDEVICEREMOVED:
            if (in.controller && e.cdevice.which == in.controller_id) {
                close_controller(in);
                open_first_controller(in);
            }
            break;
        case SDL_WINDOWEVENT:
            if (e.window.event == SDL_WINDOWEVENT_CLOSE) r.quit = true;
            break;
        case SDL_KEYDOWN:
            if (!e.key.repeat) handle_key(in, e.key, r);
            break;
        default: break;
    }
}

std::uint16_t sample_keyinput(Backend& b) {
    PumpState& in = b.input;
    int count = 0;
    const std::uint8_t* state = SDL_GetKeyboardState(&count);
    std::uint16_t keys = keys_from_keyboard(b.key_scancodes, state, count);
    if (pad_attached(in)) {
        SDL_GameController* pad = in.controller;
        for (int i = 0; i < kPadSlots; ++i) {
            const std::uint16_t bit = static_cast<std::uint16_t>(1u << kVyxGbaKeyBits[i % 10]);
            bool held = false;
            if (in.pad_buttons[i] >= 0)
                held = SDL_GameControllerGetButton(pad, static_cast<SDL_GameControllerButton>(in.pad_buttons[i]));
            else if (in.pad_axes[i] >= 0) {
                const int v = SDL_GameControllerGetAxis(pad, static_cast<SDL_GameControllerAxis>(in.pad_axes[i]));
                held = in.pad_axis_dirs[i] >= 1 ? v >= in.pad_axis_threshold : v <= -in.pad_axis_threshold;
            }
            if (held) keys = static_cast<std::uint16_t>(keys & ~bit);
        }
        const int x = SDL_GameControllerGetAxis(pad, SDL_CONTROLLER_AXIS_LEFTX);
        const int y = SDL_GameControllerGetAxis(pad, SDL_CONTROLLER_AXIS_LEFTY);
        if (x >= kStickPress) keys &= static_cast<std::uint16_t>(~0x10);
        if (x <= -kStickPress) keys &= static_cast<std::uint16_t>(~0x20);
        if (y <= -kStickPress) keys &= static_cast<std::uint16_t>(~0x40);
        if (y >= kStickPress) keys &= static_cast<std::uint16_t>(~0x80);
    }
    if (in.menu_open()) keys = 0x3FF;
    if (in.pad_start_latch) {
        if (pad_attached(in) && (SDL_GameControllerGetButton(in.controller, SDL_CONTROLLER_BUTTON_START) ||
                                 SDL_GameControllerGetButton(in.controller, SDL_CONTROLLER_BUTTON_BACK)))
            keys |= 0x0C;
        else
            in.pad_start_latch = false;
    }
    return keys;
}

void sample_motion(Backend& b, HostPumpResult& r) {
    PumpState& in = b.input;
    int dx = 0;
    const std::uint32_t buttons = SDL_GetRelativeMouseState(&dx, nullptr);
    if (!b.touch_available && (buttons & SDL_BUTTON_LMASK)) {
        r.tilt_active = true;
        r.tilt_dx = dx;
    }
    float v[3] = {};
    if (in.device_gyro && SDL_SensorGetData(in.device_gyro, v, 3) == 0) {
        if (std::fabs(v[2]) >= 0.025f) {
            r.gyro_rate = v[2];
            if (!in.device_gyro_seen) {
                std::fprintf(stderr, "host_window: device gyro input active z=%.3f rad/s\n", v[2]);
                in.device_gyro_seen = true;
            }
        }
    }
    if (in.controller && in.controller_gyro &&
        SDL_GameControllerGetSensorData(in.controller, SDL_SENSOR_GYRO, v, 3) == 0)
        r.gyro_rate = std::fabs(v[2]) >= 0.035f ? v[2] : 0.0f;
}

bool scancode_down(std::int32_t code, const std::uint8_t* state, int count) {
    return code >= 1 && code <= 511 && code < count && state[code];
}

void sample_assist(Backend& b, HostPumpResult& r) {
    PumpState& in = b.input;
    int count = 0;
    const std::uint8_t* state = SDL_GetKeyboardState(&count);
    const HostHotkey& turbo = in.hotkeys[2];
    if (turbo.keycode != 0) {
        const SDL_Scancode sc = SDL_GetScancodeFromKey(turbo.keycode);
        if (sc > 0 && sc < count && state[sc] && hotkey_modifiers_match(turbo, SDL_GetModState())) r.fast_forward = true;
    }
    const bool pad = pad_attached(in);
    if (scancode_down(in.assist_fast_key, state, count) || (pad && assist_pad_down(in.controller, in.assist_fast_pad)))
        r.fast_forward = true;
    const bool rewind =
        scancode_down(in.assist_rewind_key, state, count) || (pad && assist_pad_down(in.controller, in.assist_rewind_pad));
    const std::uint32_t now = SDL_GetTicks();
    if (rewind) {
        if (!in.rewind_held || reached(now, in.rewind_next_ms)) {
            r.rewind_step = true;
            in.rewind_next_ms = now + kRewindRepeatMs;
        }
        in.rewind_held = true;
    } else {
        in.rewind_next_ms = 0;
        in.rewind_held = false;
    }
}

}  // namespace

HostPumpResult HostWindow::pump() {
    HostPumpResult r;
    if (!is_open()) {
        r.quit = true;
        return r;
    }
    Backend& b = *backend_;
    PumpState& in = b.input;
    b.virtual_pad.before_pump(++b.pumps);
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
        window_imgui_event(b, e);
        if (b.event_sink) b.event_sink(e);
        if (window_touch_event(b, e)) continue;  // the pad and the touch gestures take it
        handle_event(b, e, r);
    }
    window_touch_service(b);
    if (g_settings_menu_requested.exchange(0) && in.menu.open && !in.menu_open()) in.menu.open(in.menu.model);
    if (!in.menu_open() || (in.menu.wants_text_input && in.menu.wants_text_input(in.menu.model))) {
        in.nav_held = -1;
        in.nav_stick_x = in.nav_stick_y = 0;
    } else if (in.nav_held >= 0) {
        const std::uint32_t now = SDL_GetTicks();
        if (now - in.nav_first_ms >= kNavFirstRepeatMs && now - in.nav_last_ms >= kNavRepeatMs) {
            in.nav_last_ms = now;
            send_menu(in, in.nav_held, true, true);
        }
    }
    r.keyinput = window_touch_keys(b, sample_keyinput(b));
    sample_motion(b, r);
    sample_assist(b, r);
    return r;
}

bool HostWindow::wait_for_foreground() {
    if (!is_open()) return false;
    Backend& b = *backend_;
    std::fprintf(stderr, "host_window: background \xE2\x80\x94 emulation suspended\n");
    b.health.log_line("background");
    if (b.audio.device) SDL_PauseAudioDevice(b.audio.device, 1);
    SDL_Event e;
    for (;;) {
        if (!SDL_WaitEvent(&e) || e.type == SDL_QUIT || e.type == SDL_APP_TERMINATING) {
            b.input.in_background = false;
            b.health.forget_last_present();
            std::fprintf(stderr, "host_window: %s\n", "terminated while suspended");
            return false;
        }
        if (e.type == SDL_APP_DIDENTERFOREGROUND) break;
    }
    b.input.in_background = false;
    b.health.forget_last_present();
    if (b.audio.device) {
        b.audio.reset();
        if (!b.audio.direct) SDL_PauseAudioDevice(b.audio.device, 0);
    }
    std::fprintf(stderr, "host_window: %s\n", "foreground \xE2\x80\x94 emulation resumed");
    return true;
}

void HostWindow::haptic_pulse(int duration_ms, float strength) {
    if (!is_open() || duration_ms <= 0) return;
    PumpState& in = backend_->input;
    if (!in.haptics_probed) {
        in.haptics_probed = true;
        if (!SDL_WasInit(SDL_INIT_HAPTIC)) (void)SDL_InitSubSystem(SDL_INIT_HAPTIC);
        if (SDL_NumHaptics() > 0) {
            in.haptic = SDL_HapticOpen(0);
            if (in.haptic && SDL_HapticRumbleInit(in.haptic) != 0) {
                SDL_HapticClose(in.haptic);
                in.haptic = nullptr;
            }
        }
        std::fprintf(stderr, "host_window: haptics %s\n", in.haptic ? "available" : "unavailable");
    }
    if (in.haptic)
        SDL_HapticRumblePlay(in.haptic, strength < 0.0f ? 0.0f : strength > 1.0f ? 1.0f : strength,
                             static_cast<Uint32>(duration_ms));
}

void HostWindow::set_menu_model(const HostMenuModel& menu) {
    if (is_open()) backend_->input.menu = menu;
}

void HostWindow::load_controller_bindings() {
    if (is_open()) fill_pad_tables(backend_->input);
}

void HostWindow::set_assist_inputs(int fast_key, int rewind_key, int fast_pad, int rewind_pad) {
    if (!is_open()) return;
    PumpState& in = backend_->input;
    in.assist_fast_key = fast_key;
    in.assist_rewind_key = rewind_key;
    in.assist_fast_pad = fast_pad;
    in.assist_rewind_pad = rewind_pad;
}

void host_haptic_pulse(int duration_ms, float strength) {
    if (g_haptic_window) g_haptic_window->haptic_pulse(duration_ms, strength);
}

void host_request_settings_menu() { g_settings_menu_requested.exchange(1); }

// Window open and close: the hotkey defaults, the first controller and the
// device gyro; closing drops them.
void pump_open(Backend& b) {
    PumpState& in = b.input;
    for (int i = 0; i < kHotkeyCount; ++i) in.hotkeys[static_cast<std::size_t>(i)] = hotkey_from_chord(kHotkeyDefaults[i]);
    open_first_controller(in);
    for (int i = 0; i < SDL_NumSensors() && !in.device_gyro; ++i)
        if (SDL_SensorGetDeviceType(i) == SDL_SENSOR_GYRO) in.device_gyro = SDL_SensorOpen(i);
}

void pump_close(Backend& b) {
    PumpState& in = b.input;
    close_controller(in);
    if (in.device_gyro) SDL_SensorClose(in.device_gyro);
    in.device_gyro = nullptr;
    if (in.haptic) SDL_HapticClose(in.haptic);
    in.haptic = nullptr;
}

}  // namespace oxbow
