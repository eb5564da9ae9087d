// Generated code names the entry hook; a translated program defines it, and
// this test binary links none.
#include <cstdint>

void (*g_runtime_fn_entry_hook)(std::uint32_t) = nullptr;
