// Account sign-in against the local lobby server tool, one server for the
// binary. Every case runs in a fresh process of this program (the module's
// record is process-wide and read once), with a fake xdg-open first on PATH
// that records the page and visits it as a browser would.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "lobby_support.h"
#include "tova_process.h"
#include "net/account/knet_account.h"
#include "net/websocket/knet_websocket.h"

namespace {

using netplay_net::ChildProcess;
using netplay_net::monotonic_ms;

// A file that cannot be opened reads as an empty string, so opened() counts zero before the log
// exists.
std::string read_all(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

// The page is logged before the mode is looked at, so a mode such as "ignore" still counts as an
// opening but never visits, and the sign-in stays pending until it expires. "late" sleeps 2.5 s
// and then visits.
const char* kFakeOpen = R"PY(#!/usr/bin/env python3
import os, sys, time, urllib.request
url = sys.argv[1]
with open(os.environ["FAKE_OPEN_LOG"], "a") as log:
    log.write(url + "\n")
mode = os.environ.get("FAKE_OPEN_MODE", "visit")
if mode == "late":
    time.sleep(2.5)
if mode in ("visit", "late"):
    urllib.request.urlopen(url + "&user=" + os.environ.get("FAKE_OPEN_USER", "alice"), timeout=5).read()
)PY";

// Member order matters: the server is built first, because dir is copied from it. url stays empty
// when the tool did not start, and both AccountServer tests assert on that before doing anything
// else.
struct Fixture {
  lobby_test::Server server{{"--login-ttl", "4", "--lifetime", "300"}};
  std::string dir = server.dir, url, dead_url;
  Fixture() {
    // With an empty dir the paths below would turn into /bin at the root of the file system.
    if (dir.empty()) return;
    mkdir((dir + "/bin").c_str(), 0700);
    // The temporary stream is destroyed at the end of this statement, so the script is flushed and
    // closed before a child can execute it.
    std::ofstream(dir + "/bin/xdg-open") << kFakeOpen;
    chmod((dir + "/bin/xdg-open").c_str(), 0700);
    if (!server.url.empty()) url = server.url + "lobby";
    // A loopback port that was just free and that nothing here listens on.
    dead_url = "ws://127.0.0.1:" + std::to_string(tova_test::free_loopback_port(SOCK_STREAM)) + "/lobby";
  }
};

// Built on the first call and kept until the process exits. The child test reads its settings from
// the environment and never calls this, so a child starts no server of its own.
Fixture& fx() {
  static Fixture f;
  return f;
}

// An exit_code of -1 with both texts empty means that the child was not started.
struct CaseRun {
  int exit_code;
  std::string out, err;
};

std::vector<std::string> g_outputs;  // every child's output, for the grep at the end

// Runs AccountChild.Case in a fresh process with the case's environment.
CaseRun run_case(const std::string& name, ChildProcess::Env env) {
  char self[PATH_MAX];
  // readlink writes no terminator, so one byte is held back for the NUL stored at self[n].
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return {-1, "", ""};
  self[n] = '\0';
  // Selects the branch in AccountChild.Case. Without this variable that test skips itself, as it
  // does in the parent's own run.
  env.push_back({"ACCOUNT_CASE", name});
  env.push_back({"ACCOUNT_DIR", fx().dir});
  env.push_back({"FAKE_OPEN_LOG", fx().dir + "/opened.log"});
  // The fixture's bin directory comes first so that xdg-open resolves to the fake one. The rest of
  // PATH stays because the script's first line has to find python3.
  env.push_back({"PATH", fx().dir + "/bin:" + std::string(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin")});
  bool has_url = false;
  // A case that brings its own ACCOUNT_URL, such as the dead port, keeps it; the others get the
  // running server.
  for (const auto& kv : env) has_url = has_url || kv.first == "ACCOUNT_URL";
  if (!has_url) env.push_back({"ACCOUNT_URL", fx().url});
  ChildProcess child;
  // The case name becomes the file name, which is how the parent later finds texts such as
  // expired.err.
  const std::string io = fx().dir + "/" + name;
  if (!child.start({self, "--gtest_filter=AccountChild.Case"}, env, io + ".out", io + ".err")) return {-1, "", ""};
  // Well above the longest single wait in a child, settle(20000), so a stuck job normally ends in
  // the child's own assertion with its message.
  child.wait_until(monotonic_ms() + 60000);
  CaseRun r{child.exit_code(), child.out(), child.err()};
  g_outputs.push_back(r.out);
  g_outputs.push_back(r.err);
  return r;
}

// The fake writes one line per call and the log is shared by all children, so callers compare this
// running total before and after a case.
size_t opened() {
  const std::string log = read_all(fx().dir + "/opened.log");
  size_t lines = 0;
  for (char c : log) lines += c == '\n';
  return lines;
}

void write_file(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

TEST(AccountServer, SignInResumeAndTheEdgeCases) {
  ASSERT_FALSE(fx().url.empty()) << "the lobby server tool did not start: " << fx().server.proc.err();
  const std::string& d = fx().dir;
  const std::string secret_path = d + "/user/netplay_secret";
  auto expect_ok = [](const std::string& name, const CaseRun& r) {
    EXPECT_EQ(r.exit_code, 0) << name << "\n--- out\n" << r.out << "\n--- err\n" << r.err;
  };
  // First sign-in through the browser: state 2, the record stored 0600.
  expect_ok("sign_in", run_case("sign_in", {{"SECRET_PATH", secret_path}}));
  EXPECT_EQ(opened(), 1u);
  struct stat st {};
  ASSERT_EQ(stat(secret_path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat((d + "/user").c_str(), &st), 0);
  // Nothing in the test creates this directory, so the module has to make it, closed to other
  // users.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // Read while the account is still signed in. Later cases get copies of it at their own paths, so
  // a case that deletes its copy leaves the first file alone.
  const std::string record = read_all(secret_path);
  // A second process resumes without the browser.
  expect_ok("resume", run_case("resume", {{"SECRET_PATH", secret_path}}));
  EXPECT_EQ(opened(), 1u);
  expect_ok("handle", run_case("handle", {{"SECRET_PATH", secret_path}}));

  // The remaining edge cases.
  struct Case {
    const char* name;
    ChildProcess::Env env;
    // Appended to the fixture's directory, hence the leading slash. Null means that the case
    // starts without a prepared file.
    const char* setup_file;  // written with setup_text before the run
    std::string setup_text;
  } cases[] = {
      {"late", {{"SECRET_PATH", d + "/late/netplay_secret"}, {"FAKE_OPEN_MODE", "late"}, {"FAKE_OPEN_USER", "bob"}},
       nullptr, ""},
      {"expired", {{"SECRET_PATH", d + "/expired/netplay_secret"}, {"FAKE_OPEN_MODE", "ignore"}}, nullptr, ""},
      {"unknown", {{"SECRET_PATH", d + "/unknown_secret"}}, "/unknown_secret", "pnobody not-a-secret\n"},
      {"down", {{"SECRET_PATH", d + "/down_secret"}, {"ACCOUNT_URL", fx().dead_url}}, "/down_secret", record},
      {"sign_out_offline", {{"SECRET_PATH", d + "/offline_secret"}, {"ACCOUNT_URL", fx().dead_url}}, "/offline_secret",
       record},
      {"file_url", {}, nullptr, ""},
      {"migration", {{"SECRET_PATH", d + "/migrated/netplay_secret"}}, "/work/netplay_secret", record},
      {"sign_out", {{"SECRET_PATH", secret_path}}, nullptr, ""},
      {"revoked", {{"SECRET_PATH", d + "/revoked_secret"}}, "/revoked_secret", record},
  };
  // The working directory of the migration child, which holds the plain netplay_secret to be
  // moved.
  mkdir((d + "/work").c_str(), 0700);
  // The order of the table counts. "down", "sign_out_offline" and "migration" use the record from
  // sign_in, and "migration" needs the server to accept it. "sign_out" then ends that sign-in on
  // the server, and "revoked" presents the same record again and expects a refusal.
  for (const Case& c : cases) {
    if (c.setup_file) write_file(d + c.setup_file, c.setup_text);
    const size_t before = opened();
    expect_ok(c.name, run_case(c.name, c.env));
    // These are the two cases here that call knet_account_login_begin. After sign_in the log holds
    // 1 line, "late" makes it 2, "expired" 3, and the rest leave it at 3.
    const bool browser = std::strcmp(c.name, "late") == 0 || std::strcmp(c.name, "expired") == 0;
    EXPECT_EQ(opened(), before + (browser ? 1 : 0)) << c.name;
  }
  EXPECT_NE(read_all(d + "/expired.err").find("knet_account: poll ended with HTTP 403 ("), std::string::npos);
  EXPECT_NE(read_all(d + "/file_url.err").find("knet_account: refusing to open a non-http(s) URL"), std::string::npos);

  // No secret and no session in any output or other file of the run.
  std::vector<std::string> values;
  // Filled by keep_value in the children, one session or secret per line.
  std::istringstream lines(read_all(d + "/values"));
  for (std::string v; std::getline(lines, v);)
    if (v.size() >= 16) values.push_back(v);
  // Keeps the search below from passing because nothing was collected. sign_in and late each store
  // a session and a secret, which makes four; resume, handle and migration add a session each.
  EXPECT_GE(values.size(), 4u);
  std::vector<std::string> texts = g_outputs;
  texts.push_back(fx().server.proc.out());
  texts.push_back(fx().server.proc.err());
  texts.push_back(read_all(d + "/opened.log"));
  for (const char* name : {"/sign_in.out", "/sign_in.err", "/late.err", "/expired.err", "/down.err"})
    texts.push_back(read_all(d + name));
  for (const auto& t : texts)
    for (const auto& v : values) EXPECT_EQ(t.find(v), std::string::npos) << "a secret or session leaked";
}

// The tool's one port also takes the lobby's WebSocket upgrade.
TEST(AccountServer, ToolServesTheWebSocketOnTheSamePort) {
  ASSERT_FALSE(fx().url.empty());
  auto c = std::make_unique<KNetWsConn>();
  knet_ws_init(c.get());
  ASSERT_EQ(knet_ws_connect(c.get(), fx().url.c_str()), 0);
  int r = 0;
  // A step returns 0 while the handshake is still under way, so it is repeated for up to 5 s;
  // another value ends the loop.
  for (const auto until = monotonic_ms() + 5000; r == 0 && monotonic_ms() < until;) {
    r = knet_ws_handshake_step(c.get());
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_EQ(r, 1);
  ASSERT_EQ(knet_ws_send_text(c.get(), "{\"op\":\"hello\"}"), 0);
  std::string reply;
  // The lambda captures nothing so that it can be passed as a plain function pointer; the string
  // to fill travels through ctx.
  auto on_text = [](void* ctx, const char* t, size_t n) { static_cast<std::string*>(ctx)->assign(t, n); };
  for (const auto until = monotonic_ms() + 5000; reply.empty() && monotonic_ms() < until;) {
    ASSERT_EQ(knet_ws_receive(c.get(), on_text, &reply), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // The lobby side greets every connection with its player id.
  EXPECT_EQ(reply.rfind("{\"op\":\"welcome\",\"player_id\":\"p", 0), 0u) << reply;
  knet_ws_close(c.get());
}

// ---- the child side -------------------------------------------------------

std::string env(const char* name) {
  const char* v = std::getenv(name);
  // An unset variable reads as empty. file_url sets no SECRET_PATH and so hands the module an
  // empty path.
  return v ? v : "";
}

// Appends, because each case is a separate process adding to the same file. The values must not be
// printed instead, since the parent searches the printed output for them.
void keep_value(const std::string& v) {
  if (!v.empty()) std::ofstream(env("ACCOUNT_DIR") + "/values", std::ios::app) << v << "\n";
}

// Polls every millisecond, reading every text, until the state leaves 1.
int settle(unsigned ms) {
  const auto until = monotonic_ms() + ms;
  int state = knet_account_state();
  while (monotonic_ms() < until) {
    knet_account_pump();
    state = knet_account_state();
    (void)knet_account_handle();
    (void)knet_account_username();
    (void)knet_account_error();
    (void)knet_account_session();
    // Any other state ends the wait, even on the first pass. A job that outlasts ms returns
    // KNET_ACCOUNT_BUSY, which matches none of the states the callers expect.
    if (state != KNET_ACCOUNT_BUSY) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return state;
}

bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// One branch runs per process, between a common init and shutdown. A failed check makes the
// process exit with a nonzero code, which the parent reads through run_case.
TEST(AccountChild, Case) {
  const std::string name = env("ACCOUNT_CASE");
  if (name.empty()) GTEST_SKIP() << "runs in the children of AccountServer";
  const std::string secret_path = env("SECRET_PATH");
  // Done before the module is started, because the old file is looked up by its bare name in the
  // current directory.
  if (name == "migration") {
    ASSERT_EQ(chdir((env("ACCOUNT_DIR") + "/work").c_str()), 0);
  }
  // Set before init so that the module starts from the record at this path. resume never calls
  // login_begin, so the saved record alone has to set off the sign-in.
  knet_account_set_secret_path(secret_path.c_str());
  knet_account_init(env("ACCOUNT_URL").c_str());
  if (name == "sign_in" || name == "late" || name == "expired") {
    const auto start = monotonic_ms();
    ASSERT_EQ(knet_account_login_begin(), 0);
    const int state = settle(20000);
    if (name == "expired") {
      EXPECT_EQ(state, KNET_ACCOUNT_ERROR);
      EXPECT_STREQ(knet_account_error(), "That sign-in expired before it finished. Press Retry to start a new one.");
      EXPECT_FALSE(exists(secret_path));
    } else {
      ASSERT_EQ(state, KNET_ACCOUNT_SIGNED_IN) << knet_account_error();
      EXPECT_STRNE(knet_account_session(), "");
      EXPECT_STREQ(knet_account_handle(), name == "late" ? "bob" : "alice");
      EXPECT_TRUE(exists(secret_path));
      if (name == "late") {
        // The fake waits 2.5 s before its visit, so a faster sign-in cannot have waited for it;
        // 500 ms are left as slack.
        EXPECT_GE(monotonic_ms() - start, 2000u);  // 202 first, then 200
      }
      keep_value(knet_account_session());
      const std::string record = read_all(secret_path);
      // Takes what lies between the first blank and the newline. For "p1 s3cret\n" these are at 2
      // and 9, so substr(3, 6) gives "s3cret".
      keep_value(record.substr(record.find(' ') + 1, record.find('\n') - record.find(' ') - 1));
    }
  } else if (name == "resume" || name == "handle" || name == "migration") {
    const auto start = monotonic_ms();
    ASSERT_EQ(settle(10000), KNET_ACCOUNT_SIGNED_IN) << knet_account_error();
    EXPECT_LT(monotonic_ms() - start, 5000u);
    keep_value(knet_account_session());
    if (name == "migration") {
      EXPECT_TRUE(exists(secret_path));
      EXPECT_FALSE(exists("netplay_secret"));  // the plain copy is gone once stored anew
      struct stat st {};
      ASSERT_EQ(stat(secret_path.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
    if (name == "handle") {
      // The new name must show as soon as the call returns, with no pump in between.
      EXPECT_EQ(knet_account_set_handle("NewName"), 0);
      EXPECT_STREQ(knet_account_handle(), "NewName");
      EXPECT_EQ(knet_account_set_handle("x"), -1);
      EXPECT_STREQ(knet_account_error(), "That name can't be used. Please pick another one.");
      EXPECT_EQ(knet_account_set_handle(""), -1);
      // Puts the first name back for the later cases that use the same account.
      EXPECT_EQ(knet_account_set_handle("alice"), 0);
    }
  } else if (name == "unknown" || name == "revoked") {
    // A refusal ends in the signed-out state, not in an error, both for a record the server does
    // not know and for one that was signed out.
    EXPECT_EQ(settle(10000), KNET_ACCOUNT_SIGNED_OUT);
    EXPECT_FALSE(exists(secret_path));  // refused: forgotten
    EXPECT_STREQ(knet_account_session(), "");
  } else if (name == "down") {
    const auto start = monotonic_ms();
    EXPECT_EQ(settle(10000), KNET_ACCOUNT_ERROR);
    // The two pauses add up to 1,000 ms; the bound leaves 100 ms of slack.
    EXPECT_GE(monotonic_ms() - start, 900u);  // 250 ms and 750 ms between three tries
    EXPECT_STREQ(knet_account_error(),
                 "Could not reach the sign-in server. Your sign-in is saved; this will retry next time.");
    EXPECT_TRUE(exists(secret_path));  // kept: the server never refused it
  } else if (name == "sign_out_offline" || name == "sign_out") {
    if (name == "sign_out") {
      // Waits for the resumed session so that the server takes part in the sign-out. The offline
      // case signs out without waiting.
      ASSERT_EQ(settle(10000), KNET_ACCOUNT_SIGNED_IN);
    }
    // Nothing pumps after this call, so the job has to finish by itself within 1000 turns of 10
    // ms, or 10 s.
    ASSERT_EQ(knet_account_sign_out(), 0);
    // The job ends with the file gone and state 0 (already 0 when offline).
    for (int i = 0; i < 1000 && (exists(secret_path) || knet_account_state() != KNET_ACCOUNT_SIGNED_OUT); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(knet_account_state(), KNET_ACCOUNT_SIGNED_OUT);
    EXPECT_FALSE(exists(secret_path));
    EXPECT_STREQ(knet_account_handle(), "");
  } else if (name == "file_url") {
    // Refused addresses and null all return 0. The parent also checks the message in the error
    // output and that the log did not grow.
    EXPECT_EQ(knet_open_url("file:///etc/passwd"), 0);
    EXPECT_EQ(knet_open_url("javascript:alert(1)"), 0);
    EXPECT_EQ(knet_open_url(nullptr), 0);
  } else {
    // A table entry without a branch here fails instead of passing unnoticed.
    FAIL() << "unknown case " << name;
  }
  knet_account_shutdown();
}

}  // namespace
