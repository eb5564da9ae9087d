// Code a cartridge copies from itself into work RAM as it starts: found by
// running its start code on a small machine of its own (cartridge, work RAM,
// immediate DMA, the firmware's CpuSet, CpuFastSet and RegisterRamReset) and
// noting which work-RAM bytes were copied from where in the cartridge.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace oxbow {

struct CopiedBlock {
    std::uint32_t address;  // where it runs
    std::uint32_t source;   // where its bytes lie in the cartridge
    std::uint32_t size;
};

struct CopiedCode {
    std::vector<CopiedBlock> blocks;
    // Where the start code first ran work RAM, if it got there (odd: Thumb).
    std::uint32_t first_ram_pc = 0;
};

// Runs from the cartridge's entry until the code first runs in work RAM,
// resets the whole console, halts or waits for an interrupt, faults, or has
// run max_instructions.
CopiedCode follow_boot_copies(const std::uint8_t* rom, std::size_t size, std::uint64_t max_instructions);

// Entry points into the copied blocks: the first pc run there and every
// aligned word of the cartridge that points into a block (odd: Thumb). An
// even pointer counts only where it points at an always-run ARM word.
std::vector<std::uint32_t> copied_code_entries(const std::uint8_t* rom, std::size_t size, const CopiedCode& code);

}  // namespace oxbow
