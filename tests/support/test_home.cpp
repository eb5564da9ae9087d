// Under ctest each test gets a HOME of its own (TOVA_TEST_HOME_BASE/<test>),
// so tests that run in parallel never share the program's user and cache
// folders (settings, saves, the overlay cache). Run by hand, HOME is left alone.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace {

class TestHome : public testing::EmptyTestEventListener {
public:
    // ctest runs one test a process, named by the filter; a suite's set-up
    // runs before its first test starts, so HOME is set here, at the start.
    void OnTestProgramStart(const testing::UnitTest&) override {
        const char* base = std::getenv("TOVA_TEST_HOME_BASE");
        if (!base || !*base) return;
        std::string name = GTEST_FLAG_GET(filter);
        if (name.empty() || name.find_first_of("*?:-") != std::string::npos) return;
        for (char& c : name)
            if (c == '/') c = '_';
        const std::filesystem::path home = std::filesystem::path(base) / name;
        std::error_code ec;
        std::filesystem::create_directories(home, ec);
        if (!ec) setenv("HOME", home.c_str(), 1);
    }
};

// Registered before main runs the tests; gtest owns the listener.
const bool registered = [] {
    testing::UnitTest::GetInstance()->listeners().Append(new TestHome);
    return true;
}();

}  // namespace
