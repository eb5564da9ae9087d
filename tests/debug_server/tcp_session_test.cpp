// The program in headless --tcp mode on the demo cartridge, driven by a
// client over real loopback sockets. Replies are checked against what the
// test computes itself: memory hashes from the bytes it read, frame counts
// from the frames it asked for, a reloaded savestate that replays the same.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <future>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "json_check.h"
#include "tova_process.h"
#include "xvfb_display.h"

namespace {

namespace fs = std::filesystem;
using tova_test::TempDir;

const std::string kDemo = std::string(TOVA_ROM_DIR) + "/demo.gba";
const std::string kConfig = std::string(TOVA_SOURCE_DIR) + "/tests/roms/demo/game.toml";

int free_port() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    close(fd);
    return ntohs(a.sin_port);
}

class Client {
public:
    explicit Client(int port) {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<std::uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        timeval tv{60, 0};
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    }
    ~Client() { close(fd_); }
    bool connected() const { return connected_; }
    void send_raw(const std::string& bytes) {
        std::size_t off = 0;
        while (off < bytes.size()) {
            const ssize_t n = ::send(fd_, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
            if (n <= 0) return;
            off += static_cast<std::size_t>(n);
        }
    }
    // One reply line; empty when the server closed the connection.
    std::string line() {
        for (;;) {
            const auto lf = buf_.find('\n');
            if (lf != std::string::npos) {
                std::string l = buf_.substr(0, lf);
                buf_.erase(0, lf + 1);
                return l;
            }
            char chunk[65536];
            const ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
            if (n <= 0) return {};
            buf_.append(chunk, static_cast<std::size_t>(n));
        }
    }

private:
    int fd_ = -1;
    bool connected_ = false;
    std::string buf_;
};

std::string field(const std::string& reply, const std::string& key) {
    const std::string k = "\"" + key + "\":";
    const auto at = reply.find(k);
    if (at == std::string::npos) return {};
    auto v = at + k.size();
    if (reply[v] == '"') return reply.substr(v + 1, reply.find('"', v + 1) - v - 1);
    auto end = reply.find_first_of(",}", v);
    return reply.substr(v, end - v);
}

std::uint64_t fnv(std::uint64_t h, const std::vector<std::uint8_t>& bytes) {
    for (const auto b : bytes) h = (h ^ b) * 0x100000001B3ull;
    return h;
}

std::vector<std::uint8_t> unhex(const std::string& hex) {
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<std::uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// One tova process serving a port from its own folder.
class TcpSession : public testing::Test {
protected:
    void start(std::vector<std::pair<std::string, std::string>> env = {}, bool observe = false) {
        port_ = free_port();
        std::vector<std::string> args = {"--config", kConfig, "--rom", kDemo, "--save", dir_ / "demo.sav"};
        if (observe) args.insert(args.end(), {"--window", "--tcp-observe", std::to_string(port_)});
        else args.insert(args.end(), {"--tcp", std::to_string(port_)});
        run_ = std::async(std::launch::async, [args, env, this] { return tova_test::run_tova(args, env, dir_.path()); });
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < deadline) {
            if (run_.wait_for(std::chrono::milliseconds(20)) == std::future_status::ready) break;
            Client probe(port_);
            if (probe.connected()) return;
        }
        FAIL() << "the server did not come up: " << run_.get().err;
    }
    std::string token() {
        std::ifstream f(dir_ / ".tova-debug-token");
        return std::string(std::istreambuf_iterator<char>(f), {});
    }
    // A request with the session's token; every reply is kept for the JSON check.
    std::string ask(Client& c, const std::string& body) {
        c.send_raw("{" + body + ",\"token\":\"" + token_ + "\"}\n");
        std::string r = c.line();
        if (r.size() < 8192) replies_.push_back(r);
        return r;
    }
    tova_test::TovaRun finish() { return run_.get(); }

    TempDir dir_;
    int port_ = 0;
    std::string token_;
    std::future<tova_test::TovaRun> run_;
    std::vector<std::string> replies_;
};

TEST_F(TcpSession, ScriptedClientDrivesTheDemo) {
    ASSERT_NO_FATAL_FAILURE(start());
    token_ = token();
    ASSERT_EQ(token_.size(), 32u);
    struct stat st{};
    ASSERT_EQ(stat((dir_ / ".tova-debug-token").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // Without the token, or with another, nothing is served and the
    // connection is closed.
    for (const std::string& bad : {std::string("ping\n"),
                                   "{\"cmd\":\"ping\",\"token\":\"" + std::string(32, '0') + "\"}\n"}) {
        Client stranger(port_);
        ASSERT_TRUE(stranger.connected());
        stranger.send_raw(bad);
        EXPECT_EQ(stranger.line(), "{\"ok\":false,\"error\":\"missing or wrong token\"}");
        EXPECT_EQ(stranger.line(), "");
    }
    Client c(port_);
    ASSERT_TRUE(c.connected());

    EXPECT_EQ(ask(c, R"("cmd":"ping")"), "{\"ok\":true,\"who\":\"oxbow_native\"}");
    const std::string status = ask(c, R"("cmd":"run_status")");
    EXPECT_EQ(field(status, "run"), "paused");
    EXPECT_EQ(field(status, "parked"), "true");

    // Each step runs to the next start of vertical blank; the picture's
    // frame counter turns over later in that frame, so it lags by one.
    const auto vblanks0 = std::stoull(field(status, "vblank_starts"));
    const std::string ran = ask(c, R"("cmd":"run_frames","n":30)");
    EXPECT_EQ(field(ran, "ok"), "true") << ran;
    EXPECT_EQ(field(ran, "frames"), "30");
    const std::string ran_status = ask(c, R"("cmd":"run_status")");
    EXPECT_EQ(std::stoull(field(ran_status, "vblank_starts")), vblanks0 + 30);
    EXPECT_EQ(std::stoull(field(ask(c, R"("cmd":"frame")"), "frame")), vblanks0 + 30 - 1);
    EXPECT_EQ(field(ran, "frame"), field(ran_status, "frame"));

    // The hashes the server gives are those of the bytes it lets us read.
    struct Region {
        const char* cmd;
        const char* key;
        std::uint32_t base, size;
    } const regions[] = {{"read_iwram", "iwram", 0x03000000, 32768},
                         {"read_ewram", "ewram", 0x02000000, 262144},
                         {"read_vram", "vram", 0x06000000, 98304},
                         {"read_pal", "pal", 0x05000000, 1024},
                         {"read_oam", "oam", 0x07000000, 1024}};
    const std::string hash = ask(c, R"("cmd":"state_hash")");
    std::vector<std::uint8_t> combined;
    for (const Region& g : regions) {
        const std::string r = ask(c, std::string("\"cmd\":\"") + g.cmd + "\",\"addr\":" + std::to_string(g.base) +
                                         ",\"len\":" + std::to_string(g.size));
        const auto bytes = unhex(field(r, "data"));
        ASSERT_EQ(bytes.size(), g.size) << g.cmd;
        char want[17];
        const std::uint64_t h = fnv(0x14650FB0739D0383ull, bytes);
        std::snprintf(want, sizeof want, "%016llx", static_cast<unsigned long long>(h));
        EXPECT_EQ(field(hash, g.key), want) << g.key;
        for (int b = 0; b < 8; ++b) combined.push_back(static_cast<std::uint8_t>(h >> (8 * b)));
    }
    const std::uint64_t cycles = std::stoull(field(hash, "cycles"));
    for (int b = 0; b < 8; ++b) combined.push_back(static_cast<std::uint8_t>(cycles >> (8 * b)));
    char want_all[17];
    std::snprintf(want_all, sizeof want_all, "%016llx",
                  static_cast<unsigned long long>(fnv(0x14650FB0739D0383ull, combined)));
    EXPECT_EQ(field(hash, "hash"), want_all);

    const std::string regs = ask(c, R"("cmd":"registers")");
    EXPECT_FALSE(field(regs, "r15").empty()) << regs;
    EXPECT_EQ(field(ask(c, R"("cmd":"write_mem","addr":"0x03007F00","hex":"deadbeef")"), "len"), "4");
    EXPECT_EQ(field(ask(c, R"("cmd":"read_iwram","addr":"0x03007F00","len":4)"), "data"), "deadbeef");
    EXPECT_EQ(ask(c, R"("cmd":"write_mem","addr":"0xFFFFFFFFFFFFFFFF","hex":"0102")"),
              "{\"ok\":false,\"error\":\"address range is not RAM/palette/VRAM/OAM\"}");
    EXPECT_EQ(ask(c, R"("cmd":"write_mem","addr":99999999999999999999999,"hex":"01")"),
              "{\"ok\":false,\"error\":\"missing addr/hex\"}");
    EXPECT_EQ(field(ask(c, R"("cmd":"read_io","addr":"0x04000000","len":4)"), "len"), "4");
    const std::string shot = ask(c, R"("cmd":"screenshot")");
    EXPECT_EQ(field(shot, "w"), "240");
    EXPECT_EQ(field(shot, "h"), "160");
    EXPECT_EQ(field(shot, "data").size(), 240u * 160 * 6);

    // Save, run, load, run: the same frames give the same state.
    EXPECT_EQ(field(ask(c, R"("cmd":"savestate_save","path":"s1.state")"), "ok"), "true");
    EXPECT_TRUE(fs::exists(dir_ / "s1.state"));
    ask(c, R"("cmd":"run_frames","n":20,"keyinput":1022)");
    const std::string after_a = ask(c, R"("cmd":"state_hash")");
    const std::string loaded = ask(c, R"("cmd":"savestate_load","path":"s1.state")");
    EXPECT_EQ(field(loaded, "ok"), "true") << loaded;
    ask(c, R"("cmd":"run_frames","n":20,"keyinput":1022)");
    EXPECT_EQ(ask(c, R"("cmd":"state_hash")"), after_a);

    // Paths outside the session folder.
    fs::create_directory_symlink(fs::temp_directory_path(), dir_ / "out");
    for (const char* path : {"../x.state", "/tmp/x.state", "out/x.state", "a/../../x"})
        EXPECT_EQ(field(ask(c, std::string(R"("cmd":"savestate_save","path":")") + path + "\""), "ok"), "false")
            << path;
    EXPECT_FALSE(fs::exists(fs::temp_directory_path() / "x.state"));

    // Pause and step.
    const auto before_step = std::stoull(field(ask(c, R"("cmd":"frame")"), "frame"));
    const std::string stepped = ask(c, R"("cmd":"step")");
    EXPECT_EQ(field(stepped, "ok"), "true");
    EXPECT_EQ(std::stoull(field(stepped, "frame")), before_step + 1);
    EXPECT_EQ(field(ask(c, R"("cmd":"step_inst")"), "ok"), "true");
    EXPECT_EQ(ask(c, R"("cmd":"resume")"), "{\"ok\":true,\"run\":\"running\"}");
    const std::string busy = ask(c, R"("cmd":"read_iwram","addr":0,"len":4)");
    // While the run command stands, the guest is never taken for parked.
    EXPECT_EQ(field(busy, "error"), "core not parked (running/wedged) \xE2\x80\x94 pause first");
    EXPECT_EQ(field(ask(c, R"("cmd":"run_status")"), "run"), "running");
    const std::string paused = ask(c, R"("cmd":"pause")");
    EXPECT_EQ(field(paused, "parked"), "true") << paused;
    EXPECT_EQ(field(ask(c, R"("cmd":"read_iwram","addr":0,"len":4)"), "ok"), "true");

    // Malformed requests: clear errors, the connection goes on.
    EXPECT_EQ(field(ask(c, R"("cmd":"run_frames","n":-1)"), "error"), "missing n");
    EXPECT_EQ(field(ask(c, R"("cmd":"read_vram","addr":0)"), "error"), "missing addr/len");
    EXPECT_EQ(field(ask(c, R"("cmd":"bogus")"), "error"), "unknown command");
    EXPECT_EQ(debug_test::invalid_json(replies_), "");

    // An oversized line: one answer, then the connection closes.
    c.send_raw(std::string(300000, 'a'));
    EXPECT_EQ(c.line(), "{\"ok\":false,\"error\":\"line too long\"}");
    EXPECT_EQ(c.line(), "");

    // A web request is closed at once; a new client is served again.
    {
        Client web(port_);
        web.send_raw("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n{\"cmd\":\"quit\",\"token\":\"" + token_ + "\"}\n");
        EXPECT_EQ(web.line(), "");
    }
    Client again(port_);
    ASSERT_TRUE(again.connected());
    EXPECT_EQ(ask(again, R"("cmd":"ping")"), "{\"ok\":true,\"who\":\"oxbow_native\"}");
    EXPECT_EQ(ask(again, R"("cmd":"quit")"), "{\"ok\":true,\"bye\":true}");
    const auto run = finish();
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_FALSE(fs::exists(dir_ / ".tova-debug-token"));
}

TEST_F(TcpSession, TokenCanBeTurnedOffForLocalScripts) {
    ASSERT_NO_FATAL_FAILURE(start({{"OXBOW_TCP_TOKEN", "0"}}));
    Client c(port_);
    c.send_raw("ping\n{\"cmd\":\"quit\"}\n");
    EXPECT_EQ(c.line(), "{\"ok\":true,\"who\":\"oxbow_native\"}");
    EXPECT_EQ(c.line(), "{\"ok\":true,\"bye\":true}");
    EXPECT_EQ(finish().exit_code, 0);
}

// A real window under Xvfb: the game runs, and the main thread answers each
// request between two frames.
TEST_F(TcpSession, ObserveModeAnswersBetweenFramesWhileTheGameRuns) {
    if (std::system("command -v Xvfb >/dev/null 2>&1") != 0) GTEST_SKIP() << "Xvfb missing (scripts/deps.sh)";
    tova_test::Xvfb x(dir_.path());
    ASSERT_FALSE(x.display().empty());
    ASSERT_NO_FATAL_FAILURE(start({{"DISPLAY", x.display()}}, true));
    token_ = token();
    Client c(port_);
    ASSERT_TRUE(c.connected());
    const auto first = std::stoull(field(ask(c, R"("cmd":"frame")"), "frame"));
    std::set<std::string> pcs;
    for (int i = 0; i < 5; ++i) pcs.insert(field(ask(c, R"("cmd":"registers")"), "r15"));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_GT(std::stoull(field(ask(c, R"("cmd":"frame")"), "frame")), first);  // it runs while served
    // Always the same place: where the game waits for the next frame.
    EXPECT_EQ(pcs.size(), 1u);
    EXPECT_EQ(ask(c, R"("cmd":"step")"), "{\"ok\":false,\"error\":\"step callback not wired\"}");
    // Pause holds the game (requests are still answered), resume lets it go on.
    const std::string paused = ask(c, R"("cmd":"pause")");
    EXPECT_EQ(field(paused, "run"), "paused") << paused;
    EXPECT_EQ(field(paused, "parked"), "true") << paused;
    const auto held = field(ask(c, R"("cmd":"frame")"), "frame");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(field(ask(c, R"("cmd":"frame")"), "frame"), held);
    EXPECT_EQ(field(ask(c, R"("cmd":"run_status")"), "run"), "paused");
    EXPECT_EQ(ask(c, R"("cmd":"resume")"), "{\"ok\":true,\"run\":\"running\"}");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_GT(std::stoull(field(ask(c, R"("cmd":"frame")"), "frame")), std::stoull(held));
    EXPECT_EQ(field(ask(c, R"("cmd":"run_status")"), "parked"), "false");
    EXPECT_EQ(field(ask(c, R"("cmd":"savestate_save","path":"o.state")"), "ok"), "true");
    EXPECT_EQ(field(ask(c, R"("cmd":"savestate_load","path":"o.state")"), "ok"), "true");
    EXPECT_EQ(field(ask(c, R"("cmd":"savestate_load","path":"../o.state")"), "ok"), "false");
    c.send_raw("ping\n");
    EXPECT_EQ(c.line(), "{\"ok\":false,\"error\":\"missing or wrong token\"}");
    EXPECT_EQ(c.line(), "") << "a refused line closes the connection";
    Client again(port_);
    ASSERT_TRUE(again.connected());
    EXPECT_EQ(ask(again, R"("cmd":"quit")"), "{\"ok\":true,\"bye\":true}");
    const auto run = finish();
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_NE(run.err.find("windowed observe TCP on 127.0.0.1:" + std::to_string(port_)), std::string::npos);
    EXPECT_EQ(debug_test::invalid_json(replies_), "");
}

TEST(TcpSessionPort, BusyPortGivesOne) {
    const int holder = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(listen(holder, 1), 0);
    socklen_t len = sizeof a;
    getsockname(holder, reinterpret_cast<sockaddr*>(&a), &len);
    const int port = ntohs(a.sin_port);
    TempDir dir;
    const auto run = tova_test::run_tova(
        {"--config", kConfig, "--rom", kDemo, "--save", dir / "demo.sav", "--tcp", std::to_string(port)}, {},
        dir.path());
    close(holder);
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_NE(run.err.find("tcp_debug_server: bind 127.0.0.1:" + std::to_string(port) + " failed"), std::string::npos)
        << run.err;
}

}  // namespace
