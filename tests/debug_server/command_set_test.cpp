// The command table over a real bus with stand-in callables: matching order,
// the range checks of the writer, file paths kept in the session folder,
// refusals while the guest runs, and a fuzz of the request reader.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "diagnostics/debug_server/session_path.h"
#include "diagnostics/debug_server/tcp_debug_server.h"
#include "gba/bus/gba_bus.h"
#include "gba/io/gba_io.h"
#include "gba/ppu/gba_ppu.h"
#include "json_check.h"
#include "runtime/diagnostics/runtime_trace.h"

namespace {

namespace fs = std::filesystem;
using oxbow::debug::TcpDebugServer;

struct Fixture {
    std::unique_ptr<gba::GbaBus> bus = std::make_unique<gba::GbaBus>();
    std::unique_ptr<gba::GbaPpu> ppu = std::make_unique<gba::GbaPpu>();
    ArmCpuState cpu{};
    int steps = 0;
    int fail_at = -1;
    bool parked = true;
    std::vector<std::string> saved;
    TcpDebugServer::Context ctx;
    Fixture() {
        ctx.cpu = &cpu;
        ctx.bus = bus.get();
        ctx.ppu = ppu.get();
        ctx.step = [this] { return ++steps != fail_at; };
        ctx.parked = [this] { return parked; };
        ctx.savestate_save = [this](const std::string& p, std::string&) {
            saved.push_back(p);
            return true;
        };
    }
    std::string ask(const std::string& line) { return TcpDebugServer::execute(ctx, line); }
};

TEST(CommandSet, MatchingOrder) {
    Fixture f;
    struct Case {
        const char* line;
        const char* reply_start;
    } const cases[] = {
        {"ping", "{\"ok\":true,\"who\":\"oxbow_native\"}"},
        {"PING", "{\"ok\":false,\"error\":\"unknown command\"}"},
        {"ping ", "{\"ok\":false,\"error\":\"unknown command\"}"},
        {"", "{\"ok\":false,\"error\":\"unknown command\"}"},
        {"step_inst", "{\"ok\":false,\"error\":\"unknown command\"}"},
        {R"({"cmd":"step","frame":1})", "{\"ok\":true,\"frame\":"},
        {R"({"cmd":"step","emu_x":1,"frame":1})", "{\"ok\":true,\"frame\":"},
        {R"({"cmd":"step_inst"})", "{\"ok\":false,\"error\":\"step_inst callback not wired\"}"},
        {R"({"cmd":"run_frames"})", "{\"ok\":false,\"error\":\"missing n\"}"},
        {R"({"cmd":"run_frames","n":1000001})", "{\"ok\":false,\"error\":\"n too large\"}"},
        {R"({"cmd":"run_frames","n":0})", "{\"ok\":true,\"frames\":0,\"frame\":0}"},
        {R"({"cmd":"run_status"})", "{\"ok\":false,\"error\":\"no run_status\"}"},
        {R"({"cmd":"audio_state"})", "{\"ok\":true,\"rate\":32768,"},
        {R"({"cmd":"m4a_detect"})", "{\"ok\":true,\"sigs\":[]}"},
        {R"({"cmd":"quit"})", "{\"ok\":true,\"bye\":true}"},
    };
    for (const auto& c : cases) {
        const std::string r = f.ask(c.line);
        EXPECT_EQ(r.substr(0, std::string(c.reply_start).size()), c.reply_start) << c.line << " -> " << r;
    }
    // The step reply differs from the frame query only in its ok field order.
    EXPECT_EQ(f.ask(R"({"cmd":"step","emu_x":1})").rfind("{\"ok\":true,\"frame\":", 0), 0u);
}

TEST(CommandSet, RunFramesStopsAtTheFirstFailedStep) {
    Fixture f;
    f.fail_at = 3;
    EXPECT_EQ(f.ask(R"({"cmd":"run_frames","n":10})"), "{\"ok\":false,\"frames\":2,\"frame\":0}");
}

TEST(CommandSet, WriteMemRanges) {
    Fixture f;
    struct Case {
        std::string addr;
        const char* hex;
        bool ok;
    } const cases[] = {
        {"0x0203FFFF", "ab", true},
        {"0x0203FFFF", "abcd", false},
        {"0x02000000", "abc", false},   // odd digit count
        {"0x02000000", "", false},
        {"0x07000000", "0102", true},
        {"0x070003FF", "01", true},
        {"0x07000400", "01", false},
        {"0x04000000", "00", false},    // I/O is not written here
        {"0x08000000", "00", false},
        // Wrap-around would make base + size >= addr + n hold.
        {"0xFFFFFFFFFFFFFFFF", "0102", false},
        {"0xFFFFFFFFFFFFFFFE", "01020304", false},
        {"18446744073709551617", "01", false},  // overflows: no addr at all
    };
    for (const auto& c : cases) {
        const std::string r = f.ask(R"({"cmd":"write_mem","addr":)" + c.addr + R"(,"hex":")" + c.hex + "\"}");
        EXPECT_EQ(r.rfind("{\"ok\":true", 0) == 0, c.ok) << c.addr << " " << c.hex << " -> " << r;
    }
    EXPECT_EQ(f.bus->ewram[0x3FFFF], 0xab);
    EXPECT_EQ(f.bus->oam[0], 1);
    EXPECT_EQ(f.bus->oam[1], 2);
    EXPECT_EQ(f.bus->oam[0x3FF], 1);
    // Read back through the reader.
    EXPECT_EQ(f.ask(R"({"cmd":"read_oam","addr":0x07000000,"len":2})"),
              "{\"ok\":true,\"base\":117440512,\"len\":2,\"data\":\"0102\"}");
    EXPECT_EQ(f.ask(R"({"cmd":"read_oam","addr":0,"len":1025})"), "{\"ok\":false,\"error\":\"out of range\"}");
    EXPECT_EQ(f.ask(R"({"cmd":"read_oam","addr":1024,"len":0})"),
              "{\"ok\":true,\"base\":117441536,\"len\":0,\"data\":\"\"}");
    EXPECT_EQ(f.ask(R"({"cmd":"read_oam","addr":0xFFFFFFFFFFFFFFFF,"len":2})"),
              "{\"ok\":false,\"error\":\"out of range\"}");
}

