// Session frames per second of two to four consoles, strict and fast
// scheduling, interpreted and translated, plus the archive round trip that
// every rollback pays. GBA_SESSION_PROFILE=1 adds the phase split (one line
// in 60 calls) on the standard error stream.
#include <benchmark/benchmark.h>

#include "../../tests/multiplayer/session_fixture.h"

namespace {

using namespace session_test;
using oxbow::GbaMultiplayerSession;

const char* const kRoms[] = {"demo", "link_cable"};

// Args: cartridge (0 demo, 1 link_cable), consoles, translated, strict (1:
// steps end by the thrown yield, 2: by returning).
void BM_SessionFrames(benchmark::State& state) {
    const std::vector<std::uint8_t> rom = read_rom(kRoms[state.range(0)]);
    const auto consoles = static_cast<std::size_t>(state.range(1));
    if (rom.empty() || !select_program(rom, state.range(2) != 0)) {
        state.SkipWithError("cartridge missing or not translated");
        return;
    }
    GbaMultiplayerSession::set_strict_scheduling(state.range(3) != 0);
    GbaMultiplayerSession::set_strict_return_yield(state.range(3) == 2);
    auto s = make_session(rom, consoles);
    std::uint64_t frame = 0;
    run_frames(*s, 0, 30, false);  // past the boot
    frame = 30;
    for (auto _ : state) {
        s->run_frame(key_row(frame, consoles));
        ++frame;
    }
    state.counters["session_fps"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                        benchmark::Counter::kIsRate);
    GbaMultiplayerSession::set_strict_scheduling(false);
    GbaMultiplayerSession::set_strict_return_yield(false);
    oxbow::select_translated_program(nullptr, 0);
}

void frame_args(benchmark::internal::Benchmark* b) {
    for (int rom = 0; rom < 2; ++rom)
        for (int n = 2; n <= 4; ++n)
            for (int translated = 1; translated >= 0; --translated)
                for (int strict = 0; strict <= 2; ++strict) b->Args({rom, n, translated, strict});
    b->ArgNames({"rom", "consoles", "translated", "strict"})->Unit(benchmark::kMillisecond)->MinTime(2.0);
}
BENCHMARK(BM_SessionFrames)->Apply(frame_args);

// Args: consoles.
void BM_SaveState(benchmark::State& state) {
    const std::vector<std::uint8_t> rom = read_rom("demo");
    select_program(rom, true);
    auto s = make_session(rom, static_cast<std::size_t>(state.range(0)));
    run_frames(*s, 0, 30, false);
    std::size_t bytes = 0;
    for (auto _ : state) bytes = s->save_state().size();
    state.counters["archive_bytes"] = static_cast<double>(bytes);
    oxbow::select_translated_program(nullptr, 0);
}
BENCHMARK(BM_SaveState)->DenseRange(2, 4)->Unit(benchmark::kMicrosecond);

void BM_LoadState(benchmark::State& state) {
    const std::vector<std::uint8_t> rom = read_rom("demo");
    select_program(rom, true);
    auto s = make_session(rom, static_cast<std::size_t>(state.range(0)));
    run_frames(*s, 0, 30, false);
    const std::vector<std::uint8_t> saved = s->save_state();
    for (auto _ : state) {
        if (!s->load_state(saved, nullptr)) state.SkipWithError("load refused");
    }
    oxbow::select_translated_program(nullptr, 0);
}
BENCHMARK(BM_LoadState)->DenseRange(2, 4)->Unit(benchmark::kMicrosecond);

// One rollback on its own, for callgrind's --toggle-collect=*rollback_once*.
__attribute__((noinline)) void rollback_once(GbaMultiplayerSession& s, const std::vector<std::uint8_t>& saved,
                                             benchmark::State& state) {
    if (!s.load_state(saved, nullptr)) state.SkipWithError("load refused");
    for (std::uint64_t tick = 30; tick < 38; ++tick) s.run_frame(key_row(tick, s.size()));
}

// What one rollback of eight ticks costs a match: load the snapshot, then
// eight session frames of the translated demo. Args: consoles.
void rollback_8_ticks(benchmark::State& state) {
    const std::vector<std::uint8_t> rom = read_rom("demo");
    const auto consoles = static_cast<std::size_t>(state.range(0));
    if (rom.empty() || !select_program(rom, true)) {
        state.SkipWithError("cartridge missing or not translated");
        return;
    }
    auto s = make_session(rom, consoles);
    run_frames(*s, 0, 30, false);
    const std::vector<std::uint8_t> saved = s->save_state();
    for (auto _ : state) rollback_once(*s, saved, state);
    oxbow::select_translated_program(nullptr, 0);
}
[[maybe_unused]] benchmark::internal::Benchmark* const kRollback =
    benchmark::RegisterBenchmark("rollback 8 ticks", rollback_8_ticks)
        ->ArgName("consoles")
        ->DenseRange(2, 4)
        ->Unit(benchmark::kMillisecond);

}  // namespace
