// Episodes the driver under test opens itself, against a scripted peer: the
// other seat of a two-seat match is a bare peer session the test drives by
// hand. The scripted seat withholds one input, the driver invents it from the
// row before, and the late real row makes the driver find the correction and
// open an episode; the scripted seat then follows, refuses, yields or aborts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/knet_os.h"
#include "toy_host.h"

namespace {

enum : uint8_t { NACK = 0, BEGIN = 1, ABORT = 2, COMMIT = 3, PROBE = 6 };
enum { SYNC = 20, SEAL = 21, BASELINE = 22, POST = 23, FRAME_COMMIT = 24 };

// Inputs as functions of the tick the session samples them at: the scripted
// seat changes every tick, so a row held from the tick before is always wrong.
uint16_t scripted_buttons(uint32_t t) { return (uint16_t)((t * 37u + 5u) & 0x3FFu); }
uint16_t driver_buttons(uint32_t t) { return (uint16_t)((t / 3u * 11u + 1u) & 0x3FFu); }
void put(uint16_t b, KNetInputSample* s) {
  s->length = 2;
  s->payload[0] = (uint8_t)b;
  s->payload[1] = (uint8_t)(b >> 8);
}
void scripted_input(uint32_t t, KNetInputSample* s, void*) { put(scripted_buttons(t), s); }
void driver_input(uint32_t t, KNetInputSample* s, void*) { put(driver_buttons(t), s); }
void no_rows(uint32_t, const KNetInputSample*, int, void*) {}

// One rollback message the driver sent, as the scripted seat took it in.
struct Msg {
  int type;
  uint32_t epoch, a, b, c;  // sync: mismatch, load, target; seal: load, target, first; post, frame commit: tick, digest
  uint8_t slot, kind, flags;
  int rows;
};

struct Match {
  int dseat, pseat;
  KNetSession* s[2] = {};
  rb_test::ToyHost host;
  KNetRbHost table = host.table(false);
  uint32_t seat;
  int32_t seats = 2, delay = 2, prediction = 8;
  KNetRbDriverConfig cfg{};
  KNetRbDriver* d = knet_rb_driver_create();
  uint32_t fed = 0;  // the scripted session's admitted tick
  bool boot_sent = false;
  std::vector<Msg> got;
  std::vector<uint32_t> opened_at;  // the simulated tick of each poll that opened an episode

  explicit Match(int driver_seat) : dseat(driver_seat), pseat(1 - driver_seat), seat((uint32_t)driver_seat) {
    for (int i = 0; i < 2; ++i) {
      KNetSessionConfig c{};
      c.seat_count = 2;
      c.local_seat = (uint8_t)i;
      c.input_delay = 2;
      c.input_redundancy = 3;
      c.match_word = 0x1234u;
      c.session_word = 0x5678u;
      KNetSessionHooks h{};
      h.local_input = i == dseat ? driver_input : scripted_input;
      h.remote_inputs = no_rows;
      s[i] = knet_session_create(&c, &h);
    }
  }
  ~Match() {
    knet_rb_driver_destroy(d);
    for (auto* x : s) knet_session_destroy(x);
  }
  KNetSession* peer() { return s[pseat]; }

  bool start() {
    if (knet_session_start_lan_hub(s[0], "127.0.0.1:0") != 0) return false;
    std::string ep = "127.0.0.1:" + std::to_string(knet_session_local_port(s[0]));
    if (knet_session_start_lan(s[1], "127.0.0.1:0", ep.c_str()) != 0) return false;
    uint64_t end = knet_os_monotonic_ms() + 5000;
    while (knet_os_monotonic_ms() < end && !(knet_session_is_running(s[0]) && knet_session_is_running(s[1])))
      pump(1);
    knet_session_set_sim_tick(peer(), 0);
    knet_session_prepare_local_tip(peer(), 0);
    feed(1);
    cfg.session = &s[dseat];
    cfg.local_seat = &seat;
    cfg.seat_count = &seats;
    cfg.input_delay = &delay;
    cfg.prediction = &prediction;
    cfg.replay_shape = 1;
    cfg.name = "rb";
    host.echo = getenv("RB_EPISODE_ECHO") != nullptr;
    return knet_rb_driver_start(d, &cfg, &table) == 1;
  }
  void pump(int ms) {
    uint64_t end = knet_os_monotonic_ms() + (uint64_t)ms;
    do {
      for (auto* x : s) knet_session_pump(x);
      knet_os_sleep_micros(200);
    } while (knet_os_monotonic_ms() < end);
  }
  uint32_t sim() const { return knet_rb_driver_sim_tick(d); }

  // The scripted seat's session samples one more tick each time its admitted
  // tick moves, until it holds its input of the wire tick.
  void feed(uint32_t wire) {
    KNetInputSample smp;
    while (!knet_session_peek_input(peer(), pseat, wire, &smp)) {
      ++fed;
      knet_session_set_sim_tick(peer(), fed);
      knet_session_prepare_local_tip(peer(), fed);
    }
  }

  // The row a seat really played at a tick, from that seat's own session.
  KNetRbFrame truth(int j, uint32_t t) {
    KNetInputSample smp{};
    KNetRbFrame r{};
    r.tick = t;
    r.present = 1;
    if (knet_session_peek_input(s[j], j, t, &smp) && smp.present) r.buttons = rb_test::toy_buttons(&smp);
    else ADD_FAILURE() << "seat " << j << " has no input at " << t;
    return r;
  }
  rb_test::ToyState truth_state(uint32_t frames) {
    rb_test::ToyState st;
    for (uint32_t t = 0; t < frames; ++t) {
      KNetRbFrame rows[2] = {truth(0, t), truth(1, t)};
      rb_test::toy_step(st, rows, 2);
    }
    return st;
  }
  uint32_t truth_digest(uint32_t frames) { return rb_test::toy_digest(truth_state(frames)); }

  void take() {
    KNetSession* p = peer();
    Msg m{};
    while (knet_session_take_rb_sync(p, &m.epoch, &m.a, &m.b, &m.c, &m.slot, &m.kind, &m.flags)) {
      m.type = SYNC;
      got.push_back(m);
    }
    KNetRbFrame rows[KNET_SEAL_ROWS_MAX];
    uint8_t sseat;
    m = Msg{};
    while (knet_session_take_rb_seal_rows(p, &m.epoch, &m.a, &m.b, &sseat, &m.c, rows, &m.rows)) {
      m.type = SEAL;
      m.slot = sseat;
      got.push_back(m);
    }
    uint32_t p0, p1, p2, extra;
    m = Msg{};
    while (knet_session_take_rb_baseline(p, &m.epoch, &m.a, &m.b, &p0, &p1, &p2)) {
      m.type = BASELINE;
      got.push_back(m);
    }
    m = Msg{};
    while (knet_session_take_rb_post(p, &m.epoch, &m.a, &m.b, &extra, &m.flags)) {
      m.type = POST;
      got.push_back(m);
    }
    m = Msg{};
    while (knet_session_take_rb_frame_commit(p, &m.a, &m.b)) {
      m.type = FRAME_COMMIT;
      got.push_back(m);
    }
    uint32_t x;
    while (knet_session_take_rb_resolved(p, &x)) {
    }
  }

  // One host iteration: poll, simulate what was published, finish the frame.
  int step() {
    pump(1);
    bool was = knet_rb_driver_episode_active(d);
    uint32_t at = sim();
    int r = knet_rb_driver_poll_admit(d);
    if (!was && knet_rb_driver_episode_active(d)) opened_at.push_back(at);
    if (r == 1 || r == 2) {
      host.simulate();
      knet_rb_driver_finish_frame(d);
    }
    if (!boot_sent && sim() >= 1) {  // the scripted seat agrees on tick 0
      knet_session_send_rb_frame_commit(peer(), 0, truth_digest(1));
      boot_sent = true;
    }
    take();
    return r;
  }
  template <class F>
  bool until(F done, int ms = 5000) {
    uint64_t end = knet_os_monotonic_ms() + (uint64_t)ms;
    while (!done()) {
      if (knet_os_monotonic_ms() > end) return false;
      step();
    }
    return true;
  }
  // Live ticks on real inputs of both seats until the driver reaches tick S.
  // The scripted seat runs a few ticks ahead, as a peer does (after an episode
  // the driver invents nothing until a lead of its delay is back), but sends
  // no input past the last wire tick.
  static constexpr uint32_t kLead = 4;
  bool run_to(uint32_t S, uint32_t last = UINT32_MAX) {
    return until([&] {
      if (sim() >= S) return true;
      feed(std::min(sim() + kLead, last));
      return false;
    });
  }