TEST(CommandSet, StateCommandsWaitForAParkedGuest) {
    Fixture f;
    f.parked = false;
    f.ctx.step_inst = [] { return true; };
    int table_reads = 0;
    f.ctx.misses_query = [&] { return ++table_reads, std::string("{\"ok\":true,\"misses\":0}"); };
    f.ctx.fp_save = [&](const std::string&) { return ++table_reads, 0u; };
    f.ctx.file_root = testing::TempDir();
    for (const char* line :
         {R"({"cmd":"step_inst"})", R"({"cmd":"write_mem","addr":0x02000000,"hex":"00"})",
          R"({"cmd":"set_keyinput","value":1})", R"({"cmd":"set_break_pc","value":1})",
          R"({"cmd":"read_iwram","addr":0,"len":4})", R"({"cmd":"registers"})", R"({"cmd":"state_hash"})",
          R"({"cmd":"screenshot"})", R"({"cmd":"ppu_state"})", R"({"cmd":"counters"})", R"({"cmd":"misses"})",
          R"({"cmd":"fp_save","path":"fp.bin"})"})
        EXPECT_EQ(f.ask(line), "{\"ok\":false,\"error\":\"core not parked (running/wedged) \xE2\x80\x94 pause first\"}")
            << line;
    EXPECT_EQ(table_reads, 0);  // the guest thread's tables were never read
    EXPECT_EQ(f.ask("ping"), "{\"ok\":true,\"who\":\"oxbow_native\"}");
    f.parked = true;
    EXPECT_EQ(f.ask(R"({"cmd":"misses"})"), "{\"ok\":true,\"misses\":0}");
    EXPECT_EQ(f.ask(R"({"cmd":"fp_save","path":"fp.bin"})"), "{\"ok\":true,\"count\":0}");
    EXPECT_EQ(table_reads, 2);
}

