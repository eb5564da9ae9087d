// Drives the netplay table as a room screen does, one role per process:
//   beacon-host4 SECONDS ENDPOINT DIR   hosts a four-seat room, prints "created RC"
//   two-host ENDPOINT DIR               hosts a two-seat room: chat, a swap, start, then a rematch
//   two-guest ENDPOINT DIR              joins it by Direct IP and follows
//   four-host ENDPOINT MEMBERS KICK DIR hosts a four-seat room until MEMBERS joined, kicks the member
//                                       named KICK, waits for it to come back, then starts
//   four-member NAME DIR                joins the room its beacon row lists
// Every launch is printed as "launch SESSION SEAT PLAYERS SEATS DELAY ROLLBACK PREDICTION BIND PEER SLOTS..."
// (PEER "-" when empty). Between a match and its rematch a process waits for DIR/rematch.
// Built with TOVA_LAN_PLAY, "play-two-host ENDPOINT DIR -- PROGRAM ARGS..." and "play-two-guest ..."
// run the room to its launch, hand the description to accept_netplay and play the game in this
// process with the program's arguments, printing "start seat S prediction P".
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <unistd.h>

#include "net/netplay_iface/rovezo_netplay_host.h"
#ifdef TOVA_LAN_PLAY
#include <exception>
#include <vector>

#include "frontend/netplay_accept.h"
#include "frontend/netplay_launch_setup.h"
#include "runtime/options/run_options.h"
#include "frontend/entry.h"
#endif

