// The headless capture module on its own: options, the input script, frame
// selection and files, and the 48 kHz WAV file (read back by Python's wave
// module and held against the interpolation formula worked out here).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "host/capture/frame_capture.h"

namespace {

namespace cap = oxbow::capture;
namespace fs = std::filesystem;

class Capture : public ::testing::Test {
protected:
    void SetUp() override {
        cap::reset();
        dir_ = fs::temp_directory_path() / ("tova_capture_" + std::to_string(::getpid()) + "_" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override {
        cap::reset();
        fs::remove_all(dir_);
    }
    // Feeds the options as a command line; false at the first refused one.
    static bool options(std::vector<std::string> args) {
        args.insert(args.begin(), "tova");
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        for (int i = 1; i < static_cast<int>(argv.size()); ++i)
            if (!cap::parse_arg(static_cast<int>(argv.size()), argv.data(), i)) return false;
        return true;
    }
    std::string path(const std::string& name) const { return (dir_ / name).string(); }
    fs::path dir_;
};

struct ArgCase {
    std::vector<std::string> args;
    bool taken;
    int index_after;      // where parse_arg leaves the index of the first argument
    const char* message;  // on the error stream, "" for none
};

TEST_F(Capture, OptionsAreTakenOrRefusedWithTheirMessage) {
    const ArgCase cases[] = {
        {{"--capture-size", "64x16384"}, true, 2, ""},
        {{"--capture-size", "63x100"}, false, 1, "oxbow capture: bad --capture-size '63x100' (want WxH)\n"},
        {{"--capture-size", "100x16385"}, false, 1, "oxbow capture: bad --capture-size '100x16385' (want WxH)\n"},
        {{"--capture-size", "100"}, false, 1, "oxbow capture: bad --capture-size '100' (want WxH)\n"},
        {{"--capture-bogus", "x"}, false, 1, "oxbow capture: unknown option --capture-bogus\n"},
        {{"--capture-bogus"}, false, 1, "oxbow capture: --capture-bogus needs a value\n"},
        {{"--input-script"}, false, 1, "oxbow capture: --input-script needs a value\n"},
        {{"--exit-at-frame", "12"}, true, 2, ""},
        {{"--frames", "3"}, false, 1, ""},
        {{"--capture-from", "junk"}, true, 2, ""},
    };
    for (const ArgCase& c : cases) {
        cap::reset();
        std::vector<std::string> args = c.args;
        args.insert(args.begin(), "tova");
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        int index = 1;
        ::testing::internal::CaptureStderr();
        const bool taken = cap::parse_arg(static_cast<int>(argv.size()), argv.data(), index);
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(taken, c.taken) << c.args[0];
        EXPECT_EQ(index, c.index_after) << c.args[0];
        EXPECT_EQ(err, c.message) << c.args[0];
        EXPECT_EQ(cap::requested(), c.taken) << c.args[0];
    }
    cap::reset();
    ASSERT_TRUE(options({"--capture-size", "64x16384"}));
    int w = 0, h = 0;
    cap::window_size(&w, &h);
    EXPECT_EQ(w, 64);
    EXPECT_EQ(h, 16384);
    cap::window_size(nullptr, nullptr);
}

struct ScriptCase {
    std::string text;
    std::vector<cap::InputEvent> events;  // when it loads
    std::string message;                  // when it does not ("%s" stands for the path)
};

TEST_F(Capture, ScriptLinesGiveFramesAndKeys) {
    const std::string many_buttons = "7 " + std::string(600, ' ') + "b" + std::string(1500, '+') + "l";
    const ScriptCase cases[] = {
        {"120 1: a+start\n", {{120, 0x3F6}}, ""},
        {"# a comment\n  5 NONE\n\n9 left,Up  r # trailing\n9 -\n", {{5, 0x3FF}, {9, 0x29F}, {9, 0x3FF}}, ""},
        {"0\n", {{0, 0x3FF}}, ""},
        // One line however long (511-character pieces would make
        // the tail a line of its own).
        {many_buttons + "\n" + "8 # " + std::string(3000, 'x') + " a\n", {{7, 0x1FD}, {8, 0x3FF}}, ""},
        {"start 10\n", {}, "oxbow capture: %s:1: expected frame number\n"},
        {"200 a\n100 b\n", {}, "oxbow capture: %s:2: frames must not decrease\n"},
        {"3 a+jump\n", {}, "oxbow capture: %s:1: unknown button 'JUMP'\n"},
    };
    for (const ScriptCase& c : cases) {
        cap::reset();
        const std::string file = path("keys.txt");
        std::ofstream(file) << c.text;
        ASSERT_TRUE(options({"--input-script", file}));
        std::vector<cap::InputEvent> events;
        ::testing::internal::CaptureStderr();
        const bool ok = cap::load_script(&events);
        const std::string err = ::testing::internal::GetCapturedStderr();
        if (c.message.empty()) {
            ASSERT_TRUE(ok) << err;
            ASSERT_EQ(events.size(), c.events.size()) << c.text.substr(0, 40);
            for (std::size_t i = 0; i < events.size(); ++i) {
                EXPECT_EQ(events[i].frame, c.events[i].frame) << i;
                EXPECT_EQ(events[i].keys, c.events[i].keys) << i;
            }
        } else {
            EXPECT_FALSE(ok);
            std::string want = c.message;
            want.replace(want.find("%s"), 2, file);
            EXPECT_EQ(err, want);
        }
    }
    cap::reset();
    ASSERT_TRUE(options({"--input-script", path("missing.txt")}));
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(cap::load_script(nullptr));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "oxbow capture: cannot open " + path("missing.txt") + "\n");
    cap::reset();
    std::vector<cap::InputEvent> none;
    EXPECT_TRUE(cap::load_script(&none));  // no script: no events
    EXPECT_TRUE(none.empty());
}

std::vector<std::string> written;
bool fake_png(const std::string& p, const unsigned char*, std::uint32_t w, std::uint32_t h) {
    written.push_back(fs::path(p).filename().string() + " " + std::to_string(w) + "x" + std::to_string(h));
    return true;
}

TEST_F(Capture, SelectedPresentsBecomeNumberedFiles) {
    const unsigned char rgb[] = {1, 2, 3, 4, 5, 6};  // 2x1
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> files;
        std::uint64_t exits_after;  // presents after which should_exit turns true
    } cases[] = {
        {{"--capture-from", "3", "--capture-to", "5"},
         {"frame_000003.png 2x1", "frame_000004.png 2x1", "frame_000005.png 2x1"}, 6},
        {{"--capture-every", "0", "--capture-to", "1"}, {"frame_000000.png 2x1", "frame_000001.png 2x1"}, 2},
        {{"--capture-every", "3", "--capture-from", "1", "--exit-at-frame", "7", "--capture-format", "PPM"},
         {"frame_000001.png 2x1", "frame_000004.png 2x1", "frame_000007.png 2x1"}, 8},
    };
    for (const Case& c : cases) {
        cap::reset();
        written.clear();
        std::vector<std::string> args = c.args;
        args.push_back("--capture-out");
        args.push_back(path("frames/deeper"));
        ASSERT_TRUE(options(args));
        cap::set_png_writer(&fake_png);
        std::uint64_t exited_at = 0;
        for (std::uint64_t n = 0; n < 12 && !exited_at; ++n) {
            if (cap::want_readback()) cap::on_frame(rgb, 2, 1);
            else cap::on_frame(nullptr, 0, 0);
            if (cap::should_exit()) exited_at = n + 1;
        }
        EXPECT_EQ(written, c.files) << c.args[1];
        EXPECT_EQ(exited_at, c.exits_after) << c.args[1];
        EXPECT_FALSE(cap::failed());
        ::testing::internal::CaptureStdout();
        cap::finish();
        cap::finish();  // once only
        EXPECT_EQ(::testing::internal::GetCapturedStdout(),
                  "oxbow capture: done frames_written=" + std::to_string(c.files.size()) +
                      " audio_samples=0 present_size=2x1 presents=" + std::to_string(c.exits_after) + "\n");
    }

