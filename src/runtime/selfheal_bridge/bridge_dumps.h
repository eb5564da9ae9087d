// Developer dumps around the interpreter bridge, each named by a switch:
// the live work RAM at the first miss inside it, and the instruction
// fingerprint ring at bridge entry and at the first runaway (a guest that does not come back for 200M instructions).
#pragma once

#include <cstdint>

namespace oxbow {

// OXBOW_MISS_EWRAM_DUMP / OXBOW_MISS_IWRAM_DUMP: once per process each.
void bridge_dump_work_ram_at_miss(std::uint32_t pc);
// OXBOW_BRIDGE_ENTRY_FP.
void bridge_dump_ring_at_entry();
// OXBOW_BRIDGE_ABORT_FP: at the first runaway; the run goes on.
void bridge_dump_ring_before_abort();

}  // namespace oxbow