  // The scripted seat holds back its input of tick K, so the driver invents it
  // from K - 1; then it is sent and the driver finds the correction. Live play
  // is held at K + 1.
  void late_row(uint32_t K) {
    EXPECT_TRUE(run_to(K, K - 1));
    EXPECT_TRUE(until([&] { return sim() >= K + 1; }))  // no input of K yet: invented
        << "stall " << (knet_rb_driver_stall_tag(d) ? knet_rb_driver_stall_tag(d) : "none");
    knet_rb_driver_set_hold(d, K + 1);
    feed(K + 1);
  }
  // A late row at K and the episode the driver opens for it: its epoch.
  uint32_t own_episode(uint32_t K) {
    late_row(K);
    EXPECT_TRUE(until([&] { return count(SYNC, BEGIN) > 0; }));
    return first(SYNC, BEGIN).epoch;
  }

  int count(int type, int kind = -1, int64_t epoch = -1) const {
    int n = 0;
    for (auto& m : got)
      if (m.type == type && (kind < 0 || m.kind == kind) && (epoch < 0 || m.epoch == epoch)) ++n;
    return n;
  }
  Msg first(int type, int kind = -1, int64_t epoch = -1) const {
    for (auto& m : got)
      if (m.type == type && (kind < 0 || m.kind == kind) && (epoch < 0 || m.epoch == epoch)) return m;
    return Msg{};
  }
  // The kinds of the driver's BEGIN, NACK, ABORT and COMMIT messages in order,
  // a resend folded into the one before it.
  std::vector<std::pair<int, uint32_t>> episode_syncs() const {
    std::vector<std::pair<int, uint32_t>> v;
    for (auto& m : got) {
      if (m.type != SYNC || m.kind > COMMIT) continue;
      std::pair<int, uint32_t> k{m.kind, m.epoch};
      if (v.empty() || v.back() != k) v.push_back(k);
    }
    return v;
  }

