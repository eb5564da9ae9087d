// Processes sharing one cold overlay cache, as netplay peers on one machine
// do: all build the same functions at once, and every one of them loads a
// whole library and leaves no temporary file of its own or another's.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/shared_object.h"
#include "selfheal/overlay/overlay_callbacks.h"
#include "selfheal/overlay/overlay_compile.h"
#include "tova_process.h"

namespace {

namespace fs = std::filesystem;

// Thumb: an add of r0 and register n, then bx lr.
std::vector<std::uint8_t> image(unsigned n) { return {static_cast<std::uint8_t>(0x40 | n << 3), 0x18, 0x70, 0x47}; }

int build_all(const std::string& dir, bool reverse) {
    GbaOverlayCallbacks table;
    oxbow::fill_overlay_callbacks(table);
    for (unsigned i = 0; i < 3; ++i) {
        const std::vector<std::uint8_t> bytes = image(reverse ? 3 - i : i + 1);
        oxbow::OverlayWorkItem item;
        item.pc = 0x08000000;
        item.thumb = true;
        item.image = bytes.data();
        item.image_size = bytes.size();
        item.image_base = 0x08000000;
        oxbow::OverlayCompiled out;
        std::string error;
        if (!oxbow::overlay_compile_one(item, dir, &table, true, oxbow::HealBackend::Tcc, &out, &error) ||
            !out.function) {
            std::fprintf(stderr, "build failed: %s\n", error.c_str());
            return 1;
        }
    }
    return 0;
}

TEST(OverlayCacheShare, FourProcessesOnOneColdCache) {
    const tova_test::TempDir folder;
    const std::string root = folder.path();
    for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE(round);
        const std::string dir = root + "/" + std::to_string(round);
        fs::remove_all(dir);
        std::vector<pid_t> children;
        for (int p = 0; p < 4; ++p) {
            const pid_t pid = ::fork();
            ASSERT_GE(pid, 0);
            if (pid == 0) ::_exit(build_all(dir, p % 2 == 1));
            children.push_back(pid);
        }
        for (const pid_t pid : children) {
            int status = 0;
            ASSERT_EQ(::waitpid(pid, &status, 0), pid);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
        }
        int libraries = 0;
        for (const auto& e : fs::directory_iterator(dir)) {
            const std::string name = e.path().filename().string();
            EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
            EXPECT_EQ(name.find(".log"), std::string::npos) << name;
            if (e.path().extension() != ".so") continue;
            ++libraries;
            char why[512];
            EXPECT_EQ(platform_so_check(e.path().c_str(), why, sizeof why), PLATFORM_SO_OK) << why;
        }
        EXPECT_EQ(libraries, 3);
    }
}

}  // namespace
