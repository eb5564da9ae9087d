// The audio device's rules, on SDL's disk driver (its output goes to a
// scratch file and it accepts any rate): requested rates, the direct
// queue's start threshold and bound, rate switches of the bridge, volume.
#include <gtest/gtest.h>

#include <SDL.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "host/window/host_audio.h"
#include "host/window/host_window.h"

namespace {

// The probe switch is read once per process: on for every case here (its
// lines only add to what the other cases read).
const bool kProbeOn = (setenv("OXBOW_AUDIO_PROBE", "1", 1), true);

using oxbow::HostAudio;

class HostAudioTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("SDL_AUDIODRIVER", "disk", 1);
        setenv("SDL_DISKAUDIOFILE", "/dev/null", 1);
        unsetenv("OXBOW_AUDIO_DIRECT");
        unsetenv("OXBOW_AUDIO_DEVICE");
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_AUDIO), 0) << SDL_GetError();
    }
    void TearDown() override {
        audio.close();
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        unsetenv("OXBOW_AUDIO_DIRECT");
    }
    std::string open_and_log(int rate) {
        ::testing::internal::CaptureStderr();
        const bool ok = audio.open(rate);
        std::string log = ::testing::internal::GetCapturedStderr();
        EXPECT_TRUE(ok) << log;
        return log;
    }
    void push(std::uint32_t rate, std::size_t frames, int volume = 100) {
        std::vector<std::int16_t> block(frames * 2, 1000);
        audio.push_stereo(block.data(), frames, rate, volume);
    }
    HostAudio audio;
};

TEST_F(HostAudioTest, RequestedRatesOutsideTheRangeAskFor65536) {
    struct Case {
        int requested;
        const char* line;
    };
    for (const Case& c : {Case{44100, "audio requested=44100Hz output=44100Hz"},
                          Case{7999, "audio requested=65536Hz"}, Case{96001, "audio requested=65536Hz"},
                          Case{8000, "audio requested=8000Hz"}}) {
        const std::string log = open_and_log(c.requested);
        EXPECT_NE(log.find(c.line), std::string::npos) << c.requested << ": " << log;
        audio.close();
    }
}

TEST_F(HostAudioTest, DirectModeIsChosenOnlyByAnOnValue) {
    for (const char* value : {"", "0", "1"}) {
        setenv("OXBOW_AUDIO_DIRECT", value, 1);
        const std::string log = open_and_log(48000);
        const bool direct = std::string(value) == "1";
        EXPECT_EQ(audio.direct, direct) << value;
        EXPECT_EQ(log.find("audio=direct-queue driver=disk device=(default) format=48000Hz") != std::string::npos,
                  direct)
            << log;
        EXPECT_EQ(audio.bridge_ready, !direct);
        audio.close();
    }
}

TEST_F(HostAudioTest, DirectQueueStartsAt125MillisecondsAndIsBoundedWhileSwitchedOff) {
    setenv("OXBOW_AUDIO_DIRECT", "1", 1);
    open_and_log(48000);
    ASSERT_EQ(audio.start_threshold(), 24000u);
    // 65,536 Hz blocks of 1,092 frames become ~800 device frames (3,200 bytes).
    while (SDL_GetQueuedAudioSize(audio.device) + 3200 < 24000) {
        push(65536, 1092);
        ASSERT_FALSE(audio.playing) << SDL_GetQueuedAudioSize(audio.device);
    }
    while (!audio.playing) push(65536, 1092);
    EXPECT_GE(SDL_GetQueuedAudioSize(audio.device), 24000u);
    EXPECT_EQ(SDL_GetAudioDeviceStatus(audio.device), SDL_AUDIO_PLAYING);

    audio.set_switch(false);
    for (int i = 0; i < 400; ++i) push(65536, 1092);  // 6.7 s of sound
    EXPECT_LE(SDL_GetQueuedAudioSize(audio.device), audio.queue_limit() + 3200);
    audio.reset();
    EXPECT_EQ(SDL_GetQueuedAudioSize(audio.device), 0u);
    EXPECT_FALSE(audio.playing);
}

TEST_F(HostAudioTest, RejectedPushesChangeNothing) {
    setenv("OXBOW_AUDIO_DIRECT", "1", 1);
    open_and_log(65536);
    push(44100, 100);
    push(65536, 0);
    EXPECT_EQ(audio.stats.pushes, 0u);
    audio.push_stereo(nullptr, 10, 65536, 100);
    EXPECT_EQ(SDL_GetQueuedAudioSize(audio.device), 0u);
    push(65536, 100);
    EXPECT_EQ(audio.stats.pushes, 1u);
}