  // The scripted seat's part of epoch E: its seal rows, baseline and POST
  // (the baseline or the POST left out when asked, as when it is lost on the
  // wire). A non-zero flip makes the scripted seat's baseline differ from the
  // truth.
  void follow(uint32_t E, uint32_t L, uint32_t T, uint32_t flip = 0, bool with_baseline = true,
              bool with_post = true) {
    std::vector<KNetRbFrame> rows;
    for (uint32_t t = L; t <= T; ++t) rows.push_back(truth(pseat, t));
    for (uint32_t f = 0; f < rows.size(); f += KNET_SEAL_ROWS_MAX) {
      int n = (int)std::min<size_t>(KNET_SEAL_ROWS_MAX, rows.size() - f);
      knet_session_send_rb_seal_rows(peer(), E, L, T, (uint8_t)pseat, f, &rows[f], n);
    }
    if (with_baseline) baseline(E, L, flip);
    if (with_post) knet_session_send_rb_post(peer(), E, T, truth_digest(T + 1), 0, 1);
  }
  void baseline(uint32_t E, uint32_t L, uint32_t flip = 0) {
    rb_test::ToyState at_load = truth_state(L);
    KNetRbDigestParts b = rb_test::toy_parts(at_load, rb_test::toy_digest(at_load));
    knet_session_send_rb_baseline(peer(), E, L, b.master ^ flip, b.part0, b.part1, b.part2);
  }
  void sync(uint32_t E, uint32_t a, uint32_t b, uint32_t c, uint8_t kind, uint8_t flags = 0) {
    knet_session_send_rb_sync(peer(), E, a, b, c, (uint8_t)dseat, kind, flags);
  }
  // Runs until the driver has committed epoch E (its COMMIT is in).
  bool committed(uint32_t E) {
    return until([&] { return count(SYNC, COMMIT, E) > 0; });
  }
  // The same for the target T of an extended epoch (a COMMIT names it).
  bool committed_at(uint32_t E, uint32_t T) {
    return until([&] {
      for (auto& x : got)
        if (x.type == SYNC && x.kind == COMMIT && x.epoch == E && x.c == T) return true;
      return false;
    });
  }
  // The driver commits b's epoch, the scripted seat commits it too, and live
  // play runs on to tick S, where a hold settles.
  void commit_then_settle(const Msg& b, uint32_t S) {
    ASSERT_TRUE(committed(b.epoch));
    sync(b.epoch, b.a, b.b, b.c, COMMIT);
    ASSERT_TRUE(run_to(S));
    knet_rb_driver_set_hold(d, sim());
    EXPECT_TRUE(until([&] { return knet_rb_driver_hold_settled(d); }));
  }
  // The driver's live state agrees with the rows both seats really played.
  void expect_on_truth() {
    EXPECT_EQ(host.digest(), truth_digest(sim())) << "at sim " << sim();
    EXPECT_EQ(host.state.frame, sim());
  }
};

constexpr uint32_t K = 12;  // the tick whose input comes late

// Both seats open an episode in the same tick. The lower seat's wins: seat 0
// refuses seat 1's BEGIN with a NACK, seat 1 drops its own and follows seat
// 0's, and the NACK for its dropped episode changes nothing. Either way one
// episode, seat 0's, commits on both, on the rows really played.
TEST(DriverEpisode, SimultaneousBeginsFromSeatsZeroAndOne) {
  struct Case {
    int driver_seat;
    std::vector<std::pair<int, uint32_t>> syncs;  // what the driver sends
    const char* line;
    uint32_t episodes;
  };
  const uint32_t e0 = 1u << 3 | 0u, e1 = 1u << 3 | 1u;
  const Case cases[] = {
      {0, {{BEGIN, e0}, {NACK, e1}, {COMMIT, e0}}, "(ours epoch=8); NACK at frontier=", 1},
      {1, {{BEGIN, e1}, {COMMIT, e0}}, "rbe: RESIM episode #2 follower slot=1 mismatch=12 load=12 target=12 (rewind 1 "
                                      "frames, replay 1) epoch=8", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("driver seat " + std::to_string(c.driver_seat));
    Match m(c.driver_seat);
    ASSERT_TRUE(m.start());
    uint32_t mine = m.own_episode(K);
    Msg b = m.first(SYNC, BEGIN);
    EXPECT_EQ(mine, c.driver_seat ? e1 : e0);
    EXPECT_EQ(b.a, K);  // mismatch
    EXPECT_EQ(b.b, K);  // load
    EXPECT_EQ(b.c, K);  // target: the tick before the live one
    // The scripted seat's own BEGIN crosses the driver's on the wire.
    const uint32_t theirs = 1u << 3 | (uint32_t)m.pseat;
    m.sync(theirs, K, K, K, BEGIN);
    if (m.pseat == 0) {
      m.sync(mine, K, K, 0, NACK);  // seat 0 refuses seat 1's
      ASSERT_TRUE(m.until([&] { return m.count(SEAL, -1, theirs) > 0; }));  // the driver follows
      m.follow(theirs, K, K);
    } else {
      ASSERT_TRUE(m.until([&] { return m.count(SYNC, NACK, theirs) > 0; }));
      m.follow(mine, K, K);  // seat 1 yields and follows
    }
    ASSERT_TRUE(m.committed(e0));
    m.pump(20);
    m.step();
    EXPECT_EQ(m.episode_syncs(), c.syncs);
    EXPECT_EQ(m.host.count_lines(c.line), 1);
    EXPECT_EQ(m.host.count_lines("RB abort"), 0);
    EXPECT_EQ(knet_rb_driver_episode_count(m.d), c.episodes);
    Msg post = m.first(POST, -1, e0);
    EXPECT_EQ(post.a, K);
    EXPECT_EQ(post.b, m.truth_digest(K + 1));
    EXPECT_FALSE(m.host.count_lines("RB correction"));  // the committed replay applied it
    m.expect_on_truth();
  }
}

// The scripted seat aborts the driver's own episode while the driver verifies
// it. Class 0 leaves the driver free to open its next episode at once; after
// class 1 it waits 30 ticks. The next late row shows which: with class 0 its
// episode opens on the tick it is found, with class 1 it is deferred and
// retried at the end of the cooldown. The retried episode commits on truth.
TEST(DriverEpisode, PeerAbortClassZeroOpensAtOnceAndClassOneWaitsThirtyTicks) {
  struct Case {
    uint8_t klass;
    uint32_t opens_at;  // the simulated tick at which the next episode opens
    int deferred;       // "cooldown" deferrals logged
  };
  constexpr uint32_t K2 = K + 5;  // the next late row
  const Case cases[] = {{0, K2 + 1, 0}, {1, K + 1 + 30, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE("class " + std::to_string(c.klass));
    Match m(0);
    ASSERT_TRUE(m.start());
    uint32_t E = m.own_episode(K);
    ASSERT_TRUE(m.until([&] { return m.count(POST, -1, E) > 0; }));  // verifying
    m.sync(E, c.klass, K + 1, 0, ABORT);
    ASSERT_TRUE(m.until([&] { return !knet_rb_driver_episode_active(m.d); }));
    EXPECT_EQ(m.host.count_lines(("RB episode dropped by peer epoch=8 load=12 target=12 class=" +
                                  std::to_string(c.klass) + " (peer aborted)").c_str()),
              1);
    EXPECT_EQ(m.count(SYNC, ABORT), 0);  // the peer's abort is not answered with one
    EXPECT_EQ(m.count(SYNC, COMMIT), 0);

    knet_rb_driver_clear_hold(m.d);
    ASSERT_TRUE(m.run_to(K2, K2 - 1));
    ASSERT_TRUE(m.until([&] { return m.sim() >= K2 + 1; }));  // K2 invented
    ASSERT_TRUE(m.until([&] {
      m.feed(m.sim());
      return m.count(SYNC, BEGIN) > m.count(SYNC, BEGIN, E);
    }));
    ASSERT_EQ(m.opened_at.size(), 2u);
    EXPECT_EQ(m.opened_at[1], c.opens_at);
    EXPECT_EQ(m.host.count_lines("RB correction deferred tick=17 slot=1 \xe2\x80\x94 cooldown until 43"), c.deferred);
    EXPECT_EQ(m.host.count_lines("RB correction retried tick=17"), c.deferred);
    Msg b = m.first(SYNC, BEGIN, 2u << 3);  // the driver's second episode
    EXPECT_EQ(b.a, K2);
    EXPECT_EQ(b.b, K2);
    knet_rb_driver_set_hold(m.d, m.sim());
    m.follow(b.epoch, b.b, b.c);
    ASSERT_TRUE(m.committed(b.epoch));
    m.step();
    m.expect_on_truth();
  }
}

// The driver commits its episode while the scripted seat aborts it (that
// seat judged a baseline it took in after its POST went out). The commit
// resets the driver's trackers past the target, but the aborting seat still
// lacks some frame commits of the driver, lost on the wire, and probes for
// them: the driver must still answer each with its digest of that tick, or
// the other seat's confirmation stands there for good.
TEST(DriverEpisode, ProbesAfterACommitTheScriptedSeatAbortedAreAnswered) {
  Match m(0);
  ASSERT_TRUE(m.start());
  uint32_t E = m.own_episode(K);
  Msg b = m.first(SYNC, BEGIN);
  m.follow(E, b.b, b.c);
  ASSERT_TRUE(m.committed(E));
  m.sync(E, 1, K + 1, 0, ABORT);
  ASSERT_TRUE(m.until([&] { return !knet_rb_driver_episode_active(m.d); }));
  EXPECT_EQ(m.host.count_lines("RB episode dropped by peer epoch=8 load=12 target=12 class=1 (peer aborted)"), 1);
  const uint32_t probed[] = {K - 2, K};  // a live tick before the load, the replayed tick
  for (uint32_t t : probed) {
    SCOPED_TRACE("probe of tick " + std::to_string(t));
    m.got.clear();
    m.sync(0, t, 0, 0, PROBE);
    ASSERT_TRUE(m.until([&] { return m.count(FRAME_COMMIT) > 0; }, 1000)) << "no answer";
    Msg fc = m.first(FRAME_COMMIT);
    EXPECT_EQ(fc.a, t);
    EXPECT_EQ(fc.b, m.truth_digest(t + 1));
  }
  m.expect_on_truth();
}

// The scripted seat's baseline reaches the driver only after the driver has
// committed (the POSTs agreed), and it differs. The committed episode stands:
// aborting it in tip-hold would set a fork cap below a load every peer has
// taken, and the corrections that follow could no longer open.
TEST(DriverEpisode, ABaselineTakenInAfterTheCommitAbortsNothing) {
  Match m(0);
  ASSERT_TRUE(m.start());
  uint32_t E = m.own_episode(K);
  m.follow(E, K, K, 0, false);
  ASSERT_TRUE(m.committed(E));
  m.baseline(E, K, 0x1u);
  m.pump(20);
  m.step();
  m.step();
  EXPECT_EQ(m.count(SYNC, ABORT), 0);
  EXPECT_EQ(m.host.count_lines("RB fork cap"), 0);
  EXPECT_EQ(m.host.count_lines("BASELINE FORK"), 0);
  EXPECT_TRUE(knet_rb_driver_episode_active(m.d));  // still in tip-hold
  m.sync(E, K, K, K, COMMIT);
  EXPECT_TRUE(m.until([&] { return knet_rb_driver_hold_settled(m.d); }));
  EXPECT_EQ(m.host.count_lines("RB tip-hold ended epoch=8 held=0 ticks (runway 12) \xe2\x80\x94 every peer committed"), 1);
  m.expect_on_truth();
}

// A peer extends the committed episode in tip-hold four times; the fifth is
// refused and the driver aborts with class 0. Each extension reaches the
// target the BEGIN names, also when that lies past its corrected tick (the
// peer had extended before and that BEGIN was lost): the driver reseals,
// The driver's own episode at K, committed, with live play gone on to
// K + 8 in tip-hold.
void commit_and_play_on_in_tip_hold(Match& m, uint32_t& E) {
  ASSERT_TRUE(m.start());
  E = m.own_episode(K);
  m.follow(E, K, K);
  ASSERT_TRUE(m.committed(E));
  knet_rb_driver_clear_hold(m.d);
  ASSERT_TRUE(m.run_to(K + 8));
  knet_rb_driver_set_hold(m.d, K + 8);
  ASSERT_TRUE(m.until([&] { return m.sim() >= K + 8; }));
}

// replays to it and POSTs that tick.
TEST(DriverEpisode, FourTipExtendsFromAPeerAreFollowedAndTheFifthRefused) {
  Match m(0);
  uint32_t E = 0;
  ASSERT_NO_FATAL_FAILURE(commit_and_play_on_in_tip_hold(m, E));
  for (uint32_t i = 1; i <= 4; ++i) {
    SCOPED_TRACE("extension " + std::to_string(i));
    const uint32_t N = K + 1 + i;
    m.sync(E, N - 1, K, N, BEGIN, 2);
    ASSERT_TRUE(m.until([&] {
      for (auto& x : m.got)
        if (x.type == SEAL && x.epoch == E && x.b == N) return true;
      return false;
    }));
    EXPECT_EQ(m.host.count_lines(("(#" + std::to_string(i) + ", from peer)").c_str()), 1);
    m.follow(E, K, N);
    ASSERT_TRUE(m.committed_at(E, N));
    bool posted = false;
    for (auto& x : m.got)
      if (x.type == POST && x.epoch == E && x.a == N) posted = x.b == m.truth_digest(N + 1);
    EXPECT_TRUE(posted);
  }
  EXPECT_EQ(m.count(SYNC, ABORT), 0);
  m.sync(E, K + 6, K, K + 6, BEGIN, 2);
  ASSERT_TRUE(m.until([&] { return m.count(SYNC, ABORT, E) > 0; }));
  EXPECT_EQ(m.first(SYNC, ABORT, E).a, 0u);  // class 0
  EXPECT_EQ(m.host.count_lines("4 already spent on this episode"), 1);
  EXPECT_FALSE(knet_rb_driver_episode_active(m.d));
  for (auto& x : m.got) EXPECT_FALSE(x.type == SEAL && x.b == K + 6);
  ASSERT_TRUE(m.until([&] { return m.sim() >= K + 8; }));
  m.expect_on_truth();
}

// A follower takes a span of 64 ticks and refuses one of 65, without a NACK:
// the seal mask holds 64 rows.
TEST(DriverEpisode, FollowerSpanOf64TicksOpensAnd65IsRefused) {
  struct Case {
    uint32_t last;  // target - load
    bool opens;
  };
  constexpr uint32_t L = 10;
  const Case cases[] = {{63, true}, {64, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE("span " + std::to_string(c.last + 1));
    Match m(0);
    ASSERT_TRUE(m.start());
    ASSERT_TRUE(m.run_to(80));
    knet_rb_driver_set_hold(m.d, 80);
    const uint32_t E = 1u << 3 | 1u, T = L + c.last;
    m.sync(E, L, L, T, BEGIN);
    m.until([&] { return m.count(SEAL, -1, E) > 0 || m.host.count_lines("RB episode refused"); }, 2000);
    EXPECT_EQ(knet_rb_driver_episode_active(m.d), c.opens);
    EXPECT_EQ(m.host.count_lines(("RB episode refused \xe2\x80\x94 span 10.." + std::to_string(T) +
                                  " exceeds the 64-row seal mask (fork_cap=0)").c_str()),
              c.opens ? 0 : 1);
    m.pump(20);
    m.step();
    EXPECT_EQ(m.count(SYNC, NACK), 0);
    int rows = 0;
    for (auto& x : m.got)
      if (x.type == SEAL && x.epoch == E) {
        EXPECT_EQ(x.a, L);
        EXPECT_EQ(x.b, T);
        rows += x.rows;
      }
    EXPECT_EQ(rows, c.opens ? 64 : 0);
    if (!c.opens) {
      EXPECT_EQ(knet_rb_driver_episode_count(m.d), 0u);
      continue;
    }
    m.follow(E, L, T);
    ASSERT_TRUE(m.committed(E));
    EXPECT_EQ(m.first(POST, -1, E).a, T);
    EXPECT_EQ(m.first(POST, -1, E).b, m.truth_digest(T + 1));
    ASSERT_TRUE(m.until([&] { return m.sim() >= 80; }));
    m.expect_on_truth();
  }
}

// Late rows found in tip-hold extend the driver's own episode: four times it
// sends a tip-extend BEGIN to the late tick (and sends it again, still a
// tip-extend, while the peer has not answered); the fifth is refused and stays
// owed, and once the tip-hold ends it opens a fresh episode that commits.
TEST(DriverEpisode, FourLocalTipExtendsAreSentAndTheFifthWaitsForAFreshEpisode) {
  Match m(0);
  ASSERT_TRUE(m.start());
  uint32_t E = m.own_episode(K);
  m.follow(E, K, K);
  ASSERT_TRUE(m.committed(E));
  uint32_t X = K;
  for (uint32_t i = 1; i <= 5; ++i) {
    SCOPED_TRACE("late row " + std::to_string(i));
    X += 6;
    knet_rb_driver_clear_hold(m.d);
    m.late_row(X);
    if (i == 5) break;
    auto extends = [&] {
      int n = 0;
      for (auto& x : m.got)
        if (x.type == SYNC && x.kind == BEGIN && x.epoch == E && x.c == X) {
          EXPECT_EQ(x.flags, 2u);
          EXPECT_EQ(x.a, X);
          EXPECT_EQ(x.b, K);
          ++n;
        }
      return n;
    };
    ASSERT_TRUE(m.until([&] { return extends() >= 2; }));  // sent, then re-sent unanswered
    EXPECT_EQ(m.host.count_lines(("(#" + std::to_string(i) + ", local)").c_str()), 1);
    m.follow(E, K, X);
    ASSERT_TRUE(m.committed_at(E, X));
  }
  ASSERT_TRUE(m.until([&] { return m.host.count_lines("RB late wire UNAPPLIED stage=tiphold tick=42 slot=1") > 0; }));
  EXPECT_EQ(m.host.count_lines("RB tip-extend refused epoch=8 tick=42 \xe2\x80\x94 4 already spent"), 1);
  for (auto& x : m.got) EXPECT_FALSE(x.type == SYNC && x.c == X && x.epoch == E);
  m.sync(E, K, K, X - 6, COMMIT);  // the peer commits too: the tip-hold ends
  ASSERT_TRUE(m.until([&] { return m.count(SYNC, BEGIN, 2u << 3) > 0; }));
  Msg b = m.first(SYNC, BEGIN, 2u << 3);
  EXPECT_EQ(b.a, X);
  EXPECT_EQ(b.b, X);
  EXPECT_EQ(b.flags & 2u, 0u);
  m.follow(b.epoch, b.b, b.c);
  ASSERT_TRUE(m.committed(b.epoch));
  m.step();
  m.expect_on_truth();
}

// A late row found in tip-hold extends the committed episode, and the
// scripted seat loses that tip-extend BEGIN: it goes on resending its POST of
// the old target, as a peer in tip-hold does. That POST answers nothing, so
// the driver sends the extension again, whether it opened the episode or
// followed the scripted seat's; once the scripted seat takes it, both commit
// the new target and nothing times out.
TEST(DriverEpisode, ALostLocalTipExtendIsSentAgainPastAPostOfTheOldTarget) {
  struct Case {
    bool driver_opens;
    uint32_t load, target;  // of the committed episode
  };
  const Case cases[] = {{true, K, K}, {false, K - 2, K - 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.driver_opens ? "the driver's episode" : "the scripted seat's episode");
    Match m(0);
    ASSERT_TRUE(m.start());
    uint32_t E = 1u << 3 | 1u;  // the scripted seat's first epoch
    if (c.driver_opens) {
      E = m.own_episode(K);
    } else {
      ASSERT_TRUE(m.run_to(K));
      knet_rb_driver_set_hold(m.d, K);
      m.sync(E, c.load, c.load, c.target, BEGIN);
      ASSERT_TRUE(m.until([&] { return m.count(SEAL, -1, E) > 0; }));  // the driver follows
    }
    m.follow(E, c.load, c.target);
    ASSERT_TRUE(m.committed(E));
    const uint32_t X = K + 6;
    knet_rb_driver_clear_hold(m.d);
    m.late_row(X);
    auto extends = [&] {
      int n = 0;
      for (auto& x : m.got) n += x.type == SYNC && x.kind == BEGIN && x.epoch == E && x.c == X && x.flags == 2u;
      return n;
    };
    ASSERT_TRUE(m.until([&] { return extends() > 0; }));
    EXPECT_EQ(m.host.count_lines("(#1, local)"), 1);
    knet_session_send_rb_post(m.peer(), E, c.target, m.truth_digest(c.target + 1), 0, 1);
    m.step();
    m.step();
    m.got.clear();
    ASSERT_TRUE(m.until([&] { return extends() > 0; }, 1000)) << "the extension was not sent again";
    m.follow(E, c.load, X);
    ASSERT_TRUE(m.committed_at(E, X));
    EXPECT_EQ(m.count(SYNC, ABORT), 0);
    EXPECT_EQ(m.host.count_lines("timed out"), 0);
    m.sync(E, X, c.load, X, COMMIT);
    EXPECT_TRUE(m.until([&] { return knet_rb_driver_hold_settled(m.d); }));
    m.expect_on_truth();
  }
}

// The scripted seat extends the committed episode and sends that tip-extend
// BEGIN again, as its resend does while the driver's answer is on the way.
// The resend is the extension the driver already took: it neither reseals
// nor declines it, and the episode commits the extended target.
TEST(DriverEpisode, AResentTipExtendFromAPeerIsTakenOnce) {
  Match m(0);
  uint32_t E = 0;
  ASSERT_NO_FATAL_FAILURE(commit_and_play_on_in_tip_hold(m, E));
  const uint32_t N = K + 2;
  m.sync(E, N, K, N, BEGIN, 2);
  ASSERT_TRUE(m.until([&] { return m.host.count_lines("(#1, from peer)") > 0; }));
  for (int i = 0; i < 3; ++i) {
    m.sync(E, N, K, N, BEGIN, 2);
    m.pump(5);
    m.step();
  }
  m.follow(E, K, N);
  ASSERT_TRUE(m.committed_at(E, N));
  m.pump(5);
  m.step();
  EXPECT_EQ(m.host.count_lines("(#2, from peer)"), 0);
  EXPECT_EQ(m.host.count_lines("RB tip-extend declined"), 0);
  EXPECT_EQ(m.count(SYNC, NACK), 0);
  EXPECT_EQ(m.count(SYNC, ABORT), 0);
  m.expect_on_truth();
}

// The driver leaves its episode, and the message that tells the scripted seat
// so is lost: the scripted seat goes on sending for the episode, and the
// driver answers with that message again. An ABORT after a peer's NACK, and a
// COMMIT after every peer committed (asked by the POST the peer's tip-hold
// resends, never by a COMMIT: peers that all left would answer each other);
// in tip-hold the COMMIT goes again with each POST resend, unasked.
TEST(DriverEpisode, AnEpisodeTheDriverLeftIsAnsweredAgainToAPeerStillInIt) {
  enum How { kNacked, kCommittedAndLeft, kInTipHold };
  struct Case {
    How how;
    uint8_t kind;  // what the driver sends again
  };
  const Case cases[] = {{kNacked, ABORT}, {kCommittedAndLeft, COMMIT}, {kInTipHold, COMMIT}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    Match m(0);
    ASSERT_TRUE(m.start());
    uint32_t E = m.own_episode(K);
    if (c.how == kNacked) {
      m.sync(E, K, K, 0, NACK);
      ASSERT_TRUE(m.until([&] { return m.count(SYNC, ABORT, E) > 0; }));
    } else {
      m.follow(E, K, K);
      ASSERT_TRUE(m.committed(E));
      if (c.how == kCommittedAndLeft) {
        m.sync(E, K, K, K, COMMIT);
        ASSERT_TRUE(m.until([&] { return !knet_rb_driver_episode_active(m.d); }));
      }
    }
    m.pump(60);  // past the resend interval
    m.step();
    m.got.clear();
    if (c.how == kNacked) knet_session_send_rb_post(m.peer(), E, K, m.truth_digest(K + 1), 0, 1);
    if (c.how == kCommittedAndLeft) {
      m.sync(E, K, K, K, COMMIT);
      m.pump(60);
      m.step();
      EXPECT_EQ(m.count(SYNC, COMMIT, E), 0) << "a COMMIT answered a COMMIT";
      knet_session_send_rb_post(m.peer(), E, K, m.truth_digest(K + 1), 0, 1);
    }
    ASSERT_TRUE(m.until([&] { return m.count(SYNC, c.kind, E) > 0; }, 1000)) << "not sent again";
    Msg x = m.first(SYNC, c.kind, E);
    if (c.kind == ABORT) {
      EXPECT_EQ(x.a, 0u);  // the class of a NACKed episode
    } else {
      EXPECT_EQ(x.a, K);
      EXPECT_EQ(x.b, K);
      EXPECT_EQ(x.c, K);
    }
    EXPECT_EQ(m.host.count_lines("timed out"), 0);
  }
}

// "FORCE_MISPREDICT" 5 counts the remote seat once per simulated tick: the
// forced rows fall on every fifth tick, also when the scheduler holds a forced
// tick back for a few polls before it invents the row. The scripted seat
// follows and commits every episode the driver opens for them, and the hold
// counts as settled only once the last correction owed is applied.
TEST(DriverEpisode, ForcedMispredictsFallOnEveryFifthTick) {
  setenv("KNET_RB_FORCE_MISPREDICT", "5", 1);
  Match m(0);
  ASSERT_TRUE(m.start());
  unsetenv("KNET_RB_FORCE_MISPREDICT");
  size_t answered = 0;
  bool held = false;
  ASSERT_TRUE(m.until([&] {
    for (; answered < m.got.size(); ++answered) {
      const Msg& x = m.got[answered];
      if (x.type == SYNC && x.kind == BEGIN) m.follow(x.epoch, x.b, x.c);
      if (x.type == SYNC && x.kind == COMMIT) m.sync(x.epoch, x.a, x.b, x.c, COMMIT);
    }
    if (m.sim() < 31) m.feed(m.sim() + Match::kLead);
    if (m.sim() >= 31 && !held) {  // then every correction owed is applied
      knet_rb_driver_set_hold(m.d, m.sim());
      held = true;
    }
    return knet_rb_driver_hold_settled(m.d);
  }, 10000));
  std::vector<std::string> forced;
  for (auto& l : m.host.lines)
    if (l.find("rbe: forced late row") != std::string::npos) forced.push_back(l);
  const std::vector<std::string> want = {
      "rbe: forced late row slot=1 sim=5 (invent + corrupt)\n",  "rbe: forced late row slot=1 sim=10 (invent + corrupt)\n",
      "rbe: forced late row slot=1 sim=15 (invent + corrupt)\n", "rbe: forced late row slot=1 sim=20 (invent + corrupt)\n",
      "rbe: forced late row slot=1 sim=25 (invent + corrupt)\n", "rbe: forced late row slot=1 sim=30 (invent + corrupt)\n"};
  EXPECT_EQ(forced, want);
  EXPECT_EQ(m.host.count_lines("injected mispredict cancelled"), 0);
  EXPECT_GE(knet_rb_driver_episode_count(m.d), 1u);
  m.expect_on_truth();
}

// The initiator's span edge. A baseline fork at load 12 caps the next load
// below 12, so the next episode loads at 11 whatever its mismatch: a late row
// at 74 gives the span 11..74 (64 ticks), which opens and commits, one at 75
// gives 11..75 (65 ticks), which is refused and sends no BEGIN for it.
TEST(DriverEpisode, InitiatorSpanOf64TicksOpensAnd65IsRefused) {
  struct Case {
    uint32_t late;
    bool opens;
  };
  const Case cases[] = {{74, true}, {75, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE("late row at " + std::to_string(c.late));
    setenv("KNET_RB_LOCKSTEP_TICKS", "0", 1);  // the fork would stop invention for 60 ticks
    Match m(0);
    ASSERT_TRUE(m.start());
    unsetenv("KNET_RB_LOCKSTEP_TICKS");
    uint32_t E = m.own_episode(K);
    m.follow(E, K, K, 0x1u);
    ASSERT_TRUE(m.until([&] { return m.count(SYNC, ABORT, E) > 0; }));
    EXPECT_EQ(m.first(SYNC, ABORT, E).a, 1u);
    EXPECT_EQ(m.host.count_lines("RB fork cap \xe2\x80\x94 next load must be < 12"), 1);
    knet_rb_driver_clear_hold(m.d);
    m.late_row(c.late);
    ASSERT_TRUE(m.until([&] { return m.count(SYNC, BEGIN) > m.count(SYNC, BEGIN, E); }));
    EXPECT_EQ(m.host.count_lines(("RB episode refused \xe2\x80\x94 span 11.." + std::to_string(c.late) +
                                  " exceeds the 64-row seal mask (fork_cap=12)").c_str()),
              c.opens ? 0 : 1);
    // Standing at the hold, the cap would never age out and the correction
    // would stay owed for good: it is lifted and the retry opens uncapped.
    EXPECT_EQ(m.host.count_lines("RB fork cap 12 lifted \xe2\x80\x94 the tick stands at 76 and no load below it"),
              c.opens ? 0 : 1);
    EXPECT_EQ(m.host.count_lines("RB correction retried"), c.opens ? 0 : 1);
    EXPECT_FALSE(knet_rb_driver_hold_settled(m.d));
    Msg b = m.first(SYNC, BEGIN, 2u << 3);  // the driver's second episode
    const uint32_t load = c.opens ? 11u : c.late;
    EXPECT_EQ(b.a, c.late);
    EXPECT_EQ(b.b, load);
    EXPECT_EQ(b.c, c.late);
    int rows = 0;
    for (auto& x : m.got)
      if (x.type == SEAL && x.epoch == b.epoch) rows += x.rows;
    EXPECT_EQ(rows, (int)(c.late - load + 1));
    m.follow(b.epoch, load, c.late);
    ASSERT_TRUE(m.committed(b.epoch));
    EXPECT_EQ(m.host.count_lines("RB fork cap lifted"), c.opens ? 1 : 0);  // by the commit
    m.sync(b.epoch, b.a, b.b, b.c, COMMIT);
    EXPECT_TRUE(m.until([&] { return knet_rb_driver_hold_settled(m.d); }));
    m.expect_on_truth();
  }
}

// A correction refused under a fork cap stays owed. When a later row's
// correction comes in while the owed one waits for its retry, no episode may
// open at the later tick: the state there is still built on the owed row, so
// its baseline would fork. The owed one opens first and its replay runs
// through the later tick as well.
TEST(DriverEpisode, ALaterCorrectionWaitsForTheOneOwedBeforeIt) {
  constexpr uint32_t K2 = 80;  // refused: a load below the cap is too far back
  constexpr uint32_t K3 = 90;  // comes in after the cap aged out of the ring
  setenv("KNET_RB_LOCKSTEP_TICKS", "0", 1);
  Match m(0);
  m.host.depth = 72;  // the cap at 12 ages out at tick 85
  ASSERT_TRUE(m.start());
  unsetenv("KNET_RB_LOCKSTEP_TICKS");
  uint32_t E = m.own_episode(K);
  m.follow(E, K, K, 0x1u);
  ASSERT_TRUE(m.until([&] { return m.count(SYNC, ABORT, E) > 0; }));
  knet_rb_driver_clear_hold(m.d);
  ASSERT_TRUE(m.run_to(K2, K2 - 1));
  ASSERT_TRUE(m.until([&] { return m.sim() >= K2 + 1; }));  // K2 invented
  m.feed(K2 + 1);
  ASSERT_TRUE(m.until([&] { return m.host.count_lines("RB correction retried tick=80") > 0; }));
  EXPECT_EQ(m.count(SYNC, BEGIN), m.count(SYNC, BEGIN, E));
  ASSERT_TRUE(m.run_to(K3, K3 - 1));
  ASSERT_TRUE(m.until([&] { return m.sim() >= K3 + 1; }));  // K3 invented
  ASSERT_TRUE(m.until([&] {
    m.feed(m.sim());
    return m.count(SYNC, BEGIN) > m.count(SYNC, BEGIN, E);
  }));
  EXPECT_EQ(m.host.count_lines("RB correction tick=90 slot=1 waits \xe2\x80\x94 the one owed at tick=80"), 1);
  Msg b = m.first(SYNC, BEGIN, 2u << 3);  // the driver's second episode
  EXPECT_EQ(b.a, K2);
  EXPECT_EQ(b.b, K2);
  EXPECT_GE(b.c, K3);
  knet_rb_driver_set_hold(m.d, m.sim());
  m.follow(b.epoch, b.b, b.c);
  ASSERT_TRUE(m.committed(b.epoch));
  EXPECT_EQ(m.host.count_lines("RB BASELINE FORK"), 1);  // only the one the scripted seat forced
  m.sync(b.epoch, b.a, b.b, b.c, COMMIT);
  EXPECT_TRUE(m.until([&] { return knet_rb_driver_hold_settled(m.d); }));
  m.expect_on_truth();
}

// A chain repair the scripted seat refuses every time stays owed, and the
// plain corrections found behind it wait for it. Live play must stop 64 ticks
// past the repair: further on, the repair ages out of the snapshot ring and
// the corrections behind it no longer fit the seal mask, and all are lost.
// Standing there, the driver retries the repair until the scripted seat takes
// it, and that replay applies the corrections behind it too. The scripted seat
// sends its inputs a little late throughout, so each retry waits for its rows
// and the refusal comes before any replay. With a ring of 68 snapshots the
// repair's load leaves the ring a few ticks past the edge.
TEST(DriverEpisode, ARefusedChainRepairHoldsLivePlayWithinReachOfWhatIsOwed) {
  struct Case {
    const char* name;
    uint8_t refusal;  // the scripted seat's answer to each repair
    size_t ring;      // snapshots the host keeps
  };
  const Case cases[] = {{"NACK, a ring of 68", NACK, 68}, {"NACK", NACK, 120}, {"ABORT class 1", ABORT, 120}};
  constexpr uint32_t X = 20;  // the tick the scripted seat reports a wrong digest of
  constexpr uint32_t Edge = X + 64;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Match m(0);
    m.host.depth = c.ring;
    ASSERT_TRUE(m.start());
    ASSERT_TRUE(m.run_to(X + 2));
    for (uint32_t t = 1; t <= X; ++t)
      knet_session_send_rb_frame_commit(m.peer(), t, m.truth_digest(t + 1) ^ (t == X ? 1u : 0u));
    size_t seen = 0;
    int refused = 0;
    auto repair_begin = [&](Msg* out) {
      for (; seen < m.got.size(); ++seen) {
        const Msg& x = m.got[seen];
        if (x.type == SYNC && x.kind == BEGIN && x.a == X) {
          *out = x;
          ++seen;
          return true;
        }
      }
      return false;
    };
    auto refuse = [&] {
      Msg b;
      while (repair_begin(&b)) {
        if (c.refusal == NACK) m.sync(b.epoch, b.a, b.b, X - 1, NACK);
        else m.sync(b.epoch, 1, m.sim(), 0, ABORT);
        ++refused;
      }
    };
    // No more input for now: the driver invents up to its prediction limit and
    // stands there while the chain check settles, then opens the repair.
    ASSERT_TRUE(m.until([&] {
      refuse();
      return refused > 0 && !knet_rb_driver_episode_active(m.d);
    }));
    EXPECT_EQ(m.host.count_lines("RB chain repair tick=20 local="), 1);
    // The scripted seat plays on two ticks behind and refuses every retry.
    int held_at = -1;
    m.until([&] {
      refuse();
      m.feed(m.sim() > 2 ? m.sim() - 2 : 0);
      if (held_at < 0 && m.host.count_lines("live play held")) held_at = refused;
      return m.sim() >= X + 150 || knet_rb_driver_desync_stop(m.d, nullptr, nullptr, nullptr, nullptr) ||
             (held_at >= 0 && refused >= held_at + 3);
    }, 8000);
    EXPECT_EQ(m.host.count_lines("LOST"), 0);
    EXPECT_FALSE(knet_rb_driver_desync_stop(m.d, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(m.sim(), Edge);
    EXPECT_EQ(m.host.count_lines("RB live play held at sim=84 \xe2\x80\x94 the repair of tick=20 seat=1"), 1);
    EXPECT_GE(m.host.count_lines("waits \xe2\x80\x94 the one owed at tick=20 slot=1"), 1);
    EXPECT_GE(m.host.count_lines("RB chain repair retried tick=20 seat=1"), 3);
    for (uint32_t at : m.opened_at) EXPECT_LE(at, Edge);  // no retry opens past the edge
    // The next retry is taken: its replay reaches the tick before the edge.
    Msg b;
    ASSERT_TRUE(m.until([&] { return repair_begin(&b); }));
    EXPECT_EQ(b.b, X);
    EXPECT_EQ(b.c, Edge - 1);
    m.feed(b.c);
    m.follow(b.epoch, b.b, b.c);
    ASSERT_NO_FATAL_FAILURE(m.commit_then_settle(b, Edge + 20));
    EXPECT_EQ(m.host.count_lines("LOST"), 0);
    for (auto& x : m.got)  // the corrections behind the repair never opened
      EXPECT_TRUE(x.type != SYNC || x.kind != BEGIN || x.a == X) << "a BEGIN for tick " << x.a;
    m.expect_on_truth();
  }
}

// A chain repair whose replay runs and which the scripted seat then refuses
// (it answers the driver's POST with a NACK or an ABORT) has not committed, so
// it is still owed, and live play must stop 64 ticks past it as for any owed
// repair. Run on, the repair's tick leaves the snapshot ring and the digest
// window: the divergence is never repaired and the driver never stops. The
// scripted seat plays on in time and sends its rows with each BEGIN, so every
// retry replays before it is refused. After NACKs, once live play is held it
// takes the next retry, which commits on truth. An ABORT of class 1 is the
// peer's verdict on the replay: at the second the driver stops with a desync.
TEST(DriverEpisode, ARepairRefusedAfterItsReplayStaysOwed) {
  struct Case {
    const char* name;
    uint8_t refusal;
    bool stops;
  };
  const Case cases[] = {{"NACK", NACK, false}, {"ABORT class 1", ABORT, true}};
  constexpr uint32_t X = 20;  // the tick the scripted seat reports a wrong digest of
  constexpr uint32_t Edge = X + 64;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Match m(0);
    ASSERT_TRUE(m.start());
    ASSERT_TRUE(m.run_to(X + 2));
    knet_rb_driver_set_hold(m.d, X + 2);  // standing on real rows while the chain check settles
    for (uint32_t t = 1; t <= X; ++t)
      knet_session_send_rb_frame_commit(m.peer(), t, m.truth_digest(t + 1) ^ (t == X ? 1u : 0u));
    size_t seen = 0;
    int refused = 0;
    bool take = false;
    std::vector<uint32_t> repairs;
    uint32_t no = 0;
    Msg last{};
    // Each repair BEGIN gets the scripted seat's rows and baseline; its POST
    // is then refused, or, once taken, answered with the scripted seat's own.
    auto answer = [&] {
      for (; seen < m.got.size(); ++seen) {
        const Msg x = m.got[seen];
        if (x.type == SYNC && x.kind == BEGIN && x.a == X && (repairs.empty() || x.epoch != repairs.back())) {
          repairs.push_back(x.epoch);
          last = x;
          m.follow(x.epoch, x.b, x.c, 0, true, take);
        } else if (x.type == POST && !take && !repairs.empty() && x.epoch == repairs.back() && x.epoch != no) {
          no = x.epoch;  // once: a POST sent again is not refused again
          if (c.refusal == NACK) m.sync(x.epoch, X, last.b, X - 1, NACK);
          else m.sync(x.epoch, 1, m.sim(), 0, ABORT);
          ++refused;
        }
      }
    };
    ASSERT_TRUE(m.until([&] {
      answer();
      return refused > 0;
    }));
    EXPECT_EQ(m.host.count_lines("RB chain repair tick=20 local="), 1);
    knet_rb_driver_clear_hold(m.d);
    int held_at = -1;
    m.until([&] {
      answer();
      m.feed(m.sim() + Match::kLead);
      if (held_at < 0 && m.host.count_lines("live play held")) held_at = refused;
      return m.sim() >= X + 150 || knet_rb_driver_desync_stop(m.d, nullptr, nullptr, nullptr, nullptr) ||
             (held_at >= 0 && refused >= held_at + 2);
    }, 8000);
    const char* owed = "after its replay \xe2\x80\x94 tick=20 seat=1 stays owed";
    m.until([&] { return m.host.count_lines(owed) >= refused; }, 1000);  // the last refusal taken in
    EXPECT_EQ(m.host.count_lines(owed), refused);
    if (c.stops) {
      uint32_t tick = 0;
      const char* part = nullptr;
      ASSERT_TRUE(knet_rb_driver_desync_stop(m.d, &tick, &part, nullptr, nullptr))
          << "live play ran on to " << m.sim() << " with the repair refused after its replay";
      EXPECT_EQ(tick, X);
      EXPECT_STREQ(part, "repair refused");
      EXPECT_EQ(refused, 2);
      EXPECT_LE(m.sim(), Edge);
      continue;
    }
    EXPECT_EQ(m.sim(), Edge) << "live play ran on with the repair refused after its replay";
    EXPECT_EQ(m.host.count_lines("RB live play held at sim=84 \xe2\x80\x94 the repair of tick=20 seat=1"), 1);
    EXPECT_GE(refused, 3);
    EXPECT_FALSE(knet_rb_driver_desync_stop(m.d, nullptr, nullptr, nullptr, nullptr));
    // The scripted seat takes the next repair: it must come and commit.
    take = true;
    const size_t refused_repairs = repairs.size();
    ASSERT_TRUE(m.until([&] {
      answer();
      m.feed(m.sim() + Match::kLead);
      return repairs.size() > refused_repairs;
    })) << "no repair of tick 20 opens any more; sim=" << m.sim();
    EXPECT_EQ(last.b, X);
    EXPECT_EQ(last.c, Edge - 1);
    ASSERT_NO_FATAL_FAILURE(m.commit_then_settle(last, Edge + 20));
    EXPECT_EQ(m.host.count_lines("LOST"), 0);
    m.expect_on_truth();
  }
}

// Repair episodes: the initiator flags every BEGIN of a repair (bit 2), and a
// follower of a flagged episode judges its forks as the initiator does. A
// POST fork of a repair stops the follower with the desync read-out, after
// its class-1 ABORT went out, so the initiator never waits for a POST; an
// ordinary episode's POST fork only aborts. A repair's first baseline fork
// aborts (the next load goes below it), a second stops, also when it arrives
// after the episode ended. A deferred follow keeps the flag. As initiator of a
// chain repair the driver flags its BEGIN, the resends and its tip-extend,
// and no ordinary episode's.
enum : uint8_t { REPAIR = 4 };

// The scripted seat's line for each stop: the ABORT first, then the stop.
bool aborted_then_stopped(const Match& m, uint32_t E) {
  const std::string abort = "RB abort epoch=" + std::to_string(E) + " ";
  size_t a = SIZE_MAX, st = SIZE_MAX;
  for (size_t i = 0; i < m.host.lines.size(); ++i) {
    if (a == SIZE_MAX && m.host.lines[i].find(abort) != std::string::npos) a = i;
    if (st == SIZE_MAX && m.host.lines[i].find("RB DESYNC STOP") != std::string::npos) st = i;
  }
  return a != SIZE_MAX && st != SIZE_MAX && a < st;
}

enum Script { PostDiffers, BaselineForks, BaselineForksLate, DeferredPostDiffers, Initiator };
struct RepairCase {
  const char* name;
  Script script;
  uint8_t flags;
  int forks;          // baseline forks the scripted initiator sends
  bool stops;
  const char* partition;
};

// One row: ASSERTs end the row, not the table.
void repair_row(const RepairCase& c) {
  Match m(0);
  ASSERT_TRUE(m.start());
  if (c.script == Initiator) {
    constexpr uint32_t X = 20;  // the tick the scripted seat reports a wrong digest of
    ASSERT_TRUE(m.run_to(X + 2));
    knet_rb_driver_set_hold(m.d, X + 2);
    for (uint32_t t = 1; t <= X; ++t)
      knet_session_send_rb_frame_commit(m.peer(), t, m.truth_digest(t + 1) ^ (t == X ? 1u : 0u));
    // Unanswered, the repair's BEGIN goes again: every copy is flagged.
    ASSERT_TRUE(m.until([&] { return m.count(SYNC, BEGIN) >= 3; }));
    const Msg b = m.first(SYNC, BEGIN);
    EXPECT_EQ(b.a, X);
    for (auto& x : m.got) {
      if (x.type == SYNC && x.kind == BEGIN) {
        EXPECT_EQ(x.flags & (REPAIR | 2u), REPAIR);
      }
    }
    EXPECT_EQ(m.host.count_lines("rbe: RESIM episode #1 initiator repair slot=1 mismatch=20"), 1);
    m.follow(b.epoch, b.b, b.c);
    ASSERT_TRUE(m.committed(b.epoch));
    // A late row in its tip-hold extends it: the tip-extend is flagged too.
    knet_rb_driver_clear_hold(m.d);
    const uint32_t X2 = b.c + 8;
    m.late_row(X2);
    ASSERT_TRUE(m.until([&] {
      for (auto& x : m.got)
        if (x.type == SYNC && x.kind == BEGIN && x.epoch == b.epoch && (x.flags & 2u)) return true;
      return false;
    }));
    for (auto& x : m.got) {
      if (x.type == SYNC && x.kind == BEGIN && x.epoch == b.epoch && (x.flags & 2u)) {
        EXPECT_EQ(x.flags & REPAIR, REPAIR);
        EXPECT_EQ(x.c, X2);
      }
    }
    m.follow(b.epoch, b.b, X2);
    ASSERT_TRUE(m.until([&] { return m.count(SYNC, COMMIT, b.epoch) == 2; }));
    m.sync(b.epoch, X2, b.b, X2, COMMIT);
    // The next episode is an ordinary one: no flag.
    knet_rb_driver_clear_hold(m.d);
    const uint32_t X3 = X2 + 6;
    m.late_row(X3);
    ASSERT_TRUE(m.until([&] { return m.count(SYNC, BEGIN, 2u << 3) > 0; }));
    const Msg o = m.first(SYNC, BEGIN, 2u << 3);
    EXPECT_EQ(o.a, X3);
    EXPECT_EQ(o.flags & REPAIR, 0u);
    m.follow(o.epoch, o.b, o.c);
    ASSERT_TRUE(m.committed(o.epoch));
    EXPECT_EQ(m.host.count_lines("rbe: RESIM episode #2 initiator slot=1"), 1);
    EXPECT_FALSE(knet_rb_driver_desync_stop(m.d, nullptr, nullptr, nullptr, nullptr));
    m.step();
    m.expect_on_truth();
    return;
  }
  // The scripted seat initiates: epochs 9, 17, ... of seat 1.
  constexpr uint32_t L = 40, T = 44, S = 50;
  ASSERT_TRUE(m.run_to(c.script == DeferredPostDiffers ? L - 8 : S));
  knet_rb_driver_set_hold(m.d, m.sim());
  uint32_t E = 1u << 3 | 1u, stop_tick = T, last = E;
  if (c.script == PostDiffers || c.script == DeferredPostDiffers) {
    const uint32_t l = L, t = c.script == DeferredPostDiffers ? L : T;
    stop_tick = t;
    m.sync(E, l, l, t, BEGIN, c.flags);
    if (c.script == DeferredPostDiffers) {
      ASSERT_TRUE(m.until([&] { return m.host.count_lines("RB follow deferred epoch=9 span=40..40") > 0; }));
      knet_rb_driver_clear_hold(m.d);
      knet_rb_driver_set_hold(m.d, L + 1);
      ASSERT_TRUE(m.run_to(L));
    }
    ASSERT_TRUE(m.until([&] { return m.count(SEAL, -1, E) > 0; }));
    EXPECT_EQ(m.host.count_lines("RB follow resumed epoch=9"), c.script == DeferredPostDiffers ? 1 : 0);
    EXPECT_EQ(m.host.count_lines(c.flags ? "rbe: RESIM episode #1 follower repair slot=0"
                                         : "rbe: RESIM episode #1 follower slot=0"),
              1);
    m.follow(E, l, t, 0, true, false);
    knet_session_send_rb_post(m.peer(), E, t, m.truth_digest(t + 1) ^ 0x10u, 0, 1);
  } else {
    // Each repair loads 10 ticks below the one before, as the initiator's
    // fork cap makes it.
    for (int k = 0; k < c.forks; ++k) {
      last = (uint32_t)(k + 1) << 3 | 1u;
      const uint32_t l = L - 10u * (uint32_t)k;
      stop_tick = l;
      m.sync(last, l, l, T, BEGIN, c.flags);
      ASSERT_TRUE(m.until([&] { return m.count(SEAL, -1, last) > 0; }));
      const bool late = c.script == BaselineForksLate && k == 1;
      m.follow(last, l, T, late ? 0 : 0x1u, !late, false);
      if (late) {
        // Its ABORT overtakes the baseline that forks.
        ASSERT_TRUE(m.until([&] { return m.count(POST, -1, last) > 0; }));
        m.sync(last, 1, m.sim(), 0, ABORT);
        m.baseline(last, l, 0x1u);
        ASSERT_TRUE(m.until([&] { return m.host.count_lines("(arrived after epoch=17 ended)") > 0; }));
      } else {
        ASSERT_TRUE(m.until([&] { return m.count(SYNC, ABORT, last) > 0; }));
      }
    }
    E = last;
  }
  ASSERT_TRUE(m.until([&] {
    return m.count(SYNC, ABORT, E) > 0 && (!c.stops || knet_rb_driver_desync_stop(m.d, nullptr, nullptr, nullptr,
                                                                                 nullptr));
  }));
  EXPECT_EQ(m.first(SYNC, ABORT, E).a, 1u);  // class 1
  uint32_t tick = 0, local = 0, peer = 0;
  const char* part = nullptr;
  EXPECT_EQ(knet_rb_driver_desync_stop(m.d, &tick, &part, &local, &peer), c.stops);
  if (c.stops) {
    EXPECT_TRUE(aborted_then_stopped(m, E));
    EXPECT_EQ(tick, stop_tick);
    EXPECT_STREQ(part, c.partition);
    if (c.script == PostDiffers || c.script == DeferredPostDiffers) {
      EXPECT_EQ(local, m.truth_digest(stop_tick + 1));
      EXPECT_EQ(peer, m.truth_digest(stop_tick + 1) ^ 0x10u);
    } else {
      rb_test::ToyState at = m.truth_state(stop_tick);
      EXPECT_EQ(local, rb_test::toy_digest(at));
      EXPECT_EQ(peer, rb_test::toy_digest(at) ^ 0x1u);
    }
    EXPECT_EQ(m.host.count_lines(("RB DESYNC STOP tick=" + std::to_string(stop_tick) + " partition=" +
                                  c.partition).c_str()),
              1);
    return;
  }
  EXPECT_EQ(m.host.count_lines("RB DESYNC STOP"), 0);
  knet_rb_driver_clear_hold(m.d);  // play goes on
  ASSERT_TRUE(m.run_to(S + 20));
  m.expect_on_truth();
}

TEST(DriverEpisode, RepairEpisodesAreJudgedAlikeOnEverySeat) {
  const RepairCase cases[] = {
      {"flagged, POST differs", PostDiffers, REPAIR, 0, true, "post"},
      {"unflagged, POST differs", PostDiffers, 0, 0, false, nullptr},
      {"flagged, baseline forks once", BaselineForks, REPAIR, 1, false, nullptr},
      {"flagged, baseline forks twice", BaselineForks, REPAIR, 2, true, "other"},
      {"flagged, second fork after the episode ended", BaselineForksLate, REPAIR, 2, true, "other"},
      {"unflagged, baseline forks twice", BaselineForks, 0, 2, false, nullptr},
      {"flagged, deferred for its load, POST differs", DeferredPostDiffers, REPAIR, 0, true, "post"},
      {"the driver initiates a chain repair", Initiator, 0, 0, false, nullptr},
  };
  for (const RepairCase& c : cases) {
    SCOPED_TRACE(c.name);
    repair_row(c);
  }
}

}  // namespace