    // PPM, byte for byte.
    cap::reset();
    ASSERT_TRUE(options({"--capture-out", path("ppm"), "--capture-format", "ppm"}));
    cap::on_frame(rgb, 2, 1);
    std::ifstream in(path("ppm/frame_000000.ppm"), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(bytes, std::string("P6\n2 1\n255\n\x01\x02\x03\x04\x05\x06", 17));

    // A selected present without pixels, and a missing encoder, fail for good.
    for (const bool with_pixels : {false, true}) {
        cap::reset();
        ASSERT_TRUE(options({"--capture-out", path("f")}));
        ::testing::internal::CaptureStderr();
        cap::on_frame(with_pixels ? rgb : nullptr, 2, 1);
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(err, with_pixels ? "oxbow capture: cannot write " + path("f") + "/frame_000000.png\n"
                                   : std::string("oxbow capture: no presented pixels for frame 0\n"));
        EXPECT_TRUE(cap::failed());
        EXPECT_TRUE(cap::should_exit());
        EXPECT_FALSE(cap::want_readback());
    }

    // Only a WAV file: no frames are read back.
    cap::reset();
    ASSERT_TRUE(options({"--capture-wav", path("only.wav")}));
    EXPECT_FALSE(cap::want_readback());
    cap::on_frame(rgb, 2, 1);
    EXPECT_EQ(cap::frame_index(), 1u);
    EXPECT_FALSE(fs::exists(path("frame_000000.png")));
}

// Reads a WAV file with Python's wave module: its parameters, then every
// sample, one number a line.
std::vector<long> python_wav(const std::string& file, std::string* params) {
    const std::string cmd =
        "python3 -c \"import wave,sys,array; w=wave.open(sys.argv[1]); "
        "print(w.getnchannels(), w.getsampwidth(), w.getframerate(), w.getnframes(), w.getcomptype()); "
        "a=array.array('h'); a.frombytes(w.readframes(w.getnframes())); print(chr(10).join(map(str,a)))\" " +
        file;
    std::FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) return {};
    std::string text;
    char buf[4096];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) text.append(buf, n);
    ::pclose(p);
    std::istringstream lines(text);
    std::getline(lines, *params);
    std::vector<long> v;
    for (std::string l; std::getline(lines, l);)
        if (!l.empty()) v.push_back(std::stol(l));
    return v;
}

