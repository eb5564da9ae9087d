// The session's menu over a window on SDL's dummy driver: its rows, the
// values it reads and writes, and the requests it leaves for the host service.
#include <gtest/gtest.h>

#include "host/touch/touch_pad.h"

#include <cstdlib>
#include <string>
#include <vector>

#include "host/hqx_filter/hq2x_filter.h"
#include "host/window/host_window.h"
#include "runtime/menu_bridge/runtime_ui_bridge.h"

namespace {

std::int64_t g_now = 0;
std::int64_t fake_now()
{
    return g_now;
}
int g_reloads = 0;
void count_reload(oxbow::HostWindow*)
{
    ++g_reloads;
}
std::vector<std::pair<std::string, int>> g_changed;
void on_changed(const char* key, int value)
{
    g_changed.emplace_back(key, value);
}
bool product_set(const char* key, int)
{
    return std::string(key).rfind("input.tova.", 0) == 0;
}
bool product_action(const char*)
{
    return true;
}

class SessionMenu : public ::testing::Test {
protected:
    void SetUp() override
    {
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        ASSERT_TRUE(window_.open(3, 240, 160, "session", nullptr, false, false, false, false, 0));
        oxbow::set_hqx_scale(0);
        g_reloads = 0;
        g_changed.clear();
        g_now = 1'000'000'000;
        bridge_.gyro_sensitivity = &gyro_;
    }
    void TearDown() override
    {
        oxbow::destroy_session_menu(bridge_);
        window_.close();
        oxbow::set_hqx_scale(0);
    }
    RovezoRuntimeUi* build()
    {
        RovezoRuntimeUi* ui = oxbow::build_session_menu(bridge_, window_, options_);
        bridge_.now_ns = fake_now;
        bridge_.reload_input_bindings = count_reload;
        return ui;
    }
    const RovezoRuntimeUiItem* row(const char* id)
    {
        for (std::uint64_t i = 0; i < bridge_.menu->config.item_count; ++i)
            if (std::string(bridge_.menu->config.items[i].id) == id) return &bridge_.menu->config.items[i];
        return nullptr;
    }
    std::vector<std::string> page(const char* section)
    {
        rovezo_runtime_ui_open_section(bridge_.menu, section);
        std::vector<std::string> ids;
        for (std::size_t i = 0; i < rovezo_runtime_ui_page_entry_count(bridge_.menu); ++i)
            ids.push_back(rovezo_runtime_ui_page_entry(bridge_.menu, i, nullptr, 0)->id);
        return ids;
    }
    int get(const char* id)
    {
        int v = -99;
        EXPECT_EQ(oxbow::runtime_ui_get(&bridge_, row(id), &v), 1) << id;
        return v;
    }
    int set(const char* id, int v) { return oxbow::runtime_ui_set(&bridge_, row(id), v); }

