/*
 * Carries the online screens' actions from the Front record to the netplay callback table and
 * brings the results back as notices, screen changes and room fields. online_setup must succeed
 * first, since it fills f.netplay; lobby_upkeep then keeps the connection and room list fresh and
 * moves to the room screen once the lobby reports a room. Creating and joining both choose a local
 * port, clear old LAN errors and record the room in Front, and leave_room resets that record.
 * close_online ends the lobby connection through a flag of its own, without needing Front.
 */
#include "frontend/menu_window/online_actions.h"

#include <SDL.h>

#include <algorithm>
#include <cstdio>
#include <exception>

#include "build_identity/build_identity.h"
#include "frontend/launcher_game_info.h"
#include "frontend/menu_window/menu_layout.h"
#include "frontend/menu_window/online_log.h"
#include "frontend/netplay_backend.h"
#include "net/lobby/knet_lobby.h"
#include "platform/knet_os.h"
#include "runtime/options/run_options.h"

namespace tova {

namespace {

// Set once online_setup has obtained a callback table, cleared by close_online so that the
// disconnect runs once.
bool g_lobby_opened = false;

// Up to two server codes share one sentence; an unused second slot is null and is skipped in the
// lookup.
struct ErrorText {
    const char* codes[2];
    const char* english;
    const char* spanish;
};

constexpr ErrorText kErrors[] = {
    {{"bad_password", "wrong_password"}, "Wrong password.", "Contraseña incorrecta."},
    {{"lobby_full", "full"}, "The room is full.", "La sala está llena."},
    {{"ice_not_connected", "host_relay_unproven"},
     "A player could not connect to the host. Wait until the Connection line says everyone is connected, then press "
     "Start match again. If someone never connects, try another host.",
     "Un jugador no pudo conectarse con el anfitrión. Espera a que la línea Conexión diga que todos están conectados "
     "y pulsa Empezar partida otra vez. Si alguien no conecta nunca, prueba con otro anfitrión."},
    {{"missing_endpoints", nullptr}, "The server sent no match addresses. Press Start match again.",
     "El servidor no envió las direcciones de la partida. Pulsa Empezar partida otra vez."},
    {{"not_ready", "not_all_ready"}, "Everyone must be ready.", "Todos tienen que estar listos."},
    {{"version_mismatch", "game_version"}, "Someone has another TOVA version. Everyone needs the same one.",
     "Alguien tiene otra versión de TOVA. Todos deben usar la misma."},
    {{"host_left", nullptr}, "The host closed the room.", "El anfitrión cerró la sala."},
    {{"kicked", nullptr}, "The host removed you from the room.", "El anfitrión te sacó de la sala."},
    {{"lan_room_timeout", nullptr},
     "No answer for 10 seconds. Check the host's address and port, that the room is still open, and that the "
     "firewall on the host lets TOVA in.",
     "Sin respuesta durante 10 segundos. Comprueba la dirección y el puerto del anfitrión, que la sala siga abierta y "
     "que el firewall del anfitrión deje pasar a TOVA."},
    {{"lan_room_failed", nullptr},
     "The LAN room did not answer as expected: it may have started or closed, or the address is wrong.",
     "La sala LAN no respondió como se esperaba: puede que ya haya empezado o cerrado, o que la dirección no sea "
     "correcta."},
    {{"peer_not_ready", nullptr}, "A player did not confirm in time. Press Start match again.",
     "Un jugador no confirmó a tiempo. Pulsa Empezar partida otra vez."},
};

// rfind with position 0 can match at the very start alone, so the rest of the text is not
// searched.
bool starts_with(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

void set_error(Front& f, const char* english, const char* spanish) {
    f.notice = tr(english, spanish);
    f.notice_is_error = true;
}

// size must be at least 1, or size - 1 wraps round. Longer text is cut to fit and the result is
// always terminated. The cut counts bytes, not characters, which is why follow_player_name
// shortens with cut_utf8 first.
void copy_field(char* out, std::size_t size, const std::string& text) {
    const std::size_t n = std::min(text.size(), size - 1);
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
}

template <std::size_t N>
void copy_field(char (&out)[N], const std::string& text) {
    copy_field(out, N, text);
}

// When the search returns no positive port the starting port is used, so callers get a number to
// write after the colon either way.
int free_port(int start) {
    const int port = knet_udp_find_free_port(start, 32);
    return port > 0 ? port : start;
}

std::string trimmed(const std::string& text) {
    const std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return "";
    const std::size_t last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

}  // namespace

// An unknown code is not hidden: it is shown as it came, after "The server answered".
std::string lobby_error_sentence(const std::string& code) {
    for (const ErrorText& e : kErrors)
        for (const char* c : e.codes)
            if (c && code == c) return tr(e.english, e.spanish);
    return std::string(tr("The server answered: ", "El servidor respondió: ")) + code;
}

// Moves a waiting lobby error into the notice and clears it at the source, so the next call does
// not report it again. With no error it returns an empty string and leaves the current notice
// alone.
std::string lobby_error(Front& f) {
    RovezoLauncherCNetplayCallbacks* t = f.netplay;
    if (!t || !t->last_error) return "";
    const char* raw = t->last_error(t->context);
    if (!raw || !*raw) return "";
    // Copied here because the text is still needed after clear_last_error, when the pointer may no
    // longer hold it.
    const std::string code = raw;
    online_log("lobby error: %s", code.c_str());
    f.notice = lobby_error_sentence(code) + "\n" + tr("(code: ", "(código: ") + code +
               tr(" \u00B7 details in ", " \u00B7 detalles en ") + home_text(f.app_dir / "netplay" / "online.log") +
               ")";
    f.notice_is_error = true;
    if (t->clear_last_error) t->clear_last_error(t->context);
    return code;
}

// Shortens an endpoint for the log: loopback, wildcard and the listed private prefixes stay whole,
// and others keep just the last part and the port. A host ending in ".7" on port 7777 becomes
// "x.x.x.7:7777"; a host without a dot becomes "x.x.x.?" plus its port.
std::string short_endpoint(const std::string& endpoint) {
    if (endpoint.empty()) return "-";
    const std::size_t colon = endpoint.rfind(':');
    const std::string host = colon == std::string::npos ? endpoint : endpoint.substr(0, colon);
    const std::string tail = colon == std::string::npos ? "" : endpoint.substr(colon);
    if (host.empty() || host == "127.0.0.1" || host == "0.0.0.0" || starts_with(host, "192.168.") ||
        starts_with(host, "10."))
        return endpoint;
    const std::size_t dot = host.rfind('.');
    return "x.x.x" + (dot == std::string::npos ? std::string(".?") : host.substr(dot)) + tail;
}

// Four dot-separated decimal numbers and nothing else. A digit parser
// rather than a scan: a scan's overflow of a long number is undefined.
bool is_private_ipv4(const std::string& address) {
    unsigned p[4] = {};
    std::size_t at = 0;
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (at >= address.size() || address[at] != '.') return false;
            ++at;
        }
        const std::size_t first = at;
        while (at < address.size() && address[at] >= '0' && address[at] <= '9') {
            // Holding the value at 1000 stops a long run of digits from overflowing while keeping
            // it above 255: "99999" goes 9, 99, 999, 1000, 1000 and is refused below.
            p[part] = std::min(p[part] * 10 + static_cast<unsigned>(address[at] - '0'), 1000u);
            ++at;
        }
        // Refuses an empty part, as in "10..0.1", as well as one above 255.
        if (at == first || p[part] > 255) return false;
    }
    if (at != address.size()) return false;
    // The private IPv4 ranges: 10.*, 172.16.* to 172.31.* and 192.168.*.
    return p[0] == 10 || (p[0] == 172 && p[1] >= 16 && p[1] <= 31) || (p[0] == 192 && p[1] == 168);
}

bool lan_test() {
    // Read at the first call and kept, so changing the variable later has no effect. Any value
    // that begins with '1' turns it on.
    static const bool on = [] {
        const char* v = SDL_getenv("TOVA_LAN_TEST");
        return v && v[0] == '1';
    }();
    return on;
}

// Does nothing for online rooms. Clearing the old error first means that what lobby_error finds
// afterwards belongs to the new attempt.
void prepare_lan_room(Front& f) {
    RovezoLauncherCNetplayCallbacks* t = f.netplay;
    if (!f.lan_mode || !t) return;
    if (t->clear_last_error) t->clear_last_error(t->context);
    if (f.name_buf[0] && t->set_player_name) t->set_player_name(t->context, f.name_buf);
}

void seed_online_fields(Front& f) {
    // In a LAN test the name is not taken from the settings; follow_player_name makes one up while
    // the field is empty.
    if (!lan_test()) copy_field(f.name_buf, f.settings.name);
    f.lan_mode = lan_test() || f.settings.lan;
    copy_field(f.lan_host_buf, f.settings.lan_host);
}

bool online_setup(Front& f) {
    // Later calls end here, so a screen may call this every frame. After a failure netplay is
    // still null and the next call tries again.
    if (f.netplay) return true;
    try {
        RovezoLauncherCGameInfo info{};
        if (f.options) oxbow_seam::configure_netplay(info, *f.options, utf8(f.app_dir));
        f.netplay = rovezo_netplay_host_callbacks();
        // Set before the remaining steps: if one of them throws, netplay goes back to null but
        // close_online still disconnects.
        if (f.netplay) g_lobby_opened = true;
        // The hub carries online matches over ICE; the player sets
        // readiness in the room screen.
        knet_lobby_set_ice_hub(knet_lobby_host_ice_ops());
        knet_lobby_set_manual_ready(1);
        set_online_log_path(f.app_dir / "netplay" / "online.log");
        const char* url = f.netplay && f.netplay->default_url ? f.netplay->default_url(f.netplay->context) : nullptr;
        // The shipped copy has no lobby address: "?" as for a missing one.
        online_log("---- TOVA %s online, lobby %s", TOVA_VERSION, url && *url ? url : "?");
        // Keeps at most 31 characters of the first digest. row_show compares this text with a
        // room's version for exact equality, so a change to the length affects which rooms can be
        // joined.
        if (f.options && f.options->netplay && !f.options->netplay->identity_digests.empty())
            f.local_version = f.options->netplay->identity_digests[0].substr(0, 31);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "TOVA: online unavailable: %s\n", e.what());
        f.netplay = nullptr;
    }
    // Null here means either that no table was returned or that a step threw.
    if (f.netplay) return true;
    // A blank screen would have no way back: the title with the notice.
    set_error(f, "Online play is not available in this copy.", "El modo online no está disponible en esta copia.");
    f.screen = kTitle;
    return false;
}

