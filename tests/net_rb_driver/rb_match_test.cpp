// Rollback matches with one peer per process on loopback, through the link
// simulator, with forced mispredictions: every peer ends settled with the
// same state hash, equal to an offline run of the rows it played.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <deque>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

using Result = std::map<std::string, std::string>;

Result parse(const std::string& line) {
  Result r;
  std::istringstream in(line);
  std::string w;
  while (in >> w) {
    auto eq = w.find('=');
    if (eq != std::string::npos) r[w.substr(0, eq)] = w.substr(eq + 1);
  }
  return r;
}

struct Match {
  int seats = 2;
  int latency = 40, jitter = 20, loss = 5;
  uint32_t ticks = 400;
  std::string env;                       // for every peer
  std::map<int, std::string> seat_env;   // for one peer
  std::map<int, std::string> seat_args;  // for one peer
  std::string args;
  bool settle_together = false;  // no peer leaves before every peer is settled
};

std::string strip(std::string line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  return line;
}

// A match's results, with each peer's log kept in the match's own folder: on a
// failed test their fault lines and tails are printed and the folder stays;
// otherwise it goes.
struct Peers : std::vector<Result> {
  std::string dir;
  std::vector<std::string> last;  // each peer's last line on stdout
  int seats = 0;

  Peers() = default;
  Peers(const Peers&) = delete;
  Peers& operator=(const Peers&) = delete;
  Peers(Peers&& o) noexcept
      : std::vector<Result>(std::move(o)), dir(std::move(o.dir)), last(std::move(o.last)), seats(o.seats) {
    o.dir.clear();
  }

  std::string log(int seat) const { return dir + "/peer." + std::to_string(seat) + ".log"; }
  std::string mark(int seat) const { return dir + "/settled." + std::to_string(seat); }

  // A peer's log: the lines that name a fault, then its last lines, without the
  // played rows it dumps at its end or the link simulator's overflow notes.
  void print_log(int seat) const {
    static const char* const alarms[] = {"LOST", "FORK", "NOT restored", "TIMED OUT", "live play held", "desync"};
    std::vector<std::string> faults;
    std::deque<std::string> tail;
    std::ifstream in(log(seat));
    for (std::string l; std::getline(in, l);) {
      if (l.rfind("played ", 0) == 0 || l.find("SIMULATOR OVERFLOW") != std::string::npos) continue;
      for (const char* a : alarms)
        if (l.find(a) != std::string::npos && faults.size() < 12) {
          faults.push_back(l);
          break;
        }
      tail.push_back(l);
      if (tail.size() > 40) tail.pop_front();
    }
    for (auto& l : faults) printf("    ! %s\n", l.c_str());
    for (auto& l : tail) printf("    %s\n", l.c_str());
  }

  ~Peers() {
    if (dir.empty()) return;
    if (::testing::Test::HasFailure()) {
      for (int s = 0; s < seats; ++s) {
        const char* st = s < (int)size() ? (*this)[s].at("exit").c_str() : "not started";
        printf("  seat %d: exit %s, last line: %s\n", s, st, s < (int)last.size() ? last[s].c_str() : "-");
        print_log(s);
      }
      printf("  the peers' logs are kept in %s\n", dir.c_str());
      return;
    }
    for (int s = 0; s < seats; ++s) {
      unlink(log(s).c_str());
      unlink(mark(s).c_str());
    }
    rmdir(dir.c_str());
  }
};

Peers run(const Match& m) {
  Peers out;
  char name[] = "/tmp/tova_rb_match_XXXXXX";
  if (!mkdtemp(name)) return out;
  out.dir = name;
  out.seats = m.seats;
  auto command = [&](int seat, int port) {
    std::string c;
    if (m.latency || m.loss)
      c += "KNET_SIM_LATENCY_MS=" + std::to_string(m.latency) + " KNET_SIM_JITTER_MS=" + std::to_string(m.jitter) +
           " KNET_SIM_LOSS_PCT=" + std::to_string(m.loss) + " KNET_SIM_SEED=" + std::to_string(700 + seat) + " ";
    c += "RB_PEER_ECHO=1 " + m.env + " ";
    auto e = m.seat_env.find(seat);
    if (e != m.seat_env.end()) c += e->second + " ";
    c += std::string(TOVA_RB_PEER) + " --seats " + std::to_string(m.seats) + " --seat " + std::to_string(seat) +
         " --ticks " + std::to_string(m.ticks) + " --seed 99 " + m.args;
    auto a = m.seat_args.find(seat);
    if (a != m.seat_args.end()) c += " " + a->second;
    if (seat == 0 && m.seats > 2) c += " --hub";
    if (seat != 0) c += " --peer 127.0.0.1:" + std::to_string(port);
    if (m.settle_together) c += " --settled-dir " + out.dir;
    return c + " 2>" + out.log(seat);
  };
  FILE* host = popen(command(0, 0).c_str(), "r");
  if (!host) return out;
  char line[2048] = "";
  int port = 0;
  if (!fgets(line, sizeof line, host) || sscanf(line, "port %d", &port) != 1) {
    out.last.push_back(strip(line));
    pclose(host);
    return out;
  }
  std::vector<FILE*> peers{host};
  for (int s = 1; s < m.seats; ++s) peers.push_back(popen(command(s, port).c_str(), "r"));
  for (FILE* f : peers) {
    std::string last;
    while (f && fgets(line, sizeof line, f)) last = line;
    int st = f ? pclose(f) : -1;
    Result r = parse(last);
    r["exit"] = std::to_string(WIFEXITED(st) ? WEXITSTATUS(st) : -1);
    out.push_back(r);
    out.last.push_back(last.empty() ? "-" : strip(last));
  }
  return out;
}

