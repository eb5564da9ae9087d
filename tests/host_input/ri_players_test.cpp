// The player input layer over SDL's virtual game controllers: device
// labels, assignment, capture of a binding, sampling, reconnection, and
// the refusals that leave everything as it was.
#include <gtest/gtest.h>

#include <SDL.h>

#include <cstring>
#include <vector>

#include "host/input/pad_binds.h"
#include "host/input/ri_players.h"
#include "host/input/ri_sdl.h"
#include "temp_dir.h"

namespace {

class VirtualPads : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(SDL_Init(SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
        input_ = ri_create(2, 8, nullptr, nullptr);
        ASSERT_NE(input_, nullptr);
    }
    void TearDown() override {
        for (SDL_GameController* c : pads_)
            if (c) SDL_GameControllerClose(c);
        while (SDL_NumJoysticks() > 0) SDL_JoystickDetachVirtual(0);
        ri_destroy(input_);
        SDL_Quit();
    }
    // A virtual controller named "Test Pad"; returns its slot in pads_.
    std::size_t attach() {
        SDL_VirtualJoystickDesc desc;
        std::memset(&desc, 0, sizeof desc);
        desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
        desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
        desc.naxes = SDL_CONTROLLER_AXIS_MAX;
        desc.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
        desc.name = "Test Pad";
        const int index = SDL_JoystickAttachVirtualEx(&desc);
        EXPECT_GE(index, 0) << SDL_GetError();
        pads_.push_back(SDL_GameControllerOpen(index));
        EXPECT_NE(pads_.back(), nullptr) << SDL_GetError();
        return pads_.size() - 1;
    }
    void detach(std::size_t slot) {
        SDL_Joystick* j = SDL_GameControllerGetJoystick(pads_[slot]);
        const SDL_JoystickID id = SDL_JoystickInstanceID(j);
        SDL_GameControllerClose(pads_[slot]);
        pads_[slot] = nullptr;
        for (int i = 0; i < SDL_NumJoysticks(); ++i)
            if (SDL_JoystickGetDeviceInstanceID(i) == id) SDL_JoystickDetachVirtual(i);
    }
    void press(std::size_t slot, SDL_GameControllerButton b, bool down) {
        SDL_JoystickSetVirtualButton(SDL_GameControllerGetJoystick(pads_[slot]), b, down ? 1 : 0);
        sync();
    }
    void tilt(std::size_t slot, SDL_GameControllerAxis a, Sint16 v) {
        SDL_JoystickSetVirtualAxis(SDL_GameControllerGetJoystick(pads_[slot]), a, v);
        sync();
    }
    void sync() {
        SDL_GameControllerUpdate();
        ri_sdl_update(input_, pads_.data(), pads_.size());
    }
    std::int32_t id(std::size_t slot) {
        return SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(pads_[slot]));
    }
    RovezoInput* input_ = nullptr;
    std::vector<SDL_GameController*> pads_;
};

TEST_F(VirtualPads, TwinPadsAreLabelledAndAPlayerTakesOne) {
    const std::size_t a = attach(), b = attach();
    sync();
    RovezoInputDevice listed[8];
    ASSERT_EQ(ri_devices(input_, listed, 8), 2u);
    EXPECT_STREQ(listed[0].name, "Test Pad");
    char label[64];
    ASSERT_EQ(ri_device_label(input_, id(a), label, sizeof label), 1);
    EXPECT_STREQ(label, "Test Pad (1)");
    ASSERT_EQ(ri_device_label(input_, id(b), label, sizeof label), 1);
    EXPECT_STREQ(label, "Test Pad (2)");
    EXPECT_EQ(ri_device_label(input_, 9999, label, sizeof label), 0);
    EXPECT_STREQ(label, "");

    EXPECT_STREQ(ri_player_label(input_, 0), "None");
    ASSERT_EQ(ri_assign(input_, 0, kRiController, id(b)), 1);
    EXPECT_TRUE(ri_connected(input_, 0));
    EXPECT_STREQ(ri_player_label(input_, 0), "Test Pad");
    // The second player taking the same pad takes it from the first.
    ASSERT_EQ(ri_assign(input_, 1, kRiController | kRiKeyboard, id(b)), 1);
    EXPECT_FALSE(ri_connected(input_, 0));
    EXPECT_STREQ(ri_player_label(input_, 0), "None");
    EXPECT_TRUE(ri_connected(input_, 1));
    ASSERT_EQ(ri_assign(input_, 1, kRiKeyboard, 0), 1);
    EXPECT_STREQ(ri_player_label(input_, 1), "Keyboard");
    EXPECT_EQ(ri_assign(input_, 0, kRiController, 9999), 0) << "an unknown device is refused";
    EXPECT_EQ(ri_assign(input_, 2, kRiKeyboard, 0), 0) << "no third player";
    EXPECT_EQ(ri_assign(input_, 0, 4, 0), 0);
}

