// The players' hero colours in a room: announced as chat lines, read back
// by display name, and handed to a launch with the names.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "frontend/menu_window/front.h"
#include "menu/tova_gorsk/tova_gorsk.h"

namespace oxbow {
struct GbaNetplayLaunch;
}

namespace tova {

inline constexpr const char* kColorPrefix = "#tova-color ";

// The override from the environment, else the setting.
std::uint32_t local_color(const Front& f);
// Sends the announcement on a change, and its repeats in a LAN room.
void announce_color(Front& f, std::uint32_t now, bool lan);
// The latest announcement of every other sender into player_colors.
void read_colors(Front& f);
// Another member's colour: none when unknown or when two members share
// the name.
std::optional<std::uint32_t> member_color(const Front& f, const std::string& name);

// The names (cut to 16 bytes) and colours by cable port for the launch,
// with the log's summary (" P1=name/colour" ...).
GorskLooks launch_looks(const Front& f, const oxbow::GbaNetplayLaunch& launch, bool lan, std::string& summary);

}  // namespace tova
