// One rollback peer in its own process: a real peer session, the toy host and
// the rollback driver, with seeded mashed inputs. Runs to a hold tick, waits
// until it is settled and confirmed, keeps answering its peers for a while,
// then prints one "result" line. With --settled-dir every peer also waits for
// the others to settle first: one that left early would strand a peer still
// asking for the last frame commits.
//   tova_net_rb_peer --seats N --seat K [--hub] [--peer 127.0.0.1:PORT] --ticks T --seed S
//                    [--inline] [--frame-ms M] [--salt X] [--corrupt-at T] [--quiesce] [--quiesce-after-ms M] [--vanish-at T] [--timeout-ms M]
//                    [--cart PATH]  (the game host over a session of that cartridge, one console per seat)
//                    [--settled-dir DIR]  (a file per settled seat, shared by the match's peers)
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <unistd.h>

#include "net/session/knet_session.h"
#include "platform/knet_os.h"
#include "toy_host.h"
#ifdef TOVA_RB_PEER_CART
#include "cart_host.h"
#else
namespace rb_test {
struct CartHost {  // built without the translated program: toy host only
  bool open(const std::string&, int, ToyHost&) { return false; }
  KNetRbHost table() { return {}; }
  void simulate() {}
  uint32_t digest() const { return 0; }
  uint32_t offline_digest(uint32_t) const { return 0; }
};
}  // namespace rb_test
#endif

namespace {

uint32_t g_seed = 1;
int g_seat = 0;

// Mashed buttons: each seat holds a value for a few ticks, then changes.
void local_input(uint32_t tick, KNetInputSample* out, void*) {
  uint32_t x = g_seed ^ (uint32_t)(g_seat + 1) * 0x9E3779B9u ^ (tick / 5) * 0x85EBCA6Bu;
  x ^= x >> 15;
  x *= 0x2C1B3C6Du;
  x ^= x >> 12;
  out->length = 2;
  out->payload[0] = (uint8_t)x;
  out->payload[1] = (uint8_t)(x >> 8) & 3;  // keys only: no checkpoint request
}

uint64_t now_ms(void*) { return knet_os_monotonic_ms(); }

bool touch(const std::string& path) {
  FILE* f = fopen(path.c_str(), "w");
  return f && fclose(f) == 0;
}

// Rollback admits from the driver; the lockstep callback is unused.
void remote_inputs(uint32_t, const KNetInputSample*, int, void*) {}

}  // namespace