bool lobby_opened() { return g_lobby_opened; }

void close_online(int exit_code) {
    if (!g_lobby_opened) return;
    // Cleared before disconnecting, so a repeated call returns at the test above.
    g_lobby_opened = false;
    online_log("match ended (exit code %d); leaving the lobby", exit_code);
    rovezo_netplay_host_disconnect();
}

void follow_player_name(Front& f, unsigned ticks) {
    RovezoLauncherCNetplayCallbacks* t = f.netplay;
    if (lan_test()) {
        // Filled just while empty, so the made-up name stays the same from frame to frame. At
        // 12345 ticks it is "LAN-345".
        if (!f.name_buf[0]) std::snprintf(f.name_buf, sizeof f.name_buf, "LAN-%u", ticks % 1000u);
        return;
    }
    // Without an account handle the field is left as it is. With one, strnlen limits the read to
    // 256 bytes and the cut leaves room for the terminator.
    const char* handle = t && t->account_handle ? t->account_handle(t->context) : nullptr;
    // A long handle is cut on a character boundary, never inside one.
    if (handle && *handle) copy_field(f.name_buf, cut_utf8(std::string(handle, strnlen(handle, 256)), sizeof f.name_buf - 1));
}

// A time of 0 means due at once. The signed difference keeps the order right when the 32-bit tick
// count wraps: with the next poll at 5 and ticks at 0xFFFFFFF0 the difference is -21, so it is not
// yet due.
bool poll_due(std::uint32_t ticks, std::uint32_t next_poll_at) {
    return next_poll_at == 0 || static_cast<std::int32_t>(ticks - next_poll_at) >= 0;
}

