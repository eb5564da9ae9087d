// The in-match menu over a real window on SDL's dummy video driver, driven
// the way a match runner drives it: inputs through the model, then the
// runner's look at the save-and-leave flag after each pump.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "host/hqx_filter/hq2x_filter.h"
#include "host/window/host_window.h"
#include "menu/online_menu/online_menu.h"
#include "runtime/options/run_options.h"

namespace {

std::vector<std::pair<std::string, int>> g_changed;
std::vector<std::string> g_host_calls;
int g_reloads = 0;

bool host_get(const char* id, int* value)
{
    g_host_calls.push_back(std::string("get ") + id);
    *value = 4;
    return true;
}
bool host_set(const char* id, int value)
{
    g_host_calls.push_back(std::string("set ") + id + " " + std::to_string(value));
    return std::string(id) != "input.refused";
}
bool host_action(const char* id)
{
    g_host_calls.push_back(std::string("action ") + id);
    return true;
}
void host_changed(const char* id, int value)
{
    g_changed.emplace_back(id, value);
}
void count_reload(oxbow::HostWindow*)
{
    ++g_reloads;
}

// Stands in for the match: one loop iteration per input, the flag consumed
// right after it, as the runner does after its pump.
struct StandInMatch {
    oxbow::OnlineMenu menu;
    int leave_requests = 0;
    void step(int input, int repeat = 0)
    {
        rovezo_runtime_ui_handle_input(menu.ui, input, 1, repeat);
        if (menu.save_and_leave) {
            menu.save_and_leave = 0;
            ++leave_requests;
        }
    }
};

class OnlineMenuTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        ASSERT_TRUE(window_.open(3, 240, 160, "match", nullptr, false, false, false, false, 0));
        g_changed.clear();
        g_host_calls.clear();
        g_reloads = 0;
        oxbow::set_hqx_scale(0);
    }
    void TearDown() override
    {
        window_.close();
        oxbow::set_hqx_scale(0);
    }
    void open(StandInMatch& m, const oxbow::OnlineMenuBoot& boot)
    {
        oxbow::open_online_menu(m.menu, window_, boot);
        ASSERT_NE(m.menu.ui, nullptr);
        m.menu.reload_input_bindings = count_reload;
    }
    const RovezoRuntimeUiItem* row(const StandInMatch& m, const char* id)
    {
        for (std::uint64_t i = 0; i < m.menu.ui->config.item_count; ++i)
            if (std::string(m.menu.ui->config.items[i].id) == id) return &m.menu.ui->config.items[i];
        return nullptr;
    }
    int read(const StandInMatch& m, const char* id)
    {
        int v = -99;
        EXPECT_EQ(oxbow::online_menu_get(const_cast<oxbow::OnlineMenu*>(&m.menu), row(m, id), &v), 1) << id;
        return v;
    }
    int set(StandInMatch& m, const char* id, int v) { return oxbow::online_menu_set(&m.menu, row(m, id), v); }

    oxbow::HostWindow window_;
    oxbow::OnlineMenuBoot boot_{"TOVA", nullptr, 0, host_get, host_set, host_action, host_changed};
};

TEST_F(OnlineMenuTest, NineRowsInTheirSections)
{
    StandInMatch m;
    open(m, boot_);
    std::vector<std::string> seen;
    for (std::size_t s = 0; s < m.menu.ui->section_count; ++s) {
        rovezo_runtime_ui_enter_section(m.menu.ui, s);
        std::string line = m.menu.ui->sections[s] + std::string(":");
        for (std::size_t i = 0; i < rovezo_runtime_ui_page_entry_count(m.menu.ui); ++i)
            line += std::string(" ") + rovezo_runtime_ui_page_entry(m.menu.ui, i, nullptr, 0)->label + ";";
        seen.push_back(line);
    }
    EXPECT_EQ(seen, (std::vector<std::string>{
                        "Display: Fullscreen; Window scale; Show FPS; Stretch to fill the screen (16:9); Image filter;",
                        "Audio: Audio; Volume;", "System: Resume game; Save and leave;"}));
    EXPECT_EQ(m.menu.ui->config.item_count, 9u);
    EXPECT_EQ(row(m, "display.window_scale")->max, oxbow::kMaxWindowScale);
    EXPECT_EQ(oxbow::kMaxWindowScale, 8);
    EXPECT_STREQ(m.menu.ui->config.subtitle, "Online match");
}

TEST_F(OnlineMenuTest, ImageFilterAndScaleActOnTheWindow)
{
    StandInMatch m;
    open(m, boot_);
    struct Case {
        int value, hqx;
        bool linear;
        int reads;
    } cases[] = {{3, 3, true, 3}, {1, 0, true, 1}, {0, 0, false, 0}, {4, 4, true, 4}, {7, 0, true, 1}};
    for (const Case& c : cases) {
        ASSERT_EQ(set(m, "display.image_filter", c.value), 1);
        EXPECT_EQ(oxbow::hqx_scale(), static_cast<std::uint32_t>(c.hqx)) << c.value;
        EXPECT_EQ(window_.linear_filter(), c.linear) << c.value;
        EXPECT_EQ(read(m, "display.image_filter"), c.reads) << c.value;
    }
    ASSERT_EQ(read(m, "display.window_scale"), 3);
    set(m, "display.window_scale", 6);
    EXPECT_EQ(window_.window_scale(), 6);
    set(m, "display.window_scale", 6);
    EXPECT_EQ(window_.window_scale(), 6);
    set(m, "audio.volume", 35);
    EXPECT_EQ(read(m, "audio.volume"), 35);
    // The host hears each built-in change as the window now reports it.
    ASSERT_GE(g_changed.size(), 3u);
    EXPECT_EQ(g_changed[0], (std::pair<std::string, int>{"display.image_filter", 3}));
    EXPECT_EQ(g_changed[4], (std::pair<std::string, int>{"display.image_filter", 1}));
    EXPECT_EQ(g_changed.back(), (std::pair<std::string, int>{"audio.volume", 35}));
}

