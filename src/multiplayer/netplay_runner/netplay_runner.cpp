#include "multiplayer/netplay_runner/netplay_runner.h"

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <stdexcept>
#include <string>

#include "gba/cart/gba_bios.h"
#include "host/window/host_window.h"
#include "menu/online_menu/online_menu.h"
#include "menu/rovezo_runtime_ui/rovezo_runtime_ui.h"
#include "multiplayer/netplay/match_readouts.h"
#include "multiplayer/netplay/netplay_presentation.h"
#include "multiplayer/netplay/owner_save.h"
#include "multiplayer/netplay/paired_checkpoint.h"
#include "multiplayer/netplay_match/netplay_match.h"
#include "multiplayer/netplay_match/netplay_pacer.h"
#include "multiplayer/netplay_repair/match_repair.h"
#include "multiplayer/netplay_runner/match_setup.h"

namespace oxbow {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::uint32_t kKnetWord = 0x4B4E4554u;  // "KNET"

std::int64_t ns_between(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(b - a).count();
}
double ms_between(Clock::time_point a, Clock::time_point b) { return static_cast<double>(ns_between(a, b)) / 1e6; }

int env_clamped(const char* name, int hi) {
    const char* v = std::getenv(name);
    const int x = v ? std::atoi(v) : 0;
    return std::clamp(x, 0, hi);
}

// Everything one call of the runner owns, torn down in reverse order.
class MatchRunner {
public:
    MatchRunner(const GbaNetplayLaunch& launch, const GbaNetplayBoot& boot) : launch_(launch), boot_(boot) {}
    ~MatchRunner() {
        menu_.reset();
        window_.reset();
        match_.reset();
        if (session_ && presentation_) local_console().ppu.observer = nullptr;
        presentation_.reset();
        session_.reset();
    }

    int run();

private:
    void start_up();
    void open_transport();
    void adopt_ice_links(KNetSession* peer);
    void open_window();
    [[noreturn]] void transport_failed(int err) const;
    [[noreturn]] void refuse_resume(const std::string& text);
    int loop();
    void per_tick(Clock::time_point t);
    void present(Clock::time_point t);
    void readout(Clock::time_point t);
    void refresh_title_and_alert();
    void request_leave(const char* reason);
    int saved();
    [[noreturn]] void failed();
    void emit_summary(const char* label);
    // Delay-based play counts its refused admissions; rollback play its waits.
    std::uint32_t freeze_count(const KNetSessionStats& s) const {
        return match_->rollback ? waits_.freezes : s.stall_episodes;
    }
    void log(const std::string& text) const {
        if (launch_.exit_reason_hook) launch_.exit_reason_hook(text);
    }
    GbaInstance& local_console() { return session_->input_machine(launch_.seat); }
    std::uint32_t local_machine() const { return launch_.seat_ports[launch_.seat]; }

