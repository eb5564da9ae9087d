// The update bar as the welcome and title screens show it: the menu lends it
// its language, font, button and hero.
#include <SDL.h>

#include <cmath>

#include "frontend/menu_window/front.h"
#include "frontend/menu_window/menu_layout.h"
#include "frontend/menu_window/palette.h"
#include "frontend/menu_window/widgets.h"
#include "frontend/updater/update_bar.h"
#include "menu/tova_gorsk/tova_gorsk.h"

namespace tova {

namespace {

// The hero in its own colours, 2 pixels a cell.
void draw_bar_hero(ImDrawList* d, ImVec2 top_left, int frame, bool mirrored) {
    for (int r = 0; r < kPuffSize; ++r)
        for (int c = 0; c < kPuffSize; ++c) {
            Rgb rgb{};
            if (!puff_cell_color(kPuff[frame & 1][r][c], kGorskUnset, rgb)) continue;
            const int column = mirrored ? kPuffSize - 1 - c : c;
            const ImVec2 a(std::floor(top_left.x + 2.0f * column), std::floor(top_left.y + 2.0f * r));
            d->AddRectFilled(a, ImVec2(a.x + 2, a.y + 2), IM_COL32(rgb.r, rgb.g, rgb.b, 255));
        }
}

}  // namespace

void draw_update_bar(Front& f) {
    const UpdateBarLook look{g_spanish, g_big_font, button, draw_bar_hero};
    if (tova::draw_update_bar(f.updater, f.update_bar, look, SDL_GetTicks())) f.quit = true;
    f.update_install_failed = f.update_bar.install_failed;
}

bool play_allowed(const Front& f) { return !update_blocks_play(f.updater.state(), f.update_bar); }

}  // namespace tova