int main(int argc, char** argv) {
  int seats = 2, timeout_ms = 60000, frame_ms = 8, quiesce_after_ms = -1;
  uint32_t ticks = 600, salt = 0, corrupt_at = UINT32_MAX, vanish_at = UINT32_MAX;
  bool hub = false, inline_shape = false, quiesce = false;
  std::string peer, bind = "127.0.0.1:0", cart, settled_dir;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto next = [&]() { return i + 1 < argc ? argv[++i] : ""; };
    if (a == "--seats") seats = atoi(next());
    else if (a == "--seat") g_seat = atoi(next());
    else if (a == "--ticks") ticks = (uint32_t)strtoul(next(), nullptr, 10);
    else if (a == "--seed") g_seed = (uint32_t)strtoul(next(), nullptr, 10);
    else if (a == "--hub") hub = true;
    else if (a == "--peer") peer = next();
    else if (a == "--inline") inline_shape = true;
    else if (a == "--salt") salt = (uint32_t)strtoul(next(), nullptr, 10);
    else if (a == "--corrupt-at") corrupt_at = (uint32_t)strtoul(next(), nullptr, 10);
    else if (a == "--vanish-at") vanish_at = (uint32_t)strtoul(next(), nullptr, 10);
    else if (a == "--quiesce") quiesce = true;
    else if (a == "--frame-ms") frame_ms = atoi(next());
    else if (a == "--quiesce-after-ms") quiesce_after_ms = atoi(next());
    else if (a == "--timeout-ms") timeout_ms = atoi(next());
    else if (a == "--cart") cart = next();
    else if (a == "--settled-dir") settled_dir = next();
    else {
      fprintf(stderr, "rb peer: unknown argument %s\n", a.c_str());
      return 2;
    }
  }
  KNetSessionConfig c{};
  c.seat_count = (uint8_t)seats;
  c.local_seat = (uint8_t)g_seat;
  c.input_delay = 2;
  c.input_redundancy = 3;
  c.match_word = 0x52424D54u ^ g_seed;
  c.session_word = 0x53455353u;
  KNetSessionHooks hk{};
  hk.local_input = local_input;
  hk.now_ms = now_ms;
  hk.remote_inputs = remote_inputs;
  KNetSession* session = knet_session_create(&c, &hk);
  if (!session) return 2;
  int rc = g_seat == 0 ? (hub ? knet_session_start_lan_hub(session, bind.c_str())
                              : knet_session_start_lan(session, bind.c_str(), ""))
                       : knet_session_start_lan(session, bind.c_str(), peer.c_str());
  if (rc != 0) return 2;
  if (g_seat == 0) {
    printf("port %d\n", knet_session_local_port(session));
    fflush(stdout);
  }
  rb_test::ToyHost host;
  host.digest_salt = salt ? salt * 0x9E3779B1u + (uint32_t)g_seat : 0;
  host.echo = getenv("RB_PEER_ECHO") != nullptr;
  rb_test::CartHost game;
  if (!cart.empty() && !game.open(cart, seats, host)) {
    fprintf(stderr, "rb peer: cannot open %s\n", cart.c_str());
    return 2;
  }
  KNetRbHost table = cart.empty() ? host.table(inline_shape) : game.table();
  uint32_t local_seat = (uint32_t)g_seat;
  int32_t seat_count = seats, delay = 2, prediction = 8;
  KNetRbDriverConfig cfg{};
  cfg.session = &session;
  cfg.local_seat = &local_seat;
  cfg.seat_count = &seat_count;
  cfg.input_delay = &delay;
  cfg.prediction = &prediction;
  cfg.replay_shape = inline_shape ? 0 : 1;
  cfg.snap_depth = 120;
  cfg.name = "toy_rb";
  cfg.env_prefix = "TOY_RB";
  KNetRbDriver* d = knet_rb_driver_create();
  knet_rb_driver_set_identity(d, 0xB0117u, 0xC0417u);
  uint64_t start = knet_os_monotonic_ms(), end = start + (uint64_t)timeout_ms;
  while (!knet_session_is_running(session) && knet_os_monotonic_ms() < end) {
    knet_session_pump(session);
    knet_session_wait_recv(session, 1);
  }
  if (!knet_rb_driver_start(d, &cfg, &table)) return 2;
  uint64_t settled_at = 0, all_settled_at = 0, done_ms = 0, next_live = 0;
  bool corrupted = false, quiesce_asked = false, hold = false, mark_written = false;
  while (knet_os_monotonic_ms() < end) {
    if (knet_rb_driver_sim_tick(d) >= vanish_at) return 3;  // gone without a word
    knet_session_pump(session);
    // Live ticks at a steady frame rate, like a game; episodes run between.
    if (knet_os_monotonic_ms() < next_live && !knet_rb_driver_episode_active(d)) {
      knet_session_wait_recv(session, 1);
      continue;
    }
    // The hold also stops invention, so it is set only at the last tick; checked
    // before every poll, since a whole replay inside one poll moves the tick too.
    if (knet_rb_driver_sim_tick(d) >= ticks && !hold) {
      knet_rb_driver_set_hold(d, ticks);
      hold = true;
    }
    int r = knet_rb_driver_poll_admit(d);
    if (r == 1) next_live = knet_os_monotonic_ms() + (uint64_t)frame_ms;
    if (r == 1 || r == 2) {
      if (cart.empty()) host.simulate();
      else game.simulate();
      knet_rb_driver_finish_frame(d);
      if (!corrupted && r == 1 && knet_rb_driver_sim_tick(d) == corrupt_at + 1) {
        host.state.acc[0] ^= 0x40u;  // one stray write
        corrupted = true;
      }
      continue;
    }
    if (knet_rb_driver_desync_stop(d, nullptr, nullptr, nullptr, nullptr)) break;
    bool settled = knet_rb_driver_hold_settled(d) && knet_rb_driver_confirmed_through(d) + 1 >= ticks;
    if (settled && !settled_at) settled_at = knet_os_monotonic_ms();
    if (!settled) settled_at = 0;
    bool others_settled = true;
    if (!settled_dir.empty()) {
      std::string mine = settled_dir + "/settled." + std::to_string(g_seat);
      if (settled && !mark_written) mark_written = touch(mine);
      if (!settled && mark_written) mark_written = unlink(mine.c_str()) != 0;
      for (int k = 0; k < seats && others_settled; ++k)
        others_settled = access((settled_dir + "/settled." + std::to_string(k)).c_str(), F_OK) == 0;
      if (others_settled && !all_settled_at) all_settled_at = knet_os_monotonic_ms();
      if (!others_settled) all_settled_at = 0;
    }
    bool late = quiesce_after_ms >= 0 && knet_os_monotonic_ms() > start + (uint64_t)quiesce_after_ms;
    if ((settled_at || late) && quiesce && !quiesce_asked) {
      knet_rb_driver_request_quiesce(d);
      quiesce_asked = true;
    }
    uint32_t q = knet_rb_driver_quiesce_state(d);
    bool drained = !quiesce || q >= 2;
    if (settled_at && drained && others_settled && knet_os_monotonic_ms() > settled_at + 1500 &&
        (settled_dir.empty() || knet_os_monotonic_ms() > all_settled_at + 500)) {
      done_ms = knet_os_monotonic_ms() - start;
      break;
    }
    if (quiesce_asked && q == 3) break;
    knet_session_wait_recv(session, 1);
  }
  uint32_t dt = 0, dl = 0, dp = 0;
  const char* dpart = "-";
  bool stopped = knet_rb_driver_desync_stop(d, &dt, &dpart, &dl, &dp);
  uint32_t sim = knet_rb_driver_sim_tick(d);
  const char* fork_part = "-";
  knet_rb_driver_last_fork(d, nullptr, &fork_part);
  if (!fork_part) fork_part = "-";
  if (getenv("RB_PEER_ECHO")) {
    char state[512];
    knet_rb_driver_debug_state(d, state, sizeof state);
    fprintf(stderr, "%s\n", state);
    for (auto& [t, rows] : host.played) {
      fprintf(stderr, "played %u", t);
      for (auto& r : rows) fprintf(stderr, " %03x", r.buttons);
      fprintf(stderr, "\n");
    }
  }
  uint32_t last = sim ? sim - 1 : 0;
  printf("result seat=%d sim=%u hash=%08x offline=%08x rows=%08x confirmed=%u episodes=%u resim=%llu invent=%u "
         "forks=%u settled=%d quiesce=%u lost=%d fork_lines=%d not_restored=%d timed_out=%d chain_repair=%d "
         "desync_stop=%d desync_part=%s refusal=%s lobby=%d boot_mismatch=%d forced_forks=%d baseline_aborts=%d "
         "fork_part=%s cap_lowered=%d cap_lifted=%d episode_timeouts=%d tiphold_expired=%d rtt=%u ms=%llu\n",
         g_seat, sim, cart.empty() ? host.digest() : game.digest(),
         cart.empty() ? host.offline_digest(last) : game.offline_digest(last), host.rows_chain(last),
         knet_rb_driver_confirmed_through(d), knet_rb_driver_episode_count(d),
         (unsigned long long)knet_rb_driver_resim_ticks(d), knet_rb_driver_invent_count(d),
         knet_rb_driver_desync_count(d), done_ms ? 1 : 0, knet_rb_driver_quiesce_state(d),
         host.count_lines("LOST"), host.count_lines("FORK"), host.count_lines("NOT restored"),
         host.count_lines("TIMED OUT"), host.count_lines("chain repair"), stopped ? 1 : 0, dpart,
         knet_rb_driver_refusal(d) ? knet_rb_driver_refusal(d) : "-", host.lobby_requests,
         host.count_lines("BOOT DIGEST MISMATCH"), host.count_lines("forced fork verdict"),
         host.count_lines("baseline digest fork"), fork_part, host.count_lines("RB fork cap \xe2\x80\x94 next load"),
         host.count_lines("RB fork cap lifted"), host.count_lines("timed out waiting for peer"),
         host.count_lines("RB tip-hold expired"), knet_rb_driver_rtt_estimate_ms(d),
         (unsigned long long)done_ms);
  fflush(stdout);
  knet_rb_driver_destroy(d);
  knet_session_destroy(session);
  return 0;
}
