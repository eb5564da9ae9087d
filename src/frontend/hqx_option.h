// The entry's "--hqx N" option: every pair is taken off the command line and
// the last value, when the scaler library can do it, chooses the window's
// HQx scale.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace tova {

// Finds the first `name` from index 1 up to the second-to-last entry, removes
// it with the entry after it and returns that entry; empty (list unchanged)
// when there is none.
std::string take_value(std::vector<std::string>& args, const char* name);

// Removes every "--hqx" pair; a valid last value whose scale the library
// produces a picture for is selected. Other outcomes print one line on `err`.
void apply_hqx_option(std::vector<std::string>& args, std::FILE* err = stderr);

// Whether the scaler library gives a picture at this scale.
using HqxProbe = std::function<bool(std::uint32_t scale)>;
// The scaler library's own answer, from a scale of an all-black 3x3 picture.
bool hqx_library_probe(std::uint32_t scale);
// The same with another probe.
void apply_hqx_option(std::vector<std::string>& args, const HqxProbe& probe, std::FILE* err = stderr);

}  // namespace tova