    oxbow::HostWindow window_;
    oxbow::RunOptions options_;
    oxbow::RuntimeUiBridge bridge_;
    float gyro_ = 1.0f;
};

TEST_F(SessionMenu, WithoutAssistToolsTheStandardSaveAndLoadRowsStay)
{
    ASSERT_NE(build(), nullptr);
    std::vector<std::string> sections(bridge_.menu->sections, bridge_.menu->sections + bridge_.menu->section_count);
    EXPECT_EQ(sections, (std::vector<std::string>{"Display", "Audio", "System"}));
    EXPECT_EQ(page("Display"), (std::vector<std::string>{"display.fullscreen", "display.window_scale",
                                                         "display.stretch", "display.image_filter",
                                                         "display.fps_readout"}));
    EXPECT_EQ(page("System"), (std::vector<std::string>{"system.resume", "system.save_state", "system.load_state",
                                                        "system.state_slot", "system.quit"}));
    EXPECT_EQ(row("display.view_mode"), nullptr);
    EXPECT_EQ(row("input.touch_controls"), nullptr);
    EXPECT_STREQ(bridge_.menu->config.title, "oxbow");
}

TEST_F(SessionMenu, AssistToolsGateTheirRows)
{
    options_.assist_tools = 1;
    options_.rewind_seconds = 5;
    options_.state_slots = 15;
    ASSERT_NE(build(), nullptr);
    EXPECT_EQ(page("Assist Tools"),
              (std::vector<std::string>{"assist.enabled", "system.state_slot", "system.save_state", "system.load_state",
                                        "assist.fast_forward", "assist.fast_forward_speed", "assist.rewind"}));
    EXPECT_EQ(row("system.state_slot")->max, 10);
    bridge_.assist_enabled = 1;
    ASSERT_EQ(set("assist.fast_forward", 1), 1);
    EXPECT_TRUE(oxbow::runtime_ui_enabled(&bridge_, row("assist.fast_forward")));
    ASSERT_EQ(set("assist.enabled", 0), 1);
    EXPECT_EQ(bridge_.fast_forward, 0);
    for (const char* id : {"assist.fast_forward", "system.state_slot", "system.save_state", "assist.rewind"})
        EXPECT_FALSE(oxbow::runtime_ui_enabled(&bridge_, row(id))) << id;
    EXPECT_TRUE(oxbow::runtime_ui_enabled(&bridge_, row("assist.enabled")));
}

TEST_F(SessionMenu, ValuesAreClampedAndReadBack)
{
    ASSERT_NE(build(), nullptr);
    struct Case {
        const char* id;
        int value, reads;
    } cases[] = {{"system.state_slot", 0, 1},        {"system.state_slot", 50, 9},
                 {"input.gyro_sensitivity", 10, 25}, {"input.gyro_sensitivity", 1000, 400},
                 {"display.image_filter", 3, 3},     {"display.image_filter", 5, 1},
                 {"display.image_filter", 0, 0},     {"display.window_scale", 5, 5},
                 {"audio.volume", 40, 40}};
    // The gyro row is not offered here, but the key is still answered.
    static const RovezoRuntimeUiItem gyro{"input.gyro_sensitivity", "Motion", "Gyro", nullptr, 1, 25, 400, 25,
                                          nullptr, 0, nullptr};
    for (const Case& c : cases) {
        const RovezoRuntimeUiItem* item = row(c.id) ? row(c.id) : &gyro;
        ASSERT_EQ(oxbow::runtime_ui_set(&bridge_, item, c.value), 1) << c.id;
        int v = -1;
        ASSERT_EQ(oxbow::runtime_ui_get(&bridge_, item, &v), 1);
        EXPECT_EQ(v, c.reads) << c.id << " " << c.value;
    }
    EXPECT_FLOAT_EQ(gyro_, 4.0f);
    EXPECT_TRUE(window_.linear_filter() == false);
    EXPECT_EQ(window_.window_scale(), 5);
}

// With touch controls the "Input" row reads and switches the pad, and the
// window's saver writes the choice; without them the key is not answered.
TEST_F(SessionMenu, TheTouchControlsRowShowsAndHidesThePad)
{
    static const RovezoRuntimeUiItem touch{"input.touch_controls", "Input", "Touch", nullptr, 0, 0, 0, 0,
                                           nullptr, 0, nullptr};
    ASSERT_NE(build(), nullptr);
    int v = -1;
    EXPECT_EQ(oxbow::runtime_ui_get(&bridge_, &touch, &v), 0);
    EXPECT_EQ(oxbow::runtime_ui_set(&bridge_, &touch, 1), 0);
    EXPECT_FALSE(window_.touch_pad_visible());

    oxbow::destroy_session_menu(bridge_);
    window_.configure_touch(false, 0, -1, true);  // the mouse as a finger: touch controls exist
    std::vector<bool> saved;
    window_.set_touch_config_saver([&](const oxbow::TouchConfigValues& c) { saved.push_back(c.pad_visible); });
    ASSERT_NE(build(), nullptr);
    ASSERT_NE(row("input.touch_controls"), nullptr);
    EXPECT_EQ(get("input.touch_controls"), 0);
    ASSERT_EQ(set("input.touch_controls", 1), 1);
    EXPECT_TRUE(window_.touch_pad_visible());
    EXPECT_EQ(get("input.touch_controls"), 1);
    ASSERT_EQ(set("input.touch_controls", 0), 1);
    EXPECT_FALSE(window_.touch_pad_visible());
    EXPECT_EQ(saved, (std::vector<bool>{true, false}));
}

TEST_F(SessionMenu, QuitNeedsTwoSelectionsWithinThreeSeconds)
{
    ASSERT_NE(build(), nullptr);
    rovezo_runtime_ui_open_section(bridge_.menu, "System");
    bridge_.menu->row = 4;  // Back to main menu
    rovezo_runtime_ui_handle_input(bridge_.menu, ROVEZO_RUNTIME_UI_INPUT_ACCEPT, 1, 0);
    EXPECT_EQ(bridge_.quit_request, 0);
    EXPECT_STREQ(bridge_.menu->status, "Press again to quit");  // armed, not "Done"
    g_now += 4'000'000'000;  // too late: arms again
    rovezo_runtime_ui_handle_input(bridge_.menu, ROVEZO_RUNTIME_UI_INPUT_ACCEPT, 1, 0);
    EXPECT_EQ(bridge_.quit_request, 0);
    EXPECT_TRUE(rovezo_runtime_ui_is_open(bridge_.menu));
    g_now += 2'900'000'000;
    rovezo_runtime_ui_handle_input(bridge_.menu, ROVEZO_RUNTIME_UI_INPUT_ACCEPT, 1, 0);
    EXPECT_EQ(bridge_.quit_request, 1);
    EXPECT_EQ(bridge_.quit_deadline, 0);
    EXPECT_FALSE(rovezo_runtime_ui_is_open(bridge_.menu));
}

TEST_F(SessionMenu, SaveAndLoadLeaveRequestsForTheHostService)
{
    ASSERT_NE(build(), nullptr);
    set("system.state_slot", 4);
    rovezo_runtime_ui_open(bridge_.menu);
    EXPECT_EQ(oxbow::runtime_ui_action(&bridge_, row("system.save_state")), 1);
    EXPECT_EQ(bridge_.save_request, 4);
    EXPECT_FALSE(rovezo_runtime_ui_is_open(bridge_.menu));
    EXPECT_EQ(oxbow::runtime_ui_action(&bridge_, row("system.load_state")), 1);
    EXPECT_EQ(bridge_.load_request, 4);
}

TEST_F(SessionMenu, ProductRowsGoToTheHooksAndInputRowsReload)
{
    static const RovezoRuntimeUiItem product[2] = {
        {"input.tova.key.a", "Keyboard", "A", nullptr, ROVEZO_RUNTIME_UI_CHOICE, 0, 16, 1, nullptr, 0, nullptr},
        {"tova.other", "Keyboard", "B", nullptr, ROVEZO_RUNTIME_UI_CHOICE, 0, 16, 1, nullptr, 0, nullptr}};
    options_.menu_items = product;
    options_.menu_item_count = 2;
    options_.menu_set = product_set;
    options_.menu_action = product_action;
    options_.menu_changed = on_changed;
    options_.title = "TOVA";
    ASSERT_NE(build(), nullptr);
    EXPECT_EQ(page("Keyboard"), (std::vector<std::string>{"input.tova.key.a", "tova.other"}));
    EXPECT_EQ(set("input.tova.key.a", 10), 1);
    EXPECT_EQ(g_reloads, 1);
    EXPECT_EQ(set("tova.other", 1), 0);
    EXPECT_EQ(g_reloads, 1);
    EXPECT_EQ(set("audio.volume", 55), 1);
    EXPECT_EQ(g_changed, (std::vector<std::pair<std::string, int>>{{"input.tova.key.a", 10}, {"audio.volume", 55}}));
    EXPECT_STREQ(bridge_.menu->config.title, "TOVA");
}

TEST_F(SessionMenu, WideViewsAddTheViewModeRow)
{
    options_.extended_view_menu = 1;
    options_.extended_view_max_width = 284;
    ASSERT_NE(build(), nullptr);
    const RovezoRuntimeUiItem* modes = row("display.view_mode");
    ASSERT_NE(modes, nullptr);
    EXPECT_EQ(modes->choice_count, 2u);
    ASSERT_EQ(set("display.view_mode", 1), 1);
    EXPECT_EQ(bridge_.view_mode, 1);
    EXPECT_EQ(bridge_.view_mode_changed, 1);
}

}  // namespace