TEST_F(OnlineMenuTest, SaveAndLeaveNeedsTwoPresses)
{
    StandInMatch m;
    open(m, boot_);
    m.step(ROVEZO_RUNTIME_UI_INPUT_MENU);
    m.step(ROVEZO_RUNTIME_UI_INPUT_UP);  // System, the last section
    m.step(ROVEZO_RUNTIME_UI_INPUT_ACCEPT);
    m.step(ROVEZO_RUNTIME_UI_INPUT_DOWN);  // Save and leave
    m.step(ROVEZO_RUNTIME_UI_INPUT_ACCEPT);
    EXPECT_EQ(m.leave_requests, 0);
    EXPECT_STREQ(m.menu.ui->status, "Press again to save and leave");
    EXPECT_TRUE(rovezo_runtime_ui_is_open(m.menu.ui));
    m.step(ROVEZO_RUNTIME_UI_INPUT_ACCEPT);
    EXPECT_EQ(m.leave_requests, 1);
    EXPECT_FALSE(rovezo_runtime_ui_is_open(m.menu.ui));

    // A press after the prompt ran out asks again; closing cancels a prompt.
    m.step(ROVEZO_RUNTIME_UI_INPUT_MENU);
    m.step(ROVEZO_RUNTIME_UI_INPUT_ACCEPT);  // System again (remembered)
    m.step(ROVEZO_RUNTIME_UI_INPUT_DOWN);
    m.step(ROVEZO_RUNTIME_UI_INPUT_ACCEPT);
    m.menu.ui->status_ticks = 0;
    m.step(ROVEZO_RUNTIME_UI_INPUT_ACCEPT);
    EXPECT_EQ(m.leave_requests, 1);
    EXPECT_STREQ(m.menu.ui->status, "Press again to save and leave");
    m.step(ROVEZO_RUNTIME_UI_INPUT_MENU);
    m.step(ROVEZO_RUNTIME_UI_INPUT_MENU);
    m.step(ROVEZO_RUNTIME_UI_INPUT_ACCEPT);
    m.step(ROVEZO_RUNTIME_UI_INPUT_DOWN);
    m.step(ROVEZO_RUNTIME_UI_INPUT_ACCEPT);
    EXPECT_EQ(m.leave_requests, 1);

    // Resume closes.
    m.step(ROVEZO_RUNTIME_UI_INPUT_UP);
    m.step(ROVEZO_RUNTIME_UI_INPUT_ACCEPT);
    EXPECT_FALSE(rovezo_runtime_ui_is_open(m.menu.ui));
}

TEST_F(OnlineMenuTest, HostRowsGoToTheHooksAndInputRowsReloadTheBindings)
{
    RovezoRuntimeUiItem extra[3]{};
    extra[0] = {"input.tova.key.a", "Keyboard", "A", nullptr, ROVEZO_RUNTIME_UI_CHOICE, 0, 16, 1, nullptr, 0, nullptr};
    extra[1] = {"input.refused", "Keyboard", "B", nullptr, ROVEZO_RUNTIME_UI_CHOICE, 0, 16, 1, nullptr, 0, nullptr};
    extra[2] = {"tova.shortcut.fps", "Shortcuts", "F", nullptr, ROVEZO_RUNTIME_UI_ACTION, 0, 0, 0, nullptr, 0, nullptr};
    oxbow::OnlineMenuBoot boot = boot_;
    boot.menu_items = extra;
    boot.menu_item_count = 3;
    StandInMatch m;
    open(m, boot);
    EXPECT_EQ(m.menu.ui->config.item_count, 12u);
    EXPECT_EQ(read(m, "input.tova.key.a"), 4);
    EXPECT_EQ(set(m, "input.tova.key.a", 10), 1);
    EXPECT_EQ(g_reloads, 1);
    EXPECT_EQ(set(m, "input.refused", 2), 0);
    EXPECT_EQ(g_reloads, 1);
    EXPECT_EQ(oxbow::online_menu_action(&m.menu, row(m, "tova.shortcut.fps")), 1);
    EXPECT_EQ(g_reloads, 1);
    EXPECT_TRUE(g_changed.empty());  // never for host rows
    EXPECT_EQ(g_host_calls, (std::vector<std::string>{"get input.tova.key.a", "set input.tova.key.a 10",
                                                      "set input.refused 2", "action tova.shortcut.fps"}));

    oxbow::OnlineMenuBoot bare;
    StandInMatch n;
    open(n, bare);
    EXPECT_EQ(oxbow::online_menu_action(&n.menu, row(n, "system.resume")), 1);
    EXPECT_EQ(oxbow::online_menu_get(nullptr, row(n, "audio.volume"), nullptr), 0);
}

}  // namespace
