/*
 * Carries a match from the host's Start press to the point where the menu can close. press_start
 * settles the input delay and asks the lobby to start; accept_launch later turns the lobby's
 * record into f.options->netplay through take_launch, which adds the hooks, looks and environment
 * values. The two halves share f.start_auto_delay: the press fills it, the launch moves it into
 * held_env, and a refusal on either side clears it. Setting f.launch ends the menu loop.
 */
#include "frontend/menu_window/room_launch.h"

#include <cstring>
#include <stdexcept>

#include "frontend/gpu_preference.h"
#include "frontend/menu_window/menu_layout.h"
#include "frontend/menu_window/online_actions.h"
#include "frontend/menu_window/online_log.h"
#include "frontend/menu_window/room_colors.h"
#include "frontend/menu_window/room_rules.h"
#include "frontend/netplay_accept.h"
#include "menu/tova_game_menu/front_end_files.h"
#include "menu/tova_game_menu/online_save_copy.h"
#include "multiplayer/netplay/netplay_launch.h"
#include "platform/knet_os.h"
#include "runtime/options/run_options.h"

namespace tova {

namespace {

// The seat is added to this base, so guests on one PC begin their port search at different
// numbers: seat 1 at 7791, seat 2 at 7792.
constexpr int kLocalPeerBase = 7790;

// Refuses by throwing, which accept_launch turns into a notice. accept_netplay runs first because
// every later step edits the netplay options in place.
void take_launch(Front& f, const RovezoLauncherCNetplayLaunch& record, bool lan) {
    oxbow_seam::accept_netplay(record, *f.options);
    if (!f.options->netplay) throw std::runtime_error("this build has no online match");
    oxbow::GbaNetplayLaunch& launch = *f.options->netplay;
    // Seat 0 and a launch without a peer address keep their endpoints, and in a LAN room the
    // switch changes nothing here.
    if (!lan && local_peer_switch() && !launch.peer_endpoint.empty() && launch.seat != 0) {
        local_peer_rewrite(launch, [](int start, int count) { return knet_udp_find_free_port(start, count); });
        online_log("dev TOVA_LOCAL_PEER: dialing the host on this PC");
    }
    launch.exit_reason_hook = online_log_hook;
    if (f.settings.online_to_single_save)
        launch.agreed_save_hook = online_save_hook(f.app_dir, !launch.resume_path.empty());
    else
        launch.agreed_save_hook = nullptr;
    std::string summary;
    // launch_looks fills summary while the looks are installed, so the log line has to come after
    // this call.
    install_gorsk_looks(launch, launch_looks(f, launch, lan, summary));
    online_log("gorsk looks:%s (names %s)", summary.c_str(), f.settings.show_names_beta ? "on" : "off");
    // Worked out from the launch's own players and delay, which may differ from this PC's settings
    // when another player hosts.
    const int delay_max = rb_delay_max(launch.players, launch.input_delay);
    online_log("delay may adjust up to %d frames", delay_max);
    online_log("launch: %u players, seat %u, route %s, bind %s, peer %s, delay %u, %s, filter %s%s", launch.players,
               launch.seat, route_name(static_cast<int>(oxbow::gba_netplay_transport(launch))),
               short_endpoint(launch.bind_endpoint).c_str(), short_endpoint(launch.peer_endpoint).c_str(),
               launch.input_delay, launch.rollback ? "rollback" : "delay-sync", f.settings.filter.c_str(),
               launch.resume_path.empty() ? "" : ", resuming the saved match");
    online_log("graphics: %s (choice %s)", graphics_adapter_name().c_str(), f.settings.gpu.c_str());
    // Held last: a refusal above leaves nothing for a later local game.
    hold_env(f, "RBE_RB_DELAY_MAX", std::to_string(delay_max));
    // press_start left "1" for automatic or "0" for fixed. While the text is empty, the variable
    // is not held by this launch.
    if (!f.start_auto_delay.empty()) hold_env(f, "RBE_RB_AUTO_DELAY", f.start_auto_delay);
}

}  // namespace

// Only stores the pair. run_frontend_in calls setenv after the updater has stopped, because
// changing the environment while another thread reads it is a data race.
void hold_env(Front& f, const std::string& name, const std::string& value) { f.held_env[name] = value; }

void local_peer_rewrite(oxbow::GbaNetplayLaunch& launch, const std::function<int(int, int)>& free_port) {
    // The last colon splits host from port, and substr keeps the colon itself, so a peer ending in
    // ":7777" still ends that way after the rewrite.
    const std::size_t colon = launch.peer_endpoint.rfind(':');
    if (colon == std::string::npos) throw std::invalid_argument("the host's address has no port");
    launch.peer_endpoint = "127.0.0.1" + launch.peer_endpoint.substr(colon);
    const int start = kLocalPeerBase + static_cast<int>(launch.seat);
    // The search gets a start and a count of 32. A result of 0 or less means no port was found,
    // and the start number is then used untested.
    const int port = free_port(start, 32);
    launch.bind_endpoint = "0.0.0.0:" + std::to_string(port > 0 ? port : start);
}

// The text is passed as an argument and not as the format, so a percent sign in an exit reason
// prints as it stands.
void online_log_hook(const std::string& text) { online_log("%s", text.c_str()); }

std::function<void(const std::filesystem::path&, const std::vector<std::uint8_t>&, const std::vector<std::uint8_t>&)>
online_save_hook(const std::filesystem::path& app_dir, bool resumed) {
    // Path and flag are captured by copy: the hook runs after this function has returned, when the
    // caller's path may be gone.
    return [app_dir, resumed](const std::filesystem::path& save, const std::vector<std::uint8_t>& start,
                              const std::vector<std::uint8_t>& agreed) {
        std::string reason;
        const OnlineCopy outcome = copy_online_save(save, start, agreed, resumed, reason);
        online_log("single-player save %s: %s%s%s", utf8(save.filename()).c_str(), online_copy_name(outcome),
                   reason.empty() ? "" : ", ", reason.c_str());
        // An unchanged save is logged but writes no outcome file.
        if (outcome == OnlineCopy::unchanged) return;
        // With an error code, a folder that cannot be created does not throw out of the hook. The
        // result of the write is dropped too, as the copy is already settled and logged.
        std::error_code ec;
        std::filesystem::create_directories(app_dir / "netplay", ec);
        (void)write_lines(app_dir / "netplay" / "online-save.txt", {online_copy_name(outcome)});
    };
}

LaunchResult accept_launch(Front& f) {
    RovezoLauncherCNetplayCallbacks* t = f.netplay;
    if (!t || !t->launch_pending || !t->launch_pending(t->context) || !t->fill_launch) return LaunchResult::none;
    RovezoLauncherCNetplayLaunch record;
    std::memset(&record, 0, sizeof record);
    // A record that is not filled or not valid returns none without clearing the pending launch,
    // so a later frame can try again.
    if (!t->fill_launch(t->context, &record) || !record.valid) return LaunchResult::none;
    const bool lan = in_lan_room(f);
    try {
        if (!f.options) throw std::runtime_error("this build has no online match");
        take_launch(f, record, lan);
    } catch (const std::exception& e) {
        // Without this the same launch would still be pending next frame and be refused again.
        if (t->clear_launch_pending) t->clear_launch_pending(t->context);
        f.start_auto_delay.clear();
        // A step after accept_netplay may have thrown with the options already filled, so the
        // match is switched off again.
        if (f.options && f.options->netplay) f.options->netplay->enabled = 0;
        online_log("launch refused by TOVA: %s", e.what());
        f.notice = tr("The match could not start: ", "No se pudo empezar la partida: ") + std::string(e.what()) +
                   tr(" (details in ", " (detalles en ") +
                   home_text(f.app_dir / "netplay" / "online.log") + ")";
        f.notice_is_error = true;
        // An online room is kept and its screen stays, with the notice set.
        if (lan) {
            leave_room(f);
            f.screen = kOnline;
        }
        return LaunchResult::refused;
    }
    f.launch = true;
    if (t->clear_launch_pending) t->clear_launch_pending(t->context);
    return LaunchResult::accepted;
}

// slowest and members only feed the log; the delay comes from the setting or from pings.
void press_start(Front& f, const std::vector<int>& pings, int slowest, int members) {
    RovezoLauncherCNetplayCallbacks* t = f.netplay;
    if (!t) return;
    int delay = f.settings.input_delay;
    std::string auto_delay;
    // 0 or less means automatic. Either branch gives the delay to the table before request_start,
    // so the request finds it already set.
    if (delay <= 0) {
        const StartDelay d = start_delay(pings);
        delay = d.delay;
        auto_delay = "1";
        if (t->input_delay_set) t->input_delay_set(t->context, delay);
        online_log("input delay starts at %d (slowest input path ~%d ms one way; auto-adjust on)", delay, d.ms);
    } else {
        auto_delay = "0";
        if (t->input_delay_set) t->input_delay_set(t->context, delay);
        online_log("input delay %d, fixed in Options (auto-adjust off)", delay);
    }
    online_log("start pressed: %d players, input delay %d (slowest ping %d ms)", members, delay, slowest);
    // The settings record is opaque in this build: none is handed over.
    if (!t->request_start || t->request_start(t->context, nullptr) != 0) {
        // A missing callback and a nonzero answer both end here. Clearing keeps an earlier press
        // from deciding the auto-adjust value of a later launch.
        f.start_auto_delay.clear();
        online_log("start refused locally (not everyone ready?)");
        f.notice = tr("Could not start. Is everyone ready?", "No se pudo empezar. ¿Están todos listos?");
        f.notice_is_error = true;
        return;
    }
    // Held by the launch that follows, not here: a refusal leaves nothing.
    f.start_auto_delay = auto_delay;
}

}  // namespace tova
