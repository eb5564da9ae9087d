// The mod transfer's decisions with hooks written for the test: the host's
// answers to requests, the relay cap, and the receiver's checks of the
// description and the bytes before the install hook. The client talks to a
// listener that never answers the handshake, so what it sends waits in the
// pre-handshake queue where the test reads it; no STUN server is named, so
// the links it opens send nothing off this host.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern "C" {
#include "net/lobby/lobby_internal.h"
}

#include "fake_ice_lib.h"
#include "mod_digest.h"

namespace {

struct Hooks {
  int exports = 0, frees = 0, installs = 0;
  uint32_t size = 1000;
  bool export_ok = true;
  std::string export_error;
  std::string installed;
} g_hooks;

int export_mod(const char* id, const char* version, void** data, uint32_t* length, char* sha, size_t sha_size,
               char* error, size_t error_size, void*) {
  g_hooks.exports++;
  if (!g_hooks.export_ok) {
    std::snprintf(error, error_size, "%s", g_hooks.export_error.c_str());
    return 0;
  }
  auto* bytes = static_cast<uint8_t*>(std::malloc(g_hooks.size));
  for (uint32_t i = 0; i < g_hooks.size; i++) bytes[i] = static_cast<uint8_t>(i * 7);
  *data = bytes;
  *length = g_hooks.size;
  std::snprintf(sha, sha_size, "%s", sha_hex(bytes, g_hooks.size).c_str());
  g_hooks.installed = std::string(id) + "@" + version;
  return 1;
}
void free_export(void* data) {
  g_hooks.frees++;
  std::free(data);
}
int install_mod(const void*, uint32_t, const char*, char* id, size_t id_size, char* ver, size_t ver_size, char*,
                size_t, void*) {
  g_hooks.installs++;
  std::snprintf(id, id_size, "m");
  std::snprintf(ver, ver_size, "2");
  return 1;
}

uint64_t g_mono = 9000000;
uint64_t mono_fn(void*) { return g_mono; }
uint64_t wall_fn(void*) { return 1700000000; }

class ModXfer : public ::testing::Test {
 protected:
  int listener = -1;
  void SetUp() override {
    knet_lobby_disconnect();
    g_hooks = Hooks{};
    knet_lobby_set_clock(mono_fn, wall_fn, nullptr);
    knet_lobby_set_mod_transfer_hooks(export_mod, free_export, install_mod, nullptr);
    listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    socklen_t n = sizeof a;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &n);
    const std::string url = "ws://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "/";
    ASSERT_EQ(knet_lobby_connect(url.c_str()), 0);
    g_lobby.in_room = 1;
    std::strcpy(g_lobby.player_id, "me");
    std::strcpy(g_lobby.join.lobby_id, "L1");
  }
  void TearDown() override {
    knet_lobby_disconnect();
    knet_lobby_set_mod_transfer_hooks(nullptr, nullptr, nullptr, nullptr);
    knet_lobby_set_clock(nullptr, nullptr, nullptr);
    lobby_mod_set_link_lib(nullptr);
    ::close(listener);
  }
  void as_host_with_plan() {
    g_lobby.is_host = 1;
    g_lobby.caps.mod_plan_count = 1;
    std::strcpy(g_lobby.caps.mod_plan[0].id, "m");
    std::strcpy(g_lobby.caps.mod_plan[0].ver, "2");
  }
  void as_guest() {
    g_lobby.is_host = 0;
    std::strcpy(g_lobby.host_player_id, "h");
  }
  static void signal(int type, const std::string& text, const char* from = "g") {
    std::string esc(text.size() * 2 + 8, '\0');
    esc.resize(knet_json_escape(text.c_str(), esc.data(), esc.size()));
    const std::string m = "{\"op\":\"signal\",\"type\":" + std::to_string(type) + ",\"flag\":1,\"text\":\"" + esc +
                          "\",\"from_player_id\":\"" + from + "\"}";
    knet_lobby_handle_message(m.data(), m.size());
  }
  // The failure text after the clock moves by ms and the transfer pumps once.
  static std::string failure_after(uint64_t ms) {
    g_mono += ms;
    knet_lobby_mod_xfer_pump();
    char text[256] = "";
    knet_lobby_mod_failed(text, sizeof text);
    return text;
  }
  // The sent signals of one type, their texts.
  static std::vector<std::string> sent(int type) {
    std::vector<std::string> out;
    const std::string key = "\"type\":" + std::to_string(type) + ",";
    for (int i = 0; i < g_lobby.pending_count; i++) {
      const std::string p = g_lobby.pending[i];
      if (p.find(key) == std::string::npos) continue;
      const size_t at = p.find("\"text\":\"") + 8;
      out.push_back(p.substr(at, p.rfind('"') - at));
    }
    return out;
  }
};