TEST(CommandSet, StateHashChangesOnlyWithItsMemory) {
    Fixture f;
    const std::string a = f.ask(R"({"cmd":"state_hash"})");
    EXPECT_EQ(f.ask(R"({"cmd":"state_hash"})"), a);
    f.ask(R"({"cmd":"write_mem","addr":0x05000010,"hex":"7f"})");
    const std::string b = f.ask(R"({"cmd":"state_hash"})");
    const auto field = [](const std::string& r, const char* k) {
        const auto at = r.find(std::string("\"") + k + "\":\"");
        return r.substr(at, std::string(k).size() + 21);
    };
    for (const char* k : {"iwram", "ewram", "vram", "oam"}) EXPECT_EQ(field(a, k), field(b, k)) << k;
    EXPECT_NE(field(a, "pal"), field(b, "pal"));
    EXPECT_NE(field(a, "hash"), field(b, "hash"));
}

class SessionFolder : public testing::Test {
protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() / ("tova_dbg_" + std::to_string(::getpid()));
        outside_ = root_.string() + "_outside";
        fs::create_directories(root_ / "sub");
        fs::create_directories(outside_);
        fs::create_directory_symlink(outside_, root_ / "link");
        fs::create_symlink(outside_ / "x.state", root_ / "file_link");
    }
    void TearDown() override {
        fs::remove_all(root_);
        fs::remove_all(outside_);
    }
    fs::path root_, outside_;
};

TEST_F(SessionFolder, PathsStayInside) {
    struct Case {
        const char* path;
        bool ok;
    } const cases[] = {
        {"a.state", true},         {"sub/a.state", true},  {"../a.state", false},   {"sub/../../a", false},
        {"/tmp/a.state", false},   {"./a.state", false},   {"link/a.state", false}, {"file_link", false},
        {"missing/a.state", false}, {"sub//a", false},     {"a\\b", false},         {"sub/", false},
    };
    for (const auto& c : cases) {
        std::string out, why;
        EXPECT_EQ(oxbow::debug::confine_session_path(root_.string(), c.path, &out, &why), c.ok) << c.path << ": " << why;
        if (c.ok) {
            EXPECT_EQ(out, (root_ / c.path).string());
        }
    }
    Fixture f;
    f.ctx.file_root = root_.string();
    EXPECT_EQ(f.ask(R"({"cmd":"savestate_save","path":"../evil"})").rfind("{\"ok\":false", 0), 0u);
    EXPECT_TRUE(f.saved.empty());
    const std::string quoted = f.ask(R"({"cmd":"savestate_save","path":"q\"uote.state"})");
    ASSERT_EQ(f.saved.size(), 1u);
    EXPECT_EQ(f.saved[0], (root_ / "q\"uote.state").string());
    EXPECT_NE(quoted.find("q\\\"uote.state\"}"), std::string::npos) << quoted;
    EXPECT_EQ(debug_test::invalid_json({quoted}), "");
}

