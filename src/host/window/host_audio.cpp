#include "host/window/host_audio.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/capture/frame_capture.h"

namespace oxbow {

namespace {

constexpr std::size_t kMaxPushFrames = 0x1FFFFFFF;

bool env_switch(const char* name) {
    const char* v = std::getenv(name);
    return v && v[0] != '\0' && v[0] != '0';
}

bool probe_on() {
    static const bool on = env_switch("OXBOW_AUDIO_PROBE");
    return on;
}

bool push_rate_ok(std::uint32_t rate) {
    return rate == 32768 || rate == 65536 || rate == 131072 || rate == 262144;
}

SDL_AudioStream* new_stream(std::uint32_t from, std::uint32_t to) {
    return SDL_NewAudioStream(AUDIO_S16LSB, 2, static_cast<int>(from), AUDIO_S16LSB, 2, static_cast<int>(to));
}

std::uint64_t (*g_compile_clock)() = nullptr;

// Bridge mode's probe line every 120th push; the bridge counters are read
// without its lock, as a rough figure.
void bridge_probe(const rab_bridge& bridge, std::size_t frames, std::uint32_t rate) {
    static std::uint64_t pushes = 0;
    static double seconds = 0.0;
    static double last_compile_ms = 0.0;
    ++pushes;
    seconds += static_cast<double>(frames) / rate;
    if (pushes % 120 != 0) return;
    const rab_stats& s = bridge.stats;
    const double compile_ms = g_compile_clock ? static_cast<double>(g_compile_clock()) / 1e6 : 0.0;
    std::fprintf(stderr,
                 "[gba-audio-probe] pushes=%llu audio=%.1fs bridge_underrun=%llu(%.2f/s) stretch=%.0fms(ev=%llu) "
                 "overflow_drops=%llu fill_ms=%.1f corr=%+.3f%% gt_compile=%.1fms(+%.1fms)\n",
                 static_cast<unsigned long long>(pushes), seconds, static_cast<unsigned long long>(s.underrun_frames),
                 seconds > 0 ? static_cast<double>(s.underrun_frames) / seconds : 0.0,
                 static_cast<double>(s.concealed_frames) * 1000.0 / bridge.cfg.output_rate,
                 static_cast<unsigned long long>(s.conceal_events), static_cast<unsigned long long>(s.overflow_drops),
                 s.last_fill_ms, s.last_correction * 100.0, compile_ms, compile_ms - last_compile_ms);
    last_compile_ms = compile_ms;
}

}  // namespace

void set_audio_probe_compile_clock(std::uint64_t (*game_thread_compile_ns)()) { g_compile_clock = game_thread_compile_ns; }

rab_config host_audio_bridge_config(double input_rate, double output_rate) {
    rab_config c{};
    c.mode = 2;
    c.channels = 2;
    c.input_rate = input_rate;
    c.output_rate = output_rate;
    c.taps = 32;
    c.phases = 512;
    c.target_fill_ms = 60.0;
    c.max_fill_ms = 150.0;
    c.correction_gain = 0.02;
    c.max_correction = 0.005;
    c.smoothing = 75.0;
    c.slew = 0.75;
    c.deadband_ms = 1.0;
    c.reserved1 = 12.0;
    c.reserved2 = 105.0;
    c.start_fill_ms = 250.0;
    c.conceal = 1;
    c.min_period_ms = 5.0;
    c.max_period_ms = 25.0;
    c.max_conceal_ms = 80.0;
    c.crossfade_ms = 4.0;
    return c;
}

bool StereoAudioStream::drain(std::vector<std::int16_t>& out) {
    const int available = SDL_AudioStreamAvailable(stream);
    if (available < 0 || available % 4 != 0) return false;
    if (available == 0) return true;
    const std::size_t at = out.size();
    out.resize(at + static_cast<std::size_t>(available) / 2);
    if (SDL_AudioStreamGet(stream, out.data() + at, available) != available) {
        out.resize(at);
        return false;
    }
    frames_out += static_cast<std::uint64_t>(available) / 4;
    return true;
}

void StereoAudioStream::free() {
    if (stream) SDL_FreeAudioStream(stream);
    *this = StereoAudioStream{};
}

void gba_audio_callback(void* userdata, Uint8* stream, int length) {
    std::memset(stream, 0, static_cast<std::size_t>(length));
    auto* audio = static_cast<HostAudio*>(userdata);
    if (!audio) return;
    std::lock_guard<std::mutex> lock(audio->mutex);
    if (audio->bridge_ready) rab_pull(&audio->bridge, reinterpret_cast<std::int16_t*>(stream), length / 4);
}

bool HostAudio::open(int requested_rate) {
    if (!SDL_WasInit(SDL_INIT_AUDIO) && SDL_InitSubSystem(SDL_INIT_AUDIO) != 0)
        std::fprintf(stderr, "host_window: SDL_InitSubSystem(AUDIO) failed: %s\n", SDL_GetError());
    if (capture::requested()) return false;
    SDL_AudioSpec want{};
    want.freq = requested_rate >= 8000 && requested_rate <= 96000 ? requested_rate : 65536;
    want.format = AUDIO_S16LSB;
    want.channels = 2;
    want.samples = 1024;
    direct = env_switch("OXBOW_AUDIO_DIRECT");
    if (!direct) {
        want.callback = gba_audio_callback;
        want.userdata = this;
    }
    const char* name = std::getenv("OXBOW_AUDIO_DEVICE");
    if (name && name[0] == '\0') name = nullptr;
    SDL_AudioSpec got{};
    device = SDL_OpenAudioDevice(name, 0, &want, &got, SDL_AUDIO_ALLOW_FREQUENCY_CHANGE);
    if (device == 0) {
        std::fprintf(stderr, "host_window: audio off: the device did not open: %s\n", SDL_GetError());
        return false;
    }
    if (got.format != AUDIO_S16LSB || got.channels != 2 || got.freq < 1) {
        std::fprintf(stderr, "host_window: audio off: the device gave format=0x%04x channels=%d rate=%dHz, not stereo S16\n",
                     static_cast<unsigned>(got.format), static_cast<int>(got.channels), got.freq);
        SDL_CloseAudioDevice(device);
        device = 0;
        return false;
    }
    std::fprintf(stderr, "host_window: audio requested=%dHz output=%dHz stereo S16\n", want.freq, got.freq);
    device_rate = static_cast<std::uint32_t>(got.freq);
    device_buffer = got.samples;
    if (direct) {
        const char* driver = SDL_GetCurrentAudioDriver();
        std::fprintf(stderr, "host_window: audio=direct-queue driver=%s device=%s format=%dHz stereo S16 quantum=%u\n",
                     driver ? driver : "(unknown)", name ? name : "(default)", got.freq,
                     static_cast<unsigned>(got.samples));
        if (probe_on()) {
            const int n = SDL_GetNumAudioDevices(0);
            for (int i = 0; i < n; ++i) {
                const char* dev = SDL_GetAudioDeviceName(i, 0);
                std::fprintf(stderr, "host_window: audio_device[%d]=%s\n", i, dev ? dev : "");
            }
        }
        return true;
    }
    const rab_config config = host_audio_bridge_config(65536.0, got.freq);
    {
        std::lock_guard<std::mutex> lock(mutex);
        bridge_ready = rab_init(&bridge, &config) == 0;
    }
    SDL_PauseAudioDevice(device, 0);
    return true;
}

void HostAudio::close() {
    if (device) SDL_CloseAudioDevice(device);  // stops the callback
    device = 0;
    std::lock_guard<std::mutex> lock(mutex);
    if (bridge_ready) rab_free(&bridge);
    bridge_ready = false;
    conversion.free();
}

void HostAudio::reset() {
    if (direct) {
        if (device) {
            SDL_PauseAudioDevice(device, 1);
            SDL_ClearQueuedAudio(device);
        }
        conversion.free();
        playing = false;
        return;
    }
    std::lock_guard<std::mutex> lock(mutex);
    if (!bridge_ready) return;
    const rab_config config = bridge.cfg;
    rab_free(&bridge);
    bridge_ready = rab_init(&bridge, &config) == 0;
}

void HostAudio::set_switch(bool on) {
    switched_on = on;
    if (!device) return;
    if (direct) SDL_PauseAudioDevice(device, on && playing ? 0 : 1);
    else SDL_PauseAudioDevice(device, on ? 0 : 1);
}

bool HostAudio::playing_now() const { return device && SDL_GetAudioDeviceStatus(device) == SDL_AUDIO_PLAYING; }

void HostAudio::push_stereo(const std::int16_t* samples, std::size_t frames, std::uint32_t rate, int volume) {
    if (!samples || frames < 1 || frames > kMaxPushFrames || !push_rate_ok(rate)) return;
    if (capture::requested()) {  // the capture takes the console's sound instead of the device
        capture::on_audio(samples, frames, rate);
        return;
    }
    if (!device) return;
    if (volume != 100) {
        volume_scratch.resize(frames * 2);
        for (std::size_t i = 0; i < frames * 2; ++i)
            volume_scratch[i] = static_cast<std::int16_t>(static_cast<int>(samples[i]) * volume / 100);
        samples = volume_scratch.data();
    }
    if (!direct) {
        if (!bridge_ready) return;
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (static_cast<double>(rate) != bridge.cfg.input_rate) {
                // Always rebuilt: a ring sized for the old rate would start
                // the new one below its start fill.
                if (rab_set_input_rate(&bridge, rate) != 0) {
                    rab_free(&bridge);
                    bridge_ready = false;
                    return;
                }
            }
            rab_push(&bridge, samples, static_cast<std::int64_t>(frames));
        }
        if (probe_on()) bridge_probe(bridge, frames, rate);
        return;
    }

