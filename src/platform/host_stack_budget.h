// Stack budget of threads that run guest code. Translated guest calls nest
// on the host stack; a thread may ask whether its stack pointer has passed a
// soft budget line or a critical line. On this desktop build the lines are
// never set: arming clears them, so both questions answer false, and the
// two process hooks do nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace oxbow {

// The calling thread's lines (g_stack_guard_lo, g_stack_guard_crit_lo):
// below them it is over its budget / critically low; null when not armed.
// Stacks grow downwards. Hosts with small stacks would set them; nothing in
// this program does, and arming clears them.
void host_stack_guard_set_lines(const void* over_budget_below, const void* critical_below);
const void* host_stack_guard_line();
const void* host_stack_guard_critical_line();

// Arms the calling thread's guards for `budget` bytes (the desktop form
// clears both lines).
void host_stack_guard_arm_current(std::uint64_t budget);
bool mobile_stack_over_budget(const void* stack_address);
bool host_stack_critically_low(const void* stack_address);

// Bytes of the calling thread's stack left below `stack_address`, as the
// thread library reports the stack's extent; SIZE_MAX when it cannot tell.
std::size_t host_stack_room(const void* stack_address);

// Runs `entry` on the current stack; the size is ignored.
int mobile_run_with_stack(int (*entry)(int, char**), int argc, char** argv, std::uint64_t stack_bytes);

struct MobileProcessOptions {};
// Prepares the argument list for hosts that need it: false, nothing changed.
bool mobile_prepare_process(std::vector<std::string>& args, const MobileProcessOptions& options);

}  // namespace oxbow