// Random and long lines, built from the protocol's own words, keys and
// awkward bytes: no crash, every reply one JSON object.
// The sound and ring readers over a real sound unit and the process-wide
// rings, with their edge cases.
TEST(CommandSet, SoundAndRingReaders) {
    Fixture f;
    gba::GbaAudio& audio = f.bus->audio;
    std::vector<std::string> replies;
    const auto ask = [&](const std::string& line) {
        replies.push_back(f.ask(line));
        return replies.back();
    };
    const auto number = [](const std::string& reply, const std::string& key) -> long long {
        const auto at = reply.find("\"" + key + "\":");
        return at == std::string::npos ? -1 : std::atoll(reply.c_str() + at + key.size() + 3);
    };
    const auto hex_of = [](const std::string& reply, const std::string& key) {
        const auto at = reply.find("\"" + key + "\":\"");
        if (at == std::string::npos) return std::string("?");
        const auto from = at + key.size() + 4;
        return reply.substr(from, reply.find('"', from) - from);
    };

    // Two drains in a row: the second sees only what was produced since.
    audio.tick(512 * 100);
    const std::string first = ask(R"({"cmd":"audio_samples","max":16384})");
    EXPECT_EQ(first.rfind("{\"ok\":true,\"rate\":32768,\"count\":", 0), 0u) << first;
    const long long produced = number(first, "samples_generated");
    EXPECT_GE(produced, 100);
    EXPECT_EQ(number(first, "count"), produced);
    EXPECT_EQ(hex_of(first, "data").size(), static_cast<std::size_t>(produced) * 4);
    audio.tick(512 * 7);
    const std::string second = ask(R"({"cmd":"audio_samples","count":1000})");
    EXPECT_EQ(number(second, "count"), number(second, "samples_generated") - produced);
    EXPECT_EQ(number(ask(R"({"cmd":"audio_samples","samples":0})"), "count"), 0);

    const std::string state = ask(R"({"cmd":"audio_state"})");
    EXPECT_EQ(number(state, "cycles_per_sample"), 512);
    EXPECT_EQ(number(state, "samples_per_event"), 2);
    EXPECT_EQ(number(state, "soundbias"), 0x200);
    EXPECT_NE(state.find(",\"fifo_a\":{\"write\":0,\"read\":0,\"count\":0,\"shift_word\":0,\"bytes_remaining\":0,"
                         "\"samples\":[0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0]},\"fifo_b\":{"),
              std::string::npos)
        << state;
    EXPECT_NE(state.find(",\"dma1\":{\"next_source\":0,\"next_dest\":0,\"runs\":0,\"words\":0},\"dma2\":{"),
              std::string::npos);

    // The capture ring: a start before the oldest held, and one at the head.
    const long long head = number(ask(R"({"cmd":"audio_cap","count":0})"), "head");
    EXPECT_GT(head, 0);
    const std::string old = ask(R"({"cmd":"audio_cap","start":0,"count":3})");
    EXPECT_EQ(number(old, "first"), number(old, "oldest")) << old;
    EXPECT_EQ(number(old, "count"), 3);
    for (const char* column : {"mixed", "ch1", "ch2", "ch3", "ch4", "direct_a", "direct_b"})
        EXPECT_EQ(hex_of(old, column).size(), 12u) << column;
    const std::string at_head = ask(R"({"cmd":"audio_cap","start":)" + std::to_string(head + 5) + "}");
    EXPECT_EQ(number(at_head, "count"), 0);
    EXPECT_EQ(number(at_head, "first"), head + 5);

    // The FIFO trace before any FIFO activity.
    audio.set_fifo_trace_enabled(true);
    EXPECT_EQ(ask(R"({"cmd":"audio_trace"})"), "{\"ok\":true,\"enabled\":true,\"entries\":[]}");

    // Process-wide rings.
    const std::string irq = ask(R"({"cmd":"irq_cap","count":0})");
    EXPECT_EQ(irq, "{\"ok\":true,\"total\":" + std::to_string(runtime_irq_log_count()) + ",\"count\":0,\"entries\":[]}");
    const std::string anchor = ask(R"({"cmd":"cyc_anchor","pc":0x108000000})");
    EXPECT_EQ(anchor.rfind("{\"ok\":true,\"pc\":4429185024,", 0), 0u) << anchor;
    EXPECT_EQ(ask(R"({"cmd":"cyc_anchor"})"), "{\"ok\":false,\"error\":\"missing pc\"}");
    ASSERT_FALSE(gba::gba_mmio_cap_enabled());
    EXPECT_EQ(ask(R"({"cmd":"mmio_cap","start":77})"),
              "{\"ok\":true,\"enabled\":false,\"total\":0,\"oldest\":0,\"first\":77,\"count\":0,\"entries\":[]}");
    EXPECT_EQ(ask(R"({"cmd":"mmio_cap"})"),
              "{\"ok\":true,\"enabled\":false,\"total\":0,\"oldest\":0,\"first\":0,\"count\":0,\"entries\":[]}");
    EXPECT_EQ(ask(R"({"cmd":"runtime_trace"})"), "{\"ok\":false,\"error\":\"runtime trace unavailable\"}");
    std::uint32_t asked = 0;
    f.ctx.runtime_trace = [&asked](RuntimeTraceRecord* out, std::uint32_t n) {
        asked = n;
        out[0] = RuntimeTraceRecord{};
        out[0].seq = 9;
        out[0].pc = 0x08000100;
        out[0].r14 = 7;
        return 1u;
    };
    const std::string trace = ask(R"({"cmd":"runtime_trace","max":100000})");
    EXPECT_EQ(asked, 4096u);  // cut to the bound
    EXPECT_NE(trace.find("\"count\":1,\"entries\":[{\"seq\":9,\"cycles\":0,\"kind\":0,\"pc\":134217984,"), std::string::npos)
        << trace;
    EXPECT_NE(trace.find("\"r14\":7}]}"), std::string::npos);

    // Refusals: a running guest, no bus.
    f.parked = false;
    for (const char* line : {R"({"cmd":"audio_samples"})", R"({"cmd":"irq_cap"})", R"({"cmd":"mmio_cap"})",
                             R"({"cmd":"runtime_trace"})"})
        EXPECT_EQ(f.ask(line), "{\"ok\":false,\"error\":\"core not parked (running/wedged) \xE2\x80\x94 pause first\"}")
            << line;
    f.parked = true;
    f.ctx.bus = nullptr;
    EXPECT_EQ(f.ask(R"({"cmd":"audio_state"})"), "{\"ok\":false,\"error\":\"bus unavailable\"}");
    EXPECT_EQ(debug_test::invalid_json(replies), "");
}

