#include "tova_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "gba/cart/sha1.h"

extern char** environ;

namespace tova_test {

namespace {

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace

TempDir::TempDir() : TempDir(std::filesystem::temp_directory_path().string()) {}

TempDir::TempDir(const std::string& under) {
    for (const std::string& base : {under, std::filesystem::temp_directory_path().string()}) {
        std::string pattern = base + "/tova_session_XXXXXX";
        if (char* made = mkdtemp(pattern.data())) {
            path_ = made;
            return;
        }
    }
}

TempDir::~TempDir() {
    std::error_code ec;
    if (!path_.empty() && !std::getenv("TOVA_KEEP_TEST_DIR")) std::filesystem::remove_all(path_, ec);
}

// One folder per test process for the program's user and cache folders,
// so no run reads or writes the real home's.
static const std::string& test_home() {
    static const TempDir home;
    return home.path();
}

std::vector<std::string> child_environment(const std::vector<std::pair<std::string, std::string>>& given) {
    std::vector<std::pair<std::string, std::string>> env = given;
    for (const auto& [xdg, leaf] : {std::pair<std::string, std::string>{"XDG_CONFIG_HOME", "/config"},
                                    std::pair<std::string, std::string>{"XDG_CACHE_HOME", "/cache"}}) {
        bool named = false;
        for (const auto& kv : env) named = named || kv.first == xdg;
        if (!named) env.emplace_back(xdg, test_home() + leaf);
    }
    std::vector<std::string> envs;
    for (char** e = environ; *e; ++e) {
        if (std::strncmp(*e, "OXBOW_", 6) == 0) continue;
        // A variable the caller names is replaced, not given twice.
        const std::string entry = *e;
        const std::string key = entry.substr(0, entry.find('='));
        bool replaced = false;
        for (const auto& kv : env) replaced = replaced || kv.first == key;
        if (!replaced) envs.push_back(entry);
    }
    for (const auto& [k, v] : env) envs.push_back(k + "=" + v);
    return envs;
}

TovaRun run_tova(const std::vector<std::string>& args, const std::vector<std::pair<std::string, std::string>>& env,
                 const std::string& workdir) {
    return run_program(TOVA_BIN, args, env, workdir);
}

TovaRun run_program(const std::string& program, const std::vector<std::string>& args,
                    const std::vector<std::pair<std::string, std::string>>& env, const std::string& workdir) {
    TempDir io;
    const std::string out_path = io / "stdout";
    const std::string err_path = io / "stderr";
    std::vector<std::string> envs = child_environment(env);
    std::vector<char*> envp;
    for (auto& s : envs) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> argv_text{program};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& s : argv_text) argv.push_back(s.data());
    argv.push_back(nullptr);

    TovaRun run;
    const pid_t pid = fork();
    if (pid == 0) {
        const int o = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int e = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (o < 0 || e < 0) _exit(126);
        dup2(o, 1);
        dup2(e, 2);
        if (!workdir.empty() && chdir(workdir.c_str()) != 0) _exit(126);
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    int status = 0;
    if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) run.exit_code = WEXITSTATUS(status);
    run.out = slurp(out_path);
    run.err = slurp(err_path);
    return run;
}

std::vector<unsigned char> file_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string sha1_of_file(const std::string& path) {
    const auto bytes = file_bytes(path);
    return gba::sha1(bytes.data(), bytes.size()).hex();
}

int free_loopback_port(int socket_type) {
    const int fd = socket(AF_INET, socket_type | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = -1;
    if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    if (fd >= 0) close(fd);
    return port;
}

}  // namespace tova_test
