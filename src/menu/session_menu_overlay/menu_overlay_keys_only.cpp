// Built without the menu's Dear ImGui layer: the menu takes keys, and only
// the software renderer, when chosen, draws it.
#include "menu/session_menu_overlay/menu_overlay.h"

namespace oxbow {
namespace {

class KeysOnlyOverlay : public MenuOverlay {
public:
    explicit KeysOnlyOverlay(HostWindow& window) : window_(window) {}
    ~KeysOnlyOverlay() override { window_.set_menu_model(HostMenuModel{}); }

private:
    HostWindow& window_;
};

}  // namespace

std::unique_ptr<MenuOverlay> attach_menu_overlay(HostWindow& window, RovezoRuntimeUi* menu) {
    if (!menu || !window.is_open()) return nullptr;
    if (window.software_menu()) return attach_software_menu_overlay(window, menu);
    window.set_menu_model(menu_routing_hooks(menu));
    return std::make_unique<KeysOnlyOverlay>(window);
}

}  // namespace oxbow
