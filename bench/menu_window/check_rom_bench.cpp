// The cartridge check a Play button makes: a 32 MiB file read and hashed.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "menu/tova_game_menu/rom_file.h"

namespace {

void BM_CheckRom32MiB(benchmark::State& state) {
    const std::filesystem::path file =
        std::filesystem::temp_directory_path() / ("tova-check-rom-" + std::to_string(::getpid()) + ".gba");
    {
        std::string bytes(32u << 20, '\0');
        std::mt19937 rng(1);
        for (char& c : bytes) c = static_cast<char>(rng());
        std::ofstream(file, std::ios::binary) << bytes;
    }
    for (auto _ : state) benchmark::DoNotOptimize(tova::check_rom(file));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * (32 << 20));
    std::error_code ec;
    std::filesystem::remove(file, ec);
}
BENCHMARK(BM_CheckRom32MiB)->Unit(benchmark::kMillisecond);

}  // namespace