// Capture ignores what was held when it began, then takes the next button
// or a firmly moved axis; the captured codes, stored as bindings, sample.
TEST_F(VirtualPads, CaptureABindingAndSampleIt) {
    const std::size_t pad = attach();
    sync();
    ASSERT_EQ(ri_assign(input_, 0, kRiController, id(pad)), 1);
    press(pad, SDL_CONTROLLER_BUTTON_A, true);
    ASSERT_EQ(ri_capture_begin(input_, 0), 1);
    EXPECT_EQ(ri_capture_poll(input_, 0), 0u) << "A was already down";
    press(pad, SDL_CONTROLLER_BUTTON_A, false);
    EXPECT_EQ(ri_capture_poll(input_, 0), 0u);  // now listening
    press(pad, SDL_CONTROLLER_BUTTON_X, true);
    const std::uint32_t button = ri_capture_poll(input_, 0);
    EXPECT_EQ(button, static_cast<std::uint32_t>(SDL_CONTROLLER_BUTTON_X) + 1);
    EXPECT_EQ(ri_capture_poll(input_, 0), 0u) << "capture ends with one input";
    press(pad, SDL_CONTROLLER_BUTTON_X, false);
    EXPECT_TRUE(ri_at_rest(input_, 0));

    ASSERT_EQ(ri_capture_begin(input_, 0), 1);
    EXPECT_EQ(ri_capture_poll(input_, 0), 0u);
    tilt(pad, SDL_CONTROLLER_AXIS_LEFTY, 15000);
    EXPECT_EQ(ri_capture_poll(input_, 0), 0u) << "a light touch is not taken";
    EXPECT_FALSE(ri_at_rest(input_, 0));
    tilt(pad, SDL_CONTROLLER_AXIS_LEFTY, 30000);
    const std::uint32_t stick = ri_capture_poll(input_, 0);
    EXPECT_EQ(stick, 103u);  // axis 1, positive half
    tilt(pad, SDL_CONTROLLER_AXIS_LEFTY, 0);

    RovezoInputPlayer p;
    ASSERT_EQ(ri_get_player(input_, 0, &p), 1);
    p.pad[0] = button;
    p.pad[1] = stick;
    p.pad[2] = 1000 + (1u << SDL_CONTROLLER_BUTTON_A) + (1u << SDL_CONTROLLER_BUTTON_B);
    p.pad[3] = 100 + 2 * SDL_CONTROLLER_AXIS_LEFTX;  // stick left
    ASSERT_EQ(ri_configure(input_, 0, &p), 1);
    EXPECT_TRUE(ri_connected(input_, 0)) << "the same device stays connected";
    const struct {
        SDL_GameControllerButton button;
        SDL_GameControllerAxis axis;
        Sint16 value;
        std::uint32_t mask;
    } cases[] = {
        {SDL_CONTROLLER_BUTTON_X, SDL_CONTROLLER_AXIS_INVALID, 0, 1u},
        {SDL_CONTROLLER_BUTTON_INVALID, SDL_CONTROLLER_AXIS_LEFTY, 8192, 2u},
        {SDL_CONTROLLER_BUTTON_INVALID, SDL_CONTROLLER_AXIS_LEFTY, 8191, 0u},  // deadzone 25 %: 8191
        {SDL_CONTROLLER_BUTTON_INVALID, SDL_CONTROLLER_AXIS_LEFTX, -8192, 8u},
        {SDL_CONTROLLER_BUTTON_A, SDL_CONTROLLER_AXIS_INVALID, 0, 0u},  // half a chord
    };
    for (const auto& c : cases) {
        if (c.button != SDL_CONTROLLER_BUTTON_INVALID) press(pad, c.button, true);
        if (c.axis != SDL_CONTROLLER_AXIS_INVALID) tilt(pad, c.axis, c.value);
        EXPECT_EQ(ri_sample(input_, 0), c.mask) << c.button << " " << c.axis << " " << c.value;
        if (c.button != SDL_CONTROLLER_BUTTON_INVALID) press(pad, c.button, false);
        if (c.axis != SDL_CONTROLLER_AXIS_INVALID) tilt(pad, c.axis, 0);
    }
    press(pad, SDL_CONTROLLER_BUTTON_A, true);
    press(pad, SDL_CONTROLLER_BUTTON_B, true);
    EXPECT_EQ(ri_sample(input_, 0), 4u) << "the whole chord";
    ri_gameplay_blocked(input_, 1);
    EXPECT_EQ(ri_sample(input_, 0), 0u);
    ri_gameplay_blocked(input_, 0);
    EXPECT_EQ(ri_sample(input_, 0), 4u);
}

