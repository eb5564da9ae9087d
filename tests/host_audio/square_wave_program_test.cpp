// Sound for real: our square-wave cartridge played in a window (dummy
// video) into SDL's disk audio driver, in bridge and direct-queue mode; the
// recorded stream is judged by its frequency, its length and its gaps.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tova_process.h"

namespace {

using tova_test::TempDir;

constexpr double kFrameRate = 59.7275;  // 16.78 MHz / 280,896 cycles
constexpr double kToneHz = 131072.0 / (2048 - 1750);

// The disk driver's clock is a sleep of whole milliseconds per buffer, so
// its real rate differs from the nominal one; it is measured from the file's
// growth while the program runs. 64,000 Hz makes the sleep exactly 16 ms.
constexpr int kDeviceRate = 64000;

// How late into the run the first sound may come, in seconds, per path: the
// output's start fill (the bridge's is twice the direct queue's), which a
// loaded machine stretches (0.6 s seen for the bridge's 0.25 s fill).
constexpr double kFirstSoundBoundDirect = 0.35;
constexpr double kFirstSoundBoundBridge = 0.7;

struct Recording {
    int rate = 0;           // nominal device rate
    double real_rate = 0;   // frames the driver took per second of wall time
    std::vector<std::int16_t> left;
    std::vector<std::pair<double, double>> growth;  // the file's size in bytes by wall time
};

// When the file first held `bytes`, between the two samples around it. A
// loaded machine moves the driver's pace about, so its span of frames is
// read off its own growth, not from a mean rate.
double seconds_at(const std::vector<std::pair<double, double>>& growth, double bytes) {
    for (std::size_t i = 1; i < growth.size(); ++i) {
        const auto& [t0, b0] = growth[i - 1];
        const auto& [t1, b1] = growth[i];
        if (b1 >= bytes) return b1 > b0 ? t0 + (t1 - t0) * (bytes - b0) / (b1 - b0) : t1;
    }
    return growth.empty() ? 0.0 : growth.back().first;
}

// The audio line's rate: the presentation line also has an "output=", and
// which of the two comes first depends on when the device opens.
int output_rate_from(const std::string& err) {
    const auto line = err.find("host_window: audio requested=");
    if (line == std::string::npos) return 0;
    const auto at = err.find("output=", line);
    return at == std::string::npos ? 0 : std::atoi(err.c_str() + at + 7);
}

double seconds_from(const std::string& out) {
    const auto at = out.find("seconds=");
    return at == std::string::npos ? 0.0 : std::atof(out.c_str() + at + 8);
}

// Least-squares slope of file size over time, in frames a second, from the
// samples taken after the first second of growth.
double growth_rate(const std::vector<std::pair<double, double>>& points) {
    std::vector<std::pair<double, double>> use;
    for (const auto& p : points)
        if (p.second > 0 && p.first > points.front().first + 1.0) use.push_back(p);
    if (use.size() < 10) return 0.0;
    use.pop_back();  // the close may write a last partial buffer
    double st = 0, sb = 0, stt = 0, stb = 0;
    for (const auto& [t, b] : use) {
        st += t;
        sb += b;
        stt += t * t;
        stb += t * b;
    }
    const double n = static_cast<double>(use.size());
    return (n * stb - st * sb) / (n * stt - st * st) / 4.0;
}

Recording play(const TempDir& dir, bool direct, std::string* out, std::string* err) {
    const std::string rom = std::string(TOVA_ROM_DIR) + "/square440.gba";
    const std::string file = dir / "sound.raw";
    std::vector<std::pair<std::string, std::string>> env = {
        {"SDL_VIDEODRIVER", "dummy"}, {"SDL_AUDIODRIVER", "disk"}, {"SDL_DISKAUDIOFILE", file}};
    if (direct) env.push_back({"OXBOW_AUDIO_DIRECT", "1"});
    tova_test::TovaRun run;
    std::atomic<bool> done{false};
    std::thread child([&] {
        // A real-time run, heard as a player hears it: on a loaded machine a
        // program at the default priority falls behind the audio clock and
        // the queue runs dry, so it gets a sound server's higher priority
        // (this thread's nice value passes to the child; only root may
        // raise it, otherwise it stays).
        setpriority(PRIO_PROCESS, 0, -20);
        run = tova_test::run_tova({"--rom", rom, "--rom-sha1", tova_test::sha1_of_file(rom), "--window", "--frames",
                                   "600", "--audio-rate", std::to_string(kDeviceRate)},
                                  env, dir.path());
        done = true;
    });
    std::vector<std::pair<double, double>> growth;
    // The samples are times of the driver's writes: taken at the child's
    // priority, so the machine's load does not delay them either.
    const int nice_before = getpriority(PRIO_PROCESS, 0);
    setpriority(PRIO_PROCESS, 0, -20);
    const auto start = std::chrono::steady_clock::now();
    while (!done) {
        std::error_code ec;
        const auto size = std::filesystem::file_size(file, ec);
        growth.emplace_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
                            ec ? 0.0 : static_cast<double>(size));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    child.join();
    setpriority(PRIO_PROCESS, 0, nice_before);
    *out = run.out;
    *err = run.err;
    Recording rec;
    if (run.exit_code != 0) return rec;
    rec.rate = output_rate_from(run.err);
    rec.real_rate = growth_rate(growth);
    rec.growth = std::move(growth);
    const auto bytes = tova_test::file_bytes(file);
    for (std::size_t i = 0; i + 3 < bytes.size(); i += 4)
        rec.left.push_back(static_cast<std::int16_t>(bytes[i] | (bytes[i + 1] << 8)));
    return rec;
}

struct Analysis {
    std::size_t first_sound = 0;   // first sample above the noise floor
    std::size_t longest_gap = 0;   // longest quiet run after that, in samples
    double cycles_per_sample = 0.0;  // from rising zero crossings
    std::size_t sounding_frames = 0;
};

Analysis analyse(const Recording& rec) {
    Analysis a;
    const std::vector<std::int16_t>& s = rec.left;
    constexpr int kQuiet = 64;
    while (a.first_sound < s.size() && std::abs(s[a.first_sound]) <= kQuiet) ++a.first_sound;
    // The tail after the last sound is the device draining at close.
    std::size_t last_sound = s.size();
    while (last_sound > a.first_sound && std::abs(s[last_sound - 1]) <= kQuiet) --last_sound;
    std::size_t run = 0;
    for (std::size_t i = a.first_sound; i < last_sound; ++i) {
        run = std::abs(s[i]) <= kQuiet ? run + 1 : 0;
        a.longest_gap = std::max(a.longest_gap, run);
    }
    // Mean level removed so the crossings sit mid-wave.
    double mean = 0.0;
    for (std::size_t i = a.first_sound; i < last_sound; ++i) mean += s[i];
    mean /= static_cast<double>(std::max<std::size_t>(1, last_sound - a.first_sound));
    std::size_t first_cross = 0, last_cross = 0, crossings = 0;
    bool below = true;
    for (std::size_t i = a.first_sound; i < last_sound; ++i) {
        const double v = s[i] - mean;
        if (below && v > 200.0) {
            below = false;
            if (crossings == 0) first_cross = i;
            last_cross = i;
            ++crossings;
        } else if (!below && v < -200.0) {
            below = true;
        }
    }
    if (crossings > 1) a.cycles_per_sample = static_cast<double>(crossings - 1) / (last_cross - first_cross);
    a.sounding_frames = last_sound - a.first_sound;
    return a;
}

class SquareWave : public ::testing::TestWithParam<bool> {};

TEST_P(SquareWave, RecordedToneHasItsPitchLengthAndNoGaps) {
    const bool direct = GetParam();
    TempDir dir;
    std::string out, err;
    const Recording rec = play(dir, direct, &out, &err);
    ASSERT_EQ(rec.rate, kDeviceRate) << err;
    ASSERT_GT(rec.real_rate, 0.0);
    ASSERT_FALSE(rec.left.empty()) << err;
    EXPECT_NE(err.find(direct ? "host_window: audio=direct-queue driver=disk" : "audio requested=64000Hz output=64000Hz"),
              std::string::npos)
        << err;
    const Analysis a = analyse(rec);
    const double nominal_hz = a.cycles_per_sample * rec.rate;
    const double heard_hz = a.cycles_per_sample * rec.real_rate;
    const double silence = static_cast<double>(a.first_sound) / rec.rate;
    // The silence before the first sound is the device open through the
    // program's start-up, which a loaded machine stretches, and then the
    // output's own start fill; only that fill is part of the run.
    const double sounding = seconds_at(rec.growth, 4.0 * (a.first_sound + a.sounding_frames)) -
                            seconds_at(rec.growth, 4.0 * a.first_sound);
    const double played = 600.0 / kFrameRate;
    std::printf("%s: device %d Hz, driver clock %.1f Hz; silence before the first sound %.3f s; tone %.3f Hz "
                "nominal, %.3f Hz in the driver's time; sounding %.3f s for %.3f s of play (run %.3f s); longest "
                "quiet run %zu samples\n",
                direct ? "direct" : "bridge", rec.rate, rec.real_rate, silence, nominal_hz, heard_hz, sounding, played,
                seconds_from(out), a.longest_gap);
    EXPECT_NEAR(kToneHz, 440.0, 1.0);
    // The direct queue hands SDL exact nominal-rate sound. The bridge steers
    // its ratio by at most 0.5 % toward the device and drops input beyond
    // its 150 ms limit. The disk driver's sleep-paced clock runs 1-5 % slow
    // by the machine's load, often more than the bridge may follow, so the
    // tone in the driver's time is off by whatever is left over: the bridge
    // is judged by its steering, in the samples the driver took. Its tone
    // stays within 2 % (the bound, and the drops and stretches beside it), a
    // device more than 1 % slow is followed by at least 0.2 %, and what the
    // driver plays is off by no more than the leftover.
    if (direct) {
        EXPECT_NEAR(nominal_hz, kToneHz, 1.0);
    } else {
        EXPECT_NEAR(nominal_hz, kToneHz, kToneHz * 0.02);
        if (rec.real_rate < rec.rate * 0.99) {
            EXPECT_GT(nominal_hz, kToneHz * 1.002) << "the bridge does not steer";
        }
        const double leftover = std::max(0.0, 1.0 - rec.real_rate / rec.rate - 0.005);
        EXPECT_NEAR(heard_hz, kToneHz * (1.0 - leftover), kToneHz * 0.02);
    }
    // The sound spans the run from its first sound on: 600 frames paced to
    // the console's rate (a loaded machine stretches the run; the sound
    // follows it). The first sound comes once the output has its start
    // fill, within a latency a player would not hear as a late start.
    const double run_seconds = seconds_from(out);
    ASSERT_GT(run_seconds, 0.0) << out;
    const double first_sound_at = run_seconds - sounding;
    EXPECT_GT(first_sound_at, -run_seconds * 0.02) << "sound for longer than the run";
    const double bound = direct ? kFirstSoundBoundDirect : kFirstSoundBoundBridge;
    EXPECT_LT(first_sound_at, bound + run_seconds * 0.02) << "a late first sound";
    // A half period is ~73 samples at 64,000 Hz; anything quiet longer is a gap.
    EXPECT_LT(a.longest_gap, static_cast<std::size_t>(rec.rate / 1000)) << "a gap of " << a.longest_gap << " samples";
}

INSTANTIATE_TEST_SUITE_P(Modes, SquareWave, ::testing::Values(false, true),
                         [](const auto& mode) { return mode.param ? "DirectQueue" : "Bridge"; });

}  // namespace