// True when the caller can go on with the room list, false while connecting or once the player is
// in a room. f.netplay must not be null: it is used without a test.
bool lobby_upkeep(Front& f, unsigned ticks) {
    RovezoLauncherCNetplayCallbacks* t = f.netplay;
    const bool online_connected = !f.lan_mode && t->connected && t->connected(t->context);
    if (!f.lan_mode && !online_connected) {
        const bool busy = t->connecting && t->connecting(t->context);
        if (!busy && poll_due(ticks, f.next_poll_at) && t->connect) {
            t->connect(t->context);
            // Connecting and listing share next_poll_at, so an attempt also holds back the first
            // list request, for up to 3000 ticks.
            f.next_poll_at = ticks + 3000;
        }
        if (t->in_lobby && t->in_lobby(t->context)) f.screen = kRoom;
        return false;
    }
    if (t->in_lobby && t->in_lobby(t->context)) {
        f.screen = kRoom;
        return false;
    }
    if (!f.lan_mode && poll_due(ticks, f.next_poll_at) && t->request_list) {
        t->request_list(t->context);
        f.next_poll_at = ticks + 2000;
    }
    return true;
}

RoomRow read_row(const RovezoLauncherCNetplayLobby& raw) {
    RoomRow row;
    row.id = field_text(raw.id);
    row.name = field_text(raw.name);
    row.game = field_text(raw.game);
    row.version = field_text(raw.version);
    row.players = raw.players;
    row.seats = raw.seats;
    row.has_password = raw.has_password != 0;
    row.latency_ms = raw.latency_ms;
    // Both prefixes are four characters long, and joined_row relies on that when it takes the
    // address out of the id.
    row.lan = starts_with(row.id, "lr4:") || starts_with(row.id, "lan:");
    return row;
}

