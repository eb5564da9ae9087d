// The switches the inline fronts of translated code and the dispatch loop
// test on every call. Each is a RuntimeSwitch: every assignment to it keeps
// its bit in g_runtime_switches_on (set while the value is not zero), so a
// front reads one word instead of a dozen globals, and no writer can forget
// to keep that word right. A direct write that bypasses the type (a
// reference, a pointer to the value) does not compile.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
#include <atomic>
#include <type_traits>

extern "C" {
#endif

// One bit per switch below that is on; kept by RuntimeSwitch only.
extern uint32_t g_runtime_switches_on;

#ifdef __cplusplus
}

namespace oxbow {

enum RuntimeSwitchBit : uint32_t {
    kSwitchSessionStopped = 1u << 0,
    kSwitchSessionExecution = 1u << 1,
    kSwitchFramePresentQuit = 1u << 2,
    kSwitchYieldWatchdog = 1u << 3,
    kSwitchBreakPc = 1u << 4,
    kSwitchPcPublish = 1u << 5,
    kSwitchForceInterpHook = 1u << 6,
    kSwitchShadowTick = 1u << 7,
    kSwitchInsnTrace = 1u << 8,
    kSwitchTraceEnabled = 1u << 9,
    kSwitchBusReadOverride = 1u << 10,
    kSwitchUnwinding = 1u << 11,
    kSwitchDispatchSuspended = 1u << 12,
    kSwitchObservedPcs = 1u << 13,
    kSwitchResumableContext = 1u << 14,
    kSwitchHostService = 1u << 15,
    kSwitchCycleProbe = 1u << 16,
};

// What each front must see off to answer in place.
inline constexpr uint32_t kYieldSwitches = kSwitchSessionStopped | kSwitchSessionExecution | kSwitchFramePresentQuit |
                                           kSwitchYieldWatchdog | kSwitchBreakPc | kSwitchPcPublish |
                                           kSwitchForceInterpHook;
inline constexpr uint32_t kTickSwitches = kSwitchSessionExecution | kSwitchShadowTick;
// The tick front tests the host-service hook and the cycle probe by value
// (the interpreter loops that inline it compile tighter that way).
inline constexpr uint32_t kRunFitsSwitches = kYieldSwitches | kTickSwitches | kSwitchInsnTrace |
                                             kSwitchTraceEnabled | kSwitchBusReadOverride | kSwitchHostService |
                                             kSwitchCycleProbe;
inline constexpr uint32_t kPlainDispatchSwitches = kSwitchSessionStopped | kSwitchUnwinding |
                                                   kSwitchDispatchSuspended | kSwitchTraceEnabled | kSwitchObservedPcs |
                                                   kSwitchResumableContext | kSwitchForceInterpHook;

template <class T, uint32_t Bit>
class RuntimeSwitch {
    static_assert(std::is_scalar_v<T>, "a switch is a number, a flag or a pointer");
    static_assert(Bit != 0 && (Bit & (Bit - 1)) == 0, "one bit per switch");

public:
    using value_type = T;
    static constexpr uint32_t bit = Bit;

    // Zero: constant-initialised, its bit starts clear like the word.
    constexpr RuntimeSwitch() = default;
    // Any other start value is set when the program starts (the word is
    // constant-initialised, so it is ready before any of these run).
    explicit RuntimeSwitch(T v) { *this = v; }
    RuntimeSwitch(const RuntimeSwitch&) = delete;

    RuntimeSwitch& operator=(T v) {
        value_ = v;
        std::atomic_ref<uint32_t> word(g_runtime_switches_on);
        if (value_)
            word.fetch_or(Bit, std::memory_order_relaxed);
        else
            word.fetch_and(~Bit, std::memory_order_relaxed);
        return *this;
    }
    RuntimeSwitch& operator=(const RuntimeSwitch& other) { return *this = other.value_; }

    operator T() const { return value_; }
    T operator->() const
        requires std::is_pointer_v<T>
    {
        return value_;
    }
    // Read only: for tables that hand the value to code built apart.
    const T* address() const { return &value_; }

    RuntimeSwitch& operator+=(T v)
        requires std::is_integral_v<T>
    {
        return *this = static_cast<T>(value_ + v);
    }
    RuntimeSwitch& operator-=(T v)
        requires std::is_integral_v<T>
    {
        return *this = static_cast<T>(value_ - v);
    }
    RuntimeSwitch& operator|=(T v)
        requires std::is_integral_v<T>
    {
        return *this = static_cast<T>(value_ | v);
    }
    RuntimeSwitch& operator&=(T v)
        requires std::is_integral_v<T>
    {
        return *this = static_cast<T>(value_ & v);
    }
    RuntimeSwitch& operator^=(T v)
        requires std::is_integral_v<T>
    {
        return *this = static_cast<T>(value_ ^ v);
    }
    RuntimeSwitch& operator++()
        requires std::is_integral_v<T>
    {
        return *this += 1;
    }
    RuntimeSwitch& operator--()
        requires std::is_integral_v<T>
    {
        return *this -= 1;
    }
    T operator++(int)
        requires std::is_integral_v<T>
    {
        const T old = value_;
        *this += 1;
        return old;
    }
    T operator--(int)
        requires std::is_integral_v<T>
    {
        const T old = value_;
        *this -= 1;
        return old;
    }

private:
    T value_{};
};

// The switch bits a front tests, read once.
inline uint32_t runtime_switches_on(uint32_t mask) { return g_runtime_switches_on & mask; }

// A value an answer kept elsewhere is worked out from: every assignment works
// that answer out again (Update), so no writer can leave it stale. Like a
// switch, it cannot be bound to a T& or copied out.
template <class T, void (*Update)()>
class RuleInput {
public:
    constexpr RuleInput() = default;
    RuleInput(const RuleInput&) = delete;
    RuleInput& operator=(T v) {
        value_ = v;
        Update();
        return *this;
    }
    RuleInput& operator=(const RuleInput& other) { return *this = other.value_; }
    operator T() const { return value_; }
    T operator->() const
        requires std::is_pointer_v<T>
    {
        return value_;
    }

private:
    T value_{};
};

}  // namespace oxbow
#endif
