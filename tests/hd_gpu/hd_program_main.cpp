// The program as a game that allows higher internal resolutions on every
// line; "--hd-gpu" chooses the GPU composition as the product's entry does.
#include <cstring>
#include <vector>

#include "runtime/options/run_options.h"
#include "runtime/session/run_game.h"

int main(int argc, char** argv) {
    oxbow::RunOptions options;
    options.title = "TOVA";
    options.region = "default";
    options.resolution_test = [](int, int) { return true; };
    static char bios_flag[] = "--bios";
    static char no_path[] = "";
    std::vector<char*> args{argv[0], bios_flag, no_path};
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--hd-gpu") == 0) options.hd_gpu = 1;
        else args.push_back(argv[i]);
    }
    const int count = static_cast<int>(args.size());
    args.push_back(nullptr);
    return oxbow::run_game(count, args.data(), options);
}