    std::uint32_t queued = SDL_GetQueuedAudioSize(device);
    if (playing && queued == 0) {
        ++stats.underruns;
        playing = false;
        SDL_PauseAudioDevice(device, 1);
    }
    if (queued < stats.min_queue) stats.min_queue = queued;
    output.clear();
    if (device_rate < 1) return;
    // Bounded while the switch holds the device paused: newer sound is dropped.
    if (!switched_on && queued >= queue_limit()) return;
    if (conversion.stream && !conversion.finished && conversion.input_rate != rate) {
        // The old rate's tail goes out first, no more than its input accounts for.
        const std::uint64_t owed_total = (static_cast<std::uint64_t>(conversion.output_rate) * conversion.frames_in +
                                          conversion.input_rate - 1) / conversion.input_rate;
        const std::uint64_t owed = owed_total > conversion.frames_out ? owed_total - conversion.frames_out : 0;
        const std::int16_t silent[2] = {0, 0};
        (void)SDL_AudioStreamPut(conversion.stream, silent, 4);
        (void)SDL_AudioStreamFlush(conversion.stream);
        if (conversion.drain(output) && output.size() / 2 > owed) output.resize(static_cast<std::size_t>(owed) * 2);
        conversion.finished = true;
    }
    if (!conversion.stream || conversion.finished) {
        conversion.free();
        conversion.stream = new_stream(rate, device_rate);
        if (!conversion.stream) return;
        conversion.input_rate = rate;
        conversion.output_rate = device_rate;
    }
    if (SDL_AudioStreamPut(conversion.stream, samples, static_cast<int>(frames * 4)) != 0) return;
    conversion.frames_in += frames;
    if (!conversion.drain(output)) return;
    if (!output.empty() &&
        SDL_QueueAudio(device, output.data(), static_cast<Uint32>(output.size() * sizeof(std::int16_t))) != 0) {
        if (!queue_error_logged) std::fprintf(stderr, "host_window: SDL_QueueAudio failed: %s\n", SDL_GetError());
        queue_error_logged = true;
        return;
    }
    queued = SDL_GetQueuedAudioSize(device);
    if (queued > stats.max_queue) stats.max_queue = queued;
    ++stats.pushes;
    stats.frames_pushed += frames;
    stats.seconds_pushed += static_cast<double>(frames) / rate;
    if (!playing && queued >= start_threshold()) {
        playing = true;
        if (switched_on) SDL_PauseAudioDevice(device, 0);
    }
    if (probe_on()) {
        for (std::size_t i = 0; i < frames * 2; ++i) {
            const int s = samples[i];
            if (s) ++stats.probe_nonzero;
            stats.probe_sum_squares += static_cast<double>(s) * s;
            if (std::abs(s) > stats.probe_peak) stats.probe_peak = std::abs(s);
        }
        stats.probe_samples += frames * 2;
        if (stats.pushes % 120 == 0) {
            const double per_ms = device_rate * 4.0 / 1000.0;
            const double rms = stats.probe_samples ? std::sqrt(stats.probe_sum_squares / stats.probe_samples) : 0.0;
            std::fprintf(stderr,
                         "[gba-audio-probe] direct pushes=%llu audio=%.1fs queue=%.1fms min=%.1fms max=%.1fms "
                         "underrun=%llu block_nonzero=%zu/%zu rms=%.1f peak=%d\n",
                         static_cast<unsigned long long>(stats.pushes), stats.seconds_pushed, queued / per_ms,
                         stats.min_queue / per_ms, stats.max_queue / per_ms,
                         static_cast<unsigned long long>(stats.underruns),
                         static_cast<std::size_t>(stats.probe_nonzero), static_cast<std::size_t>(stats.probe_samples),
                         rms, stats.probe_peak);
            stats.probe_samples = stats.probe_nonzero = 0;
            stats.probe_sum_squares = 0.0;
            stats.probe_peak = 0;
            stats.min_queue = stats.max_queue = queued;
        }
    }
}

}  // namespace oxbow