TEST_F(ModXfer, TheRelayCapAllowsExactly5MiB) {
  char out[400];
  struct Case {
    const char* path;
    uint64_t bytes;
    const char* mod;
    int allows;
    const char* head;
  } cases[] = {
      {"relay", 5242880, "m", 1, ""},
      {"host", 5242881, "m", 1, ""},
      {nullptr, 9999999999ull, "m", 1, ""},
      {"relay", 5242881, "m", 0, "m is 5.0 MB. This connection could not find a direct route"},
      {"relay", 8u << 20, "", 0, "that mod is 8.0 MB."},
      {"relay", 8u << 20, nullptr, 0, "that mod is 8.0 MB."},
  };
  for (const auto& c : cases) {
    std::strcpy(out, "junk");
    EXPECT_EQ(knet_lobby_mod_relay_size_allows(c.path, c.bytes, c.mod, out, sizeof out), c.allows) << c.bytes;
    EXPECT_EQ(std::string(out).rfind(c.head, 0), 0u) << out;
  }
  knet_lobby_mod_relay_size_allows("relay", 5242881, "m", out, sizeof out);
  EXPECT_NE(std::string(out).find("which is capped at 5 MB. Download the mod from its original source instead."),
            std::string::npos);
}

TEST_F(ModXfer, TheHostServesOnlyThePlanAndRefusesWhileBusy) {
  as_host_with_plan();
  signal(110, "m");     // no "@": ignored
  signal(110, "@2");    // empty id: ignored
  signal(110, std::string(96, 'x') + "@1");  // id too long: ignored
  signal(110, "other@1");
  EXPECT_EQ(g_hooks.exports, 0);
  ASSERT_EQ(sent(111), std::vector<std::string>{"that mod is not part of this lobby's plan"});
  signal(110, "m@9");  // the plan's version wins
  EXPECT_EQ(g_hooks.exports, 1);
  EXPECT_EQ(g_hooks.installed, "m@2");
  EXPECT_STREQ(knet_lobby_mod_in_flight(), "m");
  EXPECT_EQ(knet_lobby_mod_progress(), 0);
  signal(110, "m@2", "g2");
  EXPECT_EQ(sent(111).back(), "the host is already sending a mod; try again in a moment");
  EXPECT_STREQ(knet_lobby_mod_in_flight(), "m");  // kept
  EXPECT_EQ(g_hooks.frees, 0);
  // Cancelling releases the bytes it still holds, once.
  knet_lobby_mod_cancel();
  EXPECT_EQ(g_hooks.frees, 1);
  EXPECT_EQ(knet_lobby_mod_progress(), -1);
  knet_lobby_mod_cancel();
  EXPECT_EQ(g_hooks.frees, 1);
  // The hook's own refusal, and none installed.
  g_hooks.export_ok = false;
  g_hooks.export_error = "packing broke";
  signal(110, "m@2");
  EXPECT_EQ(sent(111).back(), "packing broke");
  g_hooks.export_error = "";
  signal(110, "m@2");
  EXPECT_EQ(sent(111).back(), "could not pack the mod");
  knet_lobby_set_mod_transfer_hooks(nullptr, nullptr, nullptr, nullptr);
  signal(110, "m@2");
  EXPECT_EQ(sent(111).back(), "the host's build cannot send mods");
}