// The banked ROM window's registers and the sound engine's signatures in
// a synthetic image.
TEST(CommandSet, MatrixStateAndSoundEngineCommands) {
    Fixture f;
    std::vector<std::uint8_t> rom(0x4000, 0x5A);
    std::uint32_t pool[5] = {0x03007FF0, 0x68736D53, 0x03001235, 0x04000006, 0x00000350};
    for (const std::size_t at : {std::size_t{0x100}, std::size_t{0x2000}}) {
        for (int w = 0; w < 5; ++w)
            for (int b = 0; b < 4; ++b) rom[at + 4 * w + b] = static_cast<std::uint8_t>(pool[w] >> (8 * b));
        pool[2] = 0x03001001;  // a second engine copy with its own routine
    }
    f.bus->rom = rom.data();
    f.bus->rom_size = rom.size();
    EXPECT_EQ(f.ask(R"({"cmd":"m4a_detect"})"),
              "{\"ok\":true,\"sigs\":[{\"sound_main_off\":256,\"sound_main_ram\":50336309},"
              "{\"sound_main_off\":8192,\"sound_main_ram\":50335745}]}");

    gba::GbaMatrixMemory& m = f.bus->matrix;
    m.configure(rom.data(), rom.size());
    m.write_register(0x04, 0x1000);  // physical
    m.write_register(0x08, 0x0400);  // virtual: pages 2 and 3
    m.write_register(0x0C, 2);       // two 512-byte pages
    m.write_register(0x00, 1);       // map
    std::string want = "{\"ok\":true,\"active\":" + std::string(m.enabled ? "true" : "false") +
                       ",\"command\":1,\"physical\":4096,\"virtual\":1024,\"size\":1024,\"commands\":" +
                       std::to_string(m.map_count) + ",\"mappings\":[";
    for (int i = 0; i < 16; ++i) want += (i ? "," : "") + std::to_string(m.pages[i]);
    want += "]}";
    EXPECT_EQ(m.pages[2], 0x1000u);
    EXPECT_EQ(m.pages[3], 0x1200u);
    EXPECT_EQ(f.ask(R"({"cmd":"matrix_state"})"), want);

    // The engine's live state: no SoundInfo pointer in this machine.
    const std::string dump = f.ask(R"({"cmd":"m4a_dump"})");
    EXPECT_EQ(dump.front(), '{');
    EXPECT_EQ(debug_test::invalid_json({dump, want}), "") << dump;
    f.parked = false;
    EXPECT_EQ(f.ask(R"({"cmd":"matrix_state"})").rfind("{\"ok\":false,\"error\":\"core not parked", 0), 0u);
    EXPECT_EQ(f.ask(R"({"cmd":"m4a_dump"})").rfind("{\"ok\":false,\"error\":\"core not parked", 0), 0u);
    f.bus->rom = nullptr;
    f.bus->rom_size = 0;
}

