// When finished run-time overlays become active: at once, parked until a
// frame boundary (recording), or only as a recording says (playback).
#pragma once

namespace oxbow {

enum class OverlayAdoptionMode : int { Immediate = 0, Parked = 1, ReplayControlled = 2 };

}  // namespace oxbow
