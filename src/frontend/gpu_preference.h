// The user's choice of graphics adapter ("auto", "integrated", "software")
// and the name of the adapter that draws. Linux keeps no per-program adapter
// preference and reads no driver exports: the choice is a few environment
// variables that SDL and the GL drivers read when they start.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tova {

// "software": SDL_RENDER_DRIVER=software and LIBGL_ALWAYS_SOFTWARE=1;
// "integrated": DRI_PRIME=0; "auto" (and any other text): nothing. Only at
// start-up (clear false), before any other thread runs; a change made later
// (clear true) sets nothing here and takes effect at the next start, which
// every return to the menu is.
void apply_gpu_choice(std::string_view text, bool clear);

// This process's environment with the variables apply_gpu_choice set back
// to what they were before it, so a program started again reads the choice
// afresh from the settings ("NAME=value" entries).
std::vector<std::string> environment_without_gpu_choice();

// GL_RENDERER of the GL context current on this thread ("llvmpipe (LLVM
// ...)" and the like); empty when none is current or it says nothing.
std::string graphics_adapter_name();

}  // namespace tova
