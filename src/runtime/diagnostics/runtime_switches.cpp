#include "runtime/diagnostics/runtime_switches.h"

// Constant-initialised, so every switch's start value can mark its bit.
uint32_t g_runtime_switches_on = 0;