void expect_equal_and_settled(const std::vector<Result>& rs, const Match& m) {
  ASSERT_EQ(rs.size(), (size_t)m.seats);
  for (size_t i = 0; i < rs.size(); ++i) {
    SCOPED_TRACE("seat " + std::to_string(i));
    Result r = rs[i];
    EXPECT_EQ(r["exit"], "0");
    EXPECT_EQ(r["settled"], "1");
    EXPECT_EQ(r["sim"], std::to_string(m.ticks));
    EXPECT_GE(std::stoul(r["confirmed"].empty() ? "0" : r["confirmed"]) + 1, m.ticks);
    EXPECT_EQ(r["hash"], rs[0].at("hash"));
    EXPECT_EQ(r["hash"], r["offline"]);
    EXPECT_EQ(r["rows"], rs[0].at("rows"));
    EXPECT_EQ(r["lost"], "0");
    EXPECT_EQ(r["fork_lines"], "0");
    EXPECT_EQ(r["not_restored"], "0");
    EXPECT_EQ(r["timed_out"], "0");
    printf("  seat %zu: episodes %s, replayed %s, invented %s, episode time-outs %s, tip-holds expired %s, rtt %s ms, "
           "%s ms\n", i, r["episodes"].c_str(), r["resim"].c_str(), r["invent"].c_str(),
           r["episode_timeouts"].c_str(), r["tiphold_expired"].c_str(), r["rtt"].c_str(), r["ms"].c_str());
  }
}

struct Scenario {
  const char* name;
  int seats;
  int loss;
  bool inline_shape;
  bool cart = false;  // the game host over a session of our link cartridge instead of the toy host
};

class RollbackMatch : public ::testing::TestWithParam<Scenario> {};

TEST_P(RollbackMatch, EveryPeerEndsSettledWithTheSameStateHash) {
  const Scenario& sc = GetParam();
  Match m;
  m.seats = sc.seats;
  m.loss = sc.loss;
  m.env = "KNET_RB_FORCE_MISPREDICT=7";
  m.args = "--timeout-ms 240000";  // a loaded machine slows the lossy 4-peer runs a lot
  m.settle_together = true;
  if (sc.inline_shape) m.args += " --inline";
  if (sc.cart) {
#ifdef TOVA_RB_PEER_CART
    m.ticks = 150;  // a tick of the cartridge's session costs 25-45 ms
    m.args += std::string(" --cart ") + TOVA_ROM_DIR + "/link_cable.gba";
#else
    GTEST_SKIP() << "built without the translated program";
#endif
  }
  auto rs = run(m);
  expect_equal_and_settled(rs, m);
  unsigned long episodes = 0, resim = 0;
  for (auto& r : rs) {
    episodes += std::stoul(r["episodes"].empty() ? "0" : r["episodes"]);
    resim += std::stoul(r["resim"].empty() ? "0" : r["resim"]);
  }
  EXPECT_GT(episodes, 0u);
  EXPECT_GT(resim, 0u);
}

const Scenario kScenarios[] = {
    {"pair_loss5", 2, 5, false},         {"pair_loss20", 2, 20, false},
    {"hub3_loss5", 3, 5, false},         {"hub3_loss20", 3, 20, false},
    {"hub4_loss5", 4, 5, false},         {"hub4_loss20", 4, 20, false},
    {"pair_inline_loss5", 2, 5, true},   {"hub4_inline_loss20", 4, 20, true},
    {"cart_pair_loss5", 2, 5, false, true}, {"cart_pair_inline_loss20", 2, 20, true, true},
    {"cart_hub3_loss5", 3, 5, false, true}, {"cart_hub4_loss20", 4, 20, false, true},
};

INSTANTIATE_TEST_SUITE_P(Loopback, RollbackMatch, ::testing::ValuesIn(kScenarios),
                         [](const ::testing::TestParamInfo<Scenario>& i) { return std::string(i.param.name); });

TEST(RollbackChecks, ForcedBootForkOnOnePeerRefusesBoth) {
  Match m;
  m.loss = 0;
  m.latency = 0;
  m.ticks = 60;
  m.args = "--timeout-ms 8000";
  m.seat_env[1] = "KNET_RB_FORCE_BOOT_FORK=1";
  auto rs = run(m);
  ASSERT_EQ(rs.size(), 2u);
  for (auto& r : rs) {
    EXPECT_EQ(r["refusal"], "boot_digest_mismatch");
    EXPECT_EQ(r["lobby"], "1");
    EXPECT_EQ(r["boot_mismatch"], "1");
  }
}

