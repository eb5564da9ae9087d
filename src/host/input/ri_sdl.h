// Device records and keyboard state for the player layer, read from SDL's
// game controllers and keyboard (call after SDL has pumped its events).
#pragma once

#include <SDL.h>

#include <cstddef>

#include "host/input/ri_players.h"

// One open controller's record: instance id, buttons, axes, name, GUID, path.
void ri_sdl_device(SDL_GameController* controller, RovezoInputDevice* out);
// Records of the given open controllers, then ri_update with SDL's keyboard.
void ri_sdl_update(RovezoInput* input, SDL_GameController* const* controllers, std::size_t count);
