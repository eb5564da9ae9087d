/*
 * Runs the menu from loading its settings to handing a game over. run_frontend_in opens an SDL
 * window with an OpenGL context, then repeats drain_events and frame until a screen sets f.launch
 * or the user quits. One Front carries the state between screens, while two globals tell them
 * whether the keyboard is taken and whether the last input came from keys or the mouse. Pictures,
 * ImGui and window are released before the environment changes, and arguments are added only for a
 * launch.
 */
#include "frontend/menu_window/run_frontend.h"

#include <GL/gl.h>
#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "frontend/gpu_preference.h"
#include "frontend/menu_window/front.h"
#include "frontend/menu_window/menu_layout.h"
#include "frontend/menu_window/online_actions.h"
#include "frontend/menu_window/palette.h"
#include "frontend/menu_window/png_texture.h"
#include "frontend/menu_window/widgets.h"
#include "frontend/updater/update_config.h"
#include "imgui_impl_opengl3.h"
#include "menu/runtime_ui_imgui/imgui_compat.h"
#include "menu/tova_game_menu/menu_translation.h"
#include "menu/tova_game_menu/rom_file.h"
#include "platform/display_presence.h"
#include "platform/user_dirs.h"
#include "runtime/options/run_options.h"

namespace tova {

// True while a key capture, a text field or a popup owns the keyboard. frame works it out anew
// each time, and back_pressed refuses while it is set.
bool g_nav_busy = false;
// Set by a key, a pad button or a firm stick push, cleared by a mouse click or wheel. frame copies
// it to entered_by_nav when the screen changes.
bool g_nav_input = false;

namespace fs = std::filesystem;

namespace {

// SDL counts starts and stops per subsystem, so opening and closing have to name the same parts.
constexpr Uint32 kSdlParts = SDL_INIT_TIMER | SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER;

// A path that cannot be examined counts as missing and does not throw.
bool file_exists(const fs::path& p) {
    std::error_code ec;
    return fs::exists(p, ec);
}

// The order matters: the filter can be normalised only once hqx_available is known, and the first
// screen depends on the loaded ROM path.
void load_state(Front& f) {
    Settings s = load_settings(f.app_dir);
    f.settings = s;
    // Only the length is checked: six characters are taken as the colour, any other text becomes
    // "original". Unset or empty leaves the override alone.
    if (const char* c = std::getenv("TOVA_GORSK_COLOR"); c && *c)
        f.color_override = std::strlen(c) == 6 ? std::string(c) : std::string("original");
    f.hqx_available = file_exists(f.program_dir / kHqxLibrary);
    f.settings.filter = normalise_filter(f.settings.filter, f.hqx_available);
    load_keys(f.app_dir, f.keys);
    f.rom_path = load_rom_path(f.app_dir);
    // An empty answer from check_rom means no complaint and opens the title; any text leads to the
    // welcome screen.
    f.screen = check_rom(f.rom_path).empty() ? kTitle : kWelcome;
    if (auto n = take_online_save_notice(f.app_dir, g_spanish)) {
        f.notice = n->text;
        f.notice_is_error = n->is_error;
    }
}

void set_icon(SDL_Window* window, const fs::path& file) {
    RgbaImage icon = read_png_file(file);
    if (icon.pixels.empty()) return;
    // The surface borrows icon.pixels without copying, so icon has to outlive it. A row is four
    // bytes a pixel: 64 pixels make 256 bytes.
    SDL_Surface* s = SDL_CreateRGBSurfaceWithFormatFrom(icon.pixels.data(), icon.width, icon.height, 32,
                                                        icon.width * 4, SDL_PIXELFORMAT_RGBA32);
    if (!s) return;
    SDL_SetWindowIcon(window, s);
    // SDL_SetWindowIcon has made its own copy, so the surface can go.
    SDL_FreeSurface(s);
}

void load_fonts(const fs::path& fonts) {
    ImGuiIO& io = ImGui::GetIO();
    const fs::path regular = fonts / "Lato-Regular.ttf", bold = fonts / "Lato-Bold.ttf";
    ImFont* body = nullptr;
    // Both files are tested first because ImGui asserts on a font file it cannot open.
    if (file_exists(regular) && file_exists(bold)) {
        // Latin-1 and Latin Extended-A: the Spanish texts and "…".
        static const ImWchar ranges[] = {0x0020, 0x017F, 0x2010, 0x2027, 0};
        // ImGui keeps the pointer to the ranges until the atlas is built, so the array must be
        // static.
        body = io.Fonts->AddFontFromFileTTF(regular.c_str(), 21, nullptr, ranges);
        g_big_font = io.Fonts->AddFontFromFileTTF(bold.c_str(), 26, nullptr, ranges);
        g_title_font = io.Fonts->AddFontFromFileTTF(bold.c_str(), 38, nullptr, ranges);
    }
    // All or nothing: Clear drops sizes already added, so all three pointers must move to the
    // default font or they would dangle.
    if (!body || !g_big_font || !g_title_font) {
        io.Fonts->Clear();
        body = io.Fonts->AddFontDefault();
        g_big_font = body;
        g_title_font = body;
    }
    io.FontDefault = body;
}

void load_pictures(Front& f) {
    const fs::path tova = f.program_dir / "assets" / "tova", menu = tova / "menu";
    f.logo = load_png(tova / "logo.png", false);
    f.hero = load_png(menu / "hero.png", true);
    f.scene = load_png(menu / "scene.png", true);
    f.wing_left = load_png(menu / "wing-left.png", true);
    f.wing_right = load_png(menu / "wing-right.png", true);
    f.plate = load_png(menu / "button.png", true);
    // The night look needs these three pictures together. A missing logo or wing does not prevent
    // it.
    if (f.hero.loaded() && f.scene.loaded() && f.plate.loaded()) switch_to_night(f.plate.id);
}

// A key press while a binding waits for one: Escape cancels, any other key
// is the new binding. Either way the capture ends.
void finish_capture(Front& f, SDL_Keycode key) {
    if (key != SDLK_ESCAPE) {
        // capture_key is an index into f.keys; drain_events calls this only when it is 0 or more.
        f.keys[static_cast<std::size_t>(f.capture_key)].key_name = SDL_GetKeyName(key);
        save_keys(f.app_dir, f.keys);
    }
    f.capture_key = -1;
}

void drain_events(Front& f) {
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
        // The captured press is kept from ImGui, so the key being bound cannot also move through
        // the menu.
        if (f.capture_key >= 0 && e.type == SDL_KEYDOWN) {
            finish_capture(f, e.key.keysym.sym);
            continue;
        }
        ImGui_ImplSDL2_ProcessEvent(&e);
        switch (e.type) {
        case SDL_KEYDOWN:
        case SDL_CONTROLLERBUTTONDOWN: g_nav_input = true; break;
        case SDL_CONTROLLERAXISMOTION:
            // The axis runs to about 32767 either way, so it takes nearly half a push; a stick
            // resting slightly off centre does not count.
            if (std::abs(e.caxis.value) > 16000) g_nav_input = true;
            break;
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEWHEEL: g_nav_input = false; break;
        // Quitting only raises a flag. The current frame is still drawn, and the loop acts on the
        // flag at its next pass.
        case SDL_QUIT: f.quit = true; break;
        case SDL_WINDOWEVENT:
            if (e.window.event == SDL_WINDOWEVENT_CLOSE) f.quit = true;
            break;
        default: break;
        }
    }
}

// The title draws straight into the full window. The other screens share a child window placed by
// page_rect, over the backdrop when there is a plate.
void draw_screen(Front& f) {
    const ImVec2 display = ImGui::GetIO().DisplaySize;
    if (f.screen == kTitle) {
        screen_menu(f);
        return;
    }
    if (g_plate != 0) draw_backdrop(f);
    const Box page = page_rect(display.x, display.y);
    ImGui::SetCursorPos(ImVec2(page.x, page.y));
    // NavFlattened lets keyboard and pad focus cross between this child and its parent window.
    ImGui::BeginChild("##page", ImVec2(page.w, page.h), ImGuiChildFlags_AlwaysUseWindowPadding,
                      ImGuiWindowFlags_NavFlattened | ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoScrollbar |
                          ImGuiWindowFlags_NoScrollWithMouse);
    switch (f.screen) {
    case kWelcome: draw_welcome(f); break;
    case kOnline: screen_online(f); break;
    case kCreate: screen_create(f); break;
    case kRoom: screen_room(f); break;
    case kOptions: screen_options(f); break;
    default: break;
    }
    // ImGui wants EndChild after every BeginChild, whatever it returned, so the result is not
    // tested.
    ImGui::EndChild();
}

void frame(Front& f, SDL_Window* window) {
    // Pumped before drawing, so the screens see the lobby's latest state in this same frame.
    if (f.netplay && f.netplay->pump) f.netplay->pump(f.netplay->context);
    // Taken before NewFrame, which may close a popup on Escape. The popup still counts as open for
    // this frame, so the same press does not also leave the screen.
    g_nav_busy = f.capture_key >= 0 || ImGui::GetIO().WantTextInput ||
                 ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel);
    // The backends go first: they supply the display size, time and input state that
    // ImGui::NewFrame reads.
    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplSDL2_NewFrame();
    ImGui::NewFrame();
    const ImGuiIO& io = ImGui::GetIO();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(io.DisplaySize);
    ImGui::Begin("TOVA", nullptr,
                 ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                     ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings |
                     ImGuiWindowFlags_NoBringToFrontOnFocus);
    // A screen may change f.screen while it draws, so the switch is noticed here one frame later,
    // before the new screen's first draw.
    if (f.screen != f.shown_screen) {
        f.previous_screen = f.shown_screen;
        f.shown_screen = f.screen;
        f.entered_by_nav = g_nav_input;
        // A key press on the next screen must not rebind a row of this one.
        f.capture_key = -1;
    }
    draw_screen(f);
    // Lets the new screen see the flag for its first draw only.
    f.entered_by_nav = false;
    ImGui::End();
    ImGui::Render();
    // DisplaySize is in window units and the scale turns it into pixels: 960 wide at scale 2 needs
    // a viewport of 1920.
    glViewport(0, 0, static_cast<int>(io.DisplaySize.x * io.DisplayFramebufferScale.x),
               static_cast<int>(io.DisplaySize.y * io.DisplayFramebufferScale.y));
    glClearColor(kBackground.x, kBackground.y, kBackground.z, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    SDL_GL_SwapWindow(window);
}

void hand_off(const Front& f, std::vector<std::string>& args, oxbow::RunOptions& options) {
    // The session runs headless unless told: the menu's game plays in a window.
    args.push_back("--window");
    const std::vector<std::string> added = game_arguments(f.settings, f.rom_path);
    // Appended, so the arguments the caller passed keep their place at the front.
    args.insert(args.end(), added.begin(), added.end());
    options.stretch = f.settings.stretch ? 1 : 0;
}

// Plain handles without a destructor: open_window undoes its own failures, and close_window
// releases both after a successful open.
struct Window {
    SDL_Window* window = nullptr;
    SDL_GLContext gl = nullptr;
};

bool open_window(Window& w) {
    // Without a named display SDL would open the menu offscreen, unseen.
    if (!platform_display_named()) {
        std::fprintf(stderr, "TOVA: cannot open the menu: no display (DISPLAY and WAYLAND_DISPLAY are not set)\n");
        return false;
    }
    if (SDL_Init(kSdlParts) != 0) {
        std::fprintf(stderr, "TOVA: cannot open the menu: %s\n", SDL_GetError());
        return false;
    }
    // SDL reads these attributes when the window and context are created, so they come first.
    // Version 3.0 matches the "#version 130" shaders that run_frontend_in asks for.
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_FLAGS, 0);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, 0);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 0);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    w.window = SDL_CreateWindow("TOVA", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, 960, 640,
                                SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
    if (w.window) w.gl = SDL_GL_CreateContext(w.window);
    // MakeCurrent is reached only with both handles present. The error is printed before the
    // cleanup, whose SDL calls could replace its text.
    if (!w.window || !w.gl || SDL_GL_MakeCurrent(w.window, w.gl) != 0) {
        std::fprintf(stderr, "TOVA: cannot open the menu: %s\n", SDL_GetError());
        if (w.gl) SDL_GL_DeleteContext(w.gl);
        if (w.window) SDL_DestroyWindow(w.window);
        SDL_QuitSubSystem(kSdlParts);
        return false;
    }
    // Asks for vertical sync. A refusal is ignored, as the main loop then paces itself by
    // sleeping.
    SDL_GL_SetSwapInterval(1);
    SDL_SetWindowMinimumSize(w.window, 820, 600);
    return true;
}