// Another game or the other mode hides the row altogether; a different version still shows it,
// marked as such. Without netplay options the game is not compared.
RowShow row_show(const Front& f, const RoomRow& row) {
    if (f.options && f.options->netplay && row.game != f.options->netplay->game_id) return RowShow::hidden;
    if (row.lan != f.lan_mode) return RowShow::hidden;
    return row.version == f.local_version ? RowShow::joinable : RowShow::other_version;
}

// Needs a name and a free seat: 3 of 4 passes, 4 of 4 does not.
bool row_join_enabled(const Front& f, const RoomRow& row) { return f.name_buf[0] && row.players < row.seats; }

// Listens on every interface, with the port search starting one above the 7777 that create_room
// starts from.
std::string guest_bind() { return "0.0.0.0:" + std::to_string(free_port(7778)); }

bool join_listed(Front& f, const RoomRow& row, const std::string& password) {
    RovezoLauncherCNetplayCallbacks* t = f.netplay;
    const std::string bind = guest_bind();
    prepare_lan_room(f);
    // A result of 0 means the request was accepted. The screen does not change here; lobby_upkeep
    // switches it when the lobby reports the player inside.
    if (!t || !t->join || t->join(t->context, row.id.c_str(), password.c_str(), bind.c_str()) != 0) {
        set_error(f, "Could not join the room.", "No se pudo entrar en la sala.");
        return false;
    }
    joined_row(f, row);
    return true;
}

bool join_by_address(Front& f) {
    RovezoLauncherCNetplayCallbacks* t = f.netplay;
    std::string host = trimmed(field_text(f.lan_host_buf));
    // An empty or blank field is refused without a notice.
    if (host.empty() || !t) return false;
    // A host typed without a port gets the default one, so "myhost" is joined as
    // "lr4:myhost:7777".
    if (host.find(':') == std::string::npos) host += ":7777";
    const std::string bind = guest_bind();
    f.lan_ready = false;
    if (t->clear_last_error) t->clear_last_error(t->context);
    if (f.name_buf[0] && t->set_player_name) t->set_player_name(t->context, f.name_buf);
    const std::string id = "lr4:" + host;
    if (!t->join || t->join(t->context, id.c_str(), f.lan_password_buf, bind.c_str()) != 0) {
        set_error(f, "Could not join the room.", "No se pudo entrar en la sala.");
        return false;
    }
    f.host_address = host;
    f.room_name = host;
    // Cleared on success alone, so after a failed attempt the password is still in its field.
    f.lan_password_buf[0] = '\0';
    f.notice.clear();
    // The field now shows the port that was added. The setting is read back from the field, so
    // both hold the same text even if it was cut to 63 bytes.
    copy_field(f.lan_host_buf, host);
    f.settings.lan_host = field_text(f.lan_host_buf);
    save_settings(f.app_dir, f.settings);
    online_log("LAN room: joining the host at %s", short_endpoint(host).c_str());
    return true;
}

// Also pulls f.seats into the range, so a choice of 4 becomes 3 when the limit is 3. The lower
// bound of 2 on the limit keeps the second clamp's range valid.
int seat_limit(Front& f) {
    RovezoLauncherCNetplayCallbacks* t = f.netplay;
    int limit = 4;
    if (f.lan_mode && t && t->create_max_slots) limit = std::clamp(t->create_max_slots(t->context, 1), 2, 4);
    f.seats = std::clamp(f.seats, 2, limit);
    return limit;
}