TEST_F(Capture, SoundIsResampledTo48kHzIntoAValidWav) {
    const std::string file = path("sound.wav");
    ASSERT_TRUE(options({"--capture-wav", file}));
    // A ramp on the left, its negative on the right, at 32,768 Hz in blocks
    // of uneven sizes: the interpolation carries across blocks.
    constexpr std::uint32_t kRate = 32768;
    std::vector<std::int16_t> source;
    for (int i = 0; i < 4000; ++i) {
        source.push_back(static_cast<std::int16_t>((i * 37) % 20000 - 10000));
        source.push_back(static_cast<std::int16_t>(-((i * 37) % 20000 - 10000)));
    }
    std::size_t at = 0;
    for (const std::size_t block : {1u, 700u, 1299u, 2000u}) {
        cap::on_audio(source.data() + at * 2, block, kRate);
        at += block;
    }
    ::testing::internal::CaptureStdout();
    cap::finish();
    const std::string done = ::testing::internal::GetCapturedStdout();
    // Output k sits at source position k * rate / 48,000, interpolated from
    // the frame before it (silence before the first).
    std::vector<long> want;
    for (std::uint64_t k = 0;; ++k) {
        const double pos = static_cast<double>(k) * kRate / 48000.0;
        if (pos >= 4000.0) break;
        const auto i = static_cast<std::size_t>(pos);
        const double f = pos - static_cast<double>(i);
        for (int c = 0; c < 2; ++c) {
            const double prev = i == 0 ? 0.0 : source[(i - 1) * 2 + static_cast<std::size_t>(c)];
            const double cur = source[i * 2 + static_cast<std::size_t>(c)];
            want.push_back(static_cast<long>(std::trunc(prev + (cur - prev) * f)));
        }
    }
    std::string params;
    const std::vector<long> got = python_wav(file, &params);
    EXPECT_EQ(params, "2 2 48000 " + std::to_string(want.size() / 2) + " NONE");
    ASSERT_EQ(got.size(), want.size());
    EXPECT_EQ(got[0], 0);
    EXPECT_EQ(got[1], 0);
    // Positions summed block by block may round a hair differently from the
    // one product, so a sample may move by one step of the ramp at most.
    std::size_t exact = 0;
    for (std::size_t i = 0; i < got.size(); ++i) {
        ASSERT_LE(std::labs(got[i] - want[i]), 2) << i;
        exact += got[i] == want[i];
    }
    EXPECT_GT(exact, got.size() * 99 / 100);
    EXPECT_EQ(done, "oxbow capture: done frames_written=0 audio_samples=" + std::to_string(want.size() / 2) +
                        " present_size=0x0 presents=0\n");
}

TEST_F(Capture, WavStopsBeforeItsSizeWouldWrap) {
    const std::string file = path("full.wav");
    ASSERT_TRUE(options({"--capture-wav", file}));
    cap::set_wav_frame_limit(1000);
    const std::vector<std::int16_t> block(2 * 480, 1234);  // 480 frames at 48 kHz: 480 out
    ::testing::internal::CaptureStderr();
    for (int i = 0; i < 4; ++i) cap::on_audio(block.data(), 480, 48000);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "oxbow capture: WAV file full (4 GiB size limit); capture stopped\n");
    EXPECT_TRUE(cap::failed());
    EXPECT_TRUE(cap::should_exit());
    ::testing::internal::CaptureStdout();
    cap::finish();
    (void)::testing::internal::GetCapturedStdout();
    std::string params;
    const std::vector<long> got = python_wav(file, &params);
    EXPECT_EQ(params, "2 2 48000 960 NONE");  // the two blocks that fitted, in a valid file
    EXPECT_EQ(got.size(), 1920u);
}

TEST_F(Capture, SoundOutsideTheSelectionIsNotWritten) {
    const std::string file = path("window.wav");
    ASSERT_TRUE(options({"--capture-wav", file, "--capture-from", "2", "--capture-to", "3"}));
    const std::vector<std::int16_t> block(2 * 100, 500);
    for (int present = 0; present < 8; ++present) {
        cap::on_audio(block.data(), 100, 48000);
        cap::on_frame(nullptr, 0, 0);
    }
    ::testing::internal::CaptureStdout();
    cap::finish();
    (void)::testing::internal::GetCapturedStdout();
    std::string params;
    (void)python_wav(file, &params);
    EXPECT_EQ(params, "2 2 48000 300 NONE");  // while 2 <= presents <= 4
}

TEST_F(Capture, AnUnwritableWavFails) {
    ASSERT_TRUE(options({"--capture-wav", path("no/such/folder/x.wav")}));
    const std::int16_t frame[2] = {1, 1};
    ::testing::internal::CaptureStderr();
    cap::on_audio(frame, 1, 48000);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "oxbow capture: cannot start WAV " + path("no/such/folder/x.wav") + "\n");
    EXPECT_TRUE(cap::failed());
}

}  // namespace