// Runs against the order of setup: textures and the OpenGL backend need a live GL context, and
// that context goes before its window.
void close_window(Front& f, Window& w) {
    for (Texture* t : {&f.logo, &f.hero, &f.scene, &f.wing_left, &f.wing_right, &f.plate}) free_texture(*t);
    ImGui_ImplOpenGL3_Shutdown();
    ImGui_ImplSDL2_Shutdown();
    ImGui::DestroyContext();
    // The fonts belonged to the atlas destroyed with the ImGui context.
    g_big_font = g_title_font = nullptr;
    SDL_GL_DeleteContext(w.gl);
    SDL_DestroyWindow(w.window);
    SDL_QuitSubSystem(kSdlParts);
}

}  // namespace

bool back_pressed() {
    // false ignores key repeat, so holding Escape goes back one screen and not several.
    const bool asked = ImGui::IsKeyPressed(ImGuiKey_Escape, false) || ImGui::IsKeyPressed(ImGuiKey_GamepadFaceRight, false);
    // Popups are tested again because one may have opened since frame set g_nav_busy.
    return asked && !g_nav_busy && !ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel) &&
           !ImGui::IsAnyItemActive();
}

MenuOutcome run_frontend_in(std::vector<std::string>& args, oxbow::RunOptions& options, const fs::path& app_dir,
                            const fs::path& program_dir, const UpdaterConfig& updates) {
    // Set before load_state, which already passes the language on for the saved notice.
    g_spanish = use_spanish();
    Front f;
    f.app_dir = app_dir;
    f.program_dir = program_dir;
    f.options = &options;
    load_state(f);
    seed_online_fields(f);

    Window w;
    // Nothing of ImGui, the pictures or the updater exists yet, so there is nothing more to undo.
    if (!open_window(w)) return MenuOutcome::failed;
    set_icon(w.window, program_dir / "assets" / "tova" / "icon.png");
    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard | ImGuiConfigFlags_NavEnableGamepad;
    // Keeps ImGui from writing its own settings file into the working directory.
    io.IniFilename = nullptr;
    load_fonts(program_dir / "assets" / "fonts");
    apply_style();
    ImGui_ImplSDL2_InitForOpenGL(w.window, w.gl);
    ImGui_ImplOpenGL3_Init("#version 130");
    load_pictures(f);
    // A build that names no release server never checks.
    if (updates.configured()) f.updater.start(!running_portable_copy(), updates);

    // Without vertical sync (a virtual display) the loop sleeps to about
    // 60 frames a second instead of spinning.
    constexpr Uint64 kFrameMs = 16;
    // The launch flag is tested before the quit flag, so a launch accepted in the same pass as a
    // quit still plays.
    while (!f.launch) {
        if (f.quit) {
            leave_room(f);
            break;
        }
        const Uint64 started = SDL_GetTicks64();
        drain_events(f);
        frame(f, w.window);
        const Uint64 spent = SDL_GetTicks64() - started;
        // A pass that took 5 ms sleeps for 11; one that took 16 or more does not sleep.
        if (spent < kFrameMs) SDL_Delay(static_cast<Uint32>(kFrameMs - spent));
    }
    close_window(f, w);
    f.updater.stop();
    // The environment changes asked for while the menu ran, now that no
    // other thread of the menu is left.
    if (f.gpu_changed) apply_gpu_choice(f.settings.gpu, false);
    // Applied on a plain close too. The last argument, 1, replaces a value the environment already
    // has.
    for (const auto& [name, value] : f.held_env) setenv(name.c_str(), value.c_str(), 1);
    if (!f.launch) return MenuOutcome::closed;
    // Skipped when the menu was just closed, so args comes back as it was given.
    hand_off(f, args, options);
    return MenuOutcome::play;
}

MenuOutcome run_frontend(std::vector<std::string>& args, oxbow::RunOptions& options, const fs::path& app_dir) {
    char dir[4096];
    // If the folder cannot be found the path stays empty, and the asset paths built from it are
    // then relative to the working directory.
    const fs::path program_dir = platform_executable_dir(dir, sizeof dir) ? fs::path(dir) : fs::path();
    return run_frontend_in(args, options, app_dir, program_dir, build_update_config());
}

}  // namespace tova
