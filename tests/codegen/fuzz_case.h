// One generated lowering case: the raw instruction, its address and the
// function the code generator wrote for it.
#pragma once

#include <cstddef>
#include <cstdint>

struct FuzzCase {
    std::uint32_t raw;
    std::uint32_t pc;
    void (*run)(void);
};

extern const FuzzCase kFuzzCases_arm[];
extern const std::size_t kFuzzCaseCount_arm;
extern const FuzzCase kFuzzCases_thumb[];
extern const std::size_t kFuzzCaseCount_thumb;
// The wait-store cases of one build of their text: against the program's
// header (kWaitCases) and against an overlay's (kWaitOverlayCases).
struct WaitCaseSet {
    const FuzzCase* arm;
    std::size_t arm_count;
    const FuzzCase* thumb;
    std::size_t thumb_count;
};
extern const WaitCaseSet kWaitCases;
extern const WaitCaseSet kWaitOverlayCases;
// A straight line of run members at pc: its n raw instructions and the
// function the emitter wrote for the whole line.
struct FuzzRun {
    std::uint32_t pc;
    std::uint32_t n;
    std::uint32_t raw[6];
    void (*run)(void);
};
extern const FuzzRun kRunArmCases[];
extern const std::size_t kRunArmCount;
extern const FuzzRun kRunThumbCases[];
extern const std::size_t kRunThumbCount;
extern const FuzzRun kRunCartArmCases[];
extern const std::size_t kRunCartArmCount;
extern const FuzzRun kRunCartThumbCases[];
extern const std::size_t kRunCartThumbCount;
extern const FuzzRun kRunOverlayArmCases[];
extern const std::size_t kRunOverlayArmCount;
extern const FuzzRun kRunOverlayThumbCases[];
extern const std::size_t kRunOverlayThumbCount;