TEST_F(HostAudioTest, VolumeTruncatesTowardZero) {
    setenv("OXBOW_AUDIO_DIRECT", "1", 1);
    open_and_log(65536);
    const std::int16_t block[4] = {-3, 3, -32768, 32767};
    audio.push_stereo(block, 2, 65536, 50);
    ASSERT_EQ(audio.volume_scratch.size(), 4u);
    EXPECT_EQ(audio.volume_scratch[0], -1);
    EXPECT_EQ(audio.volume_scratch[1], 1);
    EXPECT_EQ(audio.volume_scratch[2], -16384);
    EXPECT_EQ(audio.volume_scratch[3], 16383);
}

TEST_F(HostAudioTest, ABridgeRateSwitchStartsAgainFromTheStartFill) {
    for (int device_rate : {48000, 96000}) {
        open_and_log(device_rate);
        ASSERT_TRUE(audio.bridge_ready);
        // Well past the start fill at 65,536 Hz.
        for (int i = 0; i < 20; ++i) push(65536, 1092);
        {
            std::lock_guard<std::mutex> lock(audio.mutex);
            EXPECT_GT(rab_fill_ms(&audio.bridge), 250.0 * 0.5);
        }
        push(32768, 546);
        {
            std::lock_guard<std::mutex> lock(audio.mutex);
            EXPECT_EQ(audio.bridge.cfg.input_rate, 32768.0) << device_rate;
            // Only the new rate's block is buffered; playback waits for the start fill.
            EXPECT_NEAR(rab_fill_ms(&audio.bridge), 546 * 1000.0 / 32768, 1.0) << device_rate;
            EXPECT_EQ(audio.bridge.started, 0) << device_rate;
        }
        audio.close();
    }
}

TEST_F(HostAudioTest, DirectRateChangeSendsNoMoreThanTheOldInputAccountsFor) {
    setenv("OXBOW_AUDIO_DIRECT", "1", 1);
    open_and_log(48000);
    audio.set_switch(false);
    push(65536, 1000);
    const std::uint32_t after_first = SDL_GetQueuedAudioSize(audio.device);
    push(32768, 500);
    const std::uint32_t total = SDL_GetQueuedAudioSize(audio.device) / 4;
    // 1,000 frames at 65,536 Hz owe ceil(732.4) = 733 device frames at most;
    // 500 at 32,768 Hz add at most another 733.
    EXPECT_LE(total, 733u + 733u);
    EXPECT_GE(total, after_first / 4);
    EXPECT_EQ(audio.conversion.input_rate, 32768u);
}

// Bridge mode's probe line every 120th push: pushes, audio pushed, the
// bridge's counters and the compiler's time on the game thread.
TEST_F(HostAudioTest, BridgeProbeLineEvery120Pushes) {
    ASSERT_TRUE(kProbeOn);
    // The counters are the process's: earlier cases may have pushed too.
    oxbow::set_audio_probe_compile_clock([] { return std::uint64_t{1500000}; });  // 1.5 ms
    (void)open_and_log(48000);
    ASSERT_TRUE(audio.bridge_ready);
    ::testing::internal::CaptureStderr();
    for (int i = 0; i < 240; ++i) push(65536, 1024);
    const std::string log = ::testing::internal::GetCapturedStderr();
    oxbow::set_audio_probe_compile_clock(nullptr);
    std::vector<std::string> lines;
    for (std::size_t p = log.find("[gba-audio-probe] pushes="); p != std::string::npos;
         p = log.find("[gba-audio-probe] pushes=", p + 1))
        lines.push_back(log.substr(p, log.find('\n', p) - p));
    ASSERT_EQ(lines.size(), 2u) << log;
    const auto pushes = [](const std::string& line) { return std::stoull(line.substr(line.find('=') + 1)); };
    EXPECT_EQ(pushes(lines[0]) % 120, 0u) << lines[0];
    EXPECT_EQ(pushes(lines[1]), pushes(lines[0]) + 120) << lines[1];
    for (const std::string& line : lines) {
        EXPECT_NE(line.find(" bridge_underrun="), std::string::npos) << line;
        EXPECT_NE(line.find(" overflow_drops="), std::string::npos) << line;
        EXPECT_NE(line.find(" gt_compile=1.5ms(+"), std::string::npos) << line;
    }
    EXPECT_NE(lines[1].find(" gt_compile=1.5ms(+0.0ms)"), std::string::npos) << lines[1];
}

}  // namespace