// A player matched by GUID alone finds its pad again after it was
// unplugged; with two pads of that model it matches neither.
TEST_F(VirtualPads, ReconnectByGuidAndAmbiguousTwins) {
    std::size_t pad = attach();
    sync();
    ASSERT_EQ(ri_assign(input_, 0, kRiController, id(pad)), 1);
    RovezoInputPlayer p;
    ASSERT_EQ(ri_get_player(input_, 0, &p), 1);
    p.path[0] = '\0';
    ASSERT_EQ(ri_configure(input_, 0, &p), 1);
    EXPECT_TRUE(ri_connected(input_, 0));
    detach(pad);
    sync();
    EXPECT_FALSE(ri_connected(input_, 0));
    EXPECT_STREQ(ri_player_label(input_, 0), "Test Pad") << "the name stays";
    pad = attach();
    sync();
    EXPECT_TRUE(ri_connected(input_, 0)) << "back by GUID";
    attach();
    sync();
    EXPECT_TRUE(ri_connected(input_, 0)) << "a connected player keeps its pad";
    ASSERT_EQ(ri_restore(input_, &p, 1), 0) << "the count must be the player count";
    RovezoInputPlayer both[2] = {p, {}};
    ASSERT_EQ(ri_restore(input_, both, 2), 1);
    EXPECT_FALSE(ri_connected(input_, 0)) << "two pads of one model: no match by GUID";
}

