// Weak stand-ins for the runtime pieces this test never reaches (the
// interpreter bridge and the overlay loader); real definitions win.
#include <cstdint>
#include <cstdlib>

extern "C" {
__attribute__((weak)) void runtime_dispatch_miss(std::uint32_t) { std::abort(); }
__attribute__((weak)) int runtime_bridge_interpret(std::uint32_t, std::uint32_t, std::uint32_t, std::uint64_t) {
    std::abort();
}
__attribute__((weak)) int overlay_try_dispatch(std::uint32_t, int) { return 0; }
__attribute__((weak)) int runtime_native_ram_fetched_at(std::uint32_t, std::uint32_t) { return 0; }
__attribute__((weak)) int runtime_force_interp_step(void) { std::abort(); }
__attribute__((weak)) void runtime_unimplemented_op(const char*, std::uint32_t) { std::abort(); }
}
