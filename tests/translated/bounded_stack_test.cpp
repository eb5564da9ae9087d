// Ten million guest transfers through translated code on a small host
// stack: a non-call transfer hands its target to the dispatch loop or, to a
// row of its own cartridge, jumps there inside the host function, so the
// stack follows the guest call depth only, whatever the compiler does.
#include <gtest/gtest.h>
#include <pthread.h>

#include <fstream>
#include <iterator>
#include <vector>

#include "runtime/tools/headless_console.h"
#include "selfheal/translate/translated_catalog.h"

extern "C" {
// This test links one translated cartridge of its own.
extern const TranslatedCartridge tova_translated_bench_cpu;
const TranslatedCartridge* const kTranslatedCartridges[] = {&tova_translated_bench_cpu, nullptr};
const std::size_t kTranslatedCartridgeCount = 1;

void __real_runtime_jump(std::uint32_t target);
void __real_runtime_jump_with_exchange(std::uint32_t target);
extern void (*g_runtime_fn_entry_hook)(std::uint32_t);
}

namespace {
// Entries of translated functions, however reached, and the transfers that
// went through the dispatch loop.
std::uint64_t g_entries = 0;
std::uint64_t g_loop_transfers = 0;
void count_entry(std::uint32_t) { ++g_entries; }
}  // namespace

extern "C" void __wrap_runtime_jump(std::uint32_t target) {
    ++g_loop_transfers;
    __real_runtime_jump(target);
}
extern "C" void __wrap_runtime_jump_with_exchange(std::uint32_t target) {
    ++g_loop_transfers;
    __real_runtime_jump_with_exchange(target);
}

namespace {

constexpr std::uint64_t kTransfers = 10'000'000;

struct GuestRun {
    std::vector<std::uint8_t> rom;
    bool selected = false;
    bool completed = false;
};

void* run_guest(void* arg) {
    GuestRun& r = *static_cast<GuestRun*>(arg);
    oxbow::tools::HeadlessConsole console;
    console.boot_bytes(r.rom);
    r.selected = oxbow::select_translated_program(r.rom.data(), r.rom.size());
    if (!r.selected) return nullptr;
    g_entries = 0;
    g_loop_transfers = 0;
    g_runtime_fn_entry_hook = count_entry;
    bool running = true;
    while (running && g_entries < kTransfers) running = console.run_frames(10);
    g_runtime_fn_entry_hook = nullptr;
    r.completed = running;
    oxbow::select_translated_program(nullptr, 0);
    return nullptr;
}

TEST(TranslatedBoundedStack, TenMillionTransfersOnASmallStack) {
    GuestRun r;
    std::ifstream in(std::string(TOVA_ROM_DIR) + "/bench_cpu.gba", std::ios::binary);
    r.rom.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    ASSERT_FALSE(r.rom.empty());
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 256 * 1024);
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, &attr, run_guest, &r), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
    EXPECT_TRUE(r.selected);
    EXPECT_TRUE(r.completed);
    EXPECT_GE(g_entries, kTransfers);
    // Most of them jumped in place, so both ways are covered.
    EXPECT_LT(g_loop_transfers, g_entries / 2);
}

}  // namespace
