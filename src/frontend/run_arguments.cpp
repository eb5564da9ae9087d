#include "frontend/run_arguments.h"

#include "runtime/session/run_game.h"

namespace tova {

int run_with_builtin_firmware(std::vector<std::string>& arguments, const oxbow::RunOptions& options) {
    // It goes before the user's arguments, so an option missing its value
    // is reported as such.
    static char bios_flag[] = "--bios";
    static char no_path[] = "";
    std::vector<char*> args{arguments[0].data(), bios_flag, no_path};
    for (std::size_t i = 1; i < arguments.size(); ++i) args.push_back(arguments[i].data());
    const int count = static_cast<int>(args.size());
    args.push_back(nullptr);
    return oxbow::run_game(count, args.data(), options);
}

}  // namespace tova
