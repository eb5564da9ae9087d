/*
 * Holds the arithmetic and conditions behind the room screen. Pings become a starting delay, a
 * StartState becomes both the answer whether Start is enabled and the lines that explain it, and
 * room_gate judges whether the room still exists. start_enabled and host_lines test the same
 * conditions separately, so a change to one needs the same change in the other, or the button and
 * its explanation disagree. room_gate alone writes to Front.
 */
#include "frontend/menu_window/room_rules.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "frontend/menu_window/online_actions.h"
#include "net/netplay_iface/rovezo_netplay_host.h"

namespace tova {

namespace {

// One frame at 59.7275 frames a second.
constexpr double kFrameMs = 1000.0 / 59.7275;
constexpr std::uint32_t kRoomWaitMs = 8000;

// The format may hold at most two int conversions. A surplus argument is ignored, which lets texts
// with one number leave out b. The result is cut at 511 bytes.
std::string format_text(const char* format, int a, int b = 0) {
    char line[512];
    std::snprintf(line, sizeof line, format, a, b);
    return line;
}

}  // namespace

StartDelay start_delay(std::vector<int> pings) {
    std::erase_if(pings, [](int p) { return p < 0 || p > 4999; });
    // With no usable ping the struct's defaults stand: 5 frames and -1 ms.
    if (pings.empty()) return {};
    // Slowest first, so the first two entries form the longest path from one guest through the
    // host to another.
    std::sort(pings.begin(), pings.end(), std::greater<int>());
    StartDelay d;
    int extra = 0;
    if (pings.size() == 1) {
        d.ms = pings[0] / 2;
    } else {
        // Half of each round trip, added: pings of 80 and 60 give 40 + 30 = 70 ms from guest to
        // guest.
        d.ms = (pings[0] + pings[1]) / 2;
        extra = 1;
    }
    // Rounded up to whole frames of about 16.74 ms, then held to 3..7. 70 ms is 4.2 frames, so 5,
    // plus the extra one makes 6. A single ping of 20 gives 1 and is raised to 3; pings of 200 and
    // 100 give 10 and are cut to 7.
    d.delay = std::clamp(static_cast<int>(std::ceil(d.ms / kFrameMs)) + extra, 3, 7);
    return d;
}

std::string lan_connection_status(const Front& f, bool hosting) {
    if (!hosting) return tr("connected to the host at ", "conectado al anfitrión en ") + f.host_address + ".";
    // Without a colon the whole text counts as the host and the port is shown as "?".
    const std::size_t colon = f.host_address.rfind(':');
    const std::string host = colon == std::string::npos ? f.host_address : f.host_address.substr(0, colon);
    const std::string port = colon == std::string::npos ? std::string("?") : f.host_address.substr(colon + 1);
    std::string others;
    for (const std::string& a : f.local_addresses) {
        // The address already in the line is not repeated, and loopback is dropped because no
        // other computer can reach this PC by it.
        if (a == host || a == "127.0.0.1") continue;
        if (!others.empty()) others += ", ";
        others += a;
    }
    std::string line = is_private_ipv4(host)
                           ? tr("others join from the LAN list or with your address ",
                                "los demás entran desde la lista LAN o con tu dirección ")
                           : tr("this room is not announced on the LAN (no private address); others join with your "
                                "address ",
                                "esta sala no se anuncia en la red local (no hay dirección privada); los demás entran "
                                "con tu dirección ");
    line += f.host_address;
    if (!others.empty()) line += tr(" (this PC's other addresses: ", " (otras direcciones de este PC: ") + others + ")";
    line += tr(". The firewall must let TOVA in; for players outside your network, also forward UDP port ",
               ". El firewall debe dejar entrar a TOVA; para jugadores fuera de tu red, redirige además el "
               "puerto UDP ");
    line += port + tr(" to this PC on your router.", " a este PC en tu router.");
    return line;
}

// A LAN room or a same-PC test skips the link check. Online, two players without an ICE hub may
// start once ready; a hub or a third member has to wait for relay_ready, because this PC then
// carries the match.
bool start_enabled(const StartState& s) {
    if (s.members < 2 || !s.all_ready) return false;
    if (s.lan || s.local_peer) return true;
    if (s.ice_hub || s.members > 2) return s.relay_ready;
    return true;
}

// Gives one or two lines. A host alone gets only the wait for players; from two members on the
// delay comes first, followed by a reason to wait if there is one.
std::vector<InfoLine> host_lines(const StartState& s) {
    std::vector<InfoLine> lines;
    if (s.members >= 2) {
        lines.push_back({s.input_delay <= 0
                             ? format_text(tr("Input delay: starts at %d frames and adjusts by itself.",
                                              "Retraso de entrada: empieza en %d fotogramas y se ajusta solo."),
                                           s.auto_delay)
                             : format_text(tr("Input delay: %d frames (fixed in Options).",
                                              "Retraso de entrada: %d fotogramas (fijo en Opciones)."),
                                           s.input_delay),
                         false});
    }
    if (s.members < 2 || !s.all_ready) {
        lines.push_back({tr("The match can start once everyone (2 or more) is ready.",
                            "La partida empieza cuando todos (2 o más) estén listos."),
                         false});
    } else if (!s.lan && !s.local_peer && (s.ice_hub || s.members != 2) && !s.relay_ready) {
        // At least 2 members are certain here, so "not 2" in the condition equals "more than 2" in
        // start_enabled.
        lines.push_back({tr("Your PC carries the match: wait until everyone is connected (Connection line). No port "
                            "needs opening. If someone cannot connect, let another player host.",
                            "Tu PC lleva la partida: espera a que todos estén conectados (línea Conexión). No hace "
                            "falta abrir puertos. Si alguien no conecta, deja que otro jugador sea el anfitrión."),
                         true});
    }
    return lines;
}

// Beyond two players the limit never falls below the starting delay: 4 players at 7 frames get 10,
// at 12 frames they get 12.
int rb_delay_max(std::uint32_t players, std::uint32_t input_delay) {
    return players <= 2 ? 16 : static_cast<int>(std::max<std::uint32_t>(input_delay, 10));
}

// take_launch casts the value of oxbow::gba_netplay_transport to this int, so the cases must
// follow that numbering.
const char* route_name(int transport) {
    switch (transport) {
        case 0: return "direct pair";
        case 1: return "server relay";
        case 2: return "host hub (this PC carries the match)";
        case 3: return "guest of the host hub";
        case 4: return "host hub over ICE (this PC carries the match, no port)";
        case 5: return "guest of the host hub over ICE";
        default: return "?";
    }
}

bool local_peer_switch() {
    const char* v = std::getenv("TOVA_LOCAL_PEER");
    return v && v[0] == '1';
}

// The whole code must match, so an empty or unlisted one leaves the room open.
bool closes_lan_room(const std::string& code) {
    static const char* const kCodes[] = {"kicked",          "host_left",        "lobby_full",      "bad_password",
                                         "lan_room_failed", "lan_room_timeout", "version_mismatch"};
    return std::find(std::begin(kCodes), std::end(kCodes), code) != std::end(kCodes);
}

bool in_lan_room(const Front& f) { return f.lan_mode || rovezo_netplay_host_in_lan() != 0; }

// Closing codes are tested before membership, so a kicked LAN guest leaves at once and does not
// sit through the wait.
RoomGate room_gate(Front& f, std::uint32_t now) {
    RovezoLauncherCNetplayCallbacks* t = f.netplay;
    const std::string code = lobby_error(f);
    const bool lan = in_lan_room(f);
    if (lan && closes_lan_room(code)) {
        // Only a host whose start timed out gets a notice written here; other closings go straight
        // to leave_room.
        if (code == "lan_room_timeout" && t && t->is_host && t->is_host(t->context)) {
            f.notice = std::string(tr("A player did not answer the start in time, so the room closed. Create it again.",
                                      "Un jugador no respondió al empezar la partida y la sala se cerró. Créala otra "
                                      "vez.")) +
                       "\n" + tr("(code: lan_room_timeout)", "(código: lan_room_timeout)");
            f.notice_is_error = true;
        }
        leave_room(f);
        f.screen = kOnline;
        return RoomGate::closed;
    }
    if (!t || !t->in_lobby || !t->in_lobby(t->context)) {
        // 0 marks that no wait is running, so a clock reading of 0 is stored as 1.
        if (f.room_wait_since == 0) f.room_wait_since = now ? now : 1;
        // Unsigned subtraction survives the clock's wrap: a wait begun at 4294967000 and read at
        // 704 has lasted 1000 ms.
        if (now - f.room_wait_since > kRoomWaitMs) {
            f.room_wait_since = 0;
            leave_room(f);
            f.notice = tr("You left the room.", "Saliste de la sala.");
            f.notice_is_error = true;
            f.screen = kOnline;
            return RoomGate::closed;
        }
        return RoomGate::waiting;
    }
    // Both are reset on entry, so a later loss of the room gets the full wait again.
    f.room_pending = false;
    f.room_wait_since = 0;
    if (lan && t->local_launch_gate_set) t->local_launch_gate_set(t->context, f.lan_ready ? 1 : 0);
    return RoomGate::in_room;
}

}  // namespace tova
