// Writes one discovered guest function as the C text of a generated function
// body (no head, no closing brace).
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <set>
#include <string>

#include "selfheal/finder/function_finder.h"

namespace oxbow {

// block_members: the program's own cartridge code, whose runs may take
// plain block transfers in place (run_block_transfer).
std::string emit_function_body_str(const Function& fn, const std::uint8_t* image, std::uint64_t size,
                                   std::uint32_t base, const std::map<std::uint64_t, std::string>& entry_names,
                                   const std::set<std::uint32_t>* immediate_overrides,
                                   const std::set<std::uint64_t>* hook_keys, bool ram_block, bool native_regions,
                                   bool fixed_ram_base = false, bool block_members = false);

void emit_function_body(std::FILE* out, const Function& fn, const std::uint8_t* image, std::uint64_t size,
                        std::uint32_t base, const std::map<std::uint64_t, std::string>& entry_names,
                        const std::set<std::uint32_t>* immediate_overrides, const std::set<std::uint64_t>* hook_keys,
                        bool native_regions);

// Whether every path from address overwrites LR before reading it.
bool link_register_dead_at(const std::uint8_t* image, std::uint64_t size, std::uint32_t base, std::uint32_t address,
                           bool thumb);

// Version of the overlay callback table the emitted units are built for.
constexpr unsigned kOverlayAbiVersion = 25;

// The whole C unit of one overlay library: the function found at address
// as "func_%08X" with the exports overlay_abi and overlay_init. Empty when
// the finder has no function there in that instruction set; the function's
// end is written through end_out only when one is found.
std::string emit_overlay_c(std::uint32_t address, bool thumb, const std::uint8_t* image, std::uint64_t size,
                           std::uint32_t base, std::uint32_t* end_out);

}  // namespace oxbow