std::string choose_bind(const std::vector<std::string>& addresses, bool lan, int port) {
    std::string host = "0.0.0.0";
    if (lan) {
        // On a LAN the first private address wins, then the first address of any kind, then
        // loopback when the list is empty. Online rooms listen on every interface.
        auto p = std::find_if(addresses.begin(), addresses.end(), is_private_ipv4);
        host = p != addresses.end() ? *p : addresses.empty() ? std::string("127.0.0.1") : addresses.front();
    }
    return host + ":" + std::to_string(port);
}

bool create_room(Front& f) {
    RovezoLauncherCNetplayCallbacks* t = f.netplay;
    if (!t) return false;
    if (f.lan_mode) {
        std::vector<std::string> found;
        for (int i = 0; t->local_address_get; ++i) {
            RovezoLauncherCNetplayAddress a;
            std::memset(&a, 0, sizeof a);
            // The list ends at the first index that fails or gives an empty address.
            if (!t->local_address_get(t->context, i, &a) || !a.address[0]) break;
            found.push_back(field_text(a.address));
        }
        f.local_addresses = found;
    }
    char bind[64];
    copy_field(bind, choose_bind(f.local_addresses, f.lan_mode, free_port(7777)));
    prepare_lan_room(f);
    const RovezoLauncherCSettings* settings = nullptr;
    const std::string name = field_text(f.room_name_buf);
    const std::string password = f.private_room ? field_text(f.room_password_buf) : std::string();
    if (!t->create ||
        t->create(t->context, name.c_str(), bind, sizeof bind, password.c_str(), settings, f.lan_mode ? 1 : 0,
                  f.seats) != 0) {
        // Dropped so that lobby_error does not later replace the sentence set here with the raw
        // LAN code.
        if (f.lan_mode && t->clear_last_error) t->clear_last_error(t->context);
        set_error(f, "Could not create the room. Try again.", "No se pudo crear la sala. Inténtalo otra vez.");
        return false;
    }
    f.room_name = name;
    // Lets leave_room call leave even before the lobby reports the player inside.
    f.room_pending = true;
    f.lan_ready = false;
    if (f.lan_mode) {
        // Read from the buffer after create, which is given it with its size, so a change made
        // there is kept.
        f.host_address = field_text(bind);
        online_log("LAN room: hosting at %s for %d players", short_endpoint(f.host_address).c_str(), f.seats);
    } else {
        online_log("online room: hosting on %s for %d players", short_endpoint(field_text(bind)).c_str(), f.seats);
    }
    f.notice.clear();
    f.screen = kRoom;
    return true;
}

void joined_row(Front& f, const RoomRow& row) {
    f.room_name = row.name;
    f.lan_ready = false;
    if (!row.lan) return;
    // Drops the four-character prefix: "lr4:myhost:7777" gives "myhost:7777". The lan flag
    // guarantees that the prefix is there.
    f.host_address = row.id.substr(4);
    f.notice.clear();
    online_log("LAN room: joining the host at %s", short_endpoint(f.host_address).c_str());
}

void leave_room(Front& f) {
    RovezoLauncherCNetplayCallbacks* t = f.netplay;
    if (!t || !t->leave) return;
    // The pending flag covers a room that was created but not yet reported by in_lobby.
    if (f.room_pending || (t->in_lobby && t->in_lobby(t->context))) {
        online_log("left the room");
        t->leave(t->context);
    }
    // From here on the room's traces are reset, so the next room does not inherit this one's
    // colours, logged members or held start delay.
    f.room_pending = false;
    f.room_logged = false;
    f.logged_members = -1;
    f.player_colors.clear();
    // Back to 0 because the next room's chat may number its lines from the start, and lines at or
    // below the old mark would be passed over.
    f.colors_read_seq = 0;
    f.start_auto_delay.clear();
    // The next room's wait starts afresh.
    f.room_wait_since = 0;
    // -1 equals no real member count, so it cannot be mistaken for a count already announced.
    f.announced_members = -1;
    f.announce_repeats = 0;
    f.connection_line.clear();
    f.lan_ready = false;
    f.host_address.clear();
}

}  // namespace tova
