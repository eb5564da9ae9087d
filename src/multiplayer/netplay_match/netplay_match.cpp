/*
 * Runs one linked match between peers, from the start-up agreement through play to an agreed
 * checkpoint or a failure. poll() is the pump: it services the transport, then acts by state, so
 * agreement comes first, then start_driver(), then ticks through the rollback driver or, without
 * one, the delay-based path. A checkpoint is planned as a future tick, pinned in the host, reached
 * by normal play and then agreed with the peers. Errors met while polling end in fail(), which
 * keeps the text, picks the goodbye reason and releases the driver. The driver and the agreement
 * objects use the transport, so they are torn down before it.
 */
#include "multiplayer/netplay_match/netplay_match.h"

#include <cstdio>
#include <exception>
#include <new>
#include <stdexcept>

#include "multiplayer/netplay/netplay_seat_names.h"
#include "multiplayer/netplay/paired_checkpoint.h"
#include "net/snap_ring/rbe_snap_ring.h"

namespace oxbow {

namespace {

constexpr std::uint32_t kNoTick = 0xFFFFFFFFu;
// Ticks between a seen request and the boundary. The largest accepted input delay (20) plus
// prediction (16) is 36, so 64 leaves the boundary ahead of the running game.
constexpr std::uint32_t kCheckpointLead = 64;
// Largest request tick that can take the lead without wrapping: 0xFFFFFFBF + 64 = 0xFFFFFFFF.
constexpr std::uint32_t kLastPlannable = 0xFFFFFFBFu;
constexpr char kLobbyText[] = "rollback driver requested return to lobby";
constexpr char kNotAgreed[] = "GBA checkpoint has not been agreed";

std::uint64_t now_ms() { return static_cast<std::uint64_t>(rbe_mono_ms()); }

void check_options(const GbaMultiplayerSession& session, const GbaNetplayMatchOptions& o) {
    const std::size_t seats = session.size();
    const KNetSessionConfig& c = o.session_config;
    // One bit per seat, so three seats give (1 << 3) - 1 = 7. The config may leave its mask at 0
    // or name all seats; a partial mask is rejected.
    const std::uint32_t full = (1u << seats) - 1u;
    const bool valid = seats >= 2 && seats <= 4 && c.seat_count == seats && c.local_seat < seats &&
                       c.spectator_slot == 0 && (c.seat_mask == 0 || c.seat_mask == full) && c.match_word != 0 &&
                       c.input_delay >= 2 && c.input_delay <= 20 && o.prediction >= 6 && o.prediction <= 16 &&
                       o.identity_word != 0 && !o.identity.empty();
    if (!valid) throw std::invalid_argument("invalid GBA cable match configuration");
}

}  // namespace

GbaNetplayMatch::GbaNetplayMatch(GbaMultiplayerSession& s, GbaNetplayMatchOptions options)
    : session(s),
      config(options.session_config),
      identity(std::move(options.identity)),
      identity_word(options.identity_word),
      start_seconds(options.start_seconds),
      prediction(options.prediction),
      rollback(options.rollback),
      force_turn(options.force_turn),
      finish_tick(options.finish_tick),
      resumed(options.resumed),
      host(s) {
    // The initialiser list moved the identity out of options, so it is copied back for
    // check_options(), which rejects an empty one.
    options.identity = identity;
    check_options(session, options);
    // A fresh match has to begin at clock 0. A session that has already run is accepted only with
    // the resumed flag, which leads to the checkpoint agreement below.
    if (!resumed && session.clock() != 0) {
        throw std::invalid_argument("an advanced session requires paired checkpoint startup");
    }
    local_seat = config.local_seat;
    seats = config.seat_count;
    // These copies are members because the driver configuration takes their addresses; they have
    // to stay in place for as long as the driver exists.
    live_delay = config.input_delay;
    live_prediction = static_cast<std::int32_t>(prediction);
    seat_mask = (1u << seats) - 1u;

    // Peers whose settings differ in any of these fail to agree at start.
    startup_identity = identity + "|gba-match/2:" + std::to_string(identity_word) + ":" +
                       std::to_string(config.session_word) + ":" + std::to_string(live_delay) + ":" +
                       std::to_string(live_prediction) + ":" + (rollback ? "1" : "0") + ":" +
                       (force_turn ? "1" : "0") + ":" + std::to_string(finish_tick);

    // Keys fill bits 0 to 9 and the checkpoint request travels as bit 10 of the same word, so keys
    // 0x005 with a request become 0x405. The mask keeps an input source from setting the request
    // bit itself.
    host.seat_input = [this](std::uint32_t tick) -> std::uint16_t {
        std::uint16_t keys = input_source ? static_cast<std::uint16_t>(input_source(tick) & 0x3FFu) : 0;
        if (checkpoint_requested) keys |= static_cast<std::uint16_t>(GbaNetplayHost::kCheckpointBit);
        return keys;
    };
    const KNetSessionHooks hooks = host.delay_callbacks();
    peer = knet_session_create(&config, &hooks);
    if (!peer) throw std::runtime_error("cannot create GBA match transport");
    peer_session = peer;
    // BYEs carry a word of this match's start-up identity, which a stranger
    // who merely knows the session number cannot make.
    knet_session_set_bye_word(peer, knet_proto_checksum(startup_identity.data(), startup_identity.size()) | 1u);
    // Exactly one of the two objects is created, and poll() relies on that while the state is
    // starting.
    if (resumed) {
        agreement = std::make_unique<GbaNetplayCheckpointAgreement>(host, peer_session, local_seat, startup_identity,
                                                                    kNoTick, 0, false);
    } else {
        startup = std::make_unique<GbaNetplayStartup>(session, peer_session, local_seat, startup_identity,
                                                      start_seconds);
    }
    if (finish_tick != 0) finish_at(finish_tick);
}

GbaNetplayMatch::~GbaNetplayMatch() {
    // Every end says goodbye, so the others stop at once with the reason.
    if (state == GbaNetplayMatchState::checkpointed) leave_reason = KNET_BYE_SAVED;
    // The goodbye needs a live transport, so it is sent before anything is torn down.
    knet_session_send_bye_reason(peer, leave_reason);
    failure.clear();
    agreement.reset();
    startup.reset();
    // Releasing the driver may end the host's re-simulation, so it goes first.
    release_driver();
    knet_session_destroy(peer);
    peer = nullptr;
    peer_session = nullptr;
}

// Does nothing without a driver, so it can be called on each ending path. The re-simulation count
// is saved first to keep replay_ticks() answering after the driver is gone.
void GbaNetplayMatch::release_driver() {
    if (!driver) return;
    saved_replay_ticks = knet_rb_driver_resim_ticks(driver);
    knet_rb_driver_destroy(driver);
    driver = nullptr;
}

// Reads the reason out of the live driver, so it has to run before release_driver().
std::string GbaNetplayMatch::refusal_text() const {
    std::string text = kLobbyText;
    const char* reason = driver ? knet_rb_driver_refusal(driver) : nullptr;
    if (reason && reason[0] != '\0') text += std::string(": ") + reason;
    return text;
}

// Whether this counts as a refusal depends on the incoming text and the old state, so it is worked
// out before either is overwritten. A failure while starting gives the no-resume or refused
// reason, one with a text during play gives the failed reason. A leave reason other than quit is
// left as it is.
void GbaNetplayMatch::fail(std::string text) {
    // A host that failed without a text was sent back to the lobby by the
    // driver; the driver's own reason says why.
    const bool refused = text.empty() || state == GbaNetplayMatchState::starting;
    if (text.empty()) text = refusal_text();
    failure = std::move(text);
    if (leave_reason == KNET_BYE_QUIT) {
        leave_reason = !refused ? KNET_BYE_FAILED : resumed ? KNET_BYE_NO_RESUME : KNET_BYE_REFUSED;
    }
    state = GbaNetplayMatchState::failed;
    release_driver();
    session.discard_audio_output();
}

// Called from poll() once the start agreement succeeds. An exception here leaves the state at
// starting, so fail() treats it as a refused start.
void GbaNetplayMatch::start_driver() {
    startup.reset();
    // poll_running() takes a non-null agreement as the one for the final checkpoint, so the one
    // used for resuming must be gone before play begins.
    agreement.reset();
    host.begin_match();
    if (resumed) {
        knet_session_hard_resync(peer_session);
        // A word with no keys held, in the two-byte wire form, fills the delayed input slots of a
        // resumed match.
        const std::uint8_t no_keys[2] = {0, 0};
        knet_session_prime_delay_inputs(peer_session, no_keys, 2);
    }
    if (rollback) {
        driver = knet_rb_driver_create();
        if (!driver) throw std::bad_alloc();
        KNetRbDriverConfig cfg{};
        // The driver is given pointers to members rather than values, so this object must not move
        // while the driver runs.
        cfg.session = &peer_session;
        cfg.local_seat = &local_seat;
        // The seat count was checked to be 2 to 4, so it reads the same as a signed value.
        cfg.seat_count = reinterpret_cast<std::int32_t*>(&seats);
        cfg.input_delay = &live_delay;
        cfg.prediction = &live_prediction;
        cfg.high_floor = force_turn ? 1 : 0;
        cfg.active_seat_mask = seat_mask;
        cfg.replay_shape = 1;
        cfg.part0_name = "GBA0";
        cfg.part1_name = "other-GBAs";
        cfg.part2_name = "cable-and-scheduler";
        cfg.snap_depth = static_cast<std::int32_t>(GbaNetplayHost::kRingEntries);
        cfg.name = "gba_match_rb";
        cfg.env_prefix = "GBA_RB";
        knet_rb_driver_set_identity(driver, identity_word, session.state_hash());
        const KNetRbHost table = host.callbacks();
        if (!knet_rb_driver_start(driver, &cfg, &table)) throw std::runtime_error("cannot start GBA rollback driver");
    }
    // Set last, after everything that can throw.
    state = GbaNetplayMatchState::running;
}

// Returns 0 when no tick was run, 1 or 2 when the driver or delay path finished one, or whatever
// non-negative value the running hook gave. The transport is pumped even after the match has
// ended. Standard exceptions from any step become a failed match instead of reaching the caller.
int GbaNetplayMatch::poll(bool due) {
    try {
        knet_session_pump(peer);
        connection = gba_netplay_connection_status(peer);
        if (state == GbaNetplayMatchState::checkpointed || state == GbaNetplayMatchState::failed) return 0;
        if (connection.state == GbaNetplayConnectionState::timed_out ||
            connection.state == GbaNetplayConnectionState::left) {
            std::string text = "GBA match peer unavailable: " + gba_netplay_seat_names(connection.seats) +
                               (connection.state == GbaNetplayConnectionState::left ? " left" : " timed out");
            // Adds the goodbye text of the lowest missing seat that has one. With seats 0b0110,
            // seat 1 is tried first and seat 2 only if seat 1 gave no reason.
            for (int seat = 0; seat < 8; ++seat) {
                const char* why = knet_session_bye_reason_text(knet_session_peer_bye_reason(peer, seat));
                if (((connection.seats >> seat) & 1u) && why[0] != '\0') {
                    text += std::string(": ") + why;
                    break;
                }
            }
            fail(text);
            // Has to follow fail(), which would otherwise leave its own reason in place.
            leave_reason = KNET_BYE_QUIT;  // it was not this seat that failed
            return 0;
        }
        if (state == GbaNetplayMatchState::starting) {
            const int r = startup ? startup->poll(now_ms()) : agreement->poll(now_ms());
            if (r == 2) fail(startup ? startup->error : agreement->error);
            else if (r == 1) start_driver();
            // The poll that completes the agreement runs no tick; play starts with the next call.
            return 0;
        }
        if (state == GbaNetplayMatchState::agreeing) {
            const int r = agreement->poll(now_ms());
            if (r == 2) fail(agreement->error);
            else if (r == 1) state = GbaNetplayMatchState::checkpointed;
            return 0;
        }
        return poll_running(due);
    } catch (const std::exception& e) {
        fail(e.what());
        return 0;
    }
}

int GbaNetplayMatch::poll_running(bool due) {
    if (host.failed) {
        fail(host.failure);
        return 0;
    }
    if (running_hook) {
        // A negative result lets normal play go on, while zero or more replaces the rest of this
        // poll.
        if (const int r = running_hook(*this); r >= 0) return r;
    }
    // On the delay path each tick that ran is already agreed, so the last one is confirmed. At
    // tick 0 the subtraction wraps to 0xFFFFFFFF, which equals kNoTick and means nothing is
    // confirmed yet.
    const std::uint32_t c = driver ? knet_rb_driver_confirmed_through(driver) : host.tick - 1u;
    // With a driver, a confirmed value of 0 is not taken as proof of a confirmed tick, so planning
    // waits for a later one.
    if (checkpoint_target == 0 && !(driver && c == 0)) {
        if (const auto v = host.checkpoint_request(c)) {
            if (*v > kLastPlannable) {
                fail("checkpoint tick overflow");
                return 0;
            }
            // A request returned for tick 100 puts the boundary at 164. It is built from that
            // tick, not from the current local tick, which can differ between seats.
            finish_at(*v + kCheckpointLead);
        }
    }
    if (checkpoint_target != 0) {
        const std::uint32_t t = checkpoint_target;
        const std::uint32_t s = host.tick;
        // Target 164 is due once the game has reached tick 164 and tick 163 is confirmed. kNoTick
        // is excluded explicitly because, as the largest value, it would pass the comparison. The
        // target is non-zero here, so t - 1 cannot wrap.
        const bool is_due = s >= t && c != kNoTick && c >= t - 1u && !(driver && c == 0);
        if (!driver) {
            // The delay path plays up to the boundary and then stops ticking, since the agreeing
            // state runs no frames.
            if (!is_due) return delay_tick(due);
            std::fprintf(stderr, "gba checkpoint seat=%d target=%u sim=%u confirmed=%u\n",
                         static_cast<int>(local_seat), t, s, c);
            agreement = std::make_unique<GbaNetplayCheckpointAgreement>(host, peer_session, local_seat, identity, c,
                                                                        t, false);
            state = GbaNetplayMatchState::agreeing;
            return 0;
        }
        // With a driver the state stays running, so ticks go on while the peers agree. The null
        // check keeps one agreement across polls.
        if (is_due && !agreement) {
            agreement =
                std::make_unique<GbaNetplayCheckpointAgreement>(host, peer_session, local_seat, identity, c, t, true);
        }
        if (agreement) {
            agreement->confirmed_tick = c;
            // The agreement is not polled while the host is re-simulating; the last result is kept
            // until that ends.
            if (!host.resimulating) {
                const int r = agreement->poll(now_ms());
                if (r == 2) {
                    fail(agreement->error);
                    return 0;
                }
                checkpoint_agreed = r == 1 ? 1 : 0;
            }
            // Once the peers agree, the driver is asked to drain; driver_tick() watches for the
            // result.
            if (checkpoint_agreed) knet_rb_driver_request_quiesce(driver);
        }
        return driver_tick(due);
    }
    return driver ? driver_tick(due) : delay_tick(due);
}

int GbaNetplayMatch::driver_tick(bool due) {
    // The drain result is handled before the due check, so the match can end or time out on a poll
    // where no frame is due.
    const std::uint32_t quiesce = knet_rb_driver_quiesce_state(driver);
    if (quiesce == 3) {
        fail("GBA checkpoint drain timed out");
        return 0;
    }
    if (checkpoint_agreed && quiesce == 2) {
        return finish_with_driver(checkpoint_target, host.tick, knet_rb_driver_confirmed_through(driver));
    }
    if (!due) return 0;
    // Zero means no tick was admitted, which may be plain waiting, a host failure or a divergence
    // stop, so the latter two are checked. For any other value the published tick is run and then
    // closed with knet_rb_driver_finish_frame().
    const int r = knet_rb_driver_poll_admit(driver);
    if (r == 0) {
        if (host.failed) fail(host.failure);
        else if (knet_rb_driver_desync_stop(driver, nullptr, nullptr, nullptr, nullptr)) return stopped_driver();
        return 0;
    }
    if (!host.run_published_tick()) {
        fail(host.failure);
        return 0;
    }
    knet_rb_driver_finish_frame(driver);
    if (host.failed) {
        fail(host.failure);
        return 0;
    }
    return r == 1 ? 1 : 2;
}

// The driver's divergence read-out: a repair may take over, else the match ends.
int GbaNetplayMatch::stopped_driver() {
    GbaNetplayDesync desync;
    const char* partition = nullptr;
    knet_rb_driver_desync_stop(driver, &desync.tick, &partition, &desync.local_digest, &desync.peer_digest);
    desync.partition = partition ? partition : "unknown";
    // A handler that returns true takes over and the match is not failed; with no handler, or a
    // false result, it ends here.
    if (desync_handler && desync_handler(*this, desync)) return 0;
    fail("GBA match desynced at tick " + std::to_string(desync.tick) + " (" + desync.partition + ")");
    return 0;
}

int GbaNetplayMatch::finish_with_driver(std::uint32_t target, std::uint32_t sim, std::uint32_t confirmed) {
    std::fprintf(stderr, "gba checkpoint seat=%d target=%u sim=%u confirmed=%u\n", static_cast<int>(local_seat),
                 target, sim, confirmed);
    // Play continued after the peers agreed, so the agreed state is compared with the host's once
    // more before the checkpoint is accepted. The agreement object is kept, because checkpoint()
    // and store_checkpoint() read from it.
    if (!host.checkpoint_unchanged(agreement->checkpoint())) {
        fail("agreed checkpoint changed during rollback drain");
        return 0;
    }
    release_driver();
    state = GbaNetplayMatchState::checkpointed;
    return 0;
}

int GbaNetplayMatch::delay_tick(bool due) {
    if (!due) return 0;
    // A false result alone means no tick ran this time; the host's failed flag separates an error
    // from waiting.
    const bool ran = host.try_delay_frame(peer_session);
    if (host.failed) {
        fail(host.failure);
        return 0;
    }
    return ran ? 1 : 0;
}

bool GbaNetplayMatch::take_output(GbaNetplayOutput& out) {
    if (state != GbaNetplayMatchState::running) return false;
    return host.take_output(local_seat, out);
}

// Only raises the flag that the input callback sends with the keys. The boundary is planned later,
// when poll_running() gets the request back from the host. Ignored once a target exists.
void GbaNetplayMatch::request_checkpoint() {
    if (state == GbaNetplayMatchState::running && checkpoint_target == 0) checkpoint_requested = 1;
}

// Accepts one boundary per match, either from the options at construction or from a request during
// play. 0 is refused because it stands for no target. The state check relies on the enum placing
// starting and running before the later states. Pinning comes last in the chain, so the host is
// not touched when an earlier test refuses, and the target is set only after the pin succeeds.
void GbaNetplayMatch::finish_at(std::uint32_t boundary) {
    if (boundary == 0 || checkpoint_target != 0 ||
        static_cast<std::uint32_t>(state) > static_cast<std::uint32_t>(GbaNetplayMatchState::running) ||
        !host.pin_checkpoint(boundary)) {
        throw std::invalid_argument("checkpoint requires one agreed future input boundary");
    }
    checkpoint_target = boundary;
    std::fprintf(stderr, "gba checkpoint planned seat=%d target=%u sim=%u\n", static_cast<int>(local_seat), boundary,
                 host.tick);
}

// The reference points into the agreement object and is valid for as long as that object lives.
const GbaConfirmedCheckpoint& GbaNetplayMatch::checkpoint() const {
    if (state != GbaNetplayMatchState::checkpointed || !agreement) throw std::logic_error(kNotAgreed);
    return agreement->checkpoint();
}

bool GbaNetplayMatch::store_checkpoint(const std::filesystem::path& path, std::string* error) const {
    if (state != GbaNetplayMatchState::checkpointed || !agreement) {
        if (error) *error = kNotAgreed;
        return false;
    }
    return gba_store_agreed_checkpoint(*agreement, path, error);
}

std::uint64_t GbaNetplayMatch::replay_ticks() const {
    return driver ? knet_rb_driver_resim_ticks(driver) : saved_replay_ticks;
}

// The input traffic's acks measure the round trip all the time, in both
// modes; the driver's own probe runs only during rollback episodes.
std::uint32_t GbaNetplayMatch::rtt_estimate_ms() const {
    // A zero from the transport counts as no measurement, and the driver's estimate is used if
    // there is a driver.
    if (const std::uint32_t rtt = knet_session_rtt_ms(peer)) return rtt;
    return driver ? knet_rb_driver_rtt_estimate_ms(driver) : 0;
}

}  // namespace oxbow