// A binding captured on the pad goes into its profile in input.ini; the
// profile is renamed, saved and read back from the file.
TEST_F(VirtualPads, CapturedBindingIsSavedInTheRenamedProfile) {
    TempDir dir;
    const std::string ini = dir.file("input.ini");
    const std::size_t pad = attach();
    sync();
    ASSERT_EQ(ri_assign(input_, 0, kRiController, id(pad)), 1);
    RovezoInputPlayer p;
    ASSERT_EQ(ri_get_player(input_, 0, &p), 1);
    const std::string guid = p.guid;
    ASSERT_FALSE(guid.empty());
    vyx_pad_binds_init(&kVyxGbaPadSpec, ini.c_str());
    vyx_pad_binds_remember(&kVyxGbaPadSpec, ini.c_str(), p.guid, p.name, -1);
    ASSERT_EQ(ri_capture_begin(input_, 0), 1);
    EXPECT_EQ(ri_capture_poll(input_, 0), 0u);
    press(pad, SDL_CONTROLLER_BUTTON_Y, true);
    const std::uint32_t code = ri_capture_poll(input_, 0);
    ASSERT_EQ(code, static_cast<std::uint32_t>(SDL_CONTROLLER_BUTTON_Y) + 1);
    vyx_pad_binds_set(&kVyxGbaPadSpec, ini.c_str(), p.guid, 4, 1, static_cast<int>(code) - 1, 0);  // "a"
    vyx_pad_binds_save_profile(&kVyxGbaPadSpec, ini.c_str(), p.guid, "", 0, 35);
    EXPECT_EQ(vyx_pad_binds_name_is_custom(&kVyxGbaPadSpec, ini.c_str(), p.guid), 0);
    vyx_pad_binds_rename(&kVyxGbaPadSpec, ini.c_str(), p.guid, "Left Hand");
    vyx_pad_binds_remember(&kVyxGbaPadSpec, ini.c_str(), p.guid, "Test Pad", -1);  // keeps the chosen name

    vyx_pad_binds_init(&kVyxGbaPadSpec, ini.c_str());  // read back from the file
    char buf[64];
    vyx_pad_binds_label(&kVyxGbaPadSpec, ini.c_str(), p.guid, 4, buf, sizeof buf);
    EXPECT_STREQ(buf, "y");
    vyx_pad_binds_name(&kVyxGbaPadSpec, ini.c_str(), p.guid, buf, sizeof buf);
    EXPECT_STREQ(buf, "Left Hand");
    EXPECT_EQ(vyx_pad_binds_name_is_custom(&kVyxGbaPadSpec, ini.c_str(), p.guid), 1);
    EXPECT_EQ(vyx_pad_binds_deadzone(&kVyxGbaPadSpec, ini.c_str(), p.guid), 35);
    char g[40];
    ASSERT_EQ(vyx_pad_binds_known_at(&kVyxGbaPadSpec, ini.c_str(), 0, g, sizeof g, buf, sizeof buf), 1);
    EXPECT_EQ(guid, g);
    EXPECT_STREQ(buf, "Left Hand");
    EXPECT_EQ(vyx_pad_binds_known_at(&kVyxGbaPadSpec, ini.c_str(), 1, g, sizeof g, buf, sizeof buf), 0);
    // An unnamed pad is shown by the end of its GUID.
    vyx_pad_binds_save_profile(&kVyxGbaPadSpec, ini.c_str(), "0300aaaabbbbcccc", "", 0, -1);
    ASSERT_EQ(vyx_pad_binds_known_at(&kVyxGbaPadSpec, ini.c_str(), 1, g, sizeof g, buf, sizeof buf), 1);
    EXPECT_STREQ(buf, "Controller \xE2\x80\xA6" "bbbbcccc");
    EXPECT_EQ(vyx_pad_binds_deadzone(&kVyxGbaPadSpec, ini.c_str(), "0300aaaabbbbcccc"), 20);
    vyx_pad_binds_save_profile(&kVyxGbaPadSpec, ini.c_str(), "abc", "", 0, 500);
    ASSERT_EQ(vyx_pad_binds_known_at(&kVyxGbaPadSpec, ini.c_str(), 2, g, sizeof g, buf, sizeof buf), 1);
    EXPECT_STREQ(buf, "Controller");
    EXPECT_EQ(vyx_pad_binds_deadzone(&kVyxGbaPadSpec, ini.c_str(), "abc"), 100);
}

