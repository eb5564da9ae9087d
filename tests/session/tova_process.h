// Runs the built tova program as a child process with its own environment
// and working folder, and collects its result and output.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace tova_test {

struct TovaRun {
    int exit_code = -1;
    std::string out;
    std::string err;
};

// The test's environment without its OXBOW_ variables, with `env` added
// (a name given there replaces the test's own). XDG_CONFIG_HOME and
// XDG_CACHE_HOME point into one temporary folder of the test process unless
// `env` names them.
std::vector<std::string> child_environment(const std::vector<std::pair<std::string, std::string>>& env);

// `env` entries are added to (or replace in) the test's own environment;
// every other OXBOW_ variable is dropped so runs do not leak into each other.
TovaRun run_tova(const std::vector<std::string>& args,
                 const std::vector<std::pair<std::string, std::string>>& env = {},
                 const std::string& workdir = "");
// The same with another path as the program, such as a link to tova in a
// folder of the test's own.
TovaRun run_program(const std::string& program, const std::vector<std::string>& args,
                    const std::vector<std::pair<std::string, std::string>>& env = {},
                    const std::string& workdir = "");

// A fresh folder under the system's temporary folder, removed with the object
// unless TOVA_KEEP_TEST_DIR is set (then it stays for a look after the run).
class TempDir {
public:
    TempDir();
    // Under `under` (such as "/dev/shm" for a test that writes often), or
    // under the system's temporary folder where it cannot be made there.
    explicit TempDir(const std::string& under);
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

std::string sha1_of_file(const std::string& path);

// A port on 127.0.0.1 that was free a moment ago, for SOCK_STREAM or SOCK_DGRAM.
int free_loopback_port(int socket_type);
std::vector<unsigned char> file_bytes(const std::string& path);

}  // namespace tova_test
