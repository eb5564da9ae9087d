/*
 * Records the environment values that pick the graphics adapter, then overwrites them to match the
 * user's choice. The first start-up call of apply_gpu_choice fills g_saved, and
 * environment_without_gpu_choice later builds a copy of the environment from that record, leaving
 * the live one alone. The adapter query shares none of this state and asks the current GL context.
 */
#include "frontend/gpu_preference.h"

#include <SDL.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "menu/tova_game_menu/front_end_files.h"

extern char** environ;

namespace tova {

namespace {

constexpr std::array<const char*, 3> kChoiceVariables = {"SDL_RENDER_DRIVER", "LIBGL_ALWAYS_SOFTWARE", "DRI_PRIME"};

// The variables' values before the first start-up choice; unset before
// that (nothing was changed).
struct Saved {
    bool taken = false;
    std::array<std::optional<std::string>, kChoiceVariables.size()> values;
};
Saved g_saved;

}  // namespace

void apply_gpu_choice(std::string_view text, bool clear) {
    if (clear) return;
    // Saved once, before the first setenv; a second save would record our own values as the
    // user's.
    if (!g_saved.taken) {
        g_saved.taken = true;
        for (std::size_t i = 0; i < kChoiceVariables.size(); ++i)
            if (const char* v = std::getenv(kChoiceVariables[i])) g_saved.values[i] = v;
    }
    const std::string choice = gpu_choice(text);
    if (choice == "software") {
        setenv("SDL_RENDER_DRIVER", "software", 1);
        setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    } else if (choice == "integrated") {
        setenv("DRI_PRIME", "0", 1);
    }
}

std::vector<std::string> environment_without_gpu_choice() {
    std::vector<std::string> out;
    for (char** e = environ; e && *e; ++e) {
        bool ours = false;
        for (const char* name : kChoiceVariables) {
            const std::size_t n = std::strlen(name);
            // The '=' test keeps a longer name such as DRI_PRIME_X from matching DRI_PRIME.
            ours = ours || (g_saved.taken && std::strncmp(*e, name, n) == 0 && (*e)[n] == '=');
        }
        if (!ours) out.emplace_back(*e);
    }
    // A variable that was unset at the save has no value here and so stays out of the list.
    if (g_saved.taken)
        for (std::size_t i = 0; i < kChoiceVariables.size(); ++i)
            if (g_saved.values[i]) out.push_back(std::string(kChoiceVariables[i]) + "=" + *g_saved.values[i]);
    return out;
}

std::string graphics_adapter_name() {
    if (!SDL_GL_GetCurrentContext()) return {};
    using GetString = const unsigned char* (*)(unsigned);
    constexpr unsigned kGlRenderer = 0x1F01;
    const auto get = reinterpret_cast<GetString>(SDL_GL_GetProcAddress("glGetString"));
    if (!get) return {};
    const unsigned char* name = get(kGlRenderer);
    return name ? std::string(reinterpret_cast<const char*>(name)) : std::string();
}

}  // namespace tova
