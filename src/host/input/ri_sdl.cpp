#include "host/input/ri_sdl.h"

#include <cstdio>
#include <cstring>

void ri_sdl_device(SDL_GameController* controller, RovezoInputDevice* out) {
    std::memset(out, 0, sizeof *out);
    SDL_Joystick* joystick = SDL_GameControllerGetJoystick(controller);
    out->id = SDL_JoystickInstanceID(joystick);
    for (int b = 0; b < SDL_CONTROLLER_BUTTON_MAX && b < 32; ++b)
        if (SDL_GameControllerGetButton(controller, static_cast<SDL_GameControllerButton>(b))) out->buttons |= 1u << b;
    for (int a = 0; a < 6; ++a)
        out->axes[a] = SDL_GameControllerGetAxis(controller, static_cast<SDL_GameControllerAxis>(a));
    const char* name = SDL_GameControllerName(controller);
    std::snprintf(out->name, sizeof out->name, "%s", name ? name : "");
    SDL_JoystickGetGUIDString(SDL_JoystickGetGUID(joystick), out->guid, sizeof out->guid);
    // Devices without a path (virtual ones) are told apart by their id.
    const char* path = SDL_GameControllerPath(controller);
    if (path && *path) std::snprintf(out->path, sizeof out->path, "%s", path);
    else std::snprintf(out->path, sizeof out->path, "instance:%d", static_cast<int>(out->id));
}

void ri_sdl_update(RovezoInput* input, SDL_GameController* const* controllers, std::size_t count) {
    RovezoInputDevice devices[kRiMaxPlayers];
    std::size_t n = 0;
    for (std::size_t i = 0; i < count && n < kRiMaxPlayers; ++i)
        if (controllers[i]) ri_sdl_device(controllers[i], &devices[n++]);
    int keys = 0;
    const Uint8* state = SDL_GetKeyboardState(&keys);
    ri_update(input, devices, n, state, keys > 0 ? static_cast<std::size_t>(keys) : 0);
}
