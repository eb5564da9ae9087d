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
extern const FuzzCase kWaitCases_arm[];
extern const std::size_t kWaitCaseCount_arm;
extern const FuzzCase kWaitCases_thumb[];
extern const std::size_t kWaitCaseCount_thumb;
// The same stores built against an overlay's header.
extern const FuzzCase kWaitOverlayCases_arm[];
extern const std::size_t kWaitOverlayCaseCount_arm;
extern const FuzzCase kWaitOverlayCases_thumb[];
extern const std::size_t kWaitOverlayCaseCount_thumb;
