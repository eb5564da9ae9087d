#include "platform/host_stack_budget.h"

#include <pthread.h>

#include <cstdint>

namespace oxbow {

namespace {

thread_local const void* g_stack_guard_lo = nullptr;
thread_local const void* g_stack_guard_crit_lo = nullptr;

// The lowest address of the calling thread's stack, 0 when unknown.
std::uintptr_t stack_low_end() {
    thread_local const std::uintptr_t low = [] {
        pthread_attr_t attr;
        if (pthread_getattr_np(pthread_self(), &attr) != 0) return std::uintptr_t{0};
        void* base = nullptr;
        std::size_t size = 0;
        const bool ok = pthread_attr_getstack(&attr, &base, &size) == 0 && size != 0;
        pthread_attr_destroy(&attr);
        return ok ? reinterpret_cast<std::uintptr_t>(base) : std::uintptr_t{0};
    }();
    return low;
}

}  // namespace

void host_stack_guard_set_lines(const void* over_budget_below, const void* critical_below) {
    g_stack_guard_lo = over_budget_below;
    g_stack_guard_crit_lo = critical_below;
}

const void* host_stack_guard_line() { return g_stack_guard_lo; }
const void* host_stack_guard_critical_line() { return g_stack_guard_crit_lo; }

void host_stack_guard_arm_current(std::uint64_t) { host_stack_guard_set_lines(nullptr, nullptr); }

bool mobile_stack_over_budget(const void* stack_address) {
    return g_stack_guard_lo != nullptr && stack_address < g_stack_guard_lo;
}

bool host_stack_critically_low(const void* stack_address) {
    return g_stack_guard_crit_lo != nullptr && stack_address < g_stack_guard_crit_lo;
}

std::size_t host_stack_room(const void* stack_address) {
    const std::uintptr_t low = stack_low_end();
    if (low == 0) return SIZE_MAX;
    const auto at = reinterpret_cast<std::uintptr_t>(stack_address);
    return at > low ? static_cast<std::size_t>(at - low) : 0;
}

int mobile_run_with_stack(int (*entry)(int, char**), int argc, char** argv, std::uint64_t) {
    return entry(argc, argv);
}

bool mobile_prepare_process(std::vector<std::string>&, const MobileProcessOptions&) { return false; }

}  // namespace oxbow
