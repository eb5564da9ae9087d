/*
 * Turns the lobby's network state into one sentence for the room screen and a yes or no on whether
 * the host can start. read_lobby_links takes a snapshot, and both online_connection_line and
 * host_relay_ready work from it, so one snapshot gives matching answers. Each sentence carries a
 * flag, true for failures and for players who do not yet reach the host's port.
 * note_connection_line then logs the sentence when it changes.
 */
#include "frontend/menu_window/room_connection.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "frontend/menu_window/online_actions.h"
#include "frontend/menu_window/online_log.h"
#include "net/ice/knet_ice.h"

namespace tova {

namespace {

// Only our own texts are formats; what the lobby reports goes in as "%s".
std::string counted(const char* format, int a, int b) {
    // A format may use only the first number; printf ignores the spare argument, which is why
    // hub_line can pass 0.
    char line[256];
    std::snprintf(line, sizeof line, format, a, b);
    return line;
}

struct PathCount {
    int total = 0;
    int reached = 0;
};

// Spectators and the host need no path to the host. A host, one spectator and three players, two
// of them direct, give total 3 and reached 2.
PathCount count_paths(const LobbyLinks& l) {
    PathCount c;
    for (const MemberPath& m : l.members) {
        if (m.spectator || m.host) continue;
        ++c.total;
        if (m.direct) ++c.reached;
    }
    return c;
}

ConnectionLine hub_line(const KNetHostIceStatus& s) {
    // The clamp keeps the search below within KNET_HOST_ICE_PEERS rows whatever count is reported.
    const int listed = std::clamp(s.peer_count, 0, KNET_HOST_ICE_PEERS);
    if (listed == 0) return {};
    const int completed = s.connected_count;
    if (completed == listed)
        return {counted(tr("you carry the match: connected to all %d players.",
                           "llevas la partida: conectado con los %d jugadores."),
                        listed, 0),
                false};
    // Checked only after the all-connected case. With 2 of 3 connected, a failed third peer gives
    // the retrying line with the flag set; one still trying gives the plain connecting line.
    const bool failed = std::any_of(s.peers, s.peers + listed,
                                    [](const KNetHostIceStatusRow& p) { return p.ice_state == KNET_ICE_FAILED; });
    if (failed)
        return {counted(tr("connected to %d of %d players; retrying the others...",
                           "conectado con %d de %d jugadores; reintentando con los demás..."),
                        completed, listed),
                true};
    return {counted(tr("connecting to the players (%d of %d)...", "conectando con los jugadores (%d de %d)..."),
                    completed, listed),
            false};
}

ConnectionLine ice_guest_line(const KNetHostIceStatus& s) {
    // A guest's only peer of interest is row 0, the host. This comes before the path test, so a
    // completed connection wins over a path that reads "fail".
    if (s.peer_count > 0 && s.peers[0].ice_state == KNET_ICE_COMPLETED)
        return {tr("connected to the host.", "conectado con el anfitrión."), false};
    if (field_text(s.path) == "fail")
        return {tr("could not connect to the host; retrying... (some mobile or office networks block it)",
                   "no se pudo conectar con el anfitrión; reintentando... (algunas redes móviles o de empresa no lo "
                   "permiten)"),
                true};
    return {tr("connecting to the host...", "conectando con el anfitrión..."), false};
}

// Three stages: not done means still opening, done with a method means the port is open, and done
// without a method means failure, explained by the message.
ConnectionLine port_host_line(const LobbyLinks& l) {
    const KNetHostPortStatus& p = l.relay_status.port;
    const unsigned port = p.game_port;
    char line[512];
    if (!p.done) {
        std::snprintf(line, sizeof line, tr("opening your UDP port %u...", "abriendo tu puerto UDP %u..."), port);
        return {line, false};
    }
    const std::string method = field_text(p.method);
    if (!method.empty()) {
        const PathCount c = count_paths(l);
        std::snprintf(line, sizeof line,
                      tr("you carry the match on UDP port %u (%s). %d of %d players reach you.",
                         "llevas la partida en el puerto UDP %u (%s). Te alcanzan %d de %d jugadores."),
                      port, method.c_str(), c.reached, c.total);
        // The flag stays up while a player is missing; with no players yet, 0 < 0 keeps it down.
        return {line, c.reached < c.total};
    }
    const std::string error = field_text(p.message);
    std::snprintf(line, sizeof line,
                  tr("your UDP port %u could not be opened (%s). Turn on UPnP on your router or forward that port, "
                     "or the others cannot join the match.",
                     "no se pudo abrir tu puerto UDP %u (%s). Activa UPnP en tu router o abre ese puerto, o los "
                     "demás no podrán entrar a la partida."),
                  port, error.c_str());
    return {line, true};
}

ConnectionLine port_guest_line(const KNetHostRelayStatus& s) {
    // Whatever is neither "direct" nor "fail", an empty path included, counts as still checking.
    const std::string path = field_text(s.path);
    if (path == "direct") return {tr("you reach the host.", "llegas al anfitrión."), false};
    if (path == "fail")
        return {tr("you cannot reach the host. The host must turn on UPnP or forward the UDP port.",
                   "no llegas al anfitrión. El anfitrión debe activar UPnP o abrir su puerto UDP."),
                true};
    return {tr("checking whether you reach the host...", "comprobando si llegas al anfitrión..."), false};
}

}  // namespace

// With a null table only relay_sentence stays empty; the rest comes from the knet calls.
LobbyLinks read_lobby_links(RovezoLauncherCNetplayCallbacks* t) {
    LobbyLinks l;
    l.ice = knet_lobby_host_ice_status(&l.ice_status) != 0;
    l.relay = knet_lobby_host_relay_status(&l.relay_status) != 0;
    l.member_count = knet_lobby_member_count();
    for (int i = 0; i < l.member_count; ++i) {
        KNetLobbyMember m;
        std::memset(&m, 0, sizeof m);
        // A member that cannot be read is skipped, so members may hold fewer entries than
        // member_count.
        if (!knet_lobby_member_get(i, &m)) continue;
        // A path counts as direct only while it is fresh, so an outdated report makes the player
        // unreached again.
        l.members.push_back({m.spectator != 0, knet_lobby_member_is_host(&m) != 0,
                             field_text(m.path) == "direct" && m.path_fresh != 0});
    }
    if (t && t->relay_status) {
        char buf[256] = {};
        if (t->relay_status(t->context, buf, sizeof buf)) l.relay_sentence = field_text(buf);
    }
    return l;
}

// ICE is asked first and the relay's port roles second, 1 for the host and 2 for a guest. When
// neither applies, the lobby's own sentence is shown, which may be empty.
ConnectionLine online_connection_line(const LobbyLinks& l) {
    if (l.ice && l.ice_status.mode == KNET_HOST_ICE_HOST) return hub_line(l.ice_status);
    if (l.ice && l.ice_status.mode == KNET_HOST_ICE_GUEST) return ice_guest_line(l.ice_status);
    if (l.relay && l.relay_status.role == 1) return port_host_line(l);
    if (l.relay && l.relay_status.role == 2) return port_guest_line(l.relay_status);
    return {l.relay_sentence, false};
}

bool hosts_ice_hub(const LobbyLinks& l) { return l.ice && l.ice_status.mode == KNET_HOST_ICE_HOST; }

bool host_relay_ready(const LobbyLinks& l) {
    // For an ICE hub this alone decides. The peer count must be above 0, or an empty room would
    // pass as 0 == 0.
    if (hosts_ice_hub(l)) return l.ice_status.peer_count > 0 && l.ice_status.connected_count == l.ice_status.peer_count;
    // An empty method means the port was not opened, the same test port_host_line uses for its
    // failure text.
    if (!l.relay || l.relay_status.role != 1 || !l.relay_status.port.done || !l.relay_status.port.method[0])
        return false;
    if (l.member_count <= 0) return false;
    const PathCount c = count_paths(l);
    // A room with only the host and spectators has total 0 and is not ready.
    return c.total > 0 && c.reached == c.total;
}

// No table is needed here, because readiness does not look at relay_sentence.
bool host_relay_ready() { return host_relay_ready(read_lobby_links(nullptr)); }

// Repeated calls with the same text log once. An empty text is stored but not logged, so a
// sentence that returns after a gap is logged again.
void note_connection_line(Front& f, const std::string& text) {
    if (text == f.connection_line) return;
    f.connection_line = text;
    if (!text.empty()) online_log("connection: %s", text.c_str());
}

}  // namespace tova