// The sender on a scripted link: a path it cannot name waits 2,000 ms after
// connecting and then goes uncapped; over "relay" 5,242,880 bytes go and
// 5,242,881 are refused with the sentence, nothing failed on this side and
// the export released once; 180,000 ms after connecting the transfer fails.
TEST_F(ModXfer, TheSenderWaitsForThePathCapsTheRelayAndStopsAt180Seconds) {
  as_host_with_plan();
  lobby_mod_set_link_lib(&fake_ice::lib);
  const std::string relay = "candidate:1 1 UDP 16777215 10.0.0.1 5000 typ relay";
  struct Row {
    const char* what;
    bool relayed;
    uint32_t size;
    uint64_t after;
    bool sends;
    int frees;
    const char* log;
  } rows[] = {
      {"unnamed path at 2,000 ms", false, 1000, 2000, false, 0, nullptr},
      {"unnamed path after 2,000 ms", false, 1000, 2001, true, 0,
       "could not tell whether this link is relayed (path=\"unknown\") - sending m@2 uncapped"},
      {"relay at the cap", true, 5242880, 0, true, 0, "sending m@2 (5242880 bytes) over the relay path"},
      {"relay over the cap", true, 5242881, 0, false, 1,
       "refusing to relay m@2 - m is 5.0 MB. This connection could not find a direct route"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    fake_ice::reset();
    fake_ice::script().selected_local = row.relayed ? relay : "";
    fake_ice::script().selected_remote = row.relayed ? relay : "";
    g_hooks.size = row.size;
    const int frees = g_hooks.frees;
    testing::internal::CaptureStderr();
    signal(110, "m@2");
    fake_ice::Handle* h = fake_ice::last();
    ASSERT_NE(h, nullptr);
    knet_ice_lib_on_state(h->owner, KNET_ICE_CONNECTED);
    knet_lobby_mod_xfer_pump();
    g_mono += row.after;
    knet_lobby_mod_xfer_pump();
    knet_lobby_mod_xfer_pump();  // what was queued goes out
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(!h->sent.empty(), row.sends) << log;
    EXPECT_EQ(g_hooks.frees - frees, row.frees);
    if (row.log) {
      EXPECT_NE(log.find(row.log), std::string::npos) << log;
    }
    EXPECT_EQ(knet_lobby_mod_failed(nullptr, 0), 0) << log;
    if (row.frees) {
      EXPECT_EQ(knet_lobby_mod_progress(), -1);
      ASSERT_FALSE(sent(111).empty());
      EXPECT_EQ(sent(111).back().rfind("m is 5.0 MB. This connection", 0), 0u) << "the guest is told why";
    }
    knet_lobby_mod_cancel();
    // held bytes are released once; bytes handed to the link are its own
    EXPECT_EQ(g_hooks.frees - frees, row.sends ? 0 : 1);
  }
  // Still sending 180,000 ms after connecting; past that it fails.
  fake_ice::reset();
  signal(110, "m@2");
  knet_ice_lib_on_state(fake_ice::last()->owner, KNET_ICE_CONNECTED);
  knet_lobby_mod_xfer_pump();
  EXPECT_EQ(failure_after(180000), "");
  EXPECT_STREQ(knet_lobby_mod_in_flight(), "m");
  EXPECT_EQ(failure_after(1), "the transfer stopped making progress");
  EXPECT_EQ(knet_lobby_mod_progress(), -2);
  fake_ice::reset();
}

TEST_F(ModXfer, AGuestAsksOnceAndLinkSignalsWaitForItsLink) {
  as_guest();
  // Before the link: held, from the host and from another player.
  signal(121, "v=0 offer", "h");
  signal(123, "candidate", "other");
  EXPECT_EQ(knet_lobby_mod_request("", "1"), -1);
  testing::internal::CaptureStderr();
  ASSERT_EQ(knet_lobby_mod_request("m", "2"), 0);
  const std::string log = testing::internal::GetCapturedStderr();
  // The host's signal is replayed into the new link; the other player's stays held.
  EXPECT_NE(log.find("knet_lobby: replaying 1 held ICE signal(s)"), std::string::npos) << log;
  EXPECT_EQ(sent(110), std::vector<std::string>{"m@2"});
  EXPECT_EQ(knet_lobby_mod_request("n", "1"), -2);
  EXPECT_EQ(sent(110).size(), 1u);
  EXPECT_STREQ(knet_lobby_mod_in_flight(), "m");
  // Another player's refusal changes nothing; the host's fails the
  // transfer, and progress reads -2 until the next one.
  signal(111, "go away", "other");
  EXPECT_STREQ(knet_lobby_mod_in_flight(), "m");
  EXPECT_EQ(knet_lobby_mod_failed(nullptr, 0), 0);
  signal(111, "", "h");
  char text[256];
  ASSERT_EQ(knet_lobby_mod_failed(text, sizeof text), 1);
  EXPECT_STREQ(text, "the host refused");
  EXPECT_EQ(knet_lobby_mod_progress(), -2);
  EXPECT_STREQ(knet_lobby_mod_in_flight(), "");
  ASSERT_EQ(knet_lobby_mod_request("m", "2"), 0);
  EXPECT_EQ(knet_lobby_mod_failed(nullptr, 0), 0);
  EXPECT_EQ(knet_lobby_mod_progress(), 0);
}

// The link's own connect limit (25 s) ends an unconnected transfer before
// the transfer's 45 s one, with the link's reason.
TEST_F(ModXfer, AnUnconnectedLinkFailsWithItsReason) {
  as_guest();
  ASSERT_EQ(knet_lobby_mod_request("m", "2"), 0);
  EXPECT_EQ(failure_after(24000), "");
  EXPECT_STREQ(knet_lobby_mod_in_flight(), "m");
  EXPECT_EQ(failure_after(21001), "ICE connect timed out");
  EXPECT_EQ(knet_lobby_mod_progress(), -2);
}

// The receiver's checks, fed the blobs a link would hand over.
TEST_F(ModXfer, TheDescriptionAndTheBytesAreCheckedBeforeInstalling) {
  as_guest();
  std::vector<uint8_t> mod(3000);
  for (size_t i = 0; i < mod.size(); i++) mod[i] = static_cast<uint8_t>(i);
  const std::string sha = sha_hex(mod.data(), mod.size());
  auto desc = [&](const std::string& body) { return body; };
  auto blob = [](const std::string& s) {
    void* p = std::malloc(s.size() + 1);
    std::memcpy(p, s.data(), s.size());
    return p;
  };
  auto mod_copy = [&](size_t n, int flip) {
    auto* p = static_cast<uint8_t*>(std::malloc(n));
    std::memcpy(p, mod.data(), n < mod.size() ? n : mod.size());
    if (flip >= 0) p[flip] ^= 0x01;
    return static_cast<void*>(p);
  };
  const std::string good = "{\"id\":\"m\",\"ver\":\"2\",\"len\":3000,\"sha256\":\"" + sha + "\"}";
  struct Case {
    std::string description;
    const char* path;
    size_t mod_len;
    int flip;
    const char* failure;  // empty: installed
  } cases[] = {
      {good, "host", 3000, -1, ""},
      {good, "host", 2999, -1, "the mod arrived a different size than the host said"},
      {good, "host", 3000, 1234, "the mod does not match the host's checksum"},
      {"{\"id\":\"n\",\"len\":3000,\"sha256\":\"" + sha + "\"}", "host", 0, -1,
       "the host offered a different mod than the one requested"},
      {"{\"id\":\"m\",\"len\":3000}", "host", 0, -1, "the host described the mod in a way we cannot read"},
      // Text search would find these keys; the strict reader does not.
      {"{\"x\":\"\\\"len\\\":3000,\\\"sha256\\\":\\\"" + sha + "\\\"\"}", "host", 0, -1,
       "the host described the mod in a way we cannot read"},
      {good + " trailing", "host", 0, -1, "the host described the mod in a way we cannot read"},
      {"{\"id\":\"m\",\"len\":5242881,\"sha256\":\"" + sha + "\"}", "relay", 0, -1,
       "m is 5.0 MB. This connection could not find a direct route between the two of you, so the file would have "
       "to go through the relay server, which is capped at 5 MB. Download the mod from its original source instead."},
  };
  for (const auto& c : cases) {
    g_hooks.installs = 0;
    ASSERT_EQ(knet_lobby_mod_request("m", "2"), 0) << c.description;
    const std::string d = desc(c.description);
    lobby_mod_on_blob(blob(d), d.size(), c.path);
    if (knet_lobby_mod_progress() != -2) lobby_mod_on_blob(mod_copy(c.mod_len, c.flip), c.mod_len, c.path);
    char text[400] = "";
    knet_lobby_mod_failed(text, sizeof text);
    EXPECT_STREQ(text, c.failure) << c.description;
    EXPECT_EQ(g_hooks.installs, c.failure[0] ? 0 : 1) << c.description;
    EXPECT_EQ(knet_lobby_mod_progress(), c.failure[0] ? -2 : -1) << c.description;
    EXPECT_STREQ(knet_lobby_mod_in_flight(), "");
  }
  // Without an install hook nothing is installed.
  knet_lobby_set_mod_transfer_hooks(export_mod, free_export, nullptr, nullptr);
  ASSERT_EQ(knet_lobby_mod_request("m", "2"), 0);
  lobby_mod_on_blob(blob(good), good.size(), "host");
  lobby_mod_on_blob(mod_copy(3000, -1), 3000, "host");
  char text[256] = "";
  knet_lobby_mod_failed(text, sizeof text);
  EXPECT_STREQ(text, "this build cannot install mods");
}

// Hostile descriptions: nothing crashes or reads past the blob.
TEST_F(ModXfer, MutatedDescriptionsDoNotCrash) {
  as_guest();
  const std::string seed = "{\"id\":\"m\",\"ver\":\"2\",\"len\":3000,\"sha256\":\"" + std::string(64, 'a') + "\"}";
  uint32_t r = 17;
  auto next = [&r] { return r = r * 1103515245u + 12345u; };
  for (int i = 0; i < 3000; i++) {
    std::string s = seed;
    for (int e = 0; e < 1 + static_cast<int>(next() % 5); e++) {
      const size_t at = next() % s.size();
      switch (next() % 3) {
        case 0: s[at] = "{}[]\",:\\u0123456789\x80\xff"[next() % 20]; break;
        case 1: s.erase(at, 1 + next() % 6); break;
        default: s.insert(at, s.substr(next() % s.size(), next() % 400)); break;
      }
      if (s.empty()) s = "{";
    }
    if (knet_lobby_mod_request("m", "2") != 0) break;
    void* p = std::malloc(s.size());
    std::memcpy(p, s.data(), s.size());
    lobby_mod_on_blob(p, s.size(), next() % 2 ? "relay" : "host");
    knet_lobby_mod_cancel();
  }
  EXPECT_EQ(g_hooks.installs, 0);
}

// The list latency probes on the same unanswered connection: the agents
// they open name no STUN server and get no peer, so none measures.
class ListProbes : public ModXfer {
 protected:
  void SetUp() override {
    ModXfer::SetUp();
    g_lobby.in_room = 0;
    knet_lobby_set_game_identity("G", "1.2");
    knet_lobby_set_ice_hub(knet_lobby_host_ice_ops());
  }
  void TearDown() override {
    ModXfer::TearDown();
    knet_lobby_set_ice_hub(nullptr);
  }
  static void list(int rooms) {
    // A locked room first: never probed, and it takes one of the 32 rows.
    std::string m = "{\"op\":\"lobby_list\",\"lobbies\":[{\"lobby_id\":\"locked\",\"game_name\":\"G\",\"game_version\":"
                    "\"1.2\",\"has_password\":true,\"host_rtt_ms\":10}";
    for (int i = 0; i < rooms; i++)
      m += ",{\"lobby_id\":\"R" + std::to_string(i) + "\",\"game_name\":\"G\",\"game_version\":\"1.2\",\"host_rtt_ms\":10}";
    m += "]}";
    knet_lobby_handle_message(m.data(), m.size());
  }
  static int armed() {
    int a = 0;
    lobby_list_probe_counts(&a, nullptr);
    return a;
  }
  static int running() {
    int r = 0;
    lobby_list_probe_counts(nullptr, &r);
    return r;
  }
};

TEST_F(ListProbes, FortyRoomsArm32AndRunAtMost4) {
  list(40);
  EXPECT_EQ(armed(), 0);  // not armed by a request
  knet_lobby_request_list();
  list(40);
  EXPECT_EQ(armed(), 31);  // 32 rows kept, the locked one not probed
  for (int i = 0; i < 3; i++) knet_lobby_mod_xfer_pump(), knet_lobby_pump();
  EXPECT_EQ(running(), 4);
  // A run ends after 6,000 ms; the next four start.
  g_mono += 6001;
  knet_lobby_pump();
  EXPECT_EQ(running(), 4);
  int flag = 7;
  g_lobby.server_rtt_ms = 20;
  EXPECT_EQ(knet_lobby_list_latency_ms(1, &flag), 30);  // row 1 is R0  // the estimate: nothing measured
  EXPECT_EQ(flag, 0);
  // A room probed 2 s ago is not probed again; after 3 s it is.
  g_mono += 2000;
  knet_lobby_request_list();
  list(40);
  for (int i = 0; i < 8; i++) knet_lobby_pump();
  EXPECT_EQ(running(), 4);
  // The server refuses "probe_signal": every probe finishes, none restarts.
  const char* refused = R"({"op":"error","code":"unknown_op","detail":"probe_signal"})";
  knet_lobby_handle_message(refused, std::strlen(refused));
  EXPECT_EQ(running(), 0);
  EXPECT_EQ(lobby_list_probe_counts(nullptr, nullptr), 1);
  knet_lobby_request_list();
  list(40);
  knet_lobby_pump();
  EXPECT_EQ(running(), 0);
  EXPECT_EQ(armed(), 31);
  // A room no longer listed loses its probe.
  list(10);
  EXPECT_EQ(armed(), 10);
  // 40 unprotected rooms: all 32 rows armed.
  lobby_list_probes_clear();
  knet_lobby_request_list();
  list(0);
  std::string m = "{\"op\":\"lobby_list\",\"lobbies\":[";
  for (int i = 0; i < 40; i++)
    m += std::string(i ? "," : "") + "{\"lobby_id\":\"S" + std::to_string(i) + "\",\"game_name\":\"G\",\"game_version\":\"1.2\"}";
  m += "]}";
  knet_lobby_request_list();
  knet_lobby_handle_message(m.data(), m.size());
  EXPECT_EQ(armed(), 32);
}

// The host's side: a prober's description opens an answering agent of its
// generation; a probe signal for another room, or of a bad generation, is
// not taken; 15,000 ms end it.
TEST_F(ListProbes, TheHostAnswersProbesFor15Seconds) {
  g_lobby.in_room = 1;
  g_lobby.is_host = 1;
  auto probe = [](const char* from, int type, int flag, const char* lobby = "L1") {
    const std::string m = std::string("{\"op\":\"probe_signal\",\"lobby_id\":\"") + lobby + "\",\"from_player_id\":\"" +
                          from + "\",\"type\":" + std::to_string(type) + ",\"flag\":" + std::to_string(flag) +
                          ",\"text\":\"x\"}";
    knet_lobby_handle_message(m.data(), m.size());
  };
  const int pending = g_lobby.pending_count;
  probe("p1", 3, 1);    // a candidate before any description: ignored
  probe("p1", 1, 0);    // generation out of range
  probe("p1", 1, 256);
  probe("p2", 1, 1, "L9");  // not this host's room, and no probe of it runs
  for (int i = 0; i < 5; i++) knet_lobby_pump();
  EXPECT_EQ(g_lobby.pending_count, pending);
  probe("p1", 1, 4);
  for (int i = 0; i < 50 && g_lobby.pending_count == pending; i++) {
    knet_lobby_pump();
    usleep(2000);
  }
  ASSERT_GT(g_lobby.pending_count, pending);  // the answering agent signals
  const std::string sent = g_lobby.pending[pending];
  EXPECT_NE(sent.find("\"op\":\"probe_signal\",\"lobby_id\":\"L1\",\"to_player_id\":\"p1\""), std::string::npos) << sent;
  EXPECT_NE(sent.find("\"flag\":4,"), std::string::npos) << sent;
  g_mono += 15001;
  knet_lobby_pump();
  const int after = g_lobby.pending_count;
  for (int i = 0; i < 20; i++) knet_lobby_pump();
  EXPECT_EQ(g_lobby.pending_count, after);
}

}  // namespace
