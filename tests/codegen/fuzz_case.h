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