TEST(CommandSetFuzz, EveryReplyIsJson) {
    Fixture f;
    f.ctx.file_root = fs::temp_directory_path().string();
    f.ctx.savestate_save = [](const std::string&, std::string& e) {
        e = "could not \"write\" \\ \x01 file";
        return false;
    };
    f.ctx.step_inst = [] { return true; };
    static const char* kWords[] = {
        "\"ping\"", "\"run_frames\"", "\"frame\"", "\"step_inst\"", "\"step\"", "\"emu_", "\"resume\"",
        "\"pause\"", "\"read_oam\"", "\"read_pal\"", "\"read_vram\"", "\"read_iwram\"", "\"read_rom\"",
        "\"write_mem\"", "\"read_ewram\"", "\"read_io\"", "\"set_keyinput\"", "\"set_break_pc\"", "\"symbol\"",
        "\"ppu_state\"", "\"screenshot\"", "\"presentation_screenshot\"", "\"state_hash\"", "\"registers\"",
        "\"counters\"", "\"misses\"", "\"savestate_save\"", "\"fp_save\"", "\"savestate_load\"", "\"addr\"",
        "\"len\"", "\"hex\"", "\"n\"", "\"value\"", "\"path\"", "\"keyinput\"", ":", ",", "\"", "\\", "0x",
        "0X", "{", "}", " ", "\t", "-", "99999999999999999999", "18446744073709551615", "0x7FFFFFFF", "1",
        "0", "1024", "0x02000000", "0x0203FFFF", "0x07000000", "ff", "g", "../", "/", "\xff", "\xe2\x80",
        "\x01", ".", "\"audio_samples\"", "\"audio_cap\"", "\"audio_state\"", "\"audio_trace\"",
        "\"runtime_trace\"", "\"cyc_anchor\"", "\"irq_cap\"", "\"mmio_cap\"", "\"start\"", "\"count\"", "\"max\"",
        "\"pc\"", "\"hits\"", "\"matrix_state\"", "\"m4a_dump\"", "\"m4a_detect\""};
    std::mt19937_64 rng(20261219);
    std::vector<std::string> replies;
    int long_replies = 0;
    for (int round = 0; round < 6000; ++round) {
        std::string line;
        const int parts = static_cast<int>(rng() % (round % 50 == 0 ? 4000 : 24));
        for (int i = 0; i < parts; ++i) {
            if (rng() % 5 == 0) line.push_back(static_cast<char>(rng() & 0xFF));
            else line += kWords[rng() % std::size(kWords)];
        }
        f.parked = rng() % 4 != 0;
        std::string reply = f.ask(line);
        ASSERT_FALSE(reply.empty()) << line;
        ASSERT_EQ(reply.find('\n'), std::string::npos);
        // Screenshots and sound captures are long and all alike: a few whole
        // ones keep the batch small.
        if (reply.rfind("{\"ok\":true,\"w\":", 0) == 0) continue;
        if (reply.size() > 4096 && ++long_replies > 20) continue;
        replies.push_back(std::move(reply));
    }
    EXPECT_EQ(debug_test::invalid_json(replies), "");
}

}  // namespace