TEST(RollbackChecks, AllowBootForkPlaysOn) {
  Match m;
  m.loss = 0;
  m.latency = 0;
  m.ticks = 60;
  m.args = "--timeout-ms 8000";
  m.env = "KNET_RB_ALLOW_BOOT_FORK=1";
  m.seat_env[1] = "KNET_RB_FORCE_BOOT_FORK=1";
  auto rs = run(m);
  ASSERT_EQ(rs.size(), 2u);
  for (auto& r : rs) {
    EXPECT_EQ(r["refusal"], "-");
    EXPECT_EQ(r["sim"], "60");
  }
}

TEST(RollbackChecks, ForcedModMismatchRefusesWithModSetMismatch) {
  Match m;
  m.loss = 0;
  m.latency = 0;
  m.ticks = 60;
  m.args = "--timeout-ms 6000";
  m.seat_env[1] = "KNET_RB_FORCE_MOD_MISMATCH=1";
  auto rs = run(m);
  ASSERT_EQ(rs.size(), 2u);
  for (auto& r : rs) {
    EXPECT_EQ(r["refusal"], "mod_set_mismatch");
    EXPECT_EQ(r["lobby"], "1");
  }
}

// Every third baseline exchange is judged a fork although the digests agree:
// the forced line, an abort at the baseline, partition "other" (no part
// differs), the fork cap lowered and lifted again by a commit, and the match
// still ends equal.
TEST(RollbackChecks, ForcedForkEveryThirdBaselineAbortsAndThePeersEndEqual) {
  Match m;
  m.ticks = 300;
  m.env = "KNET_RB_FORCE_MISPREDICT=7 KNET_RB_FORCE_FORK=3";
  m.args = "--timeout-ms 120000";
  m.settle_together = true;
  auto rs = run(m);
  ASSERT_EQ(rs.size(), 2u);
  int forced = 0, aborts = 0, lowered = 0, lifted = 0;
  for (auto& r : rs) {
    EXPECT_EQ(r["settled"], "1");
    EXPECT_EQ(r["hash"], rs[0]["hash"]);
    EXPECT_EQ(r["hash"], r["offline"]);
    forced += std::stoi(r["forced_forks"]);
    aborts += std::stoi(r["baseline_aborts"]);
    lowered += std::stoi(r["cap_lowered"]);
    lifted += std::stoi(r["cap_lifted"]);
    if (r["forced_forks"] != "0") {
      EXPECT_EQ(r["fork_part"], "other");
    }
  }
  EXPECT_GT(forced, 0);
  EXPECT_GE(aborts, forced);
  EXPECT_GT(lowered, 0);
  EXPECT_GT(lifted, 0);
}

TEST(RollbackChecks, DrainEndsQuiescedOnEveryPeer) {
  Match m;
  m.seats = 3;
  m.ticks = 300;
  m.args = "--quiesce";
  m.env = "KNET_RB_FORCE_MISPREDICT=7";
  m.settle_together = true;
  auto rs = run(m);
  ASSERT_EQ(rs.size(), 3u);
  for (auto& r : rs) EXPECT_EQ(r["quiesce"], "2");
}

TEST(RollbackChecks, DrainTimesOutWhenThePeerVanished) {
  Match m;
  m.loss = 0;
  m.latency = 0;
  m.ticks = 200;
  m.args = "--quiesce --quiesce-after-ms 1500 --timeout-ms 30000";
  m.seat_args[1] = "--vanish-at 50";
  auto rs = run(m);
  ASSERT_EQ(rs.size(), 2u);
  EXPECT_EQ(rs[1]["exit"], "3");
  EXPECT_EQ(rs[0]["quiesce"], "3");  // timed out: the peer never sent its marker
  EXPECT_EQ(rs[0]["timed_out"], "1");
}

TEST(RollbackFaults, OnePeerCorruptedOnceIsRepairedAndThePeersEndEqual) {
  Match m;
  m.loss = 0;
  m.ticks = 400;
  m.seat_args[1] = "--corrupt-at 150";
  m.settle_together = true;
  auto rs = run(m);
  ASSERT_EQ(rs.size(), 2u);
  for (auto& r : rs) {
    EXPECT_EQ(r["desync_stop"], "0");
    EXPECT_EQ(r["settled"], "1");
    EXPECT_EQ(r["hash"], rs[0]["hash"]);
  }
  EXPECT_GT(std::stoi(rs[0]["chain_repair"]) + std::stoi(rs[1]["chain_repair"]), 0);
}

TEST(RollbackFaults, PersistentDivergenceStopsWithTheDesyncReadOut) {
  Match m;
  m.ticks = 400;
  m.loss = 0;
  m.latency = 0;
  m.args = "--salt 7 --timeout-ms 20000";
  auto rs = run(m);
  ASSERT_EQ(rs.size(), 2u);
  int stopped = 0;
  for (auto& r : rs) stopped += r["desync_stop"] == "1";
  EXPECT_GE(stopped, 1);
}

}  // namespace