namespace {

// Runs one role of a LAN room and reports its progress on stdout for a parent process to read. The
// entry point picks the shared folder, configure starts the netplay host and fills t, and the role
// function then drives the room through that callback table and the host's rematch call. Waits
// that need the room to make progress go through pump_until, which pumps the table between checks.
// print_launch keeps the latest filled description in g_launch, from which the in-process play
// path takes it. Within a role each failing step returns a different number, and that number
// becomes the exit code.
std::string g_dir;
RovezoLauncherCNetplayCallbacks* t = nullptr;
RovezoLauncherCNetplayLaunch g_launch{};

// A path that does not fit is refused with 0 and nothing is written. The terminator needs a byte
// too, so a full path of 10 characters needs a size of at least 11, which is why an equal size is
// refused.
int resolve(void*, const char* name, char* out, uint64_t size) {
    const std::string full = g_dir + "/" + name;
    if (full.size() >= size) return 0;
    std::memcpy(out, full.c_str(), full.size() + 1);
    return 1;
}

// A process that never has a name stored loads this default.
std::string g_player = "Player";
void store_name(void*, const char* name) { g_player = name; }
// A name longer than the buffer is cut and still terminated, and the call reports success all the
// same.
int load_name(void*, char* out, int size) {
    std::snprintf(out, static_cast<size_t>(size), "%s", g_player.c_str());
    return 1;
}

// The configuration in configure is a local, but this table has static storage, so the pointer put
// into it stays valid after configure returns.
const RovezoNetplaySessionVariant kVariants[2] = {{0, "Link Cable"}, {1, "Wireless Adapter"}};

// Must succeed before anything touches t. It gives false both when the host refuses the
// configuration and when it hands back no table. lan_room_seats is 4 for the four-seat roles and 0
// for the two-seat ones.
bool configure(int lan_room_seats) {
    RovezoNetplayHostConfig c{};
    c.game_name = "TOVA";
    c.game_version = "1.0";
    c.platform = "gba";
    c.fallback_max_slots = 2;
    c.engine_mode = -1;
    c.resolve_path = resolve;
    c.store_player_name = store_name;
    c.load_player_name = load_name;
    c.variants = kVariants;
    c.variant_count = 2;
    c.max_slots = 4;
    c.lan_room_seats = lan_room_seats;
    if (rovezo_netplay_host_init(&c) != 0) return false;
    t = rovezo_netplay_host_callbacks();
    return t != nullptr;
}

// The steady clock keeps a change of the system time from stretching or cutting short the waits
// built on it.
unsigned long long now_ms() {
    return static_cast<unsigned long long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

// One step of the room. The short sleep keeps a waiting process from spinning, and limits how
// often a condition is checked to about 200 times a second.
void frame() {
    t->pump(t->context);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

// Pumps until cond holds; false after ms.
template <class F>
bool pump_until(F cond, int ms) {
    // The condition runs once per round, so callers may give it side effects: four_host starts the
    // match from inside it and four_member rejoins from inside it. It must therefore tolerate
    // being called again after returning false.
    const unsigned long long end = now_ms() + static_cast<unsigned long long>(ms);
    while (now_ms() < end) {
        if (cond()) return true;
        frame();
    }
    // The last frame may have made the condition true just as the time ran out, so it gets one
    // more check. This also means that a wait of 0 ms still checks once.
    return cond();
}

// Waits up to 20 seconds for a pending launch. The tag becomes the first word of the line, which
// lets a reader tell the first match from the rematch. g_launch changes only after the table has
// filled a record, so a failed call leaves the former one in place.
bool print_launch(const char* tag) {
    RovezoLauncherCNetplayLaunch l{};
    if (!pump_until([] { return t->launch_pending(t->context) == 1; }, 20000)) return false;
    if (t->fill_launch(t->context, &l) != 1) return false;
    g_launch = l;
    // The line is read back by splitting at spaces. An empty peer would vanish there and shift the
    // slot seats one field to the left, hence the "-".
    std::printf("%s %u %d %d %d %d %d %d %s %s", tag, l.session_id, l.seat, l.players, l.seats, l.input_delay,
                l.rollback, l.prediction, l.bind_endpoint, l.peer_endpoint[0] ? l.peer_endpoint : "-");
    for (int i = 0; i < 4; ++i) std::printf(" %d", l.slot_seats[i]);
    std::printf("\n");
    // The process may block for a long time after this line. With stdout sent to a file the text
    // would sit in the buffer until then, and whoever waits for it would time out.
    std::fflush(stdout);
    return true;
}

// Only the existence of the file counts, not its content. There is no time limit, and the table is
// not pumped while this waits, so room traffic is handled again only once the caller resumes
// pumping.
void wait_for_rematch() {
    const std::string flag = g_dir + "/rematch";
    while (access(flag.c_str(), F_OK) != 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

// Index 1 is the row after the host's own. The row must also carry a name, so one that exists but
// is still blank does not count as a guest.
int guest_seated() {
    RovezoLauncherCNetplayMember m{};
    return t->member_get(t->context, 1, &m) == 1 && m.name[0];
}

// The steps mirror two_guest: each side sends one chat line, the guest asks for the host's seat
// and this side agrees, and only then is the start requested. With rematch false it returns after
// the first launch, leaving the description in g_launch for play.
int two_host(const char* endpoint, bool rematch) {
    char bind[64];
    std::snprintf(bind, sizeof bind, "%s", endpoint);
    if (t->create(t->context, "Den", bind, sizeof bind, "", nullptr, 1, 2) != 0) return 2;
    // A recognisable value: the hand-off test expects "prediction 9" in the start line of both
    // seats, so the two places must change together.
    if (t->input_prediction_set(t->context, 9) != 0) return 15;
    if (!pump_until(guest_seated, 20000)) return 3;
    t->chat_send(t->context, "hello from the host");
    // Each side sends one line, so a count of two stands for both greetings.
    if (!pump_until([] { return t->chat_count(t->context) >= 2; }, 10000)) return 4;
    char name[64];
    int seat = -1;
    if (!pump_until([&] { return t->seat_swap_incoming(t->context, name, sizeof name, &seat) == 1; }, 10000)) return 5;
    if (t->seat_swap_respond(t->context, 1) != 0) return 6;
    std::printf("swapped with %s\n", name);
    // The condition is never true, so this pumps for the full 300 ms. A plain sleep of the same
    // length would leave the table unpumped.
    pump_until([] { return false; }, 300);  // ROOM and CAPS reach the guest
    if (t->request_start(t->context, nullptr) != 0) return 7;
    if (!print_launch("launch")) return 8;
    if (!rematch) return 0;
    wait_for_rematch();
    // The room has to be prepared again before the guest can be waited for. The second start is
    // requested only after the guest's row is back and the table has been pumped for another 300
    // ms.
    rovezo_netplay_host_prepare_rematch();
    if (!pump_until(guest_seated, 30000)) return 9;
    pump_until([] { return false; }, 300);
    if (t->request_start(t->context, nullptr) != 0) return 10;
    return print_launch("launch2") ? 0 : 11;
}

// Never requests a start itself: after the seat swap, and again for the rematch, it only waits for
// the launch that follows from the host's request.
int two_guest(const char* endpoint, bool rematch) {
    const std::string id = std::string("lan:") + endpoint;
    int rc = -1;
    // Stops at the first success. The ten attempts allow for a host process that has not opened
    // its room yet.
    for (int i = 0; i < 10 && rc != 0; ++i) rc = t->join(t->context, id.c_str(), "", "");
    if (rc != 0) return 2;
    t->chat_send(t->context, "hello from the guest");
    if (!pump_until([] { return t->chat_count(t->context) >= 2; }, 10000)) return 4;
    RovezoLauncherCNetplayMember host{};
    t->member_get(t->context, 0, &host);
    // Row 0 is read as the host's, and the seat asked for is the one that row holds now. Asking
    // for an occupied seat is what gives two_host an incoming swap to answer.
    if (t->seat_swap_request(t->context, host.seat) != 0) return 5;
    if (!pump_until([] { return t->seat_swap_outgoing(t->context) == 2; }, 10000)) return 6;
    std::printf("swap accepted\n");
    if (!print_launch("launch")) return 8;
    if (!rematch) return 0;
    wait_for_rematch();
    rovezo_netplay_host_prepare_rematch();
    return print_launch("launch2") ? 0 : 11;
}

// The result of create is printed before anything else, so the reader sees a failure at once. The
// pumping then lasts the full number of seconds either way, and a failed create shows up as exit
// code 2 at the end.
int beacon_host4(int seconds, const char* endpoint) {
    char bind[64];
    std::snprintf(bind, sizeof bind, "%s", endpoint);
    const int rc = t->create(t->context, "Den", bind, sizeof bind, "", nullptr, 1, 4);
    std::printf("created %d\n", rc);
    std::fflush(stdout);
    pump_until([] { return false; }, seconds * 1000);
    t->leave(t->context);
    return rc == 0 ? 0 : 2;
}

// The seat of the member called name, or -1.
int seat_of(const char* name) {
    // Rows are searched in order and the first exact match wins, so the names in a room must
    // differ for this to pick out one member. Rows that cannot be read are skipped.
    RovezoLauncherCNetplayMember m{};
    for (int i = 0; i < t->member_count(t->context); ++i)
        if (t->member_get(t->context, i, &m) == 1 && std::strcmp(m.name, name) == 0) return m.seat;
    return -1;
}

// members counts the guests without the host. With 3 the room must show 4 rows, drop to 3 after
// the kick and climb back to 4 before the start is tried.
int four_host(const char* endpoint, int members, const char* kick) {
    char bind[64];
    std::snprintf(bind, sizeof bind, "%s", endpoint);
    if (t->create(t->context, "Den", bind, sizeof bind, "", nullptr, 1, 4) != 0) return 2;
    if (!pump_until([&] { return t->member_count(t->context) == members + 1; }, 30000)) return 3;
    if (t->kick_member(t->context, seat_of(kick)) != 0) return 12;
    std::printf("kicked %s\n", kick);
    std::fflush(stdout);
    if (!pump_until([&] { return t->member_count(t->context) == members; }, 5000)) return 13;
    // The count alone would also be met by somebody else taking the free place, so the kicked name
    // has to be in the rows as well.
    if (!pump_until([&] { return t->member_count(t->context) == members + 1 && seat_of(kick) >= 0; }, 20000)) return 14;
    std::printf("back %s\n", kick);
    int rc = -1;
    // The start is attempted from within the wait: each round sets the local gate again and, once
    // everybody is ready, requests the start until it returns 0. The outcome is read from rc, so
    // the wait's own result is not needed.
    pump_until(
        [&] {
            t->local_launch_gate_set(t->context, 1);
            if (t->all_ready(t->context)) rc = t->request_start(t->context, nullptr);
            return rc == 0;
        },
        20000);
    if (rc != 0) return 4;
    if (!print_launch("launch")) return 5;
    wait_for_rematch();
    rovezo_netplay_host_prepare_rematch();
    // until the room is open again the rows are the last match's
    if (!pump_until([] { return t->member_count(t->context) == 1; }, 5000)) return 6;
    if (!pump_until([&] { return t->member_count(t->context) == members + 1; }, 30000)) return 7;
    std::printf("rejoined %d\n", t->member_count(t->context));
    t->leave(t->context);
    return 0;
}

int four_member(const char* name) {
    t->set_player_name(t->context, name);
    t->list_scope_set(t->context, 1);
    // Both lambdas below work on this row. listed leaves it at the room it found, and its id
    // serves for the first join and for the one after a kick.
    RovezoLauncherCNetplayLobby row{};
    auto listed = [&] {
        const int n = t->list_count(t->context);
        for (int i = 0; i < n; ++i)
            if (t->list_get(t->context, i, &row) == 1 && std::strncmp(row.id, "lr4:", 4) == 0) return true;
        return false;
    };
    if (!pump_until(listed, 15000)) return 2;
    if (t->join(t->context, row.id, "", nullptr) != 0) return 3;
    std::printf("joined %s\n", row.id);
    std::fflush(stdout);
    // Handles a kick while waiting for the launch. The error is cleared so that one kick is not
    // handled again in the next round. The half second before rejoining gives four_host time to
    // see the member count drop; coming back at once could hide the drop it waits for.
    auto gate = [&] {
        if (std::strcmp(t->last_error(t->context), "kicked") == 0) {
            std::printf("kicked\n");
            std::fflush(stdout);
            t->clear_last_error(t->context);
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            if (t->join(t->context, row.id, "", nullptr) != 0) return false;
        }
        t->local_launch_gate_set(t->context, 1);
        return t->launch_pending(t->context) == 1;
    };
    if (!pump_until(gate, 40000)) return 4;
    if (!print_launch("launch")) return 5;
    wait_for_rematch();
    rovezo_netplay_host_prepare_rematch();
    RovezoLauncherCNetplayMember me{};
    // Leaves the local member's row in me, which is where the printed seat comes from.
    auto seated = [&] {
        for (int i = 0; i < t->member_count(t->context); ++i)
            if (t->member_get(t->context, i, &me) == 1 && me.is_local) return true;
        return false;
    };
    if (!pump_until(seated, 30000)) return 6;
    std::printf("rejoined seat %d\n", me.seat);
    // stays until the host's state shows everybody back
    if (!pump_until([] { return t->member_count(t->context) == 4; }, 30000)) return 7;
    t->leave(t->context);
    return 0;
}


#ifdef TOVA_LAN_PLAY
// The program's own entry, with the room's description handed to the
// launch just before the game runs, as the room screen does.
int play(std::vector<std::string> arguments) {
    // The pointers refer to the strings in arguments, which live until this function returns. The
    // closing null follows the argv convention and is not counted: a program name with three
    // arguments gives five entries and a count of 4.
    std::vector<char*> argv;
    for (std::string& a : arguments) argv.push_back(a.data());
    argv.push_back(nullptr);
    tova::EntryServices services = tova::program_services();
    // The original is copied out before the member is replaced. The new function calls this copy;
    // going through services instead would make it call itself.
    const auto run_game = services.run_game;
    services.run_game = [run_game](int count, char** args, const oxbow::RunOptions& options) {
        // A refused description ends the program with a message and code 2 instead of an exception
        // travelling up through run_entry.
        try {
            oxbow_seam::accept_netplay(g_launch, options);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "TOVA: %s\n", e.what());
            return 2;
        }
        // The line is read back from options.netplay and not from g_launch, so it shows what the
        // game itself is about to use.
        const oxbow::GbaNetplayLaunch* launch = options.netplay.get();
        std::printf("start seat %u prediction %u hook %d\n", launch->seat, launch->prediction,
                    launch->service_hook ? 1 : 0);
        std::fflush(stdout);
        return run_game(count, args, options);
    };
    return tova::run_entry(static_cast<int>(argv.size()) - 1, argv.data(), services);
}
#endif

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) return 64;
    const std::string mode = argv[1];
#ifdef TOVA_LAN_PLAY
    // Checked before the general case because the folder is not the last argument here: it is
    // argv[3], and all that follows "--" belongs to the program. More than five arguments
    // guarantees that at least the program name is there.
    if (mode.rfind("play-", 0) == 0 && argc > 5 && std::string(argv[4]) == "--") {
        g_dir = argv[3];
        if (!configure(0)) return 65;
        const int rc = mode == "play-two-host" ? two_host(argv[2], false) : two_guest(argv[2], false);
        if (rc != 0) return rc;
        return play(std::vector<std::string>(argv + 5, argv + argc));
    }
#endif
    g_dir = argv[argc - 1];
    // The prefix covers both four-host and four-member. The beacon role opens a four-seat room too
    // but has a different name, so it is tested on its own.
    const bool four = mode.rfind("four", 0) == 0 || mode == "beacon-host4";
    if (!configure(four ? 4 : 0)) return 65;
    // Stays at 64 when no mode matches or when a mode with a fixed argument count gets another
    // number of arguments.
    int rc = 64;
    if (mode == "beacon-host4" && argc == 5) rc = beacon_host4(std::atoi(argv[2]), argv[3]);
    if (mode == "two-host") rc = two_host(argv[2], true);
    if (mode == "two-guest") rc = two_guest(argv[2], true);
    if (mode == "four-host" && argc == 6) rc = four_host(argv[2], std::atoi(argv[3]), argv[4]);
    if (mode == "four-member") rc = four_member(argv[2]);
    rovezo_netplay_host_shutdown();
    std::printf("exit %d\n", rc);
    return rc;
}