    const GbaNetplayLaunch& launch_;
    const GbaNetplayBoot& boot_;
    fs::path checkpoint_path_;
    GbaSessionConfig kept_config_;
    std::unique_ptr<GbaMultiplayerSession> session_;
    std::unique_ptr<GbaNetplayPresentation> presentation_;
    std::vector<std::uint8_t> start_image_;
    std::unique_ptr<GbaNetplayMatch> match_;
    std::unique_ptr<HostWindow> window_;
    std::unique_ptr<OnlineMenu> menu_;
    OnlineMenuBoot menu_boot_{};
    std::unique_ptr<GbaNetplayOutput> output_ = std::make_unique<GbaNetplayOutput>();
    GbaNetplayPacer pacer_;
    std::uint16_t buttons_ = 0;
    bool leaving_ = false;
    int work_ms_ = 0;
    int mash_ = 0;
    bool spanish_ = false;
    std::string saving_text_;
    std::string last_title_, last_alert_;
    MatchAlert alert_;
    MatchStats stats_{};
    MatchWaits waits_{};
    std::uint64_t ticks_ = 0;
    Clock::time_point last_present_{};
};

void MatchRunner::start_up() {
    validate_gba_netplay_launch(launch_);
    const fs::path wanted = gba_netplay_checkpoint_path(launch_, boot_);
    check_netplay_paths(wanted, boot_);
    checkpoint_path_ = fs::weakly_canonical(wanted);
    fs::create_directories(checkpoint_path_.parent_path());
    check_netplay_assets(boot_);

    kept_config_ = gba_netplay_session_config(launch_, boot_);
    session_ = std::make_unique<GbaMultiplayerSession>(kept_config_);
    for (std::size_t i = 0; i < session_->size(); ++i) set_up_netplay_console(session_->instance(i), launch_, boot_);
    if (launch_.resume_path.empty()) load_owner_save(local_console().bus.save, boot_.save_path);
    (void)session_->save_state();

    GbaNetplayMatchOptions o;
    KNetSessionConfig& c = o.session_config;
    c.seat_count = static_cast<std::uint8_t>(launch_.players);
    c.local_seat = static_cast<std::uint8_t>(launch_.seat);
    c.spectator_slot = 0;
    c.input_delay = static_cast<std::uint8_t>(launch_.input_delay);
    c.input_redundancy = 3;
    c.match_word = launch_.session_id;
    c.session_word = kKnetWord;
    c.seat_mask = (1u << launch_.players) - 1u;
    o.identity = gba_netplay_match_identity(launch_, boot_, boot_.bios ? boot_.bios->sha1_hex : std::string());
    o.identity_word = gba_netplay_identity_word(o.identity);
    // The wall clock only seeds the consoles' clocks through the start-up records.
    o.start_seconds = static_cast<std::int64_t>(std::time(nullptr));
    o.prediction = launch_.prediction;
    o.rollback = launch_.rollback;
    o.force_turn = launch_.force_turn;
    o.finish_tick = boot_.frame_limit;
    std::string resume_error;
    if (!launch_.resume_path.empty()) {
        GbaConfirmedCheckpoint resume;
        std::string error;
        if (!gba_load_checkpoint_archive(launch_.resume_path, o.identity, resume, &error) ||
            !session_->load_state(resume.state, &error)) {
            resume_error = "cannot resume paired session: " + error;
        }
        o.resumed = 1;
    }

    const std::uint32_t width = gba_netplay_view_width(launch_.view, 0, 0, launch_.view_policy.max_width);
    presentation_ = std::make_unique<GbaNetplayPresentation>(launch_.view_policy, boot_.affine_filter != 0,
                                                             boot_.internal_resolution);
    presentation_->request_width(width);
    local_console().ppu.observer = presentation_.get();
    start_image_ = netplay_save_image(local_console().bus.save);
    match_ = std::make_unique<GbaNetplayMatch>(*session_, std::move(o));
    attach_gba_netplay_repair(*match_);
    open_transport();
    if (!resume_error.empty()) refuse_resume(resume_error);
    open_window();
    match_->input_source = [this](std::uint32_t) { return buttons_; };

    work_ms_ = env_clamped("GBA_NETPLAY_TEST_WORK_MS", 100);
    mash_ = env_clamped("GBA_NETPLAY_TEST_MASH", 600);
    const char* lang = std::getenv("TOVA_LANG");
    spanish_ = lang && std::strncmp(lang, "es", 2) == 0;
    saving_text_ = spanish_ ? "Guardando la partida..." : "Saving the match...";
    stats_.clear_interval();
    stats_.second_margin_min = kMarginMinStart;
}

void MatchRunner::open_transport() {
    KNetSession* peer = match_->peer;
    switch (gba_netplay_transport(launch_)) {
    case GbaNetplayTransport::ice_host_hub:
    case GbaNetplayTransport::ice_hub_guest:
        adopt_ice_links(peer);
        break;
    case GbaNetplayTransport::host_hub:
        errno = 0;
        if (knet_session_start_lan_hub(peer, launch_.bind_endpoint.c_str()) != 0) transport_failed(errno);
        break;
    default:
        errno = 0;
        if (knet_session_start_lan(peer, launch_.bind_endpoint.c_str(), launch_.peer_endpoint.c_str()) != 0)
            transport_failed(errno);
        break;
    }
}

// A paired file this seat cannot resume from ends the match for everyone:
// the goodbye says why. It first waits a moment to hear the others, so that
// a host knows whom to tell and a guest's host knows it.
void MatchRunner::refuse_resume(const std::string& text) {
    const auto until = Clock::now() + std::chrono::milliseconds(1000);
    KNetSessionStats s{};
    while (Clock::now() < until) {
        knet_session_pump(match_->peer);
        knet_session_get_stats(match_->peer, &s);
        if (s.datagrams_received > 0) break;
        knet_session_wait_recv(match_->peer, 10);
    }
    match_->fail(text);
    throw std::runtime_error(text);
}

// Names the address and the system's reason, or what is wrong with the text.
void MatchRunner::transport_failed(int err) const {
    std::string text = "cannot open netplay transport on " + launch_.bind_endpoint;
    if (!launch_.peer_endpoint.empty()) text += " toward " + launch_.peer_endpoint;
    if (err != 0) text += std::string(": ") + std::strerror(err);
    else text += ": not an IPv4 address or host name with a port (HOST:PORT, port 0-65535)";
    throw std::runtime_error(text);
}

// The session takes the lobby's connected agents; until it has them all the
// hand-over keeps them and destroys them with itself.
void MatchRunner::adopt_ice_links(KNetSession* peer) {
    GbaNetplayIceHandover* h = launch_.ice_handover.get();
    if (!h) throw std::runtime_error("cannot open netplay transport: no ICE links");
    int rc = -1;
    if (gba_netplay_transport(launch_) == GbaNetplayTransport::ice_host_hub) {
        std::vector<KNetSessionIceSeat> seats;
        for (const GbaNetplayIceLink& link : h->links)
            seats.push_back({static_cast<std::int32_t>(link.seat), link.agent});
        if (!seats.empty()) rc = knet_session_start_ice_hub_adopt(peer, seats.data(), static_cast<int>(seats.size()));
    } else if (h->guest_agent) {
        rc = knet_session_adopt_ice_agent(peer, h->guest_agent);
    }
    if (rc != 0) throw std::runtime_error("cannot open netplay transport: the ICE links are not connected");
    h->taken = 1;
    // Said once per match: the agents now belong to the session alone.
    log(h->links.empty() ? std::string("ice: the match took its link to the host")
                         : "ice: the match took " + std::to_string(h->links.size()) + " links from the hub");
}

void MatchRunner::open_window() {
    window_ = std::make_unique<HostWindow>();
    window_->set_stretch(boot_.stretch != 0);
    const std::uint32_t width = gba_netplay_view_width(launch_.view, 0, 0, launch_.view_policy.max_width);
    if (!window_->open(static_cast<int>(boot_.window_scale), static_cast<int>(width), 160, boot_.title.c_str(),
                       boot_.screen.c_str(), boot_.linear_filter != 0, boot_.sharp_scaling != 0,
                       launch_.view == GbaNetplayView::adaptive, true, static_cast<int>(boot_.audio_rate))) {
        throw std::runtime_error("cannot open netplay window");
    }
    window_->set_hd_gpu(boot_.hd_gpu != 0);
    window_->set_software_menu(boot_.software_menu != 0);
    const std::string base = boot_.base_dir.string();
    window_->load_input_config(base.c_str(), false, 4, "config.ini", "keybinds.ini");
    if (launch_.overlay_hook) window_->set_host_overlay(launch_.overlay_hook);
    window_->set_fullscreen(static_cast<int>(boot_.fullscreen));
    window_->set_volume(static_cast<int>(boot_.volume));
    window_->set_fps_readout(boot_.fps_readout != 0);
    menu_boot_ = {boot_.title.c_str(), boot_.menu_items, boot_.menu_item_count, boot_.menu_get,
                  boot_.menu_set,      boot_.menu_action, boot_.menu_changed};
    menu_ = std::make_unique<OnlineMenu>();
    open_online_menu(*menu_, *window_, menu_boot_);
}

void MatchRunner::request_leave(const char* reason) {
    if (leaving_) return;
    leaving_ = true;
    match_->request_checkpoint();
    log(std::string("leaving (") + reason + "): saving the match with every player");
}

void MatchRunner::emit_summary(const char* label) {
    const std::string line = gba_netplay_summary_line(stats_, label, launch_.players, launch_.seat);
    if (line.empty()) return;
    if (launch_.exit_reason_hook) launch_.exit_reason_hook(line);
    else std::fprintf(stderr, "seat %u %s\n", launch_.seat, line.c_str());
}

void MatchRunner::per_tick(Clock::time_point t) {
    if (work_ms_ > 0) {
        const auto until = Clock::now() + std::chrono::milliseconds(work_ms_);
        while (Clock::now() < until) {
        }
    }
    const double ms = ms_between(t, Clock::now());
    stats_.sim_sum += ms;
    stats_.sim_max = std::max(stats_.sim_max, ms);
    stats_.pc_sum += ms;
    ++stats_.sim_count;
    ++stats_.pc_count;
    ++ticks_;
    ++stats_.second_ticks;
    pacer_.advance(t);
    if (stats_.started) {
        KNetSessionStats s{};
        knet_session_get_stats(match_->peer, &s);
        stats_.second_margin_sum += s.remote_lead;
        ++stats_.second_margin_samples;
        stats_.second_margin_min = std::min(stats_.second_margin_min, s.remote_lead);
    }
}

void MatchRunner::present(Clock::time_point t) {
    if (launch_.before_present_hook) launch_.before_present_hook(local_console());
    const auto begin = Clock::now();
    if (const std::uint8_t* pixels = presentation_->pixels()) {
        const std::uint32_t logical = presentation_->logical_width();
        if (!window_->set_surface_size(static_cast<int>(logical), 160))
            throw std::runtime_error("cannot resize netplay presentation surface");
        const std::uint32_t m = logical - 240;
        window_->set_view_margins(m / 2, m - m / 2, 0, 0);
        window_->present(pixels, presentation_->width(), presentation_->height());
    }
    const double ms = ms_between(begin, Clock::now());
    stats_.draw_sum += ms;
    stats_.draw_max = std::max(stats_.draw_max, ms);
    ++stats_.draw_count;
    stats_.pc_sum += ms;
    std::size_t at = 0;
    for (const GbaNetplayAudioBlock& b : output_->audio_blocks) {
        const std::size_t n = std::min<std::size_t>(b.samples, output_->audio.size() - at);
        window_->push_audio_block(output_->audio.data() + at, n, b.rate_hz);
        at += n;
    }
    last_present_ = t;
}

void MatchRunner::readout(Clock::time_point t) {
    KNetSessionStats s{};
    knet_session_get_stats(match_->peer, &s);
    MatchSecond second;
    second.now_ns = ns_between(Clock::time_point{}, t);
    second.ping_ms = match_->rtt_estimate_ms();
    second.replay_ticks = match_->replay_ticks();
    second.local_tick = match_->host.tick;
    second.delay = static_cast<std::uint32_t>(match_->live_delay);
    second.freeze_count = freeze_count(s);
    second.longest_wait_ms = match_->rollback ? waits_.longest_ms : s.longest_stall_ms;
    second.players = launch_.players;
    second.local_seat = launch_.seat;
    for (std::uint32_t seat = 0; seat < std::min<std::uint32_t>(launch_.players, 4); ++seat) {
        std::uint32_t tip = 0;
        if (seat != launch_.seat && knet_session_remote_tip(match_->peer, static_cast<int>(seat), &tip))
            second.remote_tips[seat] = tip;
    }
    const NetReadout r = gba_netplay_readout(stats_, second);
    window_->set_net_readout(r.text.c_str(), r.level);
    if (second.now_ns - stats_.last_summary_ns > 29999999999LL) {
        stats_.last_summary_ns = second.now_ns;
        emit_summary("last");
    }
}

void MatchRunner::refresh_title_and_alert() {
    MatchTitleInput in;
    in.connection = match_->connection;
    in.starting = match_->state == GbaNetplayMatchState::starting;
    in.leaving = leaving_;
    in.checkpoint_pending = match_->checkpoint_pending();
    in.frame_limit = boot_.frame_limit;
    in.local_machine = local_machine();
    const std::string title = boot_.title + " - " + gba_netplay_status_text(in);
    if (title != last_title_) {
        window_->set_title(title.c_str());
        last_title_ = title;
    }
    const std::string alert = alert_.update(in, spanish_, saving_text_, launch_.exit_reason_hook);
    if (alert != last_alert_) {
        window_->set_alert(alert.c_str());
        last_alert_ = alert;
    }
}

int MatchRunner::saved() {
    emit_summary("final");
    std::string error;
    if (!match_->store_checkpoint(checkpoint_path_, &error)) throw std::runtime_error(error);
    const GbaConfirmedCheckpoint& cp = match_->checkpoint();
    std::printf("netplay agreed tick=%u bytes=%zu machine=%u\n", cp.tick, cp.state.size(), local_machine());
    std::printf("netplay replay=%llu view=%u\n", static_cast<unsigned long long>(match_->replay_ticks()),
                static_cast<unsigned>(launch_.view));
    std::printf("netplay saved pair=%s\n", checkpoint_path_.string().c_str());
    std::fflush(stdout);
    // The peers keep being answered while they finish.
    const auto linger_end = Clock::now() + std::chrono::seconds(1);
    while (Clock::now() < linger_end) {
        if (launch_.service_hook) launch_.service_hook();
        (void)window_->pump();
        match_->poll(false);
        pacer_.idle();
    }
    if (launch_.agreed_save_hook) {
        std::vector<std::uint8_t> agreed;
        try {
            GbaMultiplayerSession scratch(kept_config_);
            std::string load_error;
            if (!scratch.load_state(cp.state, &load_error)) throw std::runtime_error(load_error);
            agreed = netplay_save_image(scratch.input_machine(launch_.seat).bus.save);
        } catch (const std::exception& e) {
            const std::string text = std::string("netplay agreed owner save not decoded: ") + e.what();
            std::fprintf(stderr, "%s\n", text.c_str());
            log(text);
            agreed.clear();
        }
        launch_.agreed_save_hook(boot_.save_path, start_image_, agreed);
    }
    return 0;
}

void MatchRunner::failed() {
    emit_summary("final");
    std::string text = match_->failure;
    KNetSessionStats s{};
    knet_session_get_stats(match_->peer, &s);
    // A start that never heard anyone says where it looked.
    if (match_->state == GbaNetplayMatchState::failed && s.datagrams_received == 0 && !s.running) {
        text += launch_.peer_endpoint.empty()
                    ? ": no player reached " + launch_.bind_endpoint + " (check that they use this address and port)"
                    : ": no answer from the host at " + launch_.peer_endpoint +
                          " (check the address and port, and that the host is running)";
    }
    log("match failed: " + text);
    throw std::runtime_error(text);
}

int MatchRunner::loop() {
    last_present_ = Clock::now();
    for (;;) {
        if (launch_.service_hook) launch_.service_hook();
        const HostPumpResult pump = window_->pump();
        if (pump.terminating) return 0;
        if (pump.quit) {
            if (!leaving_ && match_->state != GbaNetplayMatchState::starting) {
                request_leave("window closed");
            } else {
                log("window closed again: left without saving");
                return 0;
            }
        }
        if (menu_->save_and_leave) {
            menu_->save_and_leave = 0;
            if (match_->state == GbaNetplayMatchState::starting) {
                log("left from the menu before the match started");
                return 0;
            }
            request_leave("menu");
        }
        if (pump.save_slot > 0 && match_->state == GbaNetplayMatchState::running) request_leave("save key");
        buttons_ = mash_ == 0 ? static_cast<std::uint16_t>(~pump.keyinput & 0x3FFu)
                              : gba_netplay_mash_word(launch_.seat, ticks_, static_cast<std::uint32_t>(mash_));
        if (pump.toggle_fullscreen) window_->set_fullscreen(window_->fullscreen() == 0 ? 1 : 0);
        if (pump.window_bigger) window_->adjust_scale(1);
        if (pump.window_smaller) window_->adjust_scale(-1);
        if (pump.volume_up) window_->set_volume(window_->volume() + 5);
        if (pump.volume_down) window_->set_volume(window_->volume() - 5);
        if (pump.toggle_perf) window_->set_fps_readout(!window_->fps_readout());
        if (launch_.view == GbaNetplayView::adaptive) {
            int w = 0, h = 0;
            if (window_->drawable_size(&w, &h))
                presentation_->request_width(gba_netplay_view_width(launch_.view, w, h, launch_.view_policy.max_width));
        }

        const Clock::time_point t = Clock::now();
        const bool due = pacer_.due(t);
        const int r = match_->poll(due);
        if (match_->state == GbaNetplayMatchState::running && !leaving_) {
            // what was heard matters only while a wait begins or goes on
            std::uint64_t heard = 0;
            if (waits_.since_ns >= 0 || (due && r == 0)) {
                KNetSessionStats s{};
                knet_session_get_stats(match_->peer, &s);
                heard = s.datagrams_received;
            }
            waits_.step(ns_between(Clock::time_point{}, t), due && r == 0, r == 1, heard);
        }
        if (r == 1) per_tick(t);
        else if (r == 2) stats_.rollback_work += ms_between(t, Clock::now());

        if (match_->state == GbaNetplayMatchState::running) {
            const std::int64_t now_ns = ns_between(Clock::time_point{}, t);
            if (!stats_.started) {
                stats_.started = 1;
                stats_.second_ticks = 0;
                stats_.last_sample_ns = now_ns;
                stats_.last_summary_ns = now_ns;
                stats_.replay_baseline = match_->replay_ticks();
                KNetSessionStats s{};
                knet_session_get_stats(match_->peer, &s);
                stats_.freeze_baseline = freeze_count(s);
            } else if (now_ns - stats_.last_sample_ns > 999999999) {
                readout(t);
            }
        }
        if (match_->state == GbaNetplayMatchState::checkpointed) return saved();
        if (match_->state == GbaNetplayMatchState::failed) failed();
        if (match_->checkpoint_pending() && boot_.frame_limit == 0) leaving_ = true;
        refresh_title_and_alert();

        const bool keep_alive = match_->connection.state == GbaNetplayConnectionState::stalled || leaving_ ||
                                (menu_->ui && rovezo_runtime_ui_is_open(menu_->ui));
        if (keep_alive && ns_between(last_present_, t) > 249999999) {
            if (const std::uint8_t* pixels = presentation_->pixels())
                window_->present(pixels, presentation_->width(), presentation_->height());
            last_present_ = t;
        }
        if (match_->take_output(*output_)) present(t);
        if (r == 0) pacer_.idle();
    }
}

int MatchRunner::run() {
    start_up();
    return loop();
}

}  // namespace

int run_gba_netplay_match(const GbaNetplayLaunch& launch, const GbaNetplayBoot& boot) {
    MatchRunner runner(launch, boot);
    return runner.run();
}

}  // namespace oxbow