TEST(PadStore, SiblingPath) {
    const struct {
        const char* reference;
        const char* file;
        std::size_t size;
        const char* result;
    } cases[] = {
        {"/home/me/.config/tova/config.ini", "input.ini", 64, "/home/me/.config/tova/input.ini"},
        {"C:\\games\\tova/x\\config.ini", "input.ini", 64, "C:\\games\\tova/x\\input.ini"},
        {"config.ini", "input.ini", 64, "input.ini"},
        {nullptr, "input.ini", 64, "input.ini"},
        {"/a/b", "", 64, ""},
        {"/a/b", "input.ini", 6, "/a/in"},
    };
    for (const auto& c : cases) {
        char buf[64] = "junk";
        vyx_pad_binds_sibling_path(c.reference, c.file, buf, c.size);
        EXPECT_STREQ(buf, c.result) << (c.reference ? c.reference : "(null)");
    }
}

int refuse_all(void*, const RovezoInputPlayer*, std::uint32_t) { return 0; }

TEST(PlayerInput, RefusalsLeaveEverythingAsItWas) {
    EXPECT_EQ(ri_create(0, 4, nullptr, nullptr), nullptr);
    EXPECT_EQ(ri_create(9, 4, nullptr, nullptr), nullptr);
    EXPECT_EQ(ri_create(1, 25, nullptr, nullptr), nullptr);
    RovezoInput* in = ri_create(1, 4, nullptr, nullptr);
    ASSERT_NE(in, nullptr);
    RovezoInputDevice twice[3] = {};
    twice[0].id = 7;
    twice[1].id = 7;
    twice[2].id = 8;
    std::memset(twice[2].name, 'x', sizeof twice[2].name);  // not terminated: skipped
    std::uint8_t keys[600] = {};
    keys[44] = 1;
    ri_update(in, twice, 3, keys, sizeof keys);
    RovezoInputDevice out[8];
    EXPECT_EQ(ri_devices(in, out, 8), 1u) << "one id is taken once";
    RovezoInputPlayer good{};
    good.flags = kRiKeyboard;
    good.deadzone = 25;
    good.keys[2] = 44;
    const struct {
        const char* what;
        void (*spoil)(RovezoInputPlayer&);
    } bad[] = {
        {"flags", [](RovezoInputPlayer& p) { p.flags = 4; }},
        {"deadzone", [](RovezoInputPlayer& p) { p.deadzone = 101; }},
        {"key", [](RovezoInputPlayer& p) { p.keys[0] = 512; }},
        {"pad 33", [](RovezoInputPlayer& p) { p.pad[1] = 33; }},
        {"pad 112", [](RovezoInputPlayer& p) { p.pad[1] = 112; }},
        {"pad 999", [](RovezoInputPlayer& p) { p.pad[3] = 999; }},
        {"name", [](RovezoInputPlayer& p) { std::memset(p.name, 'n', sizeof p.name); }},
    };
    for (const auto& c : bad) {
        RovezoInputPlayer p = good;
        c.spoil(p);
        EXPECT_EQ(ri_configure(in, 0, &p), 0) << c.what;
        EXPECT_EQ(ri_restore(in, &p, 1), 0) << c.what;
    }
    RovezoInputPlayer beyond = good;
    beyond.pad[5] = 50;  // past the four bindings: not checked
    ASSERT_EQ(ri_configure(in, 0, &beyond), 1);
    EXPECT_EQ(ri_sample(in, 0), 1u << 2);
    EXPECT_STREQ(ri_player_label(in, 0), "Keyboard");
    ri_destroy(in);

    RovezoInput* strict = ri_create(1, 4, refuse_all, nullptr);
    ASSERT_EQ(ri_configure(strict, 0, &good), 0);
    RovezoInputPlayer kept;
    ASSERT_EQ(ri_get_player(strict, 0, &kept), 1);
    EXPECT_EQ(kept.flags, 0u);
    EXPECT_EQ(kept.deadzone, 25u);
    EXPECT_EQ(ri_assign(strict, 0, kRiKeyboard, 0), 0);
    EXPECT_STREQ(ri_player_label(strict, 0), "None");
    ri_destroy(strict);
}

}  // namespace
