/*
 * Strips the scale option from the argument list, then checks the last value in two stages: its
 * text must be 2, 3 or 4, and the probe must report a picture at that scale. The probe is a
 * parameter, so the choice can run without the real library.
 */
#include "frontend/hqx_option.h"

#include <cstdint>

#include "host/hqx_filter/hq2x_filter.h"

namespace tova {

std::string take_value(std::vector<std::string>& args, const char* name) {
    // Index 0 is skipped, and a name in last place has no value after it, so it stays in the list.
    for (std::size_t i = 1; i + 1 < args.size(); ++i) {
        if (args[i] != name) continue;
        std::string value = args[i + 1];
        args.erase(args.begin() + static_cast<std::ptrdiff_t>(i), args.begin() + static_cast<std::ptrdiff_t>(i) + 2);
        return value;
    }
    return {};
}

bool hqx_library_probe(std::uint32_t scale) {
    const std::uint8_t black[3 * 3 * 3] = {};
    oxbow::Hq2xFilter probe;
    return probe.apply(black, 3, 3, scale) != nullptr;
}

void apply_hqx_option(std::vector<std::string>& args, std::FILE* err) { apply_hqx_option(args, &hqx_library_probe, err); }

void apply_hqx_option(std::vector<std::string>& args, const HqxProbe& probe, std::FILE* err) {
    std::string value;
    // Later pairs overwrite earlier ones: "--hqx 2 --hqx 4" leaves "4".
    for (std::string v = take_value(args, "--hqx"); !v.empty(); v = take_value(args, "--hqx")) value = v;
    if (value.empty()) return;
    if (value != "2" && value != "3" && value != "4") {
        std::fprintf(err, "TOVA: invalid --hqx value \"%s\" (expected 2, 3 or 4); using the normal picture\n",
                     value.c_str());
        return;
    }
    // The check above leaves one digit, so "3" gives 3.
    const auto scale = static_cast<std::uint32_t>(value[0] - '0');
    // Only a scale that gives a picture is chosen.
    if (probe(scale)) {
        oxbow::set_hqx_scale(scale);
    } else {
        std::fprintf(err, "TOVA: --hqx %s: the HQx filter is not available; using the normal picture\n",
                     value.c_str());
    }
}

}  // namespace tova
